// The traffic-management kinds over the fake driver: the configuration
// records each carrier sends, a subscriber's slots in tree-search memory,
// and the counter queries with the policers' counter sets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "hal/agent/utils/np4gsx/aso_tems_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using SubTm = SvcMod_ASO_SubTm_Object;
using TmQuery = SvcMod_ASO_TmCounterQuery_Object;
using W = aso_tsm_write_s;

constexpr uint32_t kCommand = 12;

// The traffic-management module's tables with its routing of the TEMS,
// message and counter-set upcalls.
struct TmModule {
  TmModule()
      : temsRoute(npdd::np_component_t::TEMS, [this](const npdd::np_upcall_s& u) { deliver(u); }),
        msgRoute(npdd::np_component_t::MSG, [this](const npdd::np_upcall_s& u) { deliverSlots(u); }),
        mmsRoute(npdd::np_component_t::MMS, [this](const npdd::np_upcall_s& u) { deliverCounter(u); }) {
    for (SvcMod_ASO_Object_Table* t : std::initializer_list<SvcMod_ASO_Object_Table*>{
             &attrs, &flowQs, &policers, &fcs, &dpts, &queries, &ipt, &eft, &counterSets}) {
      t->addNp(kNp2 | kNp3);
      t->userHandle = temsRoute.handle;
    }
    ipt.userHandle = eft.userHandle = msgRoute.handle;
    counterSets.userHandle = mmsRoute.handle;
  }
  // The upcall type names the kind; the correlator and the NP the object.
  void deliver(const npdd::np_upcall_s& u) {
    const np_mask_t bit = np_bit(u.sourceNp);
    SvcMod_ASO_Object_Table* table = nullptr;
    switch (u.type) {
      case 30: table = &attrs; break;
      case 1:
      case 2: table = &flowQs; break;
      case 10:
      case 11: table = &policers; break;
      case 20:
      case 21:
      case 22:
      case 23: table = &fcs; break;
      case 25: table = &dpts; break;
      case 5:
      case 13:
      case 24: deliverQueryAnswer(queries, u); return;
    }
    if (!table) return;
    for (const auto& [k, o] : table->objects) {
      auto* p = static_cast<SvcMod_ASO_Persistent_Object*>(o);
      if (p->outstanding & bit) return p->upcall(bit, u.correlator, u.completion);
    }
  }
  void deliverSlots(const npdd::np_upcall_s& u) {
    const uint8_t* c = u.data + kCommand;
    SvcMod_ASO_SubTm_Object_Table& t = ose::get16(c, 6) == W::kIngressPolicerTable ? ipt : eft;
    if (SubTm* s = t.find(key(ose::get16(c, 10) / 32, u.sourceNp), 0))
      s->upcall(np_bit(u.sourceNp), u.correlator, u.completion);
  }
  void deliverCounter(const npdd::np_upcall_s& u) { deliverQueryAnswer(counterSets, u); }

  SvcMod_ASO_TmAttr_Object_Table attrs;
  SvcMod_ASO_FlowQ_Object_Table flowQs;
  SvcMod_ASO_Policer_Object_Table policers;
  SvcMod_ASO_FcConfig_Object_Table fcs;
  SvcMod_ASO_DptConfig_Object_Table dpts;
  SvcMod_ASO_TmCounterQuery_Object_Table queries;
  SvcMod_ASO_SubTm_Object_Table ipt, eft;
  SvcMod_ASO_CounterSetQuery_Object_Table counterSets;
  UpcallRoute temsRoute, msgRoute, mmsRoute;
};

