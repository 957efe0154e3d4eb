// Allocation hooks that end the process instead of returning null, and the
// platform constants, and the software version that runs.
#include "cairn/platform/ppc/platform.h"
#include "loadmod/heap/heap.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

using namespace ose::test;

TEST(MemHpa, AllocatesOrEndsTheProcess) {
  in_kernel([] {
    void* block = mem_hpa::alloc(100);
    ASSERT_NE(block, nullptr);
    block = mem_hpa::realloc(block, 5000);
    ASSERT_NE(block, nullptr);
    loadmod::free(block);
    for (int call = 0; call < 2; ++call) {
      EXPECT_FALSE(returns([&] {
        loadmod::heap_inject_exhaustion(1);
        if (call == 0)
          mem_hpa::alloc(10);
        else
          mem_hpa::realloc(nullptr, 10);
      })) << call;
      loadmod::heap_inject_exhaustion(0);
    }
  });
}

// The version is main's; a process keeps what it found (the version that
// runs does not change while its module runs), another asks main anew.
TEST(SoftwareVersion, MainsVariableKeptByTheProcessThatAsked) {
  in_kernel([] {
    std::string version = "unchanged";
    getSoftwareVersion(version);
    EXPECT_EQ(version, "unchanged") << "no main";
    const ose::PROCESS main = spawn("main", 16, [] { ose::receive(ose::kAnySignal); });
    getSoftwareVersion(version);
    EXPECT_EQ(version, "unchanged") << "a main without VERSION";
    ose::set_env(main, "VERSION", "V1");
    getSoftwareVersion(version);
    EXPECT_EQ(version, "V1");
    ose::set_env(main, "VERSION", "V2");
    getSoftwareVersion(version);
    EXPECT_EQ(version, "V1") << "kept";
    std::string other;
    EXPECT_TRUE(returns([&] { getSoftwareVersion(other); }));
    EXPECT_EQ(other, "V2");
  });
}

TEST(PlatformConstants, AsTheFrameworkAssumes) {
  EXPECT_EQ(system_heap_mem_available(false), 500000u);
  EXPECT_EQ(cairn_config::availFileSizeOnStore(), 25165824u);
  EXPECT_TRUE(cairn_config::software_version.empty());
}

}  // namespace
}  // namespace cairn
