// Helpers for GUI tests: a private virtual X server and the toolkit started on it.
#pragma once

#include <string>

namespace qu::test {
// Starts Xvfb with -displayfd (no fixed display number) and sets DISPLAY, unless
// QUENDA_TEST_DISPLAY is set, which is used instead. Returns false on failure.
bool start_test_display();
void stop_test_display();
const std::string& test_display();
// The process id of the X server started by start_test_display, or -1 (none, or another's).
int test_display_pid();
// fl_initialize on the test display, once per process; returns false on failure.
bool init_toolkit();
// Runs the toolkit's event check for about `ms` milliseconds.
void pump_events(int ms);
// Runs a shell command with DISPLAY set and returns its standard output.
std::string run_command(const std::string& cmd, int* status = nullptr);
// Binds every character of the UTF-8 `text` that the keyboard map lacks to a spare key code
// for good, so that xdotool types it without changing the map around each press (a client
// that reads the key after the map changed back sees the wrong character or none).
void bind_keysyms_for(const std::string& text);
}  // namespace qu::test
