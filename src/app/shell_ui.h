// Where start-up and shutdown meet the other subsystems' windows and jobs: the main window, the
// subsystems started before it is shown, the mail store, the timers and the idle jobs.
#pragma once

struct FL_FORM_;
typedef struct FL_FORM_ FL_FORM;

extern FL_FORM* main_form;
extern int xofft, yofft;

// Builds the main window with a folder list `fbrowser` pixels wide.
FL_FORM* build_main_window(int fbrowser);
// Shows the busy state: only Abort and the status line stay usable while on.
void shell_set_busy(bool on);
void shell_set_status(const char* text);
// Stores the window state kept in the configuration (list boundary, current folder).
void shell_store_state();
// Shuts the store and the windows of other subsystems down (after the configuration was saved).
void shell_close();
// Child processes, connections and the auxiliary windows that must exist before use.
void start_subsystems();
// Opens the folders and the start folder, loads rules, address book and the rest.
void open_mail_store();
void start_timers();
// The start-up retrieval ("inconstart") or just the title.
void start_retrieval();
// The idle callback's work: reaping finished child processes.
void check_idle_jobs();
void set_cursor(FL_FORM* form, int cursor);
// The cursor last set on the main window (0: the normal arrow).
int main_form_cursor();
