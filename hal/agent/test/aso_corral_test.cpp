// The virtual-service data-path kinds over the fake driver: the
// tree-search-memory writes of each kind and the keys that find the objects
// again, the PCB formats, target tables, the NP ring, firewall MACs and the
// proxy-IP pools with their EPTs and port shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using W = aso_tsm_write_s;
using Pcb = SvcMod_ASO_PCB_Object;
using Tt = SvcMod_ASO_TT_Object;
using Pip = SvcMod_ASO_PIP_Object;

// NP n is bit 0x8000 >> n, so NPs 2, 3 and 4 give 0x2000 | 0x1000 | 0x0800 = 0x3800.
constexpr np_mask_t kNps234 = 0x3800;
// The command block of a write follows the 12-byte frame header.
constexpr uint32_t kCommand = 12;

// Lets the progress traces of the module's components through.
void traceDebug(uint32_t component) {
  // The mask starts from the initial debug mask and names UTIL again, so the traces that runAso
  // let through stay on when the extra component joins them.
  haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] | 1u << HAL_COMP_UTIL | 1u << component, HAL_LVL_DEBUG);
}

// The virtual-service module's tables on an agent of NP 2 with NPs 2 to 4,
// its routing of the message and tree upcalls, and the module's own EPT
// table and EPT and proxy-IP block pools.
struct CorralModule {
  // Both route lambdas capture `this` and use the tables, and the tables need the routes' handles.
  // The handles are therefore filled in here in the body, once every member exists.
  CorralModule()
      : agent(2, agent_plat_type_t::Vorn),
        pips(&agent.corral),
        msgRoute(npdd::np_component_t::MSG, [this](const npdd::np_upcall_s& u) { deliver(u); }),
        mmsRoute(npdd::np_component_t::MMS, [this](const npdd::np_upcall_s& u) { deliverMac(u); }) {
    // The loop also gives the firewall MACs the message handle. The line after it replaces that
    // with the tree route's handle, because their answers arrive as MMS upcalls and not as MSG
    // ones.
    for (SvcMod_ASO_Object_Table* t : tables()) {
      t->userHandle = msgRoute.handle;
      t->addNp(kNps234);
    }
    fwMacs.userHandle = mmsRoute.handle;
  }
  std::vector<SvcMod_ASO_Object_Table*> tables() { return {&pcbs, &tts, &epts, &rings, &pips, &fwMacs}; }

  // The module's message upcall: the echoed command names the object.
  void deliver(const npdd::np_upcall_s& u) {
    // The address, the last field read below, sits at bytes 10 and 11 of the command, so a usable
    // frame needs the 12-byte header and 12 bytes of command. Shorter frames are dropped.
    if (u.bytes < kCommand + 12) return;
    const uint8_t* c = u.data + kCommand;
    aso_object_key_t k;
    if (!asoTsmKey(c[0], ose::get16(c, 6), ose::get16(c, 10), k)) return;
    const np_mask_t bit = np_bit(u.sourceNp);
    // PCBs and target tables take the general upcall, since their removal is a table write too and
    // its answer has to reach the object. The other three kinds take their answers as answers to
    // an add. An answer whose object is no longer in its table is ignored.
    switch (ose::get16(c, 6)) {
      case W::kPcbTable:
        if (auto* o = pcbs.find(k, 0)) o->upcall(bit, u.correlator, u.completion);
        break;
      case W::kTargetTable:
        if (auto* o = tts.find(k, 0)) o->upcall(bit, u.correlator, u.completion);
        break;
      case W::kEptTable:
        if (auto* o = epts.find(k, 0)) o->addUpcall(bit, u.correlator, u.completion);
        break;
      case W::kNpRingTable:
        if (auto* o = rings.find(k, 0)) o->addUpcall(bit, u.correlator, u.completion);
        break;
      case W::kProxyIpTable:
        if (auto* o = pips.find(k, 0)) o->addUpcall(bit, u.correlator, u.completion);
        break;
    }
  }
  // The echoed tree record holds the source MAC at bytes 4 to 9 and the VLAN at bytes 10 and 11,
  // the layout the firewall MAC test expects of an add. Only 16 bits of VLAN come back, so an
  // object has to be keyed by the low 16 bits of its VLAN to be found.
  void deliverMac(const npdd::np_upcall_s& u) {
    if (u.bytes < 12) return;
    hal_mac_addr_s mac;
    std::copy_n(u.data + 4, 6, mac.addr);
    aso_object_key_t k;
    setMacKey(k, ose::get16(u.data, 10), mac);
    if (auto* o = fwMacs.find(k, 0)) o->upcall(np_bit(u.sourceNp), u.correlator, u.completion);
  }

