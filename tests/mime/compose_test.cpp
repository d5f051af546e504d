// Building message files from part chains: the layouts compared with golden files, the
// encodings and what they must keep unchanged, attaching files, the limits, failures that must leave the old
// file alone, and a round trip of attachment fixtures through our scanner and Python's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mime/mime.h"
#include "mime_support.h"
#include "store/header.h"

namespace {

using qu::test::capture_sink;
using qu::test::message_file;
using qu::test::read_file;
using qu::test::temp_dir;

// It carries no MIME fields, so those found after a rebuild were written by the rebuild.
const char kBase[] =
    "From: Alice <alice@example.org>\n"
    "To: bob@example.net\n"
    "Subject: Plans\n"
    "Date: Tue, 04 Mar 1997 17:30:00 +0200\n"
    "\n"
    "Old text.\n";

std::string compose_data(const std::string& name) {
  return std::string(QUENDA_TEST_DATA) + "/mime/compose/" + name;
}
std::string mime_data(const std::string& name) {
  return std::string(QUENDA_TEST_DATA) + "/mime/" + name;
}

// The message's text part taken from `text` (a file written in `dir`), as the composer does.
void set_text(msg_rec* msg, const temp_dir& dir, const std::string& text,
              int encoding = ENC_8BIT) {
  // ASSERT_NE returns from this helper alone, which is why it must be void; the calling test
  // carries on after a failure here.
  mime_part* t = get_text_part(msg);
  ASSERT_NE(t, nullptr);
  t->src_file = dir.write("text.mai", text);
  // This flag hands the file over to update_mime, which removes it after a successful rebuild and
  // leaves it after a failed one; both outcomes are tested below.
  t->flags |= PF_TEMPFILE;
  t->encoding = get_encoding_by_code(encoding);
}

// The file with every boundary replaced by "BOUNDARY", for comparing with golden files.
std::string normalized(const std::string& file) {
  std::string s = read_file(file);
  const std::string lead = "_=Quenda.";
  size_t at;
  // Searching from the start again terminates because each replacement removes one lead and
  // "BOUNDARY" does not contain another. Without the break, a lead that has no "=_" after it would
  // be found forever.
  while ((at = s.find(lead)) != std::string::npos) {
    size_t end = s.find("=_", at + lead.size());
    if (end == std::string::npos) break;
    // The length end + 2 - at includes the closing "=_". The dashes around a delimiter stay, so
    // golden files still tell a separator from the closing boundary.
    s.replace(at, end + 2 - at, "BOUNDARY");
  }
  return s;
}

void expect_golden(const std::string& file, const std::string& golden) {
  std::string got = normalized(file);
  std::string path = compose_data(golden + ".golden");
  // With this variable set, the golden file is overwritten by the current output and nothing is
  // compared, so a run in that mode proves nothing about the layouts.
  if (std::getenv("QUENDA_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, read_file(path)) << golden;
}

// A literal with its NUL bytes.
template <size_t N>
std::string B(const char (&s)[N]) {
  // N counts the terminating NUL, so N - 1 keeps just the written bytes: for "a\x00" "b\n" N is 5
  // and the string has 4. Building from the bare pointer would stop at the first NUL.
  return std::string(s, N - 1);
}

struct layout_case {
  const char* golden;
  std::string text;        // the composer's text; empty: none
  bool attach;             // a file "notes.bin" with `content`
  std::string content;
  const char* type;        // "type/subtype" of the attachment
  int encoding;
  // The test ORs these bits with 1, which makes attach_file link the part and leave the rebuild to
  // a later update_mime.
  int flags;  // attach_file flags besides 1
  const char* why;
};

mailcap_rec* type_of(const std::string& t) {
  // The c_str() pointers belong to temporaries that live until the end of this full expression,
  // long enough for the call.
  return find_mailcap(t.substr(0, t.find('/')).c_str(), t.substr(t.find('/') + 1).c_str());
}

TEST(Compose, LayoutsMatchTheirGoldenFiles) {
  const layout_case cases[] = {
      {"text-only", "Hello Bob,\nsee you.\n", false, "", nullptr, 0, 0,
       "a text alone is single-part: MIME fields in the header, no boundary, no preamble"},
      {"text-and-attachment", "See the notes.\n", true, "line one\nline two\n", "text/plain",
       ENC_7BIT, 0,
       "text first after the preamble, the attachment with its own fields, closing boundary"},
      {"empty-text-attachment", "", true, B("\x01\x02" "binary\x00\xff\n"),
       "application/octet-stream", ENC_BASE64, 0,
       "an empty text goes; the attachment's own fields stand in the header"},
      {"attach-no-disposition", "Text.\n", true, B("GIF89a\x00\x01"), "image/gif", ENC_BASE64, 2,
       "flag 2: no Content-Disposition"},
      {"attach-bare-type", "Text.\n", true, "a,b\n1,2\n", "text/plain", ENC_QPRT, 4,
       "flag 4: a bare type with charset, no name or SizeOnDisk"},
      {"attach-8bit-code0", "Text.\n", true, "caf\xe9\n", "text/plain", ENC_NONE, 0,
       "code 0 writes 8bit as the transfer encoding"},
      {"attach-7bit-8bit-bytes", "Text.\n", true, "caf\xe9\n", "text/plain", ENC_7BIT, 0,
       "8-bit bytes under 7bit: written quoted-printable and labelled so"},
      {"attach-8bit-nul", "Text.\n", true, B("a\x00" "b\n"), "application/octet-stream",
       ENC_8BIT, 0, "a NUL under 8bit: base64 for a non-text type"},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.golden);
    SCOPED_TRACE(c.why);
    capture_sink sink;
    temp_dir dir;
    message_file mf(kBase);
    msg_rec* msg = mf.msg();
    ASSERT_NE(msg, nullptr);
    // The scan builds the part chain, and set_text needs the text part from it.
    mime_scan(msg);
    set_text(msg, dir, c.text);
    // The path is copied now because update_mime frees the chain, and src_file goes with the part.
    std::string text_file = get_text_part(msg)->src_file;
    if (c.attach) {
      std::string path = dir.write("notes.bin", c.content);
      ASSERT_NE(attach_file(msg, path.c_str(), type_of(c.type), c.encoding, 1 | c.flags), nullptr);
      ASSERT_EQ(update_mime(msg), 0);
      struct stat st;
      EXPECT_EQ(::stat(path.c_str(), &st), 0) << "an attached file of the user stays";
    } else {
      ASSERT_EQ(update_mime(msg), 0);
    }
    EXPECT_EQ(msg->mime, nullptr) << "the chain is gone after a rebuild";
    struct stat st;
    EXPECT_NE(::stat(text_file.c_str(), &st), 0) << "the composer's text file is consumed";
    expect_golden(mf.path(), c.golden);
    // gtest evaluates the streamed message only when the check fails, so entries[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(sink.entries.empty()) << sink.entries[0].text;
    // The length kept in the record has to follow the rewritten file, or later reads of the
    // message would work with a stale size.
    EXPECT_EQ(static_cast<long>(msg->msg_len), static_cast<long>(read_file(mf.path()).size()));
  }
}

TEST(Compose, Base64LinesAre76AndIdentityEncodingsInsertNothing) {
  capture_sink sink;
  temp_dir dir;
  message_file mf(kBase);
  msg_rec* msg = mf.msg();
  mime_scan(msg);
  // With its line feed the text has 301 bytes, which makes 101 groups of three, the last one
  // padded, and so 101 * 4 = 404 base64 characters. 404 is 5 * 76 + 24.
  std::string long_text(300, 'a');
  long_text += "\n";
  set_text(msg, dir, long_text, ENC_BASE64);
  std::string seven = std::string(100, 'b') + "\n";
  std::string p7 = dir.write("seven.txt", seven);
  ASSERT_NE(attach_file(msg, p7.c_str(), find_mailcap("text", "plain"), ENC_7BIT, 1), nullptr);
  ASSERT_EQ(update_mime(msg), 0);
  std::string file = read_file(mf.path());
  EXPECT_NE(file.find("\n" + seven), std::string::npos) << "a 7bit line of 100 is not broken";
  mime_scan(msg);
  mime_part* text = get_text_part(msg);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->encoding->enc_code, ENC_BASE64);
  // m_start serves as the part's offset in the file. The first blank line after it ends the part's
  // own fields, and since base64 text has no blank line in it, the next one ends the body.
  std::string body = file.substr(static_cast<size_t>(text->m_start));
  body = body.substr(body.find("\n\n") + 2);
  body = body.substr(0, body.find("\n\n"));
  size_t start = 0;
  int full = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    // The cut above removed the last line feed, so the final line runs to the end of the string.
    if (nl == std::string::npos) nl = body.size();
    EXPECT_LE(nl - start, 76u);
    if (nl - start == 76) ++full;
    start = nl + 1;
  }
  EXPECT_EQ(full, 5) << "404 base64 characters: five full lines of 76, then the rest";
  std::string decoded;
  EXPECT_EQ(decode_mime_part(msg, text, &decoded), 0);
  EXPECT_EQ(decoded, long_text);
}

