// The buffer handlers', caches' and performance counters' boot objects.
#include "hw/api/boot/c14boot_blocks.h"

#include "c14boot_text.h"
#include "common_spec_class_vregs.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/ose.h"

namespace duza {

namespace {

constexpr const char* kBhUnit = "hw/api/C14BootBh";
constexpr const char* kCacUnit = "hw/api/C14BootCac";
constexpr const char* kPcnUnit = "hw/api/C14BootPcn";

constexpr const char* kNotConfigured = "%Error: configure() never called\n";

void sliceError(int at, const char* unit, const char* text) { c14HandleSliceError(bootLine(at, unit) << text); }

// Switches `acc` to direct mode only when it is in direct mode already and
// `enabled` is false; the previous mode, for the caller to restore.
bool directWhenDisabled(C14Acc* acc, bool enabled) {
  // The setter is the only way used here to learn the mode, so it is first switched off to get the
  // old value and then set to the wanted one. A direct accessor stays direct for a disabled
  // handler and leaves direct mode for an enabled one; an accessor that was not direct stays so in
  // both cases.
  const bool direct = acc->setDirect(false);
  acc->setDirect(direct && !enabled);
  return direct;
}

// Reads a single 32-bit word; `entry` steps through a register array in units of 4 bytes, so entry
// 3 lies 12 bytes after R::kOffset.
template <typename R>
R readReg(C14Acc* acc, Address base, uint32_t entry = 0) {
  return R(acc->readLong(base + R::kOffset + 4 * entry));
}

// Writes all R::kBytes of the value but still steps 4 bytes per entry, so a nonzero `entry` suits
// only arrays of one-word registers.
template <typename R>
void writeReg(C14Acc* acc, Address base, const R& value, uint32_t entry = 0) {
  acc->write(base + R::kOffset + 4 * entry, value.bytes, R::kBytes);
}

// The bytes of `count` consecutive entries of the register array R.
template <typename R>
constexpr uint32_t arrayBytes(uint32_t count) {
  return count * R::kBytes;
}

}  // namespace

// The CMP range is tested first because its addresses have zeros in bits 36 to 39 and would
// otherwise come out as chip 0. Elsewhere those four bits are the chip number: 0x2000000000 gives
// 2.
C14ChipNum c14BlockChip(Address base) {
  if (base >= 0x0080000000ull && base <= 0x00FFFFFFFFull) return C14ChipNum::CMP;
  return C14ChipNum((base >> 36) & 0xF);
}

// --- C14Bh

uint32_t C14Bh::lCfg() { return readReg<R_BhLCfg>(acc_, base_).word(0); }

bool C14Bh::bmEnabled() { return R_BhLCfg(lCfg()).getEnable() != 0; }

uint32_t C14Bh::scale() { return R_BhLCfg(lCfg()).getScale(); }

// Refuses with a slice error while the handler is enabled, because its counters may then be in
// use. The caller has to clear Enable first.
void C14Bh::zeroUseCounts() {
  if (bmEnabled())
    return sliceError(__LINE__, kBhUnit, "%Error: BM can not be enabled when zeroing the class counters\n");
  acc_->writeZero(base_ + R_BhLTotUse::kOffset, arrayBytes<R_BhLTotUse>(R_BhLTotUse::kEntries));
}

// Gives every class the same limits, writing four classes at a time. Both counts are given in
// buffers and stored in units of 2^scale, the private one in the upper half: with scale 3, 800 and
// 1600 become 100 and 200, the word 0x006400C8. A scaled count above 0xFFFF would lose its upper
// bits.
void C14Bh::initClassLimits(uint32_t priv, uint32_t total) {
  const bool direct = directWhenDisabled(acc_, bmEnabled());
  uint8_t words[16];
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t high = (priv >> scale()) & 0xFFFF;
    const uint32_t low = (total >> scale()) & 0xFFFF;
    ose::put32(words, 4 * i, high << 16 | low);
  }
  for (uint32_t i = 0; i < C14BootBh::kNumClasses / 4; ++i)
    acc_->write(base_ + R_BhHClassLimits::kOffset + sizeof words * i, words, sizeof words);
  acc_->setDirect(direct);
}

