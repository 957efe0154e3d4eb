// Per-session counter offsets: the keys and maps, the CLI shell's maps, and
// the iterator's operations that record, apply and forget offsets.

#include "cairn/smdb/counter_offsets.h"

#include <cstring>
#include <tuple>

#include "cairn/platform/ppc/cairn_assert.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

bool operator<(const rkey& a, const rkey& b) {
  return std::tie(a.tableId, a.sharedVSwitch, a.vSwitch, a.vRouter, a.id) <
         std::tie(b.tableId, b.sharedVSwitch, b.vSwitch, b.vRouter, b.id);
}

bool operator<(const ckey& a, const ckey& b) {
  if (*a.row < *b.row) return true;
  if (*b.row < *a.row) return false;
  return a.fx < b.fx;
}

ccmap* (*ccGetMap)(uint32_t) = nullptr;
void (*ccInsertMap)(ccmap&, const ckey&, uint64_t) = nullptr;

namespace {

// The sessions' maps, by session process; shared by the processes of the
// load module, which never run at the same time.
std::map<ose::PROCESS, ccmap>& session_maps() {
  static std::map<ose::PROCESS, ccmap> maps;
  return maps;
}

}  // namespace

ccmap* getMap(uint32_t) { return &session_maps()[ose::current_process()]; }

void insertMap(ccmap& map, const ckey& key, uint64_t value) { map.insert_or_assign(key, value); }

void forgetMap(ose::PROCESS session) { session_maps().erase(session); }

namespace {

// The highest field index of an offset.
constexpr unsigned kLastField = 254;

// The entries of the map that belong to `row`.
std::pair<ccmap::iterator, ccmap::iterator> row_range(ccmap& map, const refp<rkey>& row) {
  return {map.lower_bound(ckey{row, 0}), map.upper_bound(ckey{row, kLastField})};
}

// Whether field fx holds a 32-bit counter (else a 64-bit one); a field of
// any other type is a programming error.
bool is_counter32(const smdb_table& table, unsigned fx) {
  const char* type = table.getFieldType(fx)->name();
  const bool c32 = std::strcmp(type, "counter32") == 0;
  CAIRN_ASSERT(c32 || std::strcmp(type, "counter64") == 0);
  return c32;
}

// The counter's value, widened to 64 bits.
uint64_t counter_value(const smdb_row& row, unsigned fx) {
  const smdb_bytes b = row.toBytes(fx);
  return b.length == 4 ? ose::get32(b.data, 0) : ose::get64(b.data, 0);
}

void set_counter(smdb_row& row, unsigned fx, bool c32, uint64_t v) {
  row.fromBytes(fx, c32 ? smdb_bytes::number(uint32_t(v)) : smdb_bytes::number(v));
}

// The offsets of the iterator's session, or null.
ccmap* session_offsets(const smdb_iterator& it) {
  if (!ccGetMap) return nullptr;
  return ccGetMap(it.env() ? it.env()->originProcess : 0);
}

// The key of the iterator's row.
refp<rkey> counter_row_key(const smdb_iterator& it) {
  const uint32_t word = it.env() ? it.env()->subRealm : 0;
  return new rkey(it.table().id(), uint8_t(word >> 24), uint8_t(word >> 8), uint8_t(word), it.row_identifier(";"));
}

}  // namespace

void smdb_iterator::clearCounters(const smdb_field_set& fields) {
  if (!ccInsertMap) return;
  ccmap* map = session_offsets(*this);
  if (!map) return;
  const refp<rkey> row = counter_row_key(*this);
  for (unsigned fx = 0; fx < table_.nFields(); ++fx) {
    if (!fields.test(fx) || !row_->haveField(fx) || !table_.fieldIsManglable(fx)) continue;
    uint64_t v = counter_value(*row_, fx);
    if (v == 0) continue;
    // The row shows a reduced value: the zero point moves on from the old one.
    if (mangled_.test(fx)) {
      auto old = map->find(ckey{row, fx});
      if (old != map->end()) v += old->second;
    }
    ccInsertMap(*map, ckey{row, fx}, v);
  }
}

void smdb_iterator::mangle() {
  if (!ccGetMap) return;
  mangled_.clear();
  ccmap* map = session_offsets(*this);
  if (!map || map->empty()) return;
  auto [at, end] = row_range(*map, counter_row_key(*this));
  while (at != end) {
    const unsigned fx = at->first.fx;
    const uint64_t offset = at->second;
    // A counter the row does not carry keeps its zero point for later reads.
    if (!row_->haveField(fx)) {
      ++at;
      continue;
    }
    const bool c32 = is_counter32(table_, fx);
    const uint64_t v = counter_value(*row_, fx);
    // An offset above the value: the counter wrapped or its owner reset it.
    if (offset > v) {
      at = map->erase(at);
      continue;
    }
    set_counter(*row_, fx, c32, v - offset);
    mangled_.set(fx);
    ++at;
  }
}

std::string smdb_iterator::toUnmangledString(unsigned fx, const char* format) {
  ccmap* map = mangled_.test(fx) ? session_offsets(*this) : nullptr;
  if (map && !map->empty()) {
    auto offset = map->find(ckey{counter_row_key(*this), fx});
    if (offset != map->end()) return std::to_string(counter_value(*row_, fx) + offset->second);
  }
  return row_->toString(fx, format);
}

void smdb_iterator::removeMangleRow() {
  ccmap* map = session_offsets(*this);
  if (!map || map->empty()) return;
  auto [first, end] = row_range(*map, counter_row_key(*this));
  map->erase(first, end);
}

}  // namespace cairn
