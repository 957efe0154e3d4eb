// C14M's provisioning and status components from its entry, through the
// broker's stand-in: the provisioning row replayed or created, its fields'
// checks and where each value reaches the C14, the status row with its
// counters, the C14 word access and the board's status bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14viprov.h"
#include "hw/c14/c14.h"

namespace duza::c14m {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::put_u32;
using cairn::test::RowAnswer;
using test::C14mWorld;
using Fill = std::function<void(cairn_SignalBuffer&)>;

constexpr char kProvisioning[] = "OaSPC14Provisioning";
constexpr char kStatus[] = "DUZAStatus";
// The provisioning row's tags, in field order.
constexpr uint32_t kSlot = 256, kEngine = 257, kPci = 258, kTemplates = 259, kPeriod = 260, kPage = 261, kHeader = 262;

struct Prov {
  uint32_t pci, templates, period, page, header;
};

Fill row(uint32_t slot, const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
  return [slot, fields](cairn_SignalBuffer& b) {
    put_u32(b, kSlot, slot);
    for (auto [tag, value] : fields) put_u32(b, tag, value);
  };
}

Prov held() {
  const ProvisioningTable& p = gC14MgrData.provisioningTable;
  return {p.R_PciInterfaceCount, p.TcbTemplateMax, p.StatPollPeriod, p.SmmPageSize, p.dleMaxHdrLen};
}

bool operator==(const Prov& a, const Prov& b) {
  return a.pci == b.pci && a.templates == b.templates && a.period == b.period && a.page == b.page &&
         a.header == b.header;
}

// The CMP's interrupt hold-off register as the model holds it.
uint32_t cmp_irq_ctl(C14mWorld& world) {
  return ose::get32(hw::c14::c14_map(world.sys().model(), uint32_t(ProvisioningTable::kCmpIrqCtl), 4), 0);
}

uint64_t u64(const RowAnswer& a, uint32_t tag) {
  const auto it = a.fields.find(tag);
  if (it == a.fields.end() || it->second.size() != 8) return ~0ull;
  return uint64_t(ose::get32(it->second.data(), 0)) << 32 | ose::get32(it->second.data(), 4);
}

void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

// No stored row: the component creates it with its start values after the
// replay, and the closure follows; each value is where it belongs.
TEST(C14Provisioning, WithoutAStoredRowTheStartValuesAreCreated) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.startByLsm();
    const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
    const auto closure = std::find(texts.begin(), texts.end(),
                                   "C14M sub-component initialization completed, component=C14M initialization keys "
                                   "configuration");
    ASSERT_NE(closure, texts.end());
    EXPECT_EQ(held(), (Prov{20000, 4096, 5, 2, 8192}));
    const cairn::test::FakeTable* t = world.broker().table(kProvisioning);
    ASSERT_EQ(t->rows.size(), 1u) << "the row is stored";
    EXPECT_EQ(t->rows.begin()->second,
              C14mWorld::row_area(row(
                  1, {{kEngine, 0}, {kPci, 20000}, {kTemplates, 4096}, {kPeriod, 5}, {kPage, 2}, {kHeader, 8192}})));
    EXPECT_EQ(cmp_irq_ctl(world), 813u) << "20000 us";
    EXPECT_EQ(C14Cfg::c14.smm.pageSize, 2048u);
    EXPECT_EQ(world.ring().find("SmmPageSize of"), std::string::npos) << world.ring();
    EXPECT_EQ(C14Cfg::c14.tte.numTcbs, 4096u);
    EXPECT_TRUE(c14mprocGlobalData.mainLoop.tickPending) << "the first tick armed at up";
  });
}

