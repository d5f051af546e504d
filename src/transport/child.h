// Child processes: the one way outside programs (sendmail, print commands, PGP, viewers,
// editors, fortune, rule commands) are started and reaped, and the two waiting loops that every
// blocking operation rests on. Nothing here blocks the windows: a wait keeps the event loop
// running and watches the Abort button.
#pragma once

#include <string>
#include <vector>

constexpr int MAX_SUBPROCS = 15;    // children running at once
constexpr int MAX_CMD_LEN = 2048;   // longest command line accepted from a setting
constexpr int CHILD_LOG_CHUNK = 254;  // longest piece of a child's output line per log entry

// Wait modes in pinfo::flags, and the bit completion handling works on.
constexpr int CHILD_NOWAIT = 0;     // exec_child returns once the child runs
constexpr int CHILD_WAIT = 1;       // exec_child returns the exit code; windows stay alive
constexpr int CHILD_FINISHED = 0x08;

// One child process. A caller fills a template (init_pinfo, then what it needs) and passes it to
// exec_child; the table holds a copy. In a template, a pipe whose [0] is 0 asks for that pipe,
// -1 for none; exec_child writes the parent's ends back into the caller's template
// (in_pipe[1], out_pipe[0], err_pipe[0]) and the caller owns and closes them.
struct pinfo {
  int pid;     // -1 before start
  int status;  // -2 while running; raw wait status once reaped; then the exit code
               // (signal deaths become 128 + signal number; -1 if the wait failed)
  int flags;   // CHILD_NOWAIT or CHILD_WAIT, plus CHILD_FINISHED while reaped and unhandled
  void (*on_exit)(pinfo* p);   // in the parent, after the child ended; may be null
  void (*on_start)(pinfo* p);  // in the child, just before the program starts; may be null
  void* data;                  // for the caller
  long data2;                  // for the caller
  int fd_in;                   // becomes the child's standard input when no input pipe is asked
                               // for (closed by completion handling); -1 when absent
  int in_pipe[2];              // [0] child's reading end, [1] parent's writing end
  int out_pipe[2];             // [0] parent's reading end, [1] child's writing end
  int err_pipe[2];             // [0] parent's reading end, [1] child's writing end
  int out_fd;  // private: anonymous file collecting what the child prints outside the pipes
};

extern pinfo* procs[MAX_SUBPROCS];
extern int runprocs;     // started and not yet reaped
extern int finishprocs;  // reaped and not yet handled
extern int pprogress;    // 1 while finished children are being reaped

// Empties the table and the counters and installs the SIGCHLD handling. Once at start-up.
void init_procs();
void init_pinfo(pinfo* p);
// A heap copy of the template (defaults when null) with status -2 and pid -1.
pinfo* dup_pid_info(const pinfo* p);

// Starts `command` (a command line from a setting: split into words once, never through a
// shell) with the template's pipes and callbacks. Returns -1 when it could not be started; in
// CHILD_NOWAIT mode 0; in CHILD_WAIT mode the child's exit code.
int exec_child(const char* command, pinfo* p);
// The same, with further arguments (recipients, file names ...) appended each as one argument,
// exactly as given: they are never split or interpreted.
int exec_child(const char* command, const std::vector<std::string>& args, pinfo* p);

// The SIGCHLD handler: only records that a child ended and wakes the waiting loops.
void handler(int sig);
// Reaps ended children and handles them: their output goes to the log, failures are reported,
// on_exit runs. From the toolkit's idle callback, the waiting loops and pollers of their own
// children.
void check_extprocs();
// At exit and in the crash handler: ends every child (SIGTERM) without logging its output.
void close_procs();

// Waits until the child of `p` has ended, keeping the windows serviced.
void my_check_forms(pinfo* p);
// Waits until `fd` is ready: `mode` 0 reading, 1 writing, 2 either. Returns 0 when ready, -1 on
// an error (also for a negative fd), -2 when the user pressed Abort.
int my_check_io_forms(int fd, int mode);

namespace qu {

// Splits a command line into words: blanks separate (a run counts as one; tabs do not), a
// single or double quote with a partner later on quotes a stretch (the quotes are dropped),
// a backslash before a backslash or a quote makes that character ordinary. Returns 0, or -1
// when the line is longer than MAX_CMD_LEN; an empty `words` means an empty command.
int split_command(const char* command, std::vector<std::string>* words);

// my_check_io_forms with a time limit: `limit_ms` < 0 waits without one. Returns 0, -1, -2 as
// above, or -3 when the limit passed first.
int wait_io(int fd, int mode, long limit_ms);

// Descriptor that becomes readable when a child ended (a self-pipe written by the handler); an
// event loop may watch it to run check_extprocs promptly. -1 before init_procs.
int child_wakeup_fd();

// A process not in the table (the host look-up child) whose exit is to be collected later.
void reap_later(int pid);

}  // namespace qu
