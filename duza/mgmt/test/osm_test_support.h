// What the subscriber manager's tests share: TLV values, work items and
// their tags, the event texts that reached the test, a search in them, a
// wait on a condition with a deadline, a run in a process of its own that
// shows whether the fatal action ended it, and the runtime a unit test runs
// on.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_table_standins.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace duza::test {

// TLV values, big-endian as the lists carry them.
using Bytes = std::vector<uint8_t>;
struct Tlv {
  uint16_t tag;
  Bytes value;
};
inline Bytes word(uint32_t v) {
  Bytes b(4);
  ose::put32(b.data(), 0, v);
  return b;
}
inline Bytes halves(uint16_t a, uint16_t b) {
  Bytes v(4);
  ose::put16(v.data(), 0, a);
  ose::put16(v.data(), 2, b);
  return v;
}
inline Bytes words(uint32_t a, uint32_t b) {
  Bytes v = word(a);
  const Bytes second = word(b);
  v.insert(v.end(), second.begin(), second.end());
  return v;
}

// A work item of `number` (a heap record as the queues hold) with the TLVs
// given, in a list of `capacity` bytes.
inline ose::SIGNAL* scpi_item(uint32_t number, const std::vector<Tlv>& tlvs, uint32_t capacity = kOiItemCapacity) {
  const uint32_t bytes = kScpiTlvData + capacity;
  auto* item = static_cast<uint8_t*>(loadmod::malloc(bytes));
  ose::put32(item, 0, number);
  ose::put32(item, 4, 0);
  scpitlv_ResetTLVs(item, bytes, capacity);
  for (const Tlv& t : tlvs) scpitlv_AddTLV(item, bytes, t.tag, uint16_t(t.value.size()), t.value.data());
  return reinterpret_cast<ose::SIGNAL*>(item);
}

// The tags of a TLV list in order.
inline std::vector<uint16_t> tags_of(const uint8_t* msg, uint32_t bytes) {
  std::vector<uint16_t> tags;
  const uint8_t* entry = nullptr;
  const uint8_t* value = nullptr;
  while (scpitlv_GetNextTLV(msg, bytes, entry, &entry, &value) == SCPITLV_OK) tags.push_back(scpitlv_Tag(entry));
  return tags;
}

inline bool contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// The texts of the events that came within `ms` of each other.
inline std::vector<std::string> event_texts(ose::OSTIME ms = 20) {
  std::vector<std::string> seen;
  for (SeenOsmEvent e = next_event(ms); e.id != 0; e = next_event(ms)) seen.push_back(e.text);
  return seen;
}

// The runtime with the test as event manager, published global data (a
// fatal action kills its process) and an empty state-machine table.
inline void on_runtime(const std::function<void()>& body) {
  loadmod::test::in_module([&] {
    loadmod::test::be_the_event_manager();
    auto data = std::make_unique<osm_GlobalData>();
    ose::set_envp(ose::get_bid(ose::current_process()), kOsmGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(data.get()));
    clear_callback_rows();
    body();
    event_texts(1);
  });
}

// Waits, in steps of the clock, for a condition of the running processes:
// false when `ms` passed without it.
inline bool eventually(const std::function<bool()>& done, ose::OSTIME ms = 2000) {
  for (ose::OSTIME waited = 0; !done(); waited += 5) {
    if (waited >= ms) return false;
    ose::delay(5);
  }
  return true;
}

// Runs `body` in a process of its own: whether the fatal action ended it.
inline bool ends_fatally(const std::function<void()>& body) {
  bool returned = false;
  const ose::PROCESS victim = ose::test::spawn("victim", 10, [&] {
    body();
    returned = true;
  });
  const bool killed = ose::get_ptype(victim) == ose::OS_ZOOMBIE;
  if (!killed) ose::kill_proc(victim);
  return killed && !returned;
}

// A printer for printSliceInfo that gathers its lines into printed().
inline std::string& printed() {
  static std::string text;
  return text;
}
inline int print_to_text(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed() += line;
  return n;
}

}  // namespace duza::test
