// The command processor's boot object beside the VI provider on the slice's
// model: phase Cmp's layout of the CMP's memory, its registers and tables,
// the final phase's configuration bit, the closing of a subscriber's VIs
// and commands around its scrub, the epilog's reports and the capture dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common_spec_class_vregs.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "duza/system/cmp_spec_info.h"
#include "duza/system/testing/c14viprov_fixture.h"
#include "duza/system/testing/cmp_macro_image.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"

namespace duza::test {
namespace {

// A capture dump's bytes.
struct DumpSink : C14DumpClass {
  void printData(const uint8_t* data, uint32_t bytes) override {
    text.append(reinterpret_cast<const char*>(data), bytes);
  }
  void close() override {}
  std::string text;
};

class C14BootCmp : public ProviderWorld {
 protected:
  static constexpr ose::PROCESS kOwner = 0x4711;
  static constexpr Address kCmpCfg = 0xD0000000;

  void SetUp() override {
    C14Cfg::c14 = C14Cfg();
    C14Boot::s_debug = 2;
  }
  void TearDown() override { C14Boot::s_debug = 0; }

  static uint32_t open(Subscr subscriber) {
    C14ViRecord* record = nullptr;
    uint32_t bytes = 0;
    C14ViProv::viNew(kOwner, 0, C14ChipNum::DLE, subscriber, false, &record, &bytes);
    return record != nullptr ? record->vinum : 255;
  }
  uint32_t cmpCfg() { return reg(kCmpCfg); }
  uint32_t reg(uint32_t address) { return ose::get32(hw::c14::c14_map(model_, address, 4), 0); }
  void setReg(uint32_t address, uint32_t value) { ose::put32(hw::c14::c14_map(model_, address, 4), 0, value); }
  uint32_t memWord(uint32_t address) {
    uint8_t word[4] = {};
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, address, word, 4));
    return ose::get32(word, 0);
  }
  // A flight entry at `index` of the table at `base`, as the CMP holds it.
  void plantFlight(uint32_t base, uint32_t index, bool valid, bool waitBuf, uint32_t vin, uint32_t code = 66) {
    CmpFlight entry{};
    entry.setValid(valid);
    entry.setWaitBuf(waitBuf);
    entry.setVin(vin);
    entry.setMsgW0(code << 21);
    entry.setUserHandle(0xABCD0000 | index);
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, base + 64 * index, entry.bytes, CmpFlight::kBytes));
  }
  CmpFlight flightAt(uint32_t base, uint32_t index) {
    CmpFlight entry{};
    EXPECT_TRUE(hw::c14::c14_read_paged_memory(model_, base + 64 * index, entry.bytes, CmpFlight::kBytes));
    return entry;
  }
  void setFlightTable(uint32_t base, uint32_t entries) {
    setReg(kFlightBase, base);
    setReg(kFlightTop, base + 64 * entries);
  }
  // The areas phase Cmp described, in order.
  std::vector<std::string> areas() const {
    std::vector<std::string> found;
    for (const std::string& d : printed_.described)
      if (d.rfind("M_Cmp", 0) == 0) found.push_back(d);
    return found;
  }
  static constexpr uint32_t kFlightBase = 0xD000000C;
  static constexpr uint32_t kFlightTop = 0xD0000014;
  static constexpr uint32_t kTraceBase = 0xD0000030;
  static constexpr uint32_t kUserTrigger = 0xD0010000;
  static constexpr uint32_t kTable = 0x80100000;  // where a scrub test lays its flight table
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(C14BootCmp, TheFinalPhaseSetsTteUsageEventsInTheWordReadAndAnAbsentChipIsLeftAlone) {
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;
    ose::put32(hw::c14::c14_map(model_, kCmpCfg, 4), 0, 0xFFFFF305);
    cmp.bootFinal(&acc);
    EXPECT_EQ(cmpCfg(), 0xFFFFFB05u) << "bit 11 set, every other bit as read";
    EXPECT_TRUE(has(printed_.out, " Booting Cmp Final\n")) << printed_.out;

    printed_.out.clear();
    ose::put32(hw::c14::c14_map(model_, kCmpCfg, 4), 0, 0x305);
    C14Cfg::c14.cmp.present = 0;
    cmp.bootFinal(&acc);
    EXPECT_EQ(cmpCfg(), 0x305u);
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
  });
}

