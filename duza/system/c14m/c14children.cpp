// The children's entries as far as they are built: the booted notice, and
// SCRUB's requests.
#include "duza/system/c14m/c14children.h"

#include "duza/system/c14acc.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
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

// Waits for `booted` from the parent, for ever (SCRUB also serves its
// requests); `level` is the child's supervisor's trace level.
[[noreturn]] void child_loop(c14m_ChildData& data, ose::SIGSELECT booted, const char* name, const int32_t& level) {
  data = {};
  data.parent = utils::app_GetParent();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (&data == &c14scrubGData && scrubRequest(data, &sig)) continue;
    if (number == booted && ose::sender(&sig) == data.parent && data.parent != 0) {
      data.c14Booted = true;
      if (level >= 1) handleOut(utilLine(__FILE__, __LINE__, "", 0) << name << ": C14 booted" << oEndl);
    } else {
      handleOut(utilLine(__FILE__, __LINE__, "", 0)
                << name << ": signal 0x" << oHex << number << " from pid 0x" << ose::sender(&sig)
                << " is not its parent's notice: freed" << oEndl);
    }
    ose::free_buf(&sig);
  }
}

}  // namespace

void c14capDump_Proc() {
  child_loop(c14capDumpGData, kC14mCapDumpBooted, "CAPDUMP", c14mgr_capDump_Mgmt::s_debugLevel);
}

void c14scrub_Proc() { child_loop(c14scrubGData, kC14mScrubBooted, "SCRUB", c14mgr_scrub_Mgmt::s_debugLevel); }

}  // namespace duza::c14m
