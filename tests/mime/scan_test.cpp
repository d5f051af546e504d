/*
 * Tests the path from a stored message to its chain of mime_part records, and the helpers that the
 * path rests on. A message_file loads the text as message 1, mime_scan hangs the chain on
 * msg->mime, and the tests walk it through m_next or ask get_text_part for the readable part.
 * Decoding then turns a part, or a separate source file, into bytes. Later tests call the
 * boundary, parameter, type and header functions directly on small tables of rows. A capture_sink
 * collects the warnings made while it lives, so it is created before the calls whose reports a
 * test checks.
 */
#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "mime/mime.h"
#include "mime_support.h"
#include "store/header.h"

namespace {

using qu::test::capture_sink;
using qu::test::message_file;

// Every kind of message the scan must understand, each compared with its golden dump
// (tests/data/mime/scan/<name>.golden). QUENDA_UPDATE_GOLDEN=1 rewrites the dumps; read the
// difference before committing one.
const char* const kScanFixtures[] = {
    "plain-no-mime.msg",
    "type-text-without-version.msg",
    "mime-version-2.msg",
    "qp-latin1-single.msg",
    "utf8-base64-single.msg",
    "mixed-text-and-attachment.msg",
    "alternative-plain-html.msg",
    "digest-untyped-parts.msg",
    "parallel-parts.msg",
    "nested-rfc822.msg",
    "signed-text.msg",
    "encrypted-pgp.msg",
    "multipart-no-boundary-line.msg",
    "multipart-unclosed-last-part.msg",
    "boundary-inside-body-line.msg",
    "unresolvable-type.msg",
    "multipart-without-boundary-param.msg",
    "crlf-mixed.msg",
    "attachment-disposition-text.msg",
    "bad-base64-lines.msg",
    "attachment-names-split-and-encoded.msg",
};

TEST(MimeScan, EveryFixtureMatchesItsGoldenDump) {
  // The variable's presence is what counts: even QUENDA_UPDATE_GOLDEN=0 rewrites the dumps.
  const bool update = std::getenv("QUENDA_UPDATE_GOLDEN") != nullptr;
  for (const char* name : kScanFixtures) {
    SCOPED_TRACE(name);
    // A new sink for each fixture keeps one message's reports out of the next one's dump, because
    // dump_mime appends every entry the sink holds.
    capture_sink sink;
    message_file mf(qu::test::mime_fixture(name));
    ASSERT_NE(mf.msg(), nullptr);
    mime_scan(mf.msg());
    ASSERT_NE(mf.msg()->mime, nullptr) << "every message gets a chain";
    std::string dump = qu::test::dump_mime(mf.msg(), sink);
    // Dropping four characters removes ".msg", so "signed-text.msg" is compared with
    // "signed-text.golden".
    std::string golden_path =
        std::string(QUENDA_TEST_DATA) + "/mime/scan/" + std::string(name).substr(0, std::string(name).size() - 4) + ".golden";
    // Update mode compares nothing, so a pass in this mode says nothing about the dumps being
    // right. Binary mode keeps the line ends exactly as dump_mime wrote them.
    if (update) {
      std::ofstream(golden_path, std::ios::binary) << dump;
      continue;
    }
    EXPECT_EQ(dump, qu::test::read_file(golden_path));
  }
}

TEST(MimeScan, BodyPartRangesPointAtTheirOwnHeaderAndBody) {
  // The reader's rule: seek to m_start, skip through the first empty line, read up to m_end.
  capture_sink sink;
  // The same string is written to disk as the message, so an offset found in text is also a file
  // offset that can be compared with m_start and m_end.
  std::string text = qu::test::mime_fixture("mixed-text-and-attachment.msg");
  message_file mf(text);
  mime_scan(mf.msg());
  mime_part* p = mf.msg()->mime;
  ASSERT_NE(p, nullptr);
  // The first record stands for the whole body: it starts behind the message header, at the
  // preamble, and runs to the end of the file, overlapping the ranges of the parts after it.
  EXPECT_EQ(p->m_start, static_cast<long>(text.find("This is the preamble")));
  EXPECT_EQ(p->m_end, static_cast<long>(text.size()));
  mime_part* text_part = get_text_part(mf.msg());
  ASSERT_NE(text_part, nullptr);
  std::string range = text.substr(text_part->m_start, text_part->m_end - text_part->m_start);
  // The range may begin with the boundary line because a reader skips everything through the first
  // empty line. It has to stop before the next boundary line, or that line would show up as body
  // text.
  EXPECT_EQ(range, "--XyZ\nContent-Type: text/plain; charset=us-ascii\n\nHello there.\n");
  EXPECT_EQ(text_part->boundary, "XyZ");
  EXPECT_EQ(p->boundary, "XyZ");
}

// A message of many small parts (a digest of short notes, a generated report) is scanned in
// time that grows with its size: four times the parts may not cost far more than four times as
// long. Each run is timed more than once and the fastest counts, so a busy machine does not
// decide the result.
TEST(MimeScan, ManySmallPartsScanInLinearTime) {
  auto message = [](int parts) {
    std::string m = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (int i = 0; i < parts; ++i) m += "--b\nContent-Type: text/plain\n\nnote " + std::to_string(i) + "\n";
    return m + "--b--\n";
  };
  // Returns the lowest CPU time of three scans of one message. Writing and loading the file happen
  // before the clock is read, so they are not part of the result.
  auto fastest_scan = [&](int parts) {
    message_file mf(message(parts));
    double best = 1e9;
    // The thread's own CPU time: other work on a busy machine does not count.
    auto cpu = [] {
      timespec ts;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
    };
    for (int run = 0; run < 3; ++run) {
      double t0 = cpu();
      mime_scan(mf.msg());
      best = std::min(best, cpu() - t0);
    }
    // Each scan replaces the chain, so this counts the last run alone: 10000 parts give 10002
    // records. Without the check, a scan that gave up early would look fast and pass.
    int n = 0;
    for (mime_part* p = mf.msg()->mime; p; p = p->m_next) ++n;
    EXPECT_EQ(n, parts + 2) << "the first record, every part, the epilogue";
    return best;
  };
  double small = fastest_scan(10000), large = fastest_scan(40000);
  // Four times the parts cost about 4 times as long if linear and 16 times if quadratic, so a
  // factor of 8 lies between the two. The added 0.05 s absorbs clock noise when the times are
  // tiny: 0.02 s for the small run allows 0.21 s for the large one.
  EXPECT_LT(large, 8 * small + 0.05) << "small " << small << "s, large " << large << "s";
}

TEST(MimeScan, RescanReplacesTheChainAndPlainMessagesAreText) {
  capture_sink sink;
  message_file mf(qu::test::mime_fixture("plain-no-mime.msg"));
  mime_scan(mf.msg());
  mime_part* first = mf.msg()->mime;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->flags, PF_TEXT);
  // Compares addresses: a plain message points at the shared table entry for text/plain, not at a
  // copy of it.
  EXPECT_EQ(first->mailcap, &mailcap[0]);
  mime_scan(mf.msg());  // the old chain is released (the sanitizer run checks the leak)
  // The chain is read again from the message because first points into the released one after the
  // second scan.
  EXPECT_EQ(get_text_part(mf.msg()), mf.msg()->mime);
  EXPECT_TRUE(sink.entries.empty());
}