// --- C14BootBh

void C14BootBh::boot(C14Acc* acc) {
  C14Boot::init();
  if (C14Boot::at(2))
    c14HandleOut(bootLine(__LINE__, kBhUnit)
                 << "  Booting Bm" << (full_ != 0 ? "" : "lite") << "@" << C14AddrText(base_) << "\n");
  // A base of zero marks an object that was never configured; going on would write to address 0
  // plus the register offsets.
  if (base_ == 0) return sliceError(__LINE__, kBhUnit, kNotConfigured);

  R_BhLCfg cfg = readReg<R_BhLCfg>(acc, base_);
  const uint32_t scale = cfg.getScale();
  // The scale comes from the hardware, not from the configuration, and is stored there for later
  // users.
  cfg_->scale = scale;
  const uint32_t numBuffers = cfg_->numBuffers;
  if (C14Boot::at(2)) {
    c14HandleOut(bootLine(__LINE__, kBhUnit) << "     * NumBuffers     = " << oDec << numBuffers << "\n");
    c14HandleOut(bootLine(__LINE__, kBhUnit) << "     * Stack Base     = 0x" << C14AddrText(cfg_->stackBase) << "\n");
    c14HandleOut(bootLine(__LINE__, kBhUnit) << "     * Scale          = " << oDec << scale << "\n");
  }
  // The limits are held in units of 2^scale, so the count must be a whole number of units. With
  // scale 4, 1008 buffers pass (63 units) and 1000 are refused (8 left over).
  if (numBuffers % (1u << scale) != 0)
    return sliceError(__LINE__, kBhUnit, "%Error: NumBuffers is not an even power of 2 of the scale!\n");

  // The handler is switched off before its stack pointer and tables change; the checks below
  // refuse to clear the tables while it is enabled.
  cfg.setEnable(0);
  cfg.setAllocOnly(C14Sys::varLong("bhAllocOnly", 0) != 0 ? 1 : 0);
  writeReg(acc, base_, cfg);
  R_BhLStkPtr stack{};
  // The register takes the stack's address in units of 64 KiB, so the low 16 bits of the base are
  // lost and must be zero: 0x80120000 is written as 0x8012.
  stack.setStkPtr(uint32_t(cfg_->stackBase >> 16));
  writeReg(acc, base_, stack);
  // The value is dropped; the read itself is what matters, as it follows the write to the same
  // register before the tables are touched.
  readReg<R_BhLStkPtr>(acc, base_);

  const bool modeBeforeTables = acc->setDirect(C14Sys::isBootFast(1));
  C14Bh bh(base_, acc);
  if (bh.bmEnabled())
    return sliceError(__LINE__, kBhUnit, "%Error: BM can not be enabled when zeroing the class counters\n");
  acc->writeZero(base_ + R_BhHClassUse::kOffset, arrayBytes<R_BhHClassUse>(kNumClasses));
  bh.zeroUseCounts();
  if (bh.bmEnabled())
    return sliceError(__LINE__, kBhUnit, "%Error: BM can not be enabled when zeroing the class limits\n");
  acc->writeZero(base_ + R_BhHClassLimits::kOffset, arrayBytes<R_BhHClassLimits>(kNumClasses));

  R_BhLGrandLimit limit{};
  // The limit counts units of 2^scale, so 4096 buffers at scale 4 give 256. Each pool below gets
  // the same word, which lets a single pool use up to the whole count.
  limit.setWord(0, numBuffers >> scale);
  writeReg(acc, base_, limit);
  for (uint32_t pool = 0; pool < R_BhLTotLimit::kEntries; ++pool)
    writeReg(acc, base_, R_BhLTotLimit(limit.word(0)), pool);

  if (full_ != 0) {
    // Example with 8192 buffers, a shared ratio of 0.25, an oversubscription ratio of 2 and, say,
    // 1024 classes: 2048 are shared and count as 4096, 6144 stay private, so each class is
    // guaranteed 6 and may hold at most 6 + 4 = 10. The divisions round down, and the remainder is
    // given to no class.
    const auto shared = uint32_t(double(numBuffers) * double(cfg_->sharedRatio));
    const auto overSubscribed = uint32_t(double(shared) * double(cfg_->overSubscRatio));
    const uint32_t priv = numBuffers - shared;
    const uint32_t minimum = priv / kNumClasses;
    const uint32_t maximum = minimum + overSubscribed / kNumClasses;
    if (C14Boot::at(2)) {
      const auto item = [](int at, const char* name, auto value, const char* after = "") {
        c14HandleOut(bootLine(at, kBhUnit) << "     * " << name << oDec << value << after << "\n");
      };
      item(__LINE__, "SharedRatio    = ", cfg_->sharedRatio);
      item(__LINE__, "OverSubscRatio = ", cfg_->overSubscRatio);
      item(__LINE__, "Private Bufs = ", priv);
      item(__LINE__, "Shared Bufs  = ", overSubscribed, " (allowing for oversubscription)");
      item(__LINE__, "Num Classes  = ", kNumClasses);
      item(__LINE__, "Guaranteed Min(each) = ", minimum);
      item(__LINE__, "Absolute Max(each)   = ", maximum);
    }
    bh.initClassLimits(minimum, maximum);
  } else {
    writeLiteLimit(acc, numBuffers, scale);
  }

  // The stack must be full before Enable is set below, since an enabled handler hands out buffers
  // from it.
  fillStack(acc);
  acc->setDirect(modeBeforeTables);

  cfg = readReg<R_BhLCfg>(acc, base_);
  cfg.setEnable(1);
  writeReg(acc, base_, cfg);
  // Switching direct mode off serves to learn the mode. Only an accessor that was not direct reads
  // the register back after the enabling write; the mode is then restored.
  const bool direct = acc->setDirect(false);
  if (!direct) readReg<R_BhLCfg>(acc, base_);
  acc->setDirect(direct);
}

