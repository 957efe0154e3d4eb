// The children's entries: C14M found, their published data, the booted
// notice and their VI, the VI interrupt message, and their requests.
#include "duza/system/c14m/c14children.h"

#include <cstdio>

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/util/oasputil.h"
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
  // Before the C14 booted the chips' scrubs reach only what needs no VI.
  if (data.vi != nullptr) {
    C14Acc acc(data.vi);
    C14Boot::scrub(&acc, vSwitch);
  } else {
    C14Acc acc(C14Acc::kNoVi);
    C14Boot::scrub(&acc, vSwitch);
  }
  ose::put32(*sig, 0, kC14mScrubDone);
  ose::send(sig, from);
  return true;
}

// CAPDUMP's request (0x4203, of anyone): the capture buffers written to
// flash, the buffer answered as 0x4204. True when `*sig` was one (taken).
bool dumpRequest(c14m_ChildData& data, ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != kC14mCapDumpRequest) return false;
  if (g_debug >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << "In CAPDUMP Dump callback." << oEndl);
  // A request of anyone's before the C14 booted reaches no engine (the
  // dump reads them through the VI): answered, with a line.
  if (data.vi != nullptr) {
    C14Acc acc(data.vi);
    C14Boot::captureFlash(&acc);
  } else {
    handleOut(utilLine(__FILE__, __LINE__, "", 0) << "CAPDUMP: no VI before the C14 booted: nothing dumped" << oEndl);
  }
  const ose::PROCESS from = ose::sender(sig);
  ose::put32(*sig, 0, kC14mCapDumpDone);
  ose::send(sig, from);
  return true;
}

// What tells the twins apart besides their entries.
struct ChildTexts {
  const char* name;
  ose::SIGSELECT hunt;  // for C14M; a late reply is freed
  ose::SIGSELECT booted;
  bool (*request)(c14m_ChildData& data, ose::SIGNAL** sig);
  const char* dataVariable;  // the global data's address
  const char* pidVariable;
  const char* found;
  const char* running;
  const char* bootedTrace;
  const char* noVi;  // a VI interrupt message before the VI
};

constexpr ChildTexts kCapDumpTexts = {"CAPDUMP",
                                      kC14mCapDumpHunt,
                                      kC14mCapDumpBooted,
                                      dumpRequest,
                                      "OASPCAPDUMP_CAPDUMPGDATA_PTR",
                                      "OASPCAPDUMP_PID",
                                      "C14MCAPDUMP:: C14M Found",
                                      "DuZA CapDump Process Running",
                                      "In CAPDUMP C14 Booted callback.",
                                      "Cap Dump vi not initialized\n"};
constexpr ChildTexts kScrubTexts = {"SCRUB",
                                    kC14mScrubHunt,
                                    kC14mScrubBooted,
                                    scrubRequest,
                                    "OASPSCRUB_SCRUBGDATA_PTR",
                                    "OASPSCRUB_PID",
                                    "C14MSCRUB:: C14M Found",
                                    "DuZA Scrub Process Running",
                                    "In SCRUB C14 Booted callback.",
                                    "Scrub subscriber vi not initialized\n"};

// `value` as "0x..." in the variable `name` of the calling process's block.
void publish(const char* name, uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  ose::set_env(ose::get_bid(ose::current_process()), name, text);
}

// The slot's control point "C14M.<slot>": at once, or the sender of the
// hunt's reply (a reply that follows a hunt answered at once is freed as a
// late one).
ose::PROCESS findC14m(ose::SIGSELECT hunt) {
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, "C14M", int(oasputil_GetSlotId()));
  ose::SIGNAL* sig = ose::alloc(8, hunt);
  ose::put32(sig, 4, 1);
  ose::PROCESS c14m = 0;
  if (ose::hunt(name, 0, &c14m, &sig)) return c14m;
  const ose::SIGSELECT reply[] = {1, hunt};
  ose::SIGNAL* found = ose::receive(reply);
  c14m = ose::sender(&found);
  ose::free_buf(&found);
  return c14m;
}

// The booted notice: the child's own VI opened.
void c14Booted(c14m_ChildData& data, const ChildTexts& texts, int32_t level) {
  if (level >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.bootedTrace << oEndl);
  data.c14Booted = true;
  if (data.vi == nullptr) data.vi = C14Vi::open(C14ChipNum::DUZA, 0, false);
  if (data.vi == nullptr)
    handleSliceError(utilLine(__FILE__, __LINE__, "", 0) << "%Error: "
                                                         << "Couldn't open vi\n");
}

// Finds C14M, publishes the child's data and id, then serves for ever: the
// booted notice and the VI interrupt message from C14M only, the child's
// request, a late hunt reply freed, and any other signal warned of; `level`
// is the child's supervisor's trace level.
[[noreturn]] void child_loop(c14m_ChildData& data, const ChildTexts& texts, const int32_t& level) {
  data = {};
  data.parent = findC14m(texts.hunt);
  if (level >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.found << oEndl);
  publish(texts.dataVariable, reinterpret_cast<uintptr_t>(&data));
  if (level >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.running << oEndl);
  publish(texts.pidVariable, ose::current_process());
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (texts.request(data, &sig)) continue;
    const bool fromParent = ose::sender(&sig) == data.parent && data.parent != 0;
    if ((number == texts.booted || number == kViWakeUp) && !fromParent) {
      handleOut(utilLine(__FILE__, __LINE__, "", 0) << texts.name << ": signal 0x" << oHex << number << " from pid 0x"
                                                    << ose::sender(&sig) << " is not its parent's: freed" << oEndl);
    } else if (number == texts.booted) {
      c14Booted(data, texts, level);
    } else if (number == kViWakeUp) {
      // The provider sends the next message once the flag is clear.
      if (data.vi == nullptr)
        handleSliceError(utilLine(__FILE__, __LINE__, "", 0) << "%Error: " << texts.noVi);
      else
        data.vi->notificationPending = false;
    } else if (number != texts.hunt) {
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
