// SNMP values: asnObj (a tag and the value's bytes) and asnObjId (an
// object identifier with a read position and a fill length), their BER forms
// on the engine's streams, their printed forms and their orderings.
//
// Numbers are stored as native 32-bit words: INTEGER and the unsigned 32-bit
// types one word, Counter64 two words, high first; an empty value read as a
// number is 0. Values of up to asnObj::local_size bytes live inside the
// object, longer ones on the heap.
//
// The codecs read and write one whole item (tag, length, contents). Reading
// an unsupported tag (Opaque, the exception values, anything unknown) fails
// the stream and leaves the value as it was; writing an unknown tag writes
// nothing and logs "snmp: tried to write an unknown data type to ASN.1
// stream." at level 3 (the stream stays as it was).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>

#include "cairn/platform/ppc/cairn_assert.h"

namespace cairn {

class asn1istream;
class asn1ostream;

// The value types by tag (INTEGER, STRING and OBJID are the system's names).
enum asnTag : unsigned char {
  INTEGER = 0x02,
  STRING = 0x04,
  NULLTYPE = 0x05,
  OBJID = 0x06,
  IPADDRESS = 0x40,
  COUNTER32 = 0x41,
  GAUGE32 = 0x42,
  TIMETICKS = 0x43,
  OPAQUE = 0x44,
  COUNTER64 = 0x46,
  NOSUCHOBJECT = 0x80,
  NOSUCHINSTANCE = 0x81,
  ENDOFMIBVIEW = 0x82,
};

// The largest OCTET STRING a decoder keeps, and the most sub-identifiers.
inline constexpr unsigned asnMaxString = 1450;
inline constexpr unsigned asnMaxSubIds = 128;

class asnObj {
 public:
  static constexpr unsigned local_size = 8;

  asnObj() = default;
  // Copies `length` bytes of `data` (null: the bytes are left unset).
  asnObj(const unsigned char* data, unsigned int length, unsigned char tag);
  asnObj(const asnObj& other);
  asnObj& operator=(const asnObj& other);
  ~asnObj();

  // Takes a new value; `data` may be null only with length 0.
  void newValue(const unsigned char* data, unsigned int length, unsigned char tag);
  // To n bytes: grows onto the heap above 8, moves back inside at 8 or fewer;
  // added bytes are unset.
  void resize(unsigned int n);
  // The encoded size as the PDU encoder estimates it: tag and one length
  // octet plus the bytes for strings, fixed sizes for numbers, one octet per
  // sub-identifier; 0 for unknown tags. Long lengths and large numbers are
  // underestimated.
  unsigned int asn1EstSize() const;

  unsigned char type() const { return tag_; }
  unsigned int length() const { return length_; }
  const unsigned char* data() const { return length_ > local_size ? heap_ : local_; }
  unsigned char* data() { return length_ > local_size ? heap_ : local_; }

  // Word i of the value (0 when the value is shorter).
  uint32_t word(unsigned int i) const;
  // The value as a number of its type: INTEGER signed, Counter64 both words.
  int32_t asInt() const { return int32_t(word(0)); }
  uint64_t asCounter64() const { return (uint64_t(word(0)) << 32) | word(1); }
  // Value setters for the number types.
  void setInt(int32_t v, unsigned char tag = INTEGER);
  void setUnsigned(uint32_t v, unsigned char tag);
  void setCounter64(uint64_t v);

 protected:
  union {
    unsigned char local_[local_size];
    unsigned char* heap_;
  };
  unsigned int length_ = 0;
  unsigned char tag_ = 0;
};

// An object identifier: tag 0x06, the bytes an array of `capacity` 32-bit
// sub-identifiers of which the first `length` are the identifier proper.
// Builders fill it with wrtSubId and read it back with readSubId; the flags
// record running off either end, and callers check them instead of bounds.
class asnObjId : public asnObj {
 public:
  enum : uint8_t { endofdata = 1, endofrecord = 2 };
  enum : unsigned { readop = 0, writeop = 1 };

  asnObjId() { tag_ = OBJID; }
  // byteLength / 4 sub-identifiers: capacity and length both.
  asnObjId(const unsigned int* ids, unsigned int byteLength);
  asnObjId(const unsigned char* ids, unsigned int byteLength);
  // Room for `capacity`; min(count, capacity) of `ids` copied (none when ids
  // is null); endofrecord when count >= capacity.
  asnObjId(unsigned int capacity, const unsigned int* ids, unsigned int count);
  asnObjId(std::initializer_list<unsigned int> ids);

