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

#include "common_spec_class_vregs.h"
#include "hw/api/c14_types.h"

namespace duza {

class C14Vi;
class Message;

// A response as the VI hands it to a callback: the slot's 16-byte head,
// then the return message (big-endian words: the header word, the sender's
// tag, the rest of the command's return), `length` bytes in all.
struct C14RespWrap {
  static constexpr uint32_t kMsgOffset = C14RespWrapHead::kBytes;

  const uint8_t* msg = nullptr;
  uint32_t length = 0;

  // The header word's return code (bits 27 to 21: the command code plus 32)
  // and status (bits 20 to 16); 0 for a response shorter than the word.
  uint32_t returnCode() const { return (headerWord() >> 21) & 0x7F; }
  uint32_t status() const { return (headerWord() >> 16) & 0x1F; }
  // The big-endian word at byte `offset` of the response; false when the
  // response ends before it. Inline: every response is looked at through it.
  bool word(uint32_t offset, uint32_t& value) const {
    if (msg == nullptr || length < 4 || offset > length - 4) return false;
    const uint8_t* p = msg + offset;
    value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return true;
  }

  // The return message as record `R` (a generated message class), its
  // words as far as the response holds them, the rest 0.
  template <class R>
  R returned() const {
    R record{};
    for (uint32_t i = 0; i < R::kWords; ++i) {
      uint32_t value = 0;
      word(kMsgOffset + 4 * i, value);
      record.setWord(i, value);
    }
    return record;
  }

  // The record's head as the command processor writes it (C14RespWrapHead:
  // the callback handle, the user handle, an arena address, the DMA address
  // and the descriptor); a word the response is too short for reads 0.
  uint32_t headWord(uint32_t index) const {
    uint32_t value = 0;
    return index < 4 && word(4 * index, value) ? value : 0;
  }
  C14RespWrapHead head() const {
    C14RespWrapHead h{};
    for (uint32_t i = 0; i < C14RespWrapHead::kWords; ++i) h.setWord(i, headWord(i));
    return h;
  }
  uint32_t descriptor() const { return headWord(3); }
  bool trunc() const { return head().getTrunc() != 0; }
  bool cDma() const { return head().getcDma() != 0; }
  bool rDma() const { return head().getrDma() != 0; }
  uint32_t macroNum() const { return head().getMacroNum(); }
  uint32_t dmaLength() const { return head().getDataLength(); }

