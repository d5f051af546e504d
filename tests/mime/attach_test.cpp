// What the attachment dialog decides: its menus, the guess from a chosen file, and the part
// made or changed by "Ok".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/attach.h"
#include "mime/mime.h"
#include "mime_support.h"

namespace {

using qu::test::capture_sink;
using qu::test::temp_dir;

TEST(AttachDialog, MenusFollowTheTypeTable) {
  EXPECT_EQ(qu::attach_types(),
            (std::vector<std::string>{"text", "message", "application", "image", "video", "audio"}))
      << "each type once, no multipart";
  // Each lookup returns the menu's names together with the encoding to preselect, which depends on
  // the type: base64 for "image", 7bit for "text".
  qu::attach_subtypes img = qu::subtypes_of("image");
  EXPECT_EQ(img.names, (std::vector<std::string>{"gif", "jpeg"}));
  EXPECT_EQ(img.encoding, ENC_BASE64);
  // The upper-case argument requires the type to match whatever its case.
  qu::attach_subtypes text = qu::subtypes_of("TEXT");
  EXPECT_EQ(text.names, (std::vector<std::string>{"plain", "richtext", "html"})) << "no wildcard";
  EXPECT_EQ(text.encoding, ENC_7BIT);
  // An unknown type is no error: the menu comes back empty and the encoding still falls to base64.
  EXPECT_TRUE(qu::subtypes_of("nothing").names.empty());
  EXPECT_EQ(qu::subtypes_of("nothing").encoding, ENC_BASE64);
}

TEST(AttachDialog, ChoosingAFileGuessesTypeAndAnEncodingThatCarriesIt) {
  temp_dir dir;
  // "Gr\xfc\xdf" "e\n" is split in two because a hex escape takes every hex digit after it, and
  // the "e" would become part of \xdf.
  const struct {
    const char* name;
    std::string content;
    const char* type;
    int encoding;
    const char* why;
  } rows[] = {
      {"holiday.JPG", "\xff\xd8 picture", "image/jpeg", ENC_BASE64, "jpg proposes base64"},
      {"README", "plain words\n", "application/octet-stream", ENC_BASE64, "no extension"},
      {"notes.txt", "plain words\n", "text/plain", ENC_7BIT, "ASCII text stays 7bit"},
      {"brief.txt", "Gr\xfc\xdf" "e\n", "text/plain", ENC_QPRT,
       "8-bit text cannot go 7bit: quoted-printable is proposed"},
      {"key.pgp", "-----BEGIN PGP\n" + std::string(1200, 'k') + "\n", "application/pgp", ENC_BASE64,
       "a line over 998 characters cannot go 7bit"},
  };
  for (const auto& r : rows) {
    std::string path = dir.write(r.name, r.content);
    // The extension proposes type and encoding, then the content can overrule the encoding.
    // brief.txt and notes.txt share an extension, but the bytes FC and DF move brief.txt from 7bit
    // to quoted-printable.
    qu::attach_guess g = qu::guess_attachment(path);
    EXPECT_EQ(g.type + "/" + g.subtype, r.type) << r.why;
    EXPECT_EQ(g.encoding, r.encoding) << r.why;
    EXPECT_EQ(g.descr, r.name) << "the description is the file's name";
  }
}

TEST(AttachDialog, OkMakesANewPart) {
  capture_sink sink;
  temp_dir dir;
  // The quotes in the name must come out escaped in both header fields below, and the 6 bytes of
  // "GIF89a" give SizeOnDisk=6.
  std::string path = dir.write("a \"b\".gif", "GIF89a");
  qu::attach_input in{path, "image", "gif", "A picture", ENC_BASE64};
  mime_part* p = nullptr;
  ASSERT_EQ(qu::finish_attachment(nullptr, in, &p), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->src_file, path);
  EXPECT_EQ(p->flags, PF_ATTACH);
  EXPECT_EQ(find_mime_field(p, "Content-Type")->f_line, "image/gif; name=\"a \\\"b\\\".gif\"; SizeOnDisk=6");
  EXPECT_EQ(find_mime_field(p, "Content-Disposition")->f_line, "attachment; filename=\"a \\\"b\\\".gif\"");
  EXPECT_EQ(find_mime_field(p, "Content-Description")->f_line, "A picture");
  EXPECT_EQ(find_mime_field(p, "Content-Transfer-Encoding")->f_line, "base64");
  // A part made from a null first argument belongs to the caller, who has to free it.
  discard_mime(p);

  const struct {
    qu::attach_input in;
    int result;
    const char* report;
  } errors[] = {
      {{"", "image", "gif", "", ENC_BASE64}, 1, "Must specify filename"},
      {{dir.file("missing"), "image", "gif", "", ENC_BASE64}, 1, "Can not access"},
      {{path, "", "", "", ENC_BASE64}, -1, "Invalid MIME type"},
  };
  // On the first pass p still points at the part just discarded, so the null check proves that a
  // failing call resets its output. File problems return 1, an invalid type returns -1.
  for (const auto& e : errors) {
    sink.clear();
    EXPECT_EQ(qu::finish_attachment(nullptr, e.in, &p), e.result) << e.report;
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(sink.has(MSG_WARN, e.report)) << e.report;
  }
  // Code 0 is written as 8bit; a one-character description is ignored.
  ASSERT_EQ(qu::finish_attachment(nullptr, {path, "text", "plain", "x", ENC_NONE}, &p), 0);
  EXPECT_EQ(find_mime_field(p, "Content-Transfer-Encoding")->f_line, "8bit");
  EXPECT_EQ(find_mime_field(p, "Content-Description"), nullptr);
  EXPECT_EQ(find_mime_field(p, "Content-Type")->f_line,
            "text/plain; charset=us-ascii; name=\"a \\\"b\\\".gif\"; SizeOnDisk=6");
  discard_mime(p);
}

TEST(AttachDialog, EditingKeepsTheEncodingAndTheFile) {
  capture_sink sink;
  mime_part* part = create_mime();
  part->encoding = get_encoding_by_code(ENC_QPRT);
  part->flags = PF_ATTACH;
  add_mime_field(part, "Content-Type", "text/plain; name=\"old.txt\"; SizeOnDisk=0");
  mime_part* p = nullptr;
  // Base64 here differs on purpose from the part's quoted-printable, so the check below can tell
  // which of the two was kept.
  qu::attach_input in{"old.txt", "text", "html", "New words", ENC_BASE64};
  ASSERT_EQ(qu::finish_attachment(part, in, &p), 0);
  // The edited part itself is handed back, not a copy, so the test discards it just once, through
  // part.
  EXPECT_EQ(p, part);
  EXPECT_EQ(p->encoding->enc_code, ENC_QPRT) << "whatever the buttons show";
  EXPECT_TRUE(p->src_file.empty());
  EXPECT_EQ(find_mime_field(p, "Content-Type")->f_line,
            "text/html; charset=us-ascii; name=\"old.txt\"")
      << "a size of 0 gives no SizeOnDisk";
  EXPECT_EQ(p->c_descr, "New words");
  // An empty name, refused with 1 for a new part, is accepted when editing: the name and filename
  // parameters disappear, and the charset goes because the type is no longer text.
  qu::attach_input no_name{"", "application", "octet-stream", "", ENC_BASE64};
  ASSERT_EQ(qu::finish_attachment(part, no_name, &p), 0);
  EXPECT_EQ(find_mime_field(p, "Content-Disposition")->f_line, "attachment");
  EXPECT_EQ(find_mime_field(p, "Content-Type")->f_line, "application/octet-stream");
  discard_mime(part);
}

}  // namespace
