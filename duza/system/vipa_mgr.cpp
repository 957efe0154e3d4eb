// The VI requests as the control point serves them.
#include "duza/system/vipa_mgr.h"

#include <cstdio>

#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {

using namespace vi_signals;

VipaMgr::Registration VipaMgr::s_registration = nullptr;
VipaMgr::Granted VipaMgr::s_granted = nullptr;
VipaMgr::Asked VipaMgr::s_asked = nullptr;
VipaMgr::Answered VipaMgr::s_answered = nullptr;
VipaMgr::Drained VipaMgr::s_drained = nullptr;
VipaMgr::Rearm VipaMgr::s_rearm = nullptr;
ose::PROCESS VipaMgr::s_interruptService = 0;
std::set<ose::PROCESS> VipaMgr::s_watched;
uint32_t VipaMgr::s_dropped = 0;

namespace {

// The layout's size of each request; 0 for a signal that is none.
ose::OSBUFSIZE requestBytes(ose::SIGSELECT number) {
  switch (number) {
    case kViNew: return kViNewBytes;
    case kViCloseDrain: return kViCloseDrainBytes;
    case kViCloseFinal: return kViCloseFinalBytes;
    case kViSetCallback: return kViSetCallbackBytes;
    case kRegisterMem:
    case kDeregisterMem: return kRegisterMemBytes;
    default: return 0;
  }
}

}  // namespace

void VipaMgr::init(Registration registration, Granted granted, Rearm rearm) {
  s_registration = registration;
  s_granted = granted;
  s_rearm = rearm;
  // The owners of VIs a restarted provider kept: one that ended meanwhile
  // is told at once, and its VIs are shut as at any end.
  for (uint32_t n = 0; n < C14ViProv::kVis; ++n)
    if (C14ViProv::valid(n)) watch(C14ViProv::entry(n).owner);
}

void VipaMgr::reset() {
  s_watched.clear();
  s_registration = nullptr;
  s_granted = nullptr;
  s_asked = nullptr;
  s_answered = nullptr;
  s_drained = nullptr;
  s_rearm = nullptr;
  s_interruptService = 0;
  s_dropped = 0;
}

void VipaMgr::logDrop(ose::SIGNAL* sig, const char* why) {
  char text[128];
  std::snprintf(text, sizeof text, "VipaMgr: signal 0x%x from pid %u %s: dropped\n", ose::get32(sig, 0),
                unsigned(ose::sender(&sig)), why);
  c14HandleOut(utilLine(__FILE__, __LINE__, "VipaMgr", 0) << text);
  ++s_dropped;
}

void VipaMgr::drop(ose::SIGNAL** sig, const char* why) {
  logDrop(*sig, why);
  ose::free_buf(sig);
}

bool VipaMgr::fromOwner(ose::SIGNAL** sig, uint32_t vinum) {
  if (C14ViProv::ownerOk(ose::sender(sig), vinum)) return true;
  drop(sig, "not the VI's owner");
  return false;
}

void VipaMgr::watch(ose::PROCESS owner) {
  if (owner == C14ViProv::s_provPid || !s_watched.insert(owner).second) return;
  ose::attach(nullptr, owner);
}

