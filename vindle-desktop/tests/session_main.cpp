/*
 * Runs the desktop tests once GTK has opened a display; without one it prints a hint and returns
 * 1.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "these tests need an X display: run them through scripts/desktop-session.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
