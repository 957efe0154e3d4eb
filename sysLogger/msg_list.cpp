// The backlog for remote syslog hosts.

#include "sysLogger/msg_list.h"

#include <cstring>

#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "sysLogger/syslogger.h"
#include "utils/mms.h"
#include "utils/platinfo.h"

namespace sysLogger {

namespace {

// Keeps events in one memory region so that they can be replayed to the remote hosts later. The
// region holds n_ descriptors, each with a slot's address and flags, and behind them the n_ slots.
// add copies an event into consecutive slots, and pop hands events out in slot order. next_free_
// only moves up, so popping an event makes no room for a new one. Events that do not fit are only
// counted, in a single overflow record near the end of the region.
constexpr uint32_t kInUse = 0x80000000;
constexpr uint32_t kFirst = 0x40000000;
constexpr uint32_t kLargeBacklog = 24576;
constexpr uint32_t kSmallBacklog = 2048;
constexpr uint32_t kReservedSlots = 2;  // the overflow record's and one never filled
constexpr char kRegionName[] = "sysLogger Kmem Region";

uint32_t slots_for_platform() {
  const uint8_t* info = utils::platGetInfo();
  if (!info) return 0;
  switch (utils::platGetPlatType(info)) {
    case 1:
    case 5:
    case 6:
    case 7:
    case 10: return kLargeBacklog;
    default: return kSmallBacklog;
  }
}

}  // namespace

SysLoggerMsgList::SysLoggerMsgList() {
  n_ = slots_for_platform();
  // Without platform information n_ is 0: the list gets no region, and add then ignores its
  // events.
  if (n_ < kReservedSlots) return;
  uint32_t bytes = n_ * (kDescriptorBytes + kSlotBytes);
  region_ = static_cast<uint8_t*>(
      utils::allocateMmsMemory(bytes, nullptr, kRegionName, ose::current_process(), utils::MMS_ZERO));
  if (!region_) return;
  usable_ = n_ - kReservedSlots;
  slot_area_ = region_ + size_t{n_} * kDescriptorBytes;
  for (uint32_t i = 0; i < n_; ++i) {
    ose::put32(region_, size_t{i} * kDescriptorBytes, ose::toWord32(slot(i)));
    // Unused slots are marked as first too, so that the run pop takes for an event ends at the
    // slot behind it.
    set_flags(i, kFirst);
  }
  using namespace loadmod;
  uint8_t* overflow = slot(n_ - 2);
  ose::put32(overflow, EVT_OFF_ID, kOverflowEventId);
  ose::put8(overflow, EVT_OFF_SUBSCRIBER, vazi_byte("VAZI_SUBSCRIBER"));
  ose::put8(overflow, EVT_OFF_REALM, vazi_byte("VAZI_REALM"));
  ose::put32(overflow, EVT_OFF_VERSION, 2);
  ose::put8(overflow, EVT_OFF_LOGGABLE, 1);
  ose::put32(overflow, EVT_OFF_LEVEL, kOverflowLevel);
  ose::put32(overflow, EVT_OFF_ADDRESS, 0x01000000);
  ose::put32(overflow, EVT_OFF_PID, ose::current_process());
}

SysLoggerMsgList::~SysLoggerMsgList() {
  if (region_) utils::freeMmsMemory(region_, ose::current_process());
}

uint32_t SysLoggerMsgList::flags(uint32_t slot) const {
  return ose::get32(region_, size_t{slot} * kDescriptorBytes + 4);
}

void SysLoggerMsgList::set_flags(uint32_t slot, uint32_t value) {
  ose::put32(region_, size_t{slot} * kDescriptorBytes + 4, value);
}

void SysLoggerMsgList::add(const uint8_t* event, size_t size) {
  if (!region_) return;
  // Rounds up: an event one byte longer than a slot takes two.
  size_t needed = (size + kSlotBytes - 1) / kSlotBytes;
  // next_free_ does not pass usable_, so the difference cannot wrap. After an event too large for
  // the rest is dropped, a smaller one may still be stored.
  if (needed > usable_ - next_free_) {
    uint8_t* overflow = slot(n_ - 2);
    // Only the first drop makes the record an entry and stamps its time; later ones just raise the
    // count behind its header.
    if (++dropped_ == 1) {
      set_flags(n_ - 2, kInUse | kFirst);
      ++entries_;
      ose::TimePair now{};
      ose::rtc_get_time(&now);
      ose::put32(overflow, loadmod::EVT_OFF_TIME, now.seconds);
      // The filter profiles that pass the record, as the event manager
      // marks every event: a host's profile then takes it like any other.
      uint64_t mask = 0;
      loadmod::filter_event_sig(overflow, &mask);
      ose::put64(overflow, loadmod::EVT_OFF_MASK_HI, mask);
    }
    ose::put32(overflow, loadmod::EVT_HEADER_BYTES, dropped_);
    return;
  }
  for (size_t k = 0; k < needed; ++k) set_flags(next_free_ + uint32_t(k), kInUse | (k == 0 ? kFirst : 0));
  std::memcpy(slot(next_free_), event, size);
  next_free_ += uint32_t(needed);
  ++entries_;
  ++stored_;
}

// The result points into the region. Its size is in whole slots, so it can exceed the size given
// to add.
const uint8_t* SysLoggerMsgList::pop(size_t* bytes) {
  *bytes = 0;
  if (entries_ == 0) return nullptr;
  if (!(flags(read_) & kInUse)) {
    // After three one-slot events read_ is 3, where nothing is stored. The scan from 0 passes the
    // emptied slots and reaches the overflow record at n_ - 2.
    uint32_t i = 0;
    while (i < n_ && !(flags(i) & kInUse)) ++i;
    if (i == n_) {
      entries_ = 0;
      return nullptr;
    }
    read_ = i;
  }
  uint32_t first = read_;
  uint32_t end = first;
  do {
    set_flags(end, flags(end) & ~kInUse);
    ++end;
  } while (end < n_ && !(flags(end) & kFirst));
  *bytes = size_t{end - first} * kSlotBytes;
  --entries_;
  read_ = end < n_ ? end : 0;
  return slot(first);
}

}  // namespace sysLogger
