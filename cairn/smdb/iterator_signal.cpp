// Rows in management signals: the iterator's row and request state as
// tag-length-value items, into a byte buffer or the agent's signal buffer,
// and back; the table registration and the replay request.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/transport.h"
#include "loadmod/heap/heap.h"
#include "mlog.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "utils/fmt.h"

namespace cairn {

namespace {

// Reserved tags.
constexpr uint32_t kTagTableName = 1;
constexpr uint32_t kTagMessageNumber = 2;
constexpr uint32_t kTagInvalidField = 9;
constexpr uint32_t kTagMessageText = 10;
constexpr uint32_t kTagIgnored = 16;
constexpr uint32_t kTagQuestion = 18;
constexpr uint32_t kTagTimestamp32 = 23;
constexpr uint32_t kTagTimestamp64 = 24;
constexpr uint32_t kFieldTags = 256;

constexpr uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The load module's scratch block of row encodings that the caller copies
// at once (toSignalScratch). From the C++ heap: a block of the module heap
// would belong to the process that happened to make it, and go with it.
struct scratch_block {
  unsigned char* bytes = nullptr;
  uint32_t capacity = 0;
};
scratch_block g_scratch;

// Items into a buffer that starts at the size the caller expects and
// doubles when an item does not fit: one allocation for most rows. The
// buffer is a block of the module heap that the caller gets, or the
// module's scratch block. The padding behind each item is zeroed.
class byte_writer {
 public:
  enum storage { heap_block, scratch };

  byte_writer(uint32_t expected, storage where) : expected_(expected), where_(where) {
    if (where_ == scratch) {
      buffer_ = g_scratch.bytes;
      capacity_ = g_scratch.capacity;
    }
  }
  ~byte_writer() {
    if (where_ == heap_block) loadmod::free(buffer_);
  }
  byte_writer(const byte_writer&) = delete;
  byte_writer& operator=(const byte_writer&) = delete;

  // Inline in the encoders' field loops: a call per field was a third of
  // an encoding.
  [[gnu::always_inline]] bool item(uint32_t tag, const void* value, uint32_t length) {
    const uint32_t at = used_;
    const uint64_t end = uint64_t(at) + 8 + round4(length);
    if (end > capacity_ && !fit(end)) return false;
    // Held apart: the stores into the buffer could otherwise be the writer's.
    unsigned char* const buffer = buffer_;
    // The padding's word first: the value lands on all but its padding.
    ose::put32(buffer, size_t(end - 4), 0);
    ose::put32(buffer, at, tag);
    ose::put32(buffer, at + 4, length);
    copy_value(buffer + at + 8, value, length);
    used_ = uint32_t(end);
    last_ = at + 8 + length;
    return true;
  }

  // Most values are numbers of one or two words: those are copied without a
  // call.
  static void copy_value(unsigned char* to, const void* value, uint32_t length) {
    if (length == 4)
      std::memcpy(to, value, 4);
    else if (length == 8)
      std::memcpy(to, value, 8);
    else if (length)
      std::memcpy(to, value, length);
  }

  // The bytes written: a block of the module heap handed over (the writer
  // then holds none), or the scratch block's.
  void release(unsigned char*& buffer, uint32_t& length) {
    buffer = buffer_;
    length = last_;
    if (where_ == heap_block) buffer_ = nullptr;
  }

 private:
  bool fit(uint64_t end) {
    if (end > UINT32_MAX) return false;
    const auto capacity =
        uint32_t(std::min<uint64_t>(std::max<uint64_t>({end, uint64_t(capacity_) * 2, expected_}), UINT32_MAX));
    unsigned char* grown = nullptr;
    if (where_ == heap_block) {
      grown = static_cast<unsigned char*>(loadmod::realloc(buffer_, capacity));
    } else if ((grown = new (std::nothrow) unsigned char[capacity])) {
      if (used_) std::memcpy(grown, buffer_, used_);
      delete[] buffer_;
      g_scratch = {grown, capacity};
    }
    if (!grown) return false;
    buffer_ = grown;
    capacity_ = capacity;
    return true;
  }