  // Has to stay the first member: the three references below bind to parts of agent.corral, and
  // the proxy-IP table is constructed with its address.
  TestAnvil agent;
  SvcMod_Index_Pool& eptPool = agent.corral.m_eptPool;
  SvcMod_Index_Block_Pool& blockPool = agent.corral.m_pipBlockPool;
  SvcMod_ASO_EPT_Object_Table& epts = agent.corral.m_eptTable;
  SvcMod_ASO_PCB_Object_Table pcbs;
  SvcMod_ASO_TT_Object_Table tts;
  SvcMod_ASO_NpRing_Object_Table rings;
  SvcMod_ASO_FwMac_Object_Table fwMacs;
  SvcMod_ASO_PIP_Object_Table pips;
  // Declared last and so destroyed first, which ends the routes before the tables that their
  // lambdas reach into.
  UpcallRoute msgRoute, mmsRoute;
};

class AsoCorral : public AsoTest {
 protected:
  // Builds a new module in a fresh kernel for each call, so a test that loops over cases starts
  // every case with empty tables, an empty call list and trace counts of zero.
  void runCorral(const std::function<void()>& body) {
    runModule(corral, [&] {
      act([] { traceDebug(HAL_COMP_SM_CORRAL); });
      body();
    });
  }
  std::vector<FakeNpdd::Call> writes() const { return driver->callsOf(NpddCall::msg_fmt_guided_command_1s); }
  // The writes of one NP table.
  std::vector<FakeNpdd::Call> writesTo(uint16_t table) const {
    // The table number is at bytes 6 and 7 of the command, so a record needs 8 bytes after the
    // frame header to be considered.
    std::vector<FakeNpdd::Call> out;
    for (const FakeNpdd::Call& c : writes())
      if (c.records.size() >= kCommand + 8 && ose::get16(c.records.data(), kCommand + 6) == table) out.push_back(c);
    return out;
  }
  // A pool of `tableSize` entries at block 200 with `addresses` 10.0.0.1...
  Pip* makePool(uint8_t tableSize, uint32_t addresses) {
    // Call it inside act(), as it changes the module's objects. The size has to be set before the
    // first address, because a pool of size 0 or 1 refuses them all, and `addresses` may be at
    // most tableSize - 1.
    Pip* p = corral->pips.add(key(200));
    p->tableSize = tableSize;
    for (uint32_t i = 0; i < addresses; ++i) EXPECT_TRUE(p->addAddress(0x0A000001 + i));
    return p;
  }
  // The EPTs the module made so far.
  int eptsMade() const { return ringCount("created EPT, blockIndex"); }
  // Set only while runCorral runs its body. runModule creates and resets it in the object process,
  // so pointers to its objects must not be kept beyond the body.
  std::unique_ptr<CorralModule> corral;
};

// The 20 bytes of a command block before its data address.
Bytes block(uint8_t code, uint16_t table, uint16_t address, uint8_t size, uint16_t count) {
  // Numbers are big-endian: the table at bytes 6 and 7, the address at 10 and 11, the entry size
  // at 16 and the entry count at 18 and 19. The 1 at byte 4 and the 2 at byte 8 are the same for
  // every kind.
  return Bytes{
      code, 0, 0, 0, 1,    0, uint8_t(table >> 8), uint8_t(table), 2, 0, uint8_t(address >> 8), uint8_t(address),
      0,    0, 0, 0, size, 0, uint8_t(count >> 8), uint8_t(count)};
}

Bytes commandOf(const FakeNpdd::Call& c) {
  // A record too short for a whole command gives an empty result, which fails the comparison with
  // block() instead of reading past the end.
  return c.records.size() >= kCommand + 20 ? Bytes(c.records.begin() + kCommand, c.records.begin() + kCommand + 20)
                                           : Bytes{};
}

