// The subscriber of the calling process and the names it publishes.
#include "duza/system/util/oasputil.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ose/ose.h"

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

}  // namespace

int oasputil_getSubIdFromEnv(uint8_t* subscriber) {
  const ose::PROCESS self = ose::current_process();
  uint32_t value = env_number(self, "S");
  if (value == 0) {
    value = env_number(ose::get_bid(self), "VAZI_SUBSCRIBER") & 0xFF;
    if (value == 0) value = kNoSubscriber;
    ose::set_env(self, "S", std::to_string(value).c_str());
  }
  *subscriber = uint8_t(value);
  return *subscriber != kNoSubscriber;
}

void oasputil_formNSName_sub(char* name, size_t size, const char* text, int number) {
  std::snprintf(name, size, "%s.%d", text, number);
}

// The card, not the module's slot of the box: the per-slot names ("C14M.<slot>")
// are formed from the card that the runtime names them by.
uint32_t oasputil_GetSlotId() { return ose::get_card(ose::current_process()); }

void oasputil_formProcessName_slot(char* name, size_t size, const char* prefix, int slot) {
  std::snprintf(name, size, "%s.%d", prefix, slot);
}

void oasputil_formProcessName_sub_slot(char* name, size_t size, const char* prefix, int subscriber, int slot) {
  std::snprintf(name, size, "%s.%d.%d", prefix, subscriber, slot);
}

}  // namespace duza
