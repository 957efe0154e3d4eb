// The supervisors of C14M's children CAPDUMP and SCRUB, twins that differ
// only in their names, signals and texts.
//
// A child is spawned with the application's death callback rather than an
// attach of the supervisor's own: the application learns of the end first
// (its attach is made at the spawn), and the end must be the slice's
// escalation (the warning, the child's event, slice fatal), which also ends
// C14M.
#include <cstdio>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"

namespace duza::c14m {
namespace {

struct ChildKind {
  const char* base;  // the process name before ".<slot>"
  ose::SIGSELECT hunt;
  const char* huntTrace;
  const char* aliveTrace;
  const char* name;  // in the warnings
  const loadmod::EventRecord& died;
  const int32_t& level;
};

const ChildKind kCapDump{"CAPDUMP", kC14mCapDumpAlive, "CapDump Hunt in Progress",       "DuZA CapDump Alive",
                         "capDump", c14m_capDump_died, c14mgr_capDump_Mgmt::s_debugLevel};
const ChildKind kScrub{"SCRUB", kC14mScrubAlive, "Scrub Hunt in Progress",       "DuZA Scrub Alive",
                       "scrub", c14m_scrub_died, c14mgr_scrub_Mgmt::s_debugLevel};

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0); }

void warn(const ChildKind& kind, const char* what) {
  handleSliceWarn(line(__LINE__) << "%Warning: " << what << " " << kind.name << oEndl);
}

// Hunts the child by its name: the kernel sends the hunt's signal back from
// the child once it exists.
void huntFor(C14MgrChildMgmt& m, const ChildKind& kind) {
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, kind.base, int(oasputil_GetSlotId()));
  ose::SIGNAL* hunt = ose::alloc(4, kind.hunt);
  m.hunt = hunt;
  ose::hunt(name, 0, nullptr, &hunt);
  if (kind.level >= 1) handleOut(line(__LINE__) << kind.huntTrace << oEndl);
}

void alive(C14MgrChildMgmt& m, ose::SIGNAL** sig, const ChildKind& kind) {
  const ose::PROCESS pid = ose::sender(sig);
  m.hunt = nullptr;
  if (m.active != 0 && pid != m.pid) warn(kind, "Overwrite active");
  m.pid = pid;
  m.active = 1;
  if (kind.level >= 1) handleOut(line(__LINE__) << kind.aliveTrace << oEndl);
}

[[noreturn]] void dead(C14MgrChildMgmt& m, ose::PROCESS pid, const ChildKind& kind) {
  if (m.active == 0) {
    warn(kind, "Dead from non-active");
  } else if (pid != m.pid) {
    warn(kind, "Dead from unknown");
  } else {
    m.active = 0;
    warn(kind, "Dead from active");
  }
  loadmod::genevent(&kind.died);
  C14MgrErrHandler::errSliceFatal();
}

}  // namespace

void c14mgr_capDump_Mgmt::attachToCapDump() { huntFor(*this, kCapDump); }
void c14mgr_capDump_Mgmt::processCapDumpAlive(ose::SIGNAL** sig) { alive(*this, sig, kCapDump); }
void c14mgr_capDump_Mgmt::processCapDumpDead(ose::PROCESS dead_) { dead(*this, dead_, kCapDump); }

void c14mgr_scrub_Mgmt::attachToScrub() { huntFor(*this, kScrub); }
void c14mgr_scrub_Mgmt::processScrubAlive(ose::SIGNAL** sig) { alive(*this, sig, kScrub); }
void c14mgr_scrub_Mgmt::processScrubDead(ose::PROCESS dead_) { dead(*this, dead_, kScrub); }

}  // namespace duza::c14m
