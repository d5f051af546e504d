// The character sets the program knows by their MIME names: the table, its lookups, the user's
// aliases kept in the configuration, and the conversion of text for display.
#pragma once

#include <string>
#include <string_view>

// One name of a character set. All names of one set share its code; the first entry with a
// code is the set's canonical name, later ones are its aliases.
struct charset_rec {
  int charset_code = 255;
  std::string charset_name;
  std::string descr;                    // empty = none
  char* (*conv)(char* text) = nullptr;  // display conversion, in place
  int conv_data = 0;
  int charset_flags = 0;  // CHARSET_BUILTIN
  int font_style = 5;
  int font_size = 14;
};

constexpr int CHARSET_BUILTIN = 1;
constexpr int MAX_CHARSETS = 64;             // slots, the end entry included
constexpr int MAX_CHARSET_ALIASES = 8;       // aliases besides the canonical name
constexpr size_t MAX_CHARSET_TOKEN_LEN = 12; // alias names and descriptions kept in settings

// Positions of the entries other code names directly.
constexpr int CHARSET_US_ASCII = 0;
constexpr int CHARSET_UTF8 = 22;
// Entries of the built-in table (the end entry not counted).
constexpr int CHARSET_BUILTINS = 26;

// The used entries followed by the end entry (code 255, "unknown").
extern charset_rec supp_charsets[MAX_CHARSETS];
// Position of the set for new messages (setting "charset") and code of the transfer encoding
// for new messages (setting "encoding"); both read by restore_charsets.
extern int def_charset;
extern int def_encoding;

int get_charset_pos(const char* name);
int get_charset_code(const char* name);
// -1 unknown; 0 the canonical name of its set; else the position of the canonical entry + 1.
int is_charset_alias(const char* name);
int get_charset_style(const char* name);
int get_charset_size(const char* name);
int set_charset_style(const char* name, int style);
int set_charset_size(const char* name, int size);
int add_charset(const char* name, const char* descr, int code);
int del_charset(const char* name);
void restore_charsets();
// Stores every set's user aliases under name + "Alias" (or deletes the key when there are
// none); what the character-set dialog does when it is closed after a change.
void save_charset_aliases();
// The steps of the character-set dialog, kept here so the window stays thin. Each reports
// its refusal (titled "add charset alias" or "delete charset alias") and returns -1.
// The entry at `pos` may take aliases: it is a canonical name.
int charset_can_alias(int pos);
// An answer to the dialog's questions: at most 12 printable, non-blank characters. `what` is
// "name" or "description".
int check_charset_token(const char* text, const char* what);
// Adds `name` (described by `descr`) as an alias of the set at `pos`, after the checks above.
int charset_add_alias(int pos, const char* name, const char* descr);
// Deletes the alias at `pos`; canonical names are refused.
int charset_del_alias(int pos);
// One line of the character-set list: name, description, canonical name of an alias, size
// and style, in fixed-width columns under CHARSET_LIST_HEADING.
constexpr const char* CHARSET_LIST_HEADING = "Name        Descr.      Alias of    Size Style";
std::string charset_line(int pos);
// Puts the built-in table back (tests and a reload of the settings).
void reset_charsets();

int ishebrew(int c);
char* hebrew_conv(char* text);

// Windows-1252 and ISO-8859-15 text shown with the ISO-8859-1 font: the few characters where
// they differ from it (curly quotes, dashes, the euro sign, a handful of letters) become close
// look-alikes, in place; every other byte is kept.
char* cp1252_conv(char* text);
char* latin9_conv(char* text);