// A stored row comes back with the replay and is not created again; its
// values reach the C14 at their states.
TEST(C14Provisioning, AStoredRowIsReplayed) {
  C14mWorld::run({}, [](C14mWorld& world) {
    const std::vector<uint8_t> stored = C14mWorld::row_area(
        row(1, {{kEngine, 0}, {kPci, 10}, {kTemplates, 100}, {kPeriod, 7}, {kPage, 16}, {kHeader, 3841}}));
    world.broker().store(kProvisioning, stored);
    boot(world);
    EXPECT_EQ(held(), (Prov{10, 100, 7, 16, 4096}));
    EXPECT_EQ(cmp_irq_ctl(world), 1u) << "10 us gives 0, raised to 1";
    EXPECT_EQ(C14Cfg::c14.smm.pageSize, 8u * 1024) << "the SMM's largest page";
    EXPECT_NE(
        world.ring().find("SmmPageSize of 16KB is larger than the SMM's pages of 8KB at most: its pages are 8KB\n"),
        std::string::npos)
        << world.ring();
    EXPECT_EQ(C14Cfg::c14.tte.numTcbs, 100u);
    const cairn::test::FakeTable* t = world.broker().table(kProvisioning);
    ASSERT_EQ(t->rows.size(), 1u);
    EXPECT_EQ(t->rows.begin()->second, stored) << "no row created in its place";
  });
}

// A page size the hardware fixes stays, with the line.
TEST(C14Provisioning, APageSizeFixedInHardwareStays) {
  C14mWorld::run({}, [](C14mWorld& world) {
    C14Cfg::c14.smm.pageSizeFixedInHw = 1;
    boot(world);
    EXPECT_EQ(C14Cfg::c14.smm.pageSize, 2048u);
    EXPECT_NE(world.ring().find("Can't set pageSize to 2048 for this chip; value is fixed in hardware to be 2048\n"),
              std::string::npos)
        << world.ring();
    C14Cfg::c14.smm.pageSizeFixedInHw = 0;
  });
}

// The row's requests: each field's range ends, a request with an invalid
// field changing nothing, the row's keys, remove and a second create.
TEST(C14Provisioning, RequestsAreCheckedFieldByField) {
  struct Case {
    const char* name;
    ose::SIGSELECT op;
    Fill fill;
    uint32_t result;
    std::vector<uint32_t> flagged;  // the fields named
    Prov after;
    bool direct = false;  // straight to C14M, as the broker passes a row of another key
  };
  const Prov start{20000, 4096, 5, 2, 8192};
  const Case cases[] = {
      {"dleMaxHdrLen 3840", cairn::CAIRN_MODIFY, row(1, {{kHeader, 3840}}), 0, {}, {20000, 4096, 5, 2, 3840}},
      {"dleMaxHdrLen 3841", cairn::CAIRN_MODIFY, row(1, {{kHeader, 3841}}), 0, {}, {20000, 4096, 5, 2, 4096}},
      {"dleMaxHdrLen 255", cairn::CAIRN_MODIFY, row(1, {{kHeader, 255}}), 35, {6}, start},
      {"dleMaxHdrLen 65280", cairn::CAIRN_MODIFY, row(1, {{kHeader, 65280}}), 0, {}, {20000, 4096, 5, 2, 65280}},
      {"dleMaxHdrLen 65281", cairn::CAIRN_MODIFY, row(1, {{kHeader, 65281}}), 35, {6}, start},
      {"SmmPageSize 3", cairn::CAIRN_MODIFY, row(1, {{kPage, 3}}), 35, {5}, start},
      {"SmmPageSize 16", cairn::CAIRN_MODIFY, row(1, {{kPage, 16}}), 0, {}, {20000, 4096, 5, 16, 8192}},
      {"StatPollPeriod 0", cairn::CAIRN_MODIFY, row(1, {{kPeriod, 0}}), 0, {}, {20000, 4096, 0, 2, 8192}},
      {"StatPollPeriod 3600", cairn::CAIRN_MODIFY, row(1, {{kPeriod, 3600}}), 0, {}, {20000, 4096, 3600, 2, 8192}},
      {"StatPollPeriod 3601", cairn::CAIRN_MODIFY, row(1, {{kPeriod, 3601}}), 35, {4}, start},
      {"TcbTemplateMax 4097", cairn::CAIRN_MODIFY, row(1, {{kTemplates, 4097}}), 35, {3}, start},
      {"R_PciInterfaceCount 1000000",
       cairn::CAIRN_MODIFY,
       row(1, {{kPci, 1000000}}),
       0,
       {},
       {1000000, 4096, 5, 2, 8192}},
      {"R_PciInterfaceCount 1000001", cairn::CAIRN_MODIFY, row(1, {{kPci, 1000001}}), 35, {2}, start},
      {"a valid and an invalid field", cairn::CAIRN_MODIFY, row(1, {{kPci, 100}, {kPage, 3}}), 35, {5}, start},
      {"remove", cairn::CAIRN_DELETE, row(1, {}), 42, {}, start},
      {"a second create", cairn::CAIRN_CREATE, row(1, {{kEngine, 0}, {kPeriod, 9}}), 38, {}, start},
      {"another slot", cairn::CAIRN_MODIFY, row(2, {{kPeriod, 9}}), 37, {}, start, true},
      {"another engine", cairn::CAIRN_MODIFY, row(1, {{kEngine, 1}, {kPeriod, 9}}), 37, {}, start, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      boot(world);
      RowAnswer answer;
      if (c.direct) {
        answer = cairn::test::askRow(
            world.c14m(), {.number = c.op, .table = world.broker().table(kProvisioning)->id, .fill = c.fill});
      } else {
        answer = world.ask(c.op, kProvisioning, c.fill);
      }
      ASSERT_TRUE(answer.answered);
      EXPECT_EQ(answer.result, c.result);
      EXPECT_EQ(answer.errors, c.flagged);
      EXPECT_EQ(held(), c.after);
    });
  }
}

