// Input driven beside the toolkit's event loop in the test's own process: xdotool runs step by
// step while the toolkit handles events, and each step waits for the state it needs (a pop-up
// menu that has the pointer and the keyboard, the pointer over a window ...) instead of for a
// fixed time. The conditions are checked between events, also inside a pop-up's or a box's own
// loop (from a toolkit timer), so a step can start while the test's code is blocked there.
#pragma once

#include <X11/Xlib.h>
#include <forms.h>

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
// `during`, when given, is the test's own call that waits in a box's or a pop-up's loop; it is
// made once the steps have been set going. Returns "" or what did not happen in time. After a
// failed step a pop-up left open is closed, and every form put on the screen since the start
// (a box, a file selector, a dialog) is answered with its Cancel (or No, or its only way out),
// so that the loop waiting in it ends and the test goes on.
std::string run_beside(const std::vector<beside_step>& steps, const std::function<bool()>& done = {},
                       int timeout_ms = 10000, const std::function<void()>& during = {});

// The toolkit's pop-up menu window that is on the screen, or 0. Seen from a toolkit timer, a
// pop-up on the screen is in its own loop and holds the pointer and keyboard grabs.
Window open_popup_window();
// True when the pointer is in the top-level window `w` (keys then go to it).
bool pointer_in(Window w);
// The form on the screen whose title is `title` (a box of the toolkit's, a dialog), or null.
FL_FORM* shown_form(const char* title);
// True when a key typed now goes to `form`: its window has the input focus and every event
// sent so far has been handled (so the toolkit has seen the focus come in; it hands keys to
// the form that last had it, whichever window they are for).
bool keys_go_to(FL_FORM* form);
// The first object of class `cls` (FL_INPUT, FL_BROWSER ...) of `form`, or null.
FL_OBJECT* first_object(FL_FORM* form, int cls);
// The object of `form` that takes a press at the point (x, y) of the form (the innermost one
// there; boxes do not count), or null.
FL_OBJECT* object_at(FL_FORM* form, int x, int y);
// Steps that click the point (x, y) of `form` with mouse `button` as a person does: the
// pointer onto it, the button pressed once the pointer is in the window, and let go once the
// toolkit has handled the press (the object there is pushed), so that a press handled late
// is not read as a press without a click. `what` names the place in failure messages.
std::vector<beside_step> click_steps(FL_FORM* form, int x, int y, const std::string& what, int button = 1);
// The same for a form that is not on the screen yet (a box, a dialog): the steps start once
// `form` gives it.
std::vector<beside_step> click_steps(const std::function<FL_FORM*()>& form, int x, int y,
                                     const std::string& what, int button = 1);
// True once the click of click_steps() at (x, y) has been handled (the object is let go);
// asked only while `form` is on the screen.
bool click_handled(FL_FORM* form, int x, int y);
// Handles what the X server has sent until nothing more comes (at least 60 ms, at most 2 s).
void settle_events();

}  // namespace qu::test
