// The TCP termination engine after its boot: a subscriber's scrub (its
// templates invalidated, its sessions aborted and released, the TCBs it
// still holds warned of), the end-of-run check, its part of a capture dump,
// and the TCP performance snapshots that bracket a measurement.
#include <algorithm>

#include "c14boot_text.h"
#include "c14boot_tte_regs.h"
#include "c14boot_walk.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_commands.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14sys.h"
#include "hw/api/tte_structs.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace duza {

using namespace tte;  // NOLINT(google-build-using-namespace): the chip's own registers

namespace {

// Works on the TCB layout that the boot left in the object's members. The scrub steps clear
// template ownership, then drive the engine by commands and poll its answers, and the last one
// only reports what is still held. Where TCBs are read from memory in bulk, a flush goes first and
// the reads come in chunks of 128. Templates and TCBs alike are recognised by word 7, which holds
// the subscriber and a valid bit. The performance snapshots live in TTE memory, so start and stop
// share their state through the chip rather than through the object.
constexpr uint32_t kTqSubscrValid = 0x100;
// Word 7 is at byte 28 of a TCB: the subscriber in its low byte, the valid flag in bit 8. For
// subscriber 5 a valid word reads 0x105 in its low nine bits.
constexpr uint32_t kTqWord = 7;
constexpr uint32_t kStatBytes = 128;          // the snapshot of the fast counters
constexpr Address kPerfBelowTemplates = 384;  // P below the templates' base
// The start snapshot fills P to P+127 and the stop snapshot P+256 to P+383. The word just below
// each one, at P-4 and P+252, holds its timer value.
constexpr uint32_t kStopSnapshot = 256;       // its offset from P
constexpr uint32_t kTcbsPerChunk = 128;       // 32 KB a read
constexpr uint32_t kGlobStartMs = 300;
constexpr uint32_t kGlobPollMs = 50;
constexpr uint32_t kEpilogWaitMs = 10000;
constexpr uint32_t kEpilogWaits = 2;

duzaOstringstream& line(int at) { return bootLine(at, kTteUnit); }
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(line(at) << text);
}
void sayStep(int at, const char* step, Subscr s) {
  if (C14Boot::at(1)) c14HandleOut(line(at) << " " << step << "(" << subscrText(s) << ")\n");
}
bool noBuffers() { return C14Cfg::c14.noTteSmmBufs != 0; }

// TqSubscrValid (TCB word 7 bit 8) cleared in TCB `tcb` (its address /
// 256) through AccessTcb.
void clearTqSubscrValid(C14Acc* acc, uint32_t tcb) {
  const AccessTcbCmd cmd = c14AccessTcb(C14ChipNum::TTE, kTqWord, tcb, kTqSubscrValid, 0, 0, 0);
  AccessTcbRtn rtn{};
  AccessTcbRtn expected{};
  expected.setWord(0, c14Word0(C14ChipNum::TTE, AccessTcbRtn::kCode, 0, 0));
  acc->accSendWait1Rtn(cmd.bytes, AccessTcbCmd::kBytes, rtn.bytes, AccessTcbRtn::kBytes, expected.bytes, false);
}

// One glob of the subscriber's sessions: the engine's answer.
GlobRtn glob(C14Acc* acc, Subscr s, bool start, bool abort, bool release, bool scrub) {
  auto cmd = c14Command<GlobCmd>(uint32_t(C14ChipNum::TTE));
  // The subscriber goes into the top byte of word 2: 0x12 becomes 0x12000000.
  cmd.setWord(2, uint32_t(s) << 24);
  // Callers send one glob with start set, then repeat it with start clear to learn how far the
  // engine has come.
  cmd.setStart(start ? 1 : 0);
  cmd.setSessAbort(abort ? 1 : 0);
  cmd.setSessRelease(release ? 1 : 0);
  cmd.setSessScrub(scrub ? 1 : 0);
  GlobRtn rtn{};
  GlobRtn expected{};
  expected.setWord(0, c14Word0(C14ChipNum::TTE, GlobRtn::kCode, 0, 0));
  acc->accSendWait1Rtn(cmd.bytes, GlobCmd::kBytes, rtn.bytes, GlobRtn::kBytes, expected.bytes, false);
  return rtn;
}

}  // namespace

