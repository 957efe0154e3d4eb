// The field area of a management signal and the codecs of its values.
//
// The area (a 32-bit length at signal offset 72, the fields from 76) is a
// sequence of fields, each on a 4-byte boundary: a tag (only its low 24
// bits count), a length, and the value padded to 4. A field holds one value,
// or (a list) an element count followed by elements, each a further length
// word and value padded to 4; the field's length then covers the whole value
// area. Row field n has tag 256 + n; tags below 256 are the protocol's own.
// Numbers are big-endian.
//
// cairn_SignalBuffer writes such an area into a new signal, growing it as
// needed, or reads one from a received signal. toSignal and fromSignal encode
// one value at the buffer's position; generated table codecs call them field
// by field in ascending tag order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "cairn/embmgt/transport.h"

namespace cairn {

// Fixed-size values that travel as they stand.
struct cairn_MacAddress_t {
  uint8_t octets[6];
  bool operator==(const cairn_MacAddress_t&) const = default;
};

struct cairn_UdpAddress_t {
  uint8_t bytes[8];
  bool operator==(const cairn_UdpAddress_t&) const = default;
};

// A connection between two layer interfaces.
struct cairn_ConnIfIndex_t {
  uint32_t first;
  uint32_t second;
  bool operator==(const cairn_ConnIfIndex_t&) const = default;
};

// The 8 properties of a question field (tag 18): byte 0 the option bits,
// bytes 2-3 the prompt length, byte 4 the message number, byte 5 the
// rejection code, bytes 6-7 the table id.
struct cairn_qprops_t {
  uint8_t bytes[8];
};

// A reference to a row of another table by index and name. The name is
// shared between copies (one module-heap block: a share count and the text).
// Values are used by one process; the count takes no lock.
class cairn_NamedIndex_t {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFF;

  cairn_NamedIndex_t() = default;
  cairn_NamedIndex_t(uint32_t index, const char* name);
  cairn_NamedIndex_t(const cairn_NamedIndex_t& other);
  cairn_NamedIndex_t& operator=(const cairn_NamedIndex_t& other);
  ~cairn_NamedIndex_t() { cleanup(); }

  // Replaces the name by a copy of `text` (none for null) and sets the index
  // to none; callers that keep an index set it afterwards. False, with
  // nothing changed, when the heap is exhausted.
  bool setName(const char* text);

  // Releases the name: the value then has none.
  void cleanup();

  // The name, or null when the value has none.
  const char* name() const { return name_ ? name_ + kCountBytes : nullptr; }

  // Orders by name only: no name first, names by strcmp.
  bool operator<(const cairn_NamedIndex_t& other) const;

  // Equal indexes (not none) match; else two names decide; else equal
  // indexes, or two values without a name, match.
  bool operator==(const cairn_NamedIndex_t& other) const;

  // The name equals `text`, or neither is present.
  bool operator==(const char* text) const;

  // The empty text, written for a value without a name.
  static const char nullname[];

  uint32_t index = kNoIndex;

 private:
  // The share count ahead of the text; wide enough never to wrap.
  static constexpr size_t kCountBytes = 4;

  char* name_ = nullptr;
};

class cairn_SignalBuffer {
 public:
  // Without a signal: a new 120-byte management signal to write into
  // (number 0xA00). With a signal and `copy`: a copy of it to read, which the
  // buffer owns. With a signal and without `copy`: reads the caller's signal,
  // which stays the caller's. When allocation fails the buffer is bad. An
  // area whose length runs past the signal is read as empty.
  explicit cairn_SignalBuffer(cairn_Signal_t* sig = nullptr, bool copy = true);
  ~cairn_SignalBuffer();
  cairn_SignalBuffer(const cairn_SignalBuffer&) = delete;
  cairn_SignalBuffer& operator=(const cairn_SignalBuffer&) = delete;

  // Neither at the end nor without a signal, and no growth failed.
  bool good() const { return !end_ && !bad_ && !failed_; }

  // Whether a growth failed: the message lost a value.
  bool failed() const { return failed_; }

  // --- Writing (a buffer made without a signal)

  // Opens a field with `tag` after closing the current one. False when the
  // buffer cannot grow, or was not made for writing.
  bool putTag(uint32_t tag);

  // Appends a value of `n` bytes to the current field; false when the buffer
  // cannot grow. After a failed growth every later write fails and the
  // message cannot be handed out.
  bool put(uint32_t n, const void* data);

  // Appends one value made of `a` bytes padded to 4, then `b` bytes.
  bool put(uint32_t a, const void* first, uint32_t b, const void* second);

  // Appends a big-endian 32-bit or 64-bit value.
  bool put32(uint32_t v);
  bool put64(uint64_t v);

  // Closes the last field and hands the signal over: its size is then
  // 76 + area length. The buffer no longer holds a signal (it is bad). Null,
  // and the signal kept, when the buffer is not good.
  cairn_Signal_t* signalBuffer();

