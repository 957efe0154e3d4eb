// The virtual interface (VI) through which a forwarding process sends
// commands to the C14 engines and takes their responses.
//
// The access layer behind it (the command processor's rings, the provider
// client that opens a VI) implements the operations; what every user of a
// VI shares lives here: the response queue's indices and the fields the
// fast path reads or writes directly.
//
// A VI belongs to one process; nothing here locks.
#pragma once

#include <cstdint>

#include "hw/api/c14_types.h"

namespace duza {

class C14Vi;

// A response as the VI hands it to a callback: the slot's 16-byte head,
// then the return message (big-endian words: the header word, the sender's
// tag, the rest of the command's return), `length` bytes in all.
struct C14RespWrap {
  static constexpr uint32_t kMsgOffset = 16;

  const uint8_t* msg = nullptr;
  uint32_t length = 0;

  // The header word's return code (bits 27 to 21: the command code plus 32)
  // and status (bits 20 to 16); 0 for a response shorter than the word.
  uint32_t returnCode() const;
  uint32_t status() const;
  // The big-endian word at byte `offset` of the response; false when the
  // response ends before it.
  bool word(uint32_t offset, uint32_t& value) const;
};

// The callback of a command's return message or of an event of a command
// code: (VI, user value, return message, user handle).
using C14RespCallback = void (*)(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

class C14Vi {
 public:
  virtual ~C14Vi() = default;

  // Installs one handler for the events of every command code, or of one code.
  virtual void eventSetAllCallbacks(C14RespCallback callback, void* user) = 0;
  virtual void eventSetCallback(uint32_t commandCode, C14RespCallback callback, void* user) = 0;

  // Registers [address, address + length) for DMA on the VI; the handle of
  // the VI's window (one per VI, extended when a range overlaps it).
  virtual uint32_t registerMem(const void* address, uint32_t length) = 0;

  // Queues one command message (`length` bytes) on the VI, with `dmaLength`
  // bytes from `dma` (untouched until the response). `callback` gets the
  // return message with `user` and `userHandle`; none: no callback. 0 when
  // queued, else the access layer's code.
  virtual int cmdSendGuts(const uint8_t* msg, uint32_t length, C14RespCallback callback, void* user, const void* dma,
                          uint32_t dmaLength, uint32_t flags, void* userHandle) = 0;

  // Serves the response at the consumed index (calls its callback).
  virtual void respCall() = 0;

  // End the VI: after the outstanding responses, or at once.
  virtual void closeDrain() = 0;
  virtual void close() = 0;

  // The response queue: empty when the consumed index meets the fill index.
  bool respQueueEmpty() const { return respConsumed == respFill; }

  // Releases the slot of the response just used: the consumed index and the
  // shared word the command processor reads advance once. Every response
  // callback does this once on each of its paths.
  void respRelease() { respShared = ++respConsumed; }

  uint32_t respConsumed = 0;
  uint32_t respFill = 0;
  uint32_t respShared = 0;

  // Set by the control point when it notifies the owner of a new response
  // (0x834); the owner clears it on the notification so the next one comes.
  bool notificationPending = false;
  uint32_t debugLevel = 0;
  uint32_t msgsSent = 0;
  uint32_t macrosSent = 0;
  uint32_t respsReceived = 0;
  uint32_t viIndex = 0;
};

}  // namespace duza
