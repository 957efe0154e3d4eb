// The SSL record processor after its boot: a subscriber's scrub (its
// sessions aborted and released until it holds no HSM context, then what it
// still holds warned of), the end-of-run check with the CCBs left open, its
// part of a capture dump, and the SSL statistics snapshots.
#include <algorithm>

#include "c14boot_srp_regs.h"
#include "c14boot_text.h"
#include "c14boot_walk.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14sys.h"
#include "srp_spec_class_vregs.h"

namespace duza {

using namespace srp;  // NOLINT(google-build-using-namespace): the chip's own registers

namespace {

constexpr uint32_t kCcbsPerRead = 256;  // 32 KB a read
constexpr uint32_t kMostCcbsReported = 50;
constexpr uint32_t kStatsBytes = 4096;

duzaOstringstream& line(int at) { return bootLine(at, kSrpUnit); }
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(line(at) << text);
}
bool noBuffers() { return C14Cfg::c14.noTteSmmBufs != 0; }

// The step's level-1 line; false, after the absent chip's line, when the
// chip is not fitted.
bool stepFor(const C14BootSrp& srp, int at, const char* step, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(line(at) << " " << step << subscrText(s) << "\n");
  if (srp.present()) return true;
  say(1, at, "  Chip is null\n");
  return false;
}

void warnOutstanding(int at, const char* handler, uint32_t held) {
  if (held != 0)
    c14HandleSliceWarn(line(at) << "%Warning: " << handler << " buffers still outstanding " << sform("%x", held)
                                << "\n");
}

void warnFailures(int at, const char* handler, uint32_t failures) {
  if (failures != 0)
    c14HandleSliceWarn(line(at) << "%Warning: " << handler << sform("%u (0x%x)", failures, failures)
                                << " failed allocation attempts!\n");
}

// The CCBs of `count` from `first` (a region's), `kCcbsPerRead` a read
// into `staging`: `open(address, ccb)` for each that is not free, until a
// read's CCBs brought the count it answers to 50 or more.
template <class Open>
void walkCcbs(C14Acc* acc, Address first, uint32_t count, uint8_t* staging, Open open) {
  uint32_t found = 0;
  for (Address at = first; count != 0 && found < kMostCcbsReported;) {
    const uint32_t n = std::min(count, kCcbsPerRead);
    acc->read(at, staging, n * kCcbBytes);
    for (uint32_t i = 0; i < n; ++i, at += kCcbBytes) {
      Ccb ccb{};
      std::copy_n(staging + i * kCcbBytes, kCcbBytes, ccb.bytes);
      if (ccb.getCcbState() != 0) found += open(at, ccb);
    }
    count -= n;
  }
}

// The session id is the CCB's place in its region: the address's bits
// 26..7 name it only for a region on a 128 MB boundary, and the boot
// aligns the region to 32 MB.
void warnOpen(Address at, Address base, const Ccb& ccb) {
  const auto id = uint32_t((at - base) / kCcbBytes);
  c14HandleSliceWarn(
      line(__LINE__) << "%Warning: "
                     << "Session " << sform("%d (0x%x)", id, id) << " is open on subscr "
                     << subscrText(ccb.getTqSubscr()) << "!  CCB state is " << CcbState::ascii(ccb.getCcbState())
                     << "; TTE-DFA state is " << C14SessionStatCode::ascii(ccb.getTteDfaState()) << "; PE-DFA state is "
                     << C14SessionStatCode::ascii(ccb.getPeDfaState()) << "; Src=" << ipv4Text(ccb.getSrcIpAddr())
                     << ":" << sform("%u", ccb.getSrcPort()) << "; Dest=" << ipv4Text(ccb.getDestIpAddr()) << ":"
                     << sform("%u", ccb.getDestPort()) << "...\n");
}

}  // namespace

void C14BootSrp::scrubIsolate(C14Acc*, Subscr s) { stepFor(*this, __LINE__, "Scrub Isolate Srp ", s); }

void C14BootSrp::scrubClean(C14Acc* acc, Subscr s) {
  if (noBuffers() || !stepFor(*this, __LINE__, "Scrub Clean Srp ", s)) return;
  acc->accWakeMeUp(s, true);
  auto cmd = c14Command<SessionCmd>(uint32_t(C14ChipNum::SRP), true);
  cmd.setWord(2, uint32_t(s) << 24);
  cmd.setAbortSession(1);
  cmd.setRlsSession(1);
  scrubWalkSessions(acc, s, &cmd);
  scrubWalkSessions(acc, s, &cmd);
}

uint32_t C14BootSrp::scrubWalkSessions(C14Acc* acc, Subscr s, SessionCmd* cmd) {
  const C14ScrubWalk walk = c14ScrubWalk(acc, hsm, s, C14Cfg::c14.tte.tcbCount, *cmd, kSrpUnit);
  if (walk.sent) say(3, __LINE__, "     * Sessions scrubbed.\n");
  return walk.used;
}