  uint32_t expected_;
  storage where_;
  unsigned char* buffer_ = nullptr;
  // The end of the last item with its padding, and without: a block ends
  // where its last value does.
  uint32_t used_ = 0;
  uint32_t last_ = 0;
  uint32_t capacity_ = 0;
};

// Items through the agent's signal buffer.
class signal_writer {
 public:
  explicit signal_writer(cairn_SignalBuffer& b) : b_(b) {}
  bool item(uint32_t tag, const void* value, uint32_t length) { return b_.putField(tag, length, value); }

 private:
  cairn_SignalBuffer& b_;
};

template <class Out>
bool put_number(Out& out, uint32_t tag, uint32_t v) {
  unsigned char bytes[4];
  ose::put32(bytes, 0, v);
  return out.item(tag, bytes, 4);
}

// A field's value as its type's signal form, written directly where the
// form allows it: a call per field and the holder it returns were most of
// an encoding.
template <class Out>
bool put_field(Out& out, uint32_t tag, smdb_field_form form, const smdb_type& type, const void* v,
               const smdb_iterator& it) {
  switch (form) {
    case smdb_field_form::number4: {
      uint32_t n;
      std::memcpy(&n, v, 4);
      return put_number(out, tag, n);
    }
    case smdb_field_form::number8: {
      uint64_t n;
      std::memcpy(&n, v, 8);
      unsigned char bytes[8];
      ose::put64(bytes, 0, n);
      return out.item(tag, bytes, 8);
    }
    case smdb_field_form::text: {
      const char* chars = static_cast<const std::string*>(v)->c_str();
      return out.item(tag, chars, uint32_t(std::strlen(chars) + 1));
    }
    default: break;
  }
  const smdb_bytes value = type.toSignal(v, it);
  return out.item(tag, value.data, value.length);
}

}  // namespace

template <class Out>
bool smdb_iterator::encode(Out& out, bool fields) {
  const smdb_field_form* const forms = table_.fieldForms();
  if (fields && !row_->eachPresent([&](unsigned fx, const smdb_type& type, const void* v) {
        return put_field(out, (fx + kFieldTags) & 0xFFFF, forms[fx], type, v, *this);
      }))
    return false;
  if (!env_) return true;
  for (const refp<qrelem>& q : env_->questions()) {
    const smdb_bytes b = q->toBytes(uint16_t(table_.signalId()));
    if (!out.item(kTagQuestion, b.data, b.length)) return false;
  }
  if (!message_.empty() && !out.item(kTagMessageText, message_.c_str(), uint32_t(message_.size() + 1))) return false;
  if (result_ == CAIRN_INVALID_FIELD && !put_number(out, kTagInvalidField, invalidField_)) return false;
  // Every encoded row carries a time.
  if (timestamp64 == 0) timestamp64 = uint32_t(ose::get_ticks() * ose::system_tick());
  unsigned char wide[8];
  ose::put64(wide, 0, timestamp64);
  return out.item(kTagTimestamp64, wide, 8) && put_number(out, kTagTimestamp32, timestamp32);
}

namespace {

// What a row block is expected to need: an item header per field and the
// row's own size, beside the reserved items.
constexpr uint32_t kReservedBytes = 64;
uint32_t expected_bytes(const smdb_table& table, bool fields) {
  return fields ? 8 * (table.nFields() + table.nDeprecatedFields()) + table.rowSize + kReservedBytes : kReservedBytes;
}

template <class Encode>
bool to_buffer(unsigned char*& buffer, uint32_t& length, cairn_err& result, uint32_t expected,
               byte_writer::storage where, Encode encode) {
  byte_writer out(expected, where);
  if (!encode(out)) {
    result = CAIRN_RESOURCE_LIMIT;
    return false;
  }
  out.release(buffer, length);
  return true;
}

}  // namespace

bool smdb_iterator::toSignal(unsigned char*& buffer, uint32_t& length) {
  return to_buffer(buffer, length, result_, expected_bytes(table_, true), byte_writer::heap_block,
                   [this](byte_writer& out) { return encode(out, true); });
}

bool smdb_iterator::toSignalScratch(const unsigned char*& bytes, uint32_t& length, bool fields) {
  unsigned char* buffer = nullptr;
  const bool encoded = to_buffer(buffer, length, result_, expected_bytes(table_, fields), byte_writer::scratch,
                                 [this, fields](byte_writer& out) { return encode(out, fields); });
  bytes = buffer;
  return encoded;
}

bool smdb_iterator::toSignalReserved(unsigned char*& buffer, uint32_t& length) {
  return to_buffer(buffer, length, result_, expected_bytes(table_, false), byte_writer::heap_block,
                   [this](byte_writer& out) { return encode(out, false); });
}

bool smdb_iterator::toSignal(cairn_SignalBuffer& b) {
  signal_writer out(b);
  return encode(out, true);
}

bool smdb_iterator::toSignalReserved(cairn_SignalBuffer& b) {
  signal_writer out(b);
  return encode(out, false);
}

namespace {

template <class N>
void store_number(void* v, N n) {
  std::memcpy(v, &n, sizeof n);
}

// A field's value from its item, read directly where its form allows it
// (put_field's counterpart: the type object and its call, cold in a
// process that has just woken, were most of a decoding). A type that names
// a signal form takes it back as read here: a number from an item of its
// size (another size goes to the type, which refuses it), a text up to the
// item's first zero, all of it without one.
bool take_field(smdb_row& row, unsigned fx, smdb_field_form form, const unsigned char* value, uint32_t size,
                const smdb_iterator& it) {
  switch (form) {
    case smdb_field_form::number4:
      if (size != 4) break;
      store_number(row.value(fx), ose::get32(value, 0));
      return true;
    case smdb_field_form::number8:
      if (size != 8) break;
      store_number(row.value(fx), ose::get64(value, 0));
      return true;
    case smdb_field_form::text: {
      const char* chars = reinterpret_cast<const char*>(value);
      const void* zero = std::memchr(chars, 0, size);
      static_cast<std::string*>(row.value(fx))
          ->assign(chars, zero ? size_t(static_cast<const char*>(zero) - chars) : size);
      return true;
    }
    default: break;
  }
  const smdb_row::slot field = row.slotOf(fx);
  return field.type.fromSignal(field.value, smdb_bytes(value, int(size), false), it);
}

}  // namespace

bool smdb_iterator::fromSignal(const unsigned char* block, uint32_t length) {
  auxText1.clear();
  decoding_ = {block, length};
  const bool decoded = decode(block, length);
  decoding_ = {};
  return decoded;
}

bool smdb_iterator::decode(const unsigned char* block, uint32_t length) {
  const unsigned n = table_.nFields() + table_.nDeprecatedFields();
  const smdb_field_form* const forms = table_.fieldForms();
  for (uint32_t at = 0; at < length;) {
    if (length - at < 8 || ose::get32(block, at + 4) > length - at - 8) {
      smdb_log(4, "Truncated item encountered while unmarshalling signal: " + std::to_string(at));
      result_ = CAIRN_CMD_FAILED;
      return false;
    }
    const uint32_t tag = ose::get32(block, at);
    const uint32_t size = ose::get32(block, at + 4);
    const unsigned char* value = block + at + 8;
    const uint32_t next = at + 8 + size;
    at = next >= length ? length : round4(next);
    if (tag < kFieldTags) {
      fromSignalReserved(tag, value, size);
      continue;
    }
    const unsigned fx = tag - kFieldTags;
    if (fx >= n) {
      setInvalidField(fx);
      return false;
    }
    // The row's fromSignal, less the check of fx; a field that does not
    // decode is marked too.
    const bool decoded = take_field(*row_, fx, forms[fx], value, size, *this);
    row_->markField(fx);
    if (!decoded) {
      setInvalidField(fx);
      if (table_.fieldIsKey(fx)) positioned_ = false;
      return false;
    }
  }
  return true;
}

namespace {

void log_number(const char* text, const char* format, uint32_t v) {
  char number[16];
  utils::snprintf(number, sizeof number, format, v);
  smdb_log(4, std::string(text) + number);
}

}  // namespace

// "table(<name>) size(0x<length>) tlvbuf(<hex>)": the bytes of the block
// being decoded (or of the item alone) up to four bytes into the value,
// at most 63 of them.
std::string smdb_iterator::invalidFieldDump(const unsigned char* value, uint32_t length) const {
  const bool inBlock = decoding_.block && value >= decoding_.block && value <= decoding_.block + decoding_.length;
  const size_t at = inBlock ? size_t(value - decoding_.block) : 0;
  const size_t available = inBlock ? decoding_.length : length;
  const size_t end = std::min(at + 4, available);
  const size_t begin = end > 63 ? end - 63 : 0;
  const unsigned char* base = inBlock ? decoding_.block : value;
  char size[16];
  utils::snprintf(size, sizeof size, "%x", length);
  std::string dump = std::string("table(") + table_.getName() + ") size(0x" + size + ") tlvbuf(";
  for (size_t i = begin; i < end; ++i) {
    char hex[4];
    utils::snprintf(hex, sizeof hex, "%02x", base[i]);
    dump += hex;
  }
  return dump + ")";
}

void smdb_iterator::fromSignalInvalidField(const unsigned char* value, uint32_t length) {
  if (length != 4) {
    smdb_log(4, std::string("Bad field length encountered while unmarshalling InvalidField tag: ") +
                    invalidFieldDump(value, length));
    return;
  }
  if (table_.nFields() == 0) return;
  const uint32_t fx = ose::get32(value, 0);
  if (fx >= table_.nFields()) {
    log_number("Invalid field number encountered while unmarshalling InvalidField error: ", "%X", fx);
    return;
  }
  setInvalidField(fx);
}

// A question of this table names its texts by message number; they are
// looked up here.
void smdb_iterator::fromSignalQuestion(const unsigned char* value, uint32_t length) {
  if (!env_) return;
  refp<qrelem> q = qrelem::fromBytes(smdb_bytes(value, int(length), false));
  if (!q) return;
  if (q->tableId() != 0 && q->tableId() == uint16_t(table_.signalId())) {
    for (uint8_t number : {q->questionMsg(), q->rejectionMsg()}) {
      if (number && !validMessage(number)) {
        log_number("Invalid message id encountered while unmarshalling 'error' message from signal: ", "%d",
                   number - 1u);
        return;
      }
    }
    if (q->questionMsg()) {
      q->text = messageText(q->questionMsg());
      if (q->cmpLength() == 0) q->setCmpLength(uint16_t(q->text.size()));
    }
    if (q->rejectionMsg()) q->rejection = messageText(q->rejectionMsg());
  }
  env_->addquestion(q);
}

void smdb_iterator::fromSignalReserved(uint32_t tag, const unsigned char* value, uint32_t length) {
  switch (tag) {
    case kTagTableName:
    case kTagIgnored: return;
    case kTagMessageNumber: {
      if (length != 4) {
        log_number("Invalid field size encountered while unmarshalling 'error' message from signal: ", "%d", length);
        return;
      }
      const uint32_t number = ose::get32(value, 0);
      if (!setMessage(number))
        log_number("Invalid message id encountered while unmarshalling 'error' message from signal: ", "%d", number);
      return;
    }
    case kTagInvalidField: fromSignalInvalidField(value, length); return;
    case kTagMessageText:
      message_.assign(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), length));
      return;
    case kTagQuestion: fromSignalQuestion(value, length); return;
    case kTagTimestamp32:
    case kTagTimestamp64:
      if (length != (tag == kTagTimestamp32 ? 4u : 8u)) {
        log_number("Invalid field size encountered while unmarshalling 'timestamp'  from signal: ", "%d", length);
      } else if (tag == kTagTimestamp32) {
        timestamp32 = ose::get32(value, 0);
      } else {
        timestamp64 = ose::get64(value, 0);
      }
      return;
    default: log_number("Invalid field tag encountered while unmarshalling signal: ", "%X", tag);
  }
}

