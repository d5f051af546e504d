// A large folder's header cache: opening through it gives exactly the records parsing gives,
// a message file changed in any way is parsed again, and a damaged cache is only ignored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "maildir_support.h"
#include "store/fmail.h"
#include "store/header_cache.h"

using qu::test::capture_sink;
using qu::test::mail_dir;

namespace {

std::string addresses(const addr_rec* a) {
  std::string d;
  for (; a; a = a->next)
    d += "[" + std::to_string(a->num_addr) + " " + std::string(a->addr) + " | " +
         std::string(a->name) + " | " + std::string(a->comment) + "]";
  return d;
}

// Every member a record made from a message file has.
std::string dump(const msg_rec* m) {
  std::string d = std::to_string(m->num) + " len " + std::to_string(m->msg_len) + " uid " +
                  std::to_string(m->msg_uid) + " flags " + std::to_string(m->flags);
  const msg_head* h = m->header;
  if (!h) return d + " no header";
  d += " hlen " + std::to_string(h->header_len) + " hflags " + std::to_string(h->flags) +
       " snt " + std::to_string(h->snt_time) + " rcv " + std::to_string(h->rcv_time) +
       " mime " + std::to_string(h->mime_type) + "\n subject " + std::string(h->subject) +
       "\n keys " + std::string(h->thread_keys.data(), h->thread_keys.size()) + "\n from " +
       addresses(h->from) + "\n to " + addresses(h->to) + "\n sender " + addresses(h->sender) +
       "\n cc " + addresses(h->cc) + "\n bcc " + addresses(h->bcc) + "\n fields";
  for (const field_rec* f = h->other_fields; f; f = f->next)
    d += " [" + std::to_string(f->f_num) + " " + std::string(f->f_name) + ": " +
         std::string(f->f_line) + "]";
  return d;
}

std::vector<std::string> dump_folder(folder_rec* f) {
  std::vector<std::string> r;
  for (msg_rec* m = f->messages; m; m = m->next) r.push_back(dump(m));
  return r;
}

// Messages of many forms: several recipients, encoded words, folded lines, thread fields,
// MIME types, with and without our status line, read and unread.
std::string varied_message(int i) {
  std::string t;
  if (i % 3 != 0) t += std::string("QUENDAstatus: ") + (i % 2 ? "0002" : "0000") + "\n";
  t += "Received: from relay" + std::to_string(i) + ".example.net\n\tby mx.example.org; Mon, 4 Mar 2024 10:00:00 +0000\n";
  t += "From: \"Ann " + std::to_string(i) + "\" <ann" + std::to_string(i) + "@example.org> (the sender)\n";
  t += "To: bob@example.org, =?UTF-8?B?w6lsaXNl?= <elise@example.org>,\n carl@example.net\n";
  if (i % 4 == 0) t += "Cc: dora@example.com\nSender: list@example.org\n";
  t += "Subject: =?ISO-8859-1?Q?caf=E9?= number " + std::to_string(i) + "\n";
  t += "Date: Tue, " + std::to_string(1 + i % 28) + " May 2024 0" + std::to_string(i % 10) + ":15:00 +0200\n";
  t += "Message-ID: <m" + std::to_string(i) + "@example.org>\n";
  if (i > 1) t += "In-Reply-To: <m" + std::to_string(i - 1) + "@example.org>\nReferences: <m1@example.org>\n <m" + std::to_string(i - 1) + "@example.org>\n";
  if (i % 5 == 0) t += "Content-Type: multipart/mixed; boundary=\"b\"\nContent-Length: 42\n";
  if (i % 7 == 0) t += "X-RDate: Wed, 6 Mar 2024 11:00:00 +0000\n";
  t += "X-Mailer: test " + std::to_string(i) + "\n\nbody " + std::to_string(i) + "\n";
  return t;
}

struct cached_folder : ::testing::Test {
  capture_sink sink;
  mail_dir md;
  folder_rec* box = nullptr;
  static constexpr int kCount = 40;

  void SetUp() override {
    b_putcfg_int(nullptr, "mincache", 10);
    for (int i = 1; i <= kCount; ++i) md.put("box", i, varied_message(i), i % 2 == 1);
    md.put("box", 90, "", false);  // an empty file is no message
    ASSERT_EQ(md.open(), 0);
    box = get_mh_folder_by_name("box");
    ASSERT_NE(box, nullptr);
    usleep(60000);  // the files are a moment old: the cache keeps them
  }
  void TearDown() override { b_delcfg_str(nullptr, "mincache"); }