class AsoTems : public AsoTest {
 protected:
  void runTm(const std::function<void()>& body) {
    runModule(tm, [&] {
      act([] {
        haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] | 1u << HAL_COMP_UTIL | 1u << HAL_COMP_SM_TM,
                               HAL_LVL_DEBUG);
      });
      body();
    });
  }
  // Sends a statistics request numbered as its reply to the object
  // process and starts its query there.
  void queryStats(ose::SIGSELECT reply, uint32_t token, uint32_t np, np_mask_t on, uint8_t clear, bool withCounterSet) {
    ose::SIGNAL* request = ose::alloc(kReplyBytes, reply);
    std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, kReplyBytes - 4, 0);
    ose::put8(request, TmQuery::kClearFlag, clear);
    ose::send(&request, process->pid);
    act([&] {
      TmQuery* q = tm->queries.add(key(token, np));
      q->requestSig = process->take(reply);
      q->tokenId = token;
      q->clear = ose::get8(q->requestSig, TmQuery::kClearFlag);
      // As the module's handler: the counter fields from 40 on start at 0.
      ose::put8(q->requestSig, TmQuery::kClearFlag, 0);
      if (withCounterSet) q->m_counterSetTable = &tm->counterSets;
      q->query(on);
    });
  }
  static constexpr ose::OSBUFSIZE kReplyBytes = 104;
  std::unique_ptr<TmModule> tm;
};

TEST_F(AsoTems, TheSlotEncodings) {
  runTm([&] {
    act([&] {
      SubTm* s = tm->ipt.add(key(1, 2));
      const struct {
        std::function<void()> set;
        uint32_t slot;
        uint16_t value;
      } cases[] = {{[&] { s->setPolCB(5, -1); }, 5, 65535},      {[&] { s->setPolCB(5, 0x7FF); }, 5, 0x3FF},
                   {[&] { s->setPolCB(6, 0x155); }, 6, 0x155},   {[&] { s->setEFQ(2, 0x123, 3); }, 2, 0x1123},
                   {[&] { s->setEFQ(2, 0xFFF, 8); }, 2, 0x3FFF}, {[&] { s->setEFQ(2, 0x123, 0); }, 2, 65535}};
      for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(s->slots[c.slot], c.value) << c.slot;
      }
      s->setPolCB(64, 1);
      s->setEFQ(64, 1, 1);
      EXPECT_EQ(s->slots[63], 65535) << "a slot beyond the 64 changes nothing";
    });
  });
}

TEST_F(AsoTems, ASubscribersSlotsAreWrittenAtItsEntryAddressOnItsNp) {
  runTm([&] {
    act([&] {
      SubTm* s = tm->ipt.add(key(3, 2));
      s->tableNumber = W::kIngressPolicerTable;
      s->setPolCB(0, 0x12);
      s->setPolCB(63, 0x34);
      s->add(np_bit(2));
    });
    settle();
    auto w = driver->callsOf(NpddCall::msg_fmt_guided_command_1s);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(Bytes(w[0].records.begin() + kCommand, w[0].records.begin() + kCommand + 20),
              (Bytes{0x50, 0, 0, 0, 1, 0, 0, 132, 2, 0, 0, 96, 0, 0, 0, 0, 4, 0, 0, 32}));
    EXPECT_EQ(w[0].targets, kNp2);
    Bytes slots(128, 0xFF);
    slots[0] = 0x00, slots[1] = 0x12, slots[126] = 0x00, slots[127] = 0x34;
    EXPECT_EQ(w[0].data, slots);
    EXPECT_EQ(tm->ipt.find(key(3, 2))->installed, kNp2);

    act([&] { tm->ipt.find(key(3, 2))->remove(kAllNps); });
    settle();
    w = driver->callsOf(NpddCall::msg_fmt_guided_command_1s);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].data, Bytes(128, 0xFF));
    EXPECT_EQ(tm->ipt.getFirst(), nullptr);
  });
}