TEST_F(C14BootCmp, TheLocationOfItsMemoryIsOnDleAndTheDleAndSrpAreTold) {
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp& cmp = C14Boot::c14.cmp;
    uint8_t* rev = hw::c14::c14_map(model_, uint32_t(C14BootC14::kCmpRev), 4);
    struct Case {
      uint32_t rev;
      bool present;
      bool onDle;
    };
    const Case cases[] = {
        {0xF0000081, true, false},
        {0xF0040081, true, true},
        {0x00040000, true, true},
        {0xF0040081, false, false},
    };
    for (const Case& c : cases) {
      ose::put32(rev, 0, c.rev);
      C14Cfg::c14.cmp.present = c.present;
      C14Boot::c14.dle.m_hasCmp = !c.onDle;
      C14Boot::c14.srp.hasCmp = c.onDle;
      cmp.checkLocation(&acc);
      EXPECT_EQ(cmp.onDle, c.onDle) << std::hex << c.rev << " " << c.present;
      EXPECT_EQ(C14Boot::c14.dle.m_hasCmp, c.onDle) << std::hex << c.rev;
      EXPECT_EQ(C14Boot::c14.srp.hasCmp, !c.onDle) << std::hex << c.rev;
    }
    EXPECT_FALSE(acc.setDirect(false)) << "the accessor's mode restored";
  });
}

