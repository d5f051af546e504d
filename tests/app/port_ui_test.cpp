// The windows' side of the window port: the secret dialog returns what was typed, and a cancel
// returns nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/port_ui.h"
#include "base/window_port.h"
#include "support/gui/beside.h"
#include "support/gui/gui_support.h"

#include <forms.h>

namespace {

using namespace qu::test;

// ask_secret does not return until its dialog is closed, so each row hands run_beside a list of
// steps, every one with a description, a condition to wait for and a command to issue, and makes
// the blocking call in the last argument.
TEST(SecretDialog, ReturnsWhatWasTypedAndCancelGivesNothing) {
  ASSERT_TRUE(init_toolkit());
  struct row {
    std::string keys;
    std::optional<std::string> want;
    const char* why;
  } rows[] = {
      {"pa55 word", "pa55 word", "Return takes the typed text, blanks included"},
      {"", std::nullopt, "Escape cancels"},
  };
  for (const row& r : rows) {
    // Typed once the dialog, in its own loop, has the keyboard.
    auto dialog = [] { return shown_form("POP password"); };
    // The closing key waits for the input to hold exactly r.keys, so Return cannot overtake the
    // typing. In the Escape row this means an input that is still empty.
    auto typed = [=] {
      FL_OBJECT* in = first_object(dialog(), FL_INPUT);
      return in && fl_get_input(in) == r.keys;
    };
    // The command is a lambda because the window number exists only once the form is shown, after
    // this list has been built.
    std::vector<beside_step> steps = {
        {"giving the password dialog the keyboard", [=] { return dialog() != nullptr; },
         [=] { return "windowfocus --sync " + std::to_string(dialog()->window); }}};
    if (!r.keys.empty())
      steps.push_back({"typing into the password dialog", [=] { return keys_go_to(dialog()); },
                       [=] { return "type --delay 0 '" + r.keys + "'"; }});
    std::string key = r.keys.empty() ? "Escape" : "Return";
    steps.push_back({key + " in the password dialog", [=] { return keys_go_to(dialog()) && typed(); },
                     [=] { return "key " + key; }});
    std::optional<std::string> got;
    // got starts out empty, just like the value expected for Escape, so the empty string required
    // from run_beside is needed beside the comparison below.
    EXPECT_EQ(run_beside(steps, [=] { return !dialog(); }, 10000,
                         [&] {
                           got = qu::gui_window_port().ask_secret("POP password", "Password for the POP server",
                                                                  "joe", "pop.example.org");
                         }),
              "")
        << r.why;
    EXPECT_EQ(got, r.want) << r.why;
  }
}

}  // namespace