TEST_F(AsoTems, EachCarrierSendsItsRecord) {
  static const uint8_t kAttributes[40] = {0, 7,  0,  20, 1,  2,  3,  4,  5, 6, 7, 8,
                                          9, 10, 11, 12, 13, 14, 15, 16, 0, 9, 0, 20};
  Bytes fcRecord(28), dptRecord(68);
  for (size_t i = 0; i < fcRecord.size(); ++i) fcRecord[i] = uint8_t(0x40 + i);
  for (size_t i = 0; i < dptRecord.size(); ++i) dptRecord[i] = uint8_t(0x80 + i);
  Bytes flowQ(44, 0), policer(28, 0);
  ose::put32(flowQ.data(), 0, 77);
  for (uint32_t i = 0; i < 10; ++i) ose::put32(flowQ.data(), 4 + 4 * i, 100 + i);
  ose::put32(policer.data(), 0, 600);
  policer[4] = 2;
  for (uint32_t i = 0; i < 4; ++i) ose::put32(policer.data(), 8 + 4 * i, 200 + i);

  const struct {
    const char* kind;
    std::function<void(TmModule&)> make;
    NpddCall call;
    Bytes records;
    uint32_t count, direction;
  } cases[] = {
      {"attributes",
       [](TmModule& m) {
         auto* a = m.attrs.add(key(0));
         a->attributeCount = 2;
         a->attributeList = kAttributes;
         a->add(kAllNps);
       },
       NpddCall::tems_attribute_configure, Bytes(kAttributes, kAttributes + 40), 2, 0},
      {"flow queue",
       [](TmModule& m) {
         auto* f = m.flowQs.add(key(77));
         f->tokenId = 77;
         for (uint32_t i = 0; i < 10; ++i) f->parms[i] = 100 + i;
         f->add(kAllNps);
       },
       NpddCall::tems_flowQ_configure, flowQ, 1, 0},
      {"policer",
       [](TmModule& m) {
         auto* p = m.policers.add(key(600));
         p->policerIndex = 600;
         p->mode = 2;
         for (uint32_t i = 0; i < 4; ++i) p->parms[i] = 200 + i;
         p->add(kAllNps);
       },
       NpddCall::tems_policer_configure, policer, 1, 0},
      {"global flow control",
       [&](TmModule& m) {
         auto* f = m.fcs.add(key(0, 0));
         f->record.assign(fcRecord.data(), 28);
         f->add(kAllNps);
       },
       NpddCall::tems_fC_global_config, fcRecord, 0, 0},
      {"ingress free queue",
       [&](TmModule& m) {
         auto* f = m.fcs.add(key(1, 0));
         f->record.assign(fcRecord.data(), 28);
         f->add(kAllNps);
       },
       NpddCall::tems_fC_ingress_freeQ_config, fcRecord, 0, 0},
      {"egress free queue",
       [&](TmModule& m) {
         auto* f = m.fcs.add(key(2, 0));
         f->record.assign(fcRecord.data(), 28);
         f->add(kAllNps);
       },
       NpddCall::tems_fC_egress_freeQ_config, fcRecord, 0, 0},
      {"NP queues",
       [&](TmModule& m) {
         auto* f = m.fcs.add(key(3, 5));
         f->record.assign(fcRecord.data(), 28);
         f->add(kAllNps);
       },
       NpddCall::tems_fC_tnpQ_config, fcRecord, 1, 0},
      {"discard probabilities, egress",
       [&](TmModule& m) {
         auto* d = m.dpts.add(key(4, 1));
         d->record.assign(dptRecord.data(), 68);
         d->add(kAllNps);
       },
       NpddCall::tems_fC_dpt_download, dptRecord, 1, 1},
      {"discard probabilities, ingress",
       [&](TmModule& m) {
         auto* d = m.dpts.add(key(4, 0));
         d->record.assign(dptRecord.data(), 68);
         d->add(kAllNps);
       },
       NpddCall::tems_fC_dpt_download, dptRecord, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    runTm([&] {
      act([&] { c.make(*tm); });
      settle();
      ASSERT_EQ(driver->calls.size(), 1u);
      const FakeNpdd::Call& call = driver->calls[0];
      EXPECT_EQ(call.call, c.call);
      EXPECT_EQ(call.records, c.records);
      EXPECT_EQ(call.targets, kNp2 | kNp3);
      if (c.count) {
        EXPECT_EQ(call.count, c.count);
      }
      if (c.call == NpddCall::tems_fC_dpt_download) {
        EXPECT_EQ(call.args[0], c.direction);
      }
    });
  }
}

TEST_F(AsoTems, AFlowQueueModifySendsEveryField) {
  runTm([&] {
    act([&] {
      auto* f = tm->flowQs.add(key(9, 2));
      f->tokenId = 9;
      for (uint32_t i = 0; i < 10; ++i) f->parms[i] = 0x1000 + i;
      f->add(kAllNps);
    });
    settle();
    act([&] { tm->flowQs.find(key(9, 2))->modify(kAllNps); });
    settle();
    auto updates = driver->callsOf(NpddCall::tems_flowQ_update);
    ASSERT_EQ(updates.size(), 1u);
    Bytes expected(48, 0);
    ose::put32(expected.data(), 0, 9);
    ose::put32(expected.data(), 4, 255);
    for (uint32_t i = 0; i < 10; ++i) ose::put32(expected.data(), 8 + 4 * i, 0x1000 + i);
    EXPECT_EQ(updates[0].records, expected);
    EXPECT_EQ(updates[0].count, 1u);
  });
}

TEST_F(AsoTems, CarriersWithoutTheirDataOrWithABadKeySendNothing) {
  const struct {
    const char* kind;
    std::function<void(TmModule&)> make;
    const char* trace;
  } cases[] = {
      {"attributes", [](TmModule& m) { m.attrs.add(key(0))->add(kAllNps); },
       "SvcMod_ASO_TmAttr_Object: add without object data!!"},
      {"flow control", [](TmModule& m) { m.fcs.add(key(1))->add(kAllNps); },
       "SvcMod_ASO_FcConfig_Object: add without object data!!"},
      {"discard probabilities", [](TmModule& m) { m.dpts.add(key(1))->add(kAllNps); },
       "SvcMod_ASO_DptConfig_Object: add without object data!!"},
      {"bad key",
       [](TmModule& m) {
         auto* f = m.fcs.add(key(4, 0));
         const uint8_t record[28] = {1};
         f->record.assign(record, 28);
         f->add(kAllNps);
       },
       "Bogus key??? (4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    runTm([&] {
      act([&] { c.make(*tm); });
      settle();
      EXPECT_EQ(driver->calls.size(), 0u);
      EXPECT_EQ(ringCount(c.trace), 1);
    });
  }
}