TEST_F(C14BootCmp, TheScrubShutsTheSubscribersVisPointsItsEventsAtTheFirstAndClosesThemAtTheEnd) {
  inC14m([&] {
    const uint32_t a = open(7);
    const uint32_t b = open(7);
    const uint32_t other = open(3);
    ASSERT_NE(a, 255u);
    ASSERT_NE(b, 255u);
    ASSERT_NE(other, 255u);
    const uint32_t first = std::min(a, b);
    uint8_t* group = hw::c14::c14_map(model_, uint32_t(C14ViProv::eventAddr(C14ChipNum::DUZA, 7, 0)), 2048);
    duza::C14BootCmp cmp;

    cmp.scrubIsolate(nullptr, 7);
    EXPECT_NE(cmpViWord(a, 0) & hw::c14::kCmpViShutdown, 0u);
    EXPECT_NE(cmpViWord(b, 0) & hw::c14::kCmpViShutdown, 0u);
    EXPECT_EQ(cmpViWord(other, 0) & hw::c14::kCmpViShutdown, 0u) << "another subscriber's VI";
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(ose::get32(group, 16 * k), first) << k;
    const std::string& out = printed_.out;
    EXPECT_TRUE(has(out, " Scrub Isolate Cmp s07\n")) << out;
    EXPECT_TRUE(has(out, sform("vi%03x shutdown\n", a))) << out;
    EXPECT_TRUE(has(out, sform("vi%03x shutdown\n", b))) << out;
    EXPECT_EQ(count(out, " receive & drop traffic for all subscr events\n"), 1u) << out;
    EXPECT_TRUE(has(out, sform("vi%03x receive & drop traffic for all subscr events\n", first))) << out;

    printed_.out.clear();
    cmp.scrubDone(nullptr, 7);
    EXPECT_FALSE(C14ViProv::valid(a));
    EXPECT_FALSE(C14ViProv::valid(b));
    EXPECT_TRUE(C14ViProv::valid(other));
    EXPECT_EQ(cmpViWord(a, 0) & hw::c14::kCmpViValid, 0u) << "cleared in the CMP";
    EXPECT_TRUE(has(printed_.out, " Scrub Done Cmp s07\n")) << printed_.out;
    EXPECT_TRUE(has(printed_.out, sform("vi%03x close\n", b))) << printed_.out;
    EXPECT_FALSE(has(printed_.out, sform("vi%03x close\n", other))) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14BootCmp, TheEpilogWarnsOfCmpErrorsFieldByFieldAndCountsTheOpenVis) {
  inC14m([&] {
    const uint32_t busy = open(7);
    const uint32_t quiet = open(3);
    ASSERT_NE(busy, 255u);
    ASSERT_NE(quiet, 255u);
    ose::put32(cmpVi(busy), 4, 2);  // two commands in flight
    uint32_t valid = 0;
    for (uint32_t v = 0; v < 256; ++v) valid += (cmpViWord(v, 0) & hw::c14::kCmpViValid) != 0;
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;

    cmp.epilog(&acc);
    EXPECT_EQ(printed_.warnings, "") << "no CMP error";
    const std::string& out = printed_.out;
    EXPECT_TRUE(has(out, " Epilog Cmp\n")) << out;
    EXPECT_TRUE(has(out, "  Epilog CmpVit\n")) << out;
    EXPECT_TRUE(has(out, sform("vi%03x  InFlightCnt=2\n", busy))) << out;
    EXPECT_EQ(count(out, "InFlightCnt="), 1u) << out;
    EXPECT_TRUE(has(out, sform("Vis Open       = %u\n", valid))) << out;

    EXPECT_TRUE(has(out, "  Epilog CmpMbm\n")) << out;
    EXPECT_TRUE(has(out, "     * Est buf peak w/8 edits = 0\n")) << out;

    // The buffer manager's peak use against 2 x 10 (SRP) + 9 x 20 / 2 (TTE).
    printed_.out.clear();
    setReg(0xD040001C, 100);
    ose::put32(hw::c14::c14_register(model_, 0x6F0110001C, 4), 0, 10);
    ose::put32(hw::c14::c14_register(model_, 0x3F4410001C, 4), 0, 20);
    cmp.epilog(&acc);
    EXPECT_TRUE(has(out, "     * Est buf peak w/8 edits = 110\n")) << out;
    EXPECT_TRUE(has(out, "     * Act buf / est peak     = 90.91%\n")) << out;
    C14Cfg::c14.tte.present = 0;
    printed_.out.clear();
    cmp.epilog(&acc);
    EXPECT_FALSE(has(out, "Est buf peak")) << "without the TTE";
    C14Cfg::c14.tte.present = 1;

    hw::c14::c14_set_cmp_error(model_, 0x00000500);  // ViInvErr, CinCmdErr
    cmp.epilog(&acc);
    EXPECT_TRUE(has(printed_.warnings,
                    "%Warning: CmpErrors detected.  CmpError=\n\tAnyErr=500\n\tRtnBitsErr=0\n\tMacLoopErr=0\n\t"
                    "UserErr=0\n\tBufErr=0\n\tFlightInvErr=0\n\tViInvErr=1\n\tCinLengthErr=0\n\tCinCmdErr=1\n\t"))
        << printed_.warnings;

    printed_.out.clear();
    printed_.warnings.clear();
    C14Cfg::c14.cmp.present = 0;
    cmp.epilog(&acc);
    EXPECT_EQ(printed_.warnings, "") << "an absent CMP reads nothing";
    EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
    EXPECT_FALSE(has(printed_.out, "Vis Open")) << printed_.out;
  });
}

TEST_F(C14BootCmp, TheFlightTableHas0x180000EntriesUpTo500MbAndTheSessionCountIsCappedThere) {
  struct Case {
    uint64_t memory;
    uint32_t sessions;
    uint32_t entries;
    uint32_t sessionsAfter;
  };
  const Case cases[] = {
      {0x1F400000, 750000, 0x180000, 500000}, {0x1F400001, 750000, 0x480000, 750000},
      {0x1F400000, 1000, 0x180000, 1000},     {0x40000000, 750000, 0x480000, 750000},
      {0x02000000, 500001, 0x180000, 500000},
  };
  inC14m(
      [&] {
        for (const Case& c : cases) {
          C14Cfg::c14.numSessions = c.sessions;
          duza::C14BootCmp cmp;
          EXPECT_EQ(cmp.sizeFlightTable(c.memory), c.entries) << std::hex << c.memory;
          EXPECT_EQ(C14Cfg::c14.numSessions, c.sessionsAfter) << std::hex << c.memory;
        }
        EXPECT_TRUE(has(printed_.out, "     * # Tags/Buffers = 1536K\n")) << printed_.out;
      },
      false);
}

// Phase Cmp on the model: the memory controller booted where the PCI
// memory base says, the areas laid out bottom-up in their order, the
// registers that name them, the tables zeroed and filled, the macro table
// and the buffer manager's stack in the CMP's memory, in a few MB of it.
TEST_F(C14BootCmp, PhaseCmpLaysOutTheCmpsMemoryAndProgramsItsRegistersAndTables) {
  inC14m(
      [&] {
        C14Boot::s_debug = 3;
        const uint64_t memory = C14Cfg::c14.srp.dmc.memSize();
        ASSERT_GT(memory, 0x1F400000u) << "the default SRP DIMM";
        const uint32_t entries = 0x480000;
        setReg(hw::c14::kCmpVi + 0x1FFC, 0xFFFFFFFF);
        setReg(hw::c14::kPageTable + 0x1FFFC, 0xFFFFFFFF);
        setReg(kCmpCfg, 0);
        C14Acc pciOnly(C14Acc::kNoVi);
        duza::C14BootCmp& cmp = C14Boot::c14.cmp;
        cmp.bootCmp(&pciOnly);
        EXPECT_EQ(printed_.errors, "");

        const uint32_t flight = 0x80000000, flightTop = flight + entries * 64;
        const uint32_t subEvent = flightTop;  // 1 MB aligned already
        const uint32_t stack = subEvent + 0x100000;
        const uint32_t macros = (stack + entries * 4 + 0xFFFF) & ~0xFFFFu;
        const uint32_t trace = (macros + 0x8000 + 0xFFFFF) & ~0xFFFFFu;
        const std::vector<std::string> order = areas();
        ASSERT_EQ(order.size(), 5u) << ::testing::PrintToString(order);
        EXPECT_EQ(order[0], "M_CmpFlight " + std::to_string(entries * 64));
        EXPECT_EQ(order[1], "M_CmpSubEvent 1048576");
        EXPECT_EQ(order[2], "M_CmpMbmStack " + std::to_string(entries * 4));
        EXPECT_EQ(order[3], "M_CmpMacros 32768");
        EXPECT_EQ(order[4].rfind("M_CmpTrace ", 0), 0u);
        const uint32_t traceBytes = uint32_t(std::stoul(order[4].substr(11)));
        EXPECT_LE(traceBytes, 0x1000000u);
        EXPECT_GT(traceBytes, 0u);
        EXPECT_EQ(reg(kFlightBase), flight);
        EXPECT_EQ(reg(kFlightTop), flightTop);
        EXPECT_EQ(reg(0xD0000008), subEvent);
        EXPECT_EQ(reg(0xD0000010), macros);
        // The CMP's map names the macro base where the boot wrote it, and
        // the bits written are the ones the register returns.
        VregsRegInfo map;
        cmp_spec_info::add_registers(&map);
        const VregsRegEntry* macroBase = map.find_by_addr(0xD0000010);
        ASSERT_NE(macroBase, nullptr);
        EXPECT_EQ(reg(macroBase->address) & macroBase->m1, macros);
        char name[48];
        EXPECT_STREQ(map.addr_name(macroBase->address, name, sizeof name), "R_CmpMacroBase");
        EXPECT_EQ(reg(kTraceBase), trace);
        EXPECT_EQ(reg(0xD0000038), trace) << "TraceNext";
        EXPECT_EQ(reg(0xD0000034), trace + traceBytes) << "TraceTop";
        EXPECT_EQ(cmp.flightTable, Address(flight));
        EXPECT_EQ(cmp.flightEntries, entries);

        R_CmpCfg cfg(cmpCfg());
        EXPECT_EQ(cfg.getDuzaMemLog(), (log2(C14Sys::hostMemSize() - 1) + 1) & 0x3F);
        EXPECT_EQ(cfg.getTraceTraffic(), 1u);
        EXPECT_EQ(cfg.getPci64Ena(), 1u);
        EXPECT_EQ(cfg.getPciSingleThread(), 1u);
        EXPECT_EQ(cfg.getNoMbmDealloc(), 0u);
        EXPECT_EQ(reg(hw::c14::kCmpVi + 0x1FFC), 0u) << "the VI table zeroed";
        EXPECT_EQ(reg(hw::c14::kPageTable + 0x1FFFC), 0u) << "the DMA-protection table zeroed";
        for (uint32_t code = 0; code < 128; ++code) {
          const C14CmdCodeEntry& info = c14_cmd_code_info[code];
          const uint32_t expected = ((info.fixedLength >> 2) & 0xF) | (info.multiRtn != 0) << 4 |
                                    (info.varLength != 0) << 5 | (info.notSendable != 0) << 6;
          ASSERT_EQ(reg(0xD0000200 + 4 * code), expected) << code;
        }
        EXPECT_EQ(reg(0xD0000200 + 4 * 66), 0x24u) << "WRMEMC: four fixed words, variable length";

        // The macro table, where R_CmpMacroBase points.
        std::vector<uint8_t> table(32768);
        ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, reg(0xD0000010), table.data(), 32768));
        EXPECT_TRUE(table == cmpMacroTableImage()) << "the macro table image";
        // The buffer manager's stack: the flight entries from 256 on.
        EXPECT_EQ(cmp.mbmCfg.numBuffers, entries - 256);
        EXPECT_EQ(cmp.mbmCfg.stackBase, Address(stack));
        EXPECT_EQ(memWord(stack), (flight + 0x4000) & 0x7FFFFFFF) << "a buffer named by its address";
        EXPECT_EQ(memWord(stack + 4 * (entries - 257)), ((flight + 0x4000) & 0x7FFFFFFF) + 64 * (entries - 257));
        EXPECT_LT(hw::c14::c14_pages_made(model_) * hw::c14::kPageBytes, 24u << 20);
        EXPECT_EQ(C14ViProv::s_baseMbufs, Address(hw::c14::kWaitBuffers));

        const std::string& out = printed_.out;
        for (const char* line :
             {" Booting Cmp (on SRP)\n", "     * PciMemBase     = 0080000000\n", "     * # Tags/Buffers = 4608K\n",
              "     * Base Flight    = 0080000000\n", "  Loading Macro Instructions\n",
              "     * Macro Signature = 2c62afc3\n", "     * Capturing      = ENABLED, ", "     * Unused memory  = 0x"})
          EXPECT_TRUE(has(out, line)) << line << "\n" << out;
        EXPECT_TRUE(has(out, sform("Completed CmpDmc, memory=%uMB\n", unsigned(memory >> 20)))) << out;
        EXPECT_TRUE(has(out, sform("     * Base Macros =    00%08x\n", macros))) << out;
      },
      false);
}