// Each case makes one object, adds it to NPs 2 to 4 and lets the fake driver answer. The write is
// compared byte for byte, and the answers then have to come back through CorralModule::deliver,
// which knows the object only by the key taken from the echoed command.
TEST_F(AsoCorral, EachKindWritesItsBlockAndItsAnswersFindItAgain) {
  const struct {
    const char* kind;
    std::function<SvcMod_ASO_Persistent_Object*(CorralModule&)> make;
    Bytes command;
    size_t dataBytes;
    uint8_t destType;
  } cases[] = {
      {"PCB",
       [](CorralModule& m) {
         Pcb* p = m.pcbs.add(key(0x2345));
         p->pcbIndex = 0x2345;
         return p;
       },
       block(0x50, 130, 0x2345, 32, 1), 32, npdd::NP_DEST_NP_MASK},
      {"target table",
       [](CorralModule& m) {
         Tt* t = m.tts.add(key(0x105));
         // A block covers 16 addresses, so block 0x105 starts at 0x1050. The size is in bytes: 3 *
         // 32 makes the entry count of 3 in the command.
         t->blockIndex = 0x105;
         t->size = 3 * 32;
         return t;
       },
       block(0x50, 129, 0x1050, 32, 3), 96, npdd::NP_DEST_NP_MASK},
      {"EPT", [](CorralModule& m) { return m.epts.add(key(3)); }, block(0xD0, 131, 384, 64, 128), 64,
       npdd::NP_DEST_NP_MASK},
      {"ring", [](CorralModule& m) { return m.rings.add(key(0)); }, block(0x50, 134, 0, 8, 16), 128,
       npdd::NP_DEST_NP_MASK},
      {"proxy-IP table",
       [](CorralModule& m) {
         Pip* p = m.pips.add(key(0x41));
         p->tableSize = 2;
         return p;
       },
       block(0x50, 135, 0x0041, 16, 2), 32, npdd::NP_DEST_ONE_NP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    runCorral([&] {
      SvcMod_ASO_Persistent_Object* o = nullptr;
      act([&] {
        o = c.make(*corral);
        o->add(kNps234);
      });
      settle();
      auto w = writes();
      // The proxy-IP table differs from NP to NP in its port ranges, so it goes out as one write
      // for each of the three NPs. The other kinds send the same data to all and need one write to
      // the mask.
      const size_t expected = c.destType == npdd::NP_DEST_ONE_NP ? 3 : 1;
      ASSERT_EQ(w.size(), expected);
      for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(commandOf(w[i]), c.command);
        EXPECT_EQ(Bytes(w[i].records.begin(), w[i].records.begin() + kCommand), Bytes(kCommand, 0));
        EXPECT_EQ(w[i].data.size(), c.dataBytes);
        EXPECT_EQ(w[i].destType, c.destType);
        const uint16_t target = c.destType == npdd::NP_DEST_ONE_NP ? uint16_t(2 + i) : kNps234;
        EXPECT_EQ(w[i].target, target) << "one write per NP, in NP order, or one for the mask";
      }
      // `installed` shows that the answers were good and `outstanding` that none is still awaited.
      // A key that deliver() could not resolve would leave both wrong and the retry timer running.
      EXPECT_EQ(o->installed, kNps234);
      EXPECT_EQ(o->outstanding, 0) << "every NP's answer found the object by its key";
      EXPECT_FALSE(o->retryTimer.running);
    });
  }
}

// Turns addresses back into keys: a target table's is divided by 16 (0x50 gives 5), an EPT's by
// 128 (384 gives 3), and the PCB, ring and proxy-IP addresses are the key itself. The code has to
// suit the table as well: 0xD0 goes with table 131 only and 0x50 with the others, so 0x50 on 131
// finds nothing.
TEST_F(AsoCorral, TheUpcallKeysOfTheEchoedCommands) {
  const struct {
    uint8_t command;
    uint16_t table, address;
    bool found;
    uint32_t first;
  } cases[] = {{0x50, 129, 0x0050, true, 5},  {0x50, 130, 0x2345, true, 0x2345}, {0x50, 134, 0, true, 0},
               {0x50, 135, 0x41, true, 0x41}, {0xD0, 131, 384, true, 3},         {0x50, 131, 384, false, 0},
               {0xD0, 130, 16, false, 0},     {0x42, 129, 16, false, 0},         {0x50, 132, 96, false, 0}};
  for (const auto& c : cases) {
    aso_object_key_t k;
    EXPECT_EQ(asoTsmKey(c.command, c.table, c.address, k), c.found) << c.table;
    // The key is looked at only on success, as it has no expected value when the command was not
    // recognised.
    if (c.found) {
      EXPECT_EQ(k.first, c.first) << c.table;
    }
  }
}

// ---------------------------------------------------------------------------
// PCBs

TEST_F(AsoCorral, ANewPcbIsWrittenUninitialisedAndSoAgainOnRemove) {
  // Follows one PCB through three writes: the first before it has a type, the second with a type
  // and a field, the third on removal. The first and the third carry the same block, 15 in byte 0
  // and zeros after it.
  runCorral([&] {
    act([&] {
      Pcb* p = corral->pcbs.add(key(7));
      p->pcbIndex = 7;
      p->add(kAllNps);
    });
    settle();
    Bytes uninitialised(32, 0);
    uninitialised[0] = 15;
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].data, uninitialised);
    EXPECT_EQ(ringCount("PCB is not yet initialized"), 1);

    // The object is looked up again in each act() and no pointer is carried along, since a removed
    // PCB leaves its table as soon as the NPs have answered.
    act([&] {
      Pcb* p = corral->pcbs.find(key(7));
      // The type byte comes first: setField looks a name up among the fields of the type in
      // pcb[0].
      p->pcb[0] = Pcb::L4VS;
      p->setField("vip", 0x0A000001);
      p->add(kAllNps);
    });
    settle();
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[1].data[0], Pcb::L4VS);
    act([&] { corral->pcbs.find(key(7))->remove(kAllNps); });
    settle();
    ASSERT_EQ(writes().size(), 3u);
    EXPECT_EQ(writes()[2].data, uninitialised);
    EXPECT_EQ(corral->pcbs.getFirst(), nullptr) << "gone once its NPs answered the removal";
  });
}

