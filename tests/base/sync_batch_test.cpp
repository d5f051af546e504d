// Replacing files in a batch: commits inside a sync_batch are in place at once and made
// durable together by flush().
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fileutil.h"
#include "support/capture_sink.h"

namespace {

// The two points of failure, open and commit, share one result, so a test can stop with
// ASSERT_TRUE before it reads the file.
bool commit_text(const std::string& path, const std::string& text) {
  qu::atomic_file f;
  if (!f.open(path)) return false;
  std::fputs(text.c_str(), f.stream());
  return f.commit();
}

TEST(SyncBatch, CommitsAreInPlaceAtOnceAndFlushSyncsThem) {
  qu::test::temp_dir a, b;
  EXPECT_EQ(qu::sync_batch::active(), nullptr);
  {
    qu::sync_batch batch;
    EXPECT_EQ(qu::sync_batch::active(), &batch);
    // The files lie in two directories, so the batch has more than one directory to make durable.
    ASSERT_TRUE(commit_text(a.file("one"), "1"));
    ASSERT_TRUE(commit_text(b.file("two"), "2"));
    // Both files are read back before flush(): a commit inside a batch must not put off the
    // replacement itself.
    EXPECT_EQ(qu::test::read_file(a.file("one")), "1");
    EXPECT_EQ(qu::test::read_file(b.file("two")), "2");
    EXPECT_TRUE(batch.flush());
    EXPECT_TRUE(batch.flush()) << "nothing left to sync is no failure";
  }
  EXPECT_EQ(qu::sync_batch::active(), nullptr);
}

TEST(SyncBatch, FlushReportsADirectoryItCannotSync) {
  qu::test::temp_dir a;
  qu::sync_batch batch;
  ASSERT_TRUE(commit_text(a.file("one"), "1"));
  // This path was never created, so flush() has to return false although the commit above
  // succeeded.
  EXPECT_FALSE(batch.flush(a.file("missing")));
}

TEST(SyncBatch, BatchesNest) {
  qu::sync_batch outer;
  {
    qu::sync_batch inner;
    EXPECT_EQ(qu::sync_batch::active(), &inner);
  }
  // Leaving the inner scope must bring back the outer batch, not null.
  EXPECT_EQ(qu::sync_batch::active(), &outer);
}

}  // namespace
