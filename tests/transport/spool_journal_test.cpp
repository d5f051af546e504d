// What the next incorporation does with the journal a killed one left, for each state the
// journal and the folder can be in: a message is dropped from the spool without being filed
// again only where its file is there as we wrote it; anything else is filed (again).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "transport/mbox_reader.h"
#include "transport/spool.h"
#include "transport/spool_fixture.h"
#include "transport/spool_private.h"

// Every sync of a file system made while a spool is watched, with the spool's size then.
std::string watched_spool;
std::vector<off_t> spool_size_at_sync;

extern "C" int syncfs(int fd) {
  using real_fn = int (*)(int);
  static real_fn real = reinterpret_cast<real_fn>(::dlsym(RTLD_NEXT, "syncfs"));
  struct stat st;
  if (!watched_spool.empty())
    spool_size_at_sync.push_back(::stat(watched_spool.c_str(), &st) == 0 ? st.st_size : -1);
  return real(fd);
}

namespace {

using qu::test::field_of;
using qu::test::mbox_msg;
using qu::test::read_file;

std::string boot_id() {
  std::string id = read_file("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

std::string hex(uint64_t v) {
  char b[20];
  std::snprintf(b, sizeof b, "%016" PRIx64, v);
  return b;
}

// A message of the spool as the reader gave it, its text copied.
struct spool_msg {
  off_t start = 0, end = 0;
  std::string text;
};

// The spool's three messages as the reader sees them, and the files a case places.
// Lines are of the current version (3) unless a case says otherwise.
struct scene {
  qu::test::mail_store& store;
  std::string journal;
  std::vector<spool_msg> msgs;
  std::string inbox(long n) const { return store.maildir + "/inbox/" + std::to_string(n); }
  std::string body(int i) const { return msgs[i].text.substr(msgs[i].text.find("\n\n") + 2); }
  std::string subject(int i) const { return field_of(msgs[i].text, "Subject"); }
  // A file of message i as incorporation writes it: our header, then the body as it came.
  std::string ours(int i) const { return "Subject: " + subject(i) + "\nX-Ours: 1\n\n" + body(i); }
  std::string head(int version, const std::string& boot = boot_id()) const {
    struct stat st;
    ::stat(store.spool.c_str(), &st);
    return "QUENDA-SPOOL-JOURNAL " + std::to_string(version) + " " + boot + " " +
           std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  }
  std::string numbers(int i, uint64_t digest) const {
    return std::to_string(msgs[i].start) + " " + std::to_string(msgs[i].end - msgs[i].start) +
           " " + hex(digest);
  }
  // "W" for message i, whose file `file` (its bytes) is to be named `path`. Version 3 digests
  // the message's bytes before its body, version 2 all of them.
  std::string written(int i, const std::string& file, const std::string& path,
                      int version = 3) const {
    const std::string& text = msgs[i].text;
    return w_line(i, qu::spool_digest(version == 3 ? before_body(i) : text), file, path);
  }
  std::string before_body(int i) const {
    return msgs[i].text.substr(0, msgs[i].text.size() - body(i).size());
  }
  std::string w_line(int i, uint64_t digest, const std::string& file, const std::string& path) const {
    size_t head_len = file.find("\n\n") + 2;
    return "W " + numbers(i, digest) + " " + std::to_string(file.size()) + " " +
           std::to_string(head_len) + " " + hex(qu::digest64(file.data(), head_len)) + " " + path +
           "\n";
  }
  std::string staged_v1(int i, const std::string& path) const {
    return "P " + numbers(i, fnv1a(msgs[i].text)) + " " + path + "\n";
  }
};

struct journal_case {
  const char* what;
  std::string mbox;  // the spool: three messages
  std::function<std::string(const scene&)> journal;
  std::function<void(const scene&)> place;  // files in the folder before the run
  std::vector<std::string> subjects;        // of the inbox's files afterwards, by number
  int filed_before;                         // messages the run drops as filed before
};

void put(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A spool of three different messages.
std::string three_messages() {
  return mbox_msg("m1") + mbox_msg("m2", "second\n") + mbox_msg("m3", "third\n");
}

// The messages of the store's spool as the reader gives them, their texts copied.
std::vector<spool_msg> spool_messages(const qu::test::mail_store& store) {
  std::vector<spool_msg> msgs;
  qu::unique_fd fd(::open(store.spool.c_str(), O_RDONLY));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return msgs;
  qu::mbox_reader reader(fd.get(), st.st_size);
  qu::mbox_message m;
  while (reader.next(m) == 1) msgs.push_back({m.start, m.end, std::string(m.text)});
  return msgs;
}

// The spool's identity, as its journal is named by it.
qu::spool_id spool_identity(const qu::test::mail_store& store) {
  struct stat st {};
  EXPECT_EQ(::stat(store.spool.c_str(), &st), 0);
  return {st.st_dev, st.st_ino, qu::resolve_spool_path(store.spool.c_str())};
}

const std::string kOther = "Subject: other\n\nanother program's message\n";

TEST(SpoolJournal, EachStateALeftJournalCanBeInIsResolvedWithoutLossOrDouble) {
  const std::string three = three_messages();
  // The same message delivered twice, then another.
  const std::string twice = mbox_msg("m1") + mbox_msg("m1") + mbox_msg("m3", "third\n");
  const std::vector<journal_case> cases = {
      {"written straight into the inbox, the file is there", three,
       [](const scene& s) { return s.head(3) + s.written(0, s.ours(0), s.inbox(1)); },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m2", "m3"}, 1},
      {"killed before the file got its name", three,
       [](const scene& s) { return s.head(3) + s.written(0, s.ours(0), s.inbox(1)); },
       [](const scene&) {}, {"m1", "m2", "m3"}, 0},
      {"the number was another program's meanwhile", three,
       [](const scene& s) { return s.head(3) + s.written(0, s.ours(0), s.inbox(1)); },
       [](const scene& s) { put(s.inbox(1), kOther); }, {"other", "m1", "m2", "m3"}, 0},
      {"the number was taken and the next one given", three,
       [](const scene& s) {
         return s.head(3) + s.written(0, s.ours(0), s.inbox(1)) + s.written(0, s.ours(0), s.inbox(2));
       },
       [](const scene& s) {
         put(s.inbox(1), kOther);
         put(s.inbox(2), s.ours(0));
       },
       {"other", "m1", "m2", "m3"}, 1},
      {"the file there holds another body", three,
       [](const scene& s) { return s.head(3) + s.written(0, s.ours(0), s.inbox(1)); },
       [](const scene& s) {
         std::string changed = s.ours(0);
         changed.back() = '?';
         put(s.inbox(1), changed);
       },
       {"m1", "m1", "m2", "m3"}, 0},
      {"two messages written, the second killed before its name", three,
       [](const scene& s) {
         return s.head(3) + s.written(0, s.ours(0), s.inbox(1)) + s.written(1, s.ours(1), s.inbox(2));
       },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m2", "m3"}, 1},
      {"a torn last line is not believed", three,
       [](const scene& s) {
         std::string w = s.written(0, s.ours(0), s.inbox(1));
         return s.head(3) + w.substr(0, w.size() - 1);
       },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m1", "m2", "m3"}, 0},
      {"a journal of an earlier start of the machine", three,
       [](const scene& s) {
         return s.head(3, "00000000-0000-0000-0000-000000000000") + s.written(0, s.ours(0), s.inbox(1));
       },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m1", "m2", "m3"}, 0},
      {"the message's bytes before its body are not those written", three,
       [](const scene& s) {
         // Message 1's line with the digest of message 2: another message was at this place.
         return s.head(3) + s.w_line(0, qu::spool_digest(s.before_body(1)), s.ours(0), s.inbox(1));
       },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m1", "m2", "m3"}, 0},
      {"the same message twice, the second's foreseen number given to the first", twice,
       [](const scene& s) {
         // The second's line names the first's file, which holds the very same bytes: only the
         // last line naming a path tells whose it is.
         return s.head(3) + s.written(0, s.ours(0), s.inbox(1)) + s.written(1, s.ours(1), s.inbox(2)) +
                s.written(0, s.ours(0), s.inbox(2));
       },
       [](const scene& s) {
         put(s.inbox(1), kOther);
         put(s.inbox(2), s.ours(0));
       },
       {"other", "m1", "m1", "m3"}, 1},
      {"an earlier version's journal: its W line digests the whole message", three,
       [](const scene& s) { return s.head(2) + s.written(0, s.ours(0), s.inbox(1), 2); },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m2", "m3"}, 1},
      {"an earlier version's journal: filed, then not filed", three,
       [](const scene& s) {
         return s.head(1) + s.staged_v1(0, s.store.maildir + "/.ftemp/1") + "F\n" +
                s.staged_v1(1, s.store.maildir + "/.ftemp/1") + "X\n";
       },
       [](const scene& s) { put(s.inbox(1), s.ours(0)); }, {"m1", "m2", "m3"}, 1},
      {"an earlier version's journal killed after the rules moved the file", three,
       [](const scene& s) { return s.head(1) + s.staged_v1(0, s.store.maildir + "/.ftemp/1"); },
       [](const scene& s) {
         put(s.inbox(1), s.ours(0));
         // Its second name beside the journal: the staging name is gone, so it was filed.
         ASSERT_EQ(::link(s.inbox(1).c_str(), (s.journal + ".pending").c_str()), 0);
       },
       {"m1", "m2", "m3"}, 1},
  };
  for (const journal_case& c : cases) {
    SCOPED_TRACE(c.what);
    qu::test::capture_sink sink;
    qu::test::mail_store store;
    store.write_spool(c.mbox);
    scene s{store, {}, spool_messages(store)};
    ASSERT_EQ(s.msgs.size(), 3u);
    const std::string journal = qu::spool_state_file(store.maildir, spool_identity(store), true);
    s.journal = journal;
    put(journal, c.journal(s));
    c.place(s);

    // What it files now; the rest it drops as filed before.
    EXPECT_EQ(inc_mail(store.spool.c_str(), 1, nullptr), 3 - c.filed_before);
    std::vector<std::string> subjects;
    for (const std::string& f : store.inbox_files()) subjects.push_back(field_of(f, "Subject"));
    EXPECT_EQ(subjects, c.subjects);
    EXPECT_EQ(store.spool_text(), "");
    EXPECT_NE(::access(journal.c_str(), F_OK), 0) << "the journal ends with the spool emptied";
    EXPECT_NE(::access((journal + ".pending").c_str(), F_OK), 0);
  }
}

// A run killed after its files got their names but before its sync leaves them perhaps not yet
// on disk. The next run finds every message filed; it must still make them durable before it
// empties the spool, or a power cut could lose them with the spool already empty.
TEST(SpoolJournal, MessagesFiledByAKilledRunAreSyncedBeforeTheSpoolForgetsThem) {
  qu::test::capture_sink sink;
  qu::test::mail_store store;
  const std::string mbox = three_messages();
  store.write_spool(mbox);
  scene s{store, {}, spool_messages(store)};
  ASSERT_EQ(s.msgs.size(), 3u);
  const std::string journal = qu::spool_state_file(store.maildir, spool_identity(store), true);
  std::string lines = s.head(3);
  for (int i = 0; i < 3; ++i) {
    lines += s.written(i, s.ours(i), s.inbox(i + 1));
    put(s.inbox(i + 1), s.ours(i));
  }
  put(journal, lines);

  watched_spool = store.spool;
  spool_size_at_sync.clear();
  EXPECT_EQ(inc_mail(store.spool.c_str(), 1, nullptr), 0) << "nothing filed again";
  watched_spool.clear();
  EXPECT_EQ(store.spool_text(), "");
  ASSERT_FALSE(spool_size_at_sync.empty()) << "the files were never synced";
  EXPECT_EQ(spool_size_at_sync.front(), static_cast<off_t>(mbox.size()))
      << "synced only after the spool was emptied";
}

// A kill in the middle of a journal write can leave a line cut in its path, and the cut path
// may name another file: an earlier delivery of the same message, as 1 where 12 was meant. The
// next run must not make that piece a whole line that a third run (after a second kill) believes.
TEST(SpoolJournal, ATornLastLineIsNotBelievedAfterASecondKillEither) {
  qu::test::capture_sink sink;
  qu::test::mail_store store;
  store.write_spool(three_messages());
  scene s{store, {}, spool_messages(store)};
  ASSERT_EQ(s.msgs.size(), 3u);
  const qu::spool_id id = spool_identity(store);
  const std::string journal = qu::spool_state_file(store.maildir, id, true);
  const std::string line = s.written(0, s.ours(0), s.inbox(12));
  ASSERT_EQ(line.substr(line.size() - 3), "12\n");
  put(journal, s.head(3) + line.substr(0, line.size() - 2));
  put(s.inbox(1), s.ours(0));  // the same message, delivered and filed before
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    qu::spool_journal j;  // each run is killed: it leaves its journal as it is
    j.open(store.maildir, id);
    const spool_msg& m = s.msgs[0];
    EXPECT_FALSE(j.filed_before(m.start, m.end - m.start, m.text));
  }
}

}  // namespace
