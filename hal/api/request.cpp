/*
 * Builds and sends the client's request signals and, for a waited one, pairs the reply with its
 * request. A request starts in make, the caller adds its payload, and send or a Wait passes it on.
 * Wait stamps a number from g_sequence into the header and accepts only a reply that brings the
 * same number back. Sending gives the signal away, so whatever is needed from it must be read
 * before.
 */
#include "request.h"

#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"

namespace hal::request {
namespace {

// The number of the last waited request of the module (24 bits).
uint32_t g_sequence = 0;

uint32_t next_sequence() {
  g_sequence = (g_sequence + 1) & 0xFFFFFF;
  return g_sequence;
}

// The number is split into its high byte and its low 16 bits: 0x012345 is stored as 0x01, then
// 0x2345. get_sequence must join them the same way.
void put_sequence(ose::SIGNAL* sig, uint32_t sequence) {
  ose::put8(sig, HalHeader::kSequence, uint8_t(sequence >> 16));
  ose::put16(sig, HalHeader::kSequence + 1, uint16_t(sequence));
}

uint32_t get_sequence(ose::SIGNAL* sig) {
  return uint32_t(ose::get8(sig, HalHeader::kSequence)) << 16 | ose::get16(sig, HalHeader::kSequence + 1);
}

}  // namespace

void reset_sequence() { g_sequence = 0; }

ose::SIGNAL* make(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag, ose::PROCESS pid) {
  if (!pid) return nullptr;
  // Zero-filled: no byte a request leaves unwritten carries old memory
  // (the agent reads some of them, as the flag word after a byte).
  ose::SIGNAL* sig = utils::bkalloc(size, number);
  if (!sig) return nullptr;
  ose::put32(sig, HalHeader::kTag, tag);
  return sig;
}

uint32_t send(ose::SIGNAL** sig, ose::PROCESS pid) {
  ose::send(sig, pid);
  return 0;
}

uint32_t send_word(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag, size_t off, uint32_t value,
                   ose::PROCESS pid) {
  ose::SIGNAL* sig = make(number, size, tag, pid);
  if (!sig) return 1;
  ose::put32(sig, off, value);
  return request::send(&sig, pid);
}

Wait::Wait(ose::SIGSELECT abortSig, uint8_t* abortFlag) : abortSig_(abortSig), abortFlag_(abortFlag) {
  if (abortFlag_) *abortFlag_ = 0;
}

uint32_t Wait::send(const char* function, ose::SIGNAL** sig, ose::PROCESS pid, ose::OSBUFSIZE replyBytes,
                    ose::SIGNAL** reply) {
  const ose::SIGSELECT replyNumber = ose::get32(*sig, HalHeader::kNumber) + 1;
  const uint32_t sequence = next_sequence();
  put_sequence(*sig, sequence);
  ose::send(sig, pid);

  const ose::SIGSELECT selection[] = {2, replyNumber, abortSig_};
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    // The time left shrinks with each pass, so late replies cannot stretch the wait: one freed
    // after 1200 leaves 3800 of the 5000 for the next receive.
    const ose::OSTICK waited = ose::get_ticks() - start;
    ose::SIGNAL* answer =
        waited < HALAPI_REPLY_TMO ? ose::receive_from(HALAPI_REPLY_TMO - waited, selection, pid) : nullptr;
    if (!answer) {
      utils::dbgprintf("%s: no reply 0x%x from 0x%x within %u ms\n", function, replyNumber, pid, HALAPI_REPLY_TMO);
      return 1;
    }
    // The abort signal is recognised by its number before any other field is read, as it need not
    // carry a HAL header: the attach signal has 4 bytes.
    if (ose::get32(answer, HalHeader::kNumber) == abortSig_) {
      if (abortFlag_) *abortFlag_ = 1;
      ose::free_buf(&answer);
      return 1;
    }
    const ose::OSBUFSIZE size = ose::sigsize(&answer);
    // A reply too short to hold a sequence number skips the comparison, which would read past its
    // end.
    if (size >= HalHeader::kSequence + HalHeader::kSequenceBytes && get_sequence(answer) != sequence) {
      ose::free_buf(&answer);  // the reply of an earlier request that timed out
      continue;
    }
    if (size < replyBytes) {
      utils::dbgprintf("%s: reply 0x%x of %u bytes, %u expected\n", function, replyNumber, size, replyBytes);
      ose::free_buf(&answer);
      return 1;
    }
    if (ose::get8(answer, HalHeader::kStatus) != HalHeader::kStatusOk) {
      ose::free_buf(&answer);
      return 1;
    }
    if (reply) {
      *reply = answer;
    } else {
      ose::free_buf(&answer);
    }
    return 0;
  }
}

}  // namespace hal::request