// A lite handler has one limit word: Priv and Total both the whole count.
void C14BootBh::writeLiteLimit(C14Acc* acc, uint32_t numBuffers, uint32_t scale) {
  // boot() has already cleared Enable when it calls this, so an accessor in direct mode stays in
  // it for the write.
  const bool direct = directWhenDisabled(acc, C14Bh(base_, acc).bmEnabled());
  R_BhHClassLimits word{};
  word.setPriv(numBuffers >> scale);
  word.setTotal(numBuffers >> scale);
  writeReg(acc, base_, word);
  acc->setDirect(direct);
}

// Entry i of the free-buffer stack is first + i x increment; the entries go
// out through a staging buffer, one write per 1024 and one for the rest.
// The buffer is taken from the arena for the fill: the engine's DMA reads
// only arena memory, and the complex's object is a process static.
void C14BootBh::fillStack(C14Acc* acc) {
  const uint32_t numBuffers = cfg_->numBuffers;
  Address at = cfg_->stackBase;
  // Reported even when there are no buffers, as the check for zero comes after it.
  C14Acc::memInfo(at, numBuffers * 4, "-Bm_stack");
  if (numBuffers == 0) return;
  auto* staging = static_cast<uint8_t*>(ose::arena::alloc(4 * kStagingWords));
  if (staging == nullptr) return sliceError(__LINE__, kBhUnit, "%Error: No memory to stage the free-buffer stack\n");
  const bool direct = acc->setDirect(C14Sys::isBootFast(9));
  uint32_t held = 0;
  for (uint32_t i = 0; i < numBuffers; ++i) {
    // With a first buffer of 0x100 and an increment of 8, the entries are 0x100, 0x108, 0x110 and
    // so on.
    ose::put32(staging, 4 * held++, cfg_->firstBuffer + i * cfg_->bufferIncrement);
    // For 2500 buffers the writes carry 1024, 1024 and 452 entries. When the count is a multiple
    // of 1024, both conditions hold on the last entry, so no empty write follows.
    if (held == kStagingWords || i + 1 == numBuffers) {
      acc->write(at, staging, 4 * held);
      at += 4 * held;
      held = 0;
    }
  }
  acc->setDirect(direct);
  // The staging buffer is refilled after each write and freed here without any wait, so write()
  // must be finished with it when it returns.
  ose::arena::free(staging);
}

