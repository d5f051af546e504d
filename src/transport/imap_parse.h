// The IMAP4 data forms: reading responses (atoms, quoted strings with escapes, literals that
// continue the response on the next line, parenthesised lists), writing strings for commands
// (quoted or as literals), dates, and the small token helpers. Nothing here touches a socket:
// the bytes come through an imap_source, so the same reader runs on the connection, on a
// scripted transcript and under the fuzzer.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Longest response line (without its literals) taken from the server.
constexpr size_t IMAP_MAX_LINE = 4u << 20;
// Literals kept in memory must be smaller than this; larger ones are skipped.
constexpr long IMAP_MAX_MEM_LITERAL = 524288;
// Literals written into a file (message texts) must be smaller than this.
constexpr long IMAP_MAX_FILE_LITERAL = 3072000;
// Quoted strings going out are at most this long (with their quotes); longer text goes as a
// literal.
constexpr size_t IMAP_MAX_QUOTED = 253;
constexpr int IMAP_MAX_NESTING = 16;

namespace qu::imap {

// Where the reader gets the rest of a response.
class source {
 public:
  virtual ~source() = default;
  // The next line without its line end; false when there is none.
  virtual bool next_line(std::string* line) = 0;
  // The next `n` bytes: appended to *out, or written to `file`, or (both null) thrown away.
  // 0, -1 (failure) or -2 (Abort).
  virtual int read_literal(long n, std::string* out, FILE* file) = 0;
};

// A source over a text held in memory (tests and the fuzzer): lines end at LF (a CR before it
// is dropped), literals take bytes as they are.
class memory_source : public source {
 public:
  explicit memory_source(std::string text) : text_(std::move(text)) {}
  bool next_line(std::string* line) override;
  int read_literal(long n, std::string* out, FILE* file) override;
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// One parsed value.
struct value {
  enum kind_t { NIL, ATOM, STRING, LIST };
  kind_t kind = NIL;
  std::string text;           // ATOM and STRING
  std::vector<value> items;   // LIST
  bool is_list() const { return kind == LIST; }
  // The text of an atom or string; empty for NIL and lists.
  const std::string& str() const { return text; }
};

// A cursor over one response: its current line and, through the source, the lines and
// literals that follow. Errors leave a text in error() (the warning to show).
class reader {
 public:
  reader(source* src, std::string line, size_t pos = 0)
      : src_(src), line_(std::move(line)), pos_(pos) {}

  void skip_blanks();
  bool at_end();                 // only blanks are left on the line
  char peek();                   // the next character after blanks, or 0
  bool expect(char c);           // skips blanks, then c must follow
  // An atom: up to a blank, a parenthesis, a quote or a literal marker. Brackets are kept
  // together with what they enclose ("BODY[HEADER.FIELDS (FROM)]<0>" is one atom).
  bool get_atom(std::string* out);
  // Any value; literals go into memory (up to IMAP_MAX_MEM_LITERAL).
  bool get_value(value* out, int depth = 0);
  // A string value (atom, quoted, literal or NIL) written into `file` (NIL writes nothing;
  // a null file throws the value away).
  // Returns 1 written, 0 the value was NIL, -1 failure, -2 Abort, -3 too big (skipped, the
  // response stays readable).
  int get_string_to_file(FILE* file, long* size);
  // The remainder of the current line (for response codes and texts).
  std::string rest();
  const std::string& error() const { return error_; }
  int status() const { return status_; }  // 0, -1 failure, -2 Abort while reading more
  const std::string& line() const { return line_; }
  size_t pos() const { return pos_; }

 private:
  bool get_quoted(std::string* out);
  // A literal marker {n} at the end of the line: its n, else -1.
  long literal_here();
  bool read_literal_value(long n, std::string* out);
  bool next_line();
  bool fail(const char* text);

  source* src_;
  std::string line_;
  size_t pos_;
  std::string error_;
  int status_ = 0;
};

// The number n of a literal marker {n} ending `text`, or -1.
long is_literal(const char* text);
// `text` as an IMAP string for a command: "NIL" for none; an atom when it is one; quoted
// (with '\' before '"' and '\') when that fits; else a literal "{n}\r\n" followed by the bytes,
// which the command sender sends after the server's go-ahead.
std::string imap_string(const char* text);
// Same, but never an atom (LOGIN passwords, search texts: a value like NIL stays text).
std::string imap_quoted(const char* text);
// A date for APPEND: "%d-%b-%Y %T" and the local zone as +hhmm.
std::string get_imap_datetime_str(time_t t);
// An INTERNALDATE ("17-Jul-1996 02:44:25 -0700", quotes allowed) as a time; 0 when invalid.
time_t get_imap_date(const char* text);
// Pattern matching of the response table: "$all" anything, "$num" digits only, "$text" a
// token beginning with "text" (no case), else equal without case. 1 match, 0 not.
int token_comp(const char* pattern, const char* token);
// "\Seen" and the other flags as text, from the message flag bits given.
std::string flags_text(unsigned flags);

}  // namespace qu::imap
