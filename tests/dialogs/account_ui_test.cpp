// The account form: its password input is a secret input, the focus is on it, Return gives
// what was typed and the user name in the form.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/account.h"
#include "support/gui/gui_support.h"

#include <forms.h>

namespace {

using namespace qu::test;

struct typed {
  std::string user_keys;  // typed into the user name first ("" leaves it)
  std::string pw_keys;
  int input_type = -1;
};
typed g_typed;

void type_into_form(int, void*) {
  const account_form* f = shown_account_form();
  if (!f) return;
  g_typed.input_type = f->password->type;
  // Clicks and keys queue up while this timer runs; the form's loop takes them in order.
  std::string w = run_command("xdotool search --sync --name '^POP account$' | head -n1");
  w.erase(w.find_last_not_of("\n") + 1);
  if (!g_typed.user_keys.empty()) {
    run_command("xdotool mousemove --window " + w + " 150 74 click --repeat 3 1 type --delay 0 '" +
                g_typed.user_keys + "'");
    run_command("xdotool mousemove --window " + w + " 150 109 click 1");
    run_command("xdotool key --delay 0 ctrl+e");
  }
  run_command("xdotool type --window " + w + " --delay 0 '" + g_typed.pw_keys + "'");
  run_command("xdotool key --delay 0 Return");
}

TEST(AccountForm, SecretPasswordInputFocusedReturnTakesItAndTheUser) {
  ASSERT_TRUE(init_toolkit());
  g_typed = {"bob", "Typed-pw 1"};
  fl_add_timeout(300, type_into_form, nullptr);
  std::string user = "alice";
  std::optional<std::string> got =
      run_account_form("POP account", "POP account on", "pop.example.org", &user, "");
  EXPECT_EQ(g_typed.input_type, FL_SECRET_INPUT) << "what is typed is not shown";
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "Typed-pw 1");
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(shown_account_form(), nullptr);
}

TEST(AccountForm, FilledInWithThePasswordOfTheRun) {
  ASSERT_TRUE(init_toolkit());
  g_typed = {"", "+more"};
  fl_add_timeout(300, type_into_form, nullptr);
  std::string user = "alice";
  std::optional<std::string> got =
      run_account_form("POP account", "POP account on", "pop.example.org", &user, "known");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "known+more") << "the focus is on the password, after what it holds";
  EXPECT_EQ(user, "alice");
}

}  // namespace
