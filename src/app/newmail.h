// The new-mail cycle: one retrieval from the spool file, POP3 and IMAP (each files what it
// brings through filter/filing.h), and the timers for new mail, sending the outbox and
// emptying the trash. Runs without the toolkit; the main window plugs in through newmail_hooks.
#pragma once

// One retrieval. `spool_only` nonzero skips POP3 and IMAP.
void get_new_mail(int spool_only);

// 1 when timed jobs must wait: "Only when iconized" ("incwhenicon") is set and the main
// window is shown; else 0.
int is_iconized();

// Timer callbacks (one-shot timers, re-armed by their jobs).
void cb_timer(long id, void* data);
void cb_send_timer(long id, void* data);
void cb_trash_timer(long id, void* data);
void cb_imap_timer(long id, void* data);

// Arms the new-mail, send and trash timers from "inctime", "sendtime" and "trashtime".
void init_timers();
// Arms one timer again; 0 stops it.
void set_inc_timer(int seconds);
void set_send_timer(int seconds);
void set_trash_timer(int minutes);
void set_imap_timer(int seconds);

// Sound output does not exist: warns and returns -1.
int play_sound(const char* file, int volume);

namespace qu {

// What the windows and the other subsystems supply; a null member is simply not done.
struct newmail_hooks {
  // (The window's side, the title, the lists and the bell, goes through the window port.)
  // Rules may have added addresses.
  void (*save_books)() = nullptr;
  // The other sources and timed jobs, once they exist; same contract as inc_mail.
  int (*pop_inc)(int* notify) = nullptr;
  int (*imap_inc)(int* notify) = nullptr;
  void (*send_all)() = nullptr;
  void (*imap_timer_cb)() = nullptr;
};
newmail_hooks& newmail();

// Timer ids currently armed (0 = none), for the settings dialog and tests.
long inc_timer_id();
long send_timer_id();
long trash_timer_id();

}  // namespace qu
