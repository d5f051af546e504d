// Inside the IMAP client: the response handlers each part supplies and shared helpers.
#pragma once

#include <string>

#include "transport/imap.h"

namespace qu::imap {

// A response handler gets the command number, the tag, the second token and a reader placed
// after the second token (the rest of the response, with its literals, comes through it).
using handler_fn = int (*)(int command, const char* tag, const char* second, reader& r);

int list_handler(int command, const char* tag, const char* second, reader& r);
int status_handler(int command, const char* tag, const char* second, reader& r);
int fetch_handler(int command, const char* tag, const char* second, reader& r);
int expunge_handler(int command, const char* tag, const char* second, reader& r);

// The UIDNEXT from the last STATUS, -1 when none came.
extern long status_uidnext;
// The reference prefix of the LIST being processed.
extern std::string imap_h;

// Shows a warning titled "IMAP" unless the current command is silent.
void imap_warn(const char* title, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Adds a folder of the server to the folder table (or finds the one there).
folder_rec* add_imap_folder(const char* name, char delim, unsigned flags);
// A message of the selected folder by UID.
msg_rec* find_imap_msg(folder_rec* folder, long uid);
// Drops the message record and its cache file (the record is freed).
void drop_imap_message(msg_rec* msg);
// The cache file path of a message number.
std::string cache_path(long num);
// A UID set text "a:b" or "a".
std::string uid_set(long first, long last);
// Flag bits that go to the server.
constexpr unsigned SERVER_FLAGS = MF_UNREAD | MF_ANSWERED | MF_MARKED | MF_DELETE;

}  // namespace qu::imap
