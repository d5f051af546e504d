// The waiting loops under the real toolkit: while a child runs or a socket stays silent, the
// windows keep being redrawn, toolkit timers run, and Abort ends a network wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "base/evloop.h"
#include "base/report.h"
#include "support/capture_sink.h"
#include "support/gui/gui_support.h"
#include "transport/child.h"

#include <forms.h>

namespace {

// The toolkit behind the event-loop seam, as the program installs it.
class toolkit_loop : public qu::event_loop {
 public:
  void check_once() override { fl_check_forms(); }
  int x_fd() const override { return fl_get_display() ? ConnectionNumber(fl_get_display()) : -1; }
  long add_timer(long, qu::timer_fn, void*) override { return -1; }
  void remove_timer(long) override {}
};

struct installed_loop {
  toolkit_loop loop;
  installed_loop() { qu::set_event_loop(&loop); }
  ~installed_loop() { qu::set_event_loop(nullptr); }
};

int draws = 0;
int count_draws(FL_OBJECT*, int event, FL_Coord, FL_Coord, int, void*) {
  if (event == FL_DRAW) ++draws;
  return 0;
}

FL_FORM* make_form(const char* title) {
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 200, 100);
  fl_add_free(FL_NORMAL_FREE, 10, 10, 180, 80, "", count_draws);
  fl_end_form();
  fl_show_form(form, FL_PLACE_FREE, FL_FULLBORDER, title);
  qu::test::pump_events(200);
  return form;
}

TEST(WaitUnderToolkit, WindowsAreRedrawnWhileAChildRuns) {
  ASSERT_TRUE(qu::test::init_toolkit());
  qu::test::capture_sink sink;
  installed_loop loop;
  init_procs();
  FL_FORM* form = make_form("Quenda child wait");
  draws = 0;
  // The child itself hides and shows our window: the redraw that follows can only happen while
  // exec_child is still waiting for it.
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  int code = exec_child(
      "sh -c 'w=$(xdotool search --name \"Quenda child wait\" | head -1) && "
      "xdotool windowunmap --sync $w && xdotool windowmap --sync $w && sleep 0.3'",
      &p);
  EXPECT_EQ(code, 0);
  EXPECT_GT(draws, 0);
  fl_hide_form(form);
  fl_free_form(form);
  close_procs();
}

int timeouts = 0;
void on_timeout(int, void*) { ++timeouts; }
void press_abort(int, void*) { abortbutton = 1; }

TEST(WaitUnderToolkit, ToolkitTimersRunAndAbortEndsASilentWait) {
  ASSERT_TRUE(qu::test::init_toolkit());
  qu::test::capture_sink sink;
  installed_loop loop;
  init_procs();
  timeouts = 0;
  fl_add_timeout(30, on_timeout, nullptr);
  pinfo p;
  init_pinfo(&p);
  p.flags = CHILD_WAIT;
  EXPECT_EQ(exec_child("sleep 0.2", &p), 0);
  EXPECT_EQ(timeouts, 1);

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fl_add_timeout(100, press_abort, nullptr);
  long long t0 = qu::monotonic_ms();
  EXPECT_EQ(my_check_io_forms(sv[0], 0), -2);
  EXPECT_LT(qu::monotonic_ms() - t0, 2000);
  EXPECT_EQ(abortbutton, 0);
  ::close(sv[0]);
  ::close(sv[1]);
  close_procs();
}

}  // namespace