TEST(MimeScan, DigestPartsWithoutTypeAreMessages) {
  capture_sink sink;
  message_file mf(qu::test::mime_fixture("digest-untyped-parts.msg"));
  mime_scan(mf.msg());
  int messages = 0, texts = 0;
  for (mime_part* p = mf.msg()->mime; p; p = p->m_next) {
    // Leaves out records that are not body parts, such as the epilogue, so the two counters cover
    // the digest's own entries.
    if (!(p->flags & PF_ATTACH)) continue;
    if (p->mailcap->type_code == MC_MESSAGE) ++messages;
    if (p->mailcap == &mailcap[0]) ++texts;
  }
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(texts, 1) << "an explicit text/plain in a digest keeps its type";
}

TEST(MimeScan, AnyTextPartFallsBackToPgpParts) {
  capture_sink sink;
  message_file mf(qu::test::mime_fixture("encrypted-pgp.msg"));
  EXPECT_EQ(get_text_part(mf.msg()), nullptr);
  mime_part* alt = get_any_text_part(mf.msg());
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->mailcap->subtype_name, "octet-stream");
  EXPECT_TRUE(alt->flags & PF_ALTTEXT);
}

TEST(MimeScan, ScanPartReadsFromAnOpenFile) {
  qu::test::temp_dir dir;
  std::string path = dir.write("parts", "\n--b1\nContent-Type: image/gif\n\nGIF\n\n--b1--\ntail\n");
  FILE* fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  capture_sink sink;
  // Each call reads on from the current file position and returns one record. The 6 is the empty
  // line (1 byte) plus "--b1" and its line end (5). The type line, the empty line and "GIF" add 24
  // + 1 + 4, which gives 35.
  mime_part* p = scan_part("b1", fp);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags, PF_ATTACH);
  EXPECT_EQ(p->mailcap->subtype_name, "gif");
  EXPECT_EQ(p->m_start, 6) << "after the boundary line that followed an empty line";
  EXPECT_EQ(p->m_end, 35) << "at the empty line before the closing boundary";
  // The position is left in front of the closing boundary, not behind it, so that the next call
  // meets that line and knows that the epilogue follows.
  EXPECT_EQ(std::ftell(fp), 35);
  mime_part* e = scan_part("b1", fp);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->flags, PF_EPILOGUE);
  EXPECT_EQ(e->m_end, 48);
  // The epilogue ran to byte 48, the end of the file, so a further call has nothing to return.
  // That null is what ends a loop over the parts.
  EXPECT_EQ(scan_part("b1", fp), nullptr);
  // The two records come from separate calls and are not linked to each other here, so each is
  // released by itself.
  discard_mime(p);
  discard_mime(e);
  std::fclose(fp);
}

