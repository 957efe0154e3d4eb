// The fast path's draws against the C library's rand() and srand().
#include <gtest/gtest.h>

#include <cstdlib>

#include "duza/fastpath/fp_rand.h"

namespace duza {
namespace {

// 0 (taken as 1), small seeds, the top of the signed range, seeds the
// library holds as negative words, the largest.
TEST(FpRand, DrawsAsRandDoesAfterTheSameSrand) {
  for (unsigned seed : {0u, 1u, 2u, 7u, 11u, 12345u, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xDEADBEEFu,
                        0xFFFFFFFEu, 0xFFFFFFFFu}) {
    FpRand ours;
    ours.seed(seed);
    std::srand(seed);
    for (int i = 0; i < 50000; ++i) ASSERT_EQ(ours.draw(), std::rand()) << "seed " << seed << " draw " << i;
  }
}

TEST(FpRand, UnseededItDrawsAsRandBeforeAnySrandAndASeedStartsAnew) {
  FpRand ours;
  std::srand(1);  // the library's documented seed until srand is called
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ours.draw(), std::rand()) << "draw " << i;
  ours.seed(99);
  std::srand(99);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ours.draw(), std::rand()) << "reseeded, draw " << i;
}

}  // namespace
}  // namespace duza