// Each subscriber owns four consecutive classes, starting at 4 x s: subscriber 5 has classes 20 to
// 23. One read fetches all four, and the sum is in the units of the InUse field.
uint32_t C14BootBh::readSubscrUse(C14Acc* acc, Subscr s) {
  uint8_t entries[4 * R_BhHClassUse::kBytes];
  acc->read(base_ + R_BhHClassUse::kOffset + sizeof entries * s, entries, sizeof entries);
  uint32_t inUse = 0;
  for (uint32_t c = 0; c < 4; ++c) inUse += R_BhHClassUse(ose::get32(entries, 4 * c)).getInUse();
  return inUse;
}

uint32_t C14BootBh::allocFailCnt(C14Acc* acc) { return readReg<R_BhLFailCnt>(acc, base_).getFailCnt(); }

// Only reports: a finding raises a warning, changes nothing in the handler, and the use count is
// returned either way.
uint32_t C14BootBh::epilog(C14Acc* acc, bool checkLeaks) {
  const char* chip = c14ChipAscii(c14BlockChip(base_));
  const uint32_t scale = readReg<R_BhLCfg>(acc, base_).getScale();
  // The register holds units of 2^scale, so it is shifted back to buffers: 256 at scale 4 is 4096.
  const uint32_t limit = readReg<R_BhLGrandLimit>(acc, base_).getNumBuffers() << scale;
  const uint32_t use = readReg<R_BhLGrandUse>(acc, base_).getBufferCnt();
  const uint32_t peak = readReg<R_BhLPeakUse>(acc, base_).getBufferCnt();
  const uint32_t failures = allocFailCnt(acc);
  if (C14Boot::at(2)) {
    const auto item = [](int at, const char* name, uint32_t value) {
      c14HandleOut(bootLine(at, kBhUnit) << "     * " << name << oDec << value << " (0x" << sform("%08x", value)
                                         << ")\n");
    };
    item(__LINE__, "R_BhLGrandUse =  \t", use);
    item(__LINE__, "R_BhLGrandLimit =\t", limit);
    item(__LINE__, "R_BhLPeakUse =   \t", peak);
    item(__LINE__, "R_BhLFailCnt =   \t", failures);
  }
  // The underflow test comes first, as more buffers in use than exist cannot be a plain leak.
  // Buffers still in use within the limit are reported only when the caller expects none, so 3 of
  // 4096 is a finding with checkLeaks and silent without it.
  const char* finding = use > limit              ? "Potential buffer underflow"
                        : checkLeaks && use != 0 ? "Potential buffer leak"
                                                 : nullptr;
  if (finding != nullptr)
    c14HandleSliceWarn(bootLine(__LINE__, kBhUnit)
                       << "%Warning: " << chip << " (" << C14AddrText(base_) << "):  " << finding << ":  " << oDec
                       << use << " are allocated (out of " << limit << ")\n");
  return use;
}

// --- C14BootCac

