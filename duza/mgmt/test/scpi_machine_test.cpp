// The SCPI state machine of a slice: its table's cells, the response check
// against the request's transaction word and status, each family's success
// action on the slice's entities and policy memory, the health-check
// reports, the refused set state that goes on, the slice timer armed for
// every wait, and its expiry per family.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/osmapi/osmapi.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "osm_test_support.h"

namespace duza {
namespace {

using test::contains;
using test::ends_fatally;
using test::event_texts;
using test::on_runtime;

using test::Bytes;
using test::halves;
using test::Tlv;
using test::word;
using test::words;

// Room for the few short TLVs that these tests put in one response.
constexpr uint32_t kResponseBytes = 256;

ose::SIGNAL* response(const std::vector<Tlv>& tlvs, uint32_t bytes = kResponseBytes) {
  ose::SIGNAL* sig = ose::alloc(bytes, 0x1900);
  auto* msg = reinterpret_cast<uint8_t*>(sig);
  // The capacity is what remains of the signal after the kScpiTlvData bytes ahead of the list, so
  // a normal response never claims more than it holds.
  scpitlv_ResetTLVs(msg, bytes, bytes - kScpiTlvData);
  for (const Tlv& t : tlvs) scpitlv_AddTLV(msg, bytes, t.tag, uint16_t(t.value.size()), t.value.data());
  return sig;
}

// A reply to the transaction `opaque` with `status` and the TLVs given.
ose::SIGNAL* reply(uint32_t opaque, uint32_t status, std::vector<Tlv> more = {}) {
  // Transaction word and status go in front of the extra TLVs. To leave one of them out, a test
  // has to call response() itself.
  more.insert(more.begin(), {{kScpiTlvOpaque, word(opaque)}, {kScpiTlvStatus, word(status)}});
  return response(more);
}

using Entry = int (osmscpisl_SliceInfo::*)(ose::SIGNAL**);

// A slice on the machine's rows and its own wheel, waiting in `state` for
// the transaction `opaque` of entity `id`.
struct Machine {
  // Declared before the slice, so that it exists when init takes its address and is destroyed
  // after the slice that keeps a timer node on it.
  Timer wheel;
  std::unique_ptr<osmscpisl_SliceInfo> slice = std::make_unique<osmscpisl_SliceInfo>();

