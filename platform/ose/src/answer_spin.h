// Whether a module that has just sent looks for the answer before it sleeps.
// Private to platform/ose.
#pragma once

namespace ose::detail {

// A look costs the processor up to the link's spin; it pays where the peer
// answers within it, for then neither side pays a doorbell and a wake-up.
// On a road of slower peers every look ends empty and only takes a
// processor from the other modules: after kMissesToRest empty looks in a
// row the module sleeps at once, and looks again only at every
// kProbeEvery-th chance, so that a road that became quick is noticed.
class AnswerSpin {
 public:
  static constexpr int kMissesToRest = 8;
  static constexpr int kProbeEvery = 16;

  bool worth_looking() {
    if (misses_ < kMissesToRest) return true;
    return ++resting_ % kProbeEvery == 0;
  }
  void looked(bool answered) {
    if (answered) {
      misses_ = 0;
      resting_ = 0;
    } else if (misses_ < kMissesToRest) {
      ++misses_;
    }
  }

 private:
  int misses_ = 0;   // empty looks in a row, up to kMissesToRest
  int resting_ = 0;  // chances since the module came to rest
};

}  // namespace ose::detail