// The templates' word 7 is read from TTE memory, 128 templates a read,
// after the cache gave back what it held of them, rather than by one
// AccessTcb round trip each: 4096 returns, each a VI interrupt, flooded the
// provider's trace of a scrub. Only the subscriber's get the AccessTcb that
// clears TqSubscrValid.
void C14BootTte::scrubIsolate(C14Acc* acc, Subscr s) {
  sayStep(__LINE__, "TTE scrubIsolate", s);
  // A zero base means that no templates were laid out, for instance because the base phase was
  // skipped.
  if (templateBase == 0) return;
  const uint32_t first = uint32_t(templateBase) / kTcbBytes & 0xFFFFF;
  uint32_t scrubbed = 0;
  // Has to come before the reads, since a template still held in the cache could differ from its
  // copy in memory.
  flushTcbs(acc);
  ArenaBytes chunk(kTcbsPerChunk * kTcbBytes);
  for (uint32_t at = 0; at < templateCount; at += kTcbsPerChunk) {
    // The last chunk may be short: 300 templates are read as 128, 128 and 44.
    const uint32_t n = std::min(kTcbsPerChunk, templateCount - at);
    acc->read(templateBase + Address(kTcbBytes) * at, chunk.data(), n * kTcbBytes);
    for (uint32_t i = at; i < at + n; ++i) {
      const uint32_t tq = ose::get32(chunk.data(), (i - at) * kTcbBytes + 4 * kTqWord);
      // Needs both the owner and the valid bit to match. A template already cleared is passed
      // over, so repeating the scrub sends no second command for it.
      if ((tq & 0xFF) != s || (tq & kTqSubscrValid) == 0) continue;
      clearTqSubscrValid(acc, first + i);
      ++scrubbed;
      if (C14Boot::at(9))
        c14HandleOut(line(__LINE__) << "Scrub Template @ 0x" << C14AddrText(templateBase + Address(kTcbBytes) * i)
                                    << "\n");
    }
  }
  if (C14Boot::at(3)) c14HandleOut(line(__LINE__) << "Scrubbed " << sform("%u", scrubbed) << " TCB template(s)\n");
}

// Returns the released flag from the same answer that reported everything aborted, so nonzero
// tells the caller that the sessions are released as well. Without buffers there is nothing to
// abort and it returns 1.
int C14BootTte::scrubAbort(C14Acc* acc, Subscr s) {
  sayStep(__LINE__, "TTE scrubAbort", s);
  if (noBuffers()) return 1;
  // This first glob carries the scrub flag and not the abort flag; the polls below carry abort
  // alone.
  glob(acc, s, true, false, false, true);
  ose::delay(kGlobStartMs);
  // The engine gives no bound: the module supervisor notices a process
  // that hangs here.
  for (;;) {
    const GlobRtn rtn = glob(acc, s, false, true, false, false);
    if (rtn.getAllAborted() != 0) return int(rtn.getAllRlsd());
    ose::delay(kGlobPollMs);
  }
}

// Polls every 50 ms after the first 300 ms and has no time limit, so it returns only once the
// engine reports everything released.
void C14BootTte::scrubRelease(C14Acc* acc, Subscr s) {
  sayStep(__LINE__, "TTE scrubRelease", s);
  if (noBuffers()) return;
  glob(acc, s, true, false, true, false);
  ose::delay(kGlobStartMs);
  while (glob(acc, s, false, false, true, false).getAllRlsd() == 0) ose::delay(kGlobPollMs);
}

void C14BootTte::scrubDone(C14Acc* acc, Subscr s) {
  if (noBuffers()) return;
  sayStep(__LINE__, "TTE scrubDone", s);
  // This step frees nothing; a nonzero count only leads to a warning.
  const uint32_t held = tbh.readSubscrUse(acc, s);
  if (held == 0) return;
  bootWarn(__LINE__, kTteUnit, sform("TteTbm buffers still outstanding %x\n", held));
}

// What happens to the sessions is decided by the caller's cmd. The flush is skipped when the walk
// sent no command.
void C14BootTte::scrubWalkSessions(C14Acc* acc, Subscr s, SessionCmd* cmd, const char* name) {
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << " TTE scrubWalkSessions(" << subscrText(s) << ", <" << name << ">)\n");
  const C14ScrubWalk walk = c14ScrubWalk(acc, tbh, s, C14Cfg::c14.tte.tcbCount, *cmd, kTteUnit);
  if (!walk.sent) return;
  flushTcbs(acc);
  say(3, __LINE__, "     * Sessions scrubbed.\n");
}

