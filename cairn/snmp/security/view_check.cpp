#include "cairn/snmp/security/usm.h"

#include <algorithm>
#include <vector>

namespace cairn {

namespace {

constexpr size_t kMaxMaskBytes = 16;

}  // namespace

unsigned snmpV3SecModel::AccessAllowed(const snmpSecProfile&, const asnStrObj<unsigned char, 4>*, unsigned char,
                                       const asnObjId*) {
  return accessAllowed;
}

bool snmpV3SecModel::IsUnderSubtree(const Oid& subtree, const HexString& mask, const Oid& oid) {
  if (subtree.count() > oid.count() || mask.size() > kMaxMaskBytes) return false;
  std::vector<bool> exact(std::max<size_t>(subtree.count(), 8 * mask.size()), true);
  for (size_t bit = 0; bit < 8 * mask.size(); ++bit) exact[bit] = (mask[bit / 8] >> (7 - bit % 8)) & 1;
  for (unsigned i = 0; i < subtree.count(); ++i) {
    if (exact[i] && subtree.subid(i) != oid.subid(i)) return false;
  }
  return true;
}

}  // namespace cairn
