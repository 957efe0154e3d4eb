// The C14 support library and the statistics poll's reads: the memory
// commands byte for byte and carried out by the slice's model, the chip
// records per platform, the reset pulse on the virtual clock, the TCB's
// printout, and the chunked reads with their count in flight.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "appmgr/signals/platproc_signals.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14lib.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/api/c14_message.h"
#include "tte_spec_class_vregs.h"
#include "ose/arena.h"

namespace duza::c14m {
namespace {

using duza::test::C14SysDouble;
using duza::test::C14ViDouble;
using duza::test::word_at;
using test::C14mWorld;

void no_callback(C14Vi*, void*, C14RespWrap*, void*) {}

// The command words: destination, code, NoAck and length; the address.
TEST(C14Lib, MemoryCommandsCarryTheirDestinationCodeAndAddress) {
  struct Case {
    Address address;
    bool write;
    bool callback;
    uint32_t length;
    std::array<uint32_t, 4> words;
  };
  const Case cases[] = {
      {0x90000000, false, true, 12, {0x1820000c, 0, 0, 0x90000000}},            // PCI space: the CMP
      {0x80000000, false, true, 4, {0x18200004, 0, 0, 0x80000000}},             // its first address
      {0xFFFFFFFF, true, true, 4, {0x18400004, 0, 0, 0xFFFFFFFF}},              // its last
      {0x7FFFFFFF, false, true, 4, {0x08200004, 0, 0, 0x7FFFFFFF}},             // below it: bits 39-36
      {0x3f44100000ull, false, true, 2048, {0x38200800, 0, 0x3f, 0x44100000}},  // the TTE
      {0x6f01004000ull, true, false, 8, {0x68500008, 0, 0x6f, 0x01004000}},     // no callback: NoAck
      {0x2040000000ull, true, true, 0xFFFF, {0x2840ffff, 0, 0x20, 0x40000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address));
    C14ViDouble vi;
    std::vector<uint8_t> data(c.length, 0xA5);
    const C14RespCallback cb = c.callback ? no_callback : nullptr;
    int user = 0;
    const int result = c.write ? c14lib_WriteCopyCb(&vi, cb, data.data(), &c.address, c.length, &user)
                               : c14lib_ReadCb(&vi, cb, &c.address, data.data(), c.length, &user);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(vi.commands.size(), 1u);
    const C14ViDouble::Command& sent = vi.commands[0];
    ASSERT_EQ(sent.msg.size(), kC14libMemCmdBytes);
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(word_at(sent.msg, 4 * w), c.words[w]) << "word " << w;
    EXPECT_EQ(sent.callback, cb);
    EXPECT_EQ(sent.user, &user);
    EXPECT_EQ(sent.flags, c.write ? 0u : C14Vi::kRDma) << "a read's data comes by DMA";
    EXPECT_EQ(sent.dma.size(), c.length);
    EXPECT_EQ(sent.userHandle, nullptr);
  }
}

// A write and a read carried out by the slice's model on a VI loaded as the
// provider loads one: the bytes land in DLE memory and come back.
TEST(C14Lib, AWriteAndAReadGoThroughTheSlicesModel) {
  C14mWorld::run({}, [](C14mWorld&) {
    C14SysDouble sys({9, 2, 1u << 16});
    static const C14ViProvider provider{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
      C14Sys::dmaRegister(5, ose::toWord32(address), bytes);
    }};
    const C14ViProvider* previous = c14ViSetProvider(&provider);
    struct ProviderVi : C14Vi {};  // the test, as provider, ends it
    ProviderVi vi;
    sys.loadVi(vi, 5, 1, 64);
    auto* buffer = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    for (uint32_t i = 0; i < 24; ++i) buffer[i] = uint8_t(i * 3);
    EXPECT_EQ(c14lib_RegisterMem(&vi, buffer, 4096), C14Vi::kMemHandle);
    static int completions;
    completions = 0;
    const C14RespCallback done = [](C14Vi* v, void* user, C14RespWrap*, void*) {
      completions += *static_cast<int*>(user);
      v->respRelease();
    };
    int one = 1;
    const Address at = (Address(0x20) << 32) + 0x100;
    ASSERT_EQ(c14lib_WriteCopyCb(&vi, done, buffer, &at, 24, &one), 0);
    for (int i = 0; i < 1000 && completions < 1; ++i) vi.respCall();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(std::memcmp(hw::c14::c14_dle_memory(sys.model()) + 0x100, buffer, 24), 0);
    ASSERT_EQ(c14lib_ReadCb(&vi, done, &at, buffer + 1024, 64, &one), 0);
    for (int i = 0; i < 1000 && completions < 2; ++i) vi.respCall();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(std::memcmp(buffer + 1024, buffer, 24), 0);
    EXPECT_EQ(std::memcmp(buffer + 1024 + 24, hw::c14::c14_dle_memory(sys.model()) + 0x100 + 24, 40), 0);
    ose::arena::free_pages(buffer, 4096);
    c14ViSetProvider(previous);
  });
}

// A platform record of `type` whose chips' controllers hold `dimms` DIMMs of
// the default SPD data (the SMM two controllers).
std::vector<uint8_t> platform_record(uint32_t type, uint32_t dimms) {
  namespace pi = appmgr::plat_info;
  std::vector<uint8_t> rec(pi::kTimeRecord + 64, 0);
  const auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  put(pi::kValid, 1);
  put(pi::kPlatType, type);
  put(pi::kComplete1, 1);
  put(pi::kComplete2, 1);
  put(pi::kComplete3, 1);
  const C14ChipNum chips[4] = {C14ChipNum::SRP, C14ChipNum::TTE, C14ChipNum::DLE, C14ChipNum::SMM};
  for (uint32_t proc = 0; proc < 4; ++proc) {
    const size_t at = pi::kMemory + proc * pi::kProcMemoryBytes;
    const uint32_t controllers = proc == 3 ? 2 : 1;
    put(at, controllers);
    const I2cSpdTable spd = c14CfgDefaultSpd(chips[proc]);
    for (uint32_t c = 0; c < controllers; ++c) {
      const size_t controller = at + 4 + c * pi::kControllerBytes;
      put(controller, dimms);
      for (uint32_t d = 0; d < dimms; ++d)
        std::memcpy(&rec[controller + 4 + d * pi::kDimmBytes], spd.table, pi::kDimmBytes);
    }
  }
  return rec;
}

// The chips' control bits by platform type, the DIMM data only on types 8
// and 11; "FAKE_OUT_ZOD" makes any platform type 3.
TEST(C14Lib, ChipRecordsFollowThePlatformType) {
  struct Case {
    uint32_t type;
    const char* keys;
    uint32_t reg;
    std::array<uint8_t, 4> masks;  // SRP, TTE, DLE, SMM
    bool dimms;
  };
  const Case cases[] = {
      {2, "", 0xFFC00004, {0x04, 0x08, 0x00, 0x02}, false},
      {8, "", 0xFEC00004, {0x80, 0x10, 0x20, 0x48}, true},
      {11, "", 0xFEC00004, {0x80, 0x10, 0x20, 0x48}, true},
      {5, "", 0, {0, 0, 0, 0}, false},
      {3, "", 0, {0, 0, 0, 0}, false},
      {8, "FAKE_OUT_ZOD \"1\"\n", 0, {0, 0, 0, 0}, false},
      {8, "FAKE_OUT_ZOD \"0\"\n", 0xFEC00004, {0x80, 0x10, 0x20, 0x48}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.keys);
    C14mWorld::run({c.keys}, [&](C14mWorld&) {
      C14Cfg::c14 = C14Cfg();
      const std::vector<uint8_t> rec = platform_record(c.type, 2);
      EXPECT_EQ(c14lib_platGetPlatType(rec.data()),
                std::string(c.keys).find("\"1\"") != std::string::npos ? 3u : c.type);
      C14lib_ChipSrp srp;
      C14lib_ChipTte tte;
      C14lib_ChipDle dle;
      C14lib_ChipSmm smm;
      C14lib_Chip* chips[4] = {&srp, &tte, &dle, &smm};
      for (uint32_t i = 0; i < 4; ++i) {
        chips[i]->ctlRegAddr = 0x77;  // cleared or set, never left
        EXPECT_EQ(chips[i]->init(rec.data()), 0);
        EXPECT_EQ(chips[i]->ctlMask, c.masks[i]) << i;
        EXPECT_EQ(chips[i]->ctlRegAddr, c.masks[i] != 0 ? c.reg : 0u) << i;
      }
      const C14Cfg& cfg = C14Cfg::c14;
      const C14Cfg defaults;
      const C14CfgDmc* const unchanged[] = {&defaults.srp.dmc, &defaults.tte.dmc, &defaults.dle.dmc,
                                            &defaults.smm.dmc[0], &defaults.smm.dmc[1]};
      const C14CfgDmc* const loaded[] = {&cfg.srp.dmc, &cfg.tte.dmc, &cfg.dle.dmc, &cfg.smm.dmc[0], &cfg.smm.dmc[1]};
      for (uint32_t i = 0; i < 5; ++i) {
        const C14CfgDmc* dmc = loaded[i];
        EXPECT_EQ(dmc->dimm[1].valid != 0, c.dimms || unchanged[i]->dimm[1].valid != 0) << i;
        EXPECT_EQ(dmc->dimm[0].valid, c.dimms ? 1 : unchanged[i]->dimm[0].valid) << i;
        if (c.dimms) {
          EXPECT_EQ(std::memcmp(dmc->dimm[1].spd.table, dmc->dimm[0].spd.table, 256), 0);
          EXPECT_NE(dmc->popCfg[0], 0u) << "derived from the tables";
        }
      }
      C14Cfg::c14 = C14Cfg();
    });
  }
}

TEST(C14Lib, AResetPulseHoldsTheBitsLowFor200Ms) {
  ose::test::in_kernel([] {
    static volatile uint8_t reg;
    reg = 0xFF;
    const ose::OSTICK start = ose::get_ticks();
    ose::PROCESS pulse = ose::test::spawn("pulse", 20, [] { c14lib_regReset(&reg, 0x48); });
    ose::delay(100);
    EXPECT_EQ(c14lib_regState(&reg), 0xFF & ~0x48);
    ose::delay(200);
    EXPECT_EQ(c14lib_regState(&reg), 0xFF);
    EXPECT_TRUE(ose::get_pcb(pulse).has_value()) << "it waits 200 ms more";
    ose::delay(150);
    EXPECT_FALSE(ose::get_pcb(pulse).has_value());
    EXPECT_GE(ose::get_ticks() - start, 400u);
    c14lib_regWrite(&reg, 0x01);
    c14lib_regSet(&reg, 0x80);
    c14lib_regClear(&reg, 0x01);
    EXPECT_EQ(c14lib_regState(&reg), 0x80);
  });
}

// The formatted report after what oOut held, printed under its caption;
// oOut is emptied.
TEST(C14Lib, ATcbPrintsItsReport) {
  Tcb tcb;
  tcb.fieldsZero();
  tcb.setWord(63, 0xabc);
  tcb.setWord(39, 0x50 << 16);  // TcpSrcPort
  tcb.setWord(0, 0x3f << 24);   // ConnState
  oOut << "held";
  testing::internal::CaptureStdout();
  c14lib_printTcb(tcb);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      printed.rfind("Tcb:\nheld\t[--- Connection State ----------------------------]\n\ttcp state        : ?E\n", 0),
      0u)
      << printed;
  EXPECT_NE(printed.find("\tsource           : 0.0.0.0:80\n"), std::string::npos) << printed;
  EXPECT_TRUE(printed.ends_with("\t  00000000  00000000  00000000  00000abc\n\n\n\n"))
      << "the raw words, then the caption's line end";
  EXPECT_EQ(oOut.getStringSize(), 0u);
  EXPECT_EQ(oOut.base(), 'h');
}

