/*
 * Converts between management fields and SNMP values in both directions, choosing the conversion
 * by the ASN.1 tag. Numbers and object identifiers change between big-endian bytes and native
 * words, and other types pass through as raw bytes.
 */
#include "cairn/snmp/snmpgroup/field_bytes.h"

#include <vector>

#include "ose/bytes.h"

namespace cairn {

namespace {

bool isNumber(uint8_t tag) {
  return tag == INTEGER || tag == COUNTER32 || tag == GAUGE32 || tag == TIMETICKS || tag == COUNTER64;
}

}  // namespace

void valueOfField(const smdb_bytes& field, uint8_t tag, asnObj& value) {
  // Each length up to 8 is accepted: bytes 01 00 give 256, and an empty field gives 0.
  if (isNumber(tag) && field.length <= 8) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < field.length; ++i) v = v << 8 | field.data[i];
    if (tag == COUNTER64) {
      value.setCounter64(v);
    } else {
      // Only the low 32 bits are kept for these tags.
      value.setUnsigned(uint32_t(v), tag);
    }
    return;
  }
  if (tag == OBJID) {
    // Only whole groups of four bytes count: 10 bytes give 2 sub-identifiers.
    std::vector<unsigned int> ids(field.length / 4);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = ose::get32(field.data, i * 4);
    value.newValue(reinterpret_cast<const unsigned char*>(ids.data()), unsigned(ids.size() * 4), OBJID);
    return;
  }
  value.newValue(field.data, field.length, tag);
}

smdb_bytes fieldBytesOf(const asnObj& value) {
  switch (value.type()) {
    case INTEGER:
    case COUNTER32:
    case GAUGE32:
    case TIMETICKS: return smdb_bytes::number(value.word(0));
    case COUNTER64: return smdb_bytes::number(value.asCounter64());
    case OBJID: {
      // Rounded down to a multiple of 4, so each word read lies wholly within the value.
      std::vector<unsigned char> image(value.length() / 4 * 4);
      for (size_t i = 0; i < image.size(); i += 4) ose::put32(image.data(), i, value.word(unsigned(i / 4)));
      return smdb_bytes(image.data(), int(image.size()), true);
    }
    default: return smdb_bytes(value.data(), int(value.length()), true);
  }
}

}  // namespace cairn