// Sets every field of each type by name and compares the whole 32-byte block, so a field at a
// wrong offset, of a wrong width or running into its neighbour shows up.
TEST_F(AsoCorral, EachPcbTypeCarriesItsFieldsAtTheirOffsets) {
  struct F {
    const char* name;
    uint8_t offset, bytes;
  };
  const std::vector<F> l4vs = {{"flags", 1, 1},     {"lbt", 2, 1},         {"numBins", 3, 2}, {"dlctx", 5, 2},
                               {"ttAddress", 7, 2}, {"redirect", 9, 4},    {"ring", 13, 1},   {"ffm", 14, 1},
                               {"polCB", 15, 2},    {"subscriber", 17, 1}, {"realm", 18, 1},  {"vip", 19, 4},
                               {"vport", 23, 2}};
  // Shared by L5VS and L5RS. The order here only decides which value a field gets, so `subscriber`
  // at offset 31 may stand before fields with lower offsets. Names have to match exactly: this
  // type has `dlCtx` where L4VS has `dlctx`.
  const std::vector<F> l5 = {{"lbt", 2, 1},         {"numBins", 3, 2}, {"ttAddress", 5, 2}, {"redirect", 7, 4},
                             {"dlCtx", 11, 2},      {"ring", 13, 1},   {"ffm", 14, 1},      {"polCB", 15, 2},
                             {"subscriber", 31, 1}, {"ub1", 17, 2},    {"nsh1", 19, 4},     {"tb1", 23, 2},
                             {"nsh2", 25, 4},       {"tb2", 29, 2}};
  const struct {
    uint8_t type;
    std::vector<F> fields;
  } cases[] = {
      {Pcb::L4VS, l4vs},
      {Pcb::L4RS,
       {{"vsRealm", 2, 1},
        {"vport", 3, 2},
        {"vsDlctx", 5, 2},
        {"vip", 7, 4},
        {"redirect", 11, 4},
        {"vsPcb", 15, 2},
        {"pipIdx", 17, 2},
        {"rip", 19, 4},
        {"rsRealm", 24, 1},
        {"rport", 25, 2},
        {"rsDlctx", 27, 2},
        {"subscriber", 29, 1}}},
      {Pcb::L5VS, l5},
      {Pcb::L5RS, l5},
      {Pcb::IN_DNAT,
       {{"realm", 2, 1},
        {"vip", 3, 4},
        {"pipIdx", 7, 2},
        {"outDlctx", 9, 2},
        {"inDlctx", 11, 2},
        {"redirect", 13, 4},
        {"outPcb", 17, 2},
        {"ring", 19, 1},
        {"subscriber", 20, 1}}},
      {Pcb::OUT_DNAT, {{"ring", 2, 1}, {"redirect", 3, 4}, {"subscriber", 7, 1}}},
      {Pcb::SNAT,
       {{"srcRealm", 2, 1},
        {"natFirst", 3, 4},
        {"natLast", 7, 4},
        {"srcFirst", 11, 4},
        {"srcLast", 15, 4},
        {"dlctx", 19, 2},
        {"outPcb", 21, 2},
        {"snatFlags", 23, 1},
        {"subscriber", 24, 1}}},
      {Pcb::VIP_SVCS, {{"realm", 2, 1}, {"redirect", 3, 4}}},
      {Pcb::TDVS, std::vector<F>(l4vs.begin(), l4vs.begin() + 10)},
      {Pcb::TDRS, {{"redirect", 2, 4}, {"subscriber", 6, 1}, {"ring", 7, 1}, {"realm", 8, 1}, {"rip", 9, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    runCorral([&] {
      Bytes expected(32, 0);
      expected[0] = c.type;
      act([&] {
        Pcb* p = corral->pcbs.add(key(9));
        p->pcbIndex = 9;
        p->pcb[0] = c.type;
        uint32_t seed = 0x11;
        for (const F& f : c.fields) {
          // Repeating the seed in all four bytes makes the expected bytes independent of field
          // width and byte order: seed 0x22 gives 0x22 in each byte of a 1-, 2- or 4-byte field.
          // With steps of 0x11 the seed stays within a byte for up to 15 fields; the longest list
          // has 14, ending at 0xEE.
          const uint32_t value = seed * 0x01010101u;
          EXPECT_TRUE(p->setField(f.name, value)) << f.name;
          for (uint32_t i = 0; i < f.bytes; ++i) expected[f.offset + i] = uint8_t(seed);
          seed += 0x11;
        }
        // TDVS has just the first ten L4VS fields and ends at `subscriber`, so `realm`, the
        // eleventh, is unknown to it. The comparison after the write also shows that a refused
        // name leaves the block unchanged.
        EXPECT_FALSE(p->setField(c.type == Pcb::TDVS ? "realm" : "noSuchField", 1)) << "a field the type lacks";
        p->add(kAllNps);
      });
      settle();
      ASSERT_EQ(writes().size(), 1u);
      EXPECT_EQ(writes()[0].data, expected);
      EXPECT_EQ(ringCount("Unsupported PCB TYPE!!!"), 0);
    });
  }
}

// Type 12 belongs to no known format. The marker in byte 31 shows that the block still goes out
// whole and is not replaced by the uninitialised one.
TEST_F(AsoCorral, APcbOfAnUnknownTypeIsTracedAndWrittenAllTheSame) {
  runCorral([&] {
    act([&] {
      Pcb* p = corral->pcbs.add(key(4));
      p->pcbIndex = 4;
      p->pcb[0] = 12;
      p->pcb[31] = 0x5A;
      p->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("Unsupported PCB TYPE!!!"), 1);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].data[0], 12);
    EXPECT_EQ(writes()[0].data[31], 0x5A);
  });
}

// Indexes come out in ascending order from 0 until the pool is empty, and then kNoIndex is
// returned. With 77 the only index given back, the next allocation has to return it.
TEST_F(AsoCorral, ThePcbTableHandsOut16384Indexes) {
  runCorral([&] {
    act([&] {
      SvcMod_ASO_PCB_Object_Table& t = corral->pcbs;
      for (uint32_t i = 0; i < SvcMod_ASO_PCB_Object_Table::kPcbIndexes; ++i) ASSERT_EQ(t.allocPcbIndex(), i);
      EXPECT_EQ(t.allocPcbIndex(), SvcMod_Index_Pool::kNoIndex);
      t.freePcbIndex(77);
      EXPECT_EQ(t.allocPcbIndex(), 77u);
    });
  });
}

// ---------------------------------------------------------------------------
// Target tables

TEST_F(AsoCorral, ATargetTableTracesItsEntriesUpToTheLastBound) {
  runCorral([&] {
    act([&] {
      Tt* t = corral->tts.add(key(2));
      // A table has 16 entries, 0 to 15, and the accessor returns null beyond them, so callers
      // with a computed index have to check the result.
      EXPECT_EQ(t->getTargetTablePtr(15), t->entries[15]);
      EXPECT_EQ(t->getTargetTablePtr(16), nullptr);
      t->blockIndex = 2;
      t->size = 4 * 32;
      t->ttType = Tt::L4TT;
      // In an entry the lower bound is at byte 0, the upper bound at 2 and the server address at
      // 4. Entries 0 and 1 split the range into 0 to 32767 and 32768 to 65535. Entry 2 also ends
      // at 0xFFFF, but the trace has already stopped at entry 1.
      ose::put16(t->getTargetTablePtr(0), 2, 0x7FFF);
      ose::put16(t->getTargetTablePtr(1), 0, 0x8000);
      ose::put16(t->getTargetTablePtr(1), 2, 0xFFFF);
      ose::put16(t->getTargetTablePtr(2), 2, 0xFFFF);
      ose::put32(t->getTargetTablePtr(1), 4, 0x0A000002);
      t->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("entry 0: lb: 0, ub: 32767"), 1);
    EXPECT_EQ(ringCount("entry 1: lb: 32768, ub: 65535, rs: 10.0.0.2"), 1);
    EXPECT_EQ(ringCount("entry 2:"), 0) << "the trace ends at the first upper bound 0xFFFF";
    ASSERT_EQ(writes().size(), 1u);
    // Block 2 starts at address 2 * 16 = 32. The count is 4 although the trace covered two
    // entries: the size decides what is written, not the bounds.
    EXPECT_EQ(commandOf(writes()[0]), block(0x50, 129, 32, 32, 4));
    EXPECT_EQ(ose::get32(writes()[0].data.data(), 32 + 4), 0x0A000002u);
  });
}

// The type affects the trace and not the write. A table without a type goes out as the zeros it
// holds, one of unknown type 7 with its contents, and removal overwrites the same two entries with
// zeros.
TEST_F(AsoCorral, AnUninitialisedTargetTableIsWrittenAllZeroAndRemovalClearsIt) {
  runCorral([&] {
    act([&] {
      Tt* t = corral->tts.add(key(1));
      t->blockIndex = 1;
      t->size = 2 * 32;
      t->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("TT not yet initialized"), 1);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].data, Bytes(64, 0));

    act([&] {
      Tt* t = corral->tts.find(key(1));
      t->ttType = 7;
      t->entries[0][5] = 9;
      t->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("unrecognized Target Table type??: 7"), 1);
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[1].data[5], 9) << "written whatever the type";

    act([&] { corral->tts.find(key(1))->remove(kAllNps); });
    settle();
    ASSERT_EQ(writes().size(), 3u);
    EXPECT_EQ(writes()[2].data, Bytes(64, 0));
  });
}

// Two limits meet here: 0x1000 * 16 = 65536 wraps to address 0 in the 16-bit field, and the 40
// entries asked for are cut to 16, which gives 512 bytes of data.
TEST_F(AsoCorral, ATargetTableBeyondItsBlockWritesTheBlockOnly) {
  runCorral([&] {
    act([&] {
      Tt* t = corral->tts.add(key(0x1000));
      t->blockIndex = 0x1000;
      t->size = 40 * 32;
      t->add(kAllNps);
    });
    settle();
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(commandOf(writes()[0]), block(0x50, 129, 0, 32, 16)) << "block × 16 modulo 65536, 16 entries at most";
    EXPECT_EQ(writes()[0].data.size(), 16u * 32);
  });
}

// ---------------------------------------------------------------------------
// The ring

TEST_F(AsoCorral, TheRingSetsAndClearsNpsInAnEntry) {
  // The ring keeps its NP mask with NP 0 in the lowest bit, the reverse of np_mask_t: NPs 2 to 4
  // are 0x3800 to the agent and 0x001C in the entry. Entries are 8 bytes long, so entry 1 starts
  // at byte 8. Changing an entry writes the ring by itself, with no separate add().
  runCorral([&] {
    SvcMod_ASO_NpRing_Object* ring = nullptr;
    act([&] {
      ring = corral->rings.add(key(0));
      ring->addNpsToRing(1, kNps234);
    });
    settle();
    ASSERT_EQ(writes().size(), 1u);
    const Bytes data = writes()[0].data;
    ASSERT_EQ(data.size(), 128u);
    EXPECT_EQ(ose::get16(data.data(), 8), 0x001C);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(data[8 * i + 4], i) << "each entry its number";
    EXPECT_EQ(ringCount("asoAdd NP Ring table entry: 1, npmask(lsb = np0): 0x001C"), 1);

    act([&] {
      ring->addNpsToRing(16, kNps234);
      ring->removeNpsFromRing(16, kNps234);
    });
    settle();
    EXPECT_EQ(writes().size(), 1u) << "a ring index of 16 changes nothing";

    // Clearing NP 3 takes bit 3 out of the entry: 0x001C less 0x0008 leaves 0x0014, with NPs 2 and
    // 4 untouched.
    act([&] { ring->removeNpsFromRing(1, kNp3); });
    settle();
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(ose::get16(writes()[1].data.data(), 8), 0x0014);
    EXPECT_STREQ(corral->rings.getObjectType(), "SvcMod_ASO_NpRing_Object_Table");
    EXPECT_STREQ(ring->type(), "SvcMod_ASO_NpRing_Object_Table");
  });
}

// ---------------------------------------------------------------------------
// Firewall MACs

TEST_F(AsoCorral, AFirewallMacIsATreeEntryOfVlanAndSourceMac) {
  // The VLAN and the PCB index are deliberately wider than 16 bits. The tree record holds their
  // low halves, 0x0064 and 0x2345, while the trace prints them in full as 65636 and 74565 and the
  // MAC bytes in decimal.
  runCorral([&] {
    const hal_mac_addr_s mac{{0x00, 0x10, 0x20, 0x30, 0x40, 0x50}};
    act([&] {
      aso_object_key_t k;
      // The key takes the VLAN's low 16 bits, 0x0064 and not 0x10064, because that is what
      // deliverMac reads from the echoed record. With another key the answer would not find the
      // object.
      setMacKey(k, 0x0064, mac);
      SvcMod_ASO_FwMac_Object* m = corral->fwMacs.add(k);
      m->sourceMac = mac;
      m->vlanId = 0x10064;
      m->pcbIndex = 0x12345;
      m->add(kAllNps);
    });
    settle();
    auto adds = driver->callsOf(NpddCall::tms_add_an_entry);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].records, (Bytes{0, 20, 0,    48,   0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x00, 0x64,
                                      0, 2,  0x23, 0x45, 0,    0,    0,    0,    0,    0,    0,    0}));
    // The object was added with kAllNps, but only the NPs its table serves are addressed.
    EXPECT_EQ(adds[0].targets, kNps234);
    EXPECT_EQ(ringCount("FwlbMac add vlan: 65636, sa: 00:16:32:48:64:80, pcb: 74565"), 1);

    act([&] { static_cast<SvcMod_ASO_FwMac_Object*>(corral->fwMacs.getFirst())->remove(kAllNps); });
    settle();
    auto deletes = driver->callsOf(NpddCall::tms_delete_an_entry);
    ASSERT_EQ(deletes.size(), 1u);
    // A delete repeats the first 12 bytes of the add, which identify the entry, and leaves the 12
    // bytes after them zero.
    EXPECT_EQ(deletes[0].records, (Bytes{0, 20, 0, 48, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x00, 0x64,
                                         0, 0,  0, 0,  0,    0,    0,    0,    0,    0,    0,    0}));
    EXPECT_EQ(corral->fwMacs.getFirst(), nullptr);
  });
}