namespace {

// The header of a broker signal from the environment, at signal offset 8.
void put_header(cairn_Signal_t* sig, const cairn_env* env, uint32_t requestId, uint32_t version, em_RegType_t type,
                bool option) {
  CairnHeader header;
  ose::put16(header.bytes, CairnHeader::kFlags,
             uint16_t((type == OBSERVER ? CairnHeader::REGTYPE : 0) | (option ? CairnHeader::REGOPTION : 0)));
  cairn_env::setupCairnHeader(header, env);
  ose::put32(header.bytes, CairnHeader::kRequestId, requestId);
  ose::put32(header.bytes, CairnHeader::kTableVersion, version);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kSubRealm, header.bytes, CairnHeader::kBytes);
}

}  // namespace

cairn_err smdb_iterator::sendRegisterSig(uint32_t requestId, ose::PROCESS broker, em_RegType_t type, bool option) {
  if (!broker) return CAIRN_BROKER_EXITED;
  unsigned char* row;
  uint32_t rowLength;
  if (!toSignal(row, rowLength)) return CAIRN_RESOURCE_LIMIT;
  // The row starts on the 4-byte boundary after the name, where the broker
  // reads a registration's keys, as every field of a signal does.
  const uint32_t nameLength = uint32_t(std::strlen(table_.getName()) + 1);
  const uint32_t rowAt = 8 + round4(nameLength);
  const uint32_t payload = rowAt + rowLength;
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(80 + payload), CAIRN_REGISTER);
  if (!sig) {
    loadmod::free(row);
    return CAIRN_RESOURCE_LIMIT;
  }
  uint8_t* s = reinterpret_cast<uint8_t*>(sig);
  ose::put32(s, kSigVersion, CAIRN_SIG_VERSION);
  put_header(sig, env_, requestId, table_.version(), type, option);
  ose::put32(s, kAreaLength, payload);
  ose::put32(s, kArea, kTagTableName);
  ose::put32(s, kArea + 4, nameLength);
  std::memcpy(s + kArea + 8, table_.getName(), nameLength);
  std::memset(s + kArea + 8 + nameLength, 0, rowAt - 8 - nameLength);
  if (rowLength) std::memcpy(s + kArea + rowAt, row, rowLength);
  loadmod::free(row);
  cairn_send(&sig, broker);
  return CAIRN_SUCCESS;
}

cairn_err smdb_iterator::sendReplaySig(uint32_t requestId, ose::PROCESS broker, em_RegType_t type) {
  if (!broker) return result_ = CAIRN_BROKER_EXITED;
  cairn_Signal_t* sig = cairn_kalloc(80, CAIRN_REPLAY);
  if (!sig) return result_ = CAIRN_RESOURCE_LIMIT;
  uint8_t* s = reinterpret_cast<uint8_t*>(sig);
  ose::put32(s, kSigVersion, CAIRN_REPLAY_VERSION);
  put_header(sig, env_, requestId, table_.version(), type, false);
  ose::put32(s, kTableId, table_.id());
  ose::put32(s, kAreaLength, 0);
  s[kArea] = 0;
  cairn_send(&sig, broker);
  return result_ = CAIRN_SUCCESS;
}

}  // namespace cairn
