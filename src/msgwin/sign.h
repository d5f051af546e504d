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
// text of the refusal.
const char* check_new_signature(const std::string& name);
const char* check_sign_rule(const std::string& field, const std::string& rule);
// A new signature `name` with `file` (relative to the home directory; created with the default
// text when missing and `create`) at the head of the list. Null on failure (reported).
sign_rec* add_sign(const std::string& name, const std::string& file, bool create);
// Removes `s` from the list and its key from the configuration; "default" is refused. With
// `remove_file` the file goes too. 0 or -1.
int delete_signature(sign_rec* s, bool remove_file);
sign_rec* find_signature(const std::string& name);
int count_signatures();

namespace qu {
// Installs the signature writer into the message store (new messages get their signature).
void install_signature_writer();
}  // namespace qu
