#include <gtest/gtest.h>
#include "ose/kernel.h"
TEST(Kernel, Runs) {
  ose::KernelConfig c;
  EXPECT_EQ(ose::run(c, "t", [] {}), 0);
}
