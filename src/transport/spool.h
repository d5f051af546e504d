// New local mail from the system spool file (an mbox file the delivery agent appends to), and
// import of any other mbox file: locking against the delivery agent, splitting into messages,
// filing each one, and emptying the spool of what was filed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct msg_rec;

// Name of the dot-lock file held ("<spool>.lock") and whether this process holds it.
extern char lockname[256];
extern int locked;

// Files every message of the mbox file `path` ("" = the default spool path of the user) and,
// when `truncate` is set, removes what was filed from the file, keeping messages that could not
// be filed and bytes that arrived meanwhile. `notify_count` (may be null) grows by one for each
// filed message whose rule does not ask for silence. Returns the number filed (0 when the file
// is missing or empty), or -1 after an error or Abort.
int inc_mail(const char* path, int truncate, int* notify_count);

// Takes the dot-lock "<path>.lock" (the lock holds "<pid> <host>"): 0 when held (or when the directory does not let us create
// it, or it was already held), -1 when it could not be taken or `path` is null.
int lockmbox(const char* path);
// Removes the dot-lock if this process made it and still holds it.
void unlockmbox();

namespace qu {

// Where the system keeps the user's mail: "$MAIL" when set, else "<dir>/<login name>" in the
// first of "/var/mail", "/var/spool/mail" and "/usr/spool/mail" that exists (the last when none
// does). The login name is "USER", else the password database's.
std::string default_spool_path();
// The same choice from the given parts, for tests.
std::string default_spool_path(const char* mail_env, const std::string& login,
                               const std::vector<std::string>& dirs);

// Knobs of the lock waiting, for tests (the program keeps the defaults).
struct spool_lock_timing {
  int retry_ms = 2000;        // pause between attempts at a taken dot-lock
  int stale_seconds = 300;    // a dot-lock this old, unchanged while we waited, is broken
  int import_wait_ms = 15000; // an import gives up on a foreign "<file>.lock" after this
  int kernel_wait_ms = 30000; // fcntl/flock held by another process: give up after this
  int odd_lock_wait_ms = 300000;  // a "<file>.lock" that is no file (a directory): give up after this
};
spool_lock_timing& lock_timing();

// Takes the dot-lock with the options above, beside the real file when `path` is a symbolic
// link. `may_break` allows removing a stale lock (the system spool); an import never removes a
// lock file it did not make, except one of ours whose process no longer runs on this host.
// 0 held, -1 not taken, -2 Abort, -3 the lock is not a file (warned).
int lockmbox_opt(const char* path, bool may_break);

// The real path of a spool that may be a symbolic link (the path itself when it cannot be
// resolved).
std::string resolve_spool_path(const char* path);

}  // namespace qu