TEST(Compose, AttachFileWithoutFlagOneRebuildsAndReturnsTheNewChain) {
  capture_sink sink;
  temp_dir dir;
  message_file mf(kBase);
  msg_rec* msg = mf.msg();
  // The explicit length 9 keeps the trailing NUL: four marker bytes, "JFIF" and the NUL. The same
  // 9 is expected as the file size below.
  std::string path = dir.write("photo.jpg", std::string("\xff\xd8\xff\xe0JFIF\x00", 9));
  // Without flag 1 the file is rewritten at once and the result is the head of a freshly scanned
  // chain, not the attached part. Nothing had to scan the message beforehand.
  mime_part* head = attach_file(msg, path.c_str(), qu::mailcap_by_ext(path.c_str()), 0, 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head, msg->mime);
  std::vector<std::string> types;
  for (mime_part* p = msg->mime; p; p = p->m_next)
    types.push_back(p->mailcap->type_name + "/" + p->mailcap->subtype_name + " " +
                    qu::test::part_flag_names(p->flags));
  std::vector<std::string> want = {"multipart/mixed MAIN", "text/plain PREAMBLE",
                                   "text/plain ATTACH|TEXT", "image/jpeg ATTACH",
                                   "text/plain EPILOGUE"};
  EXPECT_EQ(types, want);
  // Three steps from the multipart head, past the preamble and the text, reach the image; this
  // depends on the order checked just above.
  mime_part* img = msg->mime->m_next->m_next->m_next;
  EXPECT_STREQ(get_mime_fname(img), "photo.jpg");
  EXPECT_EQ(get_mime_fsize(img), 9);
  EXPECT_EQ(img->encoding->enc_code, ENC_BASE64) << "encoding 0 or less means base64";
  std::string decoded;
  decode_mime_part(msg, img, &decoded);
  EXPECT_EQ(decoded, read_file(path));
  decode_mime_part(msg, msg->mime->m_next->m_next, &decoded);
  EXPECT_EQ(decoded, "Old text.\n") << "the old body becomes the text part unchanged";

  // A file that does not exist, an empty name and a null message are each refused with a null
  // result.
  EXPECT_EQ(attach_file(msg, (dir.path() + "/missing").c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(attach_file(msg, "", nullptr, 0, 0), nullptr);
  EXPECT_EQ(attach_file(nullptr, path.c_str(), nullptr, 0, 0), nullptr);
}

TEST(Compose, NamesAreQuotedWithEscapes) {
  capture_sink sink;
  temp_dir dir;
  message_file mf(kBase);
  msg_rec* msg = mf.msg();
  std::string path = dir.write("my \"odd\"; name\\x.txt", "data\n");
  // With flag 1 the result is the new part itself, so its fields can be examined before anything
  // is written. SizeOnDisk=5 counts "data" and its line feed.
  mime_part* p = attach_file(msg, path.c_str(), find_mailcap("text", "plain"), ENC_7BIT, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(find_mime_field(p, "Content-Type")->f_line,
            "text/plain; charset=us-ascii; name=\"my \\\"odd\\\"; name\\\\x.txt\"; SizeOnDisk=5");
  EXPECT_EQ(find_mime_field(p, "Content-Disposition")->f_line,
            "attachment; filename=\"my \\\"odd\\\"; name\\\\x.txt\"");
  EXPECT_EQ(qu::quoted_param("plain"), "\"plain\"");
  // Read back whole after a rebuild, a name ending in a backslash too.
  std::string odd = dir.write("ends in\\", "x\n");
  // A final backslash is the hard case: written unescaped, it would escape the closing quote, and
  // a reader would run on past the end of the name.
  ASSERT_NE(attach_file(msg, odd.c_str(), nullptr, ENC_BASE64, 1), nullptr);
  ASSERT_EQ(update_mime(msg), 0);
  mime_scan(msg);
  std::vector<std::string> names;
  for (mime_part* q = msg->mime; q; q = q->m_next)
    if (const char* n = get_mime_fname(q)) names.push_back(n);
  // The name attached last comes out first, because attach_file puts a new part ahead of the
  // earlier attachments.
  EXPECT_EQ(names, (std::vector<std::string>{"ends in\\", "my \"odd\"; name\\x.txt"}));
}

TEST(Compose, BoundaryIsAValidTokenWithinSeventyCharacters) {
  std::string b = qu::make_boundary();
  EXPECT_LE(b.size(), MAX_BOUNDARY_LEN);
  // rfind limited to position 0 is a prefix test. This prefix and the "=_" ending are what
  // normalized() searches for, so a change to the boundary's form has to be made there too.
  EXPECT_EQ(b.rfind("_=Quenda.1.1.p0.", 0), 0u);
  EXPECT_EQ(b.substr(b.size() - 2), "=_");
  // These are the characters RFC 2046 permits in a boundary, except the space, which the RFC
  // allows anywhere but at the end.
  const std::string allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'()+_,-./:=?";
  for (char c : b) EXPECT_NE(allowed.find(c), std::string::npos) << c;
}

TEST(Compose, TypeGuessFromTheExtension) {
  const struct {
    const char* name;
    const char* type;
  } rows[] = {
      {"/home/u/photo.JPG", "image/jpeg"},   {"notes.txt", "text/plain"},
      {"clip.mpg", "video/mpeg"},            {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"}, {"page.html", "application/octet-stream"},
      {"dir.gif/file", "application/octet-stream"}, {"trailing.", "application/octet-stream"},
  };
  // Only the part after the last dot of the last path component counts, in any case:
  // "archive.tar.gz" is judged by "gz", and the dot in "dir.gif/file" belongs to a directory. An
  // unrecognised extension still yields a record, never null, and the caller frees it.
  for (const auto& r : rows) {
    mailcap_rec* m = qu::mailcap_by_ext(r.name);
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->type_name + "/" + m->subtype_name, r.type) << r.name;
    discard_mailcap(m);
  }
}

TEST(Compose, CarryingEncodingChoosesWhatKeepsTheBytes) {
  const struct {
    std::string content;
    int enc;
    bool text;
    int want;
    const char* why;
  } rows[] = {
      {"plain\n", ENC_7BIT, true, ENC_7BIT, "ASCII lines stay 7bit"},
      {"caf\xe9\n", ENC_7BIT, true, ENC_QPRT, "8-bit byte under 7bit, text"},
      {"caf\xe9\n", ENC_7BIT, false, ENC_BASE64, "8-bit byte under 7bit, binary"},
      {"caf\xe9\n", ENC_8BIT, true, ENC_8BIT, "8bit carries 8-bit bytes"},
      {std::string("a\0b\n", 4), ENC_8BIT, true, ENC_QPRT, "NUL under 8bit"},
      {std::string(999, 'x') + "\n", ENC_8BIT, true, ENC_QPRT, "a line over 998"},
      {std::string(998, 'x') + "\n", ENC_7BIT, true, ENC_7BIT, "998 is allowed"},
      {"no newline", ENC_8BIT, true, ENC_QPRT, "the missing final line feed would be added"},
      {"crlf\r\nok\r\n", ENC_7BIT, true, ENC_7BIT, "CRLF line ends are fine"},
      {"lone\rcr\n", ENC_7BIT, true, ENC_QPRT, "a lone CR is not"},
      {std::string("\0\1", 2), ENC_BASE64, false, ENC_BASE64, "base64 carries anything"},
      {std::string("\0\1", 2), ENC_QPRT, true, ENC_QPRT, "so does quoted-printable"},
  };
  for (const auto& r : rows) {
    // The requested encoding is kept if the content survives it. Otherwise the third argument
    // picks the replacement, quoted-printable for text and base64 for the rest, so the same
    // "caf\xe9" line under 7bit gives two different answers.
    const encoding_rec* e = qu::carrying_encoding(r.content, get_encoding_by_code(r.enc), r.text);
    ASSERT_NE(e, nullptr) << r.why;
    EXPECT_EQ(e->enc_code, r.want) << r.why;
  }
}

TEST(Compose, SizeLimits) {
  capture_sink sink;
  temp_dir dir;
  {
    message_file mf(kBase);
    msg_rec* msg = mf.msg();
    mime_scan(msg);
    set_text(msg, dir, "Text.\n");
    // One byte over the limit is enough to drop an attachment. The rebuild still succeeds without
    // it, and the empty file is left out with no warning.
    std::string big = dir.write("big.bin", std::string(MAX_MSG_LEN + 1, 'x'));
    std::string empty = dir.write("empty.bin", "");
    ASSERT_NE(attach_file(msg, big.c_str(), nullptr, ENC_BASE64, 1), nullptr);
    ASSERT_NE(attach_file(msg, empty.c_str(), nullptr, ENC_BASE64, 1), nullptr);
    ASSERT_EQ(update_mime(msg), 0);
    // This has to be an ASSERT, since the next line indexes the first warning.
    ASSERT_EQ(sink.of_kind(MSG_WARN).size(), 1u) << "only the big file is reported";
    EXPECT_EQ(sink.of_kind(MSG_WARN)[0].text, "Attachment is too big");
    std::string file = read_file(mf.path());
    EXPECT_EQ(file.find("multipart"), std::string::npos) << "both dropped: single-part text";
    EXPECT_NE(file.find("\nText.\n"), std::string::npos);
  }
  sink.clear();
  {
    message_file mf(kBase);
    msg_rec* msg = mf.msg();
    std::string before = read_file(mf.path());
    mime_scan(msg);
    // The raw 2,400,000 bytes stay under the limit of 3,072,000, but base64 turns them into
    // 800,000 * 4 = 3,200,000 characters before line feeds. The limit therefore applies to the
    // message as written, and here the whole rebuild fails instead of dropping the part.
    std::string large = dir.write("large.bin", std::string(2400000, 'y'));
    ASSERT_NE(attach_file(msg, large.c_str(), nullptr, ENC_BASE64, 1), nullptr);
    EXPECT_EQ(update_mime(msg), -1) << "2.4 MB in base64 passes 3,072,000 bytes";
    EXPECT_TRUE(sink.has(MSG_WARN, "Message can not be bigger then 3000 Kb"));
    EXPECT_EQ(read_file(mf.path()), before);
    EXPECT_EQ(msg->mime, nullptr);
  }
}

// What a failed rebuild must leave: the old file byte for byte, the header as read from it,
// no temporary file beside it.
void expect_untouched(message_file& mf, const std::string& before) {
  EXPECT_EQ(read_file(mf.path()), before);
  // This needs a message that had the field to begin with, so callers must start from kMimeBase,
  // not kBase.
  EXPECT_NE(find_field(mf.msg(), "Content-Type"), nullptr) << "MIME fields read back";
  std::string dir = mf.path().substr(0, mf.path().rfind('/'));
  // Hidden names are skipped, which covers "." and "..", unless they contain ".new.", the mark of
  // a leftover temporary file. If the directory cannot be opened the count stays 0 and the check
  // fails too.
  int files = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' || std::strstr(e->d_name, ".new.")) ++files;
    closedir(d);
  }
  EXPECT_EQ(files, 1) << "no temporary file is left beside the message";
}

const char kMimeBase[] =
    "From: Alice <alice@example.org>\n"
    "To: bob@example.net\n"
    "Subject: Plans\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "Old text.\n";

// A message with a new text written back and an attachment linked, ready to be rebuilt.
struct pending_rebuild {
  capture_sink sink;
  temp_dir dir;
  // Members are initialised in the order of declaration, and before and msg both read mf, so they
  // must stay below it.
  message_file mf{kMimeBase};
  std::string before = read_file(mf.path());
  msg_rec* msg = mf.msg();
  std::string text_file;
  std::string attachment;
  pending_rebuild(const std::string& name, const std::string& content, int encoding) {
    mime_scan(msg);
    set_text(msg, dir, "New text.\n");
    text_file = get_text_part(msg)->src_file;
    attachment = dir.write(name, content);
    // A constructor cannot use ASSERT macros, because they return from the function, so a failure
    // here is recorded and the test goes on.
    EXPECT_NE(attach_file(msg, attachment.c_str(), nullptr, encoding, 1), nullptr);
  }
};

TEST(Compose, VanishedAttachmentStopsTheRebuild) {
  pending_rebuild r("gone.pdf", "%PDF\n", 0);
  ::unlink(r.attachment.c_str());
  // The file was there when it was linked and is removed only afterwards, so the rebuild itself
  // has to notice the loss.
  EXPECT_EQ(update_mime(r.msg), -1);
  ASSERT_EQ(r.sink.of_kind(MSG_WARN).size(), 1u);
  EXPECT_NE(r.sink.of_kind(MSG_WARN)[0].text.find(r.attachment), std::string::npos)
      << "names the file";
  expect_untouched(r.mf, r.before);
  EXPECT_EQ(r.msg->mime, nullptr);
  struct stat st;
  // On success this file would have been removed. After a failure it is the only place that still
  // holds the new text.
  EXPECT_EQ(::stat(r.text_file.c_str(), &st), 0) << "the composer's text is kept on failure";
}

TEST(Compose, WriteErrorLeavesTheOldFile) {
  // 200,000 bytes are far more than the 65,536 allowed below, so the write breaks off partway
  // through the attachment, not at the start.
  pending_rebuild r("data.bin", std::string(200000, 'z'), ENC_BASE64);
  // A file-size limit: writes past 64 KB fail with EFBIG instead of a signal.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // By default SIGXFSZ ends the process, so it has to be ignored before the limit is lowered.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old_limit;
  // Just the soft limit is lowered. The hard limit stays, because an unprivileged process could
  // not raise it again afterwards.
  lim.rlim_cur = 65536;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  int result = update_mime(r.msg);
  // The limit holds for the whole process, so it is lifted before the checks run and possibly
  // write output of their own. That is why the result was saved first.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(r.sink.has(MSG_WARN, "Failed to update MIME message"));
  expect_untouched(r.mf, r.before);
}

// A full disk: a tiny file system of its own (root only; elsewhere the test is skipped).
TEST(Compose, FullDiskSaysSoAndLeavesTheOldFile) {
  temp_dir dir;
  std::string mnt = dir.path() + "/small";
  ::mkdir(mnt.c_str(), 0700);
  if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=64k tmpfs '" + mnt + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  // The guard is declared after the skip, so it unmounts only what was mounted. It is destroyed
  // before dir, so the mount point is free again when the temporary directory is removed.
  struct unmount {
    std::string at;
    ~unmount() { std::system(("umount '" + at + "'").c_str()); }
  } guard{mnt};
  capture_sink sink;
  {
    // The temporary stream is closed at the end of this statement, so the message is completely on
    // disk before get_message reads it.
    std::ofstream(mnt + "/1", std::ios::binary) << kMimeBase;
    folder_rec folder;
    folder.fold_path = mnt;
    folder.sname = "small";
    folder.status = F_MH;
    msg_rec* msg = get_message(1, &folder);
    ASSERT_NE(msg, nullptr);
    std::string before = read_file(mnt + "/1");
    mime_scan(msg);
    set_text(msg, dir, "New text.\n");
    // The attachment and the new text lie in dir, outside the small file system. Only the rebuilt
    // message has to fit into its 64 KB, and 120,000 bytes cannot.
    std::string path = dir.write("data.bin", std::string(120000, 'q'));
    ASSERT_NE(attach_file(msg, path.c_str(), nullptr, ENC_BASE64, 1), nullptr);
    EXPECT_EQ(update_mime(msg), -1);
    EXPECT_TRUE(sink.has(MSG_WARN, "DISK FULL!"));
    EXPECT_EQ(read_file(mnt + "/1"), before);
    EXPECT_NE(find_field(msg, "Content-Type"), nullptr);
    // No message_file owns this record, so it is freed by hand, while its folder still exists and
    // before the guard unmounts.
    discard_message(msg);
  }
}

TEST(Compose, WritePartRefusesWhatItCannotWrite) {
  capture_sink sink;
  message_file mf(kBase);
  msg_rec* msg = mf.msg();
  mime_scan(msg);
  mime_part other;
  FILE* fp = std::tmpfile();
  EXPECT_EQ(write_part(nullptr, msg, fp), -1);
  EXPECT_EQ(write_part(msg->mime, nullptr, fp), -1);
  EXPECT_EQ(write_part(msg->mime, msg, nullptr), -1);
  EXPECT_EQ(write_part(&other, msg, fp), -1) << "a single-part chain writes only its part";
  mime_part epi;
  epi.flags = PF_EPILOGUE;
  // The epilogue is a local object linked in by hand. It is unlinked again below, so the next
  // write sees a single-part chain and no pointer to this local stays in the message.
  msg->mime->m_next = &epi;
  EXPECT_EQ(write_part(&epi, msg, fp), -1) << "an epilogue without a boundary";
  msg->mime->m_next = nullptr;
  ASSERT_EQ(write_part(msg->mime, msg, fp), 0);
  std::rewind(fp);
  char buf[64] = {};
  // "Old text." and its line feed make 10 bytes. As they are read from the start of the file, the
  // check also shows that the refused calls wrote nothing to it. Reading one byte less than the
  // buffer holds keeps it terminated.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, fp), 10u);
  EXPECT_STREQ(buf, "Old text.\n") << "a single part is written bare";
  std::fclose(fp);
  EXPECT_EQ(update_mime(nullptr), -1);
}

// ---- round trip ---------------------------------------------------------------------------------

std::string sha_lines_of_python(const std::string& path) {
  std::string script = std::string(QUENDA_TEST_DATA) + "/../mime/email_parts.py";
  // Error output joins the result, so a failing script shows up in the comparison instead of as an
  // empty string. The paths stand in single quotes and must not contain one.
  std::string cmd = "/usr/bin/python3 '" + script + "' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

std::string sha256_of(const std::string& data) {
  temp_dir d;
  std::string f = d.write("x", data);
  std::string cmd = "sha256sum '" + f + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128] = {};
  if (p && std::fgets(buf, sizeof buf, p)) {}
  if (p) pclose(p);
  // sha256sum prints the 64 hex digits first and the file name after them. If the command gives
  // nothing, the zeroed buffer yields an empty string, which matches no digest.
  return std::string(buf).substr(0, 64);
}

TEST(Compose, AttachmentsRoundTripAtEveryEncoding) {
  struct fixture {
    std::string path;
    const char* type;
  };
  const fixture fixtures[] = {
      {mime_data("all-bytes.bin"), "application/octet-stream"},
      {mime_data("latin1-heavy.txt"), "text/plain"},
      {mime_data("long-lines-blanks.txt"), "text/plain"},
      {mime_data("crlf-lines.txt"), "text/plain"},
      {compose_data("utf8-text.txt"), "text/plain"},
      {compose_data("koi8r-text.txt"), "text/plain"},
      {compose_data("long-line.txt"), "text/plain"},
      {compose_data("no-final-newline.txt"), "text/plain"},
      {compose_data("dots-and-from.txt"), "text/plain"},
  };
  // Every fixture goes through each of these, also where the encoding cannot carry its bytes. Then
  // the writer has to change to another one, and the decoded content must still be identical.
  const int encodings[] = {ENC_NONE, ENC_7BIT, ENC_QPRT, ENC_BASE64, ENC_8BIT};
  for (int enc : encodings) {
    SCOPED_TRACE("encoding " + std::to_string(enc));
    capture_sink sink;
    temp_dir dir;
    message_file mf(kBase);
    msg_rec* msg = mf.msg();
    mime_scan(msg);
    // The text part too: UTF-8 text in the chosen encoding.
    std::string text = read_file(compose_data("utf8-text.txt"));
    // Code 0 is tried on the attachments alone; the text part gets 8bit in that round.
    set_text(msg, dir, text, enc == ENC_NONE ? ENC_8BIT : enc);
    get_text_part(msg)->charset = &supp_charsets[CHARSET_UTF8];
    std::vector<std::string> contents = {text};
    // attach_file puts each part first; attaching in reverse keeps the fixtures' order.
    for (int k = static_cast<int>(std::size(fixtures)) - 1; k >= 0; --k) {
      // These are the shared test data files themselves. They carry no PF_TEMPFILE from here, so a
      // rebuild leaves them in place for the next encoding.
      ASSERT_NE(attach_file(msg, fixtures[k].path.c_str(), type_of(fixtures[k].type), enc, 1), nullptr);
    }
    for (const fixture& f : fixtures) contents.push_back(read_file(f.path));
    ASSERT_EQ(update_mime(msg), 0);
    EXPECT_TRUE(sink.entries.empty()) << sink.entries[0].text;

    // update_mime left no chain behind, so the parts compared below come from the file as written.
    mime_scan(msg);
    std::vector<std::string> got;
    std::vector<std::string> cte;
    for (mime_part* p = msg->mime; p; p = p->m_next) {
      // The multipart head, the preamble and the epilogue carry neither flag, so what remains
      // lines up with contents: the text first, then the fixtures.
      if (!(p->flags & (PF_ATTACH | PF_TEXT))) continue;
      std::string d;
      EXPECT_EQ(decode_mime_part(msg, p, &d), 0);
      got.push_back(d);
      // The encoding actually found is kept for the failure message, as it can differ from the one
      // asked for.
      cte.push_back(p->encoding->enc_name);
    }
    // The loop below indexes got and cte by the positions in contents, so a different count must
    // stop the test here.
    ASSERT_EQ(got.size(), contents.size());
    std::string python_want;
    for (size_t k = 0; k < contents.size(); ++k) {
      EXPECT_EQ(got[k], contents[k]) << "part " << k << " (" << cte[k] << ")";
      // Index 0 is the composer's text, so fixture k - 1 belongs to part k.
      const char* type = k == 0 ? "text/plain" : fixtures[k - 1].type;
      python_want += std::string(type) + " " + sha256_of(contents[k]) + "\n";
    }
    // Python's parser is an independent reader: a mistake that our writer and scanner share would
    // pass the comparison above but not this one. It checks types, order and content digests in
    // one string.
    EXPECT_EQ(sha_lines_of_python(mf.path()), python_want);
    if (enc == ENC_NONE) {
      EXPECT_EQ(read_file(mf.path()).find("Transfer-Encoding: none"), std::string::npos);
    }
  }
}

}  // namespace
