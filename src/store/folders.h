// Local folders: directories below the mail directory, one numbered file per message. Builds the
// folder tables at start-up, counts, opens, closes, updates, empties, renames and deletes
// folders, and keeps the folder list file that remembers per-folder settings between runs.
#pragma once

#include "store/fmail.h"  // MAX_MSG_IN_FOLDER: scanning, opening and numbering stop there
#include "store/records.h"
// Folder names are 1 to this many characters.
constexpr int MAX_FOLDER_NAME = 16;

// The directory that holds ".quendafolders" (the configuration directory). Start-up sets it
// before load_folders_conf; until then the list file is neither read nor written.
void set_folders_conf_dir(const char* dir);
const char* get_folders_conf_dir();

// ---- start-up and shutdown -----------------------------------------------------------------------
// Builds the tables: the mail directory (`maildir`, or $HOME/Mail when empty), the system
// folders, every folder directory found below it, each counted. 0 or -1. The folder named
// `opened_next` (the one the caller opens right after, which counts its messages as it reads
// them) is not counted here; if it then cannot be opened, the caller rescans it.
int open_all_folders(const char* maildir, const char* opened_next = nullptr);
// Discards every folder of both tables and clears the system folder pointers.
void close_all_folders();
// New local folder `name` below `directory` (null: the mail directory), or null.
folder_rec* create_mh_folder(const char* directory, const char* name);
// Closes a folder and frees it, unless locked messages kept it from being emptied (then 1).
int discard_folder(folder_rec* folder);

// ---- the folder list file ------------------------------------------------------------------------
// `suffix` null: ".quendafolders"; else ".quendafolders-<suffix>". `type` > 0 writes only the
// folders of that type.
int load_folders_conf(const char* suffix);
int save_folders_conf(const char* suffix, int type);

// ---- the local folder slots ----------------------------------------------------------------------
folder_rec* local_folder(folder_rec* folder);
const char* get_folder_name(folder_rec* folder);
int open_folder(folder_rec* folder, int mode);  // mode 1: load only unread messages
int rescan_folder(folder_rec* folder);
// Marks a folder of more than "mincache" messages as cached (and makes its ".cache").
void note_cached_folder(folder_rec* folder);
void close_folder(folder_rec* folder);
int empty_folder(folder_rec* folder);
int delete_folder(folder_rec* folder);
int update_folder(folder_rec* folder);
int rename_folder(folder_rec* folder, const char* name);
int find_text(folder_rec* folder, const char* text, const char* field, int options,
              search_callback cb);
long get_mh_folder_uid(folder_rec* folder);
msg_rec* get_mh_msg_by_uid(folder_rec* folder, long uid);

// The rule matcher that find_text uses (installed by the filtering code): 1 when `msg` matches
// `text` in the message part `field`; `nocase` asks for comparison without regard to case.
using text_matcher = int (*)(msg_rec* msg, const char* text, const char* field, int nocase);
void set_text_matcher(text_matcher matcher);
// Hands a message scheduled with MF_SEND to delivery (installed by the outgoing-mail code).
// 0 sent, -1 failed. Without one installed, scheduled sends stay scheduled.
using send_function = int (*)(msg_rec* msg);
void set_send_function(send_function fn);

// ---- names and paths (static buffers unless stated) ------------------------------------------------
const char* get_folder_short_name(folder_rec* folder);
const char* get_folder_full_name(folder_rec* folder);
const char* dir_path(const char* path);
const char* name_path(const char* path);
// Recomputes every folder's short name (they depend on each other).
void update_short_names();
// The text of the first complaint about a folder name, or null when the name is acceptable.
const char* check_folder_name(const char* name);

// ---- lookups and counting ------------------------------------------------------------------------
folder_rec* get_folder_by_name(const char* name);
folder_rec* get_mh_folder_by_name(const char* name);
folder_rec* get_mh_folder_by_path(const char* path);
int get_total_unread();
msg_rec* get_unread_msg();
// A free message number in the folder, or -1 when the folder is full.
long get_new_name(folder_rec* folder);
// True when the folder can take no more messages.
bool folder_is_full(folder_rec* folder);
// Message files: names of 1 to 4 decimal digits; 0 for anything else.
long message_file_number(const char* name);