  std::string cache_path() const { return md.path("box/.cache/headers"); }
  // The records of the folder parsed from the files alone (the cache put aside meanwhile).
  std::vector<std::string> parsed() {
    std::string aside = md.tmp.file("aside");
    bool had = rename(cache_path().c_str(), aside.c_str()) == 0;
    b_putcfg_int(nullptr, "mincache", 100000);
    unsigned cached = box->status & FF_CACHED;
    box->status &= ~FF_CACHED;
    EXPECT_EQ(box->open(box, 0), 0);
    auto r = dump_folder(box);
    box->close(box);
    box->status |= cached;
    b_putcfg_int(nullptr, "mincache", 10);
    if (had) rename(aside.c_str(), cache_path().c_str());
    return r;
  }
  std::vector<std::string> opened() {
    EXPECT_EQ(box->open(box, 0), 0);
    auto r = dump_folder(box);
    box->close(box);
    return r;
  }
  struct stat cache_stat() const {
    struct stat st {};
    stat(cache_path().c_str(), &st);
    return st;
  }
};

TEST_F(cached_folder, RecordsFromTheCacheAreTheRecordsParsing) {
  std::vector<std::string> want = parsed();
  ASSERT_EQ(want.size(), static_cast<size_t>(kCount));
  EXPECT_FALSE(qu::test::exists(cache_path()));

  EXPECT_EQ(opened(), want);  // parses, and writes the cache
  EXPECT_TRUE(box->status & FF_CACHED);
  struct stat first = cache_stat();
  ASSERT_GT(first.st_size, 0);
  qu::header_cache probe({0, 0});
  ASSERT_TRUE(probe.load(cache_path()));
  EXPECT_EQ(probe.entries(), static_cast<size_t>(kCount));

  // every record restored: the cache is not written again
  EXPECT_EQ(opened(), want);
  struct stat second = cache_stat();
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

  // the same in a folder read with the full header: the short records are not taken for it
  box->status &= ~FF_SHORT_HEADERS;
  std::vector<std::string> full = parsed();
  EXPECT_NE(full, want);
  EXPECT_EQ(opened(), full);
  EXPECT_EQ(opened(), full);
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

// Each change to the folder after its cache was made: the records are those parsing gives.
TEST_F(cached_folder, AChangedMessageFileIsParsedAgain) {
  struct change {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<change> changes = {
      {"rewritten in place, same length",
       [&] {
         std::string p = md.path("box/3"), t = qu::test::read_file(p);
         t.replace(t.find("number 3"), 8, "NUMBER 3");
         FILE* f = std::fopen(p.c_str(), "r+");
         std::fwrite(t.data(), 1, t.size(), f);
         std::fclose(f);
       }},
      {"marked read by its times", [&] { qu::test::set_read_state(md.path("box/5"), false); }},
      {"marked unread by its times", [&] { qu::test::set_read_state(md.path("box/6"), true); }},
      {"another file put in its place",
       [&] {
         std::string other = md.tmp.write("elsewhere", varied_message(77));
         rename(other.c_str(), md.path("box/8").c_str());
       }},
      {"read by another program (its access time only)",
       [&] {
         // 15 has no status line and is unread by its times: a plain read moves its access
         // time and nothing else, so the file's identity stays the one cached.
         struct stat before {}, after {};
         std::string p = md.path("box/15");
         ASSERT_EQ(stat(p.c_str(), &before), 0);
         ASSERT_LE(before.st_atim.tv_sec, before.st_mtim.tv_sec);
         EXPECT_FALSE(qu::test::read_file(p).empty());
         ASSERT_EQ(stat(p.c_str(), &after), 0);
         if (after.st_atim.tv_sec == before.st_atim.tv_sec)
           GTEST_SKIP() << "this file system does not keep access times";
         EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
       }},
      {"removed", [&] { unlink(md.path("box/9").c_str()); }},
      {"a new message", [&] { md.put("box", 41, varied_message(41), true); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    opened();  // the cache is up to date
    usleep(60000);
    struct stat before = cache_stat();
    c.make();
    usleep(60000);
    std::vector<std::string> want = parsed();
    EXPECT_EQ(opened(), want);
    EXPECT_NE(cache_stat().st_ino, before.st_ino) << "the cache was not made anew";
    EXPECT_EQ(opened(), want);
  }
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

// A read-only folder takes a message without our status line as its header says, whatever
// its times: an unread mark its times gave when the cache was made does not hold there.
TEST_F(cached_folder, AFolderMadeReadOnlyShowsWhatParsingShows) {
  opened();  // the cache holds the records as read in the writable folder
  ASSERT_TRUE(qu::test::exists(cache_path()));
  box->status |= FF_READONLY;
  std::vector<std::string> want = parsed();
  EXPECT_EQ(opened(), want);
  EXPECT_EQ(opened(), want);
  box->status &= ~FF_READONLY;
  EXPECT_EQ(opened(), parsed());
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

TEST_F(cached_folder, ADamagedCacheIsIgnoredAndMadeAnew) {
  std::vector<std::string> want = parsed();
  opened();
  std::string good = qu::test::read_file(cache_path());
  ASSERT_GT(good.size(), 100u);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  const std::vector<std::pair<const char*, std::string>> damage = {
      {"empty", ""},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"a byte changed", flipped},
      {"another form", "QUENDA-HEADER-CACHE 9\n" + good.substr(22)},
      {"text", "From: ann@example.org\n\nhello\n"},
  };
  for (const auto& [what, bytes] : damage) {
    SCOPED_TRACE(what);
    qu::test::temp_dir scratch;
    std::string tmp = scratch.write("c", bytes);
    ASSERT_EQ(rename(tmp.c_str(), cache_path().c_str()), 0);
    qu::header_cache probe({0, 0});
    EXPECT_FALSE(probe.load(cache_path()));
    EXPECT_EQ(opened(), want);
    EXPECT_EQ(qu::test::read_file(cache_path()), good);  // made anew, whole
  }
  EXPECT_TRUE(sink.of_kind(MSG_WARN).empty());
}

// A copy left by a run killed while writing the cache goes with the next writing; a young one,
// which another run may be writing now, stays.
TEST_F(cached_folder, ACopyLeftByAKilledRunIsRemovedWhenOld) {
  opened();
  std::string old_copy = md.path("box/.cache/headers.k1Ll3d"), young = md.path("box/.cache/headers.n0wOK");
  md.tmp.write("Mail/box/.cache/headers.k1Ll3d", "half a cache");
  md.tmp.write("Mail/box/.cache/headers.n0wOK", "being written");
  struct timeval long_ago[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimes(old_copy.c_str(), long_ago), 0);
  md.put("box", 50, varied_message(50), true);  // the cache is written anew
  usleep(60000);
  opened();
  EXPECT_FALSE(qu::test::exists(old_copy));
  EXPECT_TRUE(qu::test::exists(young));
  EXPECT_TRUE(qu::test::exists(cache_path()));
}

// A file changed less than a moment before the folder was read could change again within the
// same tick of the file system's clock without showing it: it is not kept.
TEST(HeaderCache, FilesChangedJustNowAreNotKept) {
  msg_rec m;
  m.num = 4;
  m.header = new msg_head;
  m.header->subject = "kept?";
  struct change_time {
    long age_ns;
    long nsec;  // 0: a file system of whole seconds
    bool kept;
  };
  const std::vector<change_time> cases = {
      {0, 123, false},         {20000000, 123, false}, {49000000, 123, false},
      {80000000, 123, true},   {5000000000, 123, true}, {500000000, 0, false},
      {2000000000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.age_ns) + " ns ago, fraction " + std::to_string(c.nsec));
    qu::file_identity id;
    id.ino = 7;
    id.size = 100;
    id.ctime_sec = 1700000000;
    id.ctime_nsec = c.nsec;
    long total = c.nsec + c.age_ns;
    struct timespec now = {static_cast<time_t>(1700000000 + total / 1000000000), total % 1000000000};
    qu::header_cache cache(now);
    cache.add(&m, id);
    EXPECT_TRUE(cache.changed());
    qu::header_cache back({0, 0});
    ASSERT_TRUE(back.take(cache.file_bytes()));
    EXPECT_EQ(back.entries(), c.kept ? 1u : 0u);
  }
  discard_message_header(&m);
}

// The directory's listing is taken from the cache only for the very directory it was made of,
// and not kept when the directory changed just before it was read.
TEST(HeaderCache, TheListingHoldsForTheDirectoryAsItWas) {
  qu::file_identity dir;
  dir.ino = 12;
  dir.size = 4096;
  dir.mtime_sec = dir.ctime_sec = 1700000000;
  dir.mtime_nsec = dir.ctime_nsec = 500;
  const std::vector<long> nums = {1, 2, 5, 700};
  struct timespec later = {1700000001, 0}, soon = {1700000000, 20000500};
  for (bool just_changed : {false, true}) {
    SCOPED_TRACE(just_changed ? "changed just now" : "changed a second before");
    qu::header_cache made(just_changed ? soon : later);
    made.set_listing(dir, nums);
    EXPECT_TRUE(made.changed());
    qu::header_cache back({0, 0});
    ASSERT_TRUE(back.take(made.file_bytes()));
    std::vector<long> got;
    EXPECT_EQ(back.listing(dir, &got), !just_changed);
    if (!just_changed) {
      EXPECT_EQ(got, nums);
    }
    qu::file_identity touched = dir;
    ++touched.mtime_nsec;
    EXPECT_FALSE(back.listing(touched, &got));
    // the same listing again is no change; another one is
    qu::header_cache next(later);
    ASSERT_TRUE(next.take(made.file_bytes()));
    next.set_listing(dir, nums);
    EXPECT_EQ(next.changed(), just_changed);
    next.set_listing(dir, {1, 2});
    EXPECT_TRUE(next.changed());
  }
}

}  // namespace
