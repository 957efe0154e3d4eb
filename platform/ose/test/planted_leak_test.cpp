// A leak planted on purpose: its test passes, and the leak check at the end
// of the program fails it (ctest expects that failure).
#include <gtest/gtest.h>

namespace {

int* volatile g_last = nullptr;

TEST(LeakCheck, APlantedLeakFailsItsTestProgram) {
  g_last = new int(47);
  g_last = nullptr;  // the only pointer to it is gone
  SUCCEED();
}

}  // namespace