void VipaMgr::viNew(ose::SIGNAL** sig, ose::PROCESS from) {
  const uint32_t vinum = ose::get32(*sig, 8);
  const auto chip = static_cast<C14ChipNum>(ose::get32(*sig, 12) & 0xF);
  const Subscr subscriber = ose::get8(*sig, 19);
  const bool flag = ose::get32(*sig, 20) != 0;
  uint32_t status = kStatusOk;
  if (subscriber == 254) {
    // The shared pages' subscriber is no VI's: refused, not a slice error.
    char why[48];
    std::snprintf(why, sizeof why, "asks for subscriber %u", unsigned(subscriber));
    logDrop(*sig, why);
    status = kStatusFailed;
  }
  ose::free_buf(sig);
  if (s_asked != nullptr) s_asked(from);
  if (status == kStatusOk && subscriber != 0 && s_registration != nullptr) status = s_registration(from, subscriber);
  C14ViRecord* record = nullptr;
  uint32_t size = 0;
  const bool providerAsked = status == kStatusOk;  // registered, or needing no registration
  if (providerAsked) {
    C14ViProv::viNew(from, vinum, chip, subscriber, flag, &record, &size);
    if (record == nullptr) status = kStatusFailed;
  }
  if (record != nullptr) watch(from);
  ose::SIGNAL* answer = ose::alloc(kViNewAnswerBytes, kViNewAnswer);
  ose::put32(answer, 4, 0);
  ose::put32(answer, 8, status);
  ose::put32(answer, 12, record != nullptr ? ose::toWord32(record) : 0);
  ose::put32(answer, 16, record != nullptr ? size : 0);
  ose::send(&answer, from);
  if (s_answered != nullptr) s_answered(from, status, record, providerAsked);
  if (record != nullptr && subscriber != 0 && s_granted != nullptr) s_granted(from, subscriber);
}

void VipaMgr::interruptNotice() {
  C14ViProv::interrupt();
  if (s_rearm != nullptr) s_rearm();
  if (C14ViProv::s_provVip == nullptr) return;
  while (C14ViProv::s_provVip->respCall())
    if (s_drained != nullptr) s_drained();
}

bool VipaMgr::serve(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::PROCESS from = ose::sender(sig);
  if (number == ose::OS_ATTACH_SIG) {
    if (s_watched.erase(from) == 0) return false;  // another watcher's
    C14ViProv::processEnded(from);
    ose::free_buf(sig);
    return true;
  }
  if (number == kViInterrupt) {
    if (from != s_interruptService) {
      drop(sig, "not the interrupt service");
      return true;
    }
    ose::free_buf(sig);
    interruptNotice();
    return true;
  }
  const ose::OSBUFSIZE bytes = requestBytes(number);
  if (bytes == 0) return false;
  if (ose::sigsize(sig) < bytes) {
    drop(sig, "shorter than its layout");
    return true;
  }
  if (number == kViNew) {
    viNew(sig, from);
    return true;
  }
  const uint32_t vinum = ose::get32(*sig, 8);
  if (!fromOwner(sig, vinum)) return true;
  const C14ViPVi& entry = C14ViProv::entry(vinum);
  switch (number) {
    case kViCloseDrain: {
      // The answer goes only into the drain-result field of the VI's own
      // record, which the provider knows: no other address is written.
      const uint32_t address = ose::get32(*sig, 12);
      if (address != ose::toWord32(&entry.vip->drainResult)) {
        drop(sig, "names no drain-result field of its VI");
        return true;
      }
      C14ViProv::viCloseDrain(from, vinum, &entry.vip->drainResult);
      break;
    }
    case kViCloseFinal: C14ViProv::viCloseFinal(from, vinum); break;
    case kViSetCallback:
      C14ViProv::eventSetCallback(from, vinum, ose::get32(*sig, 12), ose::get32(*sig, 16), ose::get32(*sig, 20));
      break;
    case kRegisterMem:
    case kDeregisterMem: {
      const uint32_t start = ose::get32(*sig, 12);
      const uint32_t length = ose::get32(*sig, 16);
      void* pointer = reinterpret_cast<void*>(uintptr_t(start));
      if (start == 0 || length == 0 || !ose::arena::contains(pointer, length)) {
        drop(sig, "names memory outside the arena");
        return true;
      }
      if (number == kRegisterMem)
        C14ViProv::registerMem(from, vinum, pointer, length);
      else
        C14ViProv::deregisterMem(from, vinum, pointer, length);
      ose::put32(*sig, 0, number == kRegisterMem ? kRegisterMemAnswer : kDeregisterMemAnswer);
      ose::send(sig, from);
      return true;
    }
    default: break;
  }
  ose::free_buf(sig);
  return true;
}

}  // namespace duza
