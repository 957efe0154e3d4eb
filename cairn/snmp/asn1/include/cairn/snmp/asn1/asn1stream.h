// BER streams in place in a caller's byte array: asn1ostream writes,
// asn1istream reads.
//
// Neither allocates or grows: the caller owns the array, which outlives the
// stream. Failures set bits of the stream's state word (eofbit, failbit,
// badbit; "failing" the stream sets failbit and badbit) and nothing is
// thrown; operations go on running on a failed stream, so a caller tests the
// state once after an item or a message and discards a failed run.
//
// The writer is not DER: every SEQUENCE gets the three-octet length form
// (0x82 hi lo), back-patched at its end; a context item (a PDU) of fewer than
// 127 content octets gets the one-octet form, its contents moved two places.
// The reader accepts definite lengths of up to four length octets and never
// reads outside the array, whatever the lengths claim.
//
// Both keep a stack of the open constructed items, at most 10 deep.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cairn {

// The state word of a stream.
class asn1_stream_state {
 public:
  enum : uint32_t { goodbit = 0, eofbit = 1, failbit = 2, badbit = 4 };

  uint32_t rdstate() const { return state_; }
  bool good() const { return state_ == 0; }
  bool eof() const { return (state_ & eofbit) != 0; }
  bool fail() const { return (state_ & (failbit | badbit)) != 0; }
  bool bad() const { return (state_ & badbit) != 0; }
  void setstate(uint32_t bits) { state_ |= bits; }
  void clear(uint32_t bits = goodbit) { state_ = bits; }
  // Sets failbit and badbit.
  void failStream() { setstate(failbit | badbit); }

 protected:
  uint32_t state_ = goodbit;
};

// The array under a stream.
class oldstrstreambuf {
 public:
  oldstrstreambuf(unsigned char* buf, uint32_t len) : buf_(buf), len_(buf ? len : 0) {}
  unsigned char* base() const { return buf_; }
  unsigned char* ebuf() const { return buf_ + len_; }
  uint32_t blen() const { return len_; }

 protected:
  unsigned char* buf_;
  uint32_t len_;
};

class asn1ostream : public oldstrstreambuf, public asn1_stream_state {
 public:
  static constexpr int maxDepth = 10;
  // flags: the scoped PDU being written will be encrypted (set and cleared by
  // the user-based security model, read by the PDU encoder's estimates).
  static constexpr uint32_t privacyPending = 0x80000000;

  // Writes into buf[0..len).
  asn1ostream(unsigned char* buf, unsigned int len) : oldstrstreambuf(buf, len) {}
  asn1ostream(const asn1ostream&) = delete;
  asn1ostream& operator=(const asn1ostream&) = delete;

  // The write offset (at most blen()).
  uint32_t tellp() const { return pos_; }
  // Open constructed items.
  int depth() const { return depth_; }

  // One octet; at the end of the array it is lost and the stream fails.
  asn1ostream& put(uint8_t octet);
  // Content octets, stopping as soon as the stream is not good.
  asn1ostream& write(const uint8_t* octets, size_t n);

  // The manipulators' operations (see _beginPrimitive and the rest below).
  asn1ostream& beginPrimitive(uint8_t tag) { return put(tag); }
  asn1ostream& writeLength(uint32_t n);
  asn1ostream& writeNull(uint8_t tag);
  // 0xA0 | tag and three reserved length octets.
  asn1ostream& beginContext(uint8_t tag) { return open(uint8_t(0xA0 | tag), 3); }

  // 0x30 and three reserved length octets.
  asn1ostream& beginSequence() { return open(0x30, 3); }
  // Closes the innermost item: 0x82 hi lo.
  asn1ostream& endSequence();
  // Closes the innermost item: one octet below 127 content octets (the
  // contents moved two places towards the start), else 0x82 hi lo.
  asn1ostream& endContext();
  // Drops the innermost item: the write position goes back to its tag octet.
  // Always fails the stream (the PDU encoder relies on that).
  asn1ostream& cancelSequence();
  // 0x04 and one reserved length octet: the wrapper of the SNMPv3 security
  // parameters.
  asn1ostream& beginSecurityParams() { return open(0x04, 1); }
  // Closes the wrapper with its one length octet. Wrapped parameters of 128
  // octets or more have no one-octet length: the stream fails.
  asn1ostream& endSecurityParams();

  // Length and minimal two's-complement contents (1 to 4 octets).
  asn1ostream& operator<<(int value);
  // Length and unsigned contents: no leading octet that would read as a sign
  // (0xFFFFFFFF: 05 00 FF FF FF FF; from 2^63 on, 9 octets).
  asn1ostream& operator<<(unsigned int value) { return *this << static_cast<unsigned long long>(value); }
  asn1ostream& operator<<(unsigned long long value);

