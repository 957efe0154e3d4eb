// The seeding of the rand() sequence.
#include "duza/fastpath/fp_rand.h"

namespace duza {

namespace {

constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 16807;
// kModulus = kMultiplier * kQuotient + kRemainder: Schrage's split, so that
// the product stays within 32 bits as the library computes it.
constexpr int64_t kQuotient = 127773;
constexpr int64_t kRemainder = 2836;
// The library throws away the first ten rounds of the words.
constexpr int kDiscarded = 310;

}  // namespace

void FpRand::seed(unsigned value) {
  if (value == 0) value = 1;  // words all 0 would draw 0 for ever
  words_[0] = value;
  // The library keeps the seed as a signed word: seeds from 2^31 start negative.
  int32_t word = static_cast<int32_t>(value);
  for (uint32_t i = 1; i < kWords; ++i) {
    const int64_t high = word / kQuotient;
    const int64_t low = word % kQuotient;
    word = static_cast<int32_t>(kMultiplier * low - kRemainder * high);
    if (word < 0) word = static_cast<int32_t>(word + kModulus);
    words_[i] = static_cast<uint32_t>(word);
  }
  front_ = kSeparation;
  rear_ = 0;
  for (int i = 0; i < kDiscarded; ++i) draw();
}

}  // namespace duza