namespace {

// The TCBs in use still held: the handler's count without, then with the
// leak check.
uint32_t waitForConnections(C14Acc* acc, C14BootBh& tbh, uint32_t inUse) {
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << " Epilog Tte: Waiting for " << sform("%u", inUse)
                                << " connections in flight to close normally\n");
  // Sleeps the full ten seconds even if the connections close sooner, then asks the handler again.
  ose::delay(kEpilogWaitMs);
  return tbh.epilog(acc, false);
}

}  // namespace

// Gives open connections time to close before it calls them leaks. There are up to two waits of
// ten seconds while connected and a third after the disconnect, so a run with connections left can
// spend 30 seconds here.
void C14BootTte::epilog(C14Acc* acc) {
  say(1, __LINE__, " Epilog Tte\n");
  if (!present()) return say(1, __LINE__, "  Chip is null\n");
  if (noBuffers()) return;
  say(2, __LINE__, "  Epilog TteTbm\n");
  uint32_t inUse = tbh.epilog(acc, false);
  // Ends as soon as the count reaches 0, so a run without open connections does not wait at all.
  for (uint32_t wait = 0; wait < kEpilogWaits && inUse != 0; ++wait) inUse = waitForConnections(acc, tbh, inUse);
  dmc.epilog(acc);
  cap.epilog(acc);
  if (inUse != 0 && C14Boot::at(1))
    c14HandleOut(line(__LINE__) << " Epilog Tte: Waiting for " << sform("%u", inUse)
                                << " connections in flight to close normally\n");
  if (bootKey("epilogDisconnect", 1) != 0) {
    say(1, __LINE__, " Epilog Tte: Disconnecting from the RNP Fabric\n");
    setFabricEnable(acc, false);
    // Allows for connections that finish only after the fabric is gone; the leak check below comes
    // after this wait.
    if (inUse != 0) ose::delay(kEpilogWaitMs);
  } else {
    say(1, __LINE__, " Epilog Tte: Not Disconnecting from the RNP Fabric\n");
  }
  // Only this last count asks for the leak check; the earlier ones ran while connections could
  // still close normally.
  if (inUse != 0) inUse = tbh.epilog(acc, true);
  // Prints from the live counters, not from one of the performance snapshots.
  tcpPrintStats(acc, kTteStatFastCntrs);
  if (bootKey("epilogFlushTcbs", 1) == 0 || inUse == 0) return;
  ArenaBytes chunk(kTcbsPerChunk * kTcbBytes);
  flushTcbs(acc);
  // Stops at the end of the chunk in which the last expected TCB was found, so usually not all the
  // memory has to be read.
  for (uint32_t first = 0; first < tcbCount && inUse != 0; first += kTcbsPerChunk) {
    const uint32_t n = std::min(kTcbsPerChunk, tcbCount - first);
    const Address at = tcbBase + Address(kTcbBytes) * first;
    acc->read(at, chunk.data(), n * kTcbBytes);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* bytes = chunk.data() + i * kTcbBytes;
      if ((ose::get32(bytes, 4 * kTqWord) & kTqSubscrValid) == 0) continue;
      Tcb tcb{};
      std::copy_n(bytes, kTcbBytes, tcb.bytes);
      const uint32_t sessId = uint32_t(at + Address(kTcbBytes) * i) / kTcbBytes & 0xFFFFF;
      bootWarn(__LINE__, kTteUnit,
               sform("...[Epilog Tte] SessId=%d: sub%u!  tcpState=%s, dfaState=%s; Src=%s:%u; Dest=%s:%u\n", sessId,
                     tcb.getTqSubscr(), TcpConnState::ascii(tcb.getConnState()),
                     C14SessionStatCode::ascii(tcb.getDfaState()), ipv4Text(tcb.getIpSrcAddr()), tcb.getTcpSrcPort(),
                     ipv4Text(tcb.getIpDestAddr()), tcb.getTcpDestPort()));
      // The loop condition looks at inUse only between chunks. If a chunk holds more valid TCBs
      // than were counted, this test keeps the unsigned count from wrapping below 0.
      if (inUse != 0) --inUse;
    }
  }
}

