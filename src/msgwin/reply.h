// Messages that answer other messages: the quotation, the introduction templates, the reply's
// recipient filter, the composer's text splicers, the vacation reply and read receipts.
#pragma once

#include <cstdio>
#include <string>

#include "store/records.h"

constexpr int MAX_QUOTE_PREFIX = 15;
constexpr size_t EXPAND_STR_LEN = 256;  // the size of expand_str's buffer

// Expands the % escapes of `text` (a buffer of at least EXPAND_STR_LEN bytes) in place from the
// header of `msg`: %d and %t the sending time, %f the sender, %i the message id, %s the subject,
// %n a line feed, %% a percent sign. Texts longer than 200 characters are left as they are.
void expand_str(msg_rec* msg, char* text);
// Header text decoded into UTF-8, as it goes into the text of a reply or forward of `orig`:
// in the set of orig's text part (which the new text part takes), "" when it does not fit it.
std::string text_for_quoting(msg_rec* orig, const std::string& utf8);

// 1 when `addr` may go among the recipients of `reply`: not the user's own address (with
// "replyex"), not one of "replyexand", not already a recipient.
int incl_in_reply(msg_rec* reply, addr_rec* addr);

// The subject of a reply ("RE: ..."), a forward ("FW: ...") and a vacation reply.
std::string reply_subject(const std::string& subject);
std::string fwd_subject(const std::string& subject);
std::string vac_subject(const std::string& subject);

// The original's text, decoded, in a new temporary file whose path is returned (the caller
// removes it), or an empty string when it has none. A message without a text part of its own
// gives the plain text of its alternative part.
std::string get_reply_text(msg_rec* orig);

// Writes the lines of `in` quoted to `out`: with `indent` every line starts with the prefix
// ("prefix", at most 15 characters); lines wrap at |"editwrap"| (0, or a width not larger than
// the prefix, does not wrap). Returns false when a write failed.
bool write_quotation(FILE* in, FILE* out, bool indent);
// The introduction and the quotation of the original in mode 0 (indented, after "replystr") or
// 1 (framed by the "Original message follows" and dash lines).
bool write_quoted_original(msg_rec* orig, FILE* src, FILE* out, int mode);

// Splice the quoted original, or the contents of `file`, into the text file at byte `offset`.
// The new text is written beside the file and renamed over it; on any failure the file stays as
// it was and the user is told. Return 0 or -1.
int insert_orig(const char* textfile, msg_rec* orig, int mode, long offset);
int add_file_to_msg(const char* textfile, const char* file, long offset);

// The read-confirmation request field of `msg`, or null.
field_rec* need_read_confirm(msg_rec* msg);
// With "vconfirm" 1, whether a receipt may go without asking: the request names one address,
// the same as the message's From (or Return-Path), and the message is not list, bulk or
// automatic mail. 0 means the user must be asked.
int read_confirm_without_asking(msg_rec* msg);
// 1 when `msg` is list, bulk or automatic mail (List-*, Precedence bulk/list/junk,
// Auto-Submitted other than "no").
int is_automatic_mail(msg_rec* msg);

// ---- the builders: each creates its message in the outbox ----------------------------------------
// A reply to `orig` (to all its recipients with `all`), quoting `selection` when given, else
// the original's text as "include" says. The original is locked and marked answered. Null when
// no reply could be started.
msg_rec* get_reply_msg(msg_rec* orig, const char* selection, int all);
// A forward of `orig` as "fwdinclude" says (4: the original attached as a message).
msg_rec* get_fwd_msg(msg_rec* orig);
// The vacation reply to `msg` with the text of `file`; it says it is automatic
// ("Auto-Submitted: auto-replied") and what it answers ("In-Reply-To").
msg_rec* get_vac_msg(msg_rec* msg, const char* file);
// Builds the read receipt of `msg` and sends it. 0, or -1 when there was none to send or it
// could not be sent.
int read_confirm(msg_rec* msg);
