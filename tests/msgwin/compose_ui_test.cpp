// The composer window on the test's X server, next to the real main window over a prepared
// mail directory: recipients, subject and text typed, leaving with each answer of the draft
// question, autosave, an external editor, the empty-subject question and a file attached
// through the attachment dialog and the file selector.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window_ui.h"
#include "app/port_ui.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "mime/mime.h"
#include "msgwin/compose.h"
#include "msgwin/compose_ui.h"
#include "msgwin/sign.h"
#include "msgwin/msg_view_ui.h"
#include "msgwin/reply.h"
#include "msgwin_test_util.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"
#include "support/gui/main_window_fixture.h"
#include "support/smtp_sink.h"
#include "support/test_port.h"
#include "app/sending.h"
#include "base/window_port.h"
#include "transport/child.h"

#include <forms.h>

namespace {

using namespace qu::test;

// What the stubbed draft question returns: 1 saves the message as a draft, 2 throws it away, 3
// keeps the window open. It is a global because the hook is a plain function without a context
// argument, so SetUp puts it back to 1 before each test.
int draft_answer = 1;
int draft_asked = 0;
// Stands in for the question box, so composer_exit gets its answer at once instead of waiting for
// a click. The count lets a test tell "asked once" from "not asked".
int answer_draft() {
  ++draft_asked;
  return draft_answer;
}

// Each test gets its own mail directory and a main window on the inbox. `msg` and `num` describe
// the message opened last; the number is kept apart because leaving the composer can remove the
// message while the test still has to look for its file.
class Composer : public ::testing::Test {
 protected:
  // The inbox message is written before the mail directory is opened, and the main window comes up
  // before any composer does. The settings are written here so that a test can override one before
  // it calls compose_new, as the autosave test does with "asavetime".
  void SetUp() override {
    ASSERT_TRUE(init_toolkit());
    reset_msgwin();
    md.put_msg("inbox", 1, "Hello", true);
    ASSERT_EQ(md.open(), 0);
    ASSERT_EQ(show_main_window_on_inbox(), 0);
    msg_form_init();
    init_procs();
    b_putcfg_str(conf_name, "from", "Alice Example <alice@example.org>");
    b_putcfg_int(conf_name, "asavetime", 0);
    b_putcfg_int(conf_name, "wplace", 1);
    qu::compose_feature_hooks().ask_save_draft = answer_draft;
    draft_answer = 1;
    draft_asked = 0;
    pump_events(30);
  }
  // The windows go first, because they point at messages owned by the folders, which are closed
  // last. The hooks are replaced by a default object only after the windows are gone, so no later
  // test inherits answer_draft.
  void TearDown() override {
    close_message_windows();
    qu::compose_feature_hooks() = qu::compose_features{};
    free_main_form();
    close_all_folders();
  }

  // A new message in the outbox, in a composer; its window index.
  int compose_new() {
    msg = create_message(outbox);
    EXPECT_NE(msg, nullptr);
    // A failed creation leaves -1, so outbox_file() then names a file that no message has. The
    // failure itself is reported by the EXPECT above, and callers stop on a negative window index.
    num = msg ? msg->num : -1;
    EXPECT_EQ(edit_msg(msg), 0);
    pump_events(50);
    // edit_msg returns only a status, so the slot is looked up by the message. The index stays the
    // handle for the rest of the test, even after the slot has become null.
    return qu::find_msg_window(msg);
  }
  // The X window id in decimal, as xdotool and xprop take it. It is empty when the slot or its
  // form is gone, which the typing helpers turn into a failed assertion instead of sending input
  // nowhere in particular. The index itself must be a valid slot.
  std::string window_id(int i) {
    return mf_arr[i] && mf_arr[i]->form ? std::to_string(mf_arr[i]->form->window) : "";
  }
  // Clicks at (x, y) of the composer and types; then lets the window take the events.
  void type_at(int i, int x, int y, const std::string& text, const std::string& keys = "") {
    // The text is placed between single quotes in a shell command, so it must not contain a single
    // quote. A failed assertion here leaves only this helper, and the test goes on to its own
    // checks.
    std::string id = window_id(i);
    ASSERT_FALSE(id.empty());
    // The pointer stays where it clicked: the window keeps the keyboard.
    run_command("xdotool mousemove --window " + id + " " + std::to_string(x) + " " +
                std::to_string(y) + " sleep 0.05 click 1 sleep 0.05 type '" + text + "' 2>/dev/null");
    // Keys such as Return are sent by name after the text, since they are no part of it. In the
    // address field, Return is what moves the entry into the recipient list.
    if (!keys.empty()) run_command("xdotool key " + keys + " 2>/dev/null");
    // xdotool has already finished here and its events are waiting in the queue. Nothing has
    // reached the form's fields until this call handles them, so contents must be read after it.
    pump_events(80);
  }
  // The same for text with characters the keyboard map lacks: xdotool binds each to a spare
  // key only for its press, so the window must take the events while xdotool runs.
  void type_beside_at(int i, int x, int y, const std::string& text) {
    std::string id = window_id(i);
    ASSERT_FALSE(id.empty());
    // The focus is set and waited for here, because the typing below is a separate xdotool call
    // that names no window and goes to whichever one has the keyboard.
    run_command("xdotool windowfocus --sync " + id + " mousemove --window " + id + " " +
                std::to_string(x) + " " + std::to_string(y) + " sleep 0.05 click 1 2>/dev/null");
    pump_events(30);
    bind_keysyms_for(text);
    // Every call gets its own marker file. With a shared name, the marker left by the first text
    // would end the wait for the second one before it was typed.
    std::string done = md.tmp.file("typed" + std::to_string(++scripts));
    // The trailing "&" makes system() return while xdotool still types. The marker is created
    // after the semicolon, so it appears even when xdotool fails or is stopped after 20 seconds,
    // and the loop below does not depend on success.
    std::system(("(DISPLAY=" + test_display() + " timeout 20 xdotool type --delay 40 '" + text +
                 "' >/dev/null 2>&1; touch " + done + ") &").c_str());
    // An idle turn sleeps 500 microseconds, so 40000 of them are about 20 seconds, the same time
    // xdotool is given. Turns that handle events do not sleep.
    for (int k = 0; k < 40000 && access(done.c_str(), F_OK) != 0; ++k) {
      // Pending events are handled at once and the sleep is taken only when there are none, so a
      // key is read while its temporary binding is still in place.
      if (XPending(fl_display))
        fl_check_forms();
      else
        usleep(500);
    }
    pump_events(80);
  }
  // Built from the saved number rather than from `msg`, so it may be called after the message was
  // moved, sent or deleted.
  std::string outbox_file() const { return md.path("outbox/" + std::to_string(num)); }
  int scripts = 0;

