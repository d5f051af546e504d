// The bug report and the mailing-list requests on a real mail directory and configuration
// directory: what lands in the outbox, what is attached, and what is left behind.
#include "app/help_commands.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/report.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "config/secrets.h"
#include "mime/mime.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/maildir_support.h"
#include "support/capture_sink.h"
#include "support/test_port.h"

namespace {

using namespace qu::test;

// Names come back in whatever order readdir gives them. A directory that cannot be opened yields
// an empty list, the same as one with no entries.
std::vector<std::string> dir_entries(const std::string& path) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

// The outbox messages, read again from their files (the caller discards them).
std::vector<msg_rec*> outbox_messages() {
  std::vector<msg_rec*> out;
  // Numbers 1 to 49 are tried one by one and a number that gives no message is skipped, so gaps in
  // the numbering do no harm. A message numbered 50 or more would not be seen.
  for (long n = 1; n < 50; ++n)
    if (msg_rec* m = get_message(n, outbox)) out.push_back(m);
  return out;
}

// Cuts the file after its first blank line, which ends the headers: "Subject: x\n\nhello\n" gives
// "hello\n". The file must contain such a line.
std::string body_of(msg_rec* m) {
  std::string file = read_file(get_msg_file(m));
  return file.substr(file.find("\n\n") + 2);
}

// Moves configdir and TMPDIR, which belong to the whole process, into the test's own directory and
// puts them back afterwards, so the commands run on prepared files and later tests find the old
// settings.
class HelpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    md.put_msg("inbox", 1, "Welcome", true);
    ASSERT_EQ(md.open(), 0);
    std::snprintf(saved_configdir, sizeof saved_configdir, "%s", configdir);
    std::snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
    // The value is copied into a string because the setenv below may invalidate the pointer from
    // getenv. had_tmpdir keeps "unset" apart from "set but empty", which need different treatment
    // in TearDown.
    const char* t = std::getenv("TMPDIR");
    saved_tmpdir = t ? t : "";
    had_tmpdir = t != nullptr;
    // A directory of its own, so that a temporary file a command leaves there can be found by
    // listing it.
    tmpdir = md.tmp.path() + "/tmp";
    ::mkdir(tmpdir.c_str(), 0700);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  }
  void TearDown() override {
    for (msg_rec* m : read) discard_message(m);
    if (had_tmpdir)
      ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::snprintf(configdir, sizeof configdir, "%s", saved_configdir);
    // Configuration entries and secrets live outside the fixture and would otherwise reach the
    // next test.
    qu::secrets_clear();
    cfg_free();
  }
  // Reads the outbox afresh on each call and hands the records to `read`. They stay valid until
  // TearDown discards them, so a test must not discard them itself.
  std::vector<msg_rec*> outbox_now() {
    std::vector<msg_rec*> v = outbox_messages();
    read.insert(read.end(), v.begin(), v.end());
    return v;
  }
  capture_sink sink;
  test_port port;
  mail_dir md;
  char saved_configdir[256] = {};
  std::string saved_tmpdir, tmpdir;
  bool had_tmpdir = false;
  std::vector<msg_rec*> read;
};

