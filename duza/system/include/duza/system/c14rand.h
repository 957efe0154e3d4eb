// Reproducible pseudo-random numbers for the control point: the provider's
// starting VI number, the diagnostics' byte ranges and choices. Every
// generator is seeded from the process-wide master seed plus its own
// offset, so with the master seed left at 0 a start repeats the last one.
// Used by the C14M process only: nothing is locked.
#pragma once

#include <cstdint>

namespace duza {

// The 48-bit linear congruential generator of the POSIX drand48 family;
// the state is three 16-bit words, least significant first.
class Rand48 {
 public:
  Rand48() = default;

  void srand48(long seed);
  long lrand48();
  // Not provided: a slice error, 0.0.
  double drand48();

 private:
  uint16_t state_[3] = {0x330E, 0xABCD, 0x1234};  // POSIX's initial state
};

class C14Rand : public Rand48 {
 public:
  // Offset 0 takes the next process-wide offset.
  explicit C14Rand(int seedOffset = 0);

  // Sets the master seed to the tick count while it is still 0.
  static void setMasterSeed();

  // A value in [lo, hi); lo when they are equal (no draw); swapped when
  // hi < lo. A hi with bit 31 set takes a second draw for the top bits.
  unsigned rand(unsigned lo, unsigned hi);
  unsigned seqNum(unsigned lo, unsigned hi);
  bool prob(double p);
  static unsigned scale(unsigned lo, unsigned hi, double fraction);
  // A uniform pick of one of the leading strictly increasing segments
  // [pk, pk+1), then a uniform value in it.
  unsigned linearDist(unsigned p0, unsigned p1, unsigned p2 = 0, unsigned p3 = 0, unsigned p4 = 0, unsigned p5 = 0,
                      unsigned p6 = 0, unsigned p7 = 0);

  uint32_t seedOffset() const { return seedOffset_; }

  static uint32_t s_masterSeed;
  static uint32_t s_nextSeedOffset;

 private:
  void seedOnce();

  bool seeded_ = false;
  uint32_t seedOffset_;
};

struct C14Random {
  static C14Rand s_rand;  // the shared generator, built at start-up
};

}  // namespace duza
