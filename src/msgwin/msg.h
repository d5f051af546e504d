// Message windows: the table of the seven viewer and composer windows and everything a viewer
// shows or does that needs no display — the field texts, the recipient and attachment lines,
// the decoded text with its quoted lines and size limits, stepping, deleting and moving, and
// writing a message to a file, an mbox file or the print command. The window itself is
// msg_view_ui; it only puts these texts on screen and calls these commands.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store/records.h"

void discard_mime(mime_part* part);

typedef struct FL_FORM_ FL_FORM;
typedef struct FL_OBJECT_ FL_OBJECT;
struct pinfo;

constexpr int MAX_MSG_WINDOWS = 7;

// Mode bits of a message window.
constexpr int MW_VIEW = 0x01;      // a viewer (clear: a composer)
constexpr int MW_HEADER = 0x02;    // the full header is shown above the text
constexpr int MW_MODIFIED = 0x04;  // the composer's contents were changed
constexpr int MW_BUSY = 0x08;      // waits for an external viewer or a reply composed from it

namespace qu {
// A part record that belongs to no message's chain, released with its chain.
struct part_release {
  void operator()(mime_part* p) const { discard_mime(p); }
};
using owned_part = std::unique_ptr<mime_part, part_release>;
}  // namespace qu

// One message window. The object members belong to the window code; the core only reads `msg`
// and `mode`.
struct msg_window {
  msg_rec* msg = nullptr;
  FL_FORM* form = nullptr;
  FL_OBJECT* from_in = nullptr;
  FL_OBJECT* sender_in = nullptr;
  FL_OBJECT* addr_browser = nullptr;
  FL_OBJECT* subject_in = nullptr;
  FL_OBJECT* text = nullptr;
  FL_OBJECT* face_pixmap = nullptr;
  FL_OBJECT* face_bitmap = nullptr;
  FL_OBJECT* date_text = nullptr;
  FL_OBJECT* mime_browser = nullptr;
  FL_OBJECT* enc_menu = nullptr;
  FL_OBJECT* pgp_button = nullptr;
  FL_OBJECT* lang_menu = nullptr;
  int mode = 0;
  long unread_tail = 0;
  void* ui = nullptr;  // the window code's own controls (menus, buttons)
  // The text of a multipart/alternative body part when the message has no text part of its
  // own (see nested_text_part): kept while the message is shown, so that a character set
  // chosen for it stays.
  qu::owned_part nested_text;
};

extern msg_window* mf_arr[MAX_MSG_WINDOWS];
// Size of the next message window ("msgformsize").
extern int mf_x;
extern int mf_y;

// Size limits of what a viewer shows of one message.
constexpr int VIEW_MAX_LINES = 4096;
constexpr long VIEW_MAX_CHARS = 131072;
constexpr long VIEW_MAP_LIMIT = 262144;  // bytes of a part mapped for showing
// A subject is shown whole: this is only the longest line a message may carry (RFC 5322).
constexpr int VIEW_SUBJECT_LEN = 998;

namespace qu {

// The main list's order and deletion, which the viewer's stepping and deleting follow. The main
// window installs its functions; every slot may be left null: then stepping finds no message.
// Moving falls back to the destination folder's own move slot when `move_message` is null.
// (Redrawing goes through the window port, base/window_port.h.)
struct msgwin_host {
  msg_rec* (*next_msg)(int unread_only, msg_rec* msg) = nullptr;
  msg_rec* (*prev_msg)(int unread_only, msg_rec* msg) = nullptr;
  msg_rec* (*delete_msg)(msg_rec* msg) = nullptr;
  msg_rec* (*move_message)(msg_rec* msg, folder_rec* folder) = nullptr;
};
msgwin_host& msgwin_hooks();

// ---- the window table ----------------------------------------------------------------------------
// Reads "msgformsize" into mf_x/mf_y (a bad value keeps 800 x 600).
void read_msgform_size();
void save_msgform_size();
// Index of the first window showing `msg`, or -1.
int find_msg_window(msg_rec* msg);
// First free slot, or -1.
int free_msg_slot();
// First viewer that may be reused for another message (a viewer not busy), or -1.
int reusable_viewer();

// ---- the fields at the top -----------------------------------------------------------------------
struct viewer_fields {
  std::string from;
  std::string sender;
  std::string date;
  std::string subject;  // decoded, at most VIEW_SUBJECT_LEN characters
  std::string title;    // the subject, or "*No Subject*"
  int from_charset = -1;     // table position named by an encoded word, -1 none
  int subject_charset = -1;
};
viewer_fields get_viewer_fields(msg_rec* msg);

// One line per recipient: "To: ", "Cc: " and "Bcc:" in front. *charset receives the character
// set of the first encoded word met (-1 none).
std::vector<std::string> recipient_lines(msg_rec* msg, int* charset);

// ---- the attachment list -------------------------------------------------------------------------
// The line of part number `n` (from 1).
std::string attachment_line(int n, mime_part* part);
// The lines of every part with PF_ATTACH but not PF_TEXT, in chain order.
std::vector<std::string> attachment_lines(msg_rec* msg);
// The part of the attachment list's line `line` (from 1), or null.
mime_part* attachment_part(msg_rec* msg, int line);
// The part shown as the text: the text part, else the first preamble or epilogue.
mime_part* shown_part(msg_rec* msg);
// For a message without a text part: the text/plain part (else the first text part other
// than HTML) of its first multipart/alternative body part that has one, also of an
// alternative inside a multipart/related part, or of the related part itself. A record of
// its own with offsets in the message file, not in the message's chain; null when there is
// none.
owned_part nested_text_part(msg_rec* msg);
// What the viewer's text area shows: the text part, else `nested`, else as shown_part.
mime_part* shown_part(msg_rec* msg, mime_part* nested);

// ---- the text ------------------------------------------------------------------------------------
struct quote_style {
  int markincl = 0;  // colour of quoted lines, 0 none
  int headcolor = 4;
  std::string prefix = ">";
};
quote_style read_quote_style();
// True when a line begins with the quote prefix or, after one optional blank or tab, with
// ':', '>' or '|'.
bool is_quoted_line(const std::string& line, const std::string& prefix);

struct view_line {
  std::string text;
  int color = 0;  // 0: the window's text colour
};

// Collects the text of a viewer: header lines, then decoded body text in pieces as the
// decoder hands them out (a piece not ending in a newline is continued by the next), with the
// size limits.
class view_text {
 public:
  explicit view_text(quote_style style = {}) : style_(std::move(style)) {}
  void add_header_line(const std::string& line);
  // Returns false once the limits were passed; the rest is dropped and reported once.
  bool add_decoded(const char* data, size_t len);
  // What the decoder held back at the end: shown as a last line when longer than one byte.
  void add_flushed(const char* data, size_t len);
  void end_header() { body_start_ = static_cast<int>(lines_.size()); }
  // The text was cut before its end for another reason (the mapping limit): said once.
  void cut_short();

