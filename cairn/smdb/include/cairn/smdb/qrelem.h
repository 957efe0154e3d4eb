// qrelem: one question of a management request.
//
// An owner that needs an answer from the person behind a request records a
// question in the request's environment and fails the request; the front end
// shows it, stores the answer and sends the request again with every
// question; the owner then finds its question answered. Questions travel in
// row signals in their byte form (reserved item 18) and through web pages in
// their text form.
//
// The 8-byte header is kept as it travels, its 16-bit fields big-endian:
//   0 flags (ECHO, YESNO, CONFIRM, ANSWERED)   1 zero
//   2 comparison length: the leading characters of the text that identify
//     the question
//   4 question message number, 5 rejection message number: 1-based numbers
//     of the table messages that give the texts (0: none)
//   6 table id of the table whose messages are meant (0: none)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cairn/util/refp.h"
#include "cairn/smdb/smdb_bytes.h"

namespace cairn {

class qrelem : public refcount {
 public:
  static constexpr uint8_t ECHO = 0x80;      // the answer may be shown while typed
  static constexpr uint8_t YESNO = 0x40;     // a yes/no question
  static constexpr uint8_t CONFIRM = 0x20;   // made by confirm
  static constexpr uint8_t ANSWERED = 0x10;  // the front end stored an answer
  static constexpr size_t kHeaderBytes = 8;

  qrelem() = default;
  qrelem(const std::string& text, uint8_t flags, uint16_t cmpLength, uint8_t questionMsg, uint8_t rejectionMsg,
         uint16_t tableId);

  // A confirmation: echo, yes/no and confirmation flags; comparison length
  // the text's length (low 16 bits).
  static refp<qrelem> newconfirm(const std::string& text, uint8_t questionMsg, uint16_t tableId);

  // False unless a yes/no or confirmation question; otherwise sets the
  // answered flag to whether the answer is not empty, and returns it.
  bool isconfirmed();

  // Identity of a stored question (this) with a key: both texts cut to this
  // question's comparison length and equal; or the same question message
  // number and the same table id, not 0.
  bool operator==(const qrelem& key) const;

  // The byte form: the header, then answer, rejection text and text, each
  // with its NUL. Compact (the two texts as bare NULs) when the question
  // message number and the table id are set and the id is `forTable`: the
  // receiver rebuilds them from that table's messages. The empty holder when
  // no memory can be had.
  smdb_bytes toBytes(uint16_t forTable) const;
  // A question from its byte form; null when it is shorter than 11 bytes or
  // a text is not terminated inside it.
  static refp<qrelem> fromBytes(const smdb_bytes& b);

  // Appends the text form: the header as 16 hexadecimal digits, then for
  // answer, rejection text and text a length (4 hexadecimal digits, twice
  // the byte count) and the bytes, two characters each. True.
  bool toString(std::string& out) const;
  // Decodes one question from the first `available` characters of `text`,
  // in place (the characters are overwritten). The characters consumed, or
  // 0 (`out` unchanged) when a header pair or a length is not hexadecimal
  // or a part runs past `available`.
  static unsigned fromString(char* text, size_t available, refp<qrelem>& out);

  // The characters of the text form: each byte as its high and its low
  // nibble, 0-9 as "0".."9" and 10-15 as "K".."P".
  static void appendAsHex(std::string& out, const std::string& bytes);
  // Turns `n` such characters into n / 2 bytes at the start of `buf`; a
  // character that is no digit counts as its distance from "A".
  static void convertToAscii(char* buf, unsigned n);

  uint8_t flags() const { return header[0]; }
  void setFlag(uint8_t flag, bool on) { header[0] = uint8_t(on ? header[0] | flag : header[0] & ~flag); }
  uint16_t cmpLength() const { return uint16_t(header[2] << 8 | header[3]); }
  uint8_t questionMsg() const { return header[4]; }
  uint8_t rejectionMsg() const { return header[5]; }
  uint16_t tableId() const { return uint16_t(header[6] << 8 | header[7]); }
  void setCmpLength(uint16_t n) {
    header[2] = uint8_t(n >> 8);
    header[3] = uint8_t(n);
  }
  bool answered() const { return (header[0] & ANSWERED) != 0; }

  std::string text;
  std::string answer;
  std::string rejection;
  uint8_t header[kHeaderBytes] = {};
};

}  // namespace cairn
