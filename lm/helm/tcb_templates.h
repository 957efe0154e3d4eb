// The slice's TCB templates as helm's control point hands them out
// until its template manager lands: a pool of handles, first in first out,
// each charged to the forwarding process that owns the requesting VI. The
// stand-in installs no template rows (the requester writes its own values
// into the template), so a grant names the default row (key 0).
#pragma once

#include <cstdint>
#include <deque>

#include "ose/ose.h"

namespace helm {

class TcbTemplates {
 public:
  // The TTE's template table holds 32 KiB of 256-byte TCBs.
  static constexpr uint32_t kTemplates = 128;
  // Template h is TTE session kSessionIdOffset + h.
  static constexpr uint32_t kSessionIdOffset = 0xFF000;
  static constexpr ose::SIGSELECT kAlloc = 0x807, kFree = 0x808, kGrant = 0x835;
  static constexpr ose::OSBUFSIZE kRequestBytes = 20, kGrantBytes = 28;
  static constexpr uint32_t kGranted = 0, kExhausted = 5, kNotProvisioned = 6;

  TcbTemplates();
  // Takes an allocation 0x807 (answered with 0x835) or a release 0x808 (no
  // answer); false for any other signal, which stays the caller's. A request
  // too short, or from a process that does not own the VI it names, is
  // dropped with a line on the console; so is a release of a template that
  // is not the VI's.
  bool serve(ose::SIGNAL** sig);
  uint32_t inUse() const { return kTemplates - uint32_t(free_.size()); }

 private:
  struct Entry {
    bool taken = false;
    uint32_t vi = 0;
    ose::PROCESS owner = 0;
  };
  void allocate(ose::SIGNAL** sig);
  void release(ose::SIGNAL** sig);
  // Templates of owners that ended go back to the pool.
  void reclaim();
  void giveBack(uint32_t handle);

  std::deque<uint32_t> free_;
  Entry entries_[kTemplates];
};

}  // namespace helm
