// What every generated register, structure and message class of the C14
// complex shares (tools/vregsgen writes the classes from their description
// documents, hw/api/vregs/): the word access behind the inline getters and
// setters, the field rows the printers walk, and `VregsOstream`, the pair
// that `dump` returns for `operator<<`.
//
// A class keeps its words as the engine holds them, big-endian bytes, word
// 0 first, so that a value read from the chip, a structure copied out of C14
// memory or a message in a VI queue is the object's bytes as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_types.h"  // the types a hand-written member may name (Address)
#include "ose/bytes.h"

namespace duza {

// The streamable pair {object, separator} that a class's `dump` builds and
// `operator<<` consumes at once; it owns neither part.
template <class T>
struct VregsOstream {
  const T* object;
  const char* sep;
};

// Prints the pair's object field by field (its `_dump`); message classes
// have an overload of their own, which prints through the header's class.
template <class T>
duzaOstringstream& operator<<(duzaOstringstream& stream, const VregsOstream<T>& pair) {
  return pair.object->_dump(stream, pair.sep);
}

// The allocator of every generated `create`, calloc's contract (zeroed,
// null on failure, released by free); tests put a failing one in its place.
inline void* (*vregsCalloc)(size_t count, size_t size) = std::calloc;

inline uint32_t vregsWord(const uint8_t* bytes, uint32_t word) { return ose::get32(bytes, 4 * size_t(word)); }
inline void vregsSetWord(uint8_t* bytes, uint32_t word, uint32_t value) { ose::put32(bytes, 4 * size_t(word), value); }

// A field's value: (word >> low) & mask.
inline uint32_t vregsGet(const uint8_t* bytes, uint32_t word, uint32_t low, uint32_t mask) {
  return vregsWord(bytes, word) >> low & mask;
}
// Clears the field's bits and ORs in (value & mask) << low; every other
// bit of the word stays.
inline void vregsSet(uint8_t* bytes, uint32_t word, uint32_t low, uint32_t mask, uint32_t value) {
  vregsSetWord(bytes, word, (vregsWord(bytes, word) & ~(mask << low)) | (value & mask) << low);
}

// A field as bits of one word: its word and its bits, high..low (31..0 the
// whole word). Classes that set fields by table (a template image and the
// mask of the bits it sets) name their fields so.
struct RegField {
  uint8_t word;
  uint8_t high;
  uint8_t low;

  // The field's bits in place, and its value's bits.
  constexpr uint32_t mask() const { return valueMask() << low; }
  constexpr uint32_t valueMask() const { return high - low == 31 ? ~0u : (1u << (high - low + 1)) - 1; }
};

// One row of a message-code table, five bytes as the command processor's
// table lays them out.
struct C14CmdCodeEntry {
  uint8_t fixedLength;  // the fixed record's bytes, header included; 0: no such message
  uint8_t varLength;    // Length counts the bytes after the fixed record
  uint8_t multiRtn;     // may come several times; bits 15..12 are acknowledgement bits
  uint8_t notSendable;  // the control processor may not send it
  uint8_t pairedRtn;    // the code of the return that answers it; 0: none
};
static_assert(sizeof(C14CmdCodeEntry) == 5);

// How a field's value prints after its "name=": flag, unsigned and wide (33
// to 64 bits, the stream's 64-bit insertion) in the stream's radix, an
// enumeration and a chip number by their names only, the others formatted whatever the radix
// (an address of two pieces "%02x%08x" of them, words "%08x%08x"); a
// secret prints its label and never its value.
enum class VregsPrint : uint8_t {
  flag,
  unsigned_,
  enumeration,
  subscriber,
  chip,
  vi,
  address,
  session,
  stream,
  secret,
  wide,
  words
};

// One row of a class's printer, in print order.
struct VregsField {
  const char* name;
  uint16_t word;
  uint8_t low;
  VregsPrint print;
  uint32_t mask;
  const char* (*ascii)(uint32_t value);  // an enumeration's names
  int16_t highField;                     // an address's bits 39..32: the row of that field, else -1
  // A field of two pieces in neighbouring words: the less significant
  // piece, below the bits of the one above (pieceMask 0: one piece).
  uint16_t pieceWord;
  uint8_t pieceLow;
  uint8_t pieceWidth;
  uint32_t pieceMask;

  // A field of one piece as its word's bits.
  constexpr RegField bits() const { return {uint8_t(word), uint8_t(low + std::bit_width(mask) - 1), low}; }
};

// Prints `count` rows of `fields` over `bytes` as name=value, `sep` between
// neighbours and nothing before the first or after the last.
duzaOstringstream& vregsDump(duzaOstringstream& stream, const uint8_t* bytes, const VregsField* fields, uint32_t count,
                             const char* sep);

}  // namespace duza
