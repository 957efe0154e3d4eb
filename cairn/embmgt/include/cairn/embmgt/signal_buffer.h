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

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/transport.h"
#include "ose/bytes.h"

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
  // The heap block of the name went with the process that held the value:
  // it is forgotten, not released.
  void abandon() { name_ = nullptr; }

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
  // A new signal to write into, of `expected.bytes` bytes (at least 120): a
  // writer that knows what its message needs grows it no more.
  struct sized {
    ose::OSBUFSIZE bytes;
  };
  explicit cairn_SignalBuffer(sized expected);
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

  // A whole field of one value: putTag(tag) and put(n, data) in one step.
  bool putField(uint32_t tag, uint32_t n, const void* data);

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
  static constexpr size_t kFieldHeader = 8;
  static constexpr size_t kTagGrowth = 36;
  static constexpr uint32_t kTagMask = 0xFFFFFF;
  static constexpr size_t round4(size_t n) { return (n + 3) & ~size_t(3); }

  void startWriting(ose::OSBUFSIZE size);
  void initTlvPtrs();
  void next();
  // seek's walk from the current field to the field tagged `wanted`.
  bool walk_to(uint32_t wanted);
  bool cannotfit(size_t n) const { return val_pos_ + n > limit_; }
  bool resize(size_t n);
  // Makes the storage hold at least `wanted` bytes.
  bool grow(size_t wanted);
  bool ensure(size_t n, size_t grow_by);
  bool writing() const { return writing_; }
  uint8_t* at(size_t offset) const { return reinterpret_cast<uint8_t*>(sig_) + offset; }
  uint32_t word(size_t offset) const { return ose::get32(sig_, offset); }
  void setWord(size_t offset, uint32_t v) { ose::put32(sig_, offset, v); }

  cairn_Signal_t* sig_ = nullptr;
  bool owned_ = false;
  bool writable_ = false;
  // Made for writing, not handed over, and no growth failed.
  bool writing_ = false;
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
  // Reading: the field tags (from 256, the first kNotedTags) from
  // missed_from_ to the area's end, as the last seek that found nothing
  // there passed them. The area of a message being read does not change.
  static constexpr uint32_t kFirstFieldTag = 256;
  static constexpr uint32_t kNotedTags = 256;
  size_t missed_from_ = SIZE_MAX;
  std::bitset<kNotedTags> tags_behind_;
  // Writing: the area's length so far, which the signal gets when it is
  // handed over, and whether a field is open for more values.
  uint32_t area_ = 0;
  bool open_ = false;
};

// --- The buffer's hot steps, one or a few per field of a row.

inline void cairn_SignalBuffer::next() {
  if (values_in_field_ == 0) {
    // A field without values: an empty one.
    len_pos_ = tag_pos_ + kFieldHeader;
    val_pos_ = len_pos_ + 4;
  }
  const size_t span = val_pos_ - tag_pos_;
  const size_t total = span > 12 ? span - 12 : 0;
  if (values_in_field_ > 1) setWord(tag_pos_ + 4, uint32_t(total));
  area_ += uint32_t(total);
  tag_pos_ = len_pos_;
  len_pos_ = tag_pos_ + 4;
  val_pos_ = len_pos_ + 4;
  values_in_field_ = 0;
}

inline bool cairn_SignalBuffer::ensure(size_t n, size_t grow_by) {
  if (!writing()) return false;
  return !cannotfit(n) || resize(grow_by);
}

inline bool cairn_SignalBuffer::putTag(uint32_t tag) {
  if (!writing()) return false;
  if (open_) next();
  if (tag_pos_ + 12 > limit_ && !resize(kTagGrowth)) return false;
  setWord(tag_pos_, tag & kTagMask);
  setWord(tag_pos_ + 4, 0);
  setWord(tag_pos_ + 8, 0);
  area_ += kFieldHeader;
  values_in_field_ = 0;
  open_ = true;
  end_ = false;
  return true;
}

inline bool cairn_SignalBuffer::putField(uint32_t tag, uint32_t n, const void* data) {
  if (!writing()) return false;
  if (open_) next();
  const size_t at = tag_pos_;
  const size_t end = at + kFieldHeader + round4(n);
  // Room for the length word behind the field, as put keeps.
  if (end + 4 > limit_) [[unlikely]] {
    if (!grow(end + 4)) return false;
  }
  uint8_t* field = this->at(at);
  ose::put32(field, end - at - 4, 0);  // the padding, before the value lands on it
  ose::put32(field, 0, tag & kTagMask);
  ose::put32(field, 4, n);
  if (n) std::memcpy(field + kFieldHeader, data, n);
  area_ += uint32_t(end - at);
  tag_pos_ = end;
  len_pos_ = end + 4;
  val_pos_ = end + kFieldHeader;
  values_in_field_ = 0;
  open_ = false;
  end_ = false;
  return true;
}

inline bool cairn_SignalBuffer::put(uint32_t n, const void* data) {
  if (!ensure(round4(n), n)) return false;
  // The padding is zeroed: no byte of an earlier signal goes out with it.
  if (n) {
    ose::put32(at(val_pos_), round4(n) - 4, 0);
    std::memcpy(at(val_pos_), data, n);
  }
  setWord(len_pos_, n);
  ++values_in_field_;
  len_pos_ = val_pos_ + round4(n);
  val_pos_ = len_pos_ + 4;
  return true;
}

inline bool cairn_SignalBuffer::put32(uint32_t v) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, v);
  return ensure(4, kTagGrowth) && put(4, bytes);
}