TEST_F(HelpCommands, BugReportAttachesTheConfigurationFilesAndACopyWithoutPasswords) {
  const std::string rules = "# rules\nmove Subject spam trash\n";
  md.tmp.write("conf/.quendarules", rules);
  // The next three names contain the name of a real configuration file or extend it, so picking
  // attachments by a loose name match would wrongly take them along.
  md.tmp.write("conf/.quendarc.lock", "1234 host\n");
  md.tmp.write("conf/..quendarules.new.Ab12Cd", "half written");
  md.tmp.write("conf/.quendarules.new.Xy34", "half written");
  const std::string folders_file = "@inbox 0x1 0 Incoming\n";
  md.tmp.write("conf/.quendafolders", folders_file);
  // The password arrives in the configuration as an old file would carry it, and a password
  // command holds one on its command line; neither may travel, whatever the entries' flags.
  b_putcfg_str(conf_name, "popuser", "alice");
  b_putcfg_str(conf_name, "pophost", "pop.example.org");
  // The three secret values share the text "hunter2", so a single search finds whichever of them
  // leaks.
  b_putcfg_str(conf_name, "popasswd", "hunter2-pop");
  b_putcfg_str(conf_name, "imapwd", "hunter2-imap");
  b_putcfg_str(conf_name, "smtppasscmd", "echo hunter2-smtp");
  // With flags of 0 these two entries carry no mark of being secret, while imapwd keeps whatever
  // flags it was given. The copy has to leave out both sorts.
  b_setcfg_flags("popasswd", 0);
  b_setcfg_flags("smtppasscmd", 0);
  // A harmless entry that must survive; without it an empty copy would pass the password checks.
  b_putcfg_str(conf_name, "smtphost", "relay.example.org");

  qu::command_context ctx;
  ASSERT_EQ(qu::cmd_bug_report(ctx), 0);
  EXPECT_TRUE(sink.has(MSG_MSG, "Please write down detailed information about the problem"));
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty()) << sink.of_kind(MSG_WARN)[0].text;
  EXPECT_EQ(port.drew("show composer"), 1) << "the user sees the message before it goes";
  EXPECT_EQ(port.drew("composer cursor 0 3"), 1) << "on the line the report is written";

  std::vector<msg_rec*> out = outbox_now();
  ASSERT_EQ(out.size(), 1u);
  msg_rec* msg = out[0];
  ASSERT_NE(msg->header, nullptr);
  EXPECT_EQ(msg->header->subject, "Quenda bug report");
  ASSERT_NE(msg->header->to, nullptr);
  EXPECT_EQ(msg->header->to->addr, qu::bug_report_address());
  // The .invalid top-level domain is reserved and never resolves.
  EXPECT_NE(qu::bug_report_address().find(".invalid"), std::string::npos)
      << "the default cannot receive mail";

  mime_scan(msg);
  std::map<std::string, std::string> attached, descr;
  std::string text;
  // Sorts the decoded parts: those with a file name go into the maps under that name, and the
  // unnamed one holding the start marker is the report text. A missing description is not stored,
  // so it later reads as an empty string and fails its comparison.
  for (mime_part* p = msg->mime; p; p = p->m_next) {
    std::string content;
    decode_mime_part(msg, p, &content);
    if (const char* name = get_mime_fname(p)) {
      attached[name] = content;
      if (field_rec* d = find_mime_field(p, "Content-Description")) descr[name] = d->f_line;
    } else if (content.find("Start of bug report") != std::string::npos) {
      text = content;
    }
  }
  // rfind with position 0 can match only at the very start, so this tests the beginning of the
  // text.
  EXPECT_EQ(text.rfind("Quenda " QUENDA_VERSION " " QUENDA_PATCHLEVEL " on ", 0), 0u) << text;
  EXPECT_NE(text.find("\nCompiled "), std::string::npos);
  EXPECT_NE(text.find("-Start of bug report-"), std::string::npos);
  EXPECT_NE(text.find("-End of bug report-"), std::string::npos);

  // std::map hands out its keys sorted, so the expected list is in alphabetical order, not in the
  // order of attachment.
  std::vector<std::string> names;
  for (auto& [name, content] : attached) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".quendafolders", ".quendarc", ".quendarules"}))
      << "what exists, under its own name; no lock file, no half-written file";
  EXPECT_EQ(attached[".quendarules"], rules);
  EXPECT_EQ(attached[".quendafolders"], folders_file);
  EXPECT_EQ(descr[".quendarules"], "Filtering rules file");
  EXPECT_EQ(descr[".quendafolders"], "Folders file");
  EXPECT_EQ(descr[".quendarc"], "Configuration file");

  const std::string& copy = attached[".quendarc"];
  EXPECT_NE(copy.find("smtphost=relay.example.org\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("popuser=alice\n"), std::string::npos);
  // The entry names are searched for as well as the values: a line such as "popasswd=" with its
  // value blanked would fail too.
  for (const char* secret : {"hunter2", "popasswd", "imapwd", "smtppasscmd"})
    EXPECT_EQ(copy.find(secret), std::string::npos) << secret << " in\n" << copy;
  // This search sees the file as written, so it would miss a password inside an encoded part; the
  // decoded copy was searched above for that reason.
  std::string whole = read_file(get_msg_file(msg));
  EXPECT_EQ(whole.find("hunter2"), std::string::npos) << "nor anywhere in the message";

  EXPECT_EQ(dir_entries(tmpdir), std::vector<std::string>{}) << "nothing left behind";
  EXPECT_EQ(busy, 0);
}

TEST_F(HelpCommands, ListRequestsAskFirstAndOpenInTheComposer) {
  b_putcfg_str(conf_name, "listaddr", "list-request@example.org");
  struct list_case {
    int (*run)(qu::command_context&);
    const char* what;
  } cases[] = {{qu::cmd_subscribe, "subscribe"}, {qu::cmd_unsubscribe, "unsubscribe"}};
  for (const list_case& c : cases) {
    qu::command_context ctx;
    // The outbox keeps the request of the round before, so the checks compare with this count: 0
    // for subscribe, 1 for unsubscribe.
    size_t before = outbox_now().size();
    // Drops the boxes of the round before, so that exactly one question is expected below.
    sink.clear();
    sink.answer(0);
    EXPECT_EQ(c.run(ctx), -1) << c.what;
    ASSERT_EQ(sink.of_kind(MSG_QUEST).size(), 1u) << c.what;
    EXPECT_EQ(sink.of_kind(MSG_QUEST)[0].text,
              std::string("Are you sure you want to ") + c.what +
                  "?\n(mail will be sent to list-request@example.org)");
    EXPECT_EQ(outbox_now().size(), before) << c.what << ": no means nothing is written";

    sink.answer(1);
    // The port's count runs on through both rounds, hence the comparison with shown + 1 instead of
    // 1.
    int shown = port.drew("show composer");
    ASSERT_EQ(c.run(ctx), 0) << c.what;
    EXPECT_EQ(port.drew("show composer"), shown + 1) << c.what;
    std::vector<msg_rec*> out = outbox_now();
    ASSERT_EQ(out.size(), before + 1) << c.what;
    msg_rec* req = nullptr;
    // The request is found by its whole body, since the outbox may also hold the earlier one.
    // Comparing whole bodies keeps "subscribe quenda" from matching inside "unsubscribe quenda".
    for (msg_rec* m : out)
      if (body_of(m) == std::string(c.what) + " quenda\n") req = m;
    ASSERT_NE(req, nullptr) << c.what;
    ASSERT_NE(req->header->to, nullptr);
    EXPECT_EQ(req->header->to->addr, "list-request@example.org");
    EXPECT_FALSE(req->flags & MF_SEND) << "sent only when the user sends it";
  }
}

}  // namespace
