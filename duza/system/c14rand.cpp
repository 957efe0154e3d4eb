// The generators: POSIX's drand48 arithmetic, seeded once per generator.
#include "duza/system/c14rand.h"

#include "hw/api/c14_report.h"
#include "ose/ose.h"
#include "duza/system/util/util_line.h"

namespace duza {

namespace {

constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr uint64_t kAddend = 0xB;
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;

}  // namespace

uint32_t C14Rand::s_masterSeed = 0;
uint32_t C14Rand::s_nextSeedOffset = 1;
C14Rand C14Random::s_rand(0);

void Rand48::srand48(long seed) {
  auto word = static_cast<uint32_t>(seed);
  state_[0] = 0x330E;
  state_[1] = static_cast<uint16_t>(word);
  state_[2] = static_cast<uint16_t>(word >> 16);
}

long Rand48::lrand48() {
  uint64_t x = uint64_t(state_[0]) | uint64_t(state_[1]) << 16 | uint64_t(state_[2]) << 32;
  x = (x * kMultiplier + kAddend) & kMask48;
  state_[0] = static_cast<uint16_t>(x);
  state_[1] = static_cast<uint16_t>(x >> 16);
  state_[2] = static_cast<uint16_t>(x >> 32);
  return static_cast<long>(x >> 17);
}

double Rand48::drand48() {
  c14HandleSliceError(utilLine(__FILE__, __LINE__, nullptr, 0) << "%Error: "
                                                               << "Not implemented\n");
  return 0.0;
}

C14Rand::C14Rand(int seedOffset)
    : seedOffset_(seedOffset != 0 ? static_cast<uint32_t>(seedOffset) : s_nextSeedOffset++) {}

void C14Rand::setMasterSeed() {
  if (s_masterSeed == 0) s_masterSeed = ose::get_ticks();
}

void C14Rand::seedOnce() {
  if (seeded_) return;
  const uint32_t seed = seedOffset_ + s_masterSeed;  // 32-bit wrap, as the words are
  srand48(static_cast<long>(seed));
  seeded_ = true;
}

unsigned C14Rand::rand(unsigned lo, unsigned hi) {
  if (hi == lo) return lo;
  if (hi < lo) {
    unsigned swap = lo;
    lo = hi;
    hi = swap;
  }
  seedOnce();
  auto r = static_cast<unsigned>(lrand48());
  if (hi & 0x80000000u) r |= static_cast<unsigned>(lrand48()) << 16;
  return r % (hi - lo) + lo;
}

unsigned C14Rand::seqNum(unsigned lo, unsigned hi) { return lo + rand(0, hi - lo); }

bool C14Rand::prob(double p) {
  seedOnce();
  return p > drand48();
}

unsigned C14Rand::scale(unsigned lo, unsigned hi, double fraction) {
  return lo + static_cast<unsigned>(fraction * (hi - lo));
}

unsigned C14Rand::linearDist(unsigned p0, unsigned p1, unsigned p2, unsigned p3, unsigned p4, unsigned p5, unsigned p6,
                             unsigned p7) {
  const unsigned p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  unsigned n = 0;
  while (n < 7 && p[n] < p[n + 1]) ++n;
  unsigned k = rand(0, n);
  return rand(p[k], p[k + 1]);
}

}  // namespace duza