// ---------------------------------------------------------------------------
// Proxy-IP pools

// An active entry of a proxy-IP table.
Bytes pipEntry(uint32_t address, uint16_t first, uint16_t last, uint16_t ept) {
  // The first port stands three times, at bytes 4, 10 and 14, with the last port at 6 and the EPT
  // index at 8. Bytes 12 and 13 stay zero.
  Bytes e(16, 0);
  ose::put32(e.data(), 0, address);
  ose::put16(e.data(), 4, first);
  ose::put16(e.data(), 6, last);
  ose::put16(e.data(), 8, ept);
  ose::put16(e.data(), 10, first);
  ose::put16(e.data(), 14, first);
  return e;
}
Bytes emptyPipEntry() {
  // An unused entry is zero except for its EPT index, which is 0xFFFF.
  Bytes e(16, 0);
  e[8] = e[9] = 0xFF;
  return e;
}
Bytes entryOf(const Bytes& table, uint32_t i) { return Bytes(table.begin() + 16 * i, table.begin() + 16 * (i + 1)); }

// The 64510 ports from 1025 to 65534 are divided evenly among the NPs being added. Three NPs get
// 64510 / 3 = 21503 each, so the first range is 1025 to 22527, and the one port left over, 65534,
// is given to none. A single NP gets them all.
TEST_F(AsoCorral, EachPendingNpGetsItsShareOfTheSourcePorts) {
  const struct {
    const char* nps;
    np_mask_t mask;
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
  } cases[] = {{"NPs 2, 3, 4", kNps234, {{1025, 22527}, {22528, 44030}, {44031, 65533}}},
               {"NP 2 alone", kNp2, {{1025, 65534}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nps);
    runCorral([&] {
      act([&] {
        Pip* p = makePool(65, 2);
        p->add(c.mask);
      });
      settle();
      auto w = writesTo(W::kProxyIpTable);
      ASSERT_EQ(w.size(), c.ranges.size());
      const uint32_t ept0 = corral->pips.find(key(200))->getEptIndex(0);
      const uint32_t ept1 = corral->pips.find(key(200))->getEptIndex(1);
      for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].target, 2 + i);
        // Every write carries the whole table, 65 entries of 16 bytes, so the entries after the
        // two addresses are overwritten as empty, up to the last one, 64.
        ASSERT_EQ(w[i].data.size(), 65u * 16);
        const auto [first, last] = c.ranges[i];
        EXPECT_EQ(entryOf(w[i].data, 0), pipEntry(0x0A000001, first, last, uint16_t(ept0)));
        EXPECT_EQ(entryOf(w[i].data, 1), pipEntry(0x0A000002, first, last, uint16_t(ept1)));
        EXPECT_EQ(entryOf(w[i].data, 64), emptyPipEntry());
      }
      EXPECT_EQ(corral->pips.find(key(200))->installed, c.mask);
    });
  }
}