// The macro table's loading by debug level: the region's address from
// level 2, the loading and the signature from level 3; the accessor's mode
// as it was after it. A write that fails (the host memory below the CMP's)
// leaves its error, and the bring-up goes on to the signature, which the
// capture dump records still.
TEST_F(C14BootCmp, TheMacroTableLoadsByLevelRestoresTheModeAndAFailedWriteIsLeftToItsError) {
  struct Case {
    uint32_t level;
    bool previousMode;
    uint32_t at;
    bool loading, error;
  };
  const Case cases[] = {
      {2, false, 0x80400000, false, false},
      {3, false, 0x80400000, true, false},
      {3, true, 0x80400000, true, false},
      {3, false, 0x00010000, true, true},
  };
  for (const Case& c : cases) {
    inC14m([&] {
      C14Boot::s_debug = c.level;
      C14Acc acc(C14Acc::kNoVi);
      acc.setDirect(c.previousMode);
      duza::C14BootCmp cmp;
      cmp.loadMacros(&acc, c.at);
      const std::string& out = printed_.out;
      const std::string where = "level " + std::to_string(c.level) + " at " + std::to_string(c.at);
      EXPECT_EQ(acc.setDirect(false), c.previousMode) << where << ": the mode restored";
      EXPECT_EQ(has(out, "  Loading Macro Instructions\n"), c.loading) << where;
      EXPECT_EQ(has(out, "     * Macro Signature = 2c62afc3\n"), c.loading) << where;
      EXPECT_EQ(has(printed_.errors, "%Error: Not implemented 0000010000\n"), c.error) << where << printed_.errors;
      if (c.error) {
        DumpSink sink;
        {
          C14Acc viAcc(C14ViProv::s_provVip);
          C14DumpReadVi reader(C14ViProv::s_provVip, &sink, 1);
          cmp.captureDump(&viAcc, &reader);
          reader.close();
        }
        EXPECT_TRUE(has(sink.text, std::string("\x2C\x62\xAF\xC3", 4))) << "the signature in the capture dump";
        return;
      }
      std::vector<uint8_t> table(32768);
      ASSERT_TRUE(hw::c14::c14_read_paged_memory(model_, c.at, table.data(), 32768));
      EXPECT_TRUE(table == cmpMacroTableImage()) << where;
    });
  }
}

