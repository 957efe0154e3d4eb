#include "cairn/snmp/asn1/asnobj.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/util/message.h"

namespace cairn {

// ---------------------------------------------------------------------------
// asnObj

asnObj::asnObj(const unsigned char* data, unsigned int length, unsigned char tag) : tag_(tag) {
  resize(length);
  if (data && length) std::memcpy(this->data(), data, length);
}

asnObj::asnObj(const asnObj& other) : asnObj(other.data(), other.length_, other.tag_) {}

asnObj& asnObj::operator=(const asnObj& other) {
  if (this != &other) newValue(other.data(), other.length_, other.tag_);
  return *this;
}

asnObj::~asnObj() {
  if (length_ > local_size) delete[] heap_;
}

void asnObj::newValue(const unsigned char* data, unsigned int length, unsigned char tag) {
  if (length_ > local_size) delete[] heap_;
  length_ = 0;
  tag_ = tag;
  resize(length);
  if (length) std::memcpy(this->data(), data, length);
}

void asnObj::resize(unsigned int n) {
  if (n > local_size && n > length_) {
    auto* bytes = new unsigned char[n];
    std::memcpy(bytes, data(), length_);
    if (length_ > local_size) delete[] heap_;
    heap_ = bytes;
  } else if (n <= local_size && length_ > local_size) {
    unsigned char* bytes = heap_;
    std::memcpy(local_, bytes, n);
    delete[] bytes;
  }
  length_ = n;
}

uint32_t asnObj::word(unsigned int i) const {
  if (length_ < (i + 1) * 4) return 0;
  uint32_t w;
  std::memcpy(&w, data() + i * 4, 4);
  return w;
}

void asnObj::setInt(int32_t v, unsigned char tag) { setUnsigned(uint32_t(v), tag); }

void asnObj::setUnsigned(uint32_t v, unsigned char tag) {
  newValue(reinterpret_cast<const unsigned char*>(&v), 4, tag);
}

void asnObj::setCounter64(uint64_t v) {
  const uint32_t words[2] = {uint32_t(v >> 32), uint32_t(v)};
  newValue(reinterpret_cast<const unsigned char*>(words), 8, COUNTER64);
}

unsigned int asnObj::asn1EstSize() const {
  switch (tag_) {
    case INTEGER:
    case COUNTER32:
    case GAUGE32:
    case TIMETICKS: return 3;
    case STRING:
    case IPADDRESS:
    case OPAQUE: return length_ + 2;
    case NULLTYPE:
    case NOSUCHOBJECT:
    case NOSUCHINSTANCE:
    case ENDOFMIBVIEW: return 2;
    case OBJID: return length_ / 4 + 2;
    case COUNTER64: return 5;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// asnObjId

asnObjId::asnObjId(const unsigned int* ids, unsigned int byteLength) : asnObjId() { newValue(ids, byteLength); }

asnObjId::asnObjId(const unsigned char* ids, unsigned int byteLength) : asnObjId() {
  asnObj::newValue(ids, byteLength / 4 * 4, OBJID);
  count_ = byteLength / 4;
}

asnObjId::asnObjId(unsigned int capacity, const unsigned int* ids, unsigned int count) : asnObjId() {
  setCapacity(capacity);
  if (!ids || count == 0) return;
  count_ = std::min(count, capacity);
  std::memcpy(data(), ids, count_ * 4);
  if (count >= capacity) flags_ |= endofrecord;
}

asnObjId::asnObjId(std::initializer_list<unsigned int> ids) : asnObjId() {
  newValue(ids.begin(), unsigned(ids.size() * 4));
}

void asnObjId::setCapacity(unsigned int capacity) {
  resize(capacity * 4);
  tag_ = OBJID;
}

void asnObjId::newValue(const unsigned int* ids, unsigned int byteLength) {
  asnObj::newValue(reinterpret_cast<const unsigned char*>(ids), byteLength / 4 * 4, OBJID);
  count_ = byteLength / 4;
  readPos_ = 0;
}

void asnObjId::newValue(unsigned int capacity, const unsigned int* ids, unsigned int byteLength) {
  setCapacity(capacity);
  const unsigned int bytes = std::min(capacity * 4, byteLength) / 4 * 4;
  if (bytes) std::memcpy(data(), ids, bytes);
  count_ = bytes / 4;
  readPos_ = std::min(readPos_, count_);
}

void asnObjId::seek(unsigned int position, unsigned int which) {
  if (which == readop) {
    if (position < count_) {
      readPos_ = position;
      flags_ &= uint8_t(~endofdata);
    } else {
      readPos_ = count_;
      flags_ |= endofdata;
    }
    return;
  }
  if (position < capacity()) {
    count_ = position;
    flags_ &= uint8_t(~endofrecord);
  } else {
    count_ = capacity();
    flags_ |= endofrecord;
  }
  readPos_ = std::min(readPos_, count_);
}

unsigned int asnObjId::readSubId() {
  if (readPos_ >= count_) {
    flags_ |= endofdata;
    return 0;
  }
  return subId(readPos_++);
}

int asnObjId::wrtSubId(unsigned int id) {
  if (count_ >= capacity()) {
    flags_ |= endofrecord;
    return 0;
  }
  setSubId(count_++, id);
  return 1;
}

unsigned int asnObjId::subId(unsigned int i) const { return word(i); }

void asnObjId::setSubId(unsigned int i, unsigned int v) { std::memcpy(data() + i * 4, &v, 4); }

// ---------------------------------------------------------------------------
// Identifier codec

namespace {

// A sub-identifier's base-128 octets, highest group first.
unsigned base128(uint64_t v, uint8_t* out) {
  uint8_t groups[10];
  unsigned n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  for (unsigned i = 0; i < n; ++i) out[i] = uint8_t(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  return n;
}

// The identifier of `count` sub-identifiers stored at `bytes`.
void writeObjId(asn1ostream& os, const unsigned char* bytes, unsigned int count) {
  count = std::min(count, asnMaxSubIds);
  uint8_t contents[asnMaxSubIds * 5 + 10];
  unsigned k = 0;
  auto sub = [bytes](unsigned i) {
    uint32_t v;
    std::memcpy(&v, bytes + i * 4, 4);
    return v;
  };
  if (count < 2) {
    contents[k++] = 0x00;
  } else {
    k += base128(uint64_t(sub(0)) * 40 + sub(1), contents + k);
    for (unsigned i = 2; i < count; ++i) k += base128(sub(i), contents + k);
  }
  os << _beginPrimitive(OBJID) << _Len(k);
  os.write(contents, k);
}

void printObjId(std::ostream& out, const unsigned char* bytes, unsigned int count) {
  out << std::dec;
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, bytes + i * 4, 4);
    out << '.' << v;
  }
}

}  // namespace

asn1ostream& operator<<(asn1ostream& os, const asnObjId& o) {
  writeObjId(os, o.data(), o.length());
  return os;
}

asn1istream& parse_asn1_objidentifier(asn1istream& is, unsigned int* ids, unsigned int* count) {
  if (is.get() != OBJID || *count < 2) {
    is.failStream();
    return is;
  }
  uint32_t length = is.getLength();
  if (!is.good()) return is;
  if (length == 0) {
    ids[0] = ids[1] = 0;
    *count = 2;
    return is;
  }
  if (length > is.remaining()) {
    is.failStream();
    return is;
  }
  unsigned i = 1;
  while (length > 0 && i < *count) {
    uint64_t v = 0;
    int octet;
    do {
      octet = is.get();
      --length;
      v = (v << 7) | uint32_t(octet & 0x7F);
      if (v > 0xFFFFFFFFu) {
        is.failStream();  // no sub-identifier is wider than 32 bits
        return is;
      }
    } while ((octet & 0x80) && length > 0);
    ids[i++] = uint32_t(v);
  }
  const uint32_t first = ids[1];
  ids[0] = first < 40 ? 0 : first < 80 ? 1 : 2;
  ids[1] = first - ids[0] * 40;
  *count = i;
  return is;
}

asn1istream& operator>>(asn1istream& is, asnObjId& o) {
  unsigned int ids[asnMaxSubIds];
  unsigned int count = asnMaxSubIds;
  parse_asn1_objidentifier(is, ids, &count);
  if (is.good()) o.newValue(ids, count * 4);
  return is;
}

// ---------------------------------------------------------------------------
// Value codec

asn1ostream& operator<<(asn1ostream& os, const asnObj& o) {
  switch (o.type()) {
    case INTEGER: return os << _beginPrimitive(INTEGER) << o.asInt();
    case COUNTER32:
    case GAUGE32:
    case TIMETICKS: return os << _beginPrimitive(o.type()) << o.word(0);
    case COUNTER64: return os << _beginPrimitive(COUNTER64) << static_cast<unsigned long long>(o.asCounter64());
    case STRING:
    case IPADDRESS:
    case OPAQUE: os << _beginPrimitive(o.type()) << _Len(o.length()); return os.write(o.data(), o.length());
    case NULLTYPE:
    case NOSUCHOBJECT:
    case NOSUCHINSTANCE:
    case ENDOFMIBVIEW: return os << _null(o.type());
    case OBJID: writeObjId(os, o.data(), o.length() / 4); return os;
    default: message_log(3, "snmp: tried to write an unknown data type to ASN.1 stream."); return os;
  }
}

namespace {

// The contents of an OCTET STRING or IpAddress item, its tag read.
void readOctets(asn1istream& is, asnObj& o, uint8_t tag) {
  const uint32_t length = is.getLength();
  if (!is.good()) return;
  if (int32_t(length) <= 0) {
    o.newValue(nullptr, 0, tag);
    return;
  }
  unsigned char work[asnMaxString];
  const uint32_t got = is.readString(work, asnMaxString, length);
  if (is.good()) o.newValue(work, got, tag);
}

// The contents of a number item, its tag read: a value of 4 (Counter64: 8)
// bytes, or an empty one when the item held no content.
void readNumber(asn1istream& is, asnObj& o, uint8_t tag) {
  const uint32_t before = is.tellg();
  uint64_t number = 0;
  if (tag == INTEGER) {
    int v = 0;
    is >> v;
    number = uint32_t(v);
  } else {
    unsigned long long v = 0;
    is >> v;
    number = tag == COUNTER64 ? v : uint32_t(v);
  }
  if (!is.good()) return;
  if (is.tellg() - before <= 1) {
    o.newValue(nullptr, 0, tag);
  } else if (tag == COUNTER64) {
    o.setCounter64(number);
  } else {
    o.setUnsigned(uint32_t(number), tag);
  }
}

}  // namespace

asn1istream& operator>>(asn1istream& is, asnObj& o) {
  if (!is.good()) return is;
  const int tag = is.get();
  if (!is.good()) return is;
  switch (tag) {
    case OBJID: {
      is.unget();
      unsigned int ids[asnMaxSubIds];
      unsigned int count = asnMaxSubIds;
      parse_asn1_objidentifier(is, ids, &count);
      if (is.good()) o.newValue(reinterpret_cast<const unsigned char*>(ids), count * 4, OBJID);
      return is;
    }
    case STRING:
    case IPADDRESS: readOctets(is, o, uint8_t(tag)); return is;
    case INTEGER:
    case COUNTER32:
    case GAUGE32:
    case TIMETICKS:
    case COUNTER64: readNumber(is, o, uint8_t(tag)); return is;
    case NULLTYPE:
      is.get();
      if (is.good()) o.newValue(nullptr, 0, NULLTYPE);
      return is;
    default: is.failStream(); return is;
  }
}

// ---------------------------------------------------------------------------
// Printing

std::ostream& operator<<(std::ostream& out, const asnObjId& o) {
  printObjId(out, o.data(), o.length());
  return out;
}

std::ostream& operator<<(std::ostream& out, const asnObj& o) {
  switch (o.type()) {
    case INTEGER: return out << std::dec << o.asInt();
    case COUNTER32:
    case GAUGE32:
    case TIMETICKS: return out << std::dec << o.word(0);
    case COUNTER64: return out << std::dec << o.asCounter64();
    case STRING:
    case OPAQUE: {
      const unsigned char* bytes = o.data();
      const bool printable =
          std::all_of(bytes, bytes + o.length(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
      if (printable) return out.write(reinterpret_cast<const char*>(bytes), o.length());
      out << std::hex;
      for (unsigned i = 0; i < o.length(); ++i) out << (i ? "." : "") << unsigned(bytes[i]);
      return out << std::dec;
    }
    case IPADDRESS:
      out << std::dec;
      for (unsigned i = 0; i < o.length(); ++i) out << (i ? "." : "") << unsigned(o.data()[i]);
      return out;
    case NULLTYPE: return out << "Null";
    case NOSUCHOBJECT: return out << "NoSuchObject";
    case NOSUCHINSTANCE: return out << "NoSuchInstance";
    case ENDOFMIBVIEW: return out << "EndOfMibView";
    case OBJID: printObjId(out, o.data(), o.length() / 4); return out;
    default:
      message_log(5, "snmp: tried to write an unknown data type to standard out.");
      out.setstate(std::ios::failbit);  // the text lacks the value
      return out;
  }
}

// ---------------------------------------------------------------------------
// Orderings

int32_t cmpObjId(const asnObjId& a, const asnObjId& b) {
  const unsigned na = a.length();
  const unsigned nb = b.length();
  unsigned i = 0;
  while (i < na && i < nb) {
    const uint32_t x = a.subId(i);
    const uint32_t y = b.subId(i);
    if (x != y) return x < y ? -2 : 2;
    ++i;
  }
  if (i == na && i == nb) return 0;
  return i == na ? -1 : 1;
}

int32_t cmpOctetStr(const asnStrObj<unsigned char, 4>& a, const asnStrObj<unsigned char, 4>& b) {
  const unsigned n = std::min(a.length(), b.length());
  const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  if (a.length() == b.length()) return 0;
  return a.length() < b.length() ? -1 : 1;
}

}  // namespace cairn
