// main() of every GUI test program: starts a private Xvfb (unless QUENDA_TEST_DISPLAY names a
// display to use), initialises the toolkit once and runs the tests.
#include <gtest/gtest.h>

#include "gui_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qu::test::start_test_display()) {
    std::fprintf(stderr, "gui test: could not start a virtual X server\n");
    return 1;
  }
  int r = RUN_ALL_TESTS();
  qu::test::stop_test_display();
  return r;
}
