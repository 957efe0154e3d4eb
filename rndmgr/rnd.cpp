// The random-number service: its process, its requests, the reading of the
// generator and the shell command.

#include "rndmgr/rnd.h"

#include <cstdlib>
#include <cstring>

#include "appmgr/signals/ddal_signals.h"
#include "kos/ddal.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/platinfo.h"
#include "utils/proc.h"

namespace rndmgr {

// Runs the service as one loop in rnd_main: every signal is offered to the dispatcher first, and
// one that no handler claims is answered if it is a well-formed request. The reply and the shell
// command both get their bytes from rnd_getRandomBytes, which checks the platform and then has
// read_generator do a complete open, read and close. Failures of the generator are raised as
// events and travel back as a result code, so the loop goes on; only a failed start-up or the lack
// of memory for a bare reply header ends the process.
const uint32_t rnd_buffer_sizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};

namespace {

using loadmod::EventArg;
using loadmod::EventRecord;
using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;
// Width of the text field for a call's name; the longest name passed here, "ezns_RegisterName()",
// has 19 characters.
constexpr uint32_t kCallBytes = 32;

constexpr EventArg kCode[] = {evt_arg(EVT_KIND_INT, H, 4)};
// The code lies directly behind the 32-byte text, at H + 32. The order of the descriptors is the
// order in which genevent gets its arguments and the format prints them.
constexpr EventArg kCallAndCode[] = {evt_arg(EVT_KIND_STRING, H, kCallBytes), evt_arg(EVT_KIND_INT, H + kCallBytes, 4)};
constexpr EventArg kNumberAndSender[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_INT, H + 4, 4)};
constexpr EventArg kCall[] = {evt_arg(EVT_KIND_STRING, H, kCallBytes)};

constexpr EventRecord rnd_DispatchFailure = evt_record(0x640000, 2, "Failure in dispatch initialization(%d)", kCode);
constexpr EventRecord rnd_EznsFailure = evt_record(0x640001, 2, "Failure in %s: (%d)", kCallAndCode);
constexpr EventRecord rnd_StraySignalWarning = evt_record(
    0x640002, 4, "Received unexpected or unhandled signal of code 0x%lx from sender 0x%lx", kNumberAndSender);
constexpr EventRecord rnd_PlatformFailure = evt_record(0x640003, 2, "Platform library call %s failed", kCall);
constexpr EventRecord rnd_NoRngFailure = evt_record(0x640004, 2, "RND exited due to the lack of a hardware RNG");
constexpr EventRecord rnd_DdalFailure = evt_record(0x640005, 2, "DDAL call %s failed with %d", kCallAndCode);
constexpr EventRecord rnd_BrokenRngFailure =
    evt_record(0x640006, 2, "RND exited due to an error while using the hardware RNG");
// Same text as rnd_DdalFailure, but raised when closing fails, after the result of the read is
// already settled.
constexpr EventRecord rnd_DdalWarning = evt_record(0x640007, 4, "DDAL call %s failed with %d", kCallAndCode);

// The null pointer closes the list, so a new record goes in before it.
const EventRecord* const kRecords[] = {&rnd_DispatchFailure,  &rnd_EznsFailure,  &rnd_StraySignalWarning,
                                       &rnd_PlatformFailure,  &rnd_NoRngFailure, &rnd_DdalFailure,
                                       &rnd_BrokenRngFailure, &rnd_DdalWarning,  nullptr};
const loadmod::EventTable kEventModule(kRecords);

constexpr uint32_t kHardwareRng = 2;  // the platform feature
constexpr ose::OSADDRESS kErrorHandlerStack = 1024;

// The shell command's counts.
constexpr uint32_t kFewest = 32;
constexpr uint32_t kMost = 256;
constexpr uint32_t kBytesPerLine = 8;
constexpr int kCommandFailed = 20;

// Used when start-up fails. The endless loop keeps the noreturn promise even if kill_proc came
// back.
[[noreturn]] void end_self() {
  ose::delay(1000);
  ose::kill_proc(ose::current_process());
  for (;;) {
  }
}

[[noreturn]] void rnd_kalloc_failed() {
  utils::dbgprintf_stub("[RANDOM] >> kalloc failed! Exiting.\n");
  ose::exit(3);
}

// The first device of the generator's type, as the device server names it
// (the query answers every such device, blank-separated).
int32_t find_generator(kos::DdalClient* ddal, char** path) {
  int32_t rc = kos::ddal_sync_query(ddal, appmgr::DDAL_QUERY_TYPE, kRngDeviceType, "", path);
  // The cut is made in place and leaves the start of the string alone, so the caller can still
  // free it: "a b" becomes "a".
  if (rc == kos::DDAL_SUCCESS)
    if (char* blank = std::strchr(*path, ' ')) *blank = 0;
  return rc;
}

