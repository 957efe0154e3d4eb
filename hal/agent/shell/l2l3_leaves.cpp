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
    utils::fdprintf(1, "%s%s", what, style.timeout);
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

ose::SIGNAL* build(const Style& style, const Request& request, int count, char** words) {
  if (!enough(style, count, request.words)) return nullptr;
  ose::SIGNAL* sig = l2l3::request(style, request.number, request.size, request.tag);
  if (!sig) return nullptr;
  for (const Field& f : request.fields) {
    const char* word = f.read != Read::Fixed && f.word >= 0 && f.word < count ? words[f.word] : nullptr;
    if (f.read == Read::Mac) {
      if (word) char_to_macaddr(word, reinterpret_cast<uint8_t*>(sig) + f.at);
      continue;
    }
    put(sig, f.at, f.width, word ? value_of(f.read, word) : f.value);
  }
  return sig;
}

void run(const Style& style, const Request& request, int count, char** words) {
  exchange_only(style, request.what, build(style, request, count, words));
}

ose::SIGNAL* ask(const Style& style, const Request& request, int count, char** words, ose::OSBUFSIZE needed) {
  return exchange(style, request.what, build(style, request, count, words), needed);
}

void renumber(ose::SIGNAL* reply, ose::SIGSELECT request) { ose::put32(reply, HalHeader::kNumber, request); }

uint32_t dec(const char* word) { return uint32_t(std::strtoul(word, nullptr, 10)); }
uint32_t hex(const char* word) { return uint32_t(std::strtoul(word, nullptr, 16)); }
uint32_t value_of(Read read, const char* word) {
  return read == Read::Dec ? dec(word) : read == Read::Hex ? hex(word) : char_to_ipaddr(word);
}

uint32_t get(const void* bytes, size_t at, uint8_t width) {
  switch (width) {
    case 1: return ose::get8(bytes, at);
    case 2: return ose::get16(bytes, at);
    default: return ose::get32(bytes, at);
  }
}
void put(void* bytes, size_t at, uint8_t width, uint32_t value) {
  switch (width) {
    case 1: ose::put8(bytes, at, uint8_t(value)); break;
    case 2: ose::put16(bytes, at, uint16_t(value)); break;
    default: ose::put32(bytes, at, value); break;
  }
}

}  // namespace hal::l2l3
