// Emptying a folder first carries out what was scheduled for its messages; a message whose move
// to another folder did not happen is not removed with the rest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/evloop.h"
#include "maildir_support.h"

using qu::test::capture_sink;
using qu::test::exists;
using qu::test::mail_dir;

namespace {

int g_passes = 0;
// Abort pressed once, on the first pass of the event loop.
void abort_once(void*) {
  if (++g_passes == 1) abortbutton = 1;
}

TEST(EmptyFolder, AMoveThatDidNotHappenKeepsItsMessage) {
  struct {
    const char* name;
    bool destination_full;  // else Abort is pressed once while the move is due
  } cases[] = {{"destination full", true}, {"abort pressed once", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_sink sink;
    mail_dir md;
    md.put_msg("box", 1, "to keep elsewhere", true);
    md.put_msg("box", 2, "to go", true);
    mkdir(md.path("dest").c_str(), 0700);
    if (c.destination_full)
      for (int i = 1; i <= MAX_MSG_IN_FOLDER; ++i)
        md.tmp.write("Mail/dest/" + std::to_string(i), "x");
    ASSERT_EQ(md.open(), 0);
    folder_rec* box = get_mh_folder_by_name("box");
    folder_rec* dest = get_mh_folder_by_name("dest");
    ASSERT_EQ(box->open(box, 0), 0);
    msg_rec* keep = box->messages;
    ASSERT_NE(keep, nullptr);
    ASSERT_EQ(keep->num, 1);
    keep->flags |= MF_MOVE;
    keep->folder = dest;

    g_passes = 0;
    if (!c.destination_full) qu::the_core_loop().set_pass_hook(abort_once, nullptr);
    int r = box->empty(box);
    qu::the_core_loop().set_pass_hook(nullptr, nullptr);
    abortbutton = 0;

    EXPECT_EQ(r, -1);
    EXPECT_TRUE(exists(md.path("box/1"))) << "neither moved nor kept: lost";
  }
}

}  // namespace