void C14BootCac::boot(C14Acc* acc) {
  C14Boot::init();
  if (C14Boot::at(1)) c14HandleOut(bootLine(__LINE__, kCacUnit) << "  Booting Cac @0x" << C14AddrText(base_) << "\n");
  R_CacCfg cfg = readReg<R_CacCfg>(acc, base_);
  // Kept in the object because flush() decides by it; boot() therefore has to run first.
  revB_ = uint8_t(cfg.getrevB());
  // A revision B cache is only disabled and enabled again. For the others, the tags, tag CAM,
  // states and data are cleared by hand before the enable, so that no stale entry can match.
  if (revB_ != 0) {
    cfg.setenable(0);
    writeReg(acc, base_, cfg);
  } else {
    acc->writeZero(base_ + R_CacTag::kOffset, arrayBytes<R_CacTag>(R_CacTag::kEntries));
    acc->writeZero(base_ + R_CacTagCam::kOffset, arrayBytes<R_CacTagCam>(R_CacTagCam::kEntries));
    acc->writeZero(base_ + R_CacTagState::kOffset, arrayBytes<R_CacTagState>(R_CacTagState::kEntries));
    acc->writeZero(base_ + R_CacData::kOffset, arrayBytes<R_CacData>(R_CacData::kEntries));
  }
  cfg.setenable(1);
  writeReg(acc, base_, cfg);
  readReg<R_CacCfg>(acc, base_);
}

// False means this cache cannot be flushed by command. True for a disabled cache means there was
// nothing to do, and without `wait` it means only that the flush was requested. With `wait` the
// call returns once the flushCache bit reads 0, and until then it keeps polling.
bool C14BootCac::flush(C14Acc* acc, bool wait) {
  if (revB_ == 0) return false;
  R_CacCfg cfg = readReg<R_CacCfg>(acc, base_);
  if (cfg.getenable() == 0) return true;
  cfg.setflushCache(1);
  writeReg(acc, base_, cfg);
  if (wait)
    while (readReg<R_CacCfg>(acc, base_).getflushCache() != 0) {
    }
  return true;
}

// --- C14BootPcn

namespace {

constexpr uint32_t kPcnTimeslice = 0x200;

// `R_PcnCfg` with revision 1 and Start (or Stop) the only other bit set.
R_PcnCfg pcnCommand(bool start) {
  R_PcnCfg cfg{};
  cfg.setRev(1);
  if (start)
    cfg.setStart(1);
  else
    cfg.setStop(1);
  return cfg;
}

}  // namespace

void C14BootPcn::boot(C14Acc* acc) {
  C14Boot::init();
  if (C14Boot::at(2)) c14HandleOut(bootLine(__LINE__, kPcnUnit) << "  Booting Pcn@" << C14AddrText(base_) << "\n");
  if (base_ == 0) return sliceError(__LINE__, kPcnUnit, kNotConfigured);
  uint8_t word[R_PcnCfg::kBytes] = {};
  // A probe: the chip may have no counters at this address, so the read must not be fatal. The
  // word starts as zeros, so a read that delivers nothing looks like revision 0, which counts as
  // absent.
  acc->readNonFatal(base_ + R_PcnCfg::kOffset, word, sizeof word, true);
  if (R_PcnCfg(ose::get32(word, 0)).getRev() == 0) return;
  // Set only after the probe succeeds; perfStart() and perfStop() do nothing without it. Booting
  // clears the counters and sets the timeslice but does not start the counting.
  exists_ = 1;
  acc->writeZero(base_ + R_PcnCnts::kOffset, kCounters * R_PcnCnts::kStride);
  if (C14Boot::at(1)) c14HandleOut(bootLine(__LINE__, kPcnUnit) << "Timeslice = " << kPcnTimeslice << "\n");
  R_PcnTimeslice slice{};
  slice.setSlice(kPcnTimeslice);
  writeReg(acc, base_, slice);
}

void C14BootPcn::perfStart(C14Acc* acc) {
  if (exists_ == 0) return;
  if (C14Boot::at(2)) c14HandleOut(bootLine(__LINE__, kPcnUnit) << "  Starting Pcn@" << C14AddrText(base_) << "\n");
  // The configuration word is written whole, without reading it first, so Start and Stop are never
  // set together.
  writeReg(acc, base_, pcnCommand(true));
}

void C14BootPcn::perfStop(C14Acc* acc) {
  if (exists_ == 0) return;
  if (C14Boot::at(2)) c14HandleOut(bootLine(__LINE__, kPcnUnit) << "  Stop Pcn@" << C14AddrText(base_) << "\n");
  writeReg(acc, base_, pcnCommand(false));
}

}  // namespace duza