// With a table size of 65 the 64th address is the last to fit. The refused one is traced and makes
// no EPT, so the EPT count stays at 64. Each address adds 64510 ports.
TEST_F(AsoCorral, APoolHoldsOneAddressFewerThanItsTable) {
  runCorral([&] {
    act([&] {
      Pip* p = makePool(65, 64);
      EXPECT_FALSE(p->addAddress(0x0B000000));
      EXPECT_EQ(p->activeCount, 64);
      EXPECT_EQ(p->getPortsInPool(), 64u * 64510);
    });
    EXPECT_EQ(ringCount("pip pool max'd out"), 1);
    EXPECT_EQ(eptsMade(), 64);
    EXPECT_EQ(corral->epts.objectCount, 64u);
  });
}

// As a pool holds one address fewer than its table, size 1 has no room and is treated like the
// unset size 0. Adding, removing and quiescing each refuse and trace, which makes the three traces
// per size.
TEST_F(AsoCorral, APoolWithoutItsSizeRefusesEveryAddress) {
  for (uint8_t size : {0, 1}) {
    runCorral([&] {
      act([&] {
        Pip* p = corral->pips.add(key(200));
        p->tableSize = size;
        EXPECT_FALSE(p->addAddress(0x0A000001));
        EXPECT_FALSE(p->rmAddress(0x0A000001));
        EXPECT_FALSE(p->quiesceAddress(0x0A000001));
        EXPECT_EQ(p->activeCount, 0);
      });
      EXPECT_EQ(ringCount("max pool size not set"), 3);
      EXPECT_EQ(eptsMade(), 0);
    });
  }
}