// A hold-off set while up is written at once.
TEST(C14Provisioning, AHoldOffSetWhileUpIsWrittenAtOnce) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    ASSERT_EQ(world.ask(cairn::CAIRN_MODIFY, kProvisioning, row(1, {{kPci, 10}})).result, 0u);
    ose::delay(5);
    EXPECT_EQ(cmp_irq_ctl(world), 1u);
    ASSERT_EQ(world.ask(cairn::CAIRN_MODIFY, kProvisioning, row(1, {{kPci, 100000}})).result, 0u);
    ose::delay(5);
    EXPECT_EQ(cmp_irq_ctl(world), 4068u);
  });
}

// ---------------------------------------------------------------------------
// The status table

Fill key(uint32_t slot) {
  return [slot](cairn_SignalBuffer& b) { put_u32(b, kSlot, slot); };
}

// Get and next of the one row, with the counters and the provider VI's
// counts.
TEST(C14Status, TheRowShowsTheCountersOfItsSlot) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    ose::delay(100);  // the wake-ups of the up state's limit writes taken
    C14EvtCounters& n = gC14MgrData.evtCounters;
    n.vipaWakeupRcvd = 3;
    n.viNewRequests = 0x100000001ull;
    n.timerTicks = 9;
    n.viMessagesProcessed = 11;
    const RowAnswer got = world.ask(cairn::CAIRN_GET, kStatus, key(1));
    ASSERT_EQ(got.result, 0u);
    EXPECT_EQ(got.u32(256), 1u);
    EXPECT_EQ(got.u32(257), 0u);
    EXPECT_EQ(u64(got, 258), 3u);
    EXPECT_EQ(u64(got, 262), 0x100000001ull);
    EXPECT_EQ(u64(got, 265), 9u);
    EXPECT_EQ(u64(got, 266), 11u) << "viMessagesRcvd is the messages processed";
    const C14Vi& provider = *C14ViProv::s_provVip;
    EXPECT_GT(provider.msgsSent, 0u);
    EXPECT_EQ(u64(got, 268), provider.msgsSent);
    EXPECT_EQ(u64(got, 269), provider.macrosSent);
    EXPECT_EQ(u64(got, 270), provider.respsReceived);

    // Next of a lower key, as the broker passes it to the owner of the row
    // after it.
    const auto next = [&](uint32_t slot) {
      return cairn::test::askRow(
          world.c14m(), {.number = cairn::CAIRN_NEXT, .table = world.broker().table(kStatus)->id, .fill = key(slot)});
    };
    const RowAnswer first = next(0);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.u32(256), 1u);
    EXPECT_EQ(u64(first, 265), 9u);
    EXPECT_EQ(next(1).result, 37u);
    EXPECT_EQ(next(2).result, 37u);
    EXPECT_EQ(world.ask(cairn::CAIRN_CREATE, kStatus, key(1)).result, 36u);
  });
}