// UTF-8 text re-encoded in place into the character set of the display font for UTF-8 text
// (setting "utf-8FCharset", default "iso-8859-1"). What that set cannot show becomes a close
// look-alike where there is one (quotes, dashes, ellipsis) and "?" otherwise, so nothing is
// silently dropped. Always shrinks or keeps the length. A character cut off at the end of the
// text is held back and completed by the next call (texts are converted piece by piece);
// utf8_conv(null) forgets it.
char* utf8_conv(char* text);
// The same conversion into any 8-bit set of the table (by code) without touching the global
// setting; returns the converted text.
std::string utf8_to_charset(const std::string& text, int code);
// True for text with bytes above 127 that all form UTF-8 sequences: header text that came
// without a declared set (8-bit fields, file names) and is UTF-8 after all. Text in an 8-bit set
// practically never passes.
bool is_utf8_text(const std::string& text);
// X font registry and encoding ("iso8859-2", "koi8-r") of the font that shows text of the set
// at `pos`; for UTF-8, that of the set its text is converted to. Null for an unknown position.
const char* get_charset_font_registry(int pos);
// Code of the set UTF-8 text is shown in.
int get_utf8_display_code();

// ---- text turned into UTF-8 for display --------------------------------------------------------
// Sets the program's tables know (ISO 8859-1 to -10, KOI8-R) are read through them; every other
// set by name through iconv (windows-1252, ISO 8859-15, windows-1251, the CJK sets, ...). Text
// without a known set (null, us-ascii) keeps ASCII and reads a byte above 127 as Latin-1; UTF-8
// stays as it is. A byte the set does not define is kept as it is (shown as a box), or, where
// the text must stay valid UTF-8 (header text that goes into the composer and out again),
// marked with U+FFFD, one for each byte or broken sequence.
enum class utf8_bad { keep, mark };
class utf8_decoder {
 public:
  explicit utf8_decoder(const charset_rec* cs, utf8_bad bad = utf8_bad::keep);
  explicit utf8_decoder(const char* name, utf8_bad bad = utf8_bad::keep);
  ~utf8_decoder();
  utf8_decoder(const utf8_decoder&) = delete;
  utf8_decoder& operator=(const utf8_decoder&) = delete;
  // The next piece; a character cut at its end is held back for the next call.
  std::string feed(const char* data, size_t len);
  // What is still held back, its bytes kept as they are (or one U+FFFD).
  std::string finish();

 private:
  void open(const char* name);
  std::string bad_bytes(const char* data, size_t len) const;
  enum class kind { latin1, utf8, table, iconv } kind_ = kind::latin1;
  utf8_bad bad_ = utf8_bad::keep;
  const char16_t* table_ = nullptr;
  void* cd_ = nullptr;  // iconv_t
  std::string held_;
};

// Whole text turned into UTF-8 (see utf8_decoder).
std::string charset_to_utf8(const std::string& text, const charset_rec* cs, utf8_bad bad = utf8_bad::keep);
std::string charset_to_utf8(const std::string& text, const char* name, utf8_bad bad = utf8_bad::keep);
// `text` with every byte that does not belong to a well-formed UTF-8 character (a stray or cut
// sequence, an overlong form, a surrogate, a code point past U+10FFFF) replaced by U+FFFD: one
// for each longest broken start of a character, as Unicode's readers count them.
std::string utf8_mended(std::string_view text);
// True when iconv can read text of the set `name`.
bool iconv_knows(const char* name);
// The record for a set iconv knows but the table does not: one per name for the program's
// life, not in supp_charsets (so it is neither listed nor saved), code CHARSET_ICONV_CODE.
// Null when iconv does not know the name either.
charset_rec* iconv_charset(const char* name);
constexpr int CHARSET_ICONV_CODE = 254;

// A header text (a subject, a display name, a comment) in UTF-8: each encoded word read in its
// own character set (adjacent words of one set as one text, so a character cut between them
// reads whole), the text between them as UTF-8 when it holds UTF-8 characters (or is ASCII)
// and as Latin-1 when it holds 8-bit bytes but no UTF-8 character. An encoded word of a set
// neither the table nor iconv knows, and anything that is not a well-formed encoded word, stays
// as it stands. Control characters (line ends, tabs) become blanks, so the result is one line
// of text. Any length. The result is always valid UTF-8: a byte a word's set does not define, a
// broken character in a UTF-8 word or in UTF-8 text, and a C1 control character become U+FFFD,
// never some other letter, so that the text reads the same when it is edited, sent and read
// again.
std::string header_to_utf8(std::string_view text);
