// Content transfer encodings as streaming filters, and encoded words in header texts.
//
// Every encoder is called as encode(null, 0) to start a stream, then once per chunk, then
// encode(null, 0) again to flush (base64 returns its last group there). Every decoder is called
// as decode(null, &len) to start, once per line (NUL-terminated, at most 255 characters), and
// decode(null, &len) at the end, where base64 returns null when a group was left incomplete
// and quoted-printable returns what it held back from a piece that ended inside an escape
// (so a line cut by the reader decodes as if it was whole).
// Results live in static buffers until the next call of any encoder (or any decoder); a
// decoded result may hold NUL bytes, so callers use the length. One stream at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct encoding_rec {
  int enc_code;
  const char* enc_name;  // token of "Content-Transfer-Encoding", compared without case
  const char* (*encode)(const char* data, int len);
  const char* (*decode)(const char* line, int* len);
  int line_len;  // width at which the part writer breaks encoded output
};

constexpr int ENC_NONE = 0;
constexpr int ENC_7BIT = 1;
constexpr int ENC_QPRT = 2;
constexpr int ENC_BASE64 = 3;
constexpr int ENC_8BIT = 4;
constexpr int ENC_BINARY = 5;
constexpr int ENC_UNKNOWN = 255;

constexpr int ENC_MAX_INPUT = 455;  // bytes per encoder call
constexpr int DEC_MAX_INPUT = 255;  // characters per decoder line

// Indexed by code for codes 0-5; the entry with code 255 ("unknown") ends it.
extern const encoding_rec supp_encodings[];
// The entry of a code, or null.
const encoding_rec* get_encoding_by_code(int code);
// The entry whose name matches (without case), or null.
const encoding_rec* get_encoding_by_name(const char* name);

// Header mode of the quoted-printable coder (the "Q" form of encoded words); set only around
// the calls made by rfc1522_encode and rfc1522_decode.
extern int qprt_header;

// Decoder failures (null results) since the program started; callers that decode a part take
// the difference to report how many lines could not be decoded.
extern long decode_failures;

int get_hex(const char* p);

const char* dumb_encode(const char* data, int len);
const char* dumb_decode(const char* line, int* len);
const char* sevenbit_encode(const char* data, int len);
const char* sevenbit_decode(const char* line, int* len);
const char* eightbit_encode(const char* data, int len);
const char* eightbit_decode(const char* line, int* len);
const char* qprt_encode(const char* data, int len);
const char* qprt_decode(const char* line, int* len);
const char* base64_encode(const char* data, int len);
const char* base64_decode(const char* line, int* len);
const char* base64_encode_3(const char* data, int n);
// Base64 of a whole buffer in lines of 76 characters, each ended by a line feed (the last one
// may be shorter): the text the streaming encoder gives, broken at 76 columns. Pieces of a
// longer buffer give the same lines when every piece but the last is a multiple of 57 bytes.
// `out` needs base64_lines_size(n) bytes; returns the length written. Keeps no state.
size_t base64_lines_size(size_t n);
size_t base64_encode_lines(const char* data, size_t n, char* out);
const char* base64_decode_4(const char* chars, int* n);

// Header text of any length with its encoded words decoded. When charset points to an int
// holding -1 it receives the table position of the first word's character set (-1 if unknown).
// Returns `text` itself when nothing was decoded.
const char* rfc1522_decode(const char* text, int* charset);
// Header text with every word that holds an 8-bit byte turned into encoded words of the
// character set at table position `charset` (-1: def_charset), encoding 2 ("Q") or 3 ("B"),
// -1 meaning 2. Each encoded word is at most 75 characters, cut between characters. Returns
// `text` itself when nothing was encoded.
const char* rfc1522_encode(const char* text, int charset, int encoding);
// A display name or comment with an 8-bit byte as a run of "Q" encoded words in the character
// set at table position `charset` (-1: def_charset): only letters, digits and "!*+-/" stay as
// they are, so no comma, quote or bracket of the name is read as part of the address line, and
// every word is at most 75 characters. Returns `text` itself when it has no 8-bit byte.
const char* rfc1522_encode_phrase(const char* text, int charset);

// One piece of a header text: plain text as it stands, or an encoded word with its decoded
// bytes and the name of their character set (a language suffix cut off). `raw` is the piece as
// it stands in the header.
struct header_piece {
  bool word = false;
  std::string text;
  std::string charset;
  std::string raw;
};
// A header text cut into its encoded words and the text between them, for texts of any
// length. What is not a well-formed encoded word (no charset, an empty or blank-holding
// encoded text, an unknown letter, a word decoding to a NUL, a bad base64 group) is plain
// text. Blanks between two encoded words are dropped, as readers do.
std::vector<header_piece> split_encoded_words(std::string_view text);
