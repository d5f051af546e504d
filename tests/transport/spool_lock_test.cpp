// The dot-lock and the kernel locks that keep the delivery agent out while a spool is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <csignal>

#include "base/evloop.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "support/capture_log.h"
#include "support/capture_sink.h"
#include "transport/spool.h"
#include "transport/spool_private.h"

namespace {

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as
// existing.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Moves both times of the file into the past, which stands in for waiting that long. A failed
// assertion here leaves only this helper; the calling test runs on.
void age_file(const std::string& p, int seconds) {
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = std::time(nullptr) - seconds;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Counts the event-loop passes a wait makes and can act on a given pass.
struct pass_counter {
  int passes = 0;
  // Passes are counted from 1, so -1 matches none and the action stays off until a test picks a
  // pass.
  int act_at = -1;
  void (*action)(pass_counter*) = nullptr;
  std::string path;
  static void hook(void* d) {
    auto* self = static_cast<pass_counter*>(d);
    // The count goes up before the comparison, so act_at = 1 means the very first pass. An action
    // may move act_at forward to be called again.
    if (++self->passes == self->act_at && self->action) self->action(self);
  }
};

class SpoolLock : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qu::lock_timing();
    // The waits are cut to milliseconds to keep the tests short. The kernel wait of 2000 ms must
    // stay well above the 150 ms for which the helper process holds its lock.
    qu::lock_timing().retry_ms = 20;
    qu::lock_timing().import_wait_ms = 200;
    qu::lock_timing().kernel_wait_ms = 2000;
    spool_ = dir_.write("spool", "From a@x\n\nbody\n");
    lock_ = spool_ + ".lock";
    // The loop keeps a pointer into this fixture, so TearDown has to clear the hook before the
    // fixture is destroyed.
    qu::the_core_loop().set_pass_hook(pass_counter::hook, &passes_);
  }
  void TearDown() override {
    // The held lock is global state. A test that ended early on a failed assertion would otherwise
    // hand its lock to the next one, and tests that hold nothing come through here too.
    unlockmbox();
    qu::the_core_loop().set_pass_hook(nullptr, nullptr);
    qu::lock_timing() = saved_;
    // A flag left at 1 would end the waits of the next test as if the user had aborted them.
    abortbutton = 0;
  }
  qu::test::temp_dir dir_;
  qu::spool_lock_timing saved_;
  std::string spool_, lock_;
  pass_counter passes_;
  qu::test::capture_sink sink_;
};

