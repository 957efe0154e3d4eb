// The provider's binding in a forwarding process: request signals to the
// slot's C14M. Every call hunts it anew; an answer is taken only from it,
// while attached to it, so its death ends the wait.
#include <algorithm>
#include <initializer_list>

#include "c14vi_internal.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace duza {
namespace {

using namespace vi_signals;

constexpr uint32_t kStatusAt = 8, kRecordAt = 12;
constexpr uint32_t kFirstWaitMs = 2000, kMostWaitMs = 30000, kGiveUpMs = 60000;

void warn(int line, const char* text) {
  c14HandleSliceWarn(utilLine(__FILE__, line, "C14ViProvCall", 0) << "%Warning: " << text << "\n");
}

// The slot's control point; 0 (warned with `what`) when it does not exist.
ose::PROCESS findProvider(const char* what) {
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, "C14M", int(oasputil_GetSlotId()));
  ose::PROCESS pid = 0;
  if (ose::hunt(name, 0, &pid, nullptr) && pid != 0) return pid;
  utilLine(__FILE__, __LINE__, "C14ViProvCall", 0) << "%Warning: C14M not found, could not " << what << "\n";
  c14HandleSliceWarn(oOut);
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

// Sends `sig` and waits for `answer` from the provider; null when it died.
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

// The record an answer names; null unless it lies in the shared arena.
C14ViRecord* recordOf(ose::SIGNAL* answer) {
  const uint32_t word = ose::sigsize(&answer) >= kRecordAt + 4 ? ose::get32(answer, kRecordAt) : 0;
  void* p = reinterpret_cast<void*>(uintptr_t(word));
  return word != 0 && ose::arena::contains(p, sizeof(C14ViRecord)) ? static_cast<C14ViRecord*>(p) : nullptr;
}

void send(ose::SIGNAL* sig, const char* what) {
  const ose::PROCESS provider = findProvider(what);
  if (provider == 0) {
    ose::free_buf(&sig);
    return;
  }
  ose::send(&sig, provider);
}

}  // namespace

void C14ViProvCall::providerOpen() {}

void C14ViProvCall::viNew(uint32_t vinum, C14ChipNum chip, Subscr subscriber, bool flag, C14ViRecord** record) {
  *record = nullptr;
  const ose::PROCESS provider = findProvider("open");
  if (provider == 0) return;
  uint32_t wait = 0, total = 0;
  for (;;) {
    ose::SIGNAL* sig = request(kViNew, kViNewBytes, {vinum, uint32_t(chip), subscriber, flag ? 1u : 0u});
    if (wait != 0) ose::delay(wait);
    wait = wait == 0 ? kFirstWaitMs : std::min(wait * 2, kMostWaitMs);
    ose::SIGNAL* answer = ask(sig, provider, kViNewAnswer);
    const uint32_t status =
        answer == nullptr || ose::sigsize(&answer) < kStatusAt + 4 ? ~0u : ose::get32(answer, kStatusAt);
    if (status == kStatusOk) {
      *record = recordOf(answer);
      ose::free_buf(&answer);
      return;
    }
    // A provider that asks to try again is asked for ever; one that fails
    // is given about a minute.
    if (status != kStatusPending || total + wait < kGiveUpMs) total += wait;
    if (answer != nullptr) ose::free_buf(&answer);
    if (total > kGiveUpMs) {
      warn(__LINE__, "C14M exhausted attempts at VI new.");
      return;
    }
  }
}

void C14ViProvCall::viCloseDrain(uint32_t vinum, uint8_t* drained) {
  send(request(kViCloseDrain, kViCloseDrainBytes, {vinum, ose::arena::toWord32(drained)}), "CloseDrain");
}

void C14ViProvCall::viCloseFinal(uint32_t vinum) {
  send(request(kViCloseFinal, kViCloseFinalBytes, {vinum}), "CloseFinal");
}

void C14ViProvCall::registerMem(uint32_t vinum, const void* start, uint32_t length) {
  const ose::PROCESS provider = findProvider("register Mem");
  if (provider == 0) return;
  ose::SIGNAL* sig = request(kRegisterMem, kRegisterMemBytes, {vinum, ose::arena::toWord32(start), length});
  ose::SIGNAL* answer = ask(sig, provider, kRegisterMemAnswer);
  if (answer == nullptr) {
    warn(__LINE__, "C14M not found, could not register Mem");
    return;
  }
  ose::free_buf(&answer);
}

void C14ViProvCall::deregisterMem(uint32_t, const void*, uint32_t) {}

void C14ViProvCall::eventSetCallback(uint32_t vinum, uint32_t code, C14RespCallback callback, void* user) {
  const uint32_t userWord = ose::arena::contains(user) ? ose::arena::toWord32(user) : 0;
  send(request(kViSetCallback, kViSetCallbackBytes, {vinum, code, c14vi::callbackHandle(callback, user), userWord}),
       "setCallback");
}

const C14ViProvider C14ViProvCall::kBinding{
    .providerOpen = providerOpen,
    .viNew = viNew,
    .viCloseDrain = viCloseDrain,
    .viCloseFinal = viCloseFinal,
    .registerMem = registerMem,
    .eventSetCallback = eventSetCallback,
};

}  // namespace duza