// The configuration variables, each on a fresh world: what R_CmpCfg holds
// after phase Cmp for a word the hardware had, the notes, the forced NMI and
// a capture left off.
TEST_F(C14BootCmp, TheBootsVariablesShapeTheConfigurationWordTheNmiAndTheTrace) {
  struct Case {
    const char* keys;
    uint8_t capEna;
    uint32_t read;  // R_CmpCfg as the hardware holds it
    uint32_t pci64, singleThread, noDealloc, traceTraffic;
    bool nmi;
    const char* line;
  };
  const Case cases[] = {
      {"", 1, 0x000, 1, 1, 0, 1, false, nullptr},
      {"pci64 \"0\"\n", 1, 0x100, 1, 1, 0, 1, false, nullptr},
      {"pci64 \"0\"\n", 1, 0x000, 0, 1, 0, 1, false, nullptr},
      {"pciSingleThread \"0\"\n", 1, 0x200, 1, 0, 0, 1, false, nullptr},
      {"cmpNoMbmDealloc \"1\"\n", 1, 0x000, 1, 1, 1, 1, false, "     * Cmp Mbh Dealloc= disabled\n"},
      {"cmpForceNmi \"1\"\n", 1, 0x000, 1, 1, 0, 1, true, "Forcing NMI: ,cmpForceNmi=1\n"},
      {"", 0, 0x080, 1, 1, 0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " capEna " + std::to_string(c.capEna));
    keys_ = c.keys;
    printed_ = {};
    inC14m(
        [&] {
          C14Cfg::c14.capEna = c.capEna;
          C14BootCap::s_numLargeMemsLeft = C14BootCap::kNumLargeMems;  // as a new process has them
          setReg(kCmpCfg, c.read);
          for (uint32_t r = kTraceBase; r <= kTraceBase + 8; r += 4) setReg(r, 0xAAAA0000);
          C14Acc pciOnly(C14Acc::kNoVi);
          duza::C14BootCmp cmp;
          cmp.bootCmp(&pciOnly);
          EXPECT_EQ(printed_.errors, "");
          const R_CmpCfg cfg(cmpCfg());
          EXPECT_EQ(cfg.getPci64Ena(), c.pci64);
          EXPECT_EQ(cfg.getPciSingleThread(), c.singleThread);
          EXPECT_EQ(cfg.getNoMbmDealloc(), c.noDealloc);
          EXPECT_EQ(cfg.getTraceTraffic(), c.traceTraffic);
          EXPECT_EQ((reg(kUserTrigger) >> 1) & 1, c.nmi ? 1u : 0u);
          if (c.line != nullptr) {
            EXPECT_TRUE(has(printed_.out, c.line)) << printed_.out;
          }
          EXPECT_TRUE(has(printed_.out, "     * Base Macros =    00")) << "level 2: the macro table's address";
          EXPECT_FALSE(has(printed_.out, "Loading Macro Instructions")) << "level 3 only";
          const bool traced = c.capEna != 0;
          EXPECT_EQ(has(printed_.out, "M_CmpTrace"), false) << "described, not printed";
          EXPECT_EQ(areas().size(), traced ? 5u : 4u) << ::testing::PrintToString(areas());
          for (uint32_t r = kTraceBase; r <= kTraceBase + 8; r += 4)
            EXPECT_EQ(reg(r) == 0xAAAA0000, !traced) << std::hex << r;
        },
        false);
  }
}

