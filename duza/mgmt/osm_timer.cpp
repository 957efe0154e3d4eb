// The subscriber manager's timer wheel.
#include "duza/mgmt/osm_timer.h"

#include <cstdint>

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

namespace {

// An address as the prints show it: its low 32 bits.
unsigned word_of(const void* p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void Timer::showTimer(int (*print)(const char*, ...)) const {
  for (uint32_t slot = 0; slot < kSlots; ++slot) {
    print(slot == current_ ? ">>>" : "   ");
    const timerNode* head = slots_[slot];
    if (head == nullptr) {
      print("SLOT[%03d]::This=%08x::EMPTY\n", int(slot), word_of(&slots_[slot]));
      continue;
    }
    print("SLOT[%03d]::This=%08x::Head=%08x\n", int(slot), word_of(&slots_[slot]), word_of(head));
    showTimerSlot(print, head);
  }
}

void Timer::showTimerSlot(int (*print)(const char*, ...), const timerNode* node) {
  for (; node != nullptr; node = node->next) {
    print("  NODE::This=%08x::Anchor=%08x::Next=%08x::Prev=%08x\n", word_of(node), word_of(node->anchor),
          word_of(node->next), word_of(node->prev));
  }
}

}  // namespace duza
