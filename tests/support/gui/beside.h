// Input driven beside the toolkit's event loop in the test's own process: xdotool runs step by
// step while the toolkit handles events, and each step waits for the state it needs (a pop-up
// menu that has the pointer and the keyboard, the pointer over a window ...) instead of for a
// fixed time. The conditions are checked between events, also inside a pop-up's or a box's own
// loop (from a toolkit timer), so a step can start while the test's code is blocked there.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

namespace qu::test {

struct beside_step {
  std::string what;                    // named in the failure message
  std::function<bool()> ready;         // the step starts once this holds (none: at once)
  std::function<std::string()> args;   // xdotool's arguments, made when the step starts
};

// Runs the steps one after the other, each within `timeout_ms` of the one before, then waits
// (as long again) until `done` holds; afterwards handles what the X server still sends.
// Returns "" or what did not happen in time. A pop-up left open by a failed step is closed.
std::string run_beside(const std::vector<beside_step>& steps, const std::function<bool()>& done = {},
                       int timeout_ms = 10000);

// The toolkit's pop-up menu window that is on the screen, or 0. Seen from a toolkit timer, a
// pop-up on the screen is in its own loop and holds the pointer and keyboard grabs.
Window open_popup_window();
// True when the pointer is in the top-level window `w` (keys then go to it).
bool pointer_in(Window w);
// Handles what the X server has sent until nothing more comes (at least 60 ms, at most 2 s).
void settle_events();

}  // namespace qu::test
