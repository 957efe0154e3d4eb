// The children's entries as far as they are built: the booted notice.
#include "duza/system/c14m/c14children.h"

#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/util/util_line.h"
#include "ose/bytes.h"
#include "utils/app.h"

namespace duza::c14m {

c14m_ChildData c14capDumpGData;
c14m_ChildData c14scrubGData;

namespace {

// Waits for `booted` from the parent, for ever; `level` is the child's
// supervisor's trace level.
[[noreturn]] void child_loop(c14m_ChildData& data, ose::SIGSELECT booted, const char* name, const int32_t& level) {
  data = {};
  data.parent = utils::app_GetParent();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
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