TEST(MimeScan, MultipartsThatCannotBeSplitAreShownAsText) {
  // A boundary may have at most 70 characters, so 71 is the first length refused. The last row has
  // the bare word without a value, which get_fld_param reports as "exists"; that must not be taken
  // for a boundary named "exists".
  struct row {
    std::string content_type;
    const char* report;
  } rows[] = {
      {"multipart/mixed; boundary=" + std::string(71, 'b'), "Boundary too long"},
      {"multipart/mixed; boundary=\"\"", "Can not find boundary for multipart"},
      {"multipart/mixed; boundary", "Can not find boundary for multipart"},
  };
  for (const row& r : rows) {
    capture_sink sink;
    message_file mf("From: a@b\nMIME-Version: 1.0\nContent-Type: " + r.content_type +
                    "\n\n--" + std::string(71, 'b') + "\nbody\n");
    mime_scan(mf.msg());
    ASSERT_NE(mf.msg()->mime, nullptr) << r.report;
    // The body does contain a line of two hyphens and 71 b's, yet it is not split: one text record
    // covers everything, and the user can still read the message.
    EXPECT_EQ(mf.msg()->mime->m_next, nullptr) << r.report;
    EXPECT_EQ(mf.msg()->mime->flags, PF_TEXT) << r.report;
    EXPECT_EQ(get_text_part(mf.msg()), mf.msg()->mime);
    // Two warnings are expected, the particular cause first and then the general notice that the
    // message is shown as text.
    EXPECT_TRUE(sink.has(MSG_WARN, r.report)) << r.report;
    EXPECT_TRUE(sink.has(MSG_WARN, "Failed to process MIME message, interpreting as text"));
  }
}

