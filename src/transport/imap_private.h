// Inside the IMAP client: the response handlers each part supplies and shared helpers.
#pragma once

#include <string>
#include <vector>

#include "transport/imap.h"

namespace qu::imap {

// A response handler gets the command number, the tag, the second token and a reader placed
// after the second token (the rest of the response, with its literals, comes through it).
using handler_fn = int (*)(int command, const char* tag, const char* second, reader& r);

int list_handler(int command, const char* tag, const char* second, reader& r);
int status_handler(int command, const char* tag, const char* second, reader& r);
int fetch_handler(int command, const char* tag, const char* second, reader& r);
int expunge_handler(int command, const char* tag, const char* second, reader& r);

// Counts the commands sent (what one command's responses build lives as long as it).
extern long command_serial;
// Forgets the UID index of the FETCH responses (records were dropped).
void forget_index();
// Forgets the message numbers of the selected folder (another one is selected).
void forget_sequence();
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
// Server flag bits (MF_UNREAD standing for \Seen) as flag words: "\Seen \Flagged".
std::string server_flag_words(unsigned bits);
// Several UID sets covering `uids` (sorted, runs written "a:b"), each short enough for one
// command.
std::vector<std::string> uid_sets(std::vector<long> uids);
// Changes waiting to go out (see imap_flush_updates): server flags to add and remove on a
// message of `folder`; a message to mark \Deleted, copied first into `trash` when given.
void queue_flag_change(folder_rec* folder, long uid, unsigned add, unsigned remove);
void queue_deletion(folder_rec* folder, long uid, folder_rec* trash, bool unread);
// Whether changes of `folder` (null: of any folder) wait.
bool updates_waiting(folder_rec* folder);
// Forgets what waits (the session ended).
void drop_updates();
// `n` messages (`unread` of them unread) arrived in `dest`: an open folder learns of them
// from the server, a closed one counts them.
void note_arrivals(folder_rec* dest, int n, int unread);
// Whether a command is being sent or its responses read (a timer must not send one then).
bool engine_busy();
// Flag bits that go to the server.
constexpr unsigned SERVER_FLAGS = MF_UNREAD | MF_ANSWERED | MF_MARKED | MF_DELETE;
// Where an RFC822 text goes when it is not a cache file (new mail is written into the scratch
// folder): the path, empty for the cache. Set by the caller around one FETCH.
extern std::string fetch_file_path;
// Set when the last FETCH wrote a whole text (the caller checks it came).
extern bool fetch_file_done;

}  // namespace qu::imap