// The option bits select the depth: 4 dumps the whole memory and ends there, while without it only
// valid TCBs and the performance area are dumped, plus the trace memory if bit 1 is set.
void C14BootTte::captureDump(C14Acc* acc, C14DumpReadVi* reader) {
  ArenaBytes chunk(kTcbsPerChunk * kTcbBytes);
  say(1, __LINE__, " CaptureDump Tte\n");
  if (!present()) return say(1, __LINE__, "  Chip is null\n");
  constexpr Address kRegsLength = 0x0F44800030;
  reader->regsDump(kMemory, kRegsLength);
  cap.captureDump(acc, reader);
  constexpr uint32_t kWholeMemory = 4, kTraceMemory = 1;
  if ((reader->options() & kWholeMemory) != 0) {
    // Brings memory up to date before it is dumped, as the flush further down does for the
    // selective dump.
    flushTcbs(acc);
    if (memory) reader->memDump(memory->startAddr(), uint32_t(memory->size()));
    return;
  }
  if ((reader->options() & kTraceMemory) != 0) cap.captureDumpMem(acc, reader);
  flushTcbs(acc);
  for (uint32_t first = 0; first < tcbCount; first += kTcbsPerChunk) {
    const uint32_t n = std::min(kTcbsPerChunk, tcbCount - first);
    const Address at = tcbBase + Address(kTcbBytes) * first;
    acc->read(at, chunk.data(), n * kTcbBytes);
    for (uint32_t i = 0; i < n; ++i)
      if ((ose::get32(chunk.data(), i * kTcbBytes + 4 * kTqWord) & kTqSubscrValid) != 0)
        reader->memDump(at + Address(kTcbBytes) * i, kTcbBytes);
  }
  constexpr uint32_t kPerfAreaBytes = 512;
  // Starts 128 bytes below P and runs to P+384, which takes in both snapshots and the timer words
  // at P-4 and P+252.
  reader->memDump(tcpPerfAdrs(acc) - kStatBytes, kPerfAreaBytes);
}

// Derives the address from the chip's register and not from the member templateBase, so it also
// works in an object that did not boot the engine itself.
Address C14BootTte::tcpPerfAdrs(C14Acc* acc) {
  if (noBuffers()) return kMemory;
  const R_TteTemplateBaseAddr base(acc->readLong(kTteTemplateBaseAddr));
  return kMemory + (Address(base.getaddrHi()) << 20) - kPerfBelowTemplates;
}

void C14BootTte::tcpPerfStart(C14Acc* acc) {
  if (noBuffers()) return;
  const Address p = tcpPerfAdrs(acc);
  tcpStatCopy(acc, p);
  // The timer is read after the counters here and before them in tcpPerfStop, so the measured time
  // does not include either copy.
  acc->writeLong(p - 4, acc->readLong(kTteUsecTimer));
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " **** tcpPerfStart @0x" << C14AddrText(p) << "\n");
}

void C14BootTte::tcpPerfStop(C14Acc* acc) {
  if (noBuffers()) return;
  const Address p = tcpPerfAdrs(acc);
  // A stop snapshot older than the start's (its first counter lower) was
  // taken before this start.
  if (acc->readLong(p + kStopSnapshot) >= acc->readLong(p)) {
    say(1, __LINE__, " **** tcpPerfStop has already been called\n");
    return;
  }
  acc->writeLong(p + kStopSnapshot - 4, acc->readLong(kTteUsecTimer));
  tcpStatCopy(acc, p + kStopSnapshot);
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " **** tcpPerfStop @0x" << C14AddrText(p + kStopSnapshot) << "\n");
}

// Goes through a buffer in the arena, as one read and one write of 128 bytes.
void C14BootTte::tcpStatCopy(C14Acc* acc, Address to) {
  if (noBuffers()) return;
  ArenaBytes stats(kStatBytes);
  acc->read(kTteStatFastCntrs, stats.data(), kStatBytes);
  acc->write(to, stats.data(), kStatBytes);
}

void C14BootTte::tcpPrintStats(C14Acc* acc, Address from) {
  if (noBuffers()) return;
  ArenaBytes stats(kStatBytes);
  acc->read(from, stats.data(), kStatBytes);
  // The level is tested after the read, so the counters are read even when nothing is printed.
  if (!C14Boot::at(1)) return;
  TcbFastStats fast{};
  std::copy_n(stats.data(), kStatBytes, fast.bytes);
  c14HandleOut(line(__LINE__) << " **** Stat Counters : 0x" << C14AddrText(from) << "\n" << fast);
}

}  // namespace duza