// A control point started again over the complex its predecessor left
// running: the VIs it takes over keep their tables, the CMP's memory and
// registers stay, and only the layout is made again.
TEST_F(C14BootCmp, PhaseCmpOfAControlPointStartedAgainKeepsTheRunningComplex) {
  inC14m([&] {
    const uint32_t vi = open(7);
    ASSERT_NE(vi, 255u);
    const uint32_t word0 = cmpViWord(vi, 0);
    setReg(hw::c14::kPageTable + 0x100, 0x80000007);
    setReg(0xD0000200, 0x5A5A);
    setReg(kCmpCfg, 0x305);
    setFlightTable(kTable, 16);
    plantFlight(kTable, 3, true, false, vi);
    C14Acc pciOnly(C14Acc::kNoVi);
    duza::C14BootCmp cmp;
    cmp.bootCmp(&pciOnly);
    EXPECT_EQ(printed_.errors, "");
    EXPECT_TRUE(has(printed_.out, "  Cmp running the VIs of an earlier control point: kept as it is\n"))
        << printed_.out;
    EXPECT_EQ(cmpViWord(vi, 0), word0) << "the VI table kept";
    EXPECT_EQ(reg(hw::c14::kPageTable + 0x100), 0x80000007u) << "the DMA-protection table kept";
    EXPECT_EQ(reg(0xD0000200), 0x5A5Au);
    EXPECT_EQ(cmpCfg(), 0x305u);
    EXPECT_EQ(reg(kFlightBase), kTable) << "the flight registers kept";
    EXPECT_EQ(flightAt(kTable, 3).getValid(), 1u) << "the CMP's memory kept";
    EXPECT_EQ(cmp.flightTable, Address(0x80000000)) << "the layout made again";
    EXPECT_TRUE(areas().size() >= 4u) << ::testing::PrintToString(areas());
  });
}

// A CMP that is absent while the SRP its memory sits behind is present: the
// memory controller and the allocator, nothing else; phase Mem then takes
// the whole memory for its test.
TEST_F(C14BootCmp, AnAbsentCmpWhoseMemoryChipIsPresentGetsOnlyItsMemoryController) {
  inC14m(
      [&] {
        C14Cfg::c14.cmp.present = 0;
        setReg(0xD0000200, 0x5A5A);
        setReg(kCmpCfg, 0x305);
        C14Acc pciOnly(C14Acc::kNoVi);
        duza::C14BootCmp cmp;
        cmp.bootCmp(&pciOnly);
        EXPECT_TRUE(has(printed_.out, "Completed CmpDmc, memory=")) << printed_.out;
        EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;
        ASSERT_TRUE(cmp.region.has_value());
        EXPECT_EQ(cmp.region->next(), cmp.region->startAddr()) << "nothing laid out";
        EXPECT_EQ(cmp.region->size(), C14Cfg::c14.srp.dmc.memSize());
        EXPECT_EQ(reg(0xD0000200), 0x5A5Au) << "the code table untouched";
        EXPECT_EQ(cmpCfg(), 0x305u);
        EXPECT_TRUE(areas().empty());

        printed_.out.clear();
        cmp.bootMem(&pciOnly);
        EXPECT_TRUE(has(printed_.out, " Booting Cmp\n")) << printed_.out;
        EXPECT_TRUE(has(printed_.out, "  Chip is null\n")) << printed_.out;

        // Neither the CMP nor the SRP: nothing at all.
        printed_.out.clear();
        C14Cfg::c14.srp.present = 0;
        duza::C14BootCmp none;
        none.bootCmp(&pciOnly);
        EXPECT_FALSE(none.region.has_value());
        EXPECT_FALSE(has(printed_.out, "Completed CmpDmc")) << printed_.out;
      },
      false);
}

