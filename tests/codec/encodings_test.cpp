/*
 * Checks the mail transfer encoders and decoders, mostly by feeding them bytes in awkward pieces
 * and comparing the result with the original or with fixed text. The codecs keep state between
 * calls: a call with a null input flushes what is held and starts afresh, so the tests make one
 * before each new stream. encode_stream and decode_stream wrap that order of calls for the round
 * trips, while other tests call the codecs directly to see what a single call returns. The globals
 * qprt_header and decode_failures outlive a test, so the first is put back to 0 and the second is
 * compared with an earlier reading.
 */
#include "codec/encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "support/capture_sink.h"

namespace {

using enc_fn = const char* (*)(const char*, int);
using dec_fn = const char* (*)(const char*, int*);

std::string fixture(const char* name) {
  return qu::test::read_file(std::string(QUENDA_TEST_DATA) + "/mime/" + name);
}

// Encodes `data` in chunks of `chunk` bytes with the reset / chunks / flush protocol.
std::string encode_stream(enc_fn enc, const std::string& data, size_t chunk) {
  // The text from the resetting call is kept, so bytes left over from an earlier stream would show
  // up as a mismatch.
  std::string out = enc(nullptr, 0);
  for (size_t i = 0; i < data.size(); i += chunk) {
    size_t n = std::min(chunk, data.size() - i);
    const char* r = enc(data.data() + i, static_cast<int>(n));
    // EXPECT rather than ASSERT, because ASSERT macros only work in functions returning void. The
    // null check below then stops before a null is appended.
    EXPECT_NE(r, nullptr) << "chunk at " << i;
    if (!r) return out;
    out += r;
  }
  const char* r = enc(nullptr, 0);
  EXPECT_NE(r, nullptr);
  if (r) out += r;
  return out;
}

// Splits text after each line feed; a piece size of 0 means whole lines, otherwise lines are
// further cut into pieces of that many characters (as a reader with a short buffer does).
std::vector<std::string> pieces(const std::string& text, size_t piece) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    // The line feed belongs to the line before it. A last line without one runs to the end of the
    // text, so no piece is ever empty and line.back() is valid for callers.
    e = e == std::string::npos ? text.size() : e + 1;
    std::string line = text.substr(i, e - i);
    if (piece == 0) {
      out.push_back(line);
    } else {
      // Cuts do not cross a line end: "abcd\n" in pieces of 3 gives "abc" and "d\n".
      for (size_t k = 0; k < line.size(); k += piece) out.push_back(line.substr(k, piece));
    }
    i = e;
  }
  return out;
}

// Input goes in as a C string, but output is taken by length, since decoded data may hold NUL
// bytes. The closing null call can still return bytes, and returns null when the base64 input
// stopped inside a group.
std::string decode_stream(dec_fn dec, const std::string& encoded, size_t piece) {
  int len = 0;
  std::string out;
  const char* r = dec(nullptr, &len);
  EXPECT_NE(r, nullptr);
  for (const std::string& p : pieces(encoded, piece)) {
    r = dec(p.c_str(), &len);
    EXPECT_NE(r, nullptr) << "piece [" << p << "]";
    if (!r) return out;
    out.append(r, static_cast<size_t>(len));
  }
  r = dec(nullptr, &len);
  EXPECT_NE(r, nullptr) << "stream ended inside a group";
  if (r) out.append(r, static_cast<size_t>(len));
  return out;
}

// Breaks base64 output into lines as the part writer does.
std::string wrap(const std::string& s, size_t width) {
  std::string out;
  // The last line gets its line feed too, even when short: 80 characters at width 76 become lines
  // of 76 and 4. Empty input stays empty.
  for (size_t i = 0; i < s.size(); i += width) out += s.substr(i, width) + "\n";
  return out;
}

// Sizes chosen around groups of three: 57 bytes fill exactly 76 base64 characters, while 76 and
// 455 leave one and two bytes over. Sizes 1 and 2 leave groups unfinished between calls.
const size_t kChunks[] = {1, 2, 3, 57, 76, 455};
// Pieces of 1 and 2 cut through =XX escapes and base64 groups, so the decoders have to carry the
// partial ones into the next call.
const size_t kPieces[] = {1, 2, 3, 57, 76, 0};
const char* const kFixtures[] = {"all-bytes.bin", "long-lines-blanks.txt", "latin1-heavy.txt",
                                 "crlf-lines.txt"};

