// The subscriber manager's timer wheel.
#include "duza/mgmt/osm_timer.h"

namespace duza {

void Timer::initTimerNode(timerNode* node) { *node = timerNode{}; }

bool Timer::armTimer(timerNode* node, uint32_t ticks) {
  if (node == nullptr || ticks >= kSlots || node->armed != 0) return false;
  timerNode** head = &slots_[(current_ + ticks) % kSlots];
  node->anchor = head;
  node->prev = nullptr;
  node->next = *head;
  if (*head != nullptr) (*head)->prev = node;
  *head = node;
  node->armed = 1;
  return true;
}

void Timer::disarmTimer(timerNode* node) {
  if (node == nullptr || node->armed == 0) return;
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    *node->anchor = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
  node->armed = 0;
}

void Timer::tickTimer() { current_ = (current_ + 1) % kSlots; }

bool Timer::procNextExpiredTimer(timerNode** node) {
  timerNode* head = slots_[current_];
  if (head == nullptr) return false;
  disarmTimer(head);
  *node = head;
  return true;
}

void Timer::showTimer(int (*print)(const char*, ...)) const {
  print("Timer wheel: current slot %u\n", unsigned(current_));
  bool any = false;
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    if (slots_[slot] == nullptr) continue;
    any = true;
    print("Slot[%u]:\n", unsigned(slot));
    showTimerSlot(print, slots_[slot]);
  }
  if (!any) print("There are no active timers\n");
}

void Timer::showTimerSlot(int (*print)(const char*, ...), const timerNode* node) {
  for (; node != nullptr; node = node->next)
    print("  node_p=%p, armed=%u\n", static_cast<const void*>(node), unsigned(node->armed));
}

}  // namespace duza