// ---------------------------------------------------------------------------
// Statistics reads

class StatPollReads : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = C14ViProv::s_provVip;
    C14ViProv::s_provVip = &vi_;
    readsInFlight = 0;
    s_completions = 0;
  }
  void TearDown() override {
    C14ViProv::s_provVip = previous_;
    readsInFlight = 0;
  }

  // Answers the reads sent, in order.
  void answerAll() {
    for (size_t i = answered_; i < vi_.commands.size(); ++i) {
      const C14ViDouble::Command& c = vi_.commands[i];
      C14RespWrap resp{};
      c.callback(&vi_, c.user, &resp, c.userHandle);
    }
    answered_ = vi_.commands.size();
  }

  static void completed() { ++s_completions; }
  static inline int s_completions = 0;

  C14ViDouble vi_;
  C14Vi* previous_ = nullptr;
  size_t answered_ = 0;
  uint8_t destination_[16384];
};

TEST_F(StatPollReads, ABlockIsReadInChunksOf2048WithTheCompletionOnTheLast) {
  struct Case {
    Address address;
    uint32_t length;
    std::vector<uint32_t> chunks;
    std::vector<Address> at;
  };
  const Address tte = 0x3f44410000ull;
  const Case cases[] = {
      {tte, 8192, {2048, 2048, 2048, 2048}, {tte, tte + 0x800, tte + 0x1000, tte + 0x1800}},
      {tte, 12, {12}, {tte}},
      {tte, 4097, {2048, 2048, 1}, {tte, tte + 0x800, tte + 0x1000}},
      {0x3ffffff800ull, 4096, {2048, 2048}, {0x3ffffff800ull, 0x4000000000ull}},  // the carry into the high word
      {tte, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    vi_.commands.clear();
    answered_ = 0;
    s_completions = 0;
    readsInFlight = 3;  // an earlier block's, still in flight
    const uint32_t released = vi_.respConsumed;
    c14_readInChunks(c.address, destination_, c.length, completed);
    ASSERT_EQ(vi_.commands.size(), c.chunks.size());
    EXPECT_EQ(readsInFlight, 3 + int32_t(c.chunks.size()));
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      const std::vector<uint8_t>& msg = vi_.commands[i].msg;
      EXPECT_EQ(word_at(msg, 0) >> 21 & 0x7F, uint32_t(C14CmdCode::RDMEMC));
      EXPECT_EQ(word_at(msg, 0) & 0xFFFF, c.chunks[i]) << i;
      EXPECT_EQ(Address(word_at(msg, 8) & 0xFF) << 32 | word_at(msg, 12), c.at[i]) << i;
      EXPECT_EQ(vi_.commands[i].dma.size(), c.chunks[i]);
      EXPECT_EQ(vi_.commands[i].user != nullptr, i + 1 == c.chunks.size()) << "only the last carries the completion";
    }
    answerAll();
    EXPECT_EQ(readsInFlight, 3) << "back to what it was";
    EXPECT_EQ(s_completions, c.chunks.empty() ? 0 : 1);
    EXPECT_EQ(vi_.respConsumed - released, vi_.commands.size()) << "every response released";
  }
}

