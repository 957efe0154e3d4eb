// The protocol's messages and the receive walk.

#include "tandem/tandem_msg.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ose/bytes.h"
#include "tandem/tandem_node.h"
#include "tandem/tandem_trace.h"

namespace tandem {

// Writes and reads the HELLO, checks its area of address entries, and cuts a received byte stream
// into whole messages wherever the buffer boundaries fall. A message that lies complete in the
// received buffer is processed in place; one that is split is collected over several calls of the
// walk. `missing` holds the state between calls: 0 between messages, kHeaderPending inside a
// header, otherwise the body bytes still to come. The writer leaves the area's bytes alone, so its
// caller fills them in.
void tandem_writeHello(uint8_t* out, const TandemHelloFields& f, uint16_t areaLength) {
  const uint16_t length = uint16_t(TandemHelloMsg::kFixedSize + areaLength);
  std::memset(out, 0, TandemHelloMsg::kArea);
  // The memset stops where the area starts, so the two bytes behind the area have to be zeroed on
  // their own.
  ose::put16(out, TandemHelloMsg::kArea + areaLength, 0);
  ose::put16(out, TandemMsgHeader::kLength, length);
  ose::put16(out, TandemMsgHeader::kCommand, kTandemCmdHello);
  ose::put16(out, TandemMsgHeader::kVersion, kTandemMsgVersion);
  ose::put32(out, TandemHelloMsg::kSource, f.sourceId);
  ose::put16(out, TandemHelloMsg::kHelloTime, f.helloTime);
  ose::put32(out, TandemHelloMsg::kElectionMode, f.electionMode);
  // In other election modes both fields keep the zeros of the memset, and tandem_readHello then
  // returns 0 for them.
  if (f.electionMode == kTandemAllOrNone) {
    ose::put16(out, TandemHelloMsg::kPreference, f.preference);
    ose::put32(out, TandemHelloMsg::kElectedState, f.electedState);
  }
  ose::put16(out, TandemHelloMsg::kAreaLength, areaLength);
}

// Reads at fixed offsets and checks no length, so the caller must already know that the whole
// fixed part is there.
TandemHelloFields tandem_readHello(const uint8_t* msg) {
  TandemHelloFields f;
  f.sourceId = ose::get32(msg, TandemHelloMsg::kSource);
  f.helloTime = ose::get16(msg, TandemHelloMsg::kHelloTime);
  f.electionMode = ose::get32(msg, TandemHelloMsg::kElectionMode);
  f.preference = ose::get16(msg, TandemHelloMsg::kPreference);
  f.electedState = ose::get32(msg, TandemHelloMsg::kElectedState);
  return f;
}

namespace {

// Walks the entries, reporting each when `entry` is given; whether they
// fill the area exactly, each name with its 0 byte.
bool walk_entries(const uint8_t* area, size_t areaLength, const TandemEntryFn* entry) {
  size_t at = 0;
  while (at < areaLength) {
    // An entry is a 4-byte address, a 2-byte name length, the name and a 0 byte. This test comes
    // first so that the length can be read and the subtraction below can't wrap.
    if (areaLength - at < kTandemEntryOverhead) return false;
    const uint16_t n = ose::get16(area, at + 4);
    // The left side proves that the name and its 0 byte lie inside the area before the right side
    // reads that byte.
    if (areaLength - at - kTandemEntryOverhead < n || area[at + 6 + n] != 0) return false;
    // The name is a view into the area, so a callback that wants to keep it must copy it.
    if (entry) (*entry)(ose::get32(area, at), std::string_view(reinterpret_cast<const char*>(area + at + 6), n));
    at += kTandemEntryOverhead + n;
  }
  return true;
}

}  // namespace

bool tandem_forEachEntry(const uint8_t* area, size_t areaLength, const TandemEntryFn& entry) {
  // The first pass only checks, so a bad entry at the end keeps the good ones before it from being
  // reported too. An empty area is valid and gives no calls.
  return walk_entries(area, areaLength, nullptr) && walk_entries(area, areaLength, &entry);
}

bool tandem_helloAreaValid(const uint8_t* msg, size_t length) {
  const size_t area = ose::get16(msg, TandemHelloMsg::kAreaLength);
  // The area length is the sender's own claim. It is held against the received length before the
  // entries are walked.
  return TandemHelloMsg::kFixedSize + area <= length && walk_entries(msg + TandemHelloMsg::kArea, area, nullptr);
}

// ---------------------------------------------------------------------------
// The receive walk

void TANDEM_Reassembly::clear() {
  message_.reset();
  collected = 0;
  missing = 0;
}

bool TANDEM_Reassembly::begin(uint16_t length) {
  // A length below the header size would make the subtraction for `missing` wrap around.
  if (length < TandemMsgHeader::kSize) return false;
  message_.reset(new (std::nothrow) uint8_t[length]);
  // Without a buffer the counters are still set, so the message's bytes are counted off and the
  // next message is found at the right place.
  if (message_) std::memcpy(message_.get(), header_, TandemMsgHeader::kSize);
  collected = TandemMsgHeader::kSize;
  missing = length - uint32_t(TandemMsgHeader::kSize);
  return true;
}

void TANDEM_Reassembly::append(const uint8_t* bytes, size_t n) {
  if (message_) std::memcpy(message_.get() + collected, bytes, n);
  collected += uint32_t(n);
  missing -= uint32_t(n);
}

// A message whose buffer could not be allocated is skipped. The walk lets
// go of the buffer first: processing may end the session and clear it.
void TANDEM_Reassembly::finish(const MessageFn& process) {
  const std::unique_ptr<uint8_t[]> message = std::move(message_);
  const uint32_t length = collected;
  clear();
  if (message) process(message.get(), length);
}

TANDEM_Reassembly::Walk TANDEM_Reassembly::walk(const uint8_t* bytes, size_t n, const MessageFn& process) {
  while (n > 0) {
    // Has to be tested before `missing > 0`, or the marker would be taken for a number of body
    // bytes.
    if (missing == kHeaderPending) {
      TANDEM_TRACE(TANDEM_DEBUG, "continuing command header spanning multiple buffers");
      // Takes just what completes the header. The rest of the buffer belongs to the body and is
      // handled further down or in the next round.
      const size_t take = std::min(n, TandemMsgHeader::kSize - collected);
      std::memcpy(header_ + collected, bytes, take);
      collected += uint32_t(take);
      bytes += take;
      n -= take;
      if (collected < TandemMsgHeader::kSize) return Walk::Done;
      if (!begin(ose::get16(header_, TandemMsgHeader::kLength))) {
        clear();
        return Walk::BadLength;
      }
      // A message that is only a header is complete here. Left alone, its `missing` of 0 would
      // read as "between messages" and it would never be processed.
      if (missing == 0) finish(process);
    } else if (missing > 0) {
      if (n < missing) {
        TANDEM_TRACE(TANDEM_DEBUG, "received %u more bytes of command spanning multiple buffers", unsigned(n));
        append(bytes, n);
        return Walk::Done;
      }
      TANDEM_TRACE(TANDEM_DEBUG, "received final %u bytes of command spanning multiple buffers", missing);
      // append counts `missing` down, so the amount is saved first for moving on in the buffer.
      const size_t take = missing;
      append(bytes, take);
      finish(process);
      bytes += take;
      n -= take;
    } else if (n >= TandemMsgHeader::kSize) {
      const uint16_t length = ose::get16(bytes, TandemMsgHeader::kLength);
      if (length < TandemMsgHeader::kSize) return Walk::BadLength;
      if (length > n) {
        TANDEM_TRACE(TANDEM_DEBUG, "received command that spans buffer (msg length %u, bytesToProcess %u)", length,
                     unsigned(n));
        // begin copies the header from header_, so it must be stored there first. Its result needs
        // no check because the length was tested above.
        std::memcpy(header_, bytes, TandemMsgHeader::kSize);
        begin(length);
        append(bytes + TandemMsgHeader::kSize, n - TandemMsgHeader::kSize);
        return Walk::Done;
      }
      TANDEM_TRACE(TANDEM_DEBUG, "bytesToProcess: %u, msg length: %u", unsigned(n), length);
      // Here the message still lies in the receive buffer, whereas finish passes a buffer of its
      // own. In both cases it is valid only during the call.
      process(bytes, length);
      bytes += length;
      n -= length;
    } else {
      TANDEM_TRACE(TANDEM_DEBUG, "bytesToProcess: %u, less than a command header", unsigned(n));
      std::memcpy(header_, bytes, n);
      collected = uint32_t(n);
      missing = kHeaderPending;
      return Walk::Done;
    }
  }
  return Walk::Done;
}

}  // namespace tandem
