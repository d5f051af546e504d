// The rule actions bound at start-up, run for real: a command gets the stored message.
#include "app/rule_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "abook/addr_book.h"
#include "config/cfgfile.h"
#include "config/identity.h"
#include "filter/rules.h"
#include "store/fmail.h"
#include "store/maildir_support.h"
#include "transport/child.h"

using namespace qu::test;

namespace {

TEST(RuleActions, ExecuteGetsTheStoredMessageAndSaveAddrFillsTheBook) {
  mail_dir md;
  capture_sink sink;
  snprintf(configdir, sizeof configdir, "%s", md.conf.c_str());
  ASSERT_EQ(md.open(), 0);
  init_procs();
  install_rule_actions();
  std::string out = md.tmp.file("got");
  std::string script = md.tmp.write("take.sh", "#!/bin/sh\ncat > \"$1\"\n");
  chmod(script.c_str(), 0700);
  for (auto& r : rules) init_rule(&r);
  rules[0].name = "pipe";
  rules[0].action = R_EXECUTE;
  rules[0].flags = R_SAVEADDR;
  rules[0].field = "Subject";
  rules[0].pattern = "report";
  rules[0].data = script + " " + out;

  const std::string text =
      "From: Ann <ann@x.org>\nSubject: daily report\n\nline 1\n.\nlast line without end";
  md.put(".ftemp", 7, text, true);
  msg_rec* m = get_message(7, ftemp);
  ASSERT_NE(m, nullptr);
  m->next = ftemp->messages;
  ftemp->messages = m;
  m->flags |= MF_RECENT;
  std::string stored = read_file(get_msg_file(m));
  EXPECT_EQ(apply_rule(m, 0), 0);

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runprocs > 0 && std::chrono::steady_clock::now() < until) {
    check_extprocs();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  check_extprocs();
  EXPECT_EQ(read_file(out), stored);
  ASSERT_NE(book, nullptr);
  ASSERT_NE(book->entries, nullptr);
  EXPECT_EQ(book->entries->addr->addr, "ann@x.org");
  book_changed = 0;
  free_book();
  for (auto& r : rules) init_rule(&r);
  qu::rule_actions() = qu::rule_action_hooks{};
}

}  // namespace