// Reads `bytes` from the generator into `work` (an arena block): the device
// opened, read and closed, the access layer opened and ended around it.
rnd_rc_t read_generator(uint8_t* work, uint32_t bytes) {
  kos::DdalClient* ddal = nullptr;
  int32_t rc = kos::ddal_sync_init(&ddal);
  if (rc != kos::DDAL_SUCCESS) {
    loadmod::genevent(&rnd_DdalFailure, "ddal_sync_init()", rc);
    return RND_PLATFORM_ERROR;
  }
  // The result stays a failure until the whole chain below has succeeded. Path and device start as
  // null so that the common clean-up can tell what was obtained.
  rnd_rc_t result = RND_PLATFORM_ERROR;
  char* path = nullptr;
  kos::DdalHandle* device = nullptr;
  if ((rc = find_generator(ddal, &path)) != kos::DDAL_SUCCESS) {
    loadmod::genevent(&rnd_DdalFailure, "ddal_sync_query()", rc);
  } else if ((rc = kos::ddal_sync_open(ddal, path, "x", &device)) != kos::DDAL_SUCCESS) {
    loadmod::genevent(&rnd_DdalFailure, "ddal_sync_open()", rc);
    loadmod::genevent(&rnd_BrokenRngFailure);
  } else if ((rc = kos::ddal_sync_ioctl(ddal, device, kRngRead, ose::toWord32(work), bytes, 0, 0)) !=
             kos::DDAL_SUCCESS) {
    loadmod::genevent(&rnd_DdalFailure, "ddal_sync_ioctl()", rc);
    loadmod::genevent(&rnd_BrokenRngFailure);
  } else {
    result = RND_OK;
  }
  // The path is needed only for the open. The device must be closed before ddal_finalize, because
  // closing still uses the client.
  if (path) loadmod::free(path);
  // A failed close or finalize raises only a warning and leaves the result as it is: the bytes
  // have already been read.
  if (device && (rc = kos::ddal_sync_close(ddal, device)) != kos::DDAL_SUCCESS)
    loadmod::genevent(&rnd_DdalWarning, "ddal_sync_close()", rc);
  if ((rc = kos::ddal_finalize(&ddal)) != kos::DDAL_SUCCESS) loadmod::genevent(&rnd_DdalWarning, "ddal_finalize()", rc);
  return result;
}

}  // namespace

const char* rnd_err(uint32_t code) {
  switch (code) {
    case RND_OK: return "RND_OK";
    case RND_NO_MEM: return "RND_NO_MEM";
    case RND_PLATFORM_ERROR: return "RND_PLATFORM_ERROR";
    default: return "RND_UNKNOWN_ERROR";
  }
}

rnd_rc_t rnd_getRandomBytes(uint8_t* buffer, uint32_t count) {
  // Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, and 16 stays 16. The callers here limit
  // count to 8168 and 256, so adding 7 does not wrap.
  uint32_t rounded = (count + 7) & ~7u;
  // The device fills this block and not the caller's buffer, which the up to 7 extra bytes would
  // overrun.
  auto* work = static_cast<uint8_t*>(loadmod::malloc(rounded));
  if (!work) return RND_NO_MEM;
  rnd_rc_t result = RND_PLATFORM_ERROR;
  const uint8_t* platform = utils::platGetInfo();
  if (!platform)
    loadmod::genevent(&rnd_PlatformFailure, "platGetInfo()");
  else if (!utils::platHasFeature(platform, kHardwareRng))
    loadmod::genevent(&rnd_NoRngFailure);
  else
    result = read_generator(work, rounded);
  // The caller's buffer is written only on success, and then with exactly count bytes.
  if (result == RND_OK) std::memcpy(buffer, work, count);
  loadmod::free(work);
  return result;
}

ose::SIGNAL* rnd_handleGetRandomBytes(ose::SIGNAL* request) {
  uint32_t tag = ose::get32(request, kOffTag);
  // The request's count and the reply's result share offset 12, but in two separate signals.
  uint32_t count = ose::get32(request, kOffCount);
  // A count the largest buffer cannot carry is refused before anything is
  // allocated: the OS would end the process.
  ose::SIGNAL* reply = count <= kMaxCount ? utils::kalloc(kReplyHeaderBytes + count, utils::RND_REPLY) : nullptr;
  // Covers both ways to have no full reply: a count above kMaxCount and a failed allocation.
  // Either is then answered with a header alone.
  rnd_rc_t result = RND_NO_MEM;
  if (reply) {
    // The bytes start at offset 20, within the 24 bytes counted as header. A reply for 13 bytes is
    // thus 37 long, with the bytes at 20 to 32 and four more behind them.
    result = rnd_getRandomBytes(reinterpret_cast<uint8_t*>(reply) + kOffBytes, count);
  } else if (!(reply = utils::kalloc(kReplyHeaderBytes, utils::RND_REPLY))) {
    rnd_kalloc_failed();
  }
  ose::put32(reply, kOffVersion, kReplyVersion);
  ose::put32(reply, kOffTag, tag);
  ose::put32(reply, kOffResult, result);
  // A request for 0 bytes also succeeds with 0 here, so the result word is what tells success from
  // failure.
  ose::put32(reply, kOffDelivered, result == RND_OK ? count : 0);
  return reply;
}