  // Moves the write position to `position`: the position, or -1 (the stream
  // failed, the position unchanged) when it lies beyond blen().
  int seek(uint32_t position);
  // State good, write position 0 (the open items stay as they were).
  void reset();

  uint32_t flags = 0;

 private:
  // Pushes the item (or -1 when the write position is at the end) and writes
  // its tag and `reserved` zero octets; an eleventh item fails the stream and
  // is not pushed, its octets still written.
  asn1ostream& open(uint8_t tag, int reserved);
  // The innermost item's content length, the write position moved to its
  // first reserved octet; false (the stream failed, nothing to back-patch)
  // when there is none, it began at the end of the array, or its header was
  // itself cut at the end.
  bool close(int reserved, uint32_t& contentLength, uint32_t& end);
  void patchLongLength(uint32_t length, uint32_t end);

  uint32_t pos_ = 0;
  int context_[maxDepth] = {};
  int depth_ = 0;
};

// The stream manipulators: os << _beginPrimitive(0x02) << 5.
struct asn1omanip {
  asn1ostream& (*apply)(asn1ostream&, uint32_t);
  uint32_t argument;
};
inline asn1ostream& operator<<(asn1ostream& os, const asn1omanip& m) { return m.apply(os, m.argument); }

// The tag octet of a primitive item; its length and contents follow.
asn1omanip _beginPrimitive(unsigned char tag);
// Length octets: below 128 one octet, to 254 0x81 n, from 255 on 0x82 hi lo.
asn1omanip _Len(unsigned int n);
// The tag and 0x00: NULL or an exception value.
asn1omanip _null(unsigned char tag);
// Opens a context-specific constructed item (a PDU).
asn1omanip _beginContext(unsigned char tag);

class asn1istream : public oldstrstreambuf, public asn1_stream_state {
 public:
  static constexpr int maxDepth = 10;

  // Reads buf[0..len) (a negative len reads nothing).
  asn1istream(unsigned char* buf, int len) : oldstrstreambuf(buf, len > 0 ? uint32_t(len) : 0) {}
  asn1istream(const asn1istream&) = delete;
  asn1istream& operator=(const asn1istream&) = delete;

  // The read offset.
  uint32_t tellg() const { return pos_; }
  // Octets left between the read position and the end of the array.
  uint32_t remaining() const { return len_ - pos_; }
  bool atEnd() const { return pos_ >= len_; }

  // The next octet, or -1 at the end of the array (eofbit and failbit).
  int get();
  // Puts the octet just read back.
  void unget() {
    if (pos_ > 0) --pos_;
  }

  // Definite length octets (at most four after 0x8n); 0 on any error, the
  // indefinite form and longer forms setting badbit.
  uint32_t getLength();
  // Reads a SEQUENCE header and opens the item; another tag or the end of
  // the array sets badbit and opens nothing.
  asn1istream& readSequence();
  // Reads a constructed context-specific (or private) header and opens the
  // item: its tag number 0 to 31, or -1 (badbit) for another tag or an item
  // of length 0.
  int readContext();
  // Reads the OCTET STRING header that wraps the SNMPv3 security parameters
  // (tag 0x04, else badbit); opens nothing.
  asn1istream& readSecurityParams();
  // Close the innermost item: badbit unless exactly its declared length was
  // consumed; with nothing open the stream fails.
  asn1istream& endSequence() { return close(); }
  asn1istream& endContext() { return close(); }
  // Whether the innermost item's contents are exactly consumed (also true
  // with nothing open, so a list loop over a broken message ends).
  bool isSequenceEnd() const;

  // INTEGER contents, sign-extended. Length 0: nothing stored, no error;
  // above 4 octets: badbit, the contents not consumed; a short read fails
  // the stream and stores nothing.
  asn1istream& operator>>(int& value);
  // Unsigned contents, the low 32 bits kept (up to 9 octets).
  asn1istream& operator>>(unsigned int& value);
  // Unsigned contents of up to 9 octets (the first of nine shifted out).
  asn1istream& operator>>(unsigned long long& value);

  // Reads min(bufSize, len) octets into buf (fewer at the end of the array,
  // eofbit and failbit); octets beyond bufSize stay unread. The count read;
  // 0 at once when the stream is not good or len is 0.
  uint32_t readString(unsigned char* buf, uint32_t bufSize, uint32_t len);

  // Writes n octets at the stream's own write position, which starts at 0
  // and only advances; past the end of the array the stream fails.
  asn1istream& rewrite(const char* data, int n);
  // State good, read position 0 (the open items stay as they were).
  void reset();

 private:
  // Opens an item of declared length `length` whose contents start here.
  void push(uint32_t length);
  asn1istream& close();

  uint32_t pos_ = 0;
  uint32_t writePos_ = 0;
  uint32_t context_[maxDepth] = {};
  int contextDepth_ = 0;
  uint32_t lengths_[maxDepth] = {};
  int lengthDepth_ = 0;
};

}  // namespace cairn
