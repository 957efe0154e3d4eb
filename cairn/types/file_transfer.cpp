// The file-transfer field types.

#include "cairn/types/file_transfer.h"

#include <istream>
#include <ostream>

namespace cairn {

std::ostream& operator<<(std::ostream& os, const transfer_number& v) { return os << v.number; }

std::istream& operator>>(std::istream& is, transfer_number& v) {
  is >> std::ws;
  if (is.peek() == '-') {
    is.setstate(std::ios::failbit);
    return is;
  }
  return is >> v.number;
}

namespace {

smdb_bytes number_bytes(const transfer_number& v) { return smdb_bytes::number(v.number); }

bool number_from(transfer_number& v, const smdb_bytes& b) { return b.convert(v.number); }

}  // namespace

template <>
download smdb_type_instance<download>::minimum{};
template <>
upload smdb_type_instance<upload>::minimum{};

template <>
smdb_bytes smdb_type_instance<download>::toBytes_(const download& v) const {
  return number_bytes(v);
}
template <>
bool smdb_type_instance<download>::fromBytes_(download& v, const smdb_bytes& b) {
  return number_from(v, b);
}
template <>
smdb_bytes smdb_type_instance<upload>::toBytes_(const upload& v) const {
  return number_bytes(v);
}
template <>
bool smdb_type_instance<upload>::fromBytes_(upload& v, const smdb_bytes& b) {
  return number_from(v, b);
}

smdb_type_instance<download> smdb_type_download_instance("download", sizeof(download), 50, "download", false,
                                                         alignof(download));
smdb_type_instance<upload> smdb_type_upload_instance("upload", sizeof(upload), 40, "upload", false, alignof(upload));

}  // namespace cairn
