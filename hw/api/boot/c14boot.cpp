// The bring-up's entry points: the phases the control point runs, the scrub
// and epilog with their debug levels, and the capture and performance
// operations of its debug shell.
#include "hw/api/boot/c14boot.h"

#include "c14boot_text.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14viprov.h"
#include "hw/api/c14sys.h"
#include "ose/ose.h"

namespace duza {

C14BootC14 C14Boot::c14;
int32_t C14Boot::s_debug = 9;
bool C14Boot::s_scrubMultiSubscr = false;
C14BootCalls C14Boot::s_calls;

namespace {

constexpr ose::OSPRIORITY kDumpPriority = 20;

// Recorded for each boot phase, so the call record shows whether the phase came through an
// accessor with a VI or one without.
bool withVi(const C14Acc* acc) { return acc->vip() != nullptr; }

// False after the slice error of a null accessor.
bool accessorGiven(const C14Acc* acc, int at) {
  if (acc != nullptr) return true;
  c14HandleSliceError(bootLine(at, kBootUnit) << "%Error: "
                                              << "Null accp\n");
  return false;
}

// A level-1 banner of the scrub or epilog: "<title> (debug=<new>, was <old>)".
void levelBanner(int at, const char* title, int32_t was) {
  c14HandleOut(bootLine(at, kBootUnit) << title << " (debug=" << sform("%d", C14Boot::s_debug) << ", was "
                                       << sform("%d", was) << ")\n");
}

}  // namespace

// Every phase passes through here, so init() runs again for each one, even after bootAll() has
// already called it. It must therefore tolerate being repeated.
void C14Boot::boot(C14Acc* acc, C14BootPhase phase) {
  init();
  c14.boot(acc, phase);
}

void C14Boot::bootCmp(C14Acc* acc) {
  if (!accessorGiven(acc, __LINE__)) return;
  ++s_calls.bootCmp;
  s_calls.cmpWithVi = withVi(acc);
  boot(acc, C14BootPhase::Cmp);
}

void C14Boot::bootMem(C14Acc* acc) {
  if (!accessorGiven(acc, __LINE__)) return;
  ++s_calls.bootMem;
  s_calls.memWithVi = withVi(acc);
  boot(acc, C14BootPhase::Mem);
}

void C14Boot::bootBase(C14Acc* acc) {
  if (!accessorGiven(acc, __LINE__)) return;
  ++s_calls.bootBase;
  s_calls.baseWithVi = withVi(acc);
  boot(acc, C14BootPhase::Base);
  // The performance counters start by default; a nonzero value in either variable leaves them
  // stopped. This comes after the Base phase and before the complex is marked booted.
  if (C14Sys::varLong("vtesting", 0) == 0 && C14Sys::varLong("perfStartTime", 0) == 0) perfStart(acc);
  C14ViProv::setComplexBooted();
  if (at(1)) {
    bootStars(__LINE__, kBootUnit);
    bootBanner(__LINE__, kBootUnit, "* Boot Complete ");
    bootStars(__LINE__, kBootUnit);
  }
  bootTest(acc);
}

// Runs the phases in the order Cmp, Mem, Base and then starts the capture, unless capEna is set to
// 0 or testCap to nonzero. The "Booting..." line is still judged by the old debug level; the
// phases run at level 9.
void C14Boot::bootAll(C14Acc* acc) {
  if (!accessorGiven(acc, __LINE__)) return;
  init();
  if (at(1)) c14HandleOut(bootLine(__LINE__, kBootUnit) << "Booting...\n");
  s_debug = 9;
  bootCmp(acc);
  bootMem(acc);
  bootBase(acc);
  if (C14Sys::varLong("capEna", 1) != 0 && C14Sys::varLong("testCap", 0) == 0) captureStart(acc);
}

// Always ends in the slice error and boots nothing. A null accessor is accepted here, unlike in
// the other boot calls.
void C14Boot::bootAllDmcs(C14Acc* acc) {
  init();
  if (at(1)) c14HandleOut(bootLine(__LINE__, kBootUnit) << "Booting DMCs...\n");
  if (acc != nullptr) acc->setDirect(true);
  c14HandleSliceError(bootLine(__LINE__, kBootUnit) << "%Error: "
                                                    << "Not supported\n");
}

// Takes one subscriber through isolate, clean and done, in that order. The accessor's direct mode
// is put back at the end, while the debug level chosen here stays in force.
void C14Boot::scrub(C14Acc* acc, Subscr s) {
  if (!accessorGiven(acc, __LINE__)) return;
  ++s_calls.scrubs;
  s_calls.lastScrubbed = s;
  const bool direct = acc->setDirect(C14Sys::isBootFast(8));
  const int32_t was = s_debug;
  // The current level is the fallback, so an unset variable changes nothing. The casts carry a
  // negative level through the unsigned interface and back unchanged.
  s_debug = int32_t(C14Sys::varLong("C14M_BOOT_DEBUG_SCRUB", uint32_t(was)));
  if (at(1)) {
    bootStars(__LINE__, kBootUnit);
    levelBanner(__LINE__, sform("* Scrub s%02x", s), was);
  }
  // Both capture variables default to off. When set, the capture starts before the isolation and
  // is triggered after the last step, so it spans the whole scrub.
  if (C14Sys::varLong("scrubCapStart", 0) != 0) captureStart(acc);
  c14.scrubIsolate(acc, s);
  c14.scrubClean(acc, s);
  c14.scrubDone(acc, s);
  if (C14Sys::varLong("scrubCapEndTrigger", 0) != 0) captureTrigger(acc);
  if (at(1)) {
    bootStars(__LINE__, kBootUnit);
    bootBanner(__LINE__, kBootUnit, sform("* Scrub Complete s%02x ", s));
    bootStars(__LINE__, kBootUnit);
  }
  acc->setDirect(direct);
}

void C14Boot::scrubAll(C14Acc*) {
  c14HandleSliceError(bootLine(__LINE__, kBootUnit) << "%Error: "
                                                    << "Linux testing only\n");
}

void C14Boot::epilog(C14Acc* acc) {
  if (!accessorGiven(acc, __LINE__)) return;
  const int32_t was = s_debug;
  // As in scrub(), an unset variable keeps the level in force, and the banner reports the new and
  // the old one.
  s_debug = int32_t(C14Sys::varLong("C14M_BOOT_DEBUG_EPILOG", uint32_t(was)));
  if (at(1)) {
    bootStars(__LINE__, kBootUnit);
    levelBanner(__LINE__, "* Epilog", was);
  }
  c14.epilog(acc);
  if (at(1)) {
    bootStars(__LINE__, kBootUnit);
    bootBanner(__LINE__, kBootUnit, "* Epilog Complete ");
    bootStars(__LINE__, kBootUnit);
  }
}

void C14Boot::captureStart(C14Acc* acc) {
  if (accessorGiven(acc, __LINE__)) c14.captureStart(acc, false);
}

void C14Boot::captureStop(C14Acc* acc) {
  if (accessorGiven(acc, __LINE__)) c14.captureStop(acc, false);
}

void C14Boot::captureTrigger(C14Acc* acc) {
  if (accessorGiven(acc, __LINE__)) c14.captureTrigger(acc);
}

// The dump runs in the caller's process, whose priority is set to kDumpPriority whenever it
// differs, in either direction, and is left there afterwards.
void C14Boot::captureDump(C14Acc* acc, uint32_t level) {
  const ose::PROCESS self = ose::current_process();
  if (ose::get_pri(self) != kDumpPriority) {
    if (at(0))
      c14HandleOut(bootLine(__LINE__, kBootUnit)
                   << "Capture dump: raising the process's priority to " << sform("%u", kDumpPriority) << "\n");
    ose::set_pri(kDumpPriority);
  }
  c14.captureDump(acc, level, false, false);
}

// The same dump as captureDump() with the last flag set, but at the caller's own priority.
void C14Boot::captureChun(C14Acc* acc, uint32_t level) { c14.captureDump(acc, level, false, true); }

void C14Boot::captureFlash(C14Acc* acc) { c14.captureDump(acc, 0, true, false); }

void C14Boot::perfStart(C14Acc* acc) {
  if (accessorGiven(acc, __LINE__)) c14.perfStart(acc);
}

void C14Boot::perfStop(C14Acc* acc) {
  if (accessorGiven(acc, __LINE__)) c14.perfStop(acc);
}

}  // namespace duza
