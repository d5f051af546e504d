// The IMAP4 client: one connection to one server, its commands and responses, and the
// server's folders and messages beside the local ones (through the folder and message
// operation tables, so the lists, commands and rules treat both alike). Message texts are
// downloaded on demand into the hidden local folder ".imap". New mail in the server's INBOX
// is filed through the filing chain like spool mail.
#pragma once

#include <string>
#include <vector>

#include "store/records.h"
#include "transport/imap_parse.h"

// ---- commands ------------------------------------------------------------------------------------
enum {
  ICOM_NONE = 0,
  ICOM_CAPABILITY,
  ICOM_NOOP,
  ICOM_LOGOUT,
  ICOM_AUTHENTICATE,
  ICOM_LOGIN,
  ICOM_SELECT,
  ICOM_EXAMINE,
  ICOM_CREATE,
  ICOM_DELETE,
  ICOM_RENAME,
  ICOM_SUBSCRIBE,
  ICOM_UNSUBSCRIBE,
  ICOM_LIST,
  ICOM_LSUB,
  ICOM_STATUS,
  ICOM_APPEND,
  ICOM_CHECK,
  ICOM_CLOSE,
  ICOM_EXPUNGE,
  ICOM_SEARCH,
  ICOM_FETCH,
  ICOM_STORE,
  ICOM_COPY,
  ICOM_UIDSEARCH,
  ICOM_UIDCOPY,
  ICOM_UIDFETCH,
  ICOM_UIDSTORE,
  ICOM_STARTTLS,
  ICOM_LAST = ICOM_STARTTLS
};
// Option bits of a command number.
constexpr int IMAP_QUIET = 0x20;   // untagged lines are not logged
constexpr int IMAP_SILENT = 0x40;  // no warning boxes for NO, BAD or unusable responses
constexpr int IMAP_NOWAIT = 0x80;  // send only

// Capabilities (icap).
constexpr unsigned ICAP_IMAP2 = 0x01;
constexpr unsigned ICAP_IMAP4 = 0x02;
constexpr unsigned ICAP_IMAP4REV1 = 0x0E;
constexpr unsigned ICAP_STATUS = 0x08;
constexpr unsigned ICAP_SCAN = 0x10;
constexpr unsigned ICAP_STARTTLS = 0x20;
constexpr unsigned ICAP_LOGINDISABLED = 0x40;  // no LOGIN while the server lists it

// Seconds of idleness after which a NOOP keeps the connection alive.
constexpr int IMAP_KEEPALIVE_SECS = 1500;

// ---- connection state ----------------------------------------------------------------------------
extern int imapsock;      // -1 when closed
extern int istate;        // 0 none, 1 connected, 2 authenticated, 3 selected, 4 closing/setting up
extern unsigned icap;
extern folder_rec* ifold;  // the selected folder
extern msg_rec* imsg;      // when set, FETCH data goes into this message
extern folder_rec* iinbox;
extern folder_rec* itrash;
extern std::vector<long> search_res;  // result of the last SEARCH
extern int rcommand;                  // the command whose responses are being read
extern int ntag;                      // tag counter

// Sends a command (`format` formats its arguments; strings made with imap_string, which may
// hold literals) and reads its responses up to the tagged completion. 0 OK, 1 NO, 2 BAD, -1
// failure, -2 ended by a handler, or the first other nonzero handler result.
int imap_command(int command, const char* format, ...) __attribute__((format(printf, 2, 3)));
int imap_command_args(int command, const std::string& args);
// The text of the last tagged completion (after OK/NO/BAD), at most 63 characters.
const char* imap_completion_text();

int imap_init();
int imap_connect();
int imap_login();
void imap_disconnect();
int imap_reconnect();
void imap_close(int keep);
int imap_isconnected();
// The keep-alive timer's job.
void imap_timer_cb();
// The next tag ("A%03d", wrapping after A999).
const char* imap_next_tag();


// ---- what the windows and other subsystems supply -------------------------------------------------
namespace qu {
struct imap_hooks_t {
  // After the connection opened or closed: redraw the lists, rename the menu item.
  void (*connection_changed)(int connected) = nullptr;
};
imap_hooks_t& imap_hooks();
// Binds the IMAP retrieval and keep-alive into the new-mail cycle.
void imap_install();
}  // namespace qu

// ---- folders and messages ------------------------------------------------------------------------
folder_rec* imap_folder(folder_rec* folder);   // installs the folder operations
msg_rec* imap_message(msg_rec* msg);           // installs the message operations
namespace qu {
struct folder_ops;
struct message_ops;
// The operation tables of folders and messages on the server (store/ops.h).
const folder_ops& imap_folder_ops();
const message_ops& imap_message_ops();
}  // namespace qu
const char* get_imap_folder_name(folder_rec* folder);
int open_imap_folder(folder_rec* folder, int mode);
int rescan_imap_folder(folder_rec* folder);
void close_imap_folder(folder_rec* folder);
int empty_imap_folder(folder_rec* folder);
int delete_imap_folder(folder_rec* folder);
int rename_imap_folder(folder_rec* folder, const char* name);
int update_imap_folder(folder_rec* folder);
int move_to_imap_folder(msg_rec* msg, folder_rec* folder);
int copy_to_imap_folder(msg_rec* msg, folder_rec* folder);
int imap_find_text(folder_rec* folder, const char* text, const char* field, int options,
                   search_callback cb);
long get_imap_folder_uid(folder_rec* folder);
msg_rec* get_imap_msg_by_uid(folder_rec* folder, long uid);

int delete_imap_message(msg_rec* msg);
int get_imap_message_header(msg_rec* msg);
const char* get_imap_msg_file(msg_rec* msg);
int update_imap_message(msg_rec* msg);

folder_rec* imap_inbox();
int imap_inc(int* notify_count);
int check_imap_folder(folder_rec* folder);
folder_rec* create_imap_folder(folder_rec* parent, const char* name);
folder_rec* find_imap_folder(const char* name);
void discard_imap_folders();
folder_rec* get_imap_trash(msg_rec* msg);
folder_rec* imap_folder_switch(folder_rec* folder);
const char* get_imap_folder_short_name(folder_rec* folder);
// The IMAP folders in the folder table.
int imap_folders_count();

// Sends the flag changes and deletion marks that wait, one command per kind of change and
// folder; the selection stays as it was. Runs by itself before other commands and at the next
// turn of the event loop. 0, or -1 when something could not be sent.
int imap_flush_updates();

// Runs of UIDs around `msg` whose messages agree with it (see the update code).
void expand_uid_range(msg_rec* msg, unsigned wanted, unsigned unwanted, long* first,
                      long* last);