  capture_sink sink;
  mail_dir md;
  msg_rec* msg = nullptr;
  long num = -1;
};

// Where the composer's objects are (form coordinates, 800 x 600).
constexpr int ADDRESS_X = 120, ADDRESS_Y = 76;
constexpr int SUBJECT_X = 120, SUBJECT_Y = 104;
// A point inside the text area, below its first line. The UTF-8 test clicks 20 pixels lower to
// reach its second line.
constexpr int TEXT_X = 200, TEXT_Y = 260;

TEST_F(Composer, TypedRecipientsSubjectAndTextReachTheDraft) {
  int i = compose_new();
  ASSERT_GE(i, 0);
  // This is a snapshot: later typing does not change it, so the test reads the contents again
  // before checking the fields.
  qu::composer_contents c = qu::get_composer_contents(i);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.from, "Alice Example <alice@example.org>");
  EXPECT_TRUE(c.recipients.empty());

  type_at(i, ADDRESS_X, ADDRESS_Y, "Carol <carol@example.com>", "Return");
  // The null inputs leave the fields alone and the 2 picks the kind of the next recipient. That is
  // why the first address is listed with "To:" and the second with "Cc:".
  qu::set_composer_inputs(i, nullptr, nullptr, nullptr, 2);
  type_at(i, ADDRESS_X, ADDRESS_Y, "dave@example.com", "Return");
  type_at(i, SUBJECT_X, SUBJECT_Y, "Plans for Friday");
  type_at(i, TEXT_X, TEXT_Y, "Lunch at noon?");
  c = qu::get_composer_contents(i);
  EXPECT_EQ(c.recipients, (std::vector<std::string>{"To: Carol <carol@example.com>",
                                                      "Cc: dave@example.com"}));
  EXPECT_EQ(c.address, "") << "the entry is cleared once added";
  EXPECT_EQ(c.subject, "Plans for Friday");
  EXPECT_EQ(c.text, "Lunch at noon?");
  EXPECT_TRUE(c.text_changed);

  draft_answer = 1;
  qu::composer_exit(i);
  pump_events(30);
  EXPECT_EQ(draft_asked, 1);
  EXPECT_EQ(mf_arr[i], nullptr);
  EXPECT_FALSE(exists(outbox_file())) << "moved out of the outbox";
  // The message gets a new number in the folder it moves to. The draft folder was empty, so the
  // file read next is draft/1, whatever number the message had in the outbox.
  ASSERT_EQ(draft->num_msg, 1);
  std::string file = read_file(md.path("draft/1"));
  // The stored file has bare newlines, unlike the CRLF lines checked in the SMTP tests. The
  // newline in front of the text proves that it starts a line, and the one after it is added on
  // saving, since the window's text ended without one.
  for (const char* want : {"To: Carol <carol@example.com>\n", "Cc: dave@example.com\n",
                           "Subject: Plans for Friday\n", "\nLunch at noon?\n"})
    EXPECT_NE(file.find(want), std::string::npos) << want << "\n" << file;
}

