// The random-number service: the process "rndmgr" of bedrock, publishing
// "randomService". It hands out random bytes read from the hardware
// generator of the board's HIFN 7951 security processor, which it reaches
// through the device-access layer (kos/ddal.h): every request opens the
// device, reads and closes it again, so the service keeps no state between
// requests.
//
// A client sends RND_REQUEST (utils/platinfo.h: 24 bytes, +8 a tag of its
// own, +12 the count) and gets RND_REPLY from the service: +4 version 1, +8
// the tag, +12 the result, +16 the bytes delivered (the count on success,
// else 0), +20 the bytes. utils::platGetRandom is that client.
//
// The shell command "rndmgr_get <numbytes 32-256>" prints random bytes, read
// in the shell's own process.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace rndmgr {

// Results of a request.
enum rnd_rc_t : uint32_t {
  RND_OK = 0,
  RND_NO_MEM = 1,          // no memory, or more bytes than a reply carries
  RND_PLATFORM_ERROR = 2,  // no platform information, no generator, or the generator failed
};

inline constexpr char kRandomService[] = "randomService";
inline constexpr uint32_t kReplyVersion = 1;

// The request's and the reply's words.
inline constexpr uint32_t kRequestBytes = 24;
inline constexpr uint32_t kOffVersion = 4, kOffTag = 8, kOffCount = 12, kOffResult = 12, kOffDelivered = 16,
                          kOffBytes = 20;
inline constexpr uint32_t kReplyHeaderBytes = 24;

// The largest count a reply carries: its header and the bytes fill the
// process's largest signal buffer.
inline constexpr uint32_t kMaxCount = 8192 - kReplyHeaderBytes;

// The generator on the device-access layer: the device type, and the control
// request that reads it.
inline constexpr char kRngDeviceType[] = "HIFN7951";
inline constexpr uint32_t kRngRead = 11;

// The signal-buffer size classes of the process.
extern const uint32_t rnd_buffer_sizes[];

// The process's entry.
void rnd_main(int argc, char** argv);

// Fills `buffer` with `count` random bytes from the generator.
rnd_rc_t rnd_getRandomBytes(uint8_t* buffer, uint32_t count);

// The reply to a request of at least kRequestBytes bytes (the request stays
// the caller's). Null only when not even a reply without bytes can be had.
ose::SIGNAL* rnd_handleGetRandomBytes(ose::SIGNAL* request);

// "RND_OK", "RND_NO_MEM", "RND_PLATFORM_ERROR", or "RND_UNKNOWN_ERROR".
const char* rnd_err(uint32_t code);

// The process's OS error handler: traces the error and leaves it unhandled.
ose::OSADDRESS rnd_errHandler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The shell command "rndmgr_get".
int rndmgr_random(int argc, char** argv);

}  // namespace rndmgr
