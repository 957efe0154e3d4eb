// The children's entries as far as they are built: their published data,
// the booted notice, the VI interrupt message before a VI, and SCRUB's
// requests.
#include "duza/system/c14m/c14children.h"

#include <cstdio>

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "ose/bytes.h"
#include "utils/app.h"

namespace duza::c14m {

c14m_ChildData c14capDumpGData;
c14m_ChildData c14scrubGData;

namespace {

// SCRUB's request (0x3f03) from the control point: the vSwitch cleaned out
// of the engines, the buffer answered as 0x3f04. From anyone else: a
// warning, no answer. True when `*sig` was one (taken).
bool scrubRequest(c14m_ChildData& data, ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != kC14mScrubRequest) return false;
  const ose::PROCESS from = ose::sender(sig);
  if (ose::sigsize(sig) < kC14mScrubBytes) {
    ose::free_buf(sig);
    return true;
  }
  const uint8_t vSwitch = ose::get8(*sig, 11);
  if (g_debug >= 1)
    handleOut(utilLine(__FILE__, __LINE__, "", 0)
              << "In SCRUB Scrub subscriber callback.  sub=" << oDec << unsigned(vSwitch) << oEndl);
  if (from != data.parent || data.parent == 0) {
    handleSliceWarn(utilLine(__FILE__, __LINE__, "", 0) << "%Warning: "
                                                        << "SCRUB request from unknown C14M" << oEndl);
    ose::free_buf(sig);
    return true;
  }
  // An accessor without VI until the scrub process has a VI of its own:
  // the chips' scrubs that need one come with it.
  C14Acc acc(C14Acc::kNoVi);
  C14Boot::scrub(&acc, vSwitch);
  ose::put32(*sig, 0, kC14mScrubDone);
  ose::send(sig, from);
  return true;
}

// What tells the twins apart besides their entries.
struct ChildTexts {
  const char* name;
  ose::SIGSELECT booted;
  ose::SIGSELECT huntReply;  // the late hunt reply for C14M, freed
  const char* dataVariable;  // the global data's address
  const char* pidVariable;
  const char* running;
  const char* noVi;  // a VI interrupt message before the VI
};

constexpr ChildTexts kCapDumpTexts = {"CAPDUMP",
                                      kC14mCapDumpBooted,
                                      0x4201,
                                      "OASPCAPDUMP_CAPDUMPGDATA_PTR",
                                      "OASPCAPDUMP_PID",
                                      "DuZA CapDump Process Running",
                                      "Cap Dump vi not initialized\n"};
constexpr ChildTexts kScrubTexts = {"SCRUB",
                                    kC14mScrubBooted,
                                    0x3f01,
                                    "OASPSCRUB_SCRUBGDATA_PTR",
                                    "OASPSCRUB_PID",
                                    "DuZA Scrub Process Running",
                                    "Scrub subscriber vi not initialized\n"};

// `value` as "0x..." in the variable `name` of the calling process's block.
void publish(const char* name, uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  ose::set_env(ose::get_bid(ose::current_process()), name, text);
}

// Publishes the child's data and id, then serves for ever: the booted
// notice and the VI interrupt message from the parent only (the child has
// no VI yet, so the message is a slice error), a late hunt reply freed, and
// any other signal warned of (SCRUB also serves its requests); `level` is
// the child's supervisor's trace level.
[[noreturn]] void child_loop(c14m_ChildData& data, const ChildTexts& texts, const int32_t& level) {
  data = {};
  data.parent = utils::app_GetParent();
  publish(texts.dataVariable, reinterpret_cast<uintptr_t>(&data));
  if (level >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.running << oEndl);
  publish(texts.pidVariable, ose::current_process());
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (&data == &c14scrubGData && scrubRequest(data, &sig)) continue;
    const bool fromParent = ose::sender(&sig) == data.parent && data.parent != 0;
    if ((number == texts.booted || number == kViWakeUp) && !fromParent) {
      handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.name << ": signal 0x" << oHex << number << " from pid 0x"
                                                    << ose::sender(&sig) << " is not its parent's: freed" << oEndl);
    } else if (number == texts.booted) {
      data.c14Booted = true;
      if (level >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.name << ": C14 booted" << oEndl);
    } else if (number == kViWakeUp) {
      handleSliceError(utilLine(__FILE__, __LINE__, "", 0) << "%Error: " << texts.noVi);
    } else if (number != texts.huntReply) {
      handleSliceWarn(utilLine(__FILE__, __LINE__, "", 0)
                      << "%Warning: "
                      << "Unknown signal received.  SigNo=" << oHex << number << oEndl);
    }
    ose::free_buf(&sig);
  }
}

}  // namespace

void c14capDump_Proc() { child_loop(c14capDumpGData, kCapDumpTexts, c14mgr_capDump_Mgmt::s_debugLevel); }

void c14scrub_Proc() { child_loop(c14scrubGData, kScrubTexts, c14mgr_scrub_Mgmt::s_debugLevel); }

}  // namespace duza::c14m
