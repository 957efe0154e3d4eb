// The C14 messages: runs of big-endian 32-bit words, read through these
// views (never a struct laid over the bytes). Every message starts with the
// common header `Message`:
//   word 0: bits 31-28 destination chip, 27-21 command code; commands:
//           bit 20 NoAck, 19 AckReq1, 18 AckReq2; returns: bits 20-16 Stat,
//           and for multi-returns bits 15-12 AckResp0-2 and AckProxy0;
//           bits 15-0 Length
//   word 1: bits 31-28 source chip, 27-0 Tag
//   word 2: bits 31-24 subscriber
#pragma once

#include <cstdint>

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_types.h"

namespace duza {

// Code bit 5 is set in every return, bit 6 in every bulk code.
inline bool c14IsReturn(uint32_t code) { return (code & 0x20) != 0; }
inline bool c14IsBulk(uint32_t code) { return (code & 0x40) != 0; }

class Message {
 public:
  static constexpr uint32_t kHeaderBytes = 12;

  // `bytes` of the message; words beyond it read as 0.
  Message(const uint8_t* msg, uint32_t bytes) : msg_(msg), bytes_(bytes) {}

  uint32_t word(uint32_t index) const;
  uint32_t bits(uint32_t index, uint32_t high, uint32_t low) const {
    return (word(index) >> low) & ((high - low == 31) ? ~0u : ((1u << (high - low + 1)) - 1));
  }

  uint32_t chip() const { return bits(0, 31, 28); }
  uint32_t cmdCode() const { return bits(0, 27, 21); }
  uint32_t noAck() const { return bits(0, 20, 20); }
  uint32_t ackReq1() const { return bits(0, 19, 19); }
  uint32_t ackReq2() const { return bits(0, 18, 18); }
  // Whether the command gets a return: not NoAck, or NoAck with an ack asked.
  bool answered() const { return noAck() == 0 || ackReq1() != 0 || ackReq2() != 0; }
  uint32_t stat() const { return bits(0, 20, 16); }
  uint32_t ackResp0() const { return bits(0, 15, 15); }
  uint32_t ackResp1() const { return bits(0, 14, 14); }
  uint32_t ackResp2() const { return bits(0, 13, 13); }
  uint32_t ackProxy0() const { return bits(0, 12, 12); }
  uint32_t length() const { return bits(0, 15, 0); }
  uint32_t srcChip() const { return bits(1, 31, 28); }
  uint32_t tag() const { return bits(1, 27, 0); }
  uint32_t subscr() const { return bits(2, 31, 24); }

  // The start of every record's one-line summary: the code's name, ": ",
  // the subscriber, ", tag=0x" and word 1, then ", st=" and the status (a
  // return) or ", noAck=" and NoAck.
  duzaOstringstream& summaryPrefix(duzaOstringstream& stream) const;

  // One byte in exactly two columns: a printable character and a space (a
  // quote, apostrophe or backslash after a backslash), "\t", "\n" and "\r"
  // for tab, line feed and carriage return, else two hexadecimal digits.
  static duzaOstringstream& putChar(duzaOstringstream& stream, uint8_t byte);
  // `len` bytes of a stream whose first byte sits at stream offset
  // `offset`: "  @" and the offset, "<<", the bytes grouped 16 to a group by
  // their stream position with "|" between groups and a new line (`prefix`
  // and a row separator) every 64 positions, then ">>[len]". A range that
  // reaches past its first row starts indented to its column.
  static duzaOstringstream& printStream(duzaOstringstream& stream, const uint8_t* data, uint32_t len, uint32_t offset,
                                        const char* prefix);

  const uint8_t* bytes() const { return msg_; }
  uint32_t size() const { return bytes_; }

  // Whether the message holds every fixed word of record `R`: printing by
  // code prints the header alone where it does not.
  template <class R>
  bool holds() const {
    return bytes_ >= R::kBytes;
  }

  // The words of record `R` as far as the message holds them (the rest 0),
  // so a record's printers never read past the message's end.
  template <class R>
  R record() const {
    R r{};
    for (uint32_t i = 0; i < R::kWords; ++i) r.setWord(i, word(i));
    return r;
  }

  // The header's fields as name=value pairs joined by `separator`.
  duzaOstringstream& _dump(duzaOstringstream& stream, const char* separator) const;
  // The fields of the message's class (by its code), name=value pairs.
  duzaOstringstream& _dumpMessage(duzaOstringstream& stream, const char* separator) const;

 private:
  const uint8_t* msg_;
  uint32_t bytes_;
};

// The message on one line, by its code: the summary of a record that has
// one, else the fields of its record, else the common header.
duzaOstringstream& operator<<(duzaOstringstream& stream, const Message& message);

// Builds a command's header words.
inline uint32_t c14Word0(C14ChipNum chip, uint32_t code, uint32_t flags, uint32_t length) {
  return uint32_t(chip) << 28 | (code & 0x7F) << 21 | (flags & 0x1F) << 16 | (length & 0xFFFF);
}

// The header view of a generated record's words.
template <class R>
Message c14Header(const R& record) {
  return Message(record.bytes, R::kBytes);
}

// The 40-bit engine address of a memory record: one field `Addr` of two
// pieces, or `Addr` with its high byte in `AddrHi`.
template <class R>
Address c14Address(const R& record) {
  if constexpr (requires { record.getAddrHi(); })
    return Address(record.getAddrHi()) << 32 | record.getAddr();
  else
    return record.getAddr();
}
template <class R>
void c14SetAddress(R& record, Address address) {
  if constexpr (requires { record.setAddrHi(0u); }) {
    record.setAddrHi(uint32_t(address >> 32));
    record.setAddr(uint32_t(address));
  } else {
    record.setAddr(address);
  }
}

// A command of record class `R` (a generated message class) to chip
// `chip`: the header's destination and the record's code, NoAck as given,
// every other bit 0.
template <class R>
R c14Command(uint32_t chip, bool noAck = false) {
  constexpr uint32_t kNoAck = 0x10;
  R record{};
  record.setWord(0, c14Word0(C14ChipNum(chip & 0xF), R::kCode, noAck ? kNoAck : 0, 0));
  return record;
}

}  // namespace duza