TEST(MimeDecode, SourceFilesAndBinaryPartsComeBackWhole) {
  qu::test::temp_dir dir;
  capture_sink sink;
  // A part written from its own file (an attachment being composed) is that file.
  std::string src = dir.write("src.b64", "AAEC\nAwQ=\n");
  mime_part p;
  p.src_file = src;
  p.mailcap = &mailcap[0];
  p.encoding = get_encoding_by_code(ENC_BASE64);
  p.charset = &supp_charsets[0];
  std::string out;
  // With src_file set the message may be null, since the bytes come from that file and not from a
  // range of the message. AAEC decodes to 0 1 2 and AwQ= to 3 4.
  EXPECT_EQ(decode_mime_part(nullptr, &p, &out), 0);
  // The explicit length is needed because the first byte is NUL; without it the expected string
  // would be empty.
  EXPECT_EQ(out, std::string("\0\1\2\3\4", 5));

  // NUL bytes of a binary part are kept (the line decoders stop at them).
  std::string bin("From: a@b\nMIME-Version: 1.0\nContent-Type: application/octet-stream\n"
                  "Content-Transfer-Encoding: binary\n\n");
  std::string payload("a\0b\0\nc", 6);
  message_file mf(bin + payload);
  mime_scan(mf.msg());
  ASSERT_NE(mf.msg()->mime, nullptr);
  EXPECT_EQ(decode_mime_part(mf.msg(), mf.msg()->mime, &out), 0);
  // The string still held the five bytes of the first decode, so equality also shows that decoding
  // replaces the old content and does not append to it.
  EXPECT_EQ(out, payload);

  p.src_file = dir.file("missing");
  EXPECT_EQ(decode_mime_part(nullptr, &p, &out), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not open"));
}

TEST(MimeStructure, BoundaryLines) {
  // The kinds are 0 for an ordinary line, 1 for a line that opens a part and 2 for the one that
  // closes the multipart. Blanks and line ends behind the boundary are ignored, but other text
  // there makes the line ordinary.
  struct row {
    const char* line;
    int kind;
    const char* why;
  } rows[] = {
      {"--abc", 1, "plain boundary line"},
      {"--abc--", 2, "closing"},
      {"--abc \t", 1, "trailing blanks"},
      {"--abc-- ", 2, "closing with a trailing blank"},
      {"--abc\r\n", 1, "line end left on"},
      {"--abcd", 0, "a longer boundary"},
      {"--abc--x", 0, "closing followed by text"},
      {"--abc words", 0, "followed by text"},
      {"text --abc", 0, "boundary inside a line"},
      {"-abc", 0, "one hyphen"},
      {"--ab", 0, "too short"},
      {"", 0, "empty"},
  };
  for (const row& r : rows) EXPECT_EQ(is_boundary("abc", r.line), r.kind) << r.why;
  // An empty boundary matches nothing; otherwise every line of two hyphens would split the
  // message.
  EXPECT_EQ(is_boundary("", "--"), 0);
  EXPECT_EQ(is_boundary(nullptr, "--abc"), 0);
}

TEST(MimeStructure, FieldParameters) {
  // A parameter without a value yields the word "exists", so callers can tell it from an absent
  // one, which yields null. Names match without regard to case and as whole words outside quotes.
  struct row {
    const char* field;
    const char* name;
    const char* value;  // null: not found
    const char* why;
  } rows[] = {
      {"multipart/mixed; boundary=\"a;b\"; charset=x", "boundary", "a;b", "quoted value with a semicolon"},
      {"multipart/mixed; boundary=\"a;b\"; charset=x", "charset", "x", "after a quoted value"},
      {"text/plain; CHARSET = iso-8859-1  ", "charset", "iso-8859-1", "case, blanks around"},
      {"attachment; filename=\"x.txt\"", "attachment", "exists", "bare word"},
      {"attachment; filename=\"x.txt\"", "file", nullptr, "only the start of a longer name"},
      {"attachment; filename=\"x.txt\"", "name", nullptr, "the end of a longer name"},
      {"text/plain; x=\"name=no\"", "name", nullptr, "never inside quoted text"},
      {"text/plain; name='it''s'", "name", "it", "single quotes quote too"},
      {"text/plain; name=\"unterminated", "name", "unterminated", "quote runs to the end"},
      {"text/plain; charset", "charset", "exists", "name at the end"},
      {"text/plain", "x", nullptr, "names of one character are refused"},
  };
  for (const row& r : rows) {
    const char* got = get_fld_param(r.field, r.name);
    if (!r.value)
      EXPECT_EQ(got, nullptr) << r.why;
    else
      EXPECT_STREQ(got, r.value) << r.why;
  }
  std::string longval = "a; name=" + std::string(200, 'v');
  // Values are cut to 126 characters: of the 200 v's the first 126 come back.
  EXPECT_EQ(std::string(get_fld_param(longval.c_str(), "name")).size(), 126u);
}

// File names as mail programs write them: plain, RFC 2231 in one piece or split into numbered
// pieces, and encoded words inside the quotes. The bytes come back in the name's own charset.
TEST(MimeStructure, FileNamesInTheFormsMailProgramsWrite) {
  // Forty escaped pairs make 240 characters. A cut at 126 would leave 119 after the prefix
  // UTF-8'', which is nineteen pairs of six and five characters of the twentieth, so it would fall
  // inside an escape.
  const std::string long_umlauts = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "%C3%A4";
    return s;
  }();
  const std::string long_umlauts_bytes = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xC3\xA4";
    return s;
  }();
  // The literals "\xC3\x9C" and "bersicht" are kept apart because a hex escape takes in all hex
  // digits that follow, and b and e are hex digits.
  struct row {
    const char* type;         // Content-Type text, null: none
    std::string disposition;  // Content-Disposition text, empty: none
    std::string name;         // expected, "-": no name
    const char* why;
  } rows[] = {
      {"application/pdf; name=\"r.pdf\"", "attachment; filename=\"other.pdf\"", "r.pdf",
       "the type's name comes first"},
      {"application/pdf", "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf",
       "one extended piece"},
      {"application/pdf", "attachment; filename*0*=UTF-8''%C3%9Cbersicht%20der%20; filename*1*=Zahlen.pdf",
       "\xC3\x9C" "bersicht der Zahlen.pdf", "numbered encoded pieces are joined"},
      {"application/octet-stream", "attachment; filename*0=\"a-long-name-\"; filename*1=\"in-pieces.tar.gz\"",
       "a-long-name-in-pieces.tar.gz", "numbered quoted pieces are joined"},
      {"application/pdf; name*0*=iso-8859-1'de'Pr%E4; name*1=\"sentation.pdf\"", "",
       "Pr\xE4sentation.pdf", "an encoded piece followed by a plain one"},
      {"application/pdf", "attachment; filename*1=\"b.pdf\"", "-", "pieces must start at 0"},
      {"application/pdf; name=\"=?iso-8859-1?Q?Pr=E4sentation.pdf?=\"", "", "Pr\xE4sentation.pdf",
       "an encoded word in the quotes"},
      {"image/jpeg", "inline; filename=\"=?UTF-8?B?w5xiZXI=?= =?UTF-8?B?c2ljaHQuanBn?=\"",
       "\xC3\x9C" "bersicht.jpg", "several encoded words: the blank between them goes"},
      {"application/pdf", "attachment; filename=\"=?UTF-8?Q?Jahres_?= Bericht.pdf\"",
       "Jahres  Bericht.pdf", "a plain word after an encoded one keeps its blank"},
      {"application/pdf", "attachment; filename*=UTF-8''" + long_umlauts, long_umlauts_bytes,
       "a long extended name is not cut in an escape"},
      {"application/pdf; name", "attachment", "-", "bare names are no names"},
  };
  for (const row& r : rows) {
    // The part carries header fields and nothing else, which is enough for get_mime_fname: it
    // needs no type, encoding or charset record.
    mime_part p;
    if (r.type) add_mime_field(&p, "Content-Type", r.type);
    if (!r.disposition.empty()) add_mime_field(&p, "Content-Disposition", r.disposition.c_str());
    const char* got = get_mime_fname(&p);
    if (r.name == "-")
      EXPECT_EQ(got, nullptr) << r.why;
    else
      EXPECT_EQ(got ? std::string(got) : "(none)", r.name) << r.why;
    // The part itself is a local variable, so its field chain is released without it.
    discard_field_chain(p.m_fields);
  }
}