TEST_F(StatPollReads, AReadWithoutCompletionStillCounts) {
  c14_readInChunks(0x4000100000ull, destination_, 3000, nullptr);
  EXPECT_EQ(readsInFlight, 2);
  answerAll();
  EXPECT_EQ(readsInFlight, 0);
  EXPECT_EQ(s_completions, 0);
}

// A response while none is in flight: the count has gone wrong, the slice
// is fatal.
TEST_F(StatPollReads, AResponseWhenNoneIsInFlightIsASliceError) {
  C14mWorld::run({}, [&](C14mWorld& world) {
    c14mgr_installReportHandlers();
    C14ViDouble* vi = &vi_;
    const ose::PROCESS victim = ose::test::spawn(
        "victim", 20,
        [vi] {
          C14RespWrap resp{};
          callBackC14StatPollRead(vi, nullptr, &resp, nullptr);
        },
        world.card());
    world.until(c14m_detected_error_fatal);
    EXPECT_NE(world.ring().find("%Error: Stat poll read callback, but inflight already 0! in flight count=0\n"),
              std::string::npos)
        << world.ring();
    EXPECT_TRUE(C14mWorld::stops(victim));
    EXPECT_EQ(vi_.respConsumed, 0u) << "nothing released";
    ose::kill_proc(victim);
  });
}

}  // namespace
}  // namespace duza::c14m
