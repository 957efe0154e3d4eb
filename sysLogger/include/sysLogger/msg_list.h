// The backlog for remote syslog hosts: the events the logger received before
// the network could be used, kept until it can.
//
// The events lie in one region of the OS memory service, taken at creation,
// so that keeping an event never allocates: N descriptors of 8 bytes
// {slot address; flags: bit 31 in use, bit 30 first slot of an entry}, then
// N slots of 128 bytes. An event takes as many slots as it needs, from slot 0
// upwards; slots are never reused. Slot N-2 holds the overflow record, an
// event of the event manager's module ("Memory limit hit. %d messages
// dropped.", at warning) that counts what did not fit and comes back last,
// marked at the first drop for the filter profiles that pass it; slot N-1
// is never filled.
//
// Only the logger process uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sysLogger {

class SysLoggerMsgList {
 public:
  static constexpr uint32_t kSlotBytes = 128;
  static constexpr uint32_t kDescriptorBytes = 8;
  static constexpr uint32_t kOverflowEventId = 0x40006;
  static constexpr uint32_t kOverflowLevel = 4;  // the event manager's record says warning

  // N from the platform type (24576 slots for types 1, 5, 6, 7 and 10, 2048
  // for any other, none without platform information), the region requested
  // for the calling process and laid out, the overflow record built. Without
  // the region the backlog keeps nothing.
  SysLoggerMsgList();
  // Returns the region.
  ~SysLoggerMsgList();
  SysLoggerMsgList(const SysLoggerMsgList&) = delete;
  SysLoggerMsgList& operator=(const SysLoggerMsgList&) = delete;

  // Keeps a copy of the event's `size` bytes, or counts it dropped.
  void add(const uint8_t* event, size_t size);

  // The oldest entry not yet taken (in the region, valid while the backlog
  // lives) and, in *bytes, the size of its slots; null when none is left.
  const uint8_t* pop(size_t* bytes);

  // The region went with the process that asked for it: it is forgotten.
  void abandon() { region_ = nullptr; }

  uint32_t slots() const { return n_; }
  bool has_storage() const { return region_ != nullptr; }
  uint32_t stored() const { return stored_; }
  uint32_t dropped() const { return dropped_; }

 private:
  uint32_t flags(uint32_t slot) const;
  void set_flags(uint32_t slot, uint32_t value);
  uint8_t* slot(uint32_t index) const { return slot_area_ + size_t{index} * kSlotBytes; }

  uint8_t* region_ = nullptr;
  uint32_t entries_ = 0;  // not yet taken, the overflow record included once used
  uint32_t next_free_ = 0;
  uint32_t n_ = 0;
  uint32_t usable_ = 0;
  uint32_t dropped_ = 0;
  uint32_t stored_ = 0;
  uint32_t read_ = 0;
  uint8_t* slot_area_ = nullptr;
};

}  // namespace sysLogger