TEST(MimeStructure, TypeLookups) {
  capture_sink sink;
  EXPECT_EQ(find_mailcap("TEXT", "Plain"), &mailcap[0]);
  EXPECT_EQ(find_mailcap("application", "postscript")->subtype_code, 15);

  // An unknown subtype gets a record of its own, built from the wildcard of its main type and
  // marked MC_ONFLY. The caller has to hand it to discard_mailcap, unlike the table entries above.
  mailcap_rec* t = find_mailcap("text", "x-vcard");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type_code, MC_ONFLY);
  EXPECT_EQ(t->subtype_name, "x-vcard");
  EXPECT_EQ(t->type_name, "text") << "copy of the text wildcard";
  discard_mailcap(t);

  mailcap_rec* img = find_mailcap("image", "x-very-long-subtype-name");
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->type_code, MC_ONFLY);
  EXPECT_EQ(img->subtype_code, MC_ONFLY);
  EXPECT_EQ(img->subtype_name, "x-very-long-sub") << "kept in 15 characters";
  discard_mailcap(img);
  // Unknown but well-formed names are no cause for a warning. This has to be checked before the
  // bad names below put entries into the same sink.
  EXPECT_TRUE(sink.entries.empty());

  mailcap_rec* bad = find_mailcap("ima@ge", "p%n!g");
  discard_mailcap(bad);
  EXPECT_EQ(sink.of_kind(MSG_WARN).size(), 2u) << "one report for each bad name";
  EXPECT_EQ(find_mailcap("", "plain"), nullptr);
  EXPECT_EQ(find_mailcap(std::string(33, 'a').c_str(), "b"), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Invalid MIME type"));
}

