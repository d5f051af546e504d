// The MIME structure of a message: its chain of parts with their types, encodings, character
// sets and byte ranges, the built-in type table, and the accessors the viewer, the composer and
// the part writers use.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "codec/charset.h"
#include "codec/encodings.h"
#include "store/records.h"

struct mime_part;

using mime_func = int (*)(msg_rec* msg, mime_part* part);

// One type of the type table, or a record made for a type that is not in it.
struct mailcap_rec {
  int type_code = 255;  // MC_TEXT ... MC_AUDIO, MC_USER, MC_ONFLY (also the end of the table)
  std::string type_name;     // at most MAILCAP_NAME_LEN characters
  int subtype_code = 255;    // 0 for the wildcard "*" of a type
  std::string subtype_name;  // at most MAILCAP_NAME_LEN characters
  mime_func view_func = nullptr;
  mime_func print_func = nullptr;
  mime_func process_func = nullptr;  // structure parser for a whole message of this type
  std::string command;               // external viewer; empty = none
  std::string ext;                   // usual file name extension, at most 7 characters
  int att_encoding = ENC_BASE64;     // encoding proposed for a new attachment
};

constexpr int MC_TEXT = 1, MC_MULTIPART = 2, MC_MESSAGE = 3, MC_APPLICATION = 4, MC_IMAGE = 5,
              MC_VIDEO = 6, MC_AUDIO = 7, MC_USER = 254, MC_ONFLY = 255;
constexpr int MAX_MAILCAP = 127;
constexpr size_t MAILCAP_NAME_LEN = 15;

// Part flags.
constexpr int PF_PREAMBLE = 0x01;  // the text before the first boundary line
constexpr int PF_EPILOGUE = 0x02;  // the closing boundary line and what follows; always last
constexpr int PF_ATTACH = 0x04;    // an ordinary body part
constexpr int PF_TEXT = 0x08;      // shown and edited as the message text
constexpr int PF_MAIN = 0x10;      // first record: header is the message header
constexpr int PF_TEMPFILE = 0x20;  // src_file is owned and removed once written
constexpr int PF_ALTTEXT = 0x40;   // text to quote when there is no plain text part

constexpr size_t MAX_BOUNDARY_LEN = 70;
constexpr size_t MAX_PARAM_LEN = 126;
constexpr size_t MAX_PART_FIELD_LEN = 511;

// One MIME part. Offsets are in the message file (or src_file) as it was when scanned.
struct mime_part {
  long m_start = 0;  // body start (first record) or the part's boundary line or the line after
  long m_end = 0;    // just behind the part's last byte
  std::string src_file;  // empty: the message's own file
  int version = 10;
  mailcap_rec* mailcap = nullptr;  // a table entry, or owned when made on the fly (MC_ONFLY)
  const encoding_rec* encoding = nullptr;
  charset_rec* charset = nullptr;
  std::string c_id;
  std::string c_descr;
  long c_len = 0;
  field_rec* m_fields = nullptr;  // the part's own fields, newest first; owned
  mime_part* m_next = nullptr;
  std::string boundary;  // of the containing multipart (first record: its own)
  int flags = 0;
};

// The type table: built-in entries, user entries, then the end entry (type code 255).
extern mailcap_rec mailcap[MAX_MAILCAP];
// Puts the built-in table back.
void reset_mailcap();
// The viewers and printers live with the viewer; they bind themselves here at start-up.
int set_mailcap_funcs(const char* type, const char* subtype, mime_func view, mime_func print);

