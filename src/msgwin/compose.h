// The message composer's commands, without the window: loading the text part for editing,
// writing the editor's text back into the message, the recipients, the Encoding and Language
// choices, sending and leaving. compose_ui builds the window and calls these with what its
// objects hold.
#pragma once

#include <string>

#include "msgwin/msg.h"

struct mime_part;

constexpr int MAX_RECIPIENTS = 1024;
constexpr int EDIT_MAX_LINES = 4095;
constexpr long EDIT_MAX_CHARS = 65534;

namespace qu {

// What the editor is given of the message's text part.
struct compose_load {
  std::string text;       // whole lines within the limits
  long unread_tail = 0;   // decoded bytes of the part left out (kept in the message)
  int charset_pos = -1;   // the "Language" pop-up's set, -1 unknown
  int enc_item = 2;       // the "Encoding" menu's item: 1 7 bit, 2 8 bit, 3 Quoted-Printable
  std::string status;     // for the status line, empty for none
};
// Loads the text part. 0, 1 when there is no text part ("Edit: Nothing to display" in
// status), -1 when the message cannot be read ("Can not access message" reported).
int load_compose_text(msg_rec* msg, compose_load* out);
// The message's subject as the Subject field shows it: encoded words decoded, each in its own
// set, in UTF-8 (the field holds UTF-8).
std::string subject_for_editor(const std::string& raw);

// A file's text to be inserted into the editor, in UTF-8: UTF-8 (or ASCII) as it is; other text
// read in the set the locale names for files when that is an 8-bit set, else in the text
// part's set (`part_charset`, a table position, when it is an 8-bit set), else as ISO-8859-1,
// and `note` says which (for the status line). 0, or -1 when the file cannot be read or holds
// NUL bytes (reported, titled "Insert file"; nothing is inserted).
struct inserted_file {
  std::string text;
  std::string note;
};
int file_text_for_editor(const char* path, int part_charset, inserted_file* out);
// Table position of the set of the message's text part; def_charset when it has none there.
int text_charset_pos(msg_rec* msg);
// The character set the environment's locale (LC_ALL, LC_CTYPE, LANG) gives to local files
// when it is neither UTF-8 nor ASCII, else "".
std::string local_file_charset();

// The inputs of the window around the text.
struct compose_form {
  std::string from;
  std::string subject;
  std::string address;  // what stands in the address entry, not yet added
  int addr_list = 1;    // where new addresses go: 1 To, 2 Cc, 3 Bcc
};

// Appends the addresses of `input` to To, Cc or Bcc (list 1, 2, 3). The number added, or -1
// when the message already has more than MAX_RECIPIENTS recipients (reported).
int add_recipients(msg_rec* msg, const char* input, int list);
// The address of a line of the recipient list (from 1): To, then Cc, then Bcc.
addr_rec* get_msgaddr_byline(msg_rec* msg, int line);
// Removes the address of that line. 0, or -1 when there is none.
int delete_recipient(msg_rec* msg, int line);

// Commands of other parts that the composer calls once they are there. A null slot: the
// composer says plainly that the feature is not available yet.
struct compose_features {
  // Hands the message to the sending door; queue 1 only puts it in the outbox. 0 or -1.
  int (*send_msg)(msg_rec* msg, int queue) = nullptr;
  // The draft question on leaving a new, changed message: 1 Yes, 2 No, 3 Cancel.
  int (*ask_save_draft)() = nullptr;
};
compose_features& compose_feature_hooks();

// Says "<what> is not available yet" in an information box.
void compose_not_available(const char* what);

}  // namespace qu

// Writes `text` (the editor's) to a new text part file ("nfile...mai" in the temporary
// directory) that becomes the source of the text part; text the editor did not hold
// (w->unread_tail) is appended from the message. With `update` the message file is rebuilt.
// Returns the file name (static buffer) or null on failure (reported); a failed rebuild leaves
// the message file as it was.
const char* compose_msg_text(msg_window* w, const std::string& text, int update);
// Copies the From and Subject inputs into the header, adds a pending address entry, and writes
// the text back as compose_msg_text does.
const char* form_to_msg(msg_window* w, const qu::compose_form& form, const std::string& text,
                        int update);

namespace qu {

// The "Encoding" menu: item 1 7 bit, 2 8 bit, 3 Quoted-Printable. Writes the text back and
// rebuilds. Returns the encoding code now in use, or -1 when nothing changed.
int compose_set_encoding(msg_window* w, const std::string& text, int item);
// The "Language" pop-up in a composer: the text part's character set becomes the set at `pos`.
int compose_set_charset(msg_window* w, int pos);

// "Send" and "Queue": the checks, the write-back and the hand-over to the sending door.
// 0 sent or queued (the window closes), 1 stopped before (nothing changed), -1 failed (the
// window stays with the message locked).
int compose_send(msg_window* w, const compose_form& form, const std::string& text,
                 bool text_changed, bool pgp_sign, int queue);
// Leaving the composer. 0 the window may close, 1 it stays (Cancel). Marks the message as the
// answer says (deleted, or moved to the drafts when the window closes).
int compose_leave(msg_window* w, const compose_form& form, const std::string& text,
                  bool text_changed);
// A double click on a template: asks "Create new message from template?" and copies it into
// the outbox as a new message to be edited. The copy, or null (no, or the copy failed).
msg_rec* message_from_template(msg_rec* tmpl);
// Autosave of one composer whose text changed: the text written back and the file rebuilt.
int compose_autosave(msg_window* w, const compose_form& form, const std::string& text);

}  // namespace qu