TEST(QuotedPrintable, RoundTripsEveryFixtureAtEveryChunkAndPieceSize) {
  for (const char* f : kFixtures) {
    std::string data = fixture(f);
    // An empty fixture would pass the loops below without testing anything.
    ASSERT_FALSE(data.empty()) << f;
    for (size_t c : kChunks) {
      std::string enc = encode_stream(qprt_encode, data, c);
      for (const std::string& line : pieces(enc, 0)) {
        // The limit of 76 counts the = of a soft break but not the line feed.
        size_t width = line.size() - (line.back() == '\n' ? 1 : 0);
        EXPECT_LE(width, 76u) << f << " chunk " << c << ": " << line;
        // A raw carriage return or 8-bit byte fails here, so both must leave the encoder as
        // escapes.
        for (char ch : line) EXPECT_TRUE(ch == '\n' || (ch >= 32 && ch < 127) || ch == '\t') << f;
      }
      for (size_t p : kPieces)
        EXPECT_EQ(decode_stream(qprt_decode, enc, p), data) << f << " chunk " << c << " piece " << p;
    }
  }
}

TEST(QuotedPrintable, WholeLinesNeverEndInABlank) {
  std::string data = fixture("long-lines-blanks.txt");
  // One call per line, as the part writer re-encodes a text part.
  qprt_encode(nullptr, 0);
  std::string enc;
  for (const std::string& line : pieces(data, 0)) enc += qprt_encode(line.data(), static_cast<int>(line.size()));
  for (const std::string& line : pieces(enc, 0)) {
    // Skips blank lines, which have no character before the line feed, and a last line without a
    // line feed.
    if (line.size() < 2 || line.back() != '\n') continue;
    char last = line[line.size() - 2];
    EXPECT_TRUE(last != ' ' && last != '\t') << line;
  }
}

TEST(QuotedPrintable, EncodesTheDocumentedCases) {
  struct row {
    const char* in;
    bool header;
    const char* out;
    const char* why;
  } rows[] = {
      {"a=b", false, "a=3Db", "equals sign escaped"},
      {"x \n", false, "x=20\n", "blank before a newline escaped"},
      {"x\t\n", false, "x=09\n", "tab before a newline escaped"},
      {"\xE9", false, "=E9", "8-bit byte escaped upper case"},
      {"a b_c?", true, "a_b=5Fc=3F", "header mode: blank, underscore, question mark"},
      {"\t", true, "=09", "header mode: tab"},
      {"caf\xE9 \n", true, "caf=E9_=0A", "header mode: newline never raw"},
  };
  for (const row& r : rows) {
    qprt_header = r.header ? 1 : 0;
    qprt_encode(nullptr, 0);
    const char* got = qprt_encode(r.in, static_cast<int>(std::strlen(r.in)));
    // Cleared before the first assertion, because a failing ASSERT leaves the test at once and
    // would leave header mode on for the tests after it.
    qprt_header = 0;
    ASSERT_NE(got, nullptr) << r.why;
    EXPECT_STREQ(got, r.out) << r.why;
  }
}

TEST(QuotedPrintable, BreaksEightyLettersAfterSeventyFive) {
  std::string in(80, 'a');
  in += '\n';
  qprt_encode(nullptr, 0);
  std::string got = qprt_encode(in.data(), static_cast<int>(in.size()));
  // 75 letters and the = of the soft break make 76 characters. The other 5 letters keep the
  // input's own newline.
  EXPECT_EQ(got, std::string(75, 'a') + "=\n" + std::string(5, 'a') + "\n");
}

TEST(QuotedPrintable, HeaderModeWritesNoSoftBreaks) {
  // Long enough to need several soft breaks in body mode, and made of a letter that needs no
  // escape, so the output must equal the input.
  std::string in(300, 'z');
  qprt_header = 1;
  qprt_encode(nullptr, 0);
  std::string got = qprt_encode(in.data(), static_cast<int>(in.size()));
  qprt_header = 0;
  EXPECT_EQ(got, in);
}

TEST(QuotedPrintable, EightBitHeavyChunkEncodesInsteadOfFailing) {
  // Every byte escaped: three times the input plus soft breaks, far more than the input size.
  std::string in(ENC_MAX_INPUT, '\xFF');
  qprt_encode(nullptr, 0);
  const char* got = qprt_encode(in.data(), static_cast<int>(in.size()));
  ASSERT_NE(got, nullptr);
  // Each 0xFF becomes the three characters =FF, so anything beyond three times the input is soft
  // breaks.
  EXPECT_GT(std::strlen(got), in.size() * 3);
  EXPECT_EQ(decode_stream(qprt_decode, got, 0), in);
}