void C14BootSrp::scrubDone(C14Acc* acc, Subscr s) {
  if (noBuffers() || !stepFor(*this, __LINE__, "Scrub Done Srp ", s)) return;
  acc->accWakeMeUp(s, false);
  warnOutstanding(__LINE__, "SrpTbm", tbh.readSubscrUse(acc, s));
  warnOutstanding(__LINE__, "SrpHsm", hsm.readSubscrUse(acc, s));
}

void C14BootSrp::epilog(C14Acc* acc) {
  say(1, __LINE__, " Epilog Srp\n");
  if (!present()) return say(1, __LINE__, "  Chip is null\n");
  cap.epilog(acc);
  dmc.epilog(acc);
  say(2, __LINE__, "  Epilog SrpTbm\n");
  tbh.epilog(acc, true);
  say(2, __LINE__, "  Epilog SrpHsm\n");
  hsm.epilog(acc, true);
  if (bootKey("ignoreExh", 0) == 0) {
    warnFailures(__LINE__, "SRP TPD buffer manager had ", tbh.allocFailCnt(acc));
    warnFailures(__LINE__, "SRP HiFN session manager (HSM) had ", hsm.allocFailCnt(acc));
  }
  // Session id 0's CCB is never a session's.
  const Address start = ccb.base + kCcbBytes;
  uint32_t count = (uint32_t(ccb.end) - uint32_t(start)) / kCcbBytes;
  if (C14Boot::at(2))
    c14HandleOut(line(__LINE__) << "  Checking for active CCBs:  " << sform("%u", count)
                                << " CCBs total; address range (" << C14AddrText(ccb.base) << "-"
                                << C14AddrText(ccb.end) << ")\n");
  ArenaBytes staging(kCcbsPerRead * kCcbBytes);
  uint32_t warned = 0;
  for (Address at = start; count != 0 && warned < kMostCcbsReported;) {
    const uint32_t n = std::min(count, kCcbsPerRead);
    if (at + Address(kCcbBytes) * n > ccb.end) {
      c14HandleSliceError(line(__LINE__) << "%Error: "
                                         << "Reading past the end of CCB memory (addr=" << C14AddrText(at)
                                         << ", bytes=" << sform("%u", n * kCcbBytes) << ")!\n");
      return;
    }
    walkCcbs(acc, at, n, staging.data(), [&](Address open, const Ccb& c) {
      warnOpen(open, ccb.base, c);
      ++warned;
      return 1u;
    });
    at += Address(kCcbBytes) * n;
    count -= n;
  }
}

void C14BootSrp::captureDump(C14Acc* acc, C14DumpReadVi* reader) {
  say(1, __LINE__, " CaptureDump Srp\n");
  if (!present()) return say(1, __LINE__, "  Chip is null\n");
  constexpr Address kSrpSpace = 0x6000000000;
  constexpr Address kSrpSpaceBytes = 0x0F012E0400;
  reader->regsDump(kSrpSpace, kSrpSpaceBytes);
  cap.captureDump(acc, reader);
  constexpr uint32_t kWholeMemory = 4, kTraceMemory = 1;
  if ((reader->options() & kWholeMemory) != 0) {
    if (memory) reader->memDump(memory->startAddr(), uint32_t(memory->size()));
    return;
  }
  if ((reader->options() & kTraceMemory) != 0) cap.captureDumpMem(acc, reader);
  constexpr uint32_t kStatsAreaBytes = 2 * kStatsBytes;
  if (stats != 0) reader->memDump(stats, kStatsAreaBytes);
  ArenaBytes staging(kCcbsPerRead * kCcbBytes);
  walkCcbs(acc, ccb.base, uint32_t((ccb.end - ccb.base) / kCcbBytes), staging.data(), [&](Address open, const Ccb&) {
    reader->memDump(open, kCcbBytes);
    return 1u;
  });
}

void C14BootSrp::sslStatCopy(C14Acc* acc, Address to) {
  ArenaBytes staging(kStatsBytes);
  acc->read(kSrpStats, staging.data(), kStatsBytes);
  acc->write(to, staging.data(), kStatsBytes);
}

void C14BootSrp::sslPerfStart(C14Acc* acc) {
  if (!present() || stats == 0 || noBuffers()) return;
  sslStatCopy(acc, stats);
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " **** sslPerfStart @0x" << C14AddrText(stats) << "\n");
  statsRunning = true;
}

void C14BootSrp::sslPerfStop(C14Acc* acc) {
  if (!present() || stats == 0 || noBuffers()) return;
  if (!statsRunning) return say(1, __LINE__, " **** sslPerfStop has already been called\n");
  sslStatCopy(acc, stats + kStatsBytes);
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << " **** sslPerfStop @0x" << C14AddrText(stats + kStatsBytes) << "\n");
  statsRunning = false;
}

}  // namespace duza