// The scrub's clean step: the pipeline flushed, a VI the CMP no longer
// holds valid reported, the flight entries of the subscriber's VI killed
// (the whole batch, so one more than counted, then the miscount), its
// count cleared, and its DMA pages dropped.
TEST_F(C14BootCmp, TheScrubKillsTheVisFlightEntriesInWholeBatchesAndReportsAMiscount) {
  inC14m([&] {
    const uint32_t busy = open(7);
    const uint32_t stale = open(7);
    const uint32_t other = open(3);
    ASSERT_NE(busy, 255u);
    ASSERT_NE(stale, 255u);
    ose::put32(cmpVi(busy), 4, 3);  // FlightCnt 3
    ose::put32(cmpVi(stale), 0, cmpViWord(stale, 0) & ~hw::c14::kCmpViValid);
    setFlightTable(kTable, 1024);
    for (uint32_t index : {3u, 100u, 200u, 511u}) plantFlight(kTable, index, true, false, busy);
    plantFlight(kTable, 600, true, false, busy);  // in the second batch: never reached
    plantFlight(kTable, 5, true, true, busy);     // held back in a wait buffer
    plantFlight(kTable, 6, false, false, busy);   // not valid
    plantFlight(kTable, 7, true, false, other);   // another VI
    setReg(kCmpCfg, 0x300);
    uint8_t* page = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    ASSERT_EQ(C14Sys::dmaRegister(7, ose::toWord32(page), 4096), 1);
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;
    C14Boot::s_debug = 9;

    cmp.scrubClean(&acc, 7);
    for (uint32_t index : {3u, 100u, 200u, 511u}) EXPECT_EQ(flightAt(kTable, index).getValid(), 0u) << index;
    EXPECT_EQ(flightAt(kTable, 3).getUserHandle(), 0u) << "zeroed whole";
    for (uint32_t index : {600u, 5u, 6u, 7u})
      EXPECT_EQ(flightAt(kTable, index).getUserHandle(), 0xABCD0000 | index) << index;
    EXPECT_EQ(cmpViWord(busy, 1), 0u) << "FlightCnt cleared";
    EXPECT_EQ(cmpCfg(), 0x300u) << "CacheFlush set and cleared, the rest as read";
    const std::string& out = printed_.out;
    EXPECT_TRUE(has(out, " Scrub Clean Cmp s07\n")) << out;
    EXPECT_TRUE(has(out, sform("  vi%03x: scrub flight table, 3 msgs\n", busy))) << out;
    EXPECT_TRUE(
        has(out, sform("vi%03x: Kill tag=%08x WRMEMC\n", busy, ((kTable + 64 * 100) >> 6 & 0xFFFFFF) | 0x04000000)))
        << out;
    EXPECT_EQ(count(out, ": Kill tag="), 4u) << out;
    EXPECT_TRUE(has(printed_.errors, sform("%%Error: Closing VIN that isn't valid: vi%03x", stale))) << printed_.errors;
    EXPECT_TRUE(has(printed_.errors, "%Error: Wrong # of flight buffers cleared, got 4 exp 3")) << printed_.errors;
    EXPECT_TRUE(has(out, "  Scrubbing CmpDma\n")) << out;
    EXPECT_TRUE(has(out, "     * CmpDma Cleared = ")) << out;
    EXPECT_EQ(C14Sys::dmaPageScrub(7, ose::toWord32(page)), 0) << "the page no longer granted";

    // A flight table never programmed.
    printed_.errors.clear();
    ose::put32(cmpVi(busy), 4, 1);
    setReg(kFlightTop, 0);
    cmp.scrubClean(&acc, 7);
    EXPECT_TRUE(has(printed_.errors, "%Error: Flight base or top address never set\n")) << printed_.errors;
    ose::arena::free_pages(page, 4096);
  });
}

// The scrub's pipeline flush: 65 reads through the provider's VI of a word
// of the memory the CMP's pipeline reaches, and R_CmpCfg left as read
// (CacheFlush set around them, then cleared).
TEST_F(C14BootCmp, TheFlushReadsSixtyFiveTimesThroughTheViAndLeavesTheWordAsRead) {
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    const uint32_t vi = C14ViProv::s_provVip->viIndex;
    setReg(kCmpCfg, 0x2C5);
    const uint32_t before = hw::c14::c14_vi_counters(model_, vi).commands;
    duza::C14BootCmp cmp;
    cmp.scrubClean(&acc, 42);  // a subscriber without VIs: the flush alone
    EXPECT_EQ(hw::c14::c14_vi_counters(model_, vi).commands - before, 65u);
    EXPECT_EQ(cmpCfg(), 0x2C5u);
  });
}

