// The kernel's list of signal buffers, and the checks of what it trusts.

#include <gtest/gtest.h>

#include <vector>

#include "records.h"

namespace ose::detail {
namespace {

class Buffers : public testing::Test {
 protected:
  SigHeader* buffer(int i) { return &headers_[i]; }

  // The list's buffers from head to tail, and the same walked back from tail.
  std::vector<int> forward() const {
    std::vector<int> order;
    for (SigHeader* h = list.head; h; h = h->next) order.push_back(int(h - headers_));
    return order;
  }
  std::vector<int> backward() const {
    std::vector<int> order;
    for (SigHeader* h = list.tail; h; h = h->prev) order.insert(order.begin(), int(h - headers_));
    return order;
  }

  SigList list;

 private:
  SigHeader headers_[4] = {};
};

TEST_F(Buffers, UnlinkAnywhereKeepsTheRestInOrder) {
  struct Case {
    int unlinked;
    std::vector<int> left;
  };
  const Case cases[] = {{0, {1, 2, 3}}, {1, {0, 2, 3}}, {3, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unlinked);
    list = SigList{};
    for (int i = 0; i < 4; ++i) list.push_back(buffer(i));
    list.unlink(buffer(c.unlinked));
    EXPECT_EQ(forward(), c.left);
    EXPECT_EQ(backward(), c.left);
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(buffer(c.unlinked)->next, nullptr);
    EXPECT_EQ(buffer(c.unlinked)->prev, nullptr);
  }
}

TEST_F(Buffers, TheLastUnlinkLeavesAnEmptyList) {
  list.push_back(buffer(0));
  list.unlink(buffer(0));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0u);
  list.push_back(buffer(1));
  EXPECT_EQ(forward(), std::vector<int>{1});
}

TEST_F(Buffers, UnlinkingABufferOfNoListOrAnotherIsCaught) {
  if (!kInvariantsChecked) GTEST_SKIP() << "invariants are checked in unoptimised and sanitizer builds only";
  list.push_back(buffer(0));
  list.push_back(buffer(1));
  EXPECT_DEATH(list.unlink(buffer(2)), "kernel invariant broken");
  SigList other;
  other.push_back(buffer(3));
  EXPECT_DEATH(list.unlink(buffer(3)), "kernel invariant broken");
  EXPECT_DEATH(other.unlink(buffer(1)), "kernel invariant broken");
}

}  // namespace
}  // namespace ose::detail
