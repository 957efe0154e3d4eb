// Allocation hooks that end the process instead of returning null, and the
// platform constants.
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

TEST(PlatformConstants, AsTheFrameworkAssumes) {
  EXPECT_EQ(system_heap_mem_available(false), 500000u);
  EXPECT_EQ(cairn_config::availFileSizeOnStore(), 25165824u);
  EXPECT_TRUE(cairn_config::software_version.empty());
}

}  // namespace
}  // namespace cairn
