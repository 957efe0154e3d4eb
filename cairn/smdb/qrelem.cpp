// Questions of a request and their byte and text forms.

#include "cairn/smdb/qrelem.h"

#include <cstring>

namespace cairn {

qrelem::qrelem(const std::string& t, uint8_t flags, uint16_t cmpLength, uint8_t questionMsg, uint8_t rejectionMsg,
               uint16_t tableId)
    : text(t) {
  header[0] = flags;
  setCmpLength(cmpLength);
  header[4] = questionMsg;
  header[5] = rejectionMsg;
  header[6] = uint8_t(tableId >> 8);
  header[7] = uint8_t(tableId);
}

refp<qrelem> qrelem::newconfirm(const std::string& text, uint8_t questionMsg, uint16_t tableId) {
  return new qrelem(text, ECHO | YESNO | CONFIRM, uint16_t(text.size()), questionMsg, 0, tableId);
}

bool qrelem::isconfirmed() {
  if (!(flags() & (YESNO | CONFIRM))) return false;
  setFlag(ANSWERED, !answer.empty());
  return answered();
}

bool qrelem::operator==(const qrelem& key) const {
  const size_t n = cmpLength();
  if (text.compare(0, n, key.text, 0, n) == 0) return true;
  return questionMsg() == key.questionMsg() && tableId() == key.tableId() && tableId() != 0;
}

smdb_bytes qrelem::toBytes(uint16_t forTable) const {
  const bool compact = questionMsg() != 0 && tableId() != 0 && tableId() == forTable;
  std::string bytes(reinterpret_cast<const char*>(header), kHeaderBytes);
  bytes.append(answer).push_back('\0');
  if (!compact) bytes.append(rejection);
  bytes.push_back('\0');
  if (!compact) bytes.append(text);
  bytes.push_back('\0');
  return smdb_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), true);
}

namespace {

// The NUL-terminated text at `at` of a block ending at `end`; false when
// it is not terminated inside the block.
bool take_text(const char*& at, const char* end, std::string& out) {
  const void* nul = std::memchr(at, '\0', size_t(end - at));
  if (!nul) return false;
  out.assign(at, static_cast<const char*>(nul));
  at = static_cast<const char*>(nul) + 1;
  return true;
}

}  // namespace

refp<qrelem> qrelem::fromBytes(const smdb_bytes& b) {
  if (b.length < kHeaderBytes + 3) return nullptr;
  refp<qrelem> q = new qrelem;
  std::memcpy(q->header, b.data, kHeaderBytes);
  const char* at = reinterpret_cast<const char*>(b.data) + kHeaderBytes;
  const char* end = reinterpret_cast<const char*>(b.data) + b.length;
  if (!take_text(at, end, q->answer) || !take_text(at, end, q->rejection) || !take_text(at, end, q->text))
    return nullptr;
  return q;
}

void qrelem::appendAsHex(std::string& out, const std::string& bytes) {
  for (unsigned char c : bytes)
    for (unsigned nibble : {unsigned(c >> 4), unsigned(c & 0xFu)})
      out.push_back(char(nibble < 10 ? '0' + nibble : 'K' + nibble - 10));
}

void qrelem::convertToAscii(char* buf, unsigned n) {
  auto value = [](char c) { return unsigned(c >= '0' && c <= '9' ? c - '0' : c - 'A'); };
  for (unsigned i = 0; i + 1 < n; i += 2) buf[i / 2] = char(value(buf[i]) << 4 | (value(buf[i + 1]) & 0xF));
}

namespace {

// `value`'s low `digits` hexadecimal digits, in lower case and leading
// zeroes kept: the page of a request's questions writes one per header
// octet and one per text, where a formatted print costs more than the rest.
void append_hex_number(std::string& out, unsigned value, unsigned digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned shift = digits * 4; shift > 0;) {
    shift -= 4;
    out.push_back(kDigits[(value >> shift) & 0xFu]);
  }
}

}  // namespace

bool qrelem::toString(std::string& out) const {
  for (uint8_t byte : header) append_hex_number(out, byte, 2);
  for (const std::string* part : {&answer, &rejection, &text}) {
    append_hex_number(out, unsigned(part->size() * 2), 4);
    appendAsHex(out, *part);
  }
  return true;
}

namespace {

// `digits` hexadecimal characters at `at` as a number; false when one is
// not a hexadecimal digit.
bool scan_hex(const char* at, unsigned digits, unsigned& out) {
  out = 0;
  for (unsigned i = 0; i < digits; ++i) {
    const char c = at[i];
    unsigned v;
    if (c >= '0' && c <= '9')
      v = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v = unsigned(c - 'A' + 10);
    else
      return false;
    out = out << 4 | v;
  }
  return true;
}

}  // namespace

unsigned qrelem::fromString(char* text, size_t available, refp<qrelem>& out) {
  if (available < 2 * kHeaderBytes) return 0;
  refp<qrelem> q = new qrelem;
  for (unsigned i = 0; i < kHeaderBytes; ++i) {
    unsigned byte;
    if (!scan_hex(text + 2 * i, 2, byte)) return 0;
    q->header[i] = uint8_t(byte);
  }
  size_t at = 2 * kHeaderBytes;
  for (std::string* part : {&q->answer, &q->rejection, &q->text}) {
    unsigned length;
    if (available - at < 4 || !scan_hex(text + at, 4, length)) return 0;
    at += 4;
    if (available - at < length) return 0;
    convertToAscii(text + at, length);
    part->assign(text + at, length / 2);
    at += length;
  }
  out = q;
  return unsigned(at);
}

}  // namespace cairn
