// The layer-7 engine's diagnostics: the end-of-run check (errors, the
// subscribers' memory and rings, stuck contexts and work queues), its part
// of a capture dump with every valid subscriber's memory, and the search
// for policy blocks in a subscriber's memory.
#include <algorithm>
#include <vector>

#include "c14boot_dle_regs.h"
#include "c14boot_text.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"

namespace duza {

using namespace dle;  // NOLINT(google-build-using-namespace): the chip's own registers

namespace {

constexpr uint32_t kSubscribers = 62;  // the subscribers the checks examine
// Keeps the listing short on a chip with many subscribers: from the thirteenth enabled one on, a
// line is printed just for a ring that runs low.
constexpr uint32_t kResourceLinesAtLevel1 = 12;
constexpr uint32_t kFewGorTags = 18;  // a ring below it always gets its line
constexpr uint32_t kWorkQueueWords = 16;
constexpr uint32_t kStreamCachedContexts = 0xFFF0;  // pre-parser contexts 4 to 15, kept busy by the boot
constexpr Address k256K = 0x40000;
constexpr Address k4K = 0x1000;

duzaOstringstream& line(int at) { return bootLine(at, kDleUnit); }
void say(int level, int at, const char* text) {
  if (C14Boot::at(level)) c14HandleOut(line(at) << text);
}
void warn(duzaOstringstream& text) { c14HandleSliceWarn(text); }

// The debug level "dle_debug" raises the epilog to, put back on every path.
class RaisedLevel {
 public:
  // The level is raised but not lowered: at level 2 a key of 1 changes nothing, while a key of 3
  // gives 3 until the object goes out of scope.
  RaisedLevel() : was_(C14Boot::s_debug) {
    const auto wanted = int32_t(bootKey("dle_debug", 1));
    if (C14Boot::s_debug < wanted) C14Boot::s_debug = wanted;
  }
  // Runs on the early return for a missing chip as well, so the caller gets its own level back.
  ~RaisedLevel() { C14Boot::s_debug = was_; }
  // A copy would restore the level a second time, at the wrong moment.
  RaisedLevel(const RaisedLevel&) = delete;
  RaisedLevel& operator=(const RaisedLevel&) = delete;

 private:
  int32_t was_;
};

// A full ring has its own flag worth 1024 tags, so full = 1 with depth = 0 reads as 1024 and is
// not mistaken for an empty ring.
uint32_t gorDepth(const R_DleOfGetObjRings& ring) { return ring.getfull() * 1024 + ring.getdepth(); }
// There is no separate enable bit in use here: a payload limit of 0 is what marks a ring as off.
bool gorEnabled(const R_DleOfGetObjRings& ring) { return ring.getpayldLimit256B() != 0; }
Address as0Base(const R_DleMemSubscr& mem) { return Address(mem.getbase256k()) * k256K; }
// The field holds the number of 256 KB blocks less one: 0 means 256 KB and 3 means 1 MB, so a
// valid subscriber has at least one block.
Address as0Bytes(const R_DleMemSubscr& mem) { return Address(mem.getrange256kM1() + 1) * k256K; }

// The first `kSubscribers` entries of the register array at `address`.
template <class Reg>
std::vector<Reg> readEntries(C14Acc* acc, Address address) {
  // The whole array is read in one access and then cut into entries, instead of one chip access
  // for each subscriber.
  ArenaBytes staging(kSubscribers * Reg::kBytes);
  acc->read(address, staging.data(), kSubscribers * Reg::kBytes);
  std::vector<Reg> entries(kSubscribers);
  for (uint32_t s = 0; s < kSubscribers; ++s)
    std::copy_n(staging.data() + s * Reg::kBytes, Reg::kBytes, entries[s].bytes);
  return entries;
}

}  // namespace

// The register blocks dumped for a DLE without parsers, ended by a row of 0.
const C14BootDle::DumpRegs C14BootDle::s_dleDumpRegsInfo[] = {
    {0x2034000000, 16},   {0x2034000100, 8},    {0x2034001000, 2048}, {0x203401F00C, 4},
    {0x203401F010, 4},    {0x203401F020, 4},    {0x203401F02C, 4},    {0x203401F100, 64},
    {0x203401F140, 64},   {0x203401F800, 2048}, {0x2034020000, 12},   {0x2034020010, 16},
    {0x2034020024, 12},   {0x2034030000, 1024}, {0x2034060000, 4096}, {0x2034061000, 4096},
    {0x2034062000, 4096}, {0x2034063000, 4096}, {0x203413F000, 4},    {0x203413F004, 4},
    {0x203413F010, 4},    {0x203413F020, 8},    {0x203413F030, 8},    {0x2035000000, 8},
    {0x2035000010, 16},   {0x2035000020, 16},   {0x2035000030, 4},    {0, 0}};

// The capture unit and the memory controller report first, then the DLE's errors, its subscribers,
// contexts and queues. The findings come out as warnings, and one does not stop the checks after
// it.
void C14BootDle::epilog(C14Acc* acc) {
  // Has to stand before the first message, since every level test below depends on it.
  const RaisedLevel level;
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " Epilog DLE (debug=" << sform("%d", C14Boot::s_debug) << ")\n");
  if (!present()) return say(1, __LINE__, "  Chip is null.\n");
  const auto feat2 = readReg<R_DleParsFeat2>(acc, kDleParsFeat2);
  cap.epilog(acc);
  dmc.epilog(acc);
  // Not fatal, so the errors named by dleSubscrErrOk are accepted and the rest give a warning.
  checkErrors(acc, false);
  const auto newSpace = readReg<R_DleMemNewSpace>(acc, kDleMemNewSpace);
  if (newSpace.getsubscr() != 0)
    warn(line(__LINE__) << "%Warning: "
                        << "R_DleMemNewSpace.subscr is non-zero: " << subscrText(newSpace.getsubscr()) << "\n");
  epilogSubscribers(acc);
  epilogContexts(acc, feat2);
  epilogWorkQueues(acc);
}