TEST(MimeStructure, VersionAndMimeDetection) {
  // Versions are held as ten times the major number plus the minor one, so 2.0 becomes 20. A
  // missing field counts as 10, and a value without a dot gives 0. In these rows is_mime is 1
  // where the version is 10 and a Content-Type is present.
  struct row {
    const char* header;
    int version;
    int mime;
    int mime_msg;
  } rows[] = {
      {"Subject: x\n\n", 10, 0, 0},
      {"Content-Type: text\n\n", 10, 1, 0},
      {"MIME-Version: 1.0\nContent-Type: image/gif\n\n", 10, 1, 1},
      {"MIME-Version: 1.0 (generated)\n\n", 10, 0, 0},
      {"MIME-Version: 2.0\nContent-Type: text/plain\n\n", 20, 0, 0},
      {"MIME-Version: 10\nContent-Type: text/plain\n\n", 0, 0, 0},
  };
  for (const row& r : rows) {
    capture_sink sink;
    message_file mf(std::string("From: a@b\n") + r.header + "body\n");
    ASSERT_NE(mf.msg(), nullptr) << r.header;
    EXPECT_EQ(get_mime_version(mf.msg()), r.version) << r.header;
    EXPECT_EQ(is_mime(mf.msg()), r.mime) << r.header;
    EXPECT_EQ(is_mime_msg(mf.msg()), r.mime_msg) << r.header;
    if (r.version == 20) {
      EXPECT_TRUE(sink.has(MSG_WARN, "Unsupported MIME version 20"));
    }
  }
}