  const std::vector<view_line>& lines() const { return lines_; }
  int body_start() const { return body_start_; }
  bool too_big() const { return too_big_; }

 private:
  void new_line(const std::string& s);
  quote_style style_;
  std::vector<view_line> lines_;
  int body_start_ = 0;
  long segments_ = 0;
  long chars_ = 0;
  bool open_ = false;
  bool too_big_ = false;
};

// Builds what the viewer's text area shows: with `header` the header lines as they are in the
// file, an empty line, then the part's decoded text. Returns 0, -1 when the message cannot be
// read ("Can not access message" reported), 1 when there is nothing to display. The part is
// shown_part(msg, nested); without `nested` it is looked for (nested_text_part) for this call.
int build_view_text(msg_rec* msg, bool header, view_text* out);
int build_view_text(msg_rec* msg, bool header, view_text* out, mime_part* nested);

// Writes what the external viewer shows: with `header` the header lines and an empty line, then
// the rest of the file as it is (`raw`) or the decoded text part. 0, or -1 (reported).
int write_view_file(msg_rec* msg, bool header, bool raw, FILE* out);

// The link of a double click in the text ("http://..." cut as written around it), or empty.
std::string find_link(const char* text);
// Runs the browser for a link: "urlview", else the text/html type's command; every "%s" in it
// becomes the link, else the link is added as the last argument. False when there is none.
bool open_link(const std::string& link);

// ---- reading and leaving -------------------------------------------------------------------------
// What showing a message does to it: clears the unread state in the record, the folder's count,
// the file (status and time stamps) and the main window; locks it.
void mark_viewed(msg_rec* msg);
// Leaving a message shown in a window: unlocks it, unmaps its text, writes its status and
// redraws its line.
void leave_message(msg_rec* msg);
// Which of the four step buttons.
enum { STEP_PREV_UNREAD = 0, STEP_PREV = 1, STEP_NEXT = 2, STEP_NEXT_UNREAD = 3 };
// The message to show after `msg`, or null.
msg_rec* find_step(msg_rec* msg, int which);
// Deletes the message of window `i`; the message to show next or null. A temporary message
// goes to the trash and nothing is shown next.
msg_rec* viewer_delete(int i);
// Moves the message of window `i` to `folder`; the message to show next or null.
msg_rec* viewer_move(int i, folder_rec* folder);
// The core half of closing window `i`: the message is released, then deleted, moved or left
// as its flags say. The slot is not cleared.
void release_window_msg(int i);

// ---- writing ------------------------------------------------------------------------------------
// The separator line of an mbox file for `msg` ("From addr  ctime-date\n").
std::string mbox_separator(msg_rec* msg);
// Writes `msg` in mbox form: the separator, the message (as its print slot writes it with
// `send`) with every line beginning with "From " quoted with '>', and an empty line. 0 or -1.
int print_message_mbox(msg_rec* msg, FILE* fp, int send);
// "Append to File": appends `msg` in mbox form to `path`. 0 or -1 (reported).
int append_message_to_file(msg_rec* msg, const char* path);
// "Save to File": copies the message file to `path` (written beside and renamed). 0 or -1.
int save_message_to_file(msg_rec* msg, const char* path);

}  // namespace qu

// Prints the message's text part through the print command; lpr_exit removes the file.
int lpr_message(msg_rec* msg);
void lpr_exit(pinfo* child);
