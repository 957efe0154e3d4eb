// The main of every test program: GoogleTest's own, and in sanitizer builds
// the leak check at the end of the tests, while the program's globals still
// hold what they hold (the sanitizer's own check at exit comes after their
// destruction).
#include <gtest/gtest.h>

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
#if defined(APPLIANCE_SANITIZE)
  __lsan_do_leak_check();
#endif
  return status;
}