// Quiescing keeps the address, its slot and its EPT in the pool and only leaves it out of the
// writes. Adding it again clears the flag and reuses the EPT, and the pool then counts 3 * 64510 =
// 193530 ports.
TEST_F(AsoCorral, AQuiescedAddressIsLeftOutAndComesBackWithItsEpt) {
  runCorral([&] {
    act([&] {
      Pip* p = makePool(65, 3);
      EXPECT_TRUE(p->quiesceAddress(0x0A000003));
      EXPECT_FALSE(p->quiesceAddress(0x0A0000FF));
      p->add(kNp2);
    });
    settle();
    EXPECT_EQ(ringCount("address 10.0.0.255 not in pip pool??"), 1);
    EXPECT_EQ(ringCount("skipping quiesced PIP ip: 10.0.0.3"), 1);
    auto w = writesTo(W::kProxyIpTable);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(ose::get32(w[0].data.data(), 16), 0x0A000002u);
    EXPECT_EQ(entryOf(w[0].data, 2), emptyPipEntry()) << "the quiesced address is absent";

    SvcMod_ASO_EPT_Object* ept = nullptr;
    act([&] {
      Pip* p = corral->pips.find(key(200));
      // Read before the address is added again, so that the comparison below shows the slot still
      // has the same EPT and not a new one.
      ept = p->slots[2].ept;
      EXPECT_TRUE(p->addAddress(0x0A000003));
      EXPECT_EQ(p->slots[2].quiesced, 0);
      EXPECT_EQ(p->slots[2].ept, ept);
      EXPECT_EQ(p->activeCount, 3);
      EXPECT_EQ(p->getPortsInPool(), 193530u);
    });
    EXPECT_EQ(eptsMade(), 3) << "no new EPT for a quiesced address";
  });
}

