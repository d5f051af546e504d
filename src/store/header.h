// Reading message headers: the cursor over mapped message text, field lines, addresses, dates,
// and the field operations used on parsed headers everywhere in the program.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "store/records.h"

// ---- the cursor over the mapped text of the message being read
// -----------------------------------
extern char* mmsg;   // start of the mapped bytes, or null
extern long mmpos;   // read position, relative to mmsg
extern long mmlen;   // bytes currently mapped
extern long mmmax;   // bytes that may be read (the file size while the mapping may grow)
extern long mmofft;  // file offset of the first mapped byte
extern int mmapfd;   // descriptor used to enlarge the mapping, or -1

// fd is ignored by all three: there is one cursor.
long mmtell(int fd);
int mmseek(int fd, long offset, int whence);
// Reads up to size-1 bytes, stopping after a line feed; null at the end or when nothing is mapped.
char* mmgets(char* buffer, size_t size, int fd);

namespace qu {
// Reads one whole line, however long, including its line feed; false at the end.
bool mmgetline(std::string& line);
// Points the cursor at `len` bytes at `text` (file offset `offt`); the mapping grows through `fd`
// up to `max` bytes when fd >= 0 (the caller mapped `text` from offset 0 of fd).
void mm_attach(char* text, long len, long max, long offt, int fd);
// Unmaps a mapping the cursor grew itself and clears the cursor.
void mm_detach();
// The cursor as a whole, to put back what a caller had after reading another message.
struct mm_state {
  char* msg;
  long pos, len, max, offt;
  int fd;
  bool owned;
};
mm_state mm_save();
void mm_restore(const mm_state& s);
// The same as get_field and get_address, on texts that may hold NUL bytes.
field_rec* get_field(std::string_view line);
addr_rec* get_address(std::string_view text, int mode);
// The header fields the program reads itself, told apart by one table lookup on the name (its
// exact letters, any case; blanks before the colon are the caller's to cut).
enum class field_kind {
  other,
  subject,
  from,
  to,
  sender,
  cc,
  bcc,
  date,
  x_rdate,
  status,  // "QUENDAstatus"
  content_type,
  content_length,
  message_id,
  in_reply_to,
  references,
};
field_kind header_field_kind(std::string_view name);
// Whether a message read with the short header set keeps fields of that kind (shorthfields).
constexpr bool is_short_kind(field_kind k) {
  switch (k) {
    case field_kind::status:
    case field_kind::content_length:
    case field_kind::from:
    case field_kind::to:
    case field_kind::subject:
    case field_kind::x_rdate:
      return true;
    default:
      return false;
  }
}
// Fields a message read with the short header set takes into its record without keeping them:
// the sending time, whether it is MIME, the thread keys.
constexpr bool is_recorded_kind(field_kind k) {
  return k == field_kind::date || k == field_kind::content_type || k == field_kind::message_id ||
         k == field_kind::in_reply_to || k == field_kind::references;
}
// A field name compared without case, ignoring blanks before the colon.
bool field_name_is(const std::string& name, const char* want);
// Builds a header from text in memory (no file involved); used by tools, fuzzers and tests.
msg_head* parse_header_text(const char* text, size_t len, unsigned flags, int* ended);
}  // namespace qu

// 0: no final line feed, 1: a line feed was removed, 2: a carriage return and line feed.
int strip_newline(char* text);

// ---- dates --------------------------------------------------------------------------------------
// The UTC instant of a date text (the zone of the text itself; RFC 822 zone names), or 0.
time_t get_date(const char* text);
namespace qu {
// The same on a text that need not end in a NUL byte (one inside it ends the date).
time_t get_date(std::string_view text);
}  // namespace qu
int get_date_offt();
// t as local time with the offset in force at t, e.g. "Tue, 04 Mar 1997 17:30:00 +0200 (EET)".
char* get_arpa_date(time_t t);

// ---- addresses ----------------------------------------------------------------------------------
constexpr int ADDR_SINGLE = 1;  // the text is one address: a comma does not separate
constexpr int ADDR_FIRST = 2;   // stop after the first address
addr_rec* get_address(const char* text, int mode);
char* rem_tr_space(char* text);
char* rem_tr_spacequotes(char* text);
int graph_str(char* text);

// ---- fields -------------------------------------------------------------------------------------
// A field line split into name and text; null without a colon or with an empty name or one
// longer than 31 characters. The text is kept whole (no length limit), trailing blanks cut.
field_rec* get_field(const char* line);
// The first kept field of that name (any case); a message holding only the short header set
// loads its full header first when the name is not in that set.
field_rec* find_field(msg_rec* msg, const char* name);
void add_field(msg_rec* msg, const char* name, const char* text);
void replace_field(msg_rec* msg, const char* name, const char* text);
void delete_field(msg_rec* msg, field_rec* field);
char* get_field_content(msg_rec* msg, const char* name, int* mode);
void free_field_content(msg_rec* msg, char* text, int mode);

// A header line the parser could not take as a field (no colon, an empty or over-long name) is
// kept in the chain with an empty name and the raw line as its text (with its continuation
// lines, line feeds between), so that rewriting the file loses nothing. find_field never
// returns such a line.
inline bool is_raw_line(const field_rec* f) { return f->f_name.empty(); }

// Parses the header at the cursor's position. `flags` seeds the flag word; MF_SHORT_HEADER in it
// keeps only the short field set. *ended: 1 when an empty line ended the header. There is no
// limit on the number of fields or the length of a line: header_len is always the offset just
// past the empty line, and every line read is kept (as a field, a record member or a raw line).
msg_head* get_msg_header(int fd, unsigned flags, int* ended);