// A read request of `count` words at `address` in a buffer of `bytes`.
ose::SIGNAL* read_request(uint64_t address, uint32_t count, ose::OSBUFSIZE bytes = kC14mReadRequestBytes) {
  ose::SIGNAL* sig = ose::alloc(bytes, kC14mReadRequest);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  if (bytes >= kC14mReadHeaderBytes) {
    ose::put32(sig, kC14mOffAddrHigh, uint32_t(address >> 32));
    ose::put32(sig, kC14mOffAddrLow, uint32_t(address));
    ose::put32(sig, kC14mOffCount, count);
  }
  return sig;
}

constexpr uint64_t kDleWords = uint64_t(0x20) << 32 | 0x100;

ose::SIGNAL* take_reply(C14mWorld& world, ose::SIGSELECT number, ose::OSTIME ms = 1000) {
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive_from(ms, sel, world.c14m());
}

// A read of 128 words returns their 512 bytes at offset 28 of the 544-byte
// reply; a second read while the first is outstanding is answered busy at
// once, and the first completes.
TEST(C14Status, ReadsOfC14WordsOneAtATime) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    uint8_t* dle = hw::c14::c14_dle_memory(world.sys().model());
    for (uint32_t i = 0; i < 512; ++i) dle[0x100 + i] = uint8_t(i * 7 + 1);
    ose::SIGNAL* first = read_request(kDleWords, 128);
    ose::SIGNAL* second = read_request(kDleWords, 1);
    ose::send(&first, world.c14m());
    ose::send(&second, world.c14m());
    ose::SIGNAL* busy = take_reply(world, kC14mReadReply);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(ose::get32(busy, kC14mOffStatus), kC14mReadBusy);
    EXPECT_EQ(ose::get32(busy, kC14mOffCount), 1u);
    ose::free_buf(&busy);
    ose::SIGNAL* done = take_reply(world, kC14mReadReply);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(ose::get32(done, kC14mOffStatus), kC14mReadDone);
    EXPECT_EQ(ose::sigsize(&done), kC14mReadRequestBytes);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(done) + kC14mOffWords, dle + 0x100, 512), 0);
    ose::free_buf(&done);
    // Asked again at once: served.
    ose::SIGNAL* again = read_request(kDleWords + 4, 1);
    ose::send(&again, world.c14m());
    again = take_reply(world, kC14mReadReply);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ose::get32(again, kC14mOffStatus), kC14mReadDone);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(again) + kC14mOffWords, dle + 0x104, 4), 0);
    ose::free_buf(&again);
  });
}

// A write of one word reaches the model, and is answered done.
TEST(C14Status, AWriteOfOneWordReachesTheModel) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    ose::SIGNAL* poke = ose::alloc(32, kC14mPokeRequest);
    std::memset(reinterpret_cast<uint8_t*>(poke) + 4, 0, 28);
    ose::put32(poke, kC14mOffAddrHigh, 0x20);
    ose::put32(poke, kC14mOffAddrLow, 0x200);
    ose::put32(poke, kC14mOffWord, 0xCAFEF00D);
    ose::send(&poke, world.c14m());
    ose::SIGNAL* reply = take_reply(world, kC14mPokeReply);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, kC14mOffStatus), 0u);
    ose::free_buf(&reply);
    EXPECT_EQ(ose::get32(hw::c14::c14_dle_memory(world.sys().model()), 0x200), 0xCAFEF00Du);
  });
}

