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

}  // namespace duza