TEST_F(AsoTems, CounterQueriesAddTheNpsPairsAtTheirOffsets) {
  // The answer's words: the completion code, the token, then counters whose
  // high words carry frames above their low byte.
  const std::vector<uint32_t> w = {0, 5, 0x201, 0x100, 0x402, 0x200, 0x603, 0x300, 0x804, 0x400, 0xA05, 0x500, 0xC06};
  Bytes answer(4 * w.size());
  for (size_t i = 0; i < w.size(); ++i) ose::put32(answer.data(), 4 * i, w[i]);
  auto pair = [&](uint32_t high, uint32_t low) { return uint64_t(w[high]) << 32 | w[low]; };
  auto bytesOf = [&](uint32_t high, uint32_t low) { return uint64_t(w[high] & 0xFF) << 32 | w[low]; };
  auto framesOf = [&](uint32_t high) { return w[high] >> 8; };
  const struct {
    ose::SIGSELECT reply;
    NpddCall call;
    std::vector<std::pair<uint32_t, uint64_t>> u64;  // offset, one NP's value
    std::vector<std::pair<uint32_t, uint32_t>> u32;
  } cases[] = {
      {TmQuery::kPolicerStats,
       NpddCall::tems_policer_queryCounters,
       {{80, pair(2, 3)}, {88, pair(4, 5)}, {96, pair(6, 7)}},
       {}},
      {TmQuery::kFlowQStats,
       NpddCall::tems_flowQ_queryCounters,
       {{40, bytesOf(2, 3)}, {56, pair(4, 5)}, {64, pair(6, 7)}},
       {{48, framesOf(2)}}},
      {TmQuery::kNpQueueStats,
       NpddCall::tems_fC_tnpQ_queryCounters,
       {{40, bytesOf(5, 6)},
        {56, pair(3, 4)},
        {64, pair(1, 2)},
        {72, bytesOf(11, 12)},
        {88, pair(9, 10)},
        {96, pair(7, 8)}},
       {{48, framesOf(5)}, {80, framesOf(11)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    runTm([&] {
      FakeNpdd::Answer a;
      a.build = [&](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) { u.data = answer; };
      driver->answer(c.call, a);
      queryStats(c.reply, 5, 0, kAllNps, 1, false);
      settle();
      auto calls = driver->callsOf(c.call);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].records, (Bytes{0, 0, 0, 5, 1, 0, 0, 0})) << "the token id and the clear flag";
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{c.reply});
      ASSERT_NE(reply, nullptr);
      for (const auto& [offset, value] : c.u64) EXPECT_EQ(ose::get64(reply, offset), 2 * value) << offset;
      for (const auto& [offset, value] : c.u32) EXPECT_EQ(ose::get32(reply, offset), 2 * value) << offset;
      ose::free_buf(&reply);
    });
  }
}

