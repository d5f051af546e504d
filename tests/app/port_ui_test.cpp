// The windows' side of the window port: the secret dialog returns what was typed, and a cancel
// returns nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/port_ui.h"
#include "base/window_port.h"
#include "support/gui/gui_support.h"

#include <forms.h>

namespace {

using namespace qu::test;

// Types into the dialog from a timer that runs inside the dialog's own event loop.
std::string g_keys;
void type_keys(int, void*) {
  run_command("xdotool search --sync --name '^POP password$' windowfocus --sync type --delay 0 '" +
              g_keys + "'");
  run_command("xdotool key --delay 0 " + std::string(g_keys.empty() ? "Escape" : "Return"));
}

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
    g_keys = r.keys;
    fl_add_timeout(200, type_keys, nullptr);
    std::optional<std::string> got =
        qu::gui_window_port().ask_secret("POP password", "Password for the POP server", "joe",
                                         "pop.example.org");
    EXPECT_EQ(got, r.want) << r.why;
  }
}

}  // namespace
