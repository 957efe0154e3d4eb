// The subscriber manager's timer wheel: 256 slots, advanced by one slot on
// every tick of the process (every 5 seconds), so a timer reaches at most
// 255 ticks. The wheel never allocates: nodes are embedded in their owners
// and linked into the slots; arm, disarm, tick and each expiry are constant
// time.
#pragma once

#include <cstdint>

#include "duza/mgmt/osm_slice_id.h"

namespace duza {

// A node of the wheel, embedded in its owner. Disarmed or armed in exactly
// one slot; expiry and disarm both leave it disarmed.
struct timerNode {
  timerNode* next = nullptr;
  timerNode* prev = nullptr;     // null for the head of its slot
  timerNode** anchor = nullptr;  // the slot head that holds the node's list
  uint8_t armed = 0;
};

// The owner types of an osmTimerNode.
inline constexpr uint32_t kOsmTimerOwnerSlice = 0;

// A node that names its owner: the tick handler reads the owner type and
// the slice identifier of an expired node.
struct osmTimerNode : timerNode {
  uint32_t ownerType = kOsmTimerOwnerSlice;
  osm_sliceId slice;
  uint32_t scpiSmState = 0;  // the owner's state when it armed the node
};

class Timer {
 public:
  static constexpr uint32_t kSlots = 256;

  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Clears a node: not linked, not armed.
  static void initTimerNode(timerNode* node);

  // Links `node` into the slot `ticks` ahead of the current one, at the head
  // (within a slot the node armed last expires first). A node armed with 0
  // ticks goes into the current slot, which this tick drained already: it
  // expires only after 256 further ticks. False, and nothing changes, for a
  // null node, an armed node, or 256 ticks or more.
  bool armTimer(timerNode* node, uint32_t ticks);

  // Unlinks an armed node; a null or disarmed node is left alone. The
  // node's own links stay as they were.
  void disarmTimer(timerNode* node);

  // Advances the current slot (255 wraps to 0).
  void tickTimer();

  // The next node that expires in the current slot, already disarmed, in
  // *node: false when the slot is empty.
  bool procNextExpiredTimer(timerNode** node);

  bool nextTimerIsExpired() const { return slots_[current_] != nullptr; }

  // Debug prints through `print`: every slot, the current one marked
  // ">>>", with its head word's address and, when it holds nodes, each
  // node's links from the one that expires first.
  void showTimer(int (*print)(const char*, ...)) const;
  static void showTimerSlot(int (*print)(const char*, ...), const timerNode* node);
  uint32_t current() const { return current_; }

 private:
  timerNode* slots_[kSlots] = {};
  uint32_t current_ = 0;
};

}  // namespace duza
