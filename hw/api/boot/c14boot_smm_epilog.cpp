// The stream memory manager's end of a run: its blocks' epilogs, the two
// managers' failed allocations, and the structure check (its stream table
// and hash table read back in blocks and held against each other and
// against the stream-id manager's counts per subscriber). Every finding is
// a warning; nothing in the chip changes. And its capture dump: the
// registers, the trace, and its tables or the whole control RAM.
#include <algorithm>
#include <cstring>
#include <memory>

#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "hw/api/boot/c14boot.h"
#include "ose/bytes.h"
#include "smm_spec_class_vregs.h"

namespace duza {

namespace {

constexpr const char* kSmmUnit = "hw/api/C14BootSmm";
constexpr Address kSmmInit = 0x4000000004;
constexpr Address kSmmSm = 0x4000200000;
constexpr Address kSmmSmGrandUse = kSmmSm + R_BhLGrandUse::kOffset;
constexpr Address kSmmSmClassUse = kSmmSm + R_BhHClassUse::kOffset;
constexpr uint32_t kClasses = R_BhHClassUse::kEntries;
constexpr uint32_t kCountedSubscribers = kClasses / 4;  // 0 to 62
constexpr uint32_t kSubscribers = 256;
constexpr uint32_t kPerRead = 1024;  // entries or buckets of 32 bytes a block read
constexpr uint32_t kEntryBytes = 32;
constexpr uint32_t kBucketEntries = 3;
constexpr Address kSmmRange = 0x4000000000;  // the chip's registers and memories
constexpr Address kSmmRangeBytes = 0x2000000000;
constexpr uint32_t kDumpTrace = 1;      // reader level: the capture block's trace buffer
constexpr uint32_t kDumpAllMemory = 4;  // reader level: the whole control RAM

duzaOstringstream& line(int at) { return bootLine(at, kSmmUnit); }
void warn(int at, const char* text) { bootWarn(at, kSmmUnit, text); }

// The counts the check holds for the length of one call.
struct Counts {
  uint32_t expected[kSubscribers] = {};  // stream ids the manager gave each subscriber
  uint32_t open[kSubscribers] = {};      // open streams found
  uint32_t expectedHashEntries = 0;
  uint32_t hashEntries = 0;
};

// Reads `count` entries of 32 bytes from `base` in block reads of 1024,
// each handed to `visit` with its address.
template <class Visit>
void scan(C14Acc* acc, Address base, uint64_t count, uint8_t* buffer, Visit visit) {
  for (uint64_t first = 0; first < count; first += kPerRead) {
    const uint32_t n = uint32_t(std::min<uint64_t>(kPerRead, count - first));
    const Address at = base + first * kEntryBytes;
    acc->read(at, buffer, n * kEntryBytes);
    for (uint32_t i = 0; i < n; ++i) visit(first + i, at + Address(i) * kEntryBytes, buffer + i * kEntryBytes);
  }
}

}  // namespace

// The chip operation's headline at level 1; false, after "Chip is null",
// when the chip is absent.
bool C14BootSmm::announced(const char* headline) const {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << " " << headline << "\n");
  if (present()) return true;
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "  Chip is null\n");
  return false;
}

void C14BootSmm::epilog(C14Acc* acc) {
  if (!announced("Epilog Smm")) return;
  if (C14Cfg::c14.noTteSmmBufs != 0) return;
  cap.epilog(acc);
  dmc[0].epilog(acc);
  dmc[1].epilog(acc);
  sm.epilog(acc, false);
  pm.epilog(acc, false);
  if (bootKey("ignoreExh", 0) == 0) {
    const std::pair<C14BootBh*, const char*> managers[] = {{&sm, "(SM)"}, {&pm, "(PM)"}};
    const char* const errors[] = {"CRSTRR", "WRSTR2R"};
    for (uint32_t m = 0; m < 2; ++m) {
      const uint32_t failed = managers[m].first->allocFailCnt(acc);
      if (failed != 0)
        warn(__LINE__, sform("SMM stream ID manager %s had %u (0x%x) failed allocation attempts, which would cause "
                             "%s errors!\n",
                             managers[m].second, failed, failed, errors[m]));
    }
  }
  checkStructures(acc);
}