 private:
  uint32_t headerWord() const {
    uint32_t header = 0;
    return word(kMsgOffset, header) ? header : 0;
  }
};

// The callback of a command's return message or of an event of a command
// code: (VI, user value, return message, user handle).
using C14RespCallback = void (*)(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

// A VI as the provider and its owner share it: a plain record at the start
// of the VI's shared region in the arena (the provider and the owner are
// different executables, so it holds no code address). The provider loads
// it; the command processor writes the producer index into it; the owner's
// C14Vi works on it.
struct C14ViRecord {
  uint8_t* window;  // the VI's window, mapped
  uint32_t consumer;
  uint8_t* ring;
  uint32_t ringMask;
  uint32_t producer;  // written by the command processor (CmpVi RDuzaQTailP)
  Subscr subscriber;
  uint32_t vinum;
  bool open;  // the provider clears the whole record at final close
  uint32_t debugLevel;
  uint8_t drainResult;  // closeDrain's last answer, written by the provider
  bool respOutstanding;
  // Set by the control point when it notifies the owner of a new response
  // (0x834); the owner clears it on the notification so the next one comes.
  bool interruptPending;
  Address windowAddress;
  uint32_t respsConsumed;
  uint32_t regStart, regEnd;  // the range registered for DMA
  bool dmaPreclear;
  bool dmaDanger;
  uint32_t cmpRevision;
  uint32_t magic;
};
static_assert(sizeof(C14ViRecord) <= 128, "the record is the first 128 bytes of the VI's region");

// The face of a VI that callers send a command through: the message as a
// view, the DMA directions as two flags, no callback argument. It forwards
// to C14Vi::cmdSendGuts.
class C14ViBase {
 public:
  int cmdSendGuts(const Message* msg, uint32_t bytes, C14RespCallback callback, const void* userHandle, const void* dma,
                  uint32_t dmaBytes, bool cDma, bool rDma);

 protected:
  ~C14ViBase() = default;
};

// The owner's VI: a process-local object over the shared record (the
// fields below name the record's).
class C14Vi : public C14ViBase {
 public:
  // Over the shared record of a VI, or (none) over a record of its own.
  explicit C14Vi(C14ViRecord* shared = nullptr);
  C14Vi(const C14Vi&) = delete;
  C14Vi& operator=(const C14Vi&) = delete;

  static constexpr uint32_t kMagic = 0x120888AB;
  static constexpr uint32_t kTriggerWord = 0x17FFC;
  static constexpr uint32_t kResponseHead = 0x18010;
  static constexpr uint32_t kRecordBytes = 64;
  static constexpr uint32_t kMemHandle = 0xFEED;
  // cmdSendGuts flags: command data by DMA, return data by DMA.
  static constexpr uint32_t kCDma = 1;
  static constexpr uint32_t kRDma = 2;

  // Opens the process's side of the provider.
  static void init();
  // A new VI from the provider for `chip` and `subscriber` (`flag` is the
  // provider's); null, after a slice error, when no record came or it is not
  // a loaded one. The object lives as long as the process.
  static C14Vi* open(C14ChipNum chip, Subscr subscriber, bool flag);
  // The object over a VI's record that outlived the process that held it
  // (a control point started again takes over its own VIs); null when the
  // record is no open, loaded one. Kept as open's are.
  static C14Vi* adopt(C14ViRecord* record);

  // Asks the provider to hand the events of one command code, or of every
  // code, for this VI's chip and subscriber to `callback` with `user`.
  virtual void eventSetAllCallbacks(C14RespCallback callback, void* user);
  virtual void eventSetCallback(uint32_t commandCode, C14RespCallback callback, void* user);

  // Registers [address, address + length) for DMA on the VI; the handle of
  // the VI's window (one per VI, extended when a range overlaps it).
  virtual uint32_t registerMem(const void* address, uint32_t length);
  // A non-null handle forgets the registered range, so the next
  // registerMem registers again.
  void deregisterMem(const void* handle);

  // Queues one command message (`length` bytes) on the VI, with `dmaLength`
  // bytes from `dma` (untouched until the response). `callback` gets the
  // return message with `user` and `userHandle`; none: no callback. 0 when
  // queued, else the access layer's code.
  using C14ViBase::cmdSendGuts;
  virtual int cmdSendGuts(const uint8_t* msg, uint32_t length, C14RespCallback callback, void* user, const void* dma,
                          uint32_t dmaLength, uint32_t flags, void* userHandle);
  // Sends CMP macro `macroNum` (`length` bytes of macro data); no table check.
  virtual int macroSendGuts(uint32_t macroNum, const uint8_t* macro, uint32_t length, C14RespCallback callback,
                            void* user, const void* dma, uint32_t dmaLength, uint32_t flags, void* userHandle);

  // Serves the response at the consumed index (calls its callback); false
  // when the ring is empty.
  virtual bool respCall();

  // True while traffic is still outstanding on the VI (the provider's
  // answer); false on a closed VI.
  virtual bool closeDrain();
  // Drains and finally closes the VI; traffic still outstanding is a slice
  // error (it is cleaned up only by fatal error recovery).
  virtual void close();
  // Responses come by respCall; there is nothing to wait for.
  void wait() {}

  // The response queue: empty when the consumed index meets the fill index.
  bool respQueueEmpty() const { return respConsumed == respFill; }

  // Releases the slot of the response just used: the consumed index and the
  // shared word the command processor reads advance once. Every response
  // callback does this once on each of its paths.
  void respRelease() { respDestroy(&lastResp_); }
  // respRelease of `resp`, the response respCall handed out last.
  virtual void respDestroy(const C14RespWrap* resp);

  // Loads the VI as its provider hands it over: the window (its processor
  // pointer and C14 address), the ring of `ringSize` records (a power of
  // two) and the start of both indexes.
  void providerLoad(Subscr subscriber, uint32_t vinum, uint8_t* window, Address windowAddress, uint8_t* ring,
                    uint32_t ringSize, uint32_t startIndex, uint32_t cmpRevision);

  // Debug printing of a response before its callback, and of a record (its
  // message, head and data; `msg`/`data` null: the record's own).
  void dumpMsgIfRespInteresting(const C14RespWrap* resp);
  static void dumpMsg(const C14RespWrap* resp, const uint8_t* msg, const uint8_t* data);

  C14ViRecord* record() const { return shared_; }

 private:
  C14ViRecord own_{};
  C14ViRecord* shared_;

 public:
  uint32_t& respConsumed;
  uint32_t& respFill;
  bool& notificationPending;
  uint32_t& debugLevel;
  uint32_t& viIndex;
  uint8_t*& window;
  Address& windowAddress;
  uint8_t*& ring;
  uint32_t& ringMask;
  Subscr& subscriber;
  bool& isOpen;
  bool& respOutstanding;
  uint8_t& drainResult;
  bool& dmaPreclear;
  bool& dmaDanger;
  uint32_t& respsConsumed;
  uint32_t& regStart;
  uint32_t& regEnd;
  uint32_t& cmpRevision;
  uint32_t& magic;

  // Set while a return with a nonzero status is expected (the bring-up's
  // probes of a scrub): dumpMsgIfRespInteresting does not print it.
  bool quietNonZeroStat = false;

  // The owner's own counts.
  uint32_t respShared = 0;
  uint32_t msgsSent = 0;
  uint32_t macrosSent = 0;
  uint32_t respsReceived = 0;

 protected:
  // An owner closes a VI and never destroys it (a delete does not compile):
  // the VIs open hands out live as long as the process.
  virtual ~C14Vi() = default;

  C14RespWrap lastResp_;  // the response respCall handed out last

 private:
  struct Keeper;
  int sendChecked(uint32_t handle, uint32_t userWord, uint32_t descriptor, const uint8_t* msg, uint32_t length,
                  const void* dma, uint32_t dmaLength, uint32_t flags);
  bool dmaDescriptor(const void* dma, uint32_t dmaLength, uint32_t flags, uint32_t& descriptor);
  bool dataSendGuts(uint32_t callback, uint32_t handle, uint32_t dmaAddress, uint32_t descriptor, const uint8_t* msg,
                    uint32_t msgBytes, const uint8_t* data, uint32_t dataBytes);
};

// How a VI reaches its provider: inside the control point by direct call,
// in a forwarding process by signals to it. The process installs its
// binding; a call the binding lacks is a slice error (or, for viNew, no VI).
struct C14ViProvider {
  void (*providerOpen)() = nullptr;
  // VI number 0: the provider chooses one. Sets *record to the loaded VI's.
  void (*viNew)(uint32_t vinum, C14ChipNum chip, Subscr subscriber, bool flag, C14ViRecord** record) = nullptr;
  // Fills *drained: non-zero while traffic is outstanding.
  void (*viCloseDrain)(uint32_t vinum, uint8_t* drained) = nullptr;
  void (*viCloseFinal)(uint32_t vinum) = nullptr;
  void (*registerMem)(uint32_t vinum, const void* address, uint32_t bytes) = nullptr;
  void (*eventSetCallback)(uint32_t vinum, uint32_t commandCode, C14RespCallback callback, void* user) = nullptr;
};
// Installs the process's binding (null: none); returns the previous one.
const C14ViProvider* c14ViSetProvider(const C14ViProvider* provider);

}  // namespace duza
