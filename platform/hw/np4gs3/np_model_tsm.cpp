// The NP's tree-search-memory tables in its window (np_tsm.h).

#include <algorithm>
#include <cstring>
#include <vector>

#include "hw/np4gs3/np_tsm.h"
#include "np_model_state.h"
#include "ose/robust_lock.h"

namespace hw::np4gs3 {
namespace {

struct TsmTable {
  uint16_t number;
  uint32_t entryBytes;
  uint32_t entries = NP_TSM_ENTRIES;
};
constexpr TsmTable kTables[] = {
    {129, 32},
    {130, 32},
    {131, 64},
    {132, 4},
    {133, 4},
    {134, 8},
    {135, 16},
    {NP_TSM_EVENT_TRACE, 64, NP_TSM_EVENT_TRACE_ENTRIES},
    // The picocode's own: the rope users (four 16-bit values an entry), the
    // ropes' pointers, the free lists, the rope queues and the flow aging
    // lists.
    {NP_TSM_ROPE_USERS, 8, 64},
    {NP_TSM_ROPE_POINTERS, 32, 256},
    {NP_TSM_FREE_LISTS, 32, 32},
    {NP_TSM_ROPE_QUEUES, 16, 256},
    {30, 16, 1},
    {31, 16, 1},
    {32, 16, 1},
    {33, 16, 1},
    {34, 16, 1},
};

// One table in the region: the bytes written to each entry, then the
// entries; the tables one behind the other in kTables' order.
constexpr uint32_t table_bytes(const TsmTable& t) { return t.entries * (1 + t.entryBytes); }
constexpr uint32_t region_bytes() {
  uint32_t bytes = 0;
  for (const TsmTable& t : kTables) bytes += table_bytes(t);
  return bytes;
}
static_assert(region_bytes() <= kTsmBytes);

struct Place {
  uint8_t* written;  // the bytes last written, per entry
  uint8_t* entries;
  uint32_t entryBytes;
  uint32_t count;
};

// Where table `number` lies in the NP's window; entries null for a table
// the NP does not have.
Place place(const NpDevice* np, uint16_t number) {
  uint8_t* at = window(np) + kTsmOffset;
  for (const TsmTable& t : kTables) {
    if (t.number == number) return {at, at + t.entries, t.entryBytes, t.entries};
    at += table_bytes(t);
  }
  return {nullptr, nullptr, 0, 0};
}

const TsmTable* table_of(uint16_t number) {
  const auto* t =
      std::find_if(std::begin(kTables), std::end(kTables), [&](const TsmTable& e) { return e.number == number; });
  return t == std::end(kTables) ? nullptr : t;
}

struct Held : ose::RobustLocked {
  explicit Held(const NpDevice* np) : ose::RobustLocked(&state(np)->tsmLock) {}
};

}  // namespace

uint32_t np_tsm_entry_bytes(uint16_t table) {
  const TsmTable* t = table_of(table);
  return t ? t->entryBytes : 0;
}

bool np_tsm_fits(uint16_t table, uint32_t first, uint32_t count, uint32_t bytes) {
  const TsmTable* t = table_of(table);
  return t && bytes <= t->entryBytes && first <= t->entries && count <= t->entries - first;
}

bool np_tsm_write(NpDevice* np, uint16_t table, uint32_t first, uint32_t count, uint32_t bytes, const uint8_t* data,
                  uint32_t step) {
  if (!np_tsm_fits(table, first, count, bytes)) return false;
  if (!bytes) return true;  // no entry's bytes: nothing to write
  const Place p = place(np, table);
  Held held(np);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = p.entries + size_t(first + i) * p.entryBytes;
    std::memcpy(entry, data + size_t(i) * step, bytes);
    std::memset(entry + bytes, 0, p.entryBytes - bytes);
    p.written[first + i] = uint8_t(bytes);
  }
  return true;
}

std::vector<uint8_t> np_tsm_entry(const NpDevice* np, uint16_t table, uint32_t address) {
  const Place p = place(np, table);
  if (!p.entries || address >= p.count) return {};
  Held held(np);
  const uint8_t* entry = p.entries + size_t(address) * p.entryBytes;
  return std::vector<uint8_t>(entry, entry + p.written[address]);
}

bool np_tsm_read(const NpDevice* np, uint16_t table, uint32_t first, uint32_t count, uint32_t offset, uint32_t bytes,
                 uint8_t* to) {
  const TsmTable* t = table_of(table);
  if (!t || offset > t->entryBytes || bytes > t->entryBytes - offset || first > t->entries ||
      count > t->entries - first)
    return false;
  const Place p = place(np, table);
  Held held(np);
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(to + size_t(i) * bytes, p.entries + size_t(first + i) * p.entryBytes + offset, bytes);
  return true;
}

}  // namespace hw::np4gs3
