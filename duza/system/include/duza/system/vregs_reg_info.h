// The registry of the C14 chips' registers by 40-bit address: it names an
// address by register, index and offset ("R_CmpRam[3]+4") and prints
// itself. The chips' register tables add their registers with
// add_register; an array of more than 16 elements keeps only its first,
// last and power-of-two elements listed (flag 4 on the others).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "hw/api/c14_types.h"

namespace duza {

struct VregsRegEntry {
  static constexpr uint32_t kUnlisted = 4;  // an array element the registry does not list

  Address address = 0;
  Address size = 0;
  const char* name = "";  // the table's text, not copied
  // 0 for a plain register; the element stride for a whole array; the
  // element size for one element.
  Address stride = 0;
  uint32_t index = 0;  // the first element the entry stands for
  uint32_t m1 = 0, m2 = 0, m3 = 0, m4 = 0;
  uint32_t flags = 0;

  bool holds(Address a) const { return a >= address && a - address < size; }
  // "  REnt: Address 00d0000004 - 00d0000007  Reg R_CmpError  Size 0000000004"
  void dump() const;
};

// One row of a chip's register map as its table lists it (an array's
// elements start at index 0; `end` is their count, 0 for one register).
struct VregsMapRow {
  Address address;
  Address size;  // of one register or element; of the window for a memory window
  const char* name;
  Address stride;  // 0 for one register
  uint32_t end;
  uint32_t readMask, writeMask, resetValue, resetMask, flags;
};

class VregsRegInfo {
 public:
  void add_register(Address address, Address size, const char* name, Address stride, uint32_t first, uint32_t end,
                    uint32_t m1, uint32_t m2, uint32_t m3, uint32_t m4, uint32_t flags);
  // Inserts `entry` under its address (the caller keeps it alive); an
  // address already present keeps its first entry.
  void add_register(VregsRegEntry* entry);
  // One add_register per row, in the rows' order.
  template <size_t N>
  void add_rows(const VregsMapRow (&rows)[N]) {
    for (const VregsMapRow& r : rows)
      add_register(r.address, r.size, r.name, r.stride, 0, r.end, r.readMask, r.writeMask, r.resetValue, r.resetMask,
                   r.flags);
  }
  // The entry holding `a`, else the first after it, else null.
  const VregsRegEntry* find_by_next_addr(Address a) const;
  const VregsRegEntry* find_by_addr(Address a) const;
  // The register's name, index and offset of `a` in `buffer` ("" when no
  // register holds it), cut to `size` bytes.
  char* addr_name(Address a, char* buffer, Address size) const;
  void dump() const;
  size_t count() const { return entries_.size(); }
  // Calls `visit(entry)` for every entry in ascending address order.
  template <class F>
  void forEach(F visit) const {
    for (const auto& [address, entry] : entries_) visit(*entry);
  }

 private:
  std::map<Address, VregsRegEntry*> entries_;
  std::deque<VregsRegEntry> owned_;  // the entries add_register made
};

}  // namespace duza