TEST(MimeStructure, EncodingAndCharsetOfAMessage) {
  capture_sink sink;
  message_file mf(
      "From: a@b\nMIME-Version: 1.0\nContent-Type: text/plain; charset=\"UTF8\"\n"
      "Content-Transfer-Encoding:  Base64 \n\nQQ==\n");
  EXPECT_EQ(get_mime_encoding(mf.msg(), nullptr)->enc_code, ENC_BASE64);
  // The index is the charset code plus one because entry 0 is the US-ASCII fallback. The match
  // also shows that "UTF8", quoted and without its hyphen, is taken as utf-8.
  EXPECT_EQ(get_mime_charset(mf.msg(), nullptr), &supp_charsets[CHARSET_UTF8 + 1]);
  EXPECT_EQ(get_mime_encoding(nullptr, nullptr), nullptr);
  EXPECT_TRUE(sink.entries.empty()) << "utf-8 raises no warning";

  message_file odd("From: a@b\nMIME-Version: 1.0\nContent-Type: text/plain; charset=x-odd\n"
                   "Content-Transfer-Encoding: x-uue\n\nbody\n");
  // The two lookups fail differently: an unknown encoding is reported as ENC_UNKNOWN, while an
  // unknown charset falls back to US-ASCII.
  EXPECT_EQ(get_mime_encoding(odd.msg(), nullptr)->enc_code, ENC_UNKNOWN);
  EXPECT_EQ(get_mime_charset(odd.msg(), nullptr), &supp_charsets[0]);
  EXPECT_TRUE(sink.has(MSG_WARN, "Unsupported encoding x-uue"));
  EXPECT_TRUE(sink.has(MSG_WARN, "Unsupported charset x-odd\nassuming US-ASCII"));
}

TEST(MimeStructure, PartFieldsAndHeader) {
  mime_part p;
  p.mailcap = &mailcap[0];
  p.encoding = get_encoding_by_code(ENC_8BIT);
  p.charset = &supp_charsets[0];
  p.flags = PF_TEXT;
  add_mime_field(&p, "Content-Type", "text/plain");
  add_mime_field(&p, "Content-Transfer-Encoding", "8bit");
  // An empty field name and one of 32 characters are both dropped, which is why neither turns up
  // in the printed header.
  add_mime_field(&p, "", "ignored");
  add_mime_field(&p, std::string(32, 'n').c_str(), "ignored");
  // Replacing a field that is not there adds it. The next call finds the existing one despite the
  // different case and takes over the new spelling of the name.
  replace_mime_field(&p, "content-id", "<a@b>");
  replace_mime_field(&p, "CONTENT-TYPE", "text/plain; name=\"n.txt\"; SizeOnDisk=1234");
  set_mime_descr(&p, "notes");
  // A description of 128 characters is refused as a whole, not shortened, so the earlier "notes"
  // stays.
  set_mime_descr(&p, std::string(128, 'd').c_str());
  EXPECT_EQ(p.c_descr, "notes");
  EXPECT_EQ(find_mime_field(&p, "content-type")->f_name, "CONTENT-TYPE");
  EXPECT_STREQ(get_mime_fname(&p), "n.txt");
  EXPECT_EQ(get_mime_fsize(&p), 1234);

  qu::test::temp_dir dir;
  std::string path = dir.file("hdr");
  FILE* fp = std::fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  print_mime_header(&p, fp);
  std::fclose(fp);
  // Plain us-ascii text of a non-attachment part needs no type field; 8bit is still named,
  // since a reader without the field takes 7bit.
  EXPECT_EQ(qu::test::read_file(path),
            "Content-Description: notes\ncontent-id: <a@b>\nContent-Transfer-Encoding: 8bit\n\n");
  p.flags = PF_ATTACH;
  // Opening with "w" empties the file, so the search below sees the second header alone. As an
  // attachment the part must now name its type, even for plain us-ascii text.
  fp = std::fopen(path.c_str(), "w");
  print_mime_header(&p, fp);
  std::fclose(fp);
  EXPECT_NE(qu::test::read_file(path).find("CONTENT-TYPE: text/plain; name="), std::string::npos);
  discard_field_chain(p.m_fields);
}

}  // namespace
