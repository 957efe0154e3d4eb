// The module tests' kernels fail a test whose body's process was ended
// before the body returned, where a killed body would pass unseen.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ose/ose.h"
#include "runtime_fixture.h"

namespace loadmod::test {
namespace {

void kill_self() { ose::kill_proc(ose::current_process()); }

TEST(RuntimeFixture, ABodyWhoseProcessIsKilledFailsItsTest) {
  EXPECT_NONFATAL_FAILURE(in_fresh_kernel_to_the_end([](const std::string&) { kill_self(); }),
                          "the test body's process ended before the body returned");
  EXPECT_NONFATAL_FAILURE(in_module(kill_self), "the test body's process ended before the body returned");
}

TEST(RuntimeFixture, ABodyThatReturnsPasses) {
  bool ran = false;
  in_fresh_kernel_to_the_end([&](const std::string& root) { ran = !root.empty(); });
  EXPECT_TRUE(ran);
  in_module([&] { ran = false; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace loadmod::test