TEST(QuotedPrintable, DecodesTheDocumentedCases) {
  struct row {
    const char* in;
    bool header;
    // A std::string because one expected result begins with a NUL, where a C string would end.
    std::string out;
    const char* why;
  } rows[] = {
      {"=41=42", false, "AB", "two escapes"},
      {"=4\n", false, "=4\n", "escape cut short by the line end stays"},
      {"=ZZ\n", false, "=ZZ\n", "not hexadecimal stays"},
      {"=4z\n", false, "=4z\n", "one hexadecimal digit stays"},
      {"abc=\n", false, "abc", "soft break"},
      {"abc=\r\n", false, "abc", "soft break before CRLF"},
      {"a=e9b\n", false, "a\xE9" "b\n", "lower-case digits"},
      {"a_b", true, "a b", "header mode underscore"},
      {"a_b", false, "a_b", "body mode underscore"},
      {"=00x", false, std::string("\0x", 2), "NUL byte counted in the length"},
  };
  for (const row& r : rows) {
    qprt_header = r.header ? 1 : 0;
    // The mode is set before decode_stream, whose first call resets the decoder, so the whole
    // stream is read in one mode.
    std::string got = decode_stream(qprt_decode, r.in, 0);
    qprt_header = 0;
    EXPECT_EQ(got, r.out) << r.why;
  }
}