// With "cmpNewFlush" the scrub flushes the CMP's cache where it can: a
// revision-B cache is flushed and waited for over PCI (no command on the
// VI, R_CmpCfg untouched); a revision-A cache cannot be, and the pipeline
// is flushed by the 65 reads.
TEST_F(C14BootCmp, WithCmpNewFlushTheScrubFlushesTheCacheWhereItCan) {
  constexpr uint32_t kRevB = 1u << 11, kEnable = 1;
  keys_ = "cmpNewFlush \"1\"\n";
  const std::pair<uint32_t, uint32_t> cases[] = {{kRevB | kEnable, 0}, {kEnable, 65}};  // the cache, the commands
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    const uint32_t vi = C14ViProv::s_provVip->viIndex;
    for (const auto& [cacCfg, commands] : cases) {
      SCOPED_TRACE(cacCfg);
      setReg(kCmpCfg, 0x2C5);
      setReg(hw::c14::kCmpCache, cacCfg);
      duza::C14BootCmp cmp;
      cmp.cac.boot(hw::c14::kCmpCache, &acc);
      const uint32_t before = hw::c14::c14_vi_counters(model_, vi).commands;
      cmp.scrubClean(&acc, 42);
      EXPECT_EQ(hw::c14::c14_vi_counters(model_, vi).commands - before, commands);
      EXPECT_EQ(reg(hw::c14::kCmpCache), cacCfg) << "enabled, not flushing";
      EXPECT_EQ(cmpCfg(), 0x2C5u);
    }
  });
}

// Flight entries of random VIs, subscribers' and states, the table's end
// not on a batch: the walk kills exactly the VI's live entries and never
// reads past the top.
TEST_F(C14BootCmp, ARandomFlightTableLosesOnlyTheVisLiveEntries) {
  inC14m([&] {
    const uint32_t vi = open(9);
    ASSERT_NE(vi, 255u);
    constexpr uint32_t kEntries = 1300;
    std::mt19937 random(178);
    std::vector<bool> live(kEntries);
    uint32_t expected = 0;
    for (uint32_t i = 0; i < kEntries; ++i) {
      const bool valid = random() % 2 != 0, waitBuf = random() % 4 == 0;
      const uint32_t vin = random() % 3 == 0 ? vi : uint32_t(random() % 1024);
      plantFlight(kTable, i, valid, waitBuf, vin, uint32_t(random() % 128));
      live[i] = valid && !waitBuf && vin == vi;
      expected += live[i];
    }
    plantFlight(kTable, kEntries, true, false, vi);  // just past the top
    setFlightTable(kTable, kEntries);
    ose::put32(cmpVi(vi), 4, expected);
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;
    cmp.scrubClean(&acc, 9);
    EXPECT_EQ(printed_.errors, "");
    for (uint32_t i = 0; i < kEntries; ++i) ASSERT_EQ(flightAt(kTable, i).getUserHandle() == 0, live[i]) << i;
    EXPECT_EQ(flightAt(kTable, kEntries).getValid(), 1u) << "past the top";
  });
}

// The capture dump records the macro signature under its pseudo-address
// and, at dump level 1 with capture on, the trace buffer; the CMP's
// pipeline is flushed first.
TEST_F(C14BootCmp, TheCaptureDumpRecordsTheMacroSignatureAndTheTraceBuffer) {
  inC14m([&] {
    C14Acc acc(C14ViProv::s_provVip);
    duza::C14BootCmp cmp;
    setReg(kTraceBase, 0x80200000);
    setReg(kTraceBase + 4, 0x80201000);  // TraceTop: 4 KB
    const std::string signature("\x2C\x62\xAF\xC3", 4);
    const std::string marker("\x7E\x57\xCA\xFE", 4);
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, 0x80200FFC, marker.data(), 4));
    struct Level {
      uint32_t level;
      uint8_t capEna;
      bool trace;
    };
    for (const Level l : {Level{1, 1, true}, Level{1, 0, false}, Level{2, 1, false}}) {
      C14Cfg::c14.capEna = l.capEna;
      DumpSink sink;
      {
        C14DumpReadVi reader(C14ViProv::s_provVip, &sink, l.level);
        cmp.captureDump(&acc, &reader);
        reader.close();
      }
      EXPECT_TRUE(has(sink.text, signature)) << l.level;
      EXPECT_EQ(has(sink.text, marker), l.trace) << l.level << " " << int(l.capEna);
    }
    EXPECT_TRUE(has(printed_.out, " CaptureDump Cmp\n")) << printed_.out;
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace duza::test
