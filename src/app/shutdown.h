// Signal recording and the shutdown sequence, without the toolkit. Who the user is and where
// the configuration lives is config/identity.h.
#pragma once

// Signals: the handlers only record; the event loop calls check_signals() right after, which
// runs clean_exit() for an interrupt or terminate. The descriptor becomes readable when a
// signal was recorded (a self-pipe), so the loop wakes up at once.
void install_signal_handlers();
int signal_fd();
int pending_signal();  // the recorded interrupt/terminate signal, or 0
void check_signals();

// Shutdown steps that other subsystems register (windows, address books, folders ...). The
// orderly shutdown runs them in order; the emergency path runs only the ones marked urgent
// (those that save unfinished messages).
using shutdown_fn = void (*)();
void on_shutdown(shutdown_fn fn, bool urgent = false);
// Orderly shutdown: saves the configuration (asking when changed), the folder list file and
// everything registered, then exits with status 0. Never returns.
[[noreturn]] void clean_exit(int sig);
// True once clean_exit has begun: windows need not be redrawn any more.
bool shutting_down();
// Emergency shutdown for fatal signals. Never returns.
[[noreturn]] void crash_handle(int sig);
// The toolkit part of the shutdown (main window placement, hiding windows), set by the GUI.
void set_gui_shutdown(void (*before_save)(), void (*at_end)());