TEST(QuotedPrintable, TooLongLineIsReportedAndCounted) {
  qu::test::capture_sink sink;
  std::string in(300, 'a');
  // The counter runs on across tests, so only its increase can be checked.
  long before = decode_failures;
  int len = -1;
  qprt_decode(nullptr, &len);
  EXPECT_EQ(qprt_decode(in.c_str(), &len), nullptr);
  EXPECT_EQ(decode_failures, before + 1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Qprt: Input buffer too long"));
}

TEST(Base64, MatchesTheStandardVectorsAtEveryChunkSize) {
  struct row {
    const char* plain;
    const char* enc;
  } rows[] = {{"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},  {"foobar", "Zm9vYmFy"}};
  // A chunk of 6 passes each of these inputs in one call. Smaller chunks split groups, yet padding
  // may appear only at the end.
  for (const row& r : rows)
    for (size_t c : {1, 2, 3, 6}) EXPECT_EQ(encode_stream(base64_encode, r.plain, c), r.enc) << r.plain;
}

TEST(Base64, RoundTripsEveryFixtureAtEveryChunkAndPieceSize) {
  for (const char* f : kFixtures) {
    std::string data = fixture(f);
    for (size_t c : kChunks) {
      // The encoder returns unbroken text, so the line feeds added here make the decoder skip
      // them, even in the middle of a group when pieces are short.
      std::string enc = wrap(encode_stream(base64_encode, data, c), 76);
      for (size_t p : kPieces)
        EXPECT_EQ(decode_stream(base64_decode, enc, p), data) << f << " chunk " << c << " piece " << p;
    }
  }
}

// The encoder takes several groups per step (a table of character pairs, and sixteen bytes at a
// time where the processor can). Every call length up to the limit, at every alignment of the
// bytes held back, must give what one group at a time gives.
// Base64 one group at a time, the plainest way.
std::string reference_base64(const std::string& in) {
  static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over the bits of their
    // neighbours.
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    // Takes six bits at a time from the top: "foo" is 0x666F6F, which splits into 25, 38, 61 and
    // 47, giving Zm9v.
    for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
  }
  if (size_t rest = in.size() - i) {
    // One or two bytes are left, and the missing ones count as zero bits. "f" gives 0x660000, so
    // indexes 25 and 32, then two pads: Zg==.
    unsigned v = static_cast<unsigned char>(in[i]) << 16 |
                 (rest > 1 ? static_cast<unsigned char>(in[i + 1]) << 8 : 0);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += rest > 1 ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string pseudo_random_bytes(size_t n) {
  std::string data;
  unsigned x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // A fixed seed and unsigned wraparound give the same bytes on each run, so a failing length
    // can be repeated. Bits 16 to 23 are used because the low bits of such a generator repeat
    // after short periods.
    x = x * 1103515245 + 12345;
    data += static_cast<char>(x >> 16);
  }
  return data;
}

TEST(Base64, GroupsTakenManyAtATimeMatchOneGroupAtATime) {
  auto reference = reference_base64;
  // Must cover the longest call plus two leading bytes. 1372 is one more than a multiple of three,
  // so the streamed check at the end also needs padding.
  std::string data = pseudo_random_bytes(3 * 455 + 7);
  for (int lead = 0; lead < 3; ++lead)  // bytes held back from a first call
    for (int len = 1; len <= ENC_MAX_INPUT; ++len) {
      std::string in = data.substr(0, static_cast<size_t>(lead + len));
      std::string out = base64_encode(nullptr, 0);
      // One or two bytes make no full group, so they wait in the encoder and shift the grouping of
      // the next call.
      if (lead) out += base64_encode(in.data(), lead);
      const char* r = base64_encode(in.data() + lead, len);
      ASSERT_NE(r, nullptr);
      out += r;
      out += base64_encode(nullptr, 0);
      ASSERT_EQ(out, reference(in)) << "lead " << lead << " length " << len;
    }
  // the part writer's chunks of 150 bytes over a stretch longer than one call
  EXPECT_EQ(encode_stream(base64_encode, data, 150), reference(data));
}

// The encoder into lines of 76 (the part writer's) at every length over several lines, whole
// and in pieces of whole lines, against the plain encoding broken after every 76 characters.
TEST(Base64, LinesOfSeventySixMatchThePlainEncodingBrokenIntoLines) {
  std::string data = pseudo_random_bytes(57 * 12 + 5);
  auto broken = [](const std::string& plain) {
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 76) out += plain.substr(i, 76) + "\n";
    return out;
  };
  for (size_t len = 0; len <= data.size(); ++len) {
    std::string in = data.substr(0, len), want = broken(reference_base64(in));
    // The filler # is not a base64 character, so a write past the stated size cannot go unnoticed.
    // For 58 bytes that size is 82: 80 characters and two line feeds.
    std::string out(base64_lines_size(len) + 32, '#');  // room past the end shows overruns
    size_t n = base64_encode_lines(in.data(), len, out.data());
    ASSERT_EQ(n, base64_lines_size(len)) << "length " << len;
    ASSERT_EQ(out.substr(0, n), want) << "length " << len;
    ASSERT_EQ(out.substr(n), std::string(32, '#')) << "length " << len;
    // Multiples of 57 end on a full line without padding, so the parts join into the same text as
    // one call. Any other size would put short lines or padding in the middle.
    for (size_t piece : {size_t{57}, size_t{57 * 5}}) {
      std::string joined;
      for (size_t i = 0; i < len; i += piece) {
        size_t k = std::min(piece, len - i);
        std::string part(base64_lines_size(k), '\0');
        part.resize(base64_encode_lines(in.data() + i, k, part.data()));
        joined += part;
      }
      ASSERT_EQ(joined, want) << "length " << len << " in pieces of " << piece;
    }
  }
}

TEST(Base64, HoldsBytesBackUntilTheNextByteOrTheFlush) {
  base64_encode(nullptr, 0);
  EXPECT_STREQ(base64_encode("a", 1), "");
  EXPECT_STREQ(base64_encode("b", 1), "");
  EXPECT_STREQ(base64_encode("c", 1), "");
  // "abc" was already a full group after the third call but comes out only now, with d held in its
  // place. A caller must therefore flush even when the length is a multiple of three.
  EXPECT_STREQ(base64_encode("d", 1), "YWJj");
  EXPECT_STREQ(base64_encode(nullptr, 0), "ZA==");
  // A second flush is empty, so the first one cleared the held bytes.
  EXPECT_STREQ(base64_encode(nullptr, 0), "");
}

TEST(Base64, DecoderCarriesGroupsAcrossLinesAndReportsTruncation) {
  int len = 0;
  base64_decode(nullptr, &len);
  const char* r = base64_decode("QU\n", &len);
  ASSERT_NE(r, nullptr);
  // Two characters are only half a group, so the call succeeds with length 0. That is different
  // from null, which means failure.
  EXPECT_EQ(len, 0);
  r = base64_decode("JD\n", &len);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r, len), "ABC");

  r = base64_decode("QQ==", &len);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r, len), "A");

  long before = decode_failures;
  base64_decode("QU", &len);
  EXPECT_EQ(base64_decode(nullptr, &len), nullptr) << "incomplete group dropped at the end";
  EXPECT_EQ(decode_failures, before + 1);
  EXPECT_STREQ(base64_decode(nullptr, &len), "") << "the failed end also reset the stream";
}

TEST(Base64, SkipsCharactersOutsideTheAlphabetButRejectsMisplacedPadding) {
  int len = 0;
  base64_decode(nullptr, &len);
  // Without the blanks, tab and line end this is QUJD, one whole group.
  const char* r = base64_decode(" Q U\tJ D \r\n", &len);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r, len), "ABC");
  base64_decode(nullptr, &len);
  long before = decode_failures;
  // Padding may not stand second in a group, as one character carries only six bits, less than a
  // byte.
  EXPECT_EQ(base64_decode("Q=QQ", &len), nullptr);
  EXPECT_EQ(decode_failures, before + 1);
  EXPECT_EQ(base64_decode("QQ=Q", &len), nullptr) << "padding followed by data";
}