ose::OSADDRESS rnd_errHandler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  utils::dbgprintf_stub("rnd error handler!\n");
  utils::dbgprintf_stub("user_called: %s\necode: 0x%x\nextra: 0x%x\n", user_called ? "true" : "false", ecode, extra);
  if (!user_called) {
    // Only the low 16 bits are compared, and only for errors the program did not raise itself,
    // since its own codes could have the same values.
    if ((ecode & 0xFFFF) == 2) utils::dbgprintf_stub("Need bigger stack size (OSE_ENO_USER_STACKSPACE)\n");
    if ((ecode & 0xFFFF) == 0x20) utils::dbgprintf_stub("Need bigger user signal pool (OSE_ENO_USER_SIGSPACE)\n");
  }
  return 0;
}

void rnd_main(int, char**) {
  // Installed first, so that errors during the set-up below are traced too.
  ose::create_error_handler(ose::current_process(), rnd_errHandler, kErrorHandlerStack);
  utils::Dispatcher* dispatcher = nullptr;
  if (uint32_t rc = utils::dispatch_Init(&dispatcher); rc != utils::DISPATCH_DONE) {
    loadmod::genevent(&rnd_DispatchFailure, rc);
    end_self();
  }
  // The name service is built on the dispatcher, so the dispatcher has to exist first.
  utils::EZNS* ezns = nullptr;
  if (uint32_t rc = utils::ezns_Init(&ezns, dispatcher); rc != utils::EZNS_DONE) {
    loadmod::genevent(&rnd_EznsFailure, "ezns_Init()", rc);
    end_self();
  }
  if (uint32_t rc = utils::ezns_RegisterName(ezns, kRandomService); rc != utils::EZNS_DONE) {
    loadmod::genevent(&rnd_EznsFailure, "ezns_RegisterName()", rc);
    end_self();
  }
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    utils::dispatch_receive(dispatcher, &sig, nullptr, nullptr);
    // Set by a handler that holds on to the signal; the loop must then not free it.
    uint8_t kept = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &kept) == utils::DISPATCH_NO_HANDLER) {
      ose::SIGSELECT number = ose::get32(sig, 0);
      // The size is checked before the tag and count are read. A shorter request is reported as
      // stray and gets no answer.
      if (number == utils::RND_REQUEST && ose::sigsize(&sig) >= kRequestBytes) {
        ose::SIGNAL* reply = rnd_handleGetRandomBytes(sig);
        ose::send(&reply, ose::sender(&sig));
      } else {
        loadmod::genevent(&rnd_StraySignalWarning, number, ose::sender(&sig));
      }
    }
    if (!kept) ose::free_buf(&sig);
  }
}

// ---------------------------------------------------------------------------
// The shell command

int rndmgr_random(int argc, char** argv) {
  uint32_t count = kFewest;
  if (argc == 2) {
    char* rest = nullptr;
    // Base 0 accepts "0x20" as well as "32". "-1" wraps to 4294967295, which the range check
    // refuses and the cast to int32_t prints as -1.
    count = uint32_t(std::strtoul(argv[1], &rest, 0));
    // An empty argument passes this test with a count of 0 and is refused by the range check.
    if (*rest) {
      utils::fdprintf(1, "Invalid argument `%s'\nUsage: %s <numbytes [range 32-%d]>\n", rest, argv[0], kMost);
      return kCommandFailed;
    }
  } else {
    // Reached without an argument and also with more than one; the command goes on with 32 bytes
    // in both cases.
    utils::fdprintf(1, "Normal usage: %s <numbytes [range 32-%d]>\n", argv[0], kMost);
    utils::fdprintf(1, "With no user information, will retrieve a default of 32 bytes\n");
  }
  // Must come before the read: kMost is the size of both arrays below.
  if (count < kFewest || count > kMost) {
    utils::fdprintf(1, "Error: invalid byte request (%d)\n%s <numbytes [range 32-%d]>\n", int32_t(count), argv[0],
                    kMost);
    return kCommandFailed;
  }
  uint8_t bytes[kMost];
  if (rnd_rc_t rc = rnd_getRandomBytes(bytes, count); rc != RND_OK) {
    utils::fdprintf(1, "Error: random call failed with %s\n", rnd_err(rc));
    return kCommandFailed;
  }
  // 256 bytes need 768 characters, 32 line starts, a closing newline and snprintf's terminator,
  // 802 in all; the array has 1058.
  char text[kMost * 4 + kMost / kBytesPerLine + 2];
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The newline goes before each group of eight, so the output opens with an empty line.
    if (i % kBytesPerLine == 0) text[at++] = '\n';
    at += size_t(utils::snprintf(text + at, sizeof text - at, " %02x", bytes[i]));
  }
  // Overwrites the terminator snprintf left; write gets the length and needs none.
  text[at++] = '\n';
  ose::write(1, text, at);
  return 0;
}

namespace {
utils::KosCommand kRndmgrGet("rndmgr_get", "rndmgr_get <numbytes 32-256>", "Get cryptographically strong random bytes",
                             rndmgr_random);
}  // namespace

}  // namespace rndmgr