// Requests the buffer cannot hold are answered 2 at once, or freed with a
// line when shorter than their layout; a process of another module's is
// freed with a line.
TEST(C14Status, BadReadAndWriteRequestsTouchNothing) {
  struct Case {
    const char* name;
    std::function<ose::SIGNAL*()> make;
    bool stranger;
    uint32_t status;  // of the reply; ~0: none comes
    const char* line;
  };
  const Case cases[] = {
      {"count 0", [] { return read_request(kDleWords, 0); }, false, kC14mReadRefused, nullptr},
      {"count 129", [] { return read_request(kDleWords, 129); }, false, kC14mReadRefused, nullptr},
      {"128 words in 100 bytes", [] { return read_request(kDleWords, 128, 100); }, false, kC14mReadRefused, nullptr},
      {"a read of 20 bytes", [] { return read_request(kDleWords, 1, 20); }, false, ~0u, "C14 read request from pid 0x"},
      {"a write of 20 bytes",
       [] {
         ose::SIGNAL* s = ose::alloc(20, kC14mPokeRequest);
         std::memset(reinterpret_cast<uint8_t*>(s) + 4, 0, 16);
         return s;
       },
       false, ~0u, "C14 write request from pid 0x"},
      {"a read from another module", [] { return read_request(kDleWords, 1); }, true, ~0u,
       " is not of C14M's load module: freed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      boot(world);
      const uint32_t before = C14ViProv::s_provVip->msgsSent;
      ose::SIGNAL* sig = c.make();
      const ose::SIGSELECT number = ose::get32(sig, 0);
      if (c.stranger) {
        const ose::PROCESS shell = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
        ose::set_phantom_slot(shell, 5);
        ose::send_w_s(&sig, shell, world.c14m());
      } else {
        ose::send(&sig, world.c14m());
      }
      ose::SIGNAL* reply = take_reply(world, number + 1, 50);
      if (c.status == ~0u) {
        EXPECT_EQ(reply, nullptr);
      } else {
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(ose::get32(reply, kC14mOffStatus), c.status);
      }
      if (reply != nullptr) ose::free_buf(&reply);
      if (c.line != nullptr) {
        EXPECT_NE(world.ring().find(c.line), std::string::npos) << world.ring();
      }
      EXPECT_EQ(C14ViProv::s_provVip->msgsSent, before) << "no C14 access";
      EXPECT_FALSE(c14ReadBufferInUse);
      EXPECT_FALSE(world.stopped());
    });
  }
}

// The board's status bytes on each tick: a line for an engine whose byte
// lacks one of its low three bits, the C14's byte unless it is "?", none on
// a platform without them.
TEST(C14Status, TheTickShowsTheEnginesThatAreNotWell) {
  struct Case {
    const char* name;
    uint32_t platform;
    uint8_t c14, tte, dle;
    std::vector<const char*> lines;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"all well, the C14 byte \"?\"", 8, '?', 0x07, 0x07, {}, {"C14 0x", "TTE 0x", "DLE 0x"}},
      {"the DLE's 0x05", 11, '?', 0x07, 0x05, {"DLE 0xfec00007 = 0x0005  SCREWED\n"}, {"TTE 0x", "C14 0x"}},
      {"the C14's control byte", 8, 0xF8, 0x0F, 0x07, {"C14 0xfec00004 = 0x00f8\n"}, {"TTE 0x", "DLE 0x"}},
      {"platform 5 reads nothing", 5, 0, 0, 0, {}, {"C14 0x", "TTE 0x", "DLE 0x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({.platform = c.platform}, [&](C14mWorld& world) {
      if (uint8_t* board = hw::c14::c14_map(world.sys().model(), hw::c14::kBoardRegisters, 16)) {
        board[4] = c.c14;
        board[6] = c.tte;
        board[7] = c.dle;
      }
      boot(world);
      ose::delay(5000 + 10);
      ASSERT_EQ(gC14MgrData.evtCounters.timerTicks, 1u);
      const std::string ring = world.ring();
      for (const char* line : c.lines) EXPECT_NE(ring.find(line), std::string::npos) << line << ring;
      for (const char* line : c.absent) EXPECT_EQ(ring.find(line), std::string::npos) << line << ring;
      EXPECT_FALSE(world.stopped());
    });
  }
}

}  // namespace
}  // namespace duza::c14m
