// The provider requests as signals to the slot's control point.
#include "duza/fastpath/c14vi_prov_call.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "duza/fastpath/fp_output.h"
#include "duza/system/util/oasputil.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace duza {
namespace {

constexpr char kModule[] = "C14ViProvCall";
constexpr ose::SIGSELECT kViNew = 0x802, kViCloseDrain = 0x803, kViCloseFinal = 0x804, kViSetCallback = 0x805;
constexpr ose::SIGSELECT kRegisterMem = 0x80c;
constexpr ose::SIGSELECT kViNewAnswer = 0x833, kRegisterMemAnswer = 0x836;
constexpr uint32_t kStatusAt = 8, kViAt = 12;
constexpr uint32_t kStatusOk = 0, kStatusTryAgain = 2;
constexpr uint32_t kFirstWaitMs = 2000, kMostWaitMs = 30000, kGiveUpMs = 60000;

std::array<C14RespCallback, C14ViProvCall::kCallbackSlots> g_callbacks{};

// The slot's control point; 0 (warned with `what`) when it does not exist.
ose::PROCESS find_provider(const char* what) {
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, "C14M", int(oasputil_GetSlotId()));
  ose::PROCESS pid = 0;
  if (ose::hunt(name, 0, &pid, nullptr) && pid != 0) return pid;
  fp::fp_warnLine(kModule, __LINE__, (std::string("C14M not found, could not ") + what).c_str());
  return 0;
}

// A request of `bytes` bytes: its number, 1, then `words`.
ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE bytes, std::initializer_list<uint32_t> words) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  ose::put32(sig, 4, 1);
  uint32_t at = 8;
  for (uint32_t w : words) {
    ose::put32(sig, at, w);
    at += 4;
  }
  return sig;
}

// Sends `sig` to the provider and waits for its answer `answer`, watching
// the provider meanwhile: null when it died first.
ose::SIGNAL* ask(ose::SIGNAL* sig, ose::PROCESS provider, ose::SIGSELECT answer) {
  ose::OSATTREF watch = ose::attach(nullptr, provider);
  ose::send(&sig, provider);
  const ose::SIGSELECT sel[] = {2, answer, ose::OS_ATTACH_SIG};
  ose::SIGNAL* got = ose::receive_from(ose::OS_NO_TIMEOUT, sel, provider);
  if (ose::get32(got, 0) == answer) {
    ose::detach(&watch);
    return got;
  }
  ose::free_buf(&got);
  return nullptr;
}

// The VI an answer names; null unless it is an address of the shared arena.
C14Vi* vi_of(ose::SIGNAL* answer) {
  const uint32_t word = ose::sigsize(&answer) >= kViAt + 4 ? ose::get32(answer, kViAt) : 0;
  void* p = reinterpret_cast<void*>(uintptr_t(word));
  return word != 0 && ose::arena::contains(p) ? static_cast<C14Vi*>(p) : nullptr;
}

}  // namespace

void C14ViProvCall::viNew(uint32_t viNumber, C14ChipNum chip, uint32_t subscriber, bool flag, C14Vi** vi) {
  *vi = nullptr;
  const ose::PROCESS provider = find_provider("open");
  if (provider == 0) return;
  uint32_t wait = 0, total = 0;
  for (;;) {
    ose::SIGNAL* sig = request(kViNew, 24, {viNumber, uint32_t(chip), subscriber, flag ? 1u : 0u});
    if (wait != 0) ose::delay(wait);
    wait = wait == 0 ? kFirstWaitMs : std::min(wait * 2, kMostWaitMs);
    ose::SIGNAL* answer = ask(sig, provider, kViNewAnswer);
    const uint32_t status =
        answer == nullptr || ose::sigsize(&answer) < kStatusAt + 4 ? ~0u : ose::get32(answer, kStatusAt);
    if (status == kStatusOk) {
      *vi = vi_of(answer);
      ose::free_buf(&answer);
      return;
    }
    // A provider that asks to try again is asked for ever; one that fails
    // is given about a minute.
    if (status != kStatusTryAgain || total + wait < kGiveUpMs) total += wait;
    if (answer != nullptr) ose::free_buf(&answer);
    if (total > kGiveUpMs) {
      fp::fp_warnLine(kModule, __LINE__, "C14M exhausted attempts at VI new.");
      return;
    }
  }
}

void C14ViProvCall::viCloseDrain(uint32_t viNumber, uint8_t* drained) {
  const ose::PROCESS provider = find_provider("CloseDrain");
  if (provider == 0) return;
  ose::SIGNAL* sig = request(kViCloseDrain, 16, {viNumber, ose::arena::toWord32(drained)});
  ose::send(&sig, provider);
}

void C14ViProvCall::viCloseFinal(uint32_t viNumber) {
  const ose::PROCESS provider = find_provider("CloseFinal");
  if (provider == 0) return;
  ose::SIGNAL* sig = request(kViCloseFinal, 12, {viNumber});
  ose::send(&sig, provider);
}

void C14ViProvCall::registerMem(uint32_t viNumber, const void* start, uint32_t length) {
  const ose::PROCESS provider = find_provider("register Mem");
  if (provider == 0) return;
  ose::SIGNAL* sig = request(kRegisterMem, 20, {viNumber, ose::arena::toWord32(start), length});
  ose::SIGNAL* answer = ask(sig, provider, kRegisterMemAnswer);
  if (answer == nullptr) {
    fp::fp_warnLine(kModule, __LINE__, "C14M not found, could not register Mem");
    return;
  }
  ose::free_buf(&answer);
}

void C14ViProvCall::eventSetCallback(uint32_t viNumber, uint32_t commandCode, C14RespCallback callback, void* user) {
  const ose::PROCESS provider = find_provider("setCallback");
  if (provider == 0) return;
  const uint32_t userWord = ose::arena::contains(user) ? ose::arena::toWord32(user) : 0;
  ose::SIGNAL* sig = request(kViSetCallback, 24, {viNumber, commandCode, callbackHandle(callback), userWord});
  ose::send(&sig, provider);
}

uint32_t C14ViProvCall::callbackHandle(C14RespCallback callback) {
  if (callback == nullptr) return 0;
  for (uint32_t i = 0; i < kCallbackSlots; ++i) {
    if (g_callbacks[i] == callback) return i + 1;
    if (g_callbacks[i] == nullptr) {
      g_callbacks[i] = callback;
      return i + 1;
    }
  }
  return 0;
}

C14RespCallback C14ViProvCall::callbackOf(uint32_t handle) {
  return handle >= 1 && handle <= kCallbackSlots ? g_callbacks[handle - 1] : nullptr;
}

}  // namespace duza
