// The register registry.
#include "duza/system/vregs_reg_info.h"

#include <cstdio>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_report.h"

namespace duza {
namespace {

constexpr uint32_t kListedElements = 16;

bool powerOfTwo(uint32_t i) { return i != 0 && (i & (i - 1)) == 0; }

}  // namespace

void VregsRegEntry::dump() const {
  oOut << "  REnt: Address " << C14AddrText(address) << " - " << C14AddrText(address + size - 1) << "  Reg " << name;
  if (stride != 0) {
    char text[16];
    std::snprintf(text, sizeof text, "[%x]", unsigned(index));
    oOut << text;
  }
  oOut << "  Size " << C14AddrText(size) << "\n";
  c14HandleOut(oOut);
}

void VregsRegInfo::add_register(Address address, Address size, const char* name, Address stride, uint32_t first,
                                uint32_t end, uint32_t m1, uint32_t m2, uint32_t m3, uint32_t m4, uint32_t flags) {
  auto make = [&](Address at, Address bytes, Address entryStride, uint32_t index, uint32_t entryFlags) {
    owned_.push_back({at, bytes, name, entryStride, index, m1, m2, m3, m4, entryFlags});
    add_register(&owned_.back());
  };
  if (stride == 0) return make(address, size, 0, 0, flags);
  if (size == stride) return make(address, Address(end - first) * size, stride, first, flags);
  const uint32_t elements = end - first;
  for (uint32_t i = 0; i < elements; ++i) {
    const bool listed = elements <= kListedElements || i == 0 || i == elements - 1 || powerOfTwo(i);
    make(address + i * stride, size, size, first + i, listed ? flags : flags | VregsRegEntry::kUnlisted);
  }
}

void VregsRegInfo::add_register(VregsRegEntry* entry) { entries_.emplace(entry->address, entry); }

const VregsRegEntry* VregsRegInfo::find_by_next_addr(Address a) const {
  if (entries_.empty()) return nullptr;
  auto it = entries_.lower_bound(a);
  if (it == entries_.end()) --it;
  if (it->second->address > a && it != entries_.begin()) --it;
  if (it->second->holds(a)) return it->second;
  // None holds it: the first that starts after it.
  it = entries_.upper_bound(a);
  return it != entries_.end() ? it->second : nullptr;
}

const VregsRegEntry* VregsRegInfo::find_by_addr(Address a) const {
  // The last entry beginning at or below `a`, as find_by_next_addr takes it,
  // in one search of the map.
  auto it = entries_.upper_bound(a);
  if (it == entries_.begin()) return nullptr;
  --it;
  return it->second->holds(a) ? it->second : nullptr;
}

char* VregsRegInfo::addr_name(Address a, char* buffer, Address size) const {
  if (size == 0) return buffer;
  buffer[0] = '\0';
  const VregsRegEntry* e = find_by_addr(a);
  if (e == nullptr) return buffer;
  Address offset = a - e->address;
  int used;
  if (e->stride != 0) {
    const Address k = offset / e->stride;
    used = std::snprintf(buffer, size, "%s[%lx]", e->name, static_cast<unsigned long>(e->index + k));
    offset -= k * e->stride;
  } else {
    used = std::snprintf(buffer, size, "%s", e->name);
  }
  if (offset != 0 && used >= 0 && Address(used) < size)
    std::snprintf(buffer + used, size - used, "+%llx", static_cast<unsigned long long>(offset));
  return buffer;
}

void VregsRegInfo::dump() const {
  oOut << "VregsRegInfo dump\n";
  c14HandleOut(oOut);
  forEach([](const VregsRegEntry& entry) { entry.dump(); });
}

}  // namespace duza
