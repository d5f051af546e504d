// New mail from one POP3 server: the session, the "smart" retrieval (skipping what was seen by
// the server's status or by the UID file, header-only retrieval of big messages), the later
// fetch or deletion of a body left on the server, and the UID file ".quendapopuid".
//
// Every message is filed before anything about it is recorded: its UID goes to the UID file,
// and DELE is sent for it, only after the filing chain took it and the filed file was flushed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct msg_rec;

constexpr int POP_UID_MAX = 70;                 // the longest UID POP3 allows
constexpr unsigned long POP_MAX_MSG = 3072000;  // no whole message this big is fetched
constexpr int POP_UIDFILE_MAX = 2999;           // more lines than this: the file is shortened

// One message of the session, in the order of the server's UIDL listing.
struct uidl_entry {
  std::string uid;  // the server's UID (at most POP_UID_MAX characters)
  int num = 0;      // message number in this session
  unsigned long len = 0;
  int flags = 0;  // UIDL_DELETED, UIDL_LEN_KNOWN
};
constexpr int UIDL_DELETED = 0x01;
constexpr int UIDL_LEN_KNOWN = 0x02;

extern int popsock;     // -1 when no session is open
extern int nouidl;      // 1 once the server refused UIDL in this session
extern int num_msgs;    // the count of the last STAT
extern int uidentries;  // lines of the UID file (-1 when not counted)

// Opens an authenticated session: 0, or -1 (the session is closed again).
int pop_init();
// Sends one command, reads its status line: the line when it begins with "+", else null (a
// "-ERR" is shown as a warning, except for UIDL). The line stays valid until the next command.
const char* pop_command(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The next line of a multi-line answer into *line, its leading dot undone: 1 a line, 0 the
// closing ".", -1 an error (the connection broke or ended before the closing line).
int multiline(std::string* line);
// Drops the connection and the UID cache without QUIT.
void pop_close();
// QUIT (unless the connection broke), pop_close, close_uidfile.
void pop_end();

int get_popmsg_num();
const uidl_entry* get_popmsg_by_uidl(const char* uid);
const uidl_entry* get_popmsg_uidl(int num);
// The size of message `num`, or -2 when unknown.
long get_popmsg_len(int num);
// 1 when the server marks message `num` read ("Status" field with an 'R'), else 0.
int if_popmsg_retr(int num, int xtnd);

// Fetches message `num` into a new file of the scratch folder and returns its number there.
// mode 0 "RETR", 1 header only ("TOP n 0"), 2 "TOP n 999999". *size gets the size the answer
// stated (-1 when none). A whole message of POP_MAX_MSG bytes or more is refused unless
// `any_size`: -3 (the answer was read to its end; the session goes on). Other failures -1.
// An "X-UIDL" field that came with the message is dropped; `extra_header` (fields with their
// line ends) is added at the end of the header.
int get_pop_msg(int num, int mode, long* size, const std::string& extra_header = "",
                bool any_size = false);

// Retrieves the new mail of the account; the number filed, or -1.
int pop_inc(int* notify_count);
// Fetches the body of a message that came as header only and puts it into its file: 0 or -1.
int pop_getfull_msg(msg_rec* msg);
// Deletes the server copy of a message that came as header only: 0 or -1.
int pop_delmsg_by_uidl(msg_rec* msg);
// Hands a message to the server for delivery (XTND XMIT): 0 or -1.
int pop_send_message(msg_rec* msg);

// The UID file.
int open_uidfile();
void close_uidfile();
int count_uidfile();
int truncate_uidfile();
int append_uidfile(const char* uid);
// 1 seen, 0 not seen, -1 cannot tell.
int if_popmsg_uid_cached(int num);

namespace qu {

// The readers of server text, for the engine and the fuzz targets. All bounded.
// "+OK 3 1200" -> count and size; false when the answer does not have them.
bool pop_parse_stat(std::string_view line, int* count, long* size);
// "2 4711" (a LIST line, or the status of "LIST n" after "+OK ") -> number and size.
bool pop_parse_list(std::string_view line, int* num, unsigned long* size);
// "2 abc" (a UIDL line) -> number and UID; false for a UID longer than POP_UID_MAX or
// characters outside 0x21..0x7E.
bool pop_parse_uidl(std::string_view line, int* num, std::string* uid);
// The size stated after the first blank of a RETR/TOP answer ("+OK 4711 octets"), or -1.
long pop_stated_size(std::string_view line);
// Whether a header (lines up to the first empty one) marks the message read: a field named
// exactly "Status" (any case) whose value holds 'R'. Continuation lines belong to their field.
bool pop_status_read(const std::vector<std::string>& lines);
// Whether the header line `line` starts a field named `name` (any case).
bool pop_field_is(std::string_view line, std::string_view name);

// Where the UID file lives ("%s/.quendapopuid" in the configuration directory); tests may set
// another path ("" restores the default).
void set_uidfile_path(const std::string& path);
std::string uidfile_path();

}  // namespace qu