  // --- Reading

  // Moves forward, from the current field on, to the first field whose tag
  // has `tag` in its low 24 bits. False, and the position kept, when there is
  // none or the buffer is not good.
  bool seek(uint32_t tag);

  // The current value: its length and bytes. False when not good, or when
  // the value runs past its field.
  bool getValue(uint32_t* length, const uint8_t** data) const;

  // The current value as a big-endian number of exactly 4 or 8 bytes;
  // false (target unchanged) for any other length.
  bool get32(uint32_t* v) const;
  bool get64(uint64_t* v) const;

  // The element count of the current list field; 0xFFFFFFFF when the buffer
  // is not good or the field holds no count. The next nextEntry steps over it.
  uint32_t getNumEntries();

  // Moves to the next element of the current list field; false (and end set)
  // past its last element.
  bool nextEntry();

  // Finds a question field (tag 18) in `sig`: by its third text when
  // `prompt` is given, otherwise by message number (byte 4) and table id
  // (bytes 6-7) of `props`. On a match copies its properties into `props`,
  // points `answer` at its first text and returns true. Fields whose texts
  // are not terminated inside them are passed over.
  static bool findq(cairn_Signal_t* sig, cairn_qprops_t* props, const char** answer, const char* prompt = nullptr);

 private:
  void initTlvPtrs();
  void next();
  bool cannotfit(size_t n) const { return val_pos_ + n > limit_; }
  bool resize(size_t n);
  bool ensure(size_t n, size_t grow_by);
  uint8_t* at(size_t offset) const { return reinterpret_cast<uint8_t*>(sig_) + offset; }
  uint32_t word(size_t offset) const;

  cairn_Signal_t* sig_ = nullptr;
  bool owned_ = false;
  bool writable_ = false;
  bool end_ = false;
  bool bad_ = false;
  bool failed_ = false;
  bool count_read_ = false;
  // Offsets from the signal's start. Writing: limit_ is the storage's end.
  // Reading: area_end_ ends the area (checked against the signal) and
  // field_end_ the current field's value area.
  size_t limit_ = 0;
  size_t area_end_ = 0;
  size_t field_end_ = 0;
  size_t tag_pos_ = 0;
  size_t len_pos_ = 0;
  size_t val_pos_ = 0;
  uint32_t values_in_field_ = 0;
};

// --- Codecs: toSignal appends the value to the current field, fromSignal
// reads the value at the current position. Both return false on failure;
// fromSignal then leaves a scalar target unchanged.

bool toSignal(bool v, cairn_SignalBuffer& b);
bool toSignal(int32_t v, cairn_SignalBuffer& b);
bool toSignal(uint32_t v, cairn_SignalBuffer& b);
bool toSignal(uint64_t v, cairn_SignalBuffer& b);
bool toSignal(double v, cairn_SignalBuffer& b);
bool toSignal(const tm& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_MacAddress_t& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_UdpAddress_t& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_ConnIfIndex_t& v, cairn_SignalBuffer& b);
bool toSignal(const std::string& v, cairn_SignalBuffer& b);
bool toSignal(const std::vector<uint8_t>& v, cairn_SignalBuffer& b);
bool toSignal(const std::vector<uint32_t>& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_NamedIndex_t& v, cairn_SignalBuffer& b);

bool fromSignal(bool& v, cairn_SignalBuffer& b);
bool fromSignal(int32_t& v, cairn_SignalBuffer& b);
bool fromSignal(uint32_t& v, cairn_SignalBuffer& b);
bool fromSignal(uint64_t& v, cairn_SignalBuffer& b);
bool fromSignal(double& v, cairn_SignalBuffer& b);
bool fromSignal(tm& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_MacAddress_t& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_UdpAddress_t& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_ConnIfIndex_t& v, cairn_SignalBuffer& b);
bool fromSignal(std::string& v, cairn_SignalBuffer& b);
bool fromSignal(std::vector<uint8_t>& v, cairn_SignalBuffer& b);
bool fromSignal(std::vector<uint32_t>& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_NamedIndex_t& v, cairn_SignalBuffer& b);

// Lists: the element count, then each element as a further value.
template <class T>
bool toSignal(const std::list<T>& v, cairn_SignalBuffer& b) {
  if (!toSignal(uint32_t(v.size()), b)) return false;
  for (const T& element : v)
    if (!toSignal(element, b)) return false;
  return true;
}

// Reads up to the announced count of elements; a list that ends early keeps
// what was read. False when an element does not decode (the elements before
// it stay) or the field holds no count.
template <class T>
bool fromSignal(std::list<T>& v, cairn_SignalBuffer& b) {
  uint32_t n = b.getNumEntries();
  v.clear();
  if (!b.good()) return true;
  if (n == 0xFFFFFFFF) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!b.nextEntry()) return true;
    T element{};
    if (!fromSignal(element, b)) return false;
    v.push_back(std::move(element));
  }
  return true;
}

}  // namespace cairn