TEST(Base64, GroupHelpers) {
  EXPECT_STREQ(base64_encode_3("A", 1), "QQ==");
  EXPECT_STREQ(base64_encode_3("AB", 2), "QUI=");
  EXPECT_EQ(base64_encode_3("ABCD", 4), nullptr);
  // Null input is refused here, unlike in base64_encode, where it means flush.
  EXPECT_EQ(base64_encode_3(nullptr, 1), nullptr);
  int n = 0;
  EXPECT_STREQ(base64_decode_4("QUJD", &n), "ABC");
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(base64_decode_4("QUI=", &n), "AB");
  // The length follows the padding: one = leaves two bytes.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(base64_decode_4("QUJ", &n), nullptr);
  EXPECT_EQ(base64_decode_4("=QUI", &n), nullptr);
  EXPECT_EQ(base64_decode_4("Q=UI", &n), nullptr);
  // These helpers want exactly four valid characters and do not skip foreign ones.
  EXPECT_EQ(base64_decode_4("Q!UI", &n), nullptr);
}

TEST(SimpleEncodings, SevenBitCleansEightBitKeepsAndLimitsAreReported) {
  qu::test::capture_sink sink;
  // Passed with sizeof less one, which drops the terminator but keeps the NUL in the middle, so
  // nine bytes go in.
  const char in[] = "a\xE9\x01\tb\0c\r\n";
  // 0xE9 loses its high bit and becomes 0x69, the letter i. The control byte 0x01 turns into a
  // blank, the NUL is dropped, and tab, CR and LF stay.
  EXPECT_STREQ(sevenbit_encode(in, sizeof in - 1), "ai \tbc\r\n");
  // EXPECT_STREQ stops at a NUL, so this compares the five bytes before it.
  EXPECT_STREQ(eightbit_encode(in, sizeof in - 1), "a\xE9\x01\tb");
  EXPECT_STREQ(dumb_encode(in, sizeof in - 1), "a\xE9\x01\tb");
  std::string big(ENC_MAX_INPUT + 1, 'x');
  struct row {
    enc_fn f;
    const char* msg;
  } rows[] = {{sevenbit_encode, "Input buffer too long"},
              {eightbit_encode, "8bit: Input buffer too long"},
              {dumb_encode, "Encode: Input buffer too long"},
              {qprt_encode, "Qprt: Input buffer too long"}};
  for (const row& r : rows) {
    // Emptied for each encoder, so that a warning from the one before cannot satisfy the check.
    sink.clear();
    EXPECT_EQ(r.f(big.data(), static_cast<int>(big.size())), nullptr) << r.msg;
    EXPECT_TRUE(sink.has(MSG_WARN, r.msg)) << r.msg;
  }
  int len = 0;
  EXPECT_STREQ(sevenbit_decode("abc\n", &len), "abc\n");
  EXPECT_EQ(len, 4);
  std::string longline(DEC_MAX_INPUT + 1, 'y');
  EXPECT_EQ(eightbit_decode(longline.c_str(), &len), nullptr);
  EXPECT_EQ(dumb_decode(longline.c_str(), &len), nullptr);
}

TEST(EncodingTable, CodesNamesAndLineLengths) {
  // The table is indexed by code, so its entries must stay in the order of the codes.
  for (int code = 0; code <= 5; ++code) EXPECT_EQ(supp_encodings[code].enc_code, code);
  EXPECT_EQ(get_encoding_by_name("Quoted-Printable")->enc_code, ENC_QPRT);
  EXPECT_EQ(get_encoding_by_name("BASE64")->line_len, 76);
  EXPECT_EQ(get_encoding_by_name("8bit")->encode, eightbit_encode);
  EXPECT_EQ(get_encoding_by_name("x-uuencode"), nullptr);
  // Wrapped in std::string to compare the text rather than the pointers.
  EXPECT_EQ(get_encoding_by_code(ENC_UNKNOWN)->enc_name, std::string("unknown"));
  EXPECT_EQ(get_encoding_by_code(7), nullptr);
}

TEST(Hex, BothCasesAndRejects) {
  EXPECT_EQ(get_hex("E9"), 0xE9);
  EXPECT_EQ(get_hex("e9"), 0xE9);
  EXPECT_EQ(get_hex("0f"), 15);
  // Failure is -1, which no pair of digits can give, as they range from 0 to 255. Strings shorter
  // than two digits fail the same way.
  EXPECT_EQ(get_hex("G0"), -1);
  EXPECT_EQ(get_hex("4"), -1);
  EXPECT_EQ(get_hex(""), -1);
}

}  // namespace