  Machine() { slice->init({3, 1}, 0, osmscpism_StateRows, &wheel, nullptr); }
  void wait(uint32_t state, uint32_t opaque, uint32_t id = 7) {
    // Entering the state also arms the slice timer. The two fields set afterwards stand for the
    // request in flight: the word that a response must repeat, and the entity that its success
    // action works on.
    osmscpism_EnterWaitState(slice.get(), state);
    slice->opaqueData = opaque;
    slice->currentEntityId = id;
  }
  void deliver(Entry entry, ose::SIGNAL* sig) {
    (slice.get()->*entry)(&sig);
    // A handler may take the signal over and null the pointer. Whatever it leaves is freed here,
    // so a caller of deliver() never frees its signal.
    if (sig != nullptr) ose::free_buf(&sig);
  }
};

constexpr uint32_t kOpaque = 0x00000005;
// With the high bit set the request covers all entities of its kind, and the handler ignores
// currentEntityId.
constexpr uint32_t kOpaqueAll = 0x80000006;

TEST(OsmScpiMachine, TheTableHoldsEachWaitsResponseTheAsyncSetStatesAndTheExpiries) {
  const osmscpisl_smStateCallback* rows = osmscpism_StateRows;
  for (uint32_t state = 0; state < OSMSCPISL_SMSTATE_END_STATE; ++state) {
    SCOPED_TRACE(state);
    uint32_t cells = 0;
    for (const osmscpisl_ResponseCallback cell : rows[state].responses) cells += cell != nullptr;
    // Depends on the set-state waits having consecutive values, with the RS one first and the VS
    // one last.
    const bool ownSetState =
        state >= OSMSCPISL_SMSTATE_SET_STATE_RS_RESP_WAIT && state <= OSMSCPISL_SMSTATE_SET_STATE_VS_RESP_WAIT;
    // These waits stay at five because their own response takes the place of one of the five
    // set-state cells. Any other wait adds a sixth cell for its response, and idle adds none.
    EXPECT_EQ(cells, state == 0 || ownSetState ? 5u : 6u) << "five set-state cells, and the wait's own";
    // Idle has no request in flight, hence no expiry.
    EXPECT_EQ(rows[state].timerExpiry != nullptr, state != 0);
    // Columns count from 1 while the array counts from 0, so column 14 is responses[13].
    for (uint32_t column : {2u, 5u, 8u, 11u, 14u}) EXPECT_NE(rows[state].responses[column - 1], nullptr);
  }
  EXPECT_EQ(rows[0].responses[13 - 1], nullptr) << "a configure response in idle finds an empty cell";
  // Queued work starts only from idle, which keeps a slice to one request at a time.
  EXPECT_EQ(rows[0].workQueue, idle_WorkQueueCallback);
  for (uint32_t state = 1; state < OSMSCPISL_SMSTATE_END_STATE; ++state) EXPECT_EQ(rows[state].workQueue, nullptr);
  // In the VS set-state wait a VS response is the awaited answer. In the other states, such as 21,
  // the same column holds the shared handler for a response that nobody asked for.
  EXPECT_NE(rows[22].responses[14 - 1], rows[0].responses[14 - 1]) << "the VS set-state wait has its own cell";
  EXPECT_EQ(rows[21].responses[14 - 1], rows[0].responses[14 - 1]);
  EXPECT_EQ(rows[24].timerExpiry, rows[23].timerExpiry) << "the ranges share the DLE expiry";
}

TEST(OsmScpiMachine, ResponsesAreCheckedAgainstTheRequestInFlight) {
  on_runtime([] {
    struct Case {
      const char* what;
      uint32_t state;
      Entry entry;
      std::function<ose::SIGNAL*()> incoming;
      bool fatal;
      // OSMSCPISL_SMSTATE_IDLE in this field means that the state is not compared afterwards, as
      // the check below skips it.
      uint32_t stateAfter;
      const char* event;
    };
    const Case cases[] = {
        {"the previous request's transaction word", OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureVSResponse, [] { return reply(kOpaque - 1, 0); }, true,
         OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT, "Unexpected sync response from SCPI in config VS callback  ("},
        {"no TLV 1", OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT, &osmscpisl_SliceInfo::processConfigureVSResponse,
         [] {
           // The status is good, so the missing transaction word alone must stop it.
           return response({{kScpiTlvStatus, word(0)}});
         },
         true, OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT, "Missing opaque data from SCPI in config VS callback  ("},
        {"a TLV 1 of 2 bytes counts as none", OSMSCPISL_SMSTATE_CFG_RS_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureRSResponse,
         [] {
           // A word needs four bytes. Two bytes holding the right value 5 must not be padded and
           // accepted.
           return response({{kScpiTlvOpaque, {0, 5}}});
         },
         true, OSMSCPISL_SMSTATE_CFG_RS_RESP_WAIT, "Missing opaque data from SCPI in config RS callback"},
        {"a list claiming more than its signal holds", OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureVSResponse,
         [] {
           ose::SIGNAL* sig = response({{kScpiTlvOpaque, word(kOpaque)}}, 32);
           // The capacity, the used count and TLV 1's own length all claim 4000 bytes in a signal
           // of 32. The limit must come from the signal's real size, so TLV 1 is treated as absent
           // even though its value is correct.
           ose::put32(sig, kScpiTlvCapacity, 4000);
           ose::put32(sig, kScpiTlvUsed, 4000);
           ose::put16(sig, kScpiTlvData + 2, 4000);  // TLV 1 reaching far past the signal
           return sig;
         },
         true, OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT, "Missing opaque data from SCPI in config VS callback"},
        {"no TLV 7", OSMSCPISL_SMSTATE_DECFG_QP_RESP_WAIT, &osmscpisl_SliceInfo::processDeconfigureQPResponse,
         [] {
           // The transaction word matches, so the check gets as far as the status and fails there.
           return response({{kScpiTlvOpaque, word(kOpaque)}});
         },
         true, OSMSCPISL_SMSTATE_IDLE, "No response from SCPI in deconfig QP callback  ("},
        {"status 3 on a configure", OSMSCPISL_SMSTATE_INITIAL_CFG_RS_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureRSResponse, [] { return reply(kOpaque, 3); }, true,
         OSMSCPISL_SMSTATE_INITIAL_CFG_RS_RESP_WAIT,
         "Error response from SCPI in initial config RS callback, respStatus=3  ("},
        {"a configure response in idle", OSMSCPISL_SMSTATE_IDLE, &osmscpisl_SliceInfo::processConfigureVSResponse,
         [] { return reply(kOpaque, 0); }, true, OSMSCPISL_SMSTATE_IDLE, "Unexpected FP callback ConfigVS response"},
        {"a duplicate set state in idle", OSMSCPISL_SMSTATE_IDLE, &osmscpisl_SliceInfo::processSetStateVSResponse,
         [] { return reply(kOpaque, 0); }, true, OSMSCPISL_SMSTATE_IDLE, "Unexpected VS async set state ("},
        {"a set state of another kind while waiting", OSMSCPISL_SMSTATE_SET_STATE_VS_RESP_WAIT,
         &osmscpisl_SliceInfo::processSetStateSGResponse, [] { return reply(kOpaque, 0); }, true,
         OSMSCPISL_SMSTATE_SET_STATE_VS_RESP_WAIT, "Unexpected SG async set state ("},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A new machine for each case, since a fatal end leaves the slice in the middle of its wait.
      Machine m;
      m.wait(c.state, kOpaque);
      // The idle cases go through the same wait() for their transaction word, so the timer is
      // taken off by hand to leave the slice as a real idle one.
      if (c.state == OSMSCPISL_SMSTATE_IDLE) m.slice->cancelSliceTimer();
      // The victim allocates the response: a process reads only its own buffers.
      EXPECT_EQ(ends_fatally([&] { m.deliver(c.entry, c.incoming()); }), c.fatal);
      const std::vector<std::string> seen = event_texts();
      // The event names the callback and the reason, which tells apart cases that all end fatally.
      EXPECT_TRUE(contains(seen, c.event)) << ::testing::PrintToString(seen);
      if (c.stateAfter != OSMSCPISL_SMSTATE_IDLE) {
        EXPECT_EQ(m.slice->scpiSmState, c.stateAfter) << "kept";
      }
    }
  });
}

TEST(OsmScpiMachine, ARefusedSetStateRevertsTheEntityAndGoesOn) {
  on_runtime([] {
    Machine m;
    m.slice->rsAdd(7);
    // The action only starts the activation; the response to the set state decides whether the
    // entity becomes active or goes back.
    m.slice->rsSetStateAction(7, kAdminStateActivate);
    m.wait(OSMSCPISL_SMSTATE_SET_STATE_RS_RESP_WAIT, kOpaque);
    EXPECT_EQ(m.wheel.nextTimerIsExpired(), false);
    EXPECT_EQ(m.slice->sliceTimerNode.armed, 1);
    // Status 3 is fatal for a configure but not here: the handler logs it, puts the entity back
    // and finishes the wait like a success.
    m.deliver(&osmscpisl_SliceInfo::processSetStateRSResponse, reply(kOpaque, 3));
    EXPECT_EQ(m.slice->rsGetState(7), OSMSCPISL_ENTITY_STATE_INACTIVE);
    EXPECT_EQ(m.slice->scpiSmState, OSMSCPISL_SMSTATE_IDLE);
    // With the word cleared, a late copy of the same response can no longer match a request.
    EXPECT_EQ(m.slice->opaqueData, kOsmNoOpaqueData);
    EXPECT_EQ(m.slice->sliceTimerNode.armed, 0) << "the response cancels the timer";
    EXPECT_TRUE(contains(event_texts(), "Error response from SCPI in set state RS callback, respStatus=3"));

    // A second attempt with a new transaction word shows that the refusal left both entity and
    // slice usable.
    m.slice->rsSetStateAction(7, kAdminStateActivate);
    m.wait(OSMSCPISL_SMSTATE_SET_STATE_RS_RESP_WAIT, kOpaque + 1);
    m.deliver(&osmscpisl_SliceInfo::processSetStateRSResponse, reply(kOpaque + 1, 0));
    EXPECT_EQ(m.slice->rsGetState(7), OSMSCPISL_ENTITY_STATE_ACTIVE);
    EXPECT_EQ(m.slice->scpiSmState, OSMSCPISL_SMSTATE_IDLE);
    event_texts(1);
  });
}

TEST(OsmScpiMachine, SuccessActionsUpdateTheSlicesEntitiesAndPolicyMemory) {
  on_runtime([] {
    struct Case {
      const char* what;
      uint32_t state;
      Entry entry;
      uint32_t opaque;
      std::vector<Tlv> tlvs;
      // Runs before the wait begins and gives the slice what the request would have found there.
      std::function<void(osmscpisl_SliceInfo&)> before;
      std::function<void(osmscpisl_SliceInfo&)> check;
    };
    const Case cases[] = {
        {"initial RS adds it",
         OSMSCPISL_SMSTATE_INITIAL_CFG_RS_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureRSResponse,
         kOpaque,
         {},
         [](osmscpisl_SliceInfo&) {},
         [](osmscpisl_SliceInfo& s) { EXPECT_EQ(s.rsGetState(7), OSMSCPISL_ENTITY_STATE_INACTIVE); }},
        {"initial VS stores its forwarding ids",
         OSMSCPISL_SMSTATE_INITIAL_CFG_VS_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureVSResponse,
         kOpaque,
         {{kScpiTlvSessionHandle, word(0x1234)}, {kScpiTlvNpId, halves(3, 9)}},
         [](osmscpisl_SliceInfo& s) { s.currentTteGroup = 4; },
         [](osmscpisl_SliceInfo& s) {
           // The ids come from the response: halves(3, 9) carries npId 3 in its upper half and the
           // port 9 in its lower. The group comes from the slice's own currentTteGroup, set to 4
           // above.
           const osmscpisl_vsEntityInfo* vs = s.vsData(7);
           ASSERT_NE(vs, nullptr);
           EXPECT_EQ(vs->nsh, 0x1234u);
           EXPECT_EQ(vs->npId, 3);
           EXPECT_EQ(vs->npPortId, 9);
           EXPECT_EQ(vs->tteGroupId, 4u);
         }},
        {"deconfigure all QPs",
         OSMSCPISL_SMSTATE_DECFG_QP_RESP_WAIT,
         &osmscpisl_SliceInfo::processDeconfigureQPResponse,
         kOpaqueAll,
         {},
         [](osmscpisl_SliceInfo& s) {
           // Neither id is 7, the current entity, so the list can only become empty if the high
           // bit of the word is honoured.
           s.qpAdd(1);
           s.qpAdd(2);
         },
         [](osmscpisl_SliceInfo& s) { EXPECT_TRUE(s.qpEntities.empty()); }},
        {"deconfigure one PP",
         OSMSCPISL_SMSTATE_DECFG_PP_RESP_WAIT,
         &osmscpisl_SliceInfo::processDeconfigurePPResponse,
         kOpaque,
         {},
         [](osmscpisl_SliceInfo& s) {
           // The neighbour 8 shows that without the high bit only the current entity is removed.
           s.ppAdd(7);
           s.ppAdd(8);
         },
         [](osmscpisl_SliceInfo& s) {
           EXPECT_FALSE(s.ppExist(7));
           EXPECT_TRUE(s.ppExist(8));
         }},
        {"configure SBlock without TLV 30",
         OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureSBlockResponse,
         kOpaque,
         {},
         [](osmscpisl_SliceInfo&) {},
         [](osmscpisl_SliceInfo& s) { EXPECT_EQ(s.sBlockValid, 0u); }},
        {"configure SBlock with a TLV 30 of 4 bytes",
         OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureSBlockResponse,
         kOpaque,
         {{kScpiTlvSBlock, word(0x100000)}},
         [](osmscpisl_SliceInfo&) {},
         [](osmscpisl_SliceInfo& s) { EXPECT_EQ(s.sBlockValid, 0u); }},
        {"configure SBlock",
         OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureSBlockResponse,
         kOpaque,
         {{kScpiTlvSBlock, words(0x40000000, 0x100000)}},
         [](osmscpisl_SliceInfo&) {},
         [](osmscpisl_SliceInfo& s) {
           EXPECT_EQ(s.sBlockValid, 1u);
           EXPECT_EQ(s.sBlockBase, 0x40000000u);
           // Setting up the block already takes 0x20100 bytes of it, which leaves 0xDFF00 of the
           // 0x100000 free.
           EXPECT_EQ(s.sBlockAllocator->freememory(), 0x100000u - 0x20100u);
         }},
        {"deconfigure SBlock",
         OSMSCPISL_SMSTATE_DECFG_SBLOCK_RESP_WAIT,
         &osmscpisl_SliceInfo::processDeconfigureSBlockResponse,
         kOpaque,
         {},
         [](osmscpisl_SliceInfo& s) { s.initSBlock(0x40000000, 0x100000); },
         [](osmscpisl_SliceInfo& s) { EXPECT_EQ(s.sBlockAllocator, nullptr); }},
        {"a new SG commits its program",
         OSMSCPISL_SMSTATE_INITIAL_CFG_SG_RESP_WAIT,
         &osmscpisl_SliceInfo::processConfigureSGResponse,
         kOpaque,
         {},
         [](osmscpisl_SliceInfo& s) {
           // Policy memory must be there first, because the program's block is allocated from it.
           s.initSBlock(0x40000000, 0x100000);
           // AS4 alone: handle 0, 0x100 bytes (the compiler's words, in the platform's order).
           babelPolicyAddrSpace_t record;
           // All ones marks an address space without a program. The 32 bytes are filled first,
           // then the copy gives the first pair of words its handle and size.
           std::memset(record.bytes + 4, 0xFF, 32);
           const uint32_t as4[2] = {0, 0x100};
           std::memcpy(record.bytes + 4, as4, sizeof as4);
           // The block is now in flight: reserved for group 7 but not yet tied to it, until the
           // slice confirms the configure.
           EXPECT_EQ(s.allocatePeBlock(OSMSCPISL_CFG_ENTITY_SG, {7}, &record), kOsmPeBlockReady);
         },
         [](osmscpisl_SliceInfo& s) {
           ASSERT_TRUE(s.sgExist(7));
           ASSERT_NE(s.sgData(7)->peBlock, nullptr);
           EXPECT_EQ(s.sgData(7)->peBlock->policyOffset, 4u);
           // The block has moved to the group's entity, so the in-flight slot is free for the next
           // request.
           EXPECT_EQ(s.inFlightPeBlock.valid, 0);
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Machine m;
      // The setup comes before the wait, so that the wait's word and entity id are the last things
      // written to the slice.
      c.before(*m.slice);
      m.wait(c.state, c.opaque);
      std::vector<Tlv> tlvs = c.tlvs;
      m.deliver(c.entry, reply(c.opaque, 0, tlvs));
      EXPECT_EQ(m.slice->scpiSmState, OSMSCPISL_SMSTATE_IDLE);
      c.check(*m.slice);
    }
    event_texts(1);
  });
}

TEST(OsmScpiMachine, AnInitialVsResponseWithoutItsIdsIsFatalYetCompletes) {
  on_runtime([] {
    // Each row spoils one id: the handle is absent, then the NP id, and in the last row the handle
    // has two bytes instead of four and counts as absent.
    for (const auto& [missing, text] : std::vector<std::pair<std::vector<Tlv>, const char*>>{
             {{{kScpiTlvNpId, halves(1, 2)}}, "Missing TLV, no new session handle in VS config response"},
             {{{kScpiTlvSessionHandle, word(9)}}, "Missing TLV, no NP ID in VS config response"},
             {{{kScpiTlvSessionHandle, {0, 9}}, {kScpiTlvNpId, halves(1, 2)}},
              "Missing TLV, no new session handle in VS config response"}}) {
      SCOPED_TRACE(text);
      Machine m;
      m.wait(OSMSCPISL_SMSTATE_INITIAL_CFG_VS_RESP_WAIT, kOpaque);
      // The handler runs on this test's own slice, so the changes it made before ending stay
      // visible below.
      EXPECT_TRUE(ends_fatally(
          [&] { m.deliver(&osmscpisl_SliceInfo::processConfigureVSResponse, reply(kOpaque, 0, missing)); }));
      EXPECT_TRUE(contains(event_texts(), text));
      // The entity is added first and its ids are read after that, so the fatal end leaves service
      // 7 in place.
      EXPECT_TRUE(m.slice->vsExist(7)) << "added before the check";
    }
  });
}

TEST(OsmScpiMachine, EachWaitArmsTheSliceTimerWhoseExpiryEndsTheProcess) {
  on_runtime([] {
    struct Family {
      uint32_t state;
      const char* text;
    };
    const Family families[] = {
        {OSMSCPISL_SMSTATE_INITIAL_CFG_QP_RESP_WAIT, "Slice timeout waiting for initial config  ("},
        {OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT, "Slice timeout waiting for config  ("},
        {OSMSCPISL_SMSTATE_DECFG_VS_RESP_WAIT, "Slice timeout waiting for deconfig  ("},
        {OSMSCPISL_SMSTATE_SET_STATE_SG_RESP_WAIT, "Slice timeout waiting for set state  ("},
        {OSMSCPISL_SMSTATE_ADD_RANGES_PIPP_RESP_WAIT, "Slice timeout waiting for DLE access  ("},
    };
    for (const Family& f : families) {
      SCOPED_TRACE(f.text);
      Machine m;
      // The word is never answered, so only the timer can end this wait.
      m.wait(f.state, kOpaque);
      // Every 5 s one tick: 1260 s is 252 ticks, still waiting.
      for (int tick = 0; tick < 252; ++tick) m.wheel.tickTimer();
      EXPECT_FALSE(m.wheel.nextTimerIsExpired()) << "a response at 1260 s still goes on";
      // The wheel is coarse, so the expiry may fall on any of the next four ticks, from 1265 s to
      // 1280 s. The loop stops at the first tick that shows it.
      for (int tick = 252; tick < 256 && !m.wheel.nextTimerIsExpired(); ++tick) m.wheel.tickTimer();
      timerNode* node = nullptr;
      ASSERT_TRUE(m.wheel.procNextExpiredTimer(&node)) << "expired by 1280 s";
      // The test hands the expired node to the slice itself. Moving the wheel only marks it
      // expired and does not call the handler.
      EXPECT_TRUE(ends_fatally([&] { m.slice->processTimerExpiry(reinterpret_cast<osmTimerNode*>(node)); }));
      EXPECT_TRUE(contains(event_texts(), f.text));
    }
  });
}

// A health-check results process that records the 0x0c15 updates it gets.
struct ShcRecorder {
  // Filled by the spawned process and emptied by the test, with no lock between them; received()
  // waits a while before it reads.
  std::vector<std::vector<uint8_t>> updates;
  ose::PROCESS pid = 0;
  osm_GlobalData* data = nullptr;

  ShcRecorder() {
    // Placed in the loadmod heap because its address is later handed over as a 32-bit word. It
    // therefore needs an explicit destructor call and loadmod::free instead of delete.
    data = new (loadmod::malloc(sizeof(osm_GlobalData))) osm_GlobalData();
    // Read before the spawn, as the same call inside the new process would return that process
    // instead.
    const ose::PROCESS test = ose::current_process();
    pid = ose::test::spawn("shcDatabase.5", 10, [this, test] {
      ose::SIGNAL* alive = ose::alloc(kShcLiaisonSize, OO_SHAL);
      ose::put32(alive, 4, 0);
      ose::put32(alive, 8, 0);
      // The new process has to send this signal itself, since its sender is what gets registered
      // as the health-check process.
      ose::send(&alive, test);
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
        // The bytes are copied out, because the signal is freed right after.
        updates.emplace_back(bytes, bytes + ose::sigsize(&sig));
        ose::free_buf(&sig);
      }
    });
    // A selection list starts with its count, here one, followed by the signal numbers to wait
    // for.
    static const ose::SIGSELECT kAlive[] = {1, OO_SHAL};
    ose::SIGNAL* alive = ose::receive_w_tmo(1000, kAlive);
    EXPECT_NE(alive, nullptr);
    if (alive != nullptr) {
      osmscpisl::shcAlive(alive, ose::toWord32(data));
      ose::free_buf(&alive);
    }
  }
  ~ShcRecorder() {
    // The process goes first, so that nothing is still running when the data is destroyed. Its
    // death notice is then collected, so that it does not stay in the test's queue.
    ose::kill_proc(pid);
    static const ose::SIGSELECT kDead[] = {1, OO_SHDE};
    ose::SIGNAL* dead = ose::receive_w_tmo(1000, kDead);
    if (dead != nullptr) ose::free_buf(&dead);
    data->~osm_GlobalData();
    loadmod::free(data);
  }
  // The TTE groups of the updates that came, each with its entry count.
  std::vector<std::pair<uint32_t, uint32_t>> received() {
    // Gives the recorder time to take in what was sent; without the pause a report could be
    // missed, and a test expecting none would pass too early.
    ose::delay(20);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& u : updates)
      seen.emplace_back(ose::get16(u.data(), kShcTteGroup), ose::get16(u.data(), kShcTteCount));
    // Emptied so that the next call returns only newer updates.
    updates.clear();
    return seen;
  }
};

TEST(OsmScpiMachine, VirtualServicesWhoseForwardingChangedAreReportedToHealthChecking) {
  on_runtime([] {
    ShcRecorder shc;
    ASSERT_EQ(shc.data->slices.shcPid(), shc.pid);
    // Drops whatever the registration itself caused, so that later counts start from zero.
    shc.received();
    auto active_vs = [](osmscpisl_SliceInfo& s, uint32_t id, uint32_t group) {
      s.vsAdd(id);
      s.vsData(id)->tteGroupId = group;
      // The action starts the activation and the stable state completes it, in place of a
      // set-state request and its response.
      s.vsSetStateAction(id, kAdminStateActivate);
      s.vsSetStableState(id);
    };

    Machine m;
    // Reports go out through the registry, which knows the health-check process. This slice is not
    // listed in it, which is enough for forced reports.
    m.slice->owner = &shc.data->slices;
    m.slice->initSBlock(0x40000000, 0x100000);
    for (uint32_t id : {1u, 2u, 3u}) active_vs(*m.slice, id, 10 + id);
    // Services 4 and 5 are never activated, so their removal must not be reported.
    m.slice->vsAdd(4);
    m.slice->vsAdd(5);
    m.wait(OSMSCPISL_SMSTATE_DECFG_VS_RESP_WAIT, kOpaqueAll);
    m.deliver(&osmscpisl_SliceInfo::processDeconfigureVSResponse, reply(kOpaqueAll, 0));
    // The groups are 10 plus the id. A count of zero tells health checking that the service has no
    // forwarding entry left.
    EXPECT_EQ(shc.received(), (std::vector<std::pair<uint32_t, uint32_t>>{{11, 0}, {12, 0}, {13, 0}}))
        << "three forced reports, none for the inactive";
    EXPECT_TRUE(m.slice->vsEntities.empty());
    EXPECT_EQ(m.slice->freePeBlocks.size(), 4091u);

    // A non-forced report lists the registry's slices where the service is
    // active: the slice must be the registry's own.
    shc.data->slices.createSlice({4, 1}, 0, 0, &m.wheel);
    osmscpisl_SliceInfo* registered = shc.data->slices.getSlice({4, 1});
    ASSERT_NE(registered, nullptr);
    // The rows are set by hand, so that the handlers find the same table as in the other tests.
    registered->callbackTable = osmscpism_StateRows;
    auto deliver = [&](Entry entry, ose::SIGNAL* sig) {
      (registered->*entry)(&sig);
      if (sig != nullptr) ose::free_buf(&sig);
    };
    auto wait = [&](uint32_t state, uint32_t opaque) {
      osmscpism_EnterWaitState(registered, state);
      registered->opaqueData = opaque;
      registered->currentEntityId = 7;
    };
    active_vs(*registered, 7, 20);
    osmscpisl_vsEntityInfo* vs = registered->vsData(7);
    // The forwarding that the cases below are compared with: handle 0x55, NP 1, port 2 and, from
    // the line above, group 20.
    vs->nsh = 0x55;
    vs->npId = 1;
    vs->npPortId = 2;
    struct Modify {
      const char* what;
      std::vector<Tlv> tlvs;
      uint32_t group;
      size_t reports;
    };
    // The rows build on one another. The second moves the group from 20 to 21 and the later ones
    // stay at 21, so each changes one thing only. Unlike an initial configure, a modify may leave
    // either id out, and the stored one is kept.
    const Modify modifies[] = {
        {"the same forwarding", {{kScpiTlvSessionHandle, word(0x55)}, {kScpiTlvNpId, halves(1, 2)}}, 20, 0},
        {"another TTE group alone", {}, 21, 1},
        {"another session handle", {{kScpiTlvSessionHandle, word(0x56)}}, 21, 1},
        {"another NP port", {{kScpiTlvNpId, halves(1, 3)}}, 21, 1},
    };
    uint32_t opaque = 0x100;
    for (const Modify& c : modifies) {
      SCOPED_TRACE(c.what);
      registered->currentTteGroup = c.group;
      // A new transaction word for each request, as the handler accepts only the word in flight.
      wait(OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT, ++opaque);
      deliver(&osmscpisl_SliceInfo::processConfigureVSResponse, reply(opaque, 0, c.tlvs));
      // received() also clears the list, so each count belongs to its own row.
      EXPECT_EQ(shc.received().size(), c.reports);
    }
    EXPECT_EQ(vs->tteGroupId, 21u);

    // The deactivate changes no forwarding id, yet the accepted set state is reported, with no
    // entries since the service is no longer active.
    registered->vsSetStateAction(7, kAdminStateDeactivate);
    wait(OSMSCPISL_SMSTATE_SET_STATE_VS_RESP_WAIT, ++opaque);
    deliver(&osmscpisl_SliceInfo::processSetStateVSResponse, reply(opaque, 0));
    EXPECT_EQ(shc.received(), (std::vector<std::pair<uint32_t, uint32_t>>{{21, 0}})) << "forced after a set state";
    event_texts(1);
  });
}

}  // namespace
}  // namespace duza
