// Test support: the recording virtual interface and the slice attached.
#include "duza/system/testing/c14_double.h"

#include <cstring>
#include <utility>

#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

// Appends the value most significant byte first, the order word_at reads back.
void put_word(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}

}  // namespace

// Bytes past the end read as zero instead of failing, so a lone 0xAB at offset 0 gives 0xAB000000.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | (offset + i < bytes.size() ? bytes[offset + i] : 0);
  return value;
}

// The fallback handler: queueReturn takes it only for codes that have none of their own in
// events_.
void C14ViDouble::eventSetAllCallbacks(C14RespCallback callback, void* user) { allEvents_ = {callback, user}; }

void C14ViDouble::eventSetCallback(uint32_t commandCode, C14RespCallback callback, void* user) {
  events_[commandCode] = {callback, user};
}

uint32_t C14ViDouble::registerMem(const void* address, uint32_t length) {
  registered.emplace_back(address, length);
  return 1;
}

// Records the command and sends nothing; the callback is stored, not called. Message and DMA bytes
// are copied, so a test can inspect them after the caller has reused its buffers. With a null dma,
// dmaLength is ignored.
int C14ViDouble::cmdSendGuts(const uint8_t* msg, uint32_t length, C14RespCallback callback, void* user, const void* dma,
                             uint32_t dmaLength, uint32_t flags, void* userHandle) {
  Command command{{msg, msg + length}, {}, callback, user, flags, userHandle};
  if (dma != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(dma);
    command.dma.assign(bytes, bytes + dmaLength);
  }
  commands.push_back(std::move(command));
  ++msgsSent;
  return 0;
}

int C14ViDouble::macroSendGuts(uint32_t macroNum, const uint8_t* macro, uint32_t length, C14RespCallback callback,
                               void* user, const void* dma, uint32_t dmaLength, uint32_t flags, void* userHandle) {
  cmdSendGuts(macro, length, callback, user, dma, dmaLength, flags, userHandle);
  // cmdSendGuts counted this as a message; take that back so that a macro shows up in macrosSent
  // alone.
  --msgsSent;
  ++macrosSent;
  commands.back().macro = int32_t(macroNum);
  return 0;
}

// Builds a response as zeroed header bytes, one word with code and status, then the given words.
// Code 1 with status 2 gives 33 << 21 | 2 << 16, which is 0x04220000. The handler is chosen here,
// at queueing, so one registered later does not affect responses already queued.
void C14ViDouble::queueReturn(uint32_t code, uint32_t status, const std::vector<uint32_t>& words, void* userHandle) {
  std::vector<uint8_t> bytes(C14RespWrap::kMsgOffset, 0);
  put_word(bytes, ((code + 32) & 0x7F) << 21 | (status & 0x1F) << 16);
  for (uint32_t w : words) put_word(bytes, w);
  const auto found = events_.find(code);
  const Handler handler = found != events_.end() ? found->second : allEvents_;
  queued_[respFill++] = {std::move(bytes), handler.callback, handler.user, userHandle};
}

void C14ViDouble::queueResponse(std::vector<uint8_t> bytes, C14RespCallback callback, void* user, void* userHandle) {
  queued_[respFill++] = {std::move(bytes), callback, user, userHandle};
}

// Serves at most one response, the one stored under respConsumed, and returns false if there is
// none. When a callback exists, releasing the slot is left to it; until respConsumed moves on, the
// next call finds nothing under the same number.
bool C14ViDouble::respCall() {
  if (respQueueEmpty()) return false;
  const auto found = queued_.find(respConsumed);
  if (found == queued_.end()) return false;
  // Moved into a member before the erase, which invalidates `found`. The callback's resp points
  // into these bytes, and they last until a later call serves another response.
  served_ = std::move(found->second);
  queued_.erase(found);
  ++respsReceived;
  C14RespWrap resp{served_.bytes.data(), uint32_t(served_.bytes.size())};
  if (served_.callback != nullptr) {
    served_.callback(this, served_.user, &resp, served_.userHandle);
  } else {
    respRelease();  // nobody asked for it: the slot must not stay taken
  }
  return true;
}

C14SysDouble::C14SysDouble() : C14SysDouble(hw::c14::ModelConfig{9, 1, 4096}) {}

// previous_ has to be declared after model_ in the class, since members initialise in declaration
// order and attach needs the created model.
C14SysDouble::C14SysDouble(const hw::c14::ModelConfig& config)
    : model_(hw::c14::c14_create(config)), previous_(C14Sys::attach(model_)) {}

C14SysDouble::~C14SysDouble() {
  // Put the previous model back first, so that C14Sys never refers to a destroyed one.
  C14Sys::attach(previous_);
  for (auto [ring, bytes] : rings_) ose::arena::free_pages(ring, bytes);
  hw::c14::c14_destroy(model_);
}

// Gives the VI a zeroed response ring and enters it in the model's registers as well as in the
// object. The double owns the ring and frees it on destruction, so the VI must not use it
// afterwards.
void C14SysDouble::loadVi(C14Vi& vi, Subscr subscriber, uint32_t vinum, uint32_t ringSize) {
  const size_t bytes = size_t(ringSize) * C14Vi::kRecordBytes;
  auto* ring = static_cast<uint8_t*>(ose::arena::alloc_pages(bytes));
  std::memset(ring, 0, bytes);
  rings_.emplace_back(ring, bytes);
  // Rounds up to a power of two: 512 records give 9, and 5 would give 3.
  uint32_t log2 = 0;
  while ((1u << log2) < ringSize) ++log2;
  const Address window = hw::c14::kViWindows + Address(vinum) * hw::c14::kViWindowBytes;
  uint8_t* regs = hw::c14::c14_map(model_, hw::c14::kCmpVi + 32 * vinum, 32);
  // With 512 records and subscriber 3 this is 9 << 20 | 0x200 | 3, or 0x00900203. A subscriber of
  // 512 or more would run into the fields above it.
  ose::put32(regs, 0, log2 << 20 | 1u << 9 | subscriber);
  ose::put32(regs, 24, ose::toWord32(ring));
  // The model keeps the address of this very field, so `vi` must stay where it is while the model
  // can use it.
  ose::put32(regs, 28, ose::toWord32(&vi.respFill));
  uint8_t* mapped = hw::c14::c14_map(C14Sys::model(), uint32_t(window), hw::c14::kViWindowBytes);
  vi.providerLoad(subscriber, vinum, mapped, window, ring, ringSize, 0, 1);
}

uint32_t C14SysDouble::triggers() const { return model_ != nullptr ? hw::c14::c14_capture_count(model_) : 0; }

}  // namespace duza::test