// Takes both arrays first and then compares them entry by entry: a valid memory entry should have
// tags left in its ring, and an invalid one should have no ring enabled.
void C14BootDle::epilogSubscribers(C14Acc* acc) {
  const std::vector<R_DleMemSubscr> mems = readEntries<R_DleMemSubscr>(acc, kDleMemSubscr);
  const std::vector<R_DleOfGetObjRings> rings = readEntries<R_DleOfGetObjRings>(acc, kDleOfGetObjRings);
  say(0, __LINE__, "  Subscriber blocks [1..few] in DLE DRAM (relative to RA_DleRam):\n");
  uint32_t enabled = 0;
  for (uint32_t s = 0; s < kSubscribers; ++s) {
    const R_DleOfGetObjRings& ring = rings[s];
    if (mems[s].getvalid() != 0) {
      ++enabled;
      // Two separate reasons for a line: being among the first twelve at level 1, or having fewer
      // than 18 tags at any level. The twentieth enabled subscriber is skipped with 500 tags and
      // listed with 10.
      if ((C14Boot::at(1) && enabled <= kResourceLinesAtLevel1) || gorDepth(ring) < kFewGorTags)
        logSubscrResrcs(s, &mems[s], &ring);
      // A disabled ring also has no tags, so the enable test keeps subscribers without a ring out
      // of the warning.
      if (gorEnabled(ring) && gorDepth(ring) == 0)
        warn(line(__LINE__) << "%Warning: "
                            << "Enabled subscriber " << subscrText(s) << " is out of GOR buffers.\n");
    } else if (gorEnabled(ring)) {
      // Given even when no tags are left over, because the enabled ring itself is what is out of
      // place.
      warn(line(__LINE__) << "%Warning: "
                          << "Disabled subscriber " << subscrText(s) << " has an enabled GOR ring with "
                          << sform("%u", gorDepth(ring)) << " leftover tags.\n");
    }
  }
  // Printed at any debug level, but left out when no subscriber is enabled.
  if (enabled != 0) c14HandleOut(oOut << "\tFound " << sform("%u", enabled) << " enabled subscribers.\n");
}

