// The account form: its password input is a secret input, the focus is on it, Return gives
// what was typed and the user name in the form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/account.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"

#include <forms.h>

namespace {

using namespace qu::test;

struct typed {
  std::string user_keys;  // typed into the user name first ("" leaves it)
  std::string pw_keys;
  // Goes the other way: the first step stores the type it finds on the form here, and -1 means
  // that it has not run.
  int input_type = -1;
};
typed g_typed;

// Runs the form and types into it as g_typed says, each step once the form shows that the
// one before has been taken; the form waits in its own loop meanwhile.
std::optional<std::string> run_typed(std::string* user, const char* password) {
  // Null until the form is visible. The first step waits for that, and the later ones rely on it
  // when they use the result directly.
  auto form = [] {
    const account_form* f = shown_account_form();
    return f && f->form->visible ? f : nullptr;
  };
  // Asked for when a command is built, because the window is there only once the form is shown.
  auto w = [form] { return std::to_string(form()->form->window); };
  auto text = [](FL_OBJECT* o) { return std::string(fl_get_input(o)); };
  std::vector<beside_step> steps = {{"moving onto the user name", [form] { return form() != nullptr; }, [=] {
                                       g_typed.input_type = form()->password->type;
                                       return "mousemove --window " + w() + " 150 74";
                                     }}};
  // The lambdas capture this copy of the keys, while g_typed is global and reached directly, which
  // lets the first step write input_type into it.
  const typed t = g_typed;
  if (!t.user_keys.empty()) {
    // The triple click selects the old name, so the keys replace it: alice becomes bob and not a
    // mixture of both.
    steps.push_back({"selecting the user name and typing over it",
                     [=] { return pointer_in(form()->form->window); },
                     [=] { return "click --repeat 3 1 type --delay 0 '" + t.user_keys + "'"; }});
    steps.push_back({"clicking into the password", [=] { return text(form()->user) == t.user_keys; },
                     [=] { return "mousemove --window " + w() + " 150 109 click 1"; }});
    // The click leaves the cursor wherever it landed in the text; ctrl+e takes it to the end, so
    // that the keys are appended.
    steps.push_back({"ctrl+e in the password", [=] { return form()->form->focusobj == form()->password; },
                     [] { return std::string("key --delay 0 ctrl+e"); }});
  }
  steps.push_back({"typing the password",
                   [=] {
                     FL_OBJECT* pw = form()->password;
                     int x = 0, y = 0;
                     // Without a typed user name the focus alone counts, as the form is expected
                     // to start on the password. Otherwise ctrl+e has been taken only when the
                     // cursor position equals the length of the text.
                     return pw->form->focusobj == pw &&
                            (t.user_keys.empty() || fl_get_input_cursorpos(pw, &x, &y) ==
                                                        static_cast<int>(std::strlen(fl_get_input(pw))));
                   },
                   [=] { return "type --window " + w() + " --delay 0 '" + t.pw_keys + "'"; }});
  steps.push_back({"Return in the form",
                   [=] {
                     std::string pw = text(form()->password);
                     // Only the end is compared, as the input may have held text before: for
                     // "known+more" the last 5 of 10 characters must be "+more". The size is
                     // tested first because the subtraction would wrap around for a shorter text.
                     return pw.size() >= t.pw_keys.size() && pw.compare(pw.size() - t.pw_keys.size(), pw.npos, t.pw_keys) == 0;
                   },
                   [] { return std::string("key --delay 0 Return"); }});
  std::optional<std::string> got;
  EXPECT_EQ(run_beside(steps, [] { return shown_account_form() == nullptr; }, 10000,
                       [&] { got = run_account_form("POP account", "POP account on", "pop.example.org", user, password); }),
            "");
  return got;
}

TEST(AccountForm, SecretPasswordInputFocusedReturnTakesItAndTheUser) {
  ASSERT_TRUE(init_toolkit());
  g_typed = {"bob", "Typed-pw 1"};
  std::string user = "alice";
  std::optional<std::string> got = run_typed(&user, "");
  EXPECT_EQ(g_typed.input_type, FL_SECRET_INPUT) << "what is typed is not shown";
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "Typed-pw 1");
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(shown_account_form(), nullptr);
}

TEST(AccountForm, FilledInWithThePasswordOfTheRun) {
  ASSERT_TRUE(init_toolkit());
  // The empty user name leaves out the selecting, the click and ctrl+e, so focus and cursor are as
  // the form set them.
  g_typed = {"", "+more"};
  std::string user = "alice";
  std::optional<std::string> got = run_typed(&user, "known");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "known+more") << "the focus is on the password, after what it holds";
  EXPECT_EQ(user, "alice");
}

}  // namespace