namespace {

// One stream-table entry: an open one (users or an extender) counted for
// its subscriber, the pages of its bytes expected in the hash table, its
// line at level 1.
void countStream(Counts& counts, uint32_t id, Address at, const uint8_t* bytes, uint32_t pageSize) {
  StreamTableEntry2 entry{};
  std::memcpy(entry.bytes, bytes, StreamTableEntry2::kBytes);
  if (entry.getUsers() == 0 && entry.getXtndr() == 0) return;
  const uint32_t subscr = entry.getSubscr();
  ++counts.open[subscr];
  // 32-bit sequence numbers: a range across 2^32 is measured modulo 2^32.
  const uint32_t shift = log2(pageSize);
  const uint32_t sn = entry.getSSN();
  const uint32_t length = entry.getLength();
  const uint32_t end = sn + length;
  const uint32_t pageStart = sn & ~(pageSize - 1);
  const uint32_t pageEnd = (((end - 1) >> shift) + 1) << shift;
  const uint32_t pages = (pageEnd - pageStart) / pageSize;
  if (length != 0) counts.expectedHashEntries += pages;
  if (!C14Boot::at(1)) return;
  duzaOstringstream& text = line(__LINE__) << "  Stream " << sform("0x%06x", id) << " is open:  " << subscrText(subscr)
                                           << ":(addr=0x" << C14AddrText(at) << sform(", sn=(%08x:%08x", sn, end);
  if (length != 0)
    text << sform("), pageSn=(%08x:%08x", pageStart, pageEnd) << ", pages=" << oDec << pages;
  else
    text << "), length=0," << oDec;
  c14HandleOut(text << ", users=" << entry.getUsers() << ", xtndr=" << entry.getXtndr() << oHex << "...\n");
}

void countHashEntries(Counts& counts, const uint8_t* bytes) {
  SmmHashBucket bucket{};
  std::memcpy(bucket.bytes, bytes, SmmHashBucket::kBytes);
  for (uint32_t i = 0; i < kBucketEntries; ++i)
    if (bucket.alloc(i)) ++counts.hashEntries;
}

// The findings of a quiescent chip, a warning each.
void judge(const Counts& counts) {
  if (C14Boot::at(1)) c14HandleOut(line(__LINE__) << "Checking SMM data structures for consistency...\n");
  if (counts.expectedHashEntries != counts.hashEntries)
    warn(__LINE__, sform("Expected hash entries (%u), does not match actual hash entries (%u).  This could explain SMM "
                         "hangs!  Keep the capture dump for the engine's developers.\n",
                         counts.expectedHashEntries, counts.hashEntries));
  for (uint32_t s = 0; s < kSubscribers; ++s) {
    if (counts.expected[s] != counts.open[s])
      warn(__LINE__, sform("Number of allocated stream ID buffers from subscriber s%02x of the stream manager (%u), "
                           "does not match actual number of open streams (%u)!\n",
                           s, counts.expected[s], counts.open[s]));
    if (counts.open[s] > 1)
      warn(__LINE__, sform("%u streams are open on subscriber s%02x!  Only 1 are opened by software, so it looks like "
                           "some streams are not being closed!\n",
                           counts.open[s], s));
  }
}

}  // namespace

void C14BootSmm::checkStructures(C14Acc* acc) {
  const bool direct = acc->setDirect(true);
  R_SmmInit init{};
  acc->read(kSmmInit, init.bytes, R_SmmInit::kBytes);
  if (init.getenableStreams() == 0) {
    acc->setDirect(direct);
    return;
  }
  const C14CfgSmm& cfg = C14Cfg::c14.smm;
  const Address hashEnd = cfg.hashTableBase + cfg.hashTableSize;
  const uint32_t streams = cfg.smmKStreams;
  const Address streamEnd = cfg.streamTableBase + Address(streams) * kEntryBytes;

  auto counts = std::make_unique<Counts>();
  ArenaBytes buffer(kPerRead * kEntryBytes);
  const uint32_t grand0 = acc->readLong(kSmmSmGrandUse);
  ArenaBytes classUse(kClasses * 4);
  acc->read(kSmmSmClassUse, classUse.data(), kClasses * 4);
  for (uint32_t s = 0; s < kCountedSubscribers; ++s)
    for (uint32_t k = 0; k < 4; ++k) counts->expected[s] += ose::get32(classUse.data(), 4 * (4 * s + k));

  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "  Checking stream table entries (addr=0x" << C14AddrText(cfg.streamTableBase)
                                << " - 0x" << C14AddrText(streamEnd) << ", streams=" << oDec << streams << oHex
                                << ")...\n");
  scan(acc, cfg.streamTableBase, streams, buffer.data(), [&](uint64_t id, Address at, const uint8_t* bytes) {
    countStream(*counts, uint32_t(id), at, bytes, cfg.pageSize);
  });
  if (C14Boot::at(1))
    c14HandleOut(line(__LINE__) << "  Checking hash table entries (addr=0x" << C14AddrText(cfg.hashTableBase) << " - 0x"
                                << C14AddrText(hashEnd) << ")...\n");
  scan(acc, cfg.hashTableBase, cfg.hashTableSize / kEntryBytes, buffer.data(),
       [&](uint64_t, Address, const uint8_t* bytes) { countHashEntries(*counts, bytes); });

  const uint32_t grand1 = acc->readLong(kSmmSmGrandUse);
  if (grand1 == grand0) {
    judge(*counts);
  } else if (C14Boot::at(1)) {
    c14HandleOut(line(__LINE__) << "Not checking SMM data structures because SMM is not quiescent.  Open streams "
                                   "(SmmSmGrandUse) has changed from "
                                << oDec << grand0 << " to " << grand1 << oHex << "...\n");
  }
  acc->setDirect(direct);
}

void C14BootSmm::captureDump(C14Acc* acc, C14DumpReadVi* reader) {
  const C14CfgSmm& cfg = C14Cfg::c14.smm;
  const uint32_t tables = bootKey("smmDump", 1);
  if (!announced("CaptureDump Smm")) return;
  reader->regsDump(kSmmRange, kSmmRangeBytes);
  cap.captureDump(acc, reader);
  const uint32_t level = reader->options();
  if (((level & kDumpAllMemory) != 0 || tables >= 2) && control_) {
    reader->memDump(control_->startAddr(), uint32_t(control_->size()));
    return;
  }
  if ((level & kDumpTrace) != 0) cap.captureDumpMem(acc, reader);
  if (tables == 0) return;
  if (cfg.streamTableBase != 0) reader->memDump(cfg.streamTableBase, cfg.smmKStreams * kEntryBytes);
  if (cfg.hashTableBase != 0) reader->memDump(cfg.hashTableBase, cfg.hashTableSize);
}

}  // namespace duza