TEST_F(AsoCorral, RemovingAnAddressMovesTheFollowingOnesDown) {
  runCorral([&] {
    act([&] {
      Pip* p = makePool(65, 3);
      SvcMod_ASO_EPT_Object* first = p->slots[0].ept;
      SvcMod_ASO_EPT_Object* third = p->slots[2].ept;
      // Has to be read before the removal: afterwards slot 1 holds the third address and its EPT.
      const uint32_t second = p->getEptIndex(1);
      EXPECT_TRUE(p->rmAddress(0x0A000002));
      EXPECT_EQ(p->activeCount, 2);
      EXPECT_EQ(p->slots[0].address, 0x0A000001u);
      EXPECT_EQ(p->slots[0].ept, first);
      EXPECT_EQ(p->slots[1].address, 0x0A000003u);
      EXPECT_EQ(p->slots[1].ept, third);
      EXPECT_EQ(p->slots[2].ept, nullptr);
      EXPECT_EQ(p->getEptIndex(2), SvcMod_Index_Pool::kNoIndex);
      // Index 1 lay between two used ones, so getting it back from the pool shows it was freed. It
      // is returned at once, as this allocation is only a probe.
      EXPECT_EQ(corral->eptPool.allocFromPool(), second) << "the removed address's EPT index is free";
      corral->eptPool.freeToPool(second);
      EXPECT_FALSE(p->rmAddress(0x0A000002));
    });
    EXPECT_EQ(ringCount("address 10.0.0.2 not in pip pool??"), 1);
  });
}

TEST_F(AsoCorral, DestroyingAPoolGivesBackItsEptsAndItsBlock) {
  runCorral([&] {
    act([&] {
      // The pool's own block, 200 to 264, is the one taken.
      ASSERT_EQ(corral->blockPool.allocBlockFromPool(265), 0u);
      corral->blockPool.freeBlockToPool(0, 200);
      Pip* p = makePool(65, 3);
      p->add(kNps234);
    });
    settle();
    EXPECT_EQ(corral->epts.objectCount, 3u);
    act([&] { corral->pips.find(key(200))->remove(kAllNps); });
    settle();
    EXPECT_EQ(corral->pips.getFirst(), nullptr);
    EXPECT_EQ(corral->epts.getFirst(), nullptr) << "the EPTs left their table";
    act([&] {
      EXPECT_EQ(corral->eptPool.allocFromPool(), 0u) << "the EPT indexes are free again";
      // A run of 265 starting at 0 is possible only if 200 to 264 are free again, so this one
      // allocation shows that the pool returned its whole block.
      EXPECT_EQ(corral->blockPool.allocBlockFromPool(265), 0u) << "and so is the pool's block";
    });
  });
}

// Calls asoAdd directly with masks that disagree with pendingAdd. One NP too many refuses the
// whole request, so NP 2 gets no write although it was pending. An empty mask is refused with a
// trace of its own.
TEST_F(AsoCorral, AnAddNamingAnNpNotPendingIsRefused) {
  runCorral([&] {
    act([&] {
      Pip* p = makePool(2, 1);
      p->pendingAdd = kNp2;
      EXPECT_FALSE(p->asoAdd(kNp2 | kNp3));
      p->pendingAdd = 0;
      EXPECT_FALSE(p->asoAdd(0));
    });
    EXPECT_EQ(ringCount("NP specified on Add that is not in m_npsNeedingAdd??"), 1);
    EXPECT_EQ(ringCount("no NPs in asoAdd?"), 1);
    // Only the proxy-IP table is counted, so a write for the address's EPT would make no
    // difference here.
    EXPECT_EQ(writesTo(W::kProxyIpTable).size(), 0u);
  });
}

TEST_F(AsoCorral, ARefusedWriteIsTracedWithItsCode) {
  runCorral([&] {
    // The refusal has to be set up before the add, which calls the driver. The PCB stays in its
    // table afterwards, with no NP marked as installed.
    driver->answer(NpddCall::msg_fmt_guided_command_1s, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] {
      Pcb* p = corral->pcbs.add(key(1));
      p->pcbIndex = 1;
      p->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("np_msg_fmt_guided_command_1s error: rc = 0x00000001 (NP_RC_BADPARMS)"), 1);
    EXPECT_EQ(corral->pcbs.find(key(1))->installed, 0);
  });
}

}  // namespace
}  // namespace hal::test
