// The fields of usmUser that the user-based model reads, and their values.
#pragma once

#include "cairn/smdb/smdb_row.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"

namespace cairn::usm_fields {

constexpr unsigned kEngineId = 0;
constexpr unsigned kUserName = 1;
constexpr unsigned kAuthProtocol = 4;
constexpr unsigned kPrivProtocol = 7;
constexpr unsigned kAuthKey = 12;  // localized: 16 bytes for MD5, 20 for SHA-1
constexpr unsigned kPrivKey = 13;  // localized: the DES key, then the pre-IV

inline Oid oidField(const smdb_row& row, unsigned fx) {
  return row.haveField(fx) ? *static_cast<const Oid*>(row.value(fx)) : Oid();
}

// The key's bytes, or none; the caller clears its copy.
inline HexString keyField(const smdb_row& row, unsigned fx) {
  return row.haveField(fx) ? *static_cast<const HexString*>(row.value(fx)) : HexString();
}

}  // namespace cairn::usm_fields
