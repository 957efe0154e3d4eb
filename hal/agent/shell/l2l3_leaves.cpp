// The request, the exchange and the outcome lines of the layer-2 and
// layer-3 menus' leaves.

#include "l2l3_leaves.h"

#include <cstdlib>

#include "ose/bytes.h"
#include "utils/fmt.h"

namespace hal::l2l3 {

bool enough(const Style& style, int count, int needed) {
  if (count >= needed) return true;
  utils::fdprintf(1, style.params, count);
  return false;
}

ose::SIGNAL* request(const Style& style, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag) {
  ose::SIGNAL* sig = hal_request(number, size);
  if (!sig) {
    utils::fdprintf(1, "%s", style.noBuffer);
    return nullptr;
  }
  ose::put32(sig, HalHeader::kTag, tag);
  return sig;
}

ose::SIGNAL* exchange(const Style& style, const char* what, ose::SIGNAL* sig, ose::OSBUFSIZE needed) {
  if (!sig) return nullptr;
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "%s failed: receive timeout\n", what);
    return nullptr;
  }
  if (const uint8_t status = ose::get8(reply, HalHeader::kStatus); status != HalHeader::kStatusOk) {
    utils::fdprintf(1, "%s", what);
    utils::fdprintf(1, style.rc, status);
  } else if (ose::sigsize(&reply) < needed) {
    utils::fdprintf(1, "%s failed: reply of %u bytes\n", what, unsigned(ose::sigsize(&reply)));
  } else {
    return reply;
  }
  ose::free_buf(&reply);
  return nullptr;
}

void exchange_only(const Style& style, const char* what, ose::SIGNAL* sig) {
  ose::SIGNAL* reply = exchange(style, what, sig);
  if (!reply) return;
  utils::fdprintf(1, "%s succeeded\n", what);
  ose::free_buf(&reply);
}

uint32_t dec(const char* word) { return uint32_t(std::strtoul(word, nullptr, 10)); }
uint32_t hex(const char* word) { return uint32_t(std::strtoul(word, nullptr, 16)); }

}  // namespace hal::l2l3