void C14BootDle::epilogContexts(C14Acc* acc, const R_DleParsFeat2& feat2) {
  // Without the per-context stream cache the boot itself set contexts 4 to 15 busy, so they say
  // nothing about a stuck one. With the cache all sixteen count.
  const uint32_t disabContextMask = feat2.getstrmCachePerCtx() != 0 ? 0 : kStreamCachedContexts;
  const auto freeze = readReg<R_DleScFreezeCtrl>(acc, kDleScFreezeCtrl);
  const auto pp = readReg<R_DleScBusyPpCntxs>(acc, kDleScBusyPpCntxs);
  const auto scan = readReg<R_DleScBusyScanCntxs>(acc, kDleScBusyScanCntxs);
  if (C14Boot::at(0)) c14HandleOut(line(__LINE__) << "  R_DleScFreezeCtrl: " << freeze.dump(", ") << "\n");
  // A mask of 0xFFF2 on a chip without the cache leaves 0x2, so context 1 is stuck; 0xFFF0 is the
  // normal idle state there.
  if ((pp.getbusyMask() & ~disabContextMask) != 0) {
    warn(line(__LINE__) << "%Warning: "
                        << "r_DleScBusyPpCntxs.busyMask = " << sform("%x", pp.getbusyMask()) << "\n");
    warn(line(__LINE__) << "%Warning: "
                        << "disabContextMask = " << sform("%x", disabContextMask) << "\n");
    warn(line(__LINE__) << "%Warning: "
                        << "Stuck ppContexts in R_DleScBusyPpCntxs:\n\t" << pp.dump(", ") << "\n");
  }
  // Nothing in the boot marks scan contexts busy, so no mask is needed: any bit is a stuck
  // context.
  if (scan.getbusyMask() != 0)
    warn(line(__LINE__) << "%Warning: "
                        << "Stuck scanContexts in R_DleScBusyScanCntxs:\n\t" << scan.dump(", ") << "\n");
}

void C14BootDle::epilogWorkQueues(C14Acc* acc) {
  // Each word has the flags of 16 subscribers, so the loop covers 256 of them, more than the 62
  // examined above. Word 2 stands for subscribers 47 down to 32.
  for (uint32_t g = 0; g < kWorkQueueWords; ++g) {
    const auto queues = readReg<R_DleScWorkQueFlags>(acc, kDleScWorkQueFlags + 4 * g);
    if (queues.getnonEmptyMask() == 0) continue;
    // Read just for groups that have something queued. It does not affect the warning, but shows
    // whether the waiting subscribers had buffers.
    const auto bufs = readReg<R_DleScObjBufFlags>(acc, kDleScObjBufFlags + 4 * g);
    warn(line(__LINE__) << "%Warning: "
                        << "Some of subscrs [" << sform("%u..%u", 16 * g + 15, 16 * g)
                        << "] have sessionIds stuck on work queues"
                        << " (nonEmpty mask=0x" << sform("%x", queues.getnonEmptyMask()) << ", haveBufs mask=0x"
                        << sform("%x", bufs.gethaveBufsMask()) << "\n");
  }
}

// Registers come first, then the capture unit, then the valid subscribers' memory, which is
// written whatever the options are. The options decide only on the extra memory at the end.
void C14BootDle::captureDump(C14Acc* acc, C14DumpReadVi* reader) {
  say(1, __LINE__, " CaptureDump DLE\n");
  if (!present()) return say(1, __LINE__, "  Chip is null\n");
  constexpr Address kDleRegisterWindow = 0x0C000000;
  // With parsers the register window is dumped in one piece. Without them the table's selected
  // blocks are dumped instead, up to the row whose byte count is 0.
  if (readReg<R_DleGblRev>(acc, kDleGblRev).getnumParsers() != 0) {
    reader->regsDump(kDleGblRev, kDleRegisterWindow);
  } else {
    for (const DumpRegs* row = s_dleDumpRegsInfo; row->bytes != 0; ++row) reader->regsDump(row->address, row->bytes);
  }
  cap.captureDump(acc, reader);
  dumpPrBlocks(acc, reader);
  constexpr uint32_t kWholeMemory = 4, kTraceMemory = 1;
  // The whole memory takes precedence over the trace memory, as it covers the larger range; with
  // both bits set the trace is not dumped separately.
  if ((reader->options() & kWholeMemory) != 0) {
    // dleRam is empty when the memory phase has not run or has failed, and then there is no known
    // range to dump.
    if (dleRam) reader->memDump(dleRam->startAddr(), uint32_t(dleRam->size()));
  } else if ((reader->options() & kTraceMemory) != 0) {
    cap.captureDumpMem(acc, reader);
  }
}