TEST_F(AsoTems, APolicersStatisticsContinueWithItsCounterSet) {
  const struct {
    const char* name;
    uint32_t policer, np;
    np_mask_t counterOn;
    uint8_t clear, temsCode, setCode;
  } cases[] = {
      {"a port's token on its NP", 600, 2, kNp2, 1, 0, 0},
      {"a shared token on every NP", 10, 0, kNp2 | kNp3, 0, 0, 0},
      {"after a failed traffic-manager read", 10, 0, kNp2 | kNp3, 0, 0x41, 0},
      {"a failed counter-set read", 600, 2, kNp2, 1, 0, 0x42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runTm([&] {
      FakeNpdd::Answer tems;
      tems.code(2, c.temsCode);
      tems.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
        u.data.assign(32, 0);
        for (uint32_t w = 2; w < 8; ++w) ose::put32(u.data.data(), 4 * w, w);
      };
      driver->answer(NpddCall::tems_policer_queryCounters, tems);
      FakeNpdd::Answer set;
      set.code(2, c.setCode);
      set.build = answerPolicerCounterSet;
      driver->answer(NpddCall::cms_read_counter, set);
      driver->answer(NpddCall::cms_read_clear_counter, set);
      queryStats(TmQuery::kPolicerStats, c.policer, c.np, kAllNps, c.clear, true);
      settle();
      auto reads = driver->callsOf(c.clear ? NpddCall::cms_read_clear_counter : NpddCall::cms_read_counter);
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].targets, c.counterOn);
      EXPECT_EQ(reads[0].records, (Bytes{32, 0, 0, 0, 0, 0, uint8_t(c.policer >> 8), uint8_t(c.policer), 3, 1, 0, 0}))
          << "set 32 at the token, four counters";
      EXPECT_EQ(callsOf(NpddCall::ipps_query_genericCounterValues), 0u);
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{TmQuery::kPolicerStats});
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), c.setCode ? 1 : 0) << "the counter set's status";
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), c.setCode);
      if (!c.setCode) expectPolicerCounterSetSums(reply, c.counterOn);
      if (!c.setCode && !c.temsCode) {
        EXPECT_EQ(ose::get64(reply, HalTmPolicerStatsReq::kHwGreenBytes), 2 * (uint64_t(2) << 32 | 3));
      }
      ose::free_buf(&reply);
      EXPECT_EQ(ose::receive_w_tmo(0, Sel{TmQuery::kPolicerStats}), nullptr) << "answered once";
      EXPECT_EQ(tm->queries.getFirst(), nullptr);
      EXPECT_EQ(tm->counterSets.getFirst(), nullptr);
    });
  }
}

TEST_F(AsoTems, AQueryOfAnUnknownReplyIsAnsweredAsFailed) {
  runTm([&] {
    queryStats(4999, 5, 0, kAllNps, 0, false);
    settle();
    EXPECT_EQ(ringCount("SvcMod_ASO_TmCounterQuery_Object: bad sigNo??? = 4999"), 1);
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{4999});
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
    EXPECT_EQ(driver->calls.size(), 0u);
  });
}

}  // namespace
}  // namespace hal::test
