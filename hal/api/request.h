// The shape every request of the HAL client shares: allocate the request,
// fill its header, send it; for a waited request, wait for its own reply or
// the caller's abort signal.
#pragma once

#include <cstdint>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal::request {

// A request of `size` bytes numbered `number`, with version 0, flags 0 and
// `tag` written (the rest as the allocation gave it). Null, with nothing
// allocated, when `pid` is 0; null when no buffer can be had.
ose::SIGNAL* make(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag, ose::PROCESS pid);

// Sends the request to `pid`; 0.
uint32_t send(ose::SIGNAL** sig, ose::PROCESS pid);

// make and send for a request whose payload is one 32-bit word at `off`.
uint32_t send_word(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t tag, size_t off, uint32_t value,
                   ose::PROCESS pid);

// The wait of one request. Made before the request is built: it clears the
// caller's abort flag (a null flag is left alone).
class Wait {
 public:
  Wait(ose::SIGSELECT abortSig, uint8_t* abortFlag);

  // Numbers the request, sends it to `pid` and waits at most
  // HALAPI_REPLY_TMO for request + 1 or the abort signal from `pid`; other
  // signals stay queued. A reply of another request (a late one) is freed
  // and the wait goes on. Results: 0 the reply came with status 0 and holds
  // `replyBytes` (stored in *reply when `reply` is not null, else freed); 1
  // a non-zero status, a shorter reply, the abort signal (the flag then 1,
  // the signal freed) or the time-out (a debug line names `function`).
  uint32_t send(const char* function, ose::SIGNAL** sig, ose::PROCESS pid, ose::OSBUFSIZE replyBytes = HalHeader::kSize,
                ose::SIGNAL** reply = nullptr);

 private:
  ose::SIGSELECT abortSig_;
  uint8_t* abortFlag_;
};

// Starts the numbering of waited requests again (the module state's reset).
void reset_sequence();

}  // namespace hal::request
