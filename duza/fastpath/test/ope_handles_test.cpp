// The interpreter's handles: only a live handle of the right kind finds its
// object; the registry owns what it holds.
#include "duza/fastpath/ope_handles.h"

#include <gtest/gtest.h>

namespace ObjectProcessing {
namespace {

// Counts its living instances in the caller's int, so a test can see when the registry destroys
// one.
struct Tracked {
  explicit Tracked(int& alive) : alive_(alive) { ++alive_; }
  ~Tracked() { --alive_; }
  int& alive_;
};

TEST(OpeHandles, OnlyALiveHandleOfItsKindFindsItsObject) {
  // Declared before the registries, since `other` still holds an object at the end and its
  // destructor writes to this counter.
  int alive = 0;
  HandleRegistry mine;
  HandleRegistry other;
  auto object = std::make_unique<Tracked>(alive);
  // Taken before the move below, which leaves `object` null.
  Tracked* const raw = object.get();
  const uint32_t handle = mine.add(HandleKind::Predicate, std::move(object));
  const uint32_t foreign = other.add(HandleKind::Predicate, std::make_unique<Tracked>(alive));
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, foreign);
  EXPECT_EQ(mine.find<Tracked>(handle, HandleKind::Predicate), raw);
  EXPECT_EQ(mine.find<Tracked>(handle, HandleKind::Field), nullptr) << "another kind";
  EXPECT_EQ(mine.find<Tracked>(0, HandleKind::Predicate), nullptr);
  EXPECT_EQ(mine.find<Tracked>(-int64_t(handle), HandleKind::Predicate), nullptr);
  // The sum has the handle's own low 32 bits, so a lookup that narrowed its argument first would
  // find the object.
  EXPECT_EQ(mine.find<Tracked>(int64_t(handle) + (int64_t(1) << 32), HandleKind::Predicate), nullptr)
      << "no wrap to 32 bits";
  EXPECT_EQ(mine.find<Tracked>(foreign, HandleKind::Predicate), nullptr) << "another interpreter's";
  EXPECT_EQ(mine.find<Tracked>(reinterpret_cast<intptr_t>(raw), HandleKind::Predicate), nullptr)
      << "an address is no handle";

  EXPECT_TRUE(mine.release(handle));
  // Two were alive; the one left belongs to `other`.
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(mine.find<Tracked>(handle, HandleKind::Predicate), nullptr) << "freed";
  EXPECT_FALSE(mine.release(handle));
  EXPECT_FALSE(mine.release(foreign));
  EXPECT_EQ(other.live(), 1u);
}

TEST(OpeHandles, TheRegistryOwnsItsObjects) {
  int alive = 0;
  {
    // The inner scope destroys the registry while `alive` can still be read; no handle is released
    // by hand, so the count falls from 3 to 0 through the destructor alone.
    HandleRegistry registry;
    for (int i = 0; i < 3; ++i) registry.add(HandleKind::Field, std::make_unique<Tracked>(alive));
    EXPECT_EQ(registry.live(), 3u);
    EXPECT_EQ(alive, 3);
  }
  EXPECT_EQ(alive, 0) << "gone with the interpreter";
}

}  // namespace
}  // namespace ObjectProcessing
