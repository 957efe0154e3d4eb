// Process identity and signal-selection lists.
#include "duza/system/util/oasputil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loadmod/heap/heap.h"
#include "ose/ose.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

// The decimal value of a variable of `pid`; 0 when it is missing or no
// number.
uint32_t env_number(ose::PROCESS pid, const char* name) {
  char* text = ose::get_env(pid, name);
  if (text == nullptr) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  const bool number = end != text && *end == '\0';
  ose::free_buf(&text);
  return number ? uint32_t(value) : 0;
}

// A selection list of `count` numbers from the module heap (count set).
uint32_t* new_list(uint32_t count) {
  auto* list = static_cast<uint32_t*>(loadmod::malloc(sizeof(uint32_t) * (count + 1)));
  if (list != nullptr) list[0] = count;
  return list;
}

}  // namespace

bool oasputil_getSubIdFromEnv(uint8_t* subscriber) {
  *subscriber = 0;
  const ose::PROCESS self = ose::current_process();
  if (self == 0) {
    utils::dbgprintf("%%Error: %s:%d: 0 pid\n", __FILE__, __LINE__);
    return false;
  }
  uint32_t value = env_number(self, "S") & 0xFF;
  if (value == 0) {
    const ose::PROCESS block = ose::get_bid(self);
    if (block == 0) {
      utils::dbgprintf("%%Error: %s:%d: 0 bid\n", __FILE__, __LINE__);
      return false;
    }
    value = env_number(block, "VAZI_SUBSCRIBER") & 0xFF;
    if (value == 0) value = kNoSubscriber;
    ose::set_env(self, "S", std::to_string(value).c_str());
  }
  *subscriber = value == kNoSubscriber ? 0 : uint8_t(value);
  return *subscriber != 0;
}

int oasputil_formNSName_sub(char* name, size_t size, const char* base, int subscriber) {
  return std::snprintf(name, size, "%s.%d", base, subscriber);
}

int oasputil_formProcessName_slot(char* name, size_t size, const char* base, int slot) {
  return std::snprintf(name, size, "%s.%d", base, slot);
}

int oasputil_formProcessName_sub_slot(char* name, size_t size, const char* base, int subscriber, int slot) {
  return std::snprintf(name, size, "%s.%d.%d", base, subscriber, slot);
}

int oasputil_formNSName_sub_slot_slice(char* name, size_t size, const char* base, int subscriber, int slot, int slice) {
  return std::snprintf(name, size, "%s.%d.%d.%d", base, subscriber, slot, slice);
}

// The card, not the module's slot of the box: the per-slot names ("C14M.<slot>")
// are formed from the card that the runtime names them by.
uint32_t oasputil_GetSlotId() { return ose::get_card(ose::current_process()); }

uint32_t oasputil_GetSliceId() { return utils::platGetSlice(utils::platGetInfoWait()); }

void oasputil_setSigSelectMaskFromDispatchMap(uint32_t** list, const utils::dispatch_map_s* map, uint32_t entries) {
  if (list == nullptr) return;
  const uint32_t old = *list != nullptr ? (*list)[0] : 0;
  const uint32_t added = map != nullptr ? entries : 0;
  uint32_t* grown = new_list(old + added);
  if (grown == nullptr) return;  // the old list stays
  if (old != 0) std::memcpy(grown + 1, *list + 1, sizeof(uint32_t) * old);
  for (uint32_t i = 0; i < added; ++i) grown[1 + old + i] = map[i].number;
  loadmod::free(*list);
  *list = grown;
}

void oasputil_concatenateSigSelectMask(uint32_t** a, uint32_t** b) {
  if (a == nullptr || b == nullptr || *b == nullptr) return;
  if (*a == nullptr) {
    *a = *b;
    *b = nullptr;
    return;
  }
  const uint32_t countA = (*a)[0], countB = (*b)[0];
  uint32_t* joined = new_list(countA + countB);
  if (joined == nullptr) return;  // both stay their holder's
  std::memcpy(joined + 1, *a + 1, sizeof(uint32_t) * countA);
  std::memcpy(joined + 1 + countA, *b + 1, sizeof(uint32_t) * countB);
  loadmod::free(*a);
  loadmod::free(*b);
  *a = joined;
  *b = nullptr;
}

}  // namespace duza
