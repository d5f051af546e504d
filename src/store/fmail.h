// Message files: one file per message, named by its number inside its folder's directory, with
// the status header and the read state kept in the file's time stamps. These are the local
// implementations of the message operations and of the folder operations move and copy.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "store/records.h"

constexpr long MAX_MSG_LEN = 3072000;  // larger messages are listed but not loaded whole
constexpr int MAX_MSG_IN_FOLDER = 2047;

// Binds the local message operations; sets msg_uid to 0 and adds M_MH.
msg_rec* local_message(msg_rec* msg);

msg_rec* get_message(long num, folder_rec* folder);
// A record for message `num` of `folder` (null: ftemp) built from the message's text in memory,
// as get_message would build it from a file of that text; the file need not exist yet.
msg_rec* get_message_from_text(std::string_view text, long num, folder_rec* folder);
namespace qu {
class header_cache;
// get_message with the file opened by its number in `dir_fd`, the folder's open directory
// (a loop over a whole folder); dir_fd < 0 opens it by its path. With a header cache, the
// record made is added to it.
msg_rec* get_message_at(int dir_fd, long num, folder_rec* folder, header_cache* cache = nullptr);
// get_message_at for a folder read with its header cache: the cached record when the file is
// still the one it was made from, else the file parsed (and added to the cache).
msg_rec* get_message_cached(int dir_fd, long num, folder_rec* folder, header_cache& cache);
}
const char* get_msg_file(msg_rec* msg);
int get_message_header(msg_rec* msg);
int get_message_text(msg_rec* msg, const msg_range* range, long maximum);
void free_message_text(msg_rec* msg);
int update_message(msg_rec* msg);
void update_message_status(msg_rec* msg);
void update_message_length(msg_rec* msg);
int set_message_text(msg_rec* msg, const char* path);
int update_message_text(msg_rec* msg, const char* text);
msg_rec* create_message(folder_rec* folder);
msg_rec* copy_to_folder(msg_rec* msg, folder_rec* folder);
int move_to_folder(msg_rec* msg, folder_rec* folder);
int delete_message(msg_rec* msg);
namespace qu {
// Deletes the server copy of a message whose body was left on the server (the mail source
// installs it); delete_message calls it when the user agrees. Returns the one before.
using remote_delete_fn = int (*)(msg_rec* msg);
remote_delete_fn set_remote_body_deleter(remote_delete_fn fn);
remote_delete_fn remote_body_deleter();
}  // namespace qu
int unlink_message(msg_rec* msg);
namespace qu {
// Takes a record whose file was just written straight into `folder` as message `num` (its
// lengths and header flags already those of the file) into that folder: out of the list it was
// in, counted, kept in the folder's list when the folder is open, else freed.
void settle_new_message(msg_rec* msg, folder_rec* folder, long num);
}  // namespace qu
void touch_message(msg_rec* msg);
long calc_msg_len(msg_rec* msg);
void set_flags_by_status(msg_rec* msg);
// The same with the message's first "Status" field given (null: it has none).
void set_flags_by_status(msg_rec* msg, field_rec* status);
void set_status_by_flags(msg_rec* msg);
// Creates a new empty private file (mode 0600, exclusive, unpredictable name) in the temporary
// directory and returns its path in a static buffer, or null.
const char* get_temp_file(const char* prefix);
// The same with a fixed ending after the random part (".mai" for the composer's text).
const char* get_temp_file(const char* prefix, const char* suffix);
int do_move(const char* from, const char* to);
int fastcopy(const char* from, const char* to, const struct stat* status);

// What writes the user's signature into a new message's text (the message window code installs
// it). Without one, new messages have no signature.
using signature_writer = int (*)(msg_rec* msg, FILE* fp);
void set_signature_writer(signature_writer fn);

// Warns "Message is too big" and returns true when the message is too large to be loaded whole
// for showing or editing.
bool msg_too_big(msg_rec* msg);

// ---- writing ------------------------------------------------------------------------------------
// The field writer: folds long texts. encode 1 applies encoded words (display and sending).
void print_header_field(field_rec* field, FILE* fp, int encode);
// The address writer; charset -2 writes display names and comments as they are.
void print_addr(addr_rec* addr, const char* field_name, FILE* fp, int charset);
// The header in the layout the program stores, with the empty line that ends it.
int print_message_header(msg_rec* msg, FILE* fp);
// The same three, appended to `out`.
void print_header_field(field_rec* field, std::string& out, int encode);
void print_addr(addr_rec* addr, const char* field_name, std::string& out, int charset);
int print_message_header(msg_rec* msg, std::string& out);
// The stored header and the body unchanged.
int print_message(msg_rec* msg, FILE* fp, int send);
// The body as it is in the file.
int print_message_body(msg_rec* msg, FILE* fp);
