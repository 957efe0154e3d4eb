#include "cairn/snmp/asn1/asn1stream.h"

#include <cstring>

#include "cairn/platform/ppc/cairn_assert.h"

namespace cairn {

// ---------------------------------------------------------------------------
// Output

asn1ostream& asn1ostream::put(uint8_t octet) {
  if (pos_ >= len_) {
    failStream();
    return *this;
  }
  buf_[pos_++] = octet;
  return *this;
}

asn1ostream& asn1ostream::write(const uint8_t* octets, size_t n) {
  for (size_t i = 0; i < n && good(); ++i) put(octets[i]);
  return *this;
}

asn1ostream& asn1ostream::writeLength(uint32_t n) {
  if (n < 128) return put(uint8_t(n));
  if (n < 255) return put(0x81).put(uint8_t(n));
  return put(0x82).put(uint8_t(n >> 8)).put(uint8_t(n));
}

asn1ostream& asn1ostream::writeNull(uint8_t tag) { return put(tag).put(0x00); }

asn1ostream& asn1ostream::open(uint8_t tag, int reserved) {
  if (depth_ >= maxDepth) {
    failStream();
  } else {
    context_[depth_++] = pos_ >= len_ ? -1 : int(pos_);
  }
  put(tag);
  for (int i = 0; i < reserved; ++i) put(0x00);
  return *this;
}

bool asn1ostream::close(int reserved, uint32_t& contentLength, uint32_t& end) {
  end = pos_;  // never beyond blen()
  if (depth_ == 0) {
    failStream();
    return false;
  }
  const int start = context_[--depth_];
  if (start < 0) {
    failStream();
    return false;
  }
  const int objLength = int(end) - start - 1 - reserved;
  if (objLength < 0 && fail()) return false;  // the header itself ran past the array's end
  CAIRN_ASSERT(objLength >= 0);
  pos_ = uint32_t(start) + 1;
  contentLength = uint32_t(objLength);
  return true;
}

// The three-octet long form over the reserved octets at the write position;
// then the write position goes back to `end`.
void asn1ostream::patchLongLength(uint32_t length, uint32_t end) {
  if (length > 0xFFFF) failStream();  // no message buffer comes near
  buf_[pos_] = 0x82;
  buf_[pos_ + 1] = uint8_t(length >> 8);
  buf_[pos_ + 2] = uint8_t(length);
  pos_ = end;
}

asn1ostream& asn1ostream::endSequence() {
  uint32_t length = 0;
  uint32_t end = 0;
  if (close(3, length, end)) patchLongLength(length, end);
  return *this;
}

asn1ostream& asn1ostream::endContext() {
  uint32_t length = 0;
  uint32_t end = 0;
  if (!close(3, length, end)) return *this;
  if (length >= 127) {
    patchLongLength(length, end);
    return *this;
  }
  buf_[pos_] = uint8_t(length);
  std::memmove(buf_ + pos_ + 1, buf_ + pos_ + 3, length);
  pos_ = end - 2;
  return *this;
}

asn1ostream& asn1ostream::endSecurityParams() {
  uint32_t length = 0;
  uint32_t end = 0;
  if (!close(1, length, end)) return *this;
  if (length >= 128) {
    failStream();  // a one-octet length cannot say it
  } else {
    buf_[pos_] = uint8_t(length);
  }
  pos_ = end;
  return *this;
}

asn1ostream& asn1ostream::cancelSequence() {
  int start = -1;
  if (depth_ > 0) start = context_[--depth_];
  if (start >= 0) pos_ = uint32_t(start);
  failStream();
  return *this;
}

asn1ostream& asn1ostream::operator<<(int value) {
  uint8_t octets[4];
  for (int i = 0; i < 4; ++i) octets[i] = uint8_t(uint32_t(value) >> (24 - 8 * i));
  int first = 0;
  // A leading octet goes while the nine bits from it are all 0 or all 1.
  while (first < 3 && ((octets[first] == 0x00 && !(octets[first + 1] & 0x80)) ||
                       (octets[first] == 0xFF && (octets[first + 1] & 0x80))))
    ++first;
  writeLength(uint32_t(4 - first));
  return write(octets + first, size_t(4 - first));
}

asn1ostream& asn1ostream::operator<<(unsigned long long value) {
  uint8_t octets[9];
  octets[0] = 0;
  for (int i = 0; i < 8; ++i) octets[i + 1] = uint8_t(value >> (56 - 8 * i));
  int first = 1;
  if (value >> 63) {
    first = 0;
  } else {
    while (first < 8 && octets[first] == 0x00 && !(octets[first + 1] & 0x80)) ++first;
  }
  writeLength(uint32_t(9 - first));
  return write(octets + first, size_t(9 - first));
}

int asn1ostream::seek(uint32_t position) {
  if (position > len_) {
    failStream();
    return -1;
  }
  pos_ = position;
  return int(position);
}

void asn1ostream::reset() {
  clear();
  pos_ = 0;
}

namespace {

asn1ostream& applyBeginPrimitive(asn1ostream& os, uint32_t tag) { return os.beginPrimitive(uint8_t(tag)); }
asn1ostream& applyLen(asn1ostream& os, uint32_t n) { return os.writeLength(n); }
asn1ostream& applyNull(asn1ostream& os, uint32_t tag) { return os.writeNull(uint8_t(tag)); }
asn1ostream& applyBeginContext(asn1ostream& os, uint32_t tag) { return os.beginContext(uint8_t(tag)); }

}  // namespace

asn1omanip _beginPrimitive(unsigned char tag) { return {applyBeginPrimitive, tag}; }
asn1omanip _Len(unsigned int n) { return {applyLen, n}; }
asn1omanip _null(unsigned char tag) { return {applyNull, tag}; }
asn1omanip _beginContext(unsigned char tag) { return {applyBeginContext, tag}; }

// ---------------------------------------------------------------------------
// Input

int asn1istream::get() {
  if (pos_ >= len_) {
    setstate(eofbit | failbit);
    return -1;
  }
  return buf_[pos_++];
}

uint32_t asn1istream::getLength() {
  uint32_t length = 0;
  const int b = get();
  if (b >= 0 && b < 128) {
    length = uint32_t(b);
  } else if (b >= 128) {
    const int n = b & 0x7F;
    if (n == 0 || n > 4) {
      setstate(badbit);
    } else {
      for (int i = 0; i < n; ++i) {
        const int octet = get();
        if (octet < 0) break;
        length = (length << 8) | uint32_t(octet);
      }
    }
  }
  return good() ? length : 0;
}

void asn1istream::push(uint32_t length) {
  if (contextDepth_ >= maxDepth || lengthDepth_ >= maxDepth) {
    failStream();
    return;
  }
  lengths_[lengthDepth_++] = length;
  context_[contextDepth_++] = pos_;
}

asn1istream& asn1istream::readSequence() {
  const int tag = get();
  if (tag != 0x30) {
    setstate(badbit);
    return *this;
  }
  push(getLength());
  return *this;
}

int asn1istream::readContext() {
  const int tag = get();
  if (tag < 0 || (tag & 0xA0) != 0xA0) {
    setstate(badbit);
    return -1;
  }
  const uint32_t length = getLength();
  if (length == 0) {
    setstate(badbit);
    return -1;
  }
  push(length);
  return tag & 0x1F;
}

asn1istream& asn1istream::readSecurityParams() {
  const int tag = get();
  if (tag != 0x04) {
    setstate(badbit);
    return *this;
  }
  getLength();
  return *this;
}

asn1istream& asn1istream::close() {
  if (contextDepth_ == 0 || lengthDepth_ == 0) {
    failStream();
    return *this;
  }
  const uint32_t start = context_[--contextDepth_];
  const uint32_t length = lengths_[--lengthDepth_];
  if (pos_ - start != length) setstate(badbit);
  return *this;
}

bool asn1istream::isSequenceEnd() const {
  if (contextDepth_ == 0 || lengthDepth_ == 0) return true;
  return pos_ - context_[contextDepth_ - 1] == lengths_[lengthDepth_ - 1];
}

asn1istream& asn1istream::operator>>(int& value) {
  const uint32_t length = getLength();
  if (length == 0) return *this;
  if (length > 4) {
    setstate(badbit);
    return *this;
  }
  int octet = get();
  if (octet < 0) {
    failStream();
    return *this;
  }
  uint32_t v = octet & 0x80 ? 0xFFFFFFFFu : 0;
  v = (v << 8) | uint32_t(octet);
  for (uint32_t i = 1; i < length; ++i) {
    octet = get();
    if (octet < 0) {
      failStream();
      return *this;
    }
    v = (v << 8) | uint32_t(octet);
  }
  value = int(v);
  return *this;
}

asn1istream& asn1istream::operator>>(unsigned long long& value) {
  const uint32_t length = getLength();
  if (length == 0) return *this;
  if (length > 9) {
    setstate(badbit);
    return *this;
  }
  unsigned long long v = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const int octet = get();
    if (octet < 0) {
      failStream();
      return *this;
    }
    v = (v << 8) | unsigned(octet);
  }
  value = v;
  return *this;
}

asn1istream& asn1istream::operator>>(unsigned int& value) {
  unsigned long long v = value;
  *this >> v;
  value = static_cast<unsigned int>(v);
  return *this;
}

uint32_t asn1istream::readString(unsigned char* buf, uint32_t bufSize, uint32_t len) {
  if (!good() || len == 0) return 0;
  const uint32_t want = len < bufSize ? len : bufSize;
  uint32_t got = 0;
  while (got < want) {
    const int octet = get();
    if (octet < 0) break;
    buf[got++] = uint8_t(octet);
  }
  return got;
}

asn1istream& asn1istream::rewrite(const char* data, int n) {
  for (int i = 0; i < n && good(); ++i) {
    if (writePos_ >= len_) {
      failStream();
      break;
    }
    buf_[writePos_++] = uint8_t(data[i]);
  }
  return *this;
}

void asn1istream::reset() {
  clear();
  pos_ = 0;
}

}  // namespace cairn
