// What the register-map tests of every chip share: walking a registry in
// address order (and catching entries that overlap, which the registry
// itself lets through unless two start at one address), finding an entry
// by name, and holding an entry against a row written from the map.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14regs.h"
#include "duza/system/vregs_reg_info.h"

namespace duza::reg_map_check {

// The entries from `from` on, each walked to from the end of the one before.
// `overlap` names the first entry found beginning inside another, or says
// that one hides inside another (the walk then sees fewer than the registry
// holds; only a walk from 0 can tell).
struct Walk {
  std::vector<std::string> names;
  std::string overlap;
};

inline Walk walk(const VregsRegInfo& info, Address from = 0) {
  Walk w;
  Address end = from;
  for (const VregsRegEntry* e = info.find_by_next_addr(from); e != nullptr; e = info.find_by_next_addr(end)) {
    if (e->address < end) {
      w.overlap = std::string(e->name) + " begins inside the entry before";
      return w;
    }
    w.names.push_back(e->name);
    end = e->address + e->size;
  }
  if (from == 0 && w.names.size() != info.count()) w.overlap = "an entry hides inside another";
  return w;
}

// The entry of that name; a test failure and an empty entry when none.
inline const VregsRegEntry& entry(const VregsRegInfo& info, const std::string& name) {
  for (const VregsRegEntry* e = info.find_by_next_addr(0); e != nullptr;
       e = info.find_by_next_addr(e->address + e->size))
    if (name == e->name) return *e;
  ADD_FAILURE() << "no " << name;
  static const VregsRegEntry none;
  return none;
}

// A row as the map gives it; an array's size is that of all its elements.
struct Row {
  const char* name;
  Address address, size, stride;
  uint32_t readMask, writeMask, resetValue, resetMask, flags;
};

inline void expectRow(const VregsRegInfo& info, const Row& row) {
  const VregsRegEntry& e = entry(info, row.name);
  SCOPED_TRACE(row.name);
  EXPECT_EQ(e.address, row.address);
  EXPECT_EQ(e.size, row.size);
  EXPECT_EQ(e.stride, row.stride);
  EXPECT_EQ(e.m1, row.readMask);
  EXPECT_EQ(e.m2, row.writeMask);
  EXPECT_EQ(e.m3, row.resetValue);
  EXPECT_EQ(e.m4, row.resetMask);
  EXPECT_EQ(e.flags, row.flags);
}

// The register dump list's ranges whose start `ours` takes: each must start
// at an entry of `info` and end within one. Answers how many there are.
template <class Ours>
uint32_t expectDumpRangesInMap(const VregsRegInfo& info, Ours ours) {
  uint32_t ranges = 0;
  for (uint32_t i = 0; i + 1 < dump_info_count; ++i) {
    const C14RegDumpInfo& r = dump_info_values[i];
    if (!ours(r.start)) continue;
    ++ranges;
    SCOPED_TRACE(std::to_string(i));
    EXPECT_NE(info.find_by_addr(r.start), nullptr) << std::hex << r.start;
    EXPECT_NE(info.find_by_addr(r.start + r.bytes - 1), nullptr) << std::hex << r.start + r.bytes;
  }
  return ranges;
}

}  // namespace duza::reg_map_check
