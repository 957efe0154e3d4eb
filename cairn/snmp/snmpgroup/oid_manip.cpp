#include "cairn/snmp/snmpgroup/oid_manip.h"

#include <algorithm>
#include <cstring>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/message.h"
#include "ose/bytes.h"

namespace cairn {

namespace {

constexpr uint32_t kValid = 0x80000000;
constexpr uint32_t kLengthMask = 0x7FFFFFFF;

unsigned char* aligned(unsigned char* base, unsigned char* at) { return base + ((at - base + 3) & ~std::ptrdiff_t(3)); }

bool isNumber(uint8_t type) { return type == INTEGER || type == GAUGE32 || type == TIMETICKS; }
bool isOctets(uint8_t type) { return type == STRING || type == IPADDRESS; }

}  // namespace

void tableOidManip::ParseKeys() {
  std::memset(keys, 0, sizeof keys);
  unsigned char* at = keys;
  for (const snmpKeyDescriptor* k = properties->keyMap; k < keyEnd && at + 4 <= keys + maxBytes; ++k)
    at = aligned(keys, parseKey(*k, at));
  readPosition = keys;
  currentKey = properties->keyMap;
}

unsigned char* tableOidManip::parseKey(const snmpKeyDescriptor& key, unsigned char* at) {
  unsigned char* const end = keys + maxBytes;
  unsigned char* const value = at + 4;
  auto ranOut = [this] { return (oid->flags() & asnObjId::endofdata) != 0; };
  auto left = [this] { return oid->length() - std::min(oid->readPosition(), oid->length()); };
  // A key of which no sub-identifier is left is absent.
  if (left() == 0) {
    oid->readSubId();  // the cursor's flag says so to what follows
    return value;
  }
  uint32_t count = 0;
  if (key.isImplied()) {
    count = left();
  } else if (key.isFixed()) {
    count = key.fixedLength;
  } else {
    const uint32_t claimed = readSubId();
    count = std::min(claimed, left() + 1);
  }

  if (isNumber(key.type)) {
    const uint32_t v = readSubId();
    if (ranOut() || value + 4 >= end) return value;
    ose::put32(at, 0, kValid | 4);
    ose::put32(value, 0, v);
    return value + 4;
  }
  CAIRN_ASSERT(isOctets(key.type) || key.type == OBJID);
  if (count == 0) return value;
  const uint32_t unit = key.type == OBJID ? 4 : 1;
  const uint32_t room = uint32_t(end - value) / unit;
  const uint32_t wanted = std::min(count, room);
  bool valid = wanted == count;
  uint32_t stored = 0;
  while (stored < wanted) {
    const uint32_t v = readSubId();
    if (unit == 4) {
      ose::put32(value, stored * 4, v);
    } else {
      value[stored] = uint8_t(v);
      if (v > 255) valid = false;
    }
    ++stored;
    if (ranOut()) break;
  }
  if (ranOut()) {
    valid = false;
    if (key.isFixed()) {
      std::memset(value + stored * unit, 0, (wanted - stored) * unit);
      stored = wanted;
    }
  }
  const uint32_t bytes = (stored * unit) & 0xFFFF;
  ose::put32(at, 0, (valid ? kValid : 0) | bytes);
  return value + bytes;
}

tableOidManip::Key tableOidManip::takeKey() {
  Key k;
  if (readPosition + 4 > keys + maxBytes) return k;
  const uint32_t header = ose::get32(readPosition, 0);
  const uint32_t length = std::min<uint32_t>(header & kLengthMask, uint32_t(keys + maxBytes - readPosition - 4));
  if (header != 0) {
    k.present = true;
    k.valid = (header & kValid) != 0;
    k.length = length;
    k.value = readPosition + 4;
  }
  readPosition = aligned(keys, readPosition + 4 + length);
  return k;
}

bool tableOidManip::WriteKey(const void* data, unsigned int length) {
  if (currentKey >= keyEnd) return false;
  const snmpKeyDescriptor& key = *currentKey++;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (isOctets(key.type)) {
    if (key.isFixed() && length != key.fixedLength) {
      message_fmt(3, "snmp", "constant len string key not constant %ld != %ld", long(length), long(key.fixedLength));
      return false;
    }
    if (!key.isFixed() && !key.isImplied()) wrtSubId(length);
    for (unsigned i = 0; i < length; ++i) wrtSubId(bytes[i]);
  } else if (key.type == OBJID) {
    const unsigned count = length / 4;
    if (key.isFixed() && count != key.fixedLength) {
      message_fmt(3, "snmp", "constant len OID key not constant %ld != %ld", long(count), long(key.fixedLength));
      return false;
    }
    if (!key.isFixed() && !key.isImplied()) wrtSubId(count);
    for (unsigned i = 0; i < count; ++i) wrtSubId(ose::get32(bytes, i * 4));
  } else if (isNumber(key.type)) {
    wrtSubId(length >= 4 ? ose::get32(bytes, 0) : 0);
  }
  if (oid->flags() & asnObjId::endofrecord) {
    message_fmt(3, "snmp", "keys are too big to fit in an object identifier.");
    return false;
  }
  return true;
}

}  // namespace cairn
