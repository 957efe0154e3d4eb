// The C library's rand() sequence, drawn without the library's lock.
#pragma once

#include <cstdint>

namespace duza {

// Draws exactly what rand() draws after srand() with the same seed: the
// library's additive feedback generator over 31 words (each new word the
// sum of those 3 and 31 places back, the result that word shifted right by
// one). The library takes a lock on every call; a fast-path process runs
// alone on its processor and keeps a generator of its own, so its draws
// need none and no other process moves its sequence.
class FpRand {
 public:
  // Unseeded, it draws what rand() draws before any srand().
  FpRand() { seed(1); }

  // As srand(value).
  void seed(unsigned value);

  // As rand(): 0 to 2^31 - 1.
  int32_t draw() {
    const uint32_t word = words_[front_] += words_[rear_];
    front_ = after(front_);
    rear_ = after(rear_);
    return static_cast<int32_t>(word >> 1);
  }

 private:
  static constexpr uint32_t kWords = 31;
  static constexpr uint32_t kSeparation = 3;

  static uint32_t after(uint32_t i) { return i + 1 == kWords ? 0 : i + 1; }

  uint32_t words_[kWords] = {};
  uint32_t front_ = kSeparation;  // the word that takes the sum
  uint32_t rear_ = 0;             // the word 31 places back
};

}  // namespace duza