void C14BootDle::dumpPrBlocks(C14Acc* acc, C14DumpReadVi* reader) {
  // The start is taken from the chip's register and not from dleRam, so this works even when this
  // control point has not placed the memory.
  const Address base = kDleRam + Address(readReg<R_DleMemConfig>(acc, kDleMemConfig).getstartAddr16MB()) * k16MB;
  for (uint32_t s = 0; s < kSubscribers; ++s) {
    R_DleMemSubscr mem{};
    // The valid bit is read afresh here, independently of the epilog's arrays, and an invalid
    // entry is skipped because its base and range mean nothing.
    acc->read(kDleMemSubscr + R_DleMemSubscr::kBytes * s, mem.bytes, R_DleMemSubscr::kBytes);
    if (mem.getvalid() == 0) continue;
    // For example, a base field of 2 starts 512 KB above the DLE's memory start, and a range field
    // of 1 then makes 512 KB to dump.
    const Address start = base + as0Base(mem);
    const Address bytes = as0Bytes(mem);
    if (C14Boot::at(0))
      c14HandleOut(line(__LINE__) << "  Dumping: Subscriber " << subscrText(s) << " addresss range: 0x"
                                  << C14AddrText(start) << "..0x" << C14AddrText(start + bytes - 1) << "\n");
    reader->memDump(start, uint32_t(bytes));
  }
}

// The blocks are searched from RA_DleRam itself, not from the memory's
// start that R_DleMemConfig places (as dumpPrBlocks does): the two agree
// for a DLE with memory of its own. Nothing calls it.
void C14BootDle::logPrBlocks(Subscr s, const R_DleMemSubscr* mem, C14Acc* acc) {
  constexpr uint32_t kSlots = 4096;
  constexpr uint32_t kPeMagic = 0xD1E1900D, kPrMagic = 0xD1E4900D;
  const Address as0 = kDleRam + as0Base(*mem);
  // The second space is addressed relative to the first, in 4 KB steps: a field of 16 places it 64
  // KB above as0.
  const Address as1 = as0 + Address(mem->getshared1Base4k()) * k4K;
  // Walks 4096 slots of equal size and reports those whose first word is the magic number. The
  // slot size may be 16 or 32 bytes, as words has room for eight and the raw output has a form for
  // each.
  const auto search = [&](Address from, uint32_t slotBytes, uint32_t magic, const char* what, const char* space) {
    uint32_t words[8] = {};
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      for (uint32_t w = 0; w < slotBytes / 4; ++w) words[w] = acc->readLong(from + Address(slotBytes) * slot + 4 * w);
      // The debug level is tested along with the match, so below level 0 the whole range is still
      // read but nothing is printed.
      if (words[0] != magic || !C14Boot::at(0)) continue;
      c14HandleOut(line(__LINE__) << "  Subscriber " << subscrText(s) << " has a valid " << what << " at " << space
                                  << " + 0x" << sform("%x", slotBytes * slot) << "\n");
      c14HandleOut(line(__LINE__) << "  "
                                  << (slotBytes == 32 ? sform("raw data = 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x "
                                                              "0x%08x 0x%08x\n",
                                                              words[0], words[1], words[2], words[3], words[4],
                                                              words[5], words[6], words[7])
                                                      : sform("raw data = 0x%08x 0x%08x 0x%08x 0x%08x\n", words[0],
                                                              words[1], words[2], words[3])));
    }
  };
  // Covers 4096 * 32 bytes, the first 128 KB of the space; the search below covers 64 KB with its
  // 16-byte slots.
  search(as0, 32, kPeMagic, "PeBlock", "as0Base");
  search(as1, 16, kPrMagic, "PrBlock", "as1Base");
}

}  // namespace duza