TEST_F(Composer, LeavingWithEachAnswerOfTheDraftQuestion) {
  // The rows run in one fixture, so the number of drafts adds up over them. The row that saves is
  // the last one; placed earlier, its draft would break the rows that expect 0.
  const struct {
    bool change;
    int answer;
    bool asked;
    bool window_stays;
    bool in_outbox;
    int drafts;
    const char* why;
  } rows[] = {
      {false, 1, false, false, false, 0, "unchanged: thrown away without a question"},
      {true, 2, true, false, false, 0, "No: thrown away"},
      {true, 3, true, true, true, 0, "Cancel: the window stays"},
      {true, 1, true, false, false, 1, "Yes: saved as a draft"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    draft_asked = 0;
    draft_answer = r.answer;
    int i = compose_new();
    ASSERT_GE(i, 0);
    // Typing is what makes the message count as changed. The first row types nothing, so
    // composer_exit has no reason to ask and the stubbed answer 1 must not be used.
    if (r.change) type_at(i, TEXT_X, TEXT_Y, "Some words");
    qu::composer_exit(i);
    pump_events(30);
    EXPECT_EQ(draft_asked, r.asked ? 1 : 0);
    EXPECT_EQ(mf_arr[i] != nullptr, r.window_stays);
    EXPECT_EQ(exists(outbox_file()), r.in_outbox);
    EXPECT_EQ(draft->num_msg, r.drafts);
    // After Cancel the composer is still open and its message is still in the outbox. Leaving
    // again with answer 2 clears both, so the next row starts like the others.
    if (r.window_stays) {
      EXPECT_EQ(qu::get_composer_contents(i).text, "Some words") << "nothing is lost";
      draft_answer = 2;
      qu::composer_exit(i);
      pump_events(20);
    }
  }
}

// The question itself, in the toolkit's three-button box ("Choice"), answered by a click on
// "No" from a second process while the box waits.
TEST_F(Composer, TheDraftQuestionIsAThreeButtonBox) {
  qu::compose_feature_hooks().ask_save_draft = nullptr;  // the window's own box
  int i = compose_new();
  ASSERT_GE(i, 0);
  // Without a change there would be no question and the box would not open. composer_exit does not
  // return while the box waits, so it is handed to run_beside as the action, with the clicks
  // coming from outside; an empty result means that every step succeeded.
  type_at(i, TEXT_X, TEXT_Y, "Words");
  // the box's "No", while the window waits in the box
  EXPECT_EQ(run_beside(click_steps([] { return shown_form("Choice"); }, 229, 105, "No in the Choice box"),
                       [] { return !shown_form("Choice"); }, 10000, [i] { qu::composer_exit(i); }),
            "");
  pump_events(30);
  EXPECT_EQ(mf_arr[i], nullptr) << "No closes the window";
  EXPECT_FALSE(exists(outbox_file())) << "and throws the message away";
  EXPECT_EQ(draft->num_msg, 0);
}

TEST_F(Composer, AutosaveWritesTheTextBack) {
  // Set before the composer is opened, so that the window is created with autosave on.
  b_putcfg_int(conf_name, "asavetime", 1);
  int i = compose_new();
  ASSERT_GE(i, 0);
  type_at(i, TEXT_X, TEXT_Y, "Saved by the timer");
  // The text is in the window but not yet in the file. Without this check the later hit could come
  // from the typing itself rather than from the timer.
  EXPECT_EQ(read_file(outbox_file()).find("Saved by the timer"), std::string::npos);
  // Polls up to 40 times and stops at the first hit, so a quick save does not cost the whole wait.
  // Events are pumped in between because the timer runs from the toolkit's loop.
  for (int k = 0; k < 40 && read_file(outbox_file()).find("Saved by the timer") == std::string::npos; ++k)
    pump_events(50);
  EXPECT_NE(read_file(outbox_file()).find("\nSaved by the timer\n"), std::string::npos);
  EXPECT_TRUE(sink.has(MSG_STAT, "Autosaving..."));
  EXPECT_FALSE(qu::get_composer_contents(i).text_changed) << "marked saved";

  // The shutdown step saves what changed since, subject included.
  b_putcfg_int(conf_name, "asavetime", 0);
  // Only the subject changes here while the text is already marked saved, so a save that looked at
  // the text alone would miss it.
  type_at(i, SUBJECT_X, SUBJECT_Y, "Late subject");
  compose_autosave_all();
  EXPECT_NE(read_file(outbox_file()).find("Subject: Late subject\n"), std::string::npos);
}

// Handles children until none is running or waiting to be finished, for at most 500 turns so that
// a hung child cannot block the run. Events are pumped as well, because finishing an editor also
// updates its composer. The last check picks up what the final pump left.
void wait_children() {
  for (int k = 0; k < 500 && (runprocs > 0 || finishprocs > 0); ++k) {
    check_extprocs();
    pump_events(10);
  }
  check_extprocs();
}

TEST_F(Composer, ExternalEditorChangeReachesTheMessage) {
  std::string seen = md.tmp.file("editor-args");
  // A stand-in editor: records its arguments and appends a line to the file it was given.
  std::string cmd = "/bin/sh -c 'echo \"$#:$1\" > " + seen + "; echo \"added by the editor\" >> \"$1\"' ed";
  b_putcfg_str(conf_name, "extedit", cmd.c_str());
  int i = compose_new();
  ASSERT_GE(i, 0);
  type_at(i, TEXT_X, TEXT_Y, "Typed first");
  // A return of 0 means only that the editor was started. Its result comes in later through
  // check_extprocs, so the busy and inactive checks have to stand before wait_children.
  ASSERT_EQ(ext_edit_msg(i), 0);
  EXPECT_TRUE(mf_arr[i]->mode & MW_BUSY);
  EXPECT_FALSE(qu::get_composer_contents(i).active) << "the window waits for the editor";
  wait_children();
  qu::composer_contents c = qu::get_composer_contents(i);
  EXPECT_TRUE(c.active);
  // The composer's own text comes first and the appended line second, so the edited file replaced
  // the text instead of being added to it. The final newline is not shown in the window but is
  // there in the outbox file.
  EXPECT_EQ(c.text, "Typed first\nadded by the editor");
  std::string args = read_file(seen);
  EXPECT_EQ(args.substr(0, 2), "1:") << "the file name is one argument";
  EXPECT_NE(args.find(".mai"), std::string::npos) << args;
  // The record has the form "1:", the path and the newline from echo. Cutting two characters at
  // the front and one at the end leaves the bare path, which can then be looked up.
  args = args.substr(2);
  args.pop_back();
  EXPECT_FALSE(exists(args)) << "the text file was consumed by the rebuild";
  EXPECT_NE(read_file(outbox_file()).find("\nTyped first\nadded by the editor\n"), std::string::npos);
}

TEST_F(Composer, EmptySubjectIsAskedAboutAndNoChangesNothing) {
  int i = compose_new();
  ASSERT_GE(i, 0);
  type_at(i, ADDRESS_X, ADDRESS_Y, "bob@example.net", "Return");
  type_at(i, TEXT_X, TEXT_Y, "No subject here");
  // Taken after the typing and before the send, so that the comparison below shows a refused send
  // has not written the window's fields to the file.
  std::string before = read_file(outbox_file());
  // Answers the coming question with No; 1 would be Yes. It must be set before composer_send,
  // which asks during the call.
  sink.answer(0);
  qu::composer_send(i, 0);
  pump_events(20);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Empty subject, are you sure?"));
  ASSERT_NE(mf_arr[i], nullptr) << "the window stays";
  EXPECT_EQ(read_file(outbox_file()), before);
  EXPECT_EQ(qu::get_composer_contents(i).text, "No subject here");
  // The text still counts as changed, so leaving the composer afterwards would still raise the
  // draft question.
  EXPECT_TRUE(qu::get_composer_contents(i).text_changed);
}

TEST_F(Composer, NoRecipientIsRefused) {
  int i = compose_new();
  ASSERT_GE(i, 0);
  // A subject is filled in so that the empty-subject question cannot be what stops the send. The
  // missing recipient is the only reason left.
  qu::set_composer_inputs(i, nullptr, "Subject", nullptr, 0);
  qu::composer_send(i, 0);
  EXPECT_TRUE(sink.has(MSG_WARN, "Please specify at least one recipient"));
  EXPECT_NE(mf_arr[i], nullptr);
}

TEST_F(Composer, AddSignatureEndsTheTextAndANewMessageHasNoOriginal) {
  // homedir is a global array that later tests use too, so its whole content is kept here and
  // copied back at the end.
  char old_home[sizeof homedir];
  std::memcpy(old_home, homedir, sizeof homedir);
  std::snprintf(homedir, sizeof homedir, "%s", md.tmp.path().c_str());
  md.tmp.write(".signature", "-- \nAnn\n");
  // Configured signatures are removed and the loaded ones dropped, which leaves the .signature
  // file in the temporary home directory as the source. The second free_signatures below keeps
  // this text from reaching later tests.
  for (int k = 1; k <= 16; ++k) b_delcfg_str(conf_name, ("sign" + std::to_string(k)).c_str());
  free_signatures();
  int i = compose_new();
  ASSERT_GE(i, 0);
  qu::composer_edit_command(i, qu::CE_SIGN);
  std::string text = qu::get_composer_contents(i).text;
  // "-- \nAnn" is 7 characters long, so the last 7 are compared. The size test avoids an exception
  // from substr on a shorter text, which then simply fails the comparison.
  EXPECT_EQ(text.substr(text.size() >= 7 ? text.size() - 7 : 0), "-- \nAnn") << text;
  qu::composer_edit_command(i, qu::CE_QUOTE);
  EXPECT_TRUE(sink.has(MSG_WARN, "Nothing to insert")) << "a new message has no original";
  free_signatures();
  std::memcpy(homedir, old_home, sizeof homedir);
}

TEST_F(Composer, DoubleClickOnADraftOpensAComposer) {
  md.put("draft", 5, message_text("Old draft", false), false);
  // The folder was opened in SetUp, before this file existed, so it has to be read again. A folder
  // without a rescan function counts as success.
  ASSERT_EQ(draft->rescan ? draft->rescan(draft) : 0, 0);
  ASSERT_EQ(open_current_folder(draft, 0), 0);
  pump_events(30);
  ASSERT_NE(current_message, nullptr);
  // The list's double-click handler is called directly, without a real click. It works on
  // current_message, which is why that pointer is checked first.
  cb_messages_dbl(b_messages, 0);
  pump_events(30);
  int i = qu::find_msg_window(current_message);
  ASSERT_GE(i, 0);
  EXPECT_FALSE(mf_arr[i]->mode & MW_VIEW) << "a composer, not a viewer";
  qu::composer_contents c = qu::get_composer_contents(i);
  EXPECT_EQ(c.subject, "Old draft");
  EXPECT_EQ(c.text, "body of Old draft");
}

TEST_F(Composer, SendDeliversToTheSmtpServerAndClosesTheWindow) {
  aiosmtpd_sink smtp;
  if (!smtp.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  send_by_smtp(smtp.service());
  b_putcfg_int(conf_name, "smtpsave", 1);
  b_putcfg_str(conf_name, "hostname", "host.example.org");
  qu::sending_init();
  int i = compose_new();
  ASSERT_GE(i, 0);
  type_at(i, ADDRESS_X, ADDRESS_Y, "Ann <ann@example.org>", "Return");
  type_at(i, SUBJECT_X, SUBJECT_Y, "Sent from the composer");
  type_at(i, TEXT_X, TEXT_Y, "Hello over SMTP");
  // The length is given because the first byte is zero, and a string built from the bare literal
  // would end there and be empty.
  std::string att = md.tmp.write("data.bin", std::string("\x00\x01\x02 binary", 10));
  ASSERT_NE(attach_file(mf_arr[i]->msg, att.c_str(), nullptr, 0, 1), nullptr);
  qu::composer_send(i, 0);
  pump_events(30);
  // Delivery runs beside the test, so the message is waited for before its content is read. The
  // assertion also protects the access to messages()[0] below.
  ASSERT_TRUE(smtp.wait_messages(1, 10000));
  EXPECT_EQ(mf_arr[i], nullptr) << "the window closes once the message is handed over";
  EXPECT_FALSE(exists(outbox_file()));
  smtp_received got = smtp.messages()[0];
  // The envelope carries the bare address, while the name typed in front of it belongs only in the
  // header.
  EXPECT_EQ(got.rcpt, std::vector<std::string>{"ann@example.org"});
  EXPECT_NE(got.data.find("Subject: Sent from the composer\r\n"), std::string::npos) << got.data;
  EXPECT_NE(got.data.find("\r\nHello over SMTP\r\n"), std::string::npos) << got.data;
  EXPECT_NE(got.data.find("multipart/mixed"), std::string::npos);
  // The bytes 00 01 02 at the start of the file become "AAEC" in base64.
  EXPECT_NE(got.data.find("AAEC"), std::string::npos) << "the attachment in base64";
  // The status header is the program's own note in the stored file and must not go out with the
  // mail.
  EXPECT_EQ(got.data.find("QUENDAstatus"), std::string::npos);

  // "Queue" leaves the message in the outbox and sends nothing now.
  i = compose_new();
  ASSERT_GE(i, 0);
  type_at(i, ADDRESS_X, ADDRESS_Y, "ann@example.org", "Return");
  type_at(i, SUBJECT_X, SUBJECT_Y, "Queued");
  // The second argument 1 queues the message, where 0 above sent it at once.
  qu::composer_send(i, 1);
  pump_events(30);
  EXPECT_EQ(mf_arr[i], nullptr);
  ASSERT_TRUE(exists(outbox_file()));
  EXPECT_NE(read_file(outbox_file()).find("Subject: Queued\n"), std::string::npos);
  // A wrong delivery would need a moment to arrive. Counting at once could pass before it did, so
  // the test waits 0.3 seconds and then still expects only the first message.
  usleep(300000);
  EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST_F(Composer, DoubleClickOnATemplateOpensACopyInTheOutbox) {
  md.put("template", 3, message_text("Weekly report", false), false);
  ASSERT_EQ(templ->rescan ? templ->rescan(templ) : 0, 0);
  ASSERT_EQ(open_current_folder(templ, 0), 0);
  pump_events(30);
  ASSERT_NE(current_message, nullptr);
  sink.answer(0);
  cb_messages_dbl(b_messages, 0);
  EXPECT_TRUE(sink.has(MSG_QUEST, "Create new message from template?"));
  EXPECT_EQ(outbox->num_msg, 0) << "no: nothing is copied";
  sink.answer(1);
  cb_messages_dbl(b_messages, 0);
  pump_events(30);
  ASSERT_EQ(outbox->num_msg, 1);
  EXPECT_TRUE(exists(md.path("template/3"))) << "the template stays";
  // current_message is the template and not its copy, so the window is found by its mode: the one
  // slot in use without MW_VIEW is the composer.
  int i = -1;
  for (int k = 0; k < MAX_MSG_WINDOWS; ++k)
    if (mf_arr[k] && !(mf_arr[k]->mode & MW_VIEW)) i = k;
  ASSERT_GE(i, 0);
  EXPECT_EQ(mf_arr[i]->msg->folder, outbox);
  EXPECT_TRUE(mf_arr[i]->msg->flags & MF_NEW);
  qu::composer_contents c = qu::get_composer_contents(i);
  EXPECT_EQ(c.subject, "Weekly report");
  EXPECT_EQ(c.text, "body of Weekly report");
}

// The attachment dialog and the toolkit's file selector, driven by xdotool from a second
// process while the dialog waits for its buttons.
TEST_F(Composer, FileAttachedThroughTheDialog) {
  // The real window port is needed here because the dialogs have to appear on the screen. The
  // former one is put back as soon as the dialogs are done.
  qu::window_port* old = qu::set_window_port(&qu::gui_window_port());
  std::string photo = md.tmp.write("photo.jpg", std::string("\xff\xd8\xff\xe0 JFIF\x00\x01 picture", 20));
  int i = compose_new();
  ASSERT_GE(i, 0);
  type_at(i, TEXT_X, TEXT_Y, "See the picture.");
  // Both lookups return null while their form is not shown, so they serve as the condition to wait
  // for and as the place to click.
  auto dialog = [] { return shown_form("New attachment"); };
  auto selector = [] { return shown_form("Choose file to attach"); };
  auto name_is = [selector](const std::string& text) {
    FL_OBJECT* in = first_object(selector(), FL_INPUT);
    return in && fl_get_input(in) == text;
  };
  // the dialog's file button, the file's name typed into the selector, then the dialog's OK
  std::vector<beside_step> steps = click_steps(dialog, 402, 23, "the New attachment dialog's file button");
  for (beside_step& s : click_steps(selector, 150, 326, "the file selector's name")) steps.push_back(s);
  // Typing waits until the click on the name field has been handled; keys sent earlier could go to
  // another field.
  steps.push_back({"typing the file's name into the file selector",
                   [=] { return selector() && click_handled(selector(), 150, 326); },
                   [=] { return "type '" + photo + "'"; }});
  // The characters arrive one after another, so Return is held back until the field contains the
  // whole path. A Return sent too early would choose a file by a cut name.
  steps.push_back({"Return in the file selector", [=] { return selector() && name_is(photo); },
                   [] { return std::string("key Return"); }});
  // The attachment dialog stays open underneath the file selector. Returning no form while the
  // selector is shown holds back the click on OK until the file has been chosen.
  for (beside_step& s : click_steps([=] { return selector() ? nullptr : dialog(); }, 70, 221,
                                    "the New attachment dialog's OK"))
    steps.push_back(s);
  EXPECT_EQ(run_beside(steps, [=] { return !dialog(); }, 10000, [i] { qu::composer_attach(i); }), "");
  pump_events(50);
  qu::set_window_port(old);
  qu::composer_contents c = qu::get_composer_contents(i);
  ASSERT_EQ(c.attachments.size(), 1u);
  EXPECT_NE(c.attachments[0].find("photo.jpg"), std::string::npos) << c.attachments[0];
  EXPECT_EQ(c.text, "See the picture.") << "the text was written back first";
  msg_rec* m = mf_arr[i]->msg;
  // The message has to be split into its parts before one of them can be looked up.
  mime_scan(m);
  mime_part* att = qu::attachment_part(m, 1);
  ASSERT_NE(att, nullptr);
  EXPECT_EQ(att->mailcap->type_name + "/" + att->mailcap->subtype_name, "image/jpeg");
  EXPECT_EQ(att->encoding->enc_code, ENC_BASE64);
  std::string content;
  // Decoding the stored part and comparing it with the file checks the whole way through base64,
  // zero bytes included.
  decode_mime_part(m, att, &content);
  EXPECT_EQ(content, read_file(photo));
}

// Characters beyond ASCII typed through the input method reach the composer's subject and
// text, and the message the SMTP server receives, byte for byte, declared as UTF-8.
TEST_F(Composer, TypedUtf8ReachesTheSentMessageByteForByte) {
  aiosmtpd_sink smtp;
  if (!smtp.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  send_by_smtp(smtp.service());
  b_putcfg_str(conf_name, "hostname", "host.example.org");
  qu::sending_init();
  int i = compose_new();
  ASSERT_GE(i, 0);
  // The literal is split after \x8c because the "a" that follows is a hex digit and would be read
  // as part of the escape.
  const std::string subject = "\xc4\x8c" "aj o p\xc3\xa1t\xc3\xa9 \xe2\x82\xac";  // Čaj o páté €
  const std::string line1 = "P\xc5\x99\xc3\xadli\xc5\xa1 \xc5\xbelu\xc5\xa5ou\xc4\x8dk\xc3\xbd k\xc5\xaf\xc5\x88";
  const std::string line2 = "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xe4\xb8\xad\xe6\x96\x87 \xce\xba\xce\xb1\xce\xbb\xce\xac";
  type_at(i, ADDRESS_X, ADDRESS_Y, "ann@example.org", "Return");
  type_beside_at(i, SUBJECT_X, SUBJECT_Y, subject);
  type_beside_at(i, TEXT_X, TEXT_Y, line1);
  // Return goes to the text field, which still has the focus from the typing before. It starts the
  // second line, which the next click then reaches 20 pixels further down.
  run_command("xdotool key Return 2>/dev/null");
  pump_events(50);
  type_beside_at(i, TEXT_X, TEXT_Y + 20, line2);
  qu::composer_contents c = qu::get_composer_contents(i);
  EXPECT_EQ(c.subject, subject);
  ASSERT_EQ(c.text, line1 + "\n" + line2);

  qu::composer_send(i, 0);
  pump_events(30);
  ASSERT_TRUE(smtp.wait_messages(1, 10000));
  const std::string data = smtp.messages()[0].data;
  EXPECT_NE(data.find("charset=utf-8"), std::string::npos) << data;
  EXPECT_NE(data.find("\r\n" + line1 + "\r\n" + line2 + "\r\n"), std::string::npos)
      << "the text as typed, 8-bit\n" << data;
  // Read back by another program: Python's email package decodes subject and text.
  std::string eml = md.tmp.write("sent.eml", data);
  // The script prints subject, charset and text with "|" between them, so one comparison covers
  // all three. It turns CRLF into plain newlines, because the expected text is written with those.
  std::string py = md.tmp.write("read.py",
      "import sys, email\n"
      "from email import policy\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
      "out = sys.stdout.buffer\n"
      "out.write(str(m['subject']).encode('utf-8') + b'|')\n"
      "out.write(m.get_content_charset().encode() + b'|')\n"
      "out.write(m.get_content().replace('\\r\\n', '\\n').encode('utf-8'))\n");
  int st = -1;
  std::string got = run_command("/usr/bin/python3 " + py + " " + eml, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(got, subject + "|utf-8|" + line1 + "\n" + line2 + "\n");
}


// A reply to a message whose names and subject are encoded words: the composer shows them
// decoded (From field, recipient list, Subject), a draft keeps them through saving and
// reopening, and sent to a real SMTP server they are encoded again, only in the names and the
// subject, and a reader (Python's email package) decodes the same names byte for byte.
TEST_F(Composer, ReplyShowsEncodedNamesDecodedAndSendsThemEncoded) {
  aiosmtpd_sink smtp;
  if (!smtp.ok()) GTEST_SKIP() << "aiosmtpd is not available";
  send_by_smtp(smtp.service());
  b_putcfg_str(conf_name, "hostname", "host.example.org");
  b_putcfg_str(conf_name, "from", "=?UTF-8?Q?Ji=C5=99=C3=AD_Dvo=C5=99=C3=A1k?= <jiri@example.org>");
  qu::sending_init();
  // The comma is deliberate: written plainly, such a name would need quotes, or it would be split
  // into two addresses. It shows that the name stays one recipient when displayed, saved and sent.
  const std::string jana = "Ma\xc5\xa1l\xc3\xa1, Jana";          // "Mašlá, Jana"
  const std::string jiri = "Ji\xc5\x99\xc3\xad Dvo\xc5\x99\xc3\xa1k";  // "Jiří Dvořák"
  const std::string subject = "RE: \xc4\x8c" "aj o p\xc3\xa1t\xc3\xa9";  // "RE: Čaj o páté"
  md.put("inbox", 2,
         "From: =?UTF-8?Q?Ma=C5=A1l=C3=A1=2C_Jana?= <jana@example.cz>\n"
         "To: =?iso-8859-2?Q?Ji=F8=ED?= <jiri@example.org>\n"
         "Subject: =?UTF-8?Q?=C4=8Caj_o_p=C3=A1t=C3=A9?=\nDate: Mon, 14 Dec 2026 10:00:00 +0100\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
         "Content-Transfer-Encoding: 8bit\n\nDobr\xc3\xbd den\n",
         false);
  ASSERT_EQ(inbox->rescan ? inbox->rescan(inbox) : 0, 0);
  ASSERT_EQ(open_current_folder(inbox, 0), 0);
  pump_events(30);
  msg_rec* orig = nullptr;
  // Number 1 is the message SetUp put there, so the reply's original is picked by its number and
  // not by its place in the list.
  for (msg_rec* m = inbox->messages; m; m = m->next)
    if (m->num == 2) orig = m;
  ASSERT_NE(orig, nullptr);
  msg = get_reply_msg(orig, nullptr, 0);
  ASSERT_NE(msg, nullptr);
  num = msg->num;
  ASSERT_EQ(edit_msg(msg), 0);
  pump_events(50);
  int i = qu::find_msg_window(msg);
  ASSERT_GE(i, 0);
  // The lambda captures by reference, so it reads the current value of `i`. The same checks
  // therefore serve the reopened draft, whose window may sit in another slot.
  auto check_fields = [&](const char* when) {
    qu::composer_contents c = qu::get_composer_contents(i);
    EXPECT_EQ(c.from, jiri + " <jiri@example.org>") << when;
    EXPECT_EQ(c.recipients, std::vector<std::string>{"To: " + jana + " <jana@example.cz>"}) << when;
    EXPECT_EQ(c.chosen_recipient, 1) << when;
    EXPECT_EQ(c.subject, subject) << when;
    EXPECT_NE(run_command("xprop -id " + window_id(i) + " _NET_WM_NAME 2>&1").find("\"" + subject + "\""),
              std::string::npos)
        << "the window's title in UTF-8: " << when;
  };
  check_fields("the reply");

  // Saved as a draft and opened again: the same fields.
  type_at(i, TEXT_X, TEXT_Y, "Thanks");
  draft_answer = 1;
  qu::composer_exit(i);
  pump_events(30);
  ASSERT_EQ(mf_arr[i], nullptr);
  ASSERT_EQ(draft->rescan ? draft->rescan(draft) : 0, 0);
  ASSERT_EQ(open_current_folder(draft, 0), 0);
  pump_events(30);
  msg_rec* saved = nullptr;
  for (msg_rec* m = draft->messages; m; m = m->next) saved = m;
  ASSERT_NE(saved, nullptr) << "the draft is in the draft folder";
  msg = saved;
  ASSERT_EQ(edit_msg(msg), 0);
  pump_events(50);
  i = qu::find_msg_window(msg);
  ASSERT_GE(i, 0);
  check_fields("the draft reopened");

  qu::composer_send(i, 0);
  pump_events(30);
  ASSERT_TRUE(smtp.wait_messages(1, 10000));
  const std::string data = smtp.messages()[0].data;
  // The cut keeps the CRLF of the last header line, so a search for the end of a line succeeds for
  // that one too.
  const std::string head = data.substr(0, data.find("\r\n\r\n") + 2);
  // The loop variable is unsigned because a byte above 127 in a signed char is negative and would
  // pass the comparison with 128.
  for (unsigned char c : head) ASSERT_LT(c, 128u) << "the header is ASCII\n" << head;
  size_t to = head.find("\r\nTo: ");
  ASSERT_NE(to, std::string::npos) << head;
  // `to` points at the CRLF in front of the field. Skipping those 2 characters and taking them off
  // the length leaves the line without any line break.
  std::string to_line = head.substr(to + 2, head.find("\r\n", to + 2) - to - 2);
  // The searched text is 20 characters long, so finding it at size - 20 means that the line ends
  // with it: the encoded word closes directly before the address.
  EXPECT_EQ(to_line.find("?= <jana@example.cz>"), to_line.size() - 20) << "an encoded name, a plain address: " << to_line;
  // Readers do not decode an encoded word inside a quoted string, so quotes here would make the
  // name show up in its raw form.
  EXPECT_EQ(to_line.find('"'), std::string::npos) << "no encoded word in quotes: " << to_line;
  std::string eml = md.tmp.write("reply.eml", data);
  std::string py = md.tmp.write("names.py",
      "import sys, email\n"
      "from email import policy\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
      "to, fr = m['to'].addresses[0], m['from'].addresses[0]\n"
      "sys.stdout.buffer.write('|'.join([to.display_name, to.addr_spec, fr.display_name,\n"
      "    fr.addr_spec, str(m['subject'])]).encode('utf-8'))\n");
  int st = -1;
  std::string got = run_command("/usr/bin/python3 " + py + " " + eml, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(got, jana + "|jana@example.cz|" + jiri + "|jiri@example.org|" + subject) << head;
}


// Insert file: a UTF-8 file goes into the text as it is; a Latin-1 file comes in converted,
// the status line saying how it was read, and the text stays UTF-8.
TEST_F(Composer, InsertFileKeepsTheTextUtf8) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because setenv may invalidate the pointer from getenv. `saved` is
  // afterwards used only to tell whether the variable was set at all.
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  int i = compose_new();
  ASSERT_GE(i, 0);
  std::string utf8 = md.tmp.write("czech.txt", "\xc4\x8c" "aj o p\xc3\xa1t\xc3\xa9\n");
  std::string latin1 = md.tmp.write("french.txt", "caf\xe9 cr\xe8me\n");
  {
    // The port gives its file answers in the order they were queued: the UTF-8 file for the first
    // insert, the Latin-1 file for the second. It is limited to this block.
    qu::test::test_port port;
    port.answer_file(utf8);
    port.answer_file(latin1);
    qu::composer_edit_command(i, qu::CE_INSERT_FILE);
    pump_events(20);
    EXPECT_EQ(qu::get_composer_contents(i).text, "\xc4\x8c" "aj o p\xc3\xa1t\xc3\xa9\n");
    EXPECT_FALSE(sink.has(MSG_STAT, "is not UTF-8")) << "UTF-8 needs no word";
    qu::composer_edit_command(i, qu::CE_INSERT_FILE);
    pump_events(20);
  }
  qu::composer_contents c = qu::get_composer_contents(i);
  // at the cursor, which stays before what was inserted
  EXPECT_EQ(c.text, "caf\xc3\xa9 cr\xc3\xa8me\n\xc4\x8c" "aj o p\xc3\xa1t\xc3\xa9\n");
  EXPECT_TRUE(sink.has(MSG_STAT, "french.txt is not UTF-8: read as iso-8859-1"));
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

}  // namespace