void mime_scan(msg_rec* msg);
int process_multipart(msg_rec* msg, mime_part* part);
// Reads one part from fp at its current position (leaves fp at the part's end).
mime_part* scan_part(const char* boundary, FILE* fp);
// 0 not a boundary line, 1 a boundary line, 2 the closing boundary line.
int is_boundary(const char* boundary, const char* line);
int get_mime_version(msg_rec* msg);
int is_mime(msg_rec* msg);
int is_mime_msg(msg_rec* msg);
const char* get_fld_param(const char* field, const char* name);
mailcap_rec* get_mailcap_entry(msg_rec* msg, mime_part* part);
mailcap_rec* find_mailcap(const char* type, const char* subtype);
mailcap_rec* copy_mailcap(const mailcap_rec* rec);
void discard_mailcap(mailcap_rec* rec);  // frees a record made on the fly; table entries stay
const encoding_rec* get_mime_encoding(msg_rec* msg, mime_part* part);
charset_rec* get_mime_charset(msg_rec* msg, mime_part* part);
int is_mime_text(mime_part* part);
mime_part* get_text_part(msg_rec* msg);
mime_part* get_any_text_part(msg_rec* msg);
field_rec* find_mime_field(mime_part* part, const char* name);
void add_mime_field(mime_part* part, const char* name, const char* text);
void replace_mime_field(mime_part* part, const char* name, const char* text);
void set_mime_descr(mime_part* part, const char* text);
const char* get_mime_fname(mime_part* part);
long get_mime_fsize(mime_part* part);
void print_mime_header(mime_part* part, FILE* fp);
void discard_mime(mime_part* part);

// ---- composing -----------------------------------------------------------------------------------
// A new part: MIME 1.0, text/plain, 8bit, the first character set. Null when out of memory.
mime_part* create_mime();
// Writes one part of msg's chain at the stream's position. 0 or -1.
int write_part(mime_part* part, msg_rec* msg, FILE* stream);
// Rebuilds the message file from its chain (scanned first when there is none): the MIME fields
// of the header, the single-part or multipart/mixed layout, each part encoded. The new file is
// written beside the old one and renamed over it; on any failure the old file stays and the
// header is read back from it. The chain is gone afterwards (null) except after an early -1.
int update_mime(msg_rec* msg);
// Attaches a file without a dialog. type null: application/octet-stream; encoding <= 0: base64.
// flags: 1 only link the part (returned), 2 no "Content-Disposition", 4 a bare type without
// "name" and "SizeOnDisk". Without flag 1 the message is rebuilt and the new chain's head is
// returned. Null on failure.
mime_part* attach_file(msg_rec* msg, const char* path, mailcap_rec* type, int encoding, int flags);

namespace qu {
// The token of "Content-Transfer-Encoding" for an encoding: code 0 ("none") writes "8bit".
std::string cte_name(const encoding_rec* e);
// A parameter value in quotes, with '\' and '"' escaped.
std::string quoted_param(const std::string& value);
// "_=Quenda.1.1.p0.<platform>:<yymmddHHMMSS>:<pid>=_"; the platform is a short token of
// letters, digits, '.', '-' and '_'.
std::string make_boundary();
// The encoding that carries `content` unchanged: `enc` itself, or for an identity encoding that
// cannot (8-bit bytes under 7bit; NUL bytes, a lone carriage return, lines over 998 characters
// or a missing final line feed under 7bit or 8bit) quoted-printable for text, base64 otherwise.
const encoding_rec* carrying_encoding(const std::string& content, const encoding_rec* enc, bool text);
// The encoding to propose for attaching the file at `path` as `type`.
const encoding_rec* proposed_encoding(const char* path, const mailcap_rec* type);
// The type table entry whose extension matches the file name's (at most 4 characters, any
// case), else application/octet-stream.
mailcap_rec* mailcap_by_ext(const char* name);

// Text between UTF-8 (what the editors hold) and a text part's character set.
// Converts `in` from the set `from` to the set `to` with iconv, exactly: false when iconv does
// not know a set or some character (or byte) has no place in `to`.
bool convert_exactly(const char* from, const char* to, std::string_view in, std::string* out);
// The editor's text for the text part: in the part's set when every character is in it
// (converted); else the part's set becomes UTF-8, its Content-Type field says so, and the text
// stays as it is. Text that is not UTF-8 at all (bytes of an 8-bit set kept in the editor)
// stays as it is in the part's set.
std::string text_for_part(mime_part* part, const std::string& utf8);
// The reverse, when a text part is loaded into an editor: its decoded bytes in UTF-8. Text
// that does not convert (a set iconv does not know, bytes that are not in the set) stays as it
// is.
std::string part_text_as_utf8(const mime_part* part, const std::string& bytes);
}  // namespace qu

// The content of a part with its transfer encoding undone, read from the message file (or the
// part's source file). Returns how many lines could not be decoded (reported once, with the
// part's type, when there were any), or -1 when the file cannot be read.
int decode_mime_part(msg_rec* msg, mime_part* part, std::string* out);