inline bool cairn_SignalBuffer::put64(uint64_t v) {
  uint8_t bytes[8];
  ose::put64(bytes, 0, v);
  return ensure(8, kTagGrowth) && put(8, bytes);
}

// A seek that finds nothing notes the field tags it passed (walk_to), so
// that the seeks for the other fields a message does not hold, from the
// same position, miss without walking the message again.
inline bool cairn_SignalBuffer::seek(uint32_t tag) {
  if (!good()) return false;
  count_read_ = false;
  const uint32_t wanted = tag & kTagMask;
  if (tag_pos_ == missed_from_ && wanted - kFirstFieldTag < kNotedTags && !tags_behind_.test(wanted - kFirstFieldTag))
    return false;
  return walk_to(wanted);
}

inline bool cairn_SignalBuffer::getValue(uint32_t* length, const uint8_t** data) const {
  if (!good()) return false;
  const uint32_t n = word(len_pos_);
  if (val_pos_ > field_end_ || n > field_end_ - val_pos_) return false;
  *length = n;
  *data = at(val_pos_);
  return true;
}

inline bool cairn_SignalBuffer::get32(uint32_t* v) const {
  uint32_t n;
  const uint8_t* data;
  if (!getValue(&n, &data) || n != 4) return false;
  *v = ose::get32(data, 0);
  return true;
}

inline bool cairn_SignalBuffer::get64(uint64_t* v) const {
  uint32_t n;
  const uint8_t* data;
  if (!getValue(&n, &data) || n != 8) return false;
  *v = ose::get64(data, 0);
  return true;
}

// --- Codecs: toSignal appends the value to the current field, fromSignal
// reads the value at the current position. Both return false on failure;
// fromSignal then leaves a scalar target unchanged.

// The scalars and texts most rows are made of, inline; toSignalField writes
// a field of one such value whole.
template <class T>
bool toSignalField(uint32_t tag, const T& v, cairn_SignalBuffer& b) {
  return b.putTag(tag) && toSignal(v, b);
}
inline bool toSignalField(uint32_t tag, bool v, cairn_SignalBuffer& b) {
  const uint8_t byte = v ? 1 : 0;
  return b.putField(tag, 1, &byte);
}
inline bool toSignalField(uint32_t tag, uint32_t v, cairn_SignalBuffer& b) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, v);
  return b.putField(tag, 4, bytes);
}
inline bool toSignalField(uint32_t tag, int32_t v, cairn_SignalBuffer& b) { return toSignalField(tag, uint32_t(v), b); }
inline bool toSignalField(uint32_t tag, uint64_t v, cairn_SignalBuffer& b) {
  uint8_t bytes[8];
  ose::put64(bytes, 0, v);
  return b.putField(tag, 8, bytes);
}
inline bool toSignalField(uint32_t tag, const std::string& v, cairn_SignalBuffer& b) {
  return b.putField(tag, uint32_t(v.size() + 1), v.c_str());
}

inline bool toSignal(bool v, cairn_SignalBuffer& b) {
  const uint8_t byte = v ? 1 : 0;
  return b.put(1, &byte);
}
inline bool toSignal(int32_t v, cairn_SignalBuffer& b) { return b.put32(uint32_t(v)); }
inline bool toSignal(uint32_t v, cairn_SignalBuffer& b) { return b.put32(v); }
inline bool toSignal(uint64_t v, cairn_SignalBuffer& b) { return b.put64(v); }
inline bool toSignal(const std::string& v, cairn_SignalBuffer& b) { return b.put(uint32_t(v.size() + 1), v.c_str()); }

inline bool fromSignal(bool& v, cairn_SignalBuffer& b) {
  uint32_t n;
  const uint8_t* data;
  if (!b.getValue(&n, &data) || n != 1) return false;
  v = data[0] != 0;
  return true;
}
inline bool fromSignal(int32_t& v, cairn_SignalBuffer& b) {
  uint32_t u;
  if (!b.get32(&u)) return false;
  v = int32_t(u);
  return true;
}
inline bool fromSignal(uint32_t& v, cairn_SignalBuffer& b) { return b.get32(&v); }
inline bool fromSignal(uint64_t& v, cairn_SignalBuffer& b) { return b.get64(&v); }
// The text up to its NUL, or the whole value without one.
inline bool fromSignal(std::string& v, cairn_SignalBuffer& b) {
  uint32_t n;
  const uint8_t* data;
  if (!b.getValue(&n, &data)) return false;
  const void* nul = std::memchr(data, 0, n);
  v.assign(reinterpret_cast<const char*>(data), nul ? static_cast<const uint8_t*>(nul) - data : n);
  return true;
}

bool toSignal(double v, cairn_SignalBuffer& b);
bool toSignal(const tm& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_MacAddress_t& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_UdpAddress_t& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_ConnIfIndex_t& v, cairn_SignalBuffer& b);
bool toSignal(const std::vector<uint8_t>& v, cairn_SignalBuffer& b);
bool toSignal(const std::vector<uint32_t>& v, cairn_SignalBuffer& b);
bool toSignal(const cairn_NamedIndex_t& v, cairn_SignalBuffer& b);

bool fromSignal(double& v, cairn_SignalBuffer& b);
bool fromSignal(tm& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_MacAddress_t& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_UdpAddress_t& v, cairn_SignalBuffer& b);
bool fromSignal(cairn_ConnIfIndex_t& v, cairn_SignalBuffer& b);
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
