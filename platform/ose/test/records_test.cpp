// The kernel's list of signal buffers, and the checks of what it trusts.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "records.h"

namespace ose::detail {
namespace {

// Checks the list that links signal buffers through their headers: push_back, unlink, the running
// count and the optional counts by signal number. The fixture owns four headers in one array, so a
// buffer's index is its pointer distance from the array's start, and walking the list from both
// ends shows whether next and prev agree. The counted-list test brings real bytes behind its
// headers, because a signal's number lives in the data and not in the header.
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
  // Head, inner buffer and tail make unlink mend different pointers: taking 1 out of 0,1,2,3 must
  // join 0 and 2 in both directions.
  const Case cases[] = {{0, {1, 2, 3}}, {1, {0, 2, 3}}, {3, {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unlinked);
    // Headers may still carry links from the case before, so push_back has to set them afresh.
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

TEST(CountedList, CountsByNumberFollowEveryBufferThatEntersOrLeaves) {
  struct Buffer {
    SigHeader header;
    uint8_t data[8];  // the number at data_of(&header)
  };
  // data_of looks right behind the header; padding there would put the number elsewhere.
  static_assert(offsetof(Buffer, data) == sizeof(SigHeader));
  const SIGSELECT numbers[] = {0x100, 0x200, 0x100, 0x300};
  Buffer b[4] = {};
  for (int i = 0; i < 4; ++i) set_signo(&b[i].header, numbers[i]);
  SigList list;
  list.push_back(&b[0].header);
  list.push_back(&b[1].header);
  list.count_numbers();  // counts what the list holds already
  list.push_back(&b[2].header);
  list.push_back(&b[3].header);
  // One 0x100 was in the list before counting began and one came after, so 2 needs both ways of
  // entering.
  EXPECT_EQ(list.numbers->of(0x100), 2u);
  EXPECT_EQ(list.numbers->of(0x200), 1u);
  EXPECT_EQ(list.numbers->of(0x400), 0u);
  list.unlink(&b[0].header);
  list.unlink(&b[1].header);
  EXPECT_EQ(list.numbers->of(0x100), 1u);
  EXPECT_EQ(list.numbers->of(0x200), 0u);
  // The first element is the length of the selection; a negative length selects all numbers but
  // those listed.
  const SIGSELECT only200[] = {1, 0x200}, only300[] = {1, 0x300}, not100and300[] = {SIGSELECT(-2), 0x100, 0x300};
  EXPECT_FALSE(list.may_hold(only200));
  EXPECT_TRUE(list.may_hold(only300));
  // The list holds one 0x100 and one 0x300: 2 held less the 2 excluded leaves none.
  EXPECT_FALSE(list.may_hold(not100and300)) << "every buffer held is excluded";
}

TEST(SignoCounts, ManyNumbersAndTheirEnds) {
  SignoCounts counts;
  // Repeated filling and emptying shows that removed numbers leave nothing behind that a later
  // round could trip over.
  for (int round = 0; round < 3; ++round) {
    for (SIGSELECT n = 1; n <= 1000; ++n) counts.add(n << 16);  // numbers that differ only in their upper bits
    for (SIGSELECT n = 1; n <= 1000; ++n) ASSERT_EQ(counts.of(n << 16), 1u) << n;
    for (SIGSELECT n = 1; n <= 1000; ++n) counts.remove(n << 16);
    EXPECT_EQ(counts.of(5 << 16), 0u);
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
  // EXPECT_DEATH runs the call in a child process, so this list is intact for the next check.
  EXPECT_DEATH(list.unlink(buffer(2)), "kernel invariant broken");
  SigList other;
  other.push_back(buffer(3));
  // Alone in its list, buffer 3 has null links like an unlinked one, so the links by themselves do
  // not tell where it belongs.
  EXPECT_DEATH(list.unlink(buffer(3)), "kernel invariant broken");
  EXPECT_DEATH(other.unlink(buffer(1)), "kernel invariant broken");
}

}  // namespace
}  // namespace ose::detail