TEST_F(SpoolLock, TakesAndReleasesTheDotLock) {
  ASSERT_EQ(lockmbox(spool_.c_str()), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(std::string(lockname), lock_);
  struct stat st;
  ASSERT_EQ(::stat(lock_.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so the mode must be 0644 exactly, whatever
  // the umask.
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a later run of ours must be able to read it";
  char host[256] = "";
  ::gethostname(host, sizeof host);
  // The content is the process id, a space, the host name and a line feed, such as "4711 myhost".
  // The table of locks further down imitates this form.
  EXPECT_EQ(qu::test::read_file(lock_), std::to_string(::getpid()) + " " + host + "\n");
  // Taking the lock again succeeds but is not counted: the single unlock below removes the file.
  EXPECT_EQ(lockmbox(spool_.c_str()), 0) << "already held";
  unlockmbox();
  EXPECT_EQ(locked, 0);
  EXPECT_FALSE(exists(lock_));
  EXPECT_EQ(lockmbox(nullptr), -1);
}

TEST_F(SpoolLock, WaitsForALiveLockUntilItsHolderLetsGo) {
  // A fresh, empty lock names no process and is not old, so lockmbox has no ground to break it and
  // can succeed only once the hook unlinks it in pass 5.
  dir_.write("spool.lock", "");
  passes_.act_at = 5;
  passes_.path = lock_;
  // The action is a plain function pointer, so the lambda cannot capture anything and gets the
  // path through the counter.
  passes_.action = [](pass_counter* p) { ::unlink(p->path.c_str()); };
  ASSERT_EQ(lockmbox(spool_.c_str()), 0);
  EXPECT_EQ(locked, 1) << "we hold it now";
  EXPECT_GE(passes_.passes, 5) << "it waited";
}

// A process id that no longer exists: a child that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = ::fork();
  // _exit skips the exit handlers and stream buffers copied from the test process, which would
  // otherwise run or be written twice.
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string this_host() {
  char host[256] = "";
  ::gethostname(host, sizeof host);
  return host;
}

TEST_F(SpoolLock, ALockOfOursWhoseProcessIsGoneIsBrokenAtOnce) {
  // After a crash our lock blocked new mail for the five minutes of the stale rule, silently.
  struct row {
    std::string text;
    bool broken_at_once;
    const char* why;
  } rows[] = {
      {std::to_string(dead_pid()) + " " + this_host() + "\n", true, "this host, dead process"},
      {std::to_string(::getppid()) + " " + this_host() + "\n", false, "the process still runs"},
      {std::to_string(dead_pid()) + " elsewhere.example.org\n", false, "another host's process"},
      {std::to_string(dead_pid()) + "\n", false, "no host: not our lock"},
      {"", false, "an empty lock, as other programs make them"},
  };
  qu::test::capture_log log;
  for (const row& r : rows) {
    dir_.write("spool.lock", r.text);
    passes_.passes = 0;
    // A row that has to wait is aborted in pass 3. The counter is reset for each row because the
    // hook goes on counting from one row to the next.
    passes_.act_at = 3;
    passes_.action = [](pass_counter*) { abortbutton = 1; };
    sink_.clear();
    int got = qu::lockmbox_opt(spool_.c_str(), true);
    abortbutton = 0;
    if (r.broken_at_once) {
      EXPECT_EQ(got, 0) << r.why;
      // Zero passes means the dead holder was noticed before the first wait, not after a retry.
      EXPECT_EQ(passes_.passes, 0) << r.why << ": no waiting";
      bool logged = false;
      for (const std::string& l : log.lines) logged |= l.find("no longer runs") != std::string::npos;
      EXPECT_TRUE(logged) << r.why;
    } else {
      // The results tell the outcomes apart: -2 is an abort by the user, -1 a wait that ran out,
      // and -3 a lock name taken by something that is not a file.
      EXPECT_EQ(got, -2) << r.why << ": waited until Abort";
      EXPECT_TRUE(sink_.has(MSG_STAT, "Waiting for lock " + lock_)) << r.why;
    }
    unlockmbox();
  }
}

TEST_F(SpoolLock, ALockThatIsNotAFileIsNeverBrokenNorWaitedForForEver) {
  ASSERT_EQ(::mkdir(lock_.c_str(), 0700), 0);
  // 4000 seconds is ten times the age at which a plain lock file is broken below, so age alone
  // must not be what spares the directory.
  age_file(lock_, 4000);
  qu::lock_timing().odd_lock_wait_ms = 150;
  for (bool may_break : {true, false}) {
    // The sink is emptied in each round, so the check after the loop sees only the messages of the
    // last round, the one with may_break false.
    sink_.clear();
    EXPECT_EQ(qu::lockmbox_opt(spool_.c_str(), may_break), -3);
    EXPECT_EQ(locked, 0);
    struct stat st;
    ASSERT_EQ(::lstat(lock_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "left alone";
  }
  EXPECT_TRUE(sink_.has(MSG_STAT, "Waiting for lock"));
}

TEST_F(SpoolLock, ASymlinkedSpoolIsLockedBesideTheRealFile) {
  std::string real_dir = dir_.file("real");
  ::mkdir(real_dir.c_str(), 0700);
  std::string real = dir_.write("real/mbox", "From a@x\n\nbody\n");
  std::string link = dir_.file("link-to-spool");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(lockmbox(link.c_str()), 0);
  EXPECT_TRUE(exists(real + ".lock")) << "a delivery agent locking the real file meets it";
  EXPECT_FALSE(exists(link + ".lock"));
  unlockmbox();
  EXPECT_FALSE(exists(real + ".lock"));
}

TEST_F(SpoolLock, BreaksAStaleLockThatNobodyTouches) {
  dir_.write("spool.lock", "0");
  // 400 seconds lies beyond the five minutes of the stale rule, which are 300 seconds.
  age_file(lock_, 400);
  ASSERT_EQ(lockmbox(spool_.c_str()), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_TRUE(exists(lock_)) << "a new lock of ours replaced the stale one";
}

TEST_F(SpoolLock, KeepsAnOldLockWhileTheSpoolKeepsChanging) {
  dir_.write("spool.lock", "");
  age_file(lock_, 400);
  // The holder is still delivering: the spool grows on every pass, then the user aborts.
  passes_.path = spool_;
  passes_.act_at = 1;
  // Each call appends two bytes and books the next pass, so the spool changes in passes 1 to 60
  // and the abort comes with the last write. The lock is as old as the one broken in the test
  // before; only the growing spool protects it.
  passes_.action = [](pass_counter* p) {
    int fd = ::open(p->path.c_str(), O_WRONLY | O_APPEND);
    if (::write(fd, "x\n", 2) != 2) ADD_FAILURE();
    ::close(fd);
    if (p->passes >= 60)
      abortbutton = 1;
    else
      p->act_at = p->passes + 1;
  };
  EXPECT_EQ(qu::lockmbox_opt(spool_.c_str(), true), -2);
  EXPECT_EQ(locked, 0);
  EXPECT_TRUE(exists(lock_));
}

TEST_F(SpoolLock, KeepsAYoungLock) {
  dir_.write("spool.lock", "");
  // Here the spool stands still, so the lock's youth is all that keeps it through 40 passes.
  passes_.act_at = 40;
  passes_.action = [](pass_counter*) { abortbutton = 1; };
  EXPECT_EQ(qu::lockmbox_opt(spool_.c_str(), true), -2);
  EXPECT_TRUE(exists(lock_));
}

TEST_F(SpoolLock, ImportNeverRemovesALockItDidNotMake) {
  std::string users_file = dir_.write("spool.lock", "the user's own notes\n");
  age_file(lock_, 4000);
  // No action is set, so nothing aborts this wait: with breaking forbidden it must end by itself
  // with -1, however old the file is.
  EXPECT_EQ(qu::lockmbox_opt(spool_.c_str(), false), -1);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(qu::test::read_file(users_file), "the user's own notes\n");
}

TEST_F(SpoolLock, UnlockLeavesALockThatIsNoLongerOurs) {
  std::string theirs = dir_.write("theirs", "someone else's");
  ASSERT_EQ(lockmbox(spool_.c_str()), 0);
  // Our lock was broken and another process took the name.
  ASSERT_EQ(::rename(theirs.c_str(), lock_.c_str()), 0);
  unlockmbox();
  EXPECT_TRUE(exists(lock_));
  EXPECT_EQ(locked, 0);
}

TEST_F(SpoolLock, GoesOnWithoutALockWhereTheDirectoryIsNotWritable) {
  // Run as an unprivileged user in a directory it may not write (root ignores permissions).
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // The child gives up its rights for good, which the test process could not undo for the tests
  // after it.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root drops to another user, who can enter the 0755 directory but not write in it. An
    // ordinary user owns the directory, so its write bit has to go instead. Exit codes 10 and 11
    // mean this preparation failed, 1 that the lock behaved wrongly.
    if (::geteuid() == 0) {
      if (::setuid(65534) != 0) _exit(10);
    } else if (::chmod(dir_.path().c_str(), 0555) != 0) {
      _exit(11);
    }
    int r = lockmbox(spool_.c_str());
    // Success with locked still 0 is the sign that reading may go on although no lock file was
    // made.
    _exit(r == 0 && locked == 0 && !exists(lock_) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(dir_.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child that holds a kernel lock on the spool for a while, as a delivery agent does.
pid_t hold_kernel_lock(const std::string& path, bool use_flock, int hold_ms) {
  // The child reports through the pipe once it has the lock, so the caller cannot try the spool
  // too early.
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    int fd = ::open(path.c_str(), O_RDWR);
    bool ok;
    if (use_flock) {
      ok = ::flock(fd, LOCK_EX) == 0;
    } else {
      // Start and length stay zero, which for fcntl means the whole file, including bytes appended
      // later. Such locks belong to a process and never conflict within it, hence the child.
      struct flock fl {};
      fl.l_type = F_WRLCK;
      ok = ::fcntl(fd, F_SETLKW, &fl) == 0;
    }
    if (::write(pipefd[1], ok ? "1" : "0", 1) != 1) _exit(2);
    ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    _exit(0);
  }
  ::close(pipefd[1]);
  char c = 0;
  // With the parent's write end closed, a child that died early gives end of file here instead of
  // a hang. Either failure returns -1, which callers must check.
  if (::read(pipefd[0], &c, 1) != 1 || c != '1') pid = -1;
  ::close(pipefd[0]);
  return pid;
}

TEST_F(SpoolLock, KernelLocksWaitForTheDeliveryAgent) {
  for (bool use_flock : {false, true}) {
    passes_.passes = 0;
    pid_t agent = hold_kernel_lock(spool_, use_flock, 150);
    ASSERT_GT(agent, 0);
    qu::unique_fd fd(::open(spool_.c_str(), O_RDWR));
    EXPECT_EQ(qu::kernel_lock(fd.get(), true), 0) << (use_flock ? "flock" : "fcntl");
    // The wait has to run through the event loop; a blocking lock call would succeed too but leave
    // the counter at 0.
    EXPECT_GT(passes_.passes, 1) << "it waited for the agent";
    fd.reset();
    ::waitpid(agent, nullptr, 0);
  }
}

TEST_F(SpoolLock, KernelLockGivesUpOnAnAgentThatNeverLetsGo) {
  // The agent holds on for 1500 ms, so a limit of 100 ms runs out long before the lock comes free.
  qu::lock_timing().kernel_wait_ms = 100;
  pid_t agent = hold_kernel_lock(spool_, false, 1500);
  ASSERT_GT(agent, 0);
  qu::unique_fd fd(::open(spool_.c_str(), O_RDWR));
  EXPECT_EQ(qu::kernel_lock(fd.get(), true), -1);
  ::kill(agent, SIGKILL);
  ::waitpid(agent, nullptr, 0);
}

}  // namespace