  // Capacity and length byteLength / 4, read position 0, flags kept.
  void newValue(const unsigned int* ids, unsigned int byteLength);
  // Capacity `capacity`, min(capacity * 4, byteLength) bytes copied; read
  // position and flags kept.
  void newValue(unsigned int capacity, const unsigned int* ids, unsigned int byteLength);

  // Takes the identifier proper of `other`: its `length` sub-identifiers,
  // which also become the capacity; read position 0.
  void assign(const asnObjId& other) {
    newValue(reinterpret_cast<const unsigned int*>(other.data()), other.length() * 4);
  }

  // readop: the read position (at or past the length: the length, and
  // endofdata). writeop: the length (at or past the capacity: the capacity,
  // and endofrecord).
  void seek(unsigned int position, unsigned int which);
  // The sub-identifier at the read position, which advances; at the length
  // 0 and endofdata.
  unsigned int readSubId();
  // Appends at the length: 1; at the capacity 0 and endofrecord.
  int wrtSubId(unsigned int id);

  unsigned int length() const { return count_; }
  unsigned int capacity() const { return asnObj::length() / 4; }
  unsigned int readPosition() const { return readPos_; }
  uint8_t flags() const { return flags_; }
  void clearFlags() { flags_ = 0; }
  // Sub-identifier i (below capacity()).
  unsigned int subId(unsigned int i) const;

 private:
  void setCapacity(unsigned int capacity);
  void setSubId(unsigned int i, unsigned int v);

  uint8_t flags_ = 0;
  unsigned int count_ = 0;
  unsigned int readPos_ = 0;
};

// A value of a fixed tag: INTEGER, OCTET STRING and IpAddress. Writing one
// whose tag differs is a fatal internal error ("o.type() == TYPE").
template <class T, unsigned char TYPE>
class asnIntObj : public asnObj {
 public:
  explicit asnIntObj(int value = 0) { setInt(value, TYPE); }
  int value() const { return asInt(); }
};

template <class T, unsigned char TYPE>
class asnStrObj : public asnObj {
 public:
  asnStrObj() : asnObj(nullptr, 0, TYPE) {}
  asnStrObj(const unsigned char* data, unsigned int length) : asnObj(data, length, TYPE) {}
};

asn1ostream& operator<<(asn1ostream& os, const asnObj& o);
asn1istream& operator>>(asn1istream& is, asnObj& o);
asn1ostream& operator<<(asn1ostream& os, const asnObjId& o);
asn1istream& operator>>(asn1istream& is, asnObjId& o);

template <class T, unsigned char TYPE>
asn1ostream& operator<<(asn1ostream& os, const asnIntObj<T, TYPE>& o) {
  CAIRN_ASSERT(o.type() == TYPE);
  return os << static_cast<const asnObj&>(o);
}
template <class T, unsigned char TYPE>
asn1ostream& operator<<(asn1ostream& os, const asnStrObj<T, TYPE>& o) {
  CAIRN_ASSERT(o.type() == TYPE);
  return os << static_cast<const asnObj&>(o);
}

// Reads an OBJECT IDENTIFIER item into ids; *count holds the array's
// capacity on entry (at least 2) and the number of sub-identifiers on
// success. The first value splits as X.690 says (below 40: 0, below 80: 1,
// else 2); a sub-identifier beyond 32 bits fails the stream; with the
// capacity reached the rest of the contents stays unread.
asn1istream& parse_asn1_objidentifier(asn1istream& is, unsigned int* ids, unsigned int* count);

// Printed forms (logs and debug output): numbers in decimal, printable
// strings as text and others as hexadecimal octets between points, an
// identifier as ".1.3.6". A value of an unknown tag prints nothing, logs
// "snmp: tried to write an unknown data type to standard out." at level 5
// and sets failbit on `out` (its text lacks the value).
std::ostream& operator<<(std::ostream& out, const asnObj& o);
std::ostream& operator<<(std::ostream& out, const asnObjId& o);

// The SNMP order of two identifiers over their lengths: -2 a's first
// differing sub-identifier is smaller, -1 a is a proper prefix of b, 0 equal,
// 1 b is a proper prefix of a, 2 a's is larger.
int32_t cmpObjId(const asnObjId& a, const asnObjId& b);
// Octet strings byte-wise, a shorter prefix first.
int32_t cmpOctetStr(const asnStrObj<unsigned char, 4>& a, const asnStrObj<unsigned char, 4>& b);

}  // namespace cairn
