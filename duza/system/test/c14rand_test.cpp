// The generators: POSIX's sequence, the draw rules of rand, the offsets the
// generators take, and the calls that are not provided.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "duza/system/c14rand.h"
#include "hw/api/c14_report.h"
#include "ose/test_kernel.h"

namespace duza::test {
namespace {

std::string g_errors;

// Takes the slice errors as text for the length of a test.
class C14Rand : public ::testing::Test {
 protected:
  void SetUp() override {
    g_errors.clear();
    previous_ = c14SetReportHandlers({nullptr, nullptr, [](duzaOstringstream& s) {
                                        g_errors += s.view();
                                        s.clear();
                                      }});
  }
  void TearDown() override { c14SetReportHandlers(previous_); }

  C14ReportHandlers previous_;
};

TEST_F(C14Rand, Rand48FollowsPosix) {
  for (long seed : {0L, 1L, 0x7FFFFFFFL}) {
    Rand48 ours;
    ours.srand48(seed);
    ::srand48(seed);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(ours.lrand48(), ::lrand48()) << "seed " << seed << " draw " << i;
  }
  // A new generator holds POSIX's initial state: seed48 with it gives the same.
  Rand48 fresh;
  unsigned short initial[3] = {0x330E, 0xABCD, 0x1234};
  ::seed48(initial);
  EXPECT_EQ(fresh.lrand48(), ::lrand48());
}

// A twin generator of the same offset shows how many draws a call took.
TEST_F(C14Rand, RandDrawsAsTheRulesSay) {
  duza::C14Rand rand(77);
  duza::C14Rand twin(77);
  EXPECT_EQ(rand.rand(5, 5), 5u);
  EXPECT_EQ(rand.rand(0, 1000000), twin.rand(0, 1000000)) << "rand(5, 5) must not advance";

  for (int i = 0; i < 200; ++i) {
    unsigned v = rand.rand(10, 3);
    ASSERT_GE(v, 3u);
    ASSERT_LT(v, 10u);
    twin.lrand48();
  }
  // hi with bit 31 set: two draws, the second shifted into the top bits.
  duza::C14Rand probe(77);
  probe.rand(0, 2);  // seeds it as the others were
  for (int i = 0; i < 200; ++i) probe.lrand48();
  unsigned r = static_cast<unsigned>(probe.lrand48());
  r |= static_cast<unsigned>(probe.lrand48()) << 16;
  EXPECT_EQ(rand.rand(0, 0xFFFFFFFF), r % 0xFFFFFFFFu);
  twin.lrand48();
  twin.lrand48();
  EXPECT_EQ(rand.rand(0, 1000000), twin.rand(0, 1000000)) << "rand(0, 0xFFFFFFFF) draws twice";
}

TEST_F(C14Rand, LinearDistPicksOneOfTheIncreasingSegments) {
  duza::C14Rand rand(9);
  duza::C14Rand twin(9);
  // One increasing step: the segment pick rand(0, 1), then rand(0, 10).
  for (int i = 0; i < 50; ++i) {
    unsigned v = rand.linearDist(0, 10, 5);
    EXPECT_EQ(twin.rand(0, 1), 0u);
    EXPECT_EQ(v, twin.rand(0, 10));
  }
  // Three segments of very different widths are picked alike.
  int inSegment[3] = {};
  for (int i = 0; i < 3000; ++i) {
    unsigned v = rand.linearDist(0, 2, 4, 1000000);
    ASSERT_LT(v, 1000000u);
    ++inSegment[v < 2 ? 0 : v < 4 ? 1 : 2];
  }
  for (int count : inSegment) EXPECT_GT(count, 800);
}

TEST_F(C14Rand, SeedOffsetsAndTheMasterSeed) {
  EXPECT_EQ(C14Random::s_rand.seedOffset(), 1u) << "the shared generator is built first";
  uint32_t next = duza::C14Rand::s_nextSeedOffset;
  duza::C14Rand a;
  duza::C14Rand b;
  EXPECT_EQ(a.seedOffset(), next);
  EXPECT_EQ(b.seedOffset(), next + 1);
  EXPECT_EQ(duza::C14Rand(40).seedOffset(), 40u);
  EXPECT_EQ(duza::C14Rand::s_nextSeedOffset, next + 2);

  // With the master seed 0 a generator is seeded with its offset alone.
  ASSERT_EQ(duza::C14Rand::s_masterSeed, 0u);
  duza::C14Rand shared(1);
  Rand48 seedOne;
  seedOne.srand48(1);
  EXPECT_EQ(shared.rand(0, 0x7FFFFFFF), static_cast<unsigned>(seedOne.lrand48()) % 0x7FFFFFFFu);

  duza::C14Rand::s_masterSeed = 1000;
  duza::C14Rand::setMasterSeed();
  EXPECT_EQ(duza::C14Rand::s_masterSeed, 1000u) << "a set master seed stays";
  duza::C14Rand seeded(5);
  Rand48 posix;
  posix.srand48(1005);
  EXPECT_EQ(seeded.rand(0, 0x7FFFFFFF), static_cast<unsigned>(posix.lrand48()) % 0x7FFFFFFFu);
  duza::C14Rand::s_masterSeed = 0;
  // A generator that drew keeps its seed when the master seed changes.
  EXPECT_EQ(shared.rand(0, 0x7FFFFFFF), static_cast<unsigned>(seedOne.lrand48()) % 0x7FFFFFFFu) << "not reseeded";
}

TEST_F(C14Rand, ScaleAndSeqNum) {
  EXPECT_EQ(duza::C14Rand::scale(100, 200, 0.5), 150u);
  EXPECT_EQ(duza::C14Rand::scale(100, 200, 0.0), 100u);
  duza::C14Rand rand(3);
  duza::C14Rand twin(3);
  // lo + rand(0, hi - lo), wrapping.
  EXPECT_EQ(rand.seqNum(0xFFFFFFF0u, 0x10), 0xFFFFFFF0u + twin.rand(0, 0x20));
}

// The error line's prefix names the calling process's subscriber: a kernel.
TEST_F(C14Rand, Drand48AndProbAreNotProvided) {
  ose::test::in_kernel(
      [] {
        duza::C14Rand rand(4);
        EXPECT_EQ(rand.drand48(), 0.0);
        EXPECT_NE(g_errors.find("%Error: Not implemented\n"), std::string::npos) << g_errors;
        g_errors.clear();
        rand.prob(0.5);
        EXPECT_NE(g_errors.find("%Error: Not implemented\n"), std::string::npos) << g_errors;
      },
      ose::test::virtual_config());
}

}  // namespace
}  // namespace duza::test
