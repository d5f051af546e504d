// Signatures: up to sixteen named signature files in the home directory, kept in the
// configuration as "sign1" ... "sign16", chosen for a message by their rule or "default",
// expanded ($d, $t, $m, $f, $$) and appended to outgoing texts.
#pragma once

#include <cstdio>
#include <string>

struct msg_rec;

constexpr int MAX_SIGNATURES = 16;
constexpr size_t SIGN_NAME_LEN = 15;
constexpr size_t SIGN_FILE_LEN = 254;
constexpr size_t SIGN_FIELD_LEN = 31;
constexpr size_t SIGN_RULE_LEN = 94;
constexpr int SIGN_MAX_LINES = 25;

struct sign_rec {
  std::string sign_name;
  std::string sign_file;   // relative to the home directory
  std::string sign_field;  // empty: no rule
  std::string sign_rule;   // empty: no rule
  sign_rec* next = nullptr;
};

// The list, in the order of the keys that hold it.
extern sign_rec* signatures;
// The signature the editing window shows.
extern sign_rec* ed_sign;
// Set (to the composer's form) while the user picks the signature by hand: get_sign_file then
// asks the installed chooser instead of the rules.
extern void* signform;
// Signatures were added or deleted since the list was last stored.
extern int sign_list_changed;

// The text a new signature file gets.
extern const char* const default_signature_text;

// Builds the list from the configuration; unreadable files are dropped with a warning. An empty
// list gets "default" (".signature", else ".signature.quenda", created when missing).
void load_signatures();
// Stores the list as "sign1" ... in list order and saves the configuration file.
void save_signatures();
void free_signatures();
// The signature file for `msg`: the first whose rule matches, else "default", else the first.
// A static buffer, or null.
const char* get_sign_file(msg_rec* msg);
// Appends the signature to `stream`; without `force` only with "sattach" 2 and no signature
// yet. Sets MF_SIGNATURE when one was written. A stream still empty gets no leading empty line.
void add_signature(msg_rec* msg, FILE* stream, int force);
// The signature for `msg` as add_signature with force writes it after `text` (an empty text
// gets no leading empty line). Empty when there is none.
std::string signature_text(msg_rec* msg, const std::string& text);
// Appends the signature to the text file (as add_signature with force). 0 or -1.
int add_signature_to_msg(msg_rec* msg, const char* textfile);

// The checks of the editing window. Each returns null when the change may be made, else the
// text of the refusal (check_new_signature's may be a static buffer).
const char* check_new_signature(const std::string& name);
// A field (`is_field`) or a rule on its own: no blank, within its bound.
const char* check_sign_input(const std::string& value, bool is_field);
const char* check_sign_rule(const std::string& field, const std::string& rule);
// A new signature `name` with `file` (relative to the home directory; created with the default
// text when missing and `create`) at the head of the list. Null on failure (reported).
sign_rec* add_sign(const std::string& name, const std::string& file, bool create);
// Removes `s` from the list and its key from the configuration; "default" is refused. With
// `remove_file` the file goes too. 0 or -1.
int delete_signature(sign_rec* s, bool remove_file);
sign_rec* find_signature(const std::string& name);
int count_signatures();
// The full path of a signature's file (empty for null).
std::string sign_path(const sign_rec* s);

// ---- the "Signature" window's commands: the window reads its objects into these and shows
// ed_sign again afterwards ---------------------------------------------------------------------

// What the window holds when a command runs.
struct sign_inputs {
  std::string field;
  std::string rule;
  std::string text;           // the text area
  bool text_changed = false;  // edited since it was loaded
};

// The "Options" frame.
struct sign_options {
  int sattach = 2;  // 1 "Don't add", 2 "Before", 3 "After"
  int signprefix = 0;
  std::string fortune;
};

// The signature the window shows first: "default", else the first; loads the list if needed.
sign_rec* sign_edit_start();
// Whether the edited signature's text, field or rule differ from what is stored.
bool sign_edit_changed(const sign_inputs& in);
// When the edited signature changed (or, with `whole_list`, signatures were added or deleted
// since the list was stored), asks "Signature has been changed, save?"; yes saves. 0 to go on,
// -1 when the save was refused or failed (the window keeps what it shows).
int sign_changed(sign_inputs& in, bool whole_list = false);
// "Save changes": refuses a field or rule with a blank and a rule without a field; writes the
// text to the edited signature's file when it was edited (beside the file, then renamed into
// place), takes field and rule, stores the list and saves the configuration. 0 or -1. The
// commands that may save clear `in.text_changed` when they did.
int sign_save_command(sign_inputs& in);
// A name chosen in the list: the signature to show, or null (it stays as it was).
sign_rec* sign_select_command(sign_inputs& in, const std::string& name);
// "Add signature": asks for the name and the file; the new signature (now edited) or null.
sign_rec* sign_add_command(sign_inputs& in);
// "Delete signature": asks, then deletes the edited one (and its file when the user says so).
// 0 when it was deleted.
int sign_delete_command();
// "Exit": asks about changes as sign_changed, then stores the options. 0: the window closes.
int sign_exit_command(sign_inputs& in, const sign_options& opts);
sign_options sign_current_options();
void sign_store_options(const sign_options& opts);

namespace qu {
// Installs the signature writer into the message store (new messages get their signature).
void install_signature_writer();
// The window's pop-up that lets the user pick a signature (null: none chosen).
void set_sign_chooser(sign_rec* (*choose)(void* window));
}  // namespace qu
