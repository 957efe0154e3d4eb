// The idle state's requests to the fast path: the transaction word, the
// request each kind of work item makes or the reason it makes none, the
// fields a first configuration copies, the key material zeroed, and every
// failure of an item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_changed_fields.h"
#include "duza/mgmt/osm_scpi_machine.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/osmapi/osmapi.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/seen_signal.h"
#include "osm_test_support.h"

namespace duza {
namespace {

using test::Bytes;
using test::contains;
using test::ends_fatally;
using test::event_texts;
using test::on_runtime;
using test::scpi_item;
using test::tags_of;
using test::Tlv;
using test::word;

Bytes none() { return {}; }
// PutChangedFieldID is handed no capacity, so the buffer must be sized for exactly these ids
// beforehand; it starts zeroed and each call adds one id to the list.
Bytes changed(std::vector<uint16_t> ids) {
  Bytes list(osmutil_changedFieldListBytes(uint32_t(ids.size())));
  for (uint16_t id : ids) osmutil_PutChangedFieldID(list.data(), id);
  return list;
}
// An address-space record: AS4 of `as4Length` bytes, no other segment.
Bytes policy(uint32_t as4Length) {
  // Everything not set below stays 0xFF, which is how the segments other than AS4 come to hold
  // nothing.
  Bytes record(babelPolicyAddrSpace_t::kSize, 0xFF);
  record[0] = 1;
  record[1] = 2;
  // These two words are written in the host's byte order, handle at offset 4 and length at 8. The
  // requests carry them big-endian, so a test that reads them back with get32 also proves the
  // conversion.
  const uint32_t as4[2] = {0x10, as4Length};
  std::memcpy(record.data() + 4, as4, sizeof as4);
  return record;
}

// A request the fast path (the test) got.
struct Sent {
  ose::SIGSELECT number = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> tags() const { return tags_of(bytes.data(), uint32_t(bytes.size())); }
  // Reads the first 32 bits of the field as big-endian. A field that is missing or shorter than 4
  // bytes gives 0xDEADDEAD, so a comparison fails with a recognisable value and no null pointer is
  // read.
  uint32_t word32(uint16_t tag) const {
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    if (scpitlv_GetTLV(bytes.data(), uint32_t(bytes.size()), tag, &length, &value) != SCPITLV_OK || length < 4)
      return 0xDEADDEAD;
    return ose::get32(value, 0);
  }
};

// Collects the requests waiting for the current process, which the slice was given as its fast
// path. The loop ends at the first receive that times out, so a call also empties the queue, and
// an empty result means nothing was sent.
std::vector<Sent> sent_requests() {
  static ose::SIGSELECT selector[1 + (OS_LAST - OS_VSCF + 1)];
  // Element 0 holds the count and the signal numbers follow, so OS_VSCF lands in element 1 and
  // OS_LAST in the last one. Signals outside this range are left in the queue.
  selector[0] = OS_LAST - OS_VSCF + 1;
  for (ose::SIGSELECT n = OS_VSCF; n <= OS_LAST; ++n) selector[1 + n - OS_VSCF] = n;
  std::vector<Sent> sent;
  for (ose::SIGNAL* sig = ose::receive_w_tmo(5, selector); sig != nullptr; sig = ose::receive_w_tmo(5, selector)) {
    // The bytes are copied before free_buf gives the signal back, so a Sent stays valid after the
    // loop.
    const ose::test::SeenSignal seen = ose::test::SeenSignal::of(sig);
    sent.push_back({seen.number, seen.bytes});
    ose::free_buf(&sig);
  }
  return sent;
}

// A slice on the machine's rows whose fast path is the test.
struct Slice {
  // Declared before the slice, which keeps a pointer to it: members are destroyed in reverse
  // order, so the wheel outlives the slice.
  Timer wheel;
  std::unique_ptr<osmscpisl_SliceInfo> slice = std::make_unique<osmscpisl_SliceInfo>();
  Slice() { slice->init({3, 1}, ose::current_process(), osmscpism_StateRows, &wheel, nullptr); }
  // Drains whatever the test did not read; a leftover request would otherwise turn up in the next
  // slice's sent_requests, since both use the same process.
  ~Slice() { sent_requests(); }
  // Hands the item to the idle state, then frees it as the queue does.
  void take(ose::SIGNAL* item) {
    // The callback gets the pointer's address and may clear it when it keeps or frees the item
    // itself; what is still set afterwards belongs to the caller.
    idle_WorkQueueCallback(slice.get(), &item);
    if (item != nullptr) loadmod::free(item);
  }
  // Stands in for the fast path's response: stops the timer the wait armed and forces the state
  // back. Nothing a response would record is recorded, so tests that need the entity or its PE
  // block afterwards add them by hand.
  void idle() {
    slice->cancelSliceTimer();
    slice->scpiSmState = OSMSCPISL_SMSTATE_IDLE;
  }
};

TEST(OsmScpiMessages, TheTransactionWordCountsRequestsAndMarksThoseForAllEntities) {
  on_runtime([] {
    Slice s;
    s.take(scpi_item(OI_SBDC, {}));
    s.idle();
    s.take(scpi_item(OI_VRDL, {{kScpiTlvAllOfKind, none()}}));
    s.idle();
    // Jumps to the last 16-bit sequence number instead of sending 65,536 requests. The next
    // request carries 0x0000FFFF and the one after it wraps to 0; the mark for all entities sits
    // apart from the count in the top bit, as in 0x80000001.
    s.slice->opaqueSequence = 0xFFFF;
    s.take(scpi_item(OI_SBDC, {}));
    s.idle();
    s.take(scpi_item(OI_SBDC, {}));
    const std::vector<Sent> sent = sent_requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].word32(kScpiTlvOpaque), 0x00000000u);
    EXPECT_EQ(sent[0].number, OS_SBDC);
    EXPECT_EQ(sent[0].bytes.size(), 88u);
    EXPECT_EQ(ose::get32(sent[0].bytes.data(), kScpiSlot), 3u);
    EXPECT_EQ(ose::get32(sent[0].bytes.data(), kScpiEngineIndex), 1u);
    EXPECT_EQ(sent[1].word32(kScpiTlvOpaque), 0x80000001u) << "a delete of every range";
    EXPECT_EQ(sent[1].number, OS_VRDL);
    EXPECT_EQ(sent[2].word32(kScpiTlvOpaque), 0x0000FFFFu);
    EXPECT_EQ(sent[3].word32(kScpiTlvOpaque), 0x00000000u) << "the 65537th repeats the first";
    EXPECT_EQ(s.slice->scpiSmState, OSMSCPISL_SMSTATE_DECFG_SBLOCK_RESP_WAIT);
    EXPECT_EQ(s.slice->opaqueData, 0u);
    EXPECT_EQ(s.slice->sliceTimerNode.armed, 1) << "every wait arms the timer";
    event_texts(1);
  });
}

TEST(OsmScpiMessages, ItemsWithoutChangeOrEntityMakeNoRequestAndTheNextGoesAtOnce) {
  on_runtime([] {
    Slice s;
    // The four entities differ in how far they got: service 5 is present, policy 6 is active,
    // policy 7 is still activating because it gets no qpSetStableState, and service 8 is present
    // with no PE block committed.
    s.slice->vsAdd(5);
    s.slice->qpAdd(6);
    s.slice->qpSetStateAction(6, kAdminStateActivate);
    s.slice->qpSetStableState(6);
    s.slice->qpAdd(7);
    s.slice->qpSetStateAction(7, kAdminStateActivate);
    s.slice->vsAdd(8);
    struct Case {
      const char* what;
      ose::SIGNAL* item;
      int sent;  // -1: nothing, else the request's number
    };
    const Case cases[] = {
        {"a configure of a service on the slice without a changed-field list",
         scpi_item(OI_VSCF, {{2, word(5)}, {28, word(1)}}), -1},
        {"activating an active request policy", scpi_item(OI_QPSS, {{6, word(6)}, {9, word(0)}}), -1},
        {"activating an activating one", scpi_item(OI_QPSS, {{6, word(7)}, {9, word(0)}}), int(OS_QPSS)},
        {"deconfiguring an unknown group", scpi_item(OI_SGDC, {{11, word(9)}}), -1},
        {"deconfiguring a service without PE block", scpi_item(OI_VSDC, {{2, word(8)}, {28, word(1)}}), int(OS_VSDC)},
        {"a set state of an unknown real service", scpi_item(OI_RSSS, {{22, word(3)}, {9, word(0)}}), -1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The cases are const and the queue wants the address of a pointer, so a local copy is
      // passed.
      ose::SIGNAL* item = c.item;
      s.slice->addSignalToWorkQueue(&item);
      ose::SIGNAL* next = scpi_item(OI_SBDC, {});
      // A following item is queued only where the case's own item should make no request; it
      // proves that the queue moves on within the same processWorkQueue call. Behind an item that
      // does send, it would stay queued while the slice waits and upset the next case, so it is
      // freed below instead.
      if (c.sent < 0) s.slice->addSignalToWorkQueue(&next);
      s.slice->processWorkQueue();
      if (c.sent >= 0) loadmod::free(next);
      const std::vector<Sent> sent = sent_requests();
      // One request in either case: a dropped item leaves just the OS_SBDC of the item behind it,
      // and an item that sends leaves just its own.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(int(sent[0].number), c.sent < 0 ? int(OS_SBDC) : c.sent) << "the next item went at once";
      if (sent[0].number == OS_VSDC) {
        // No field 41 here, since service 8 has no block to invalidate; a service with a committed
        // block gets one.
        EXPECT_EQ(sent[0].tags(), (std::vector<uint16_t>{1, 2}));
      }
      s.idle();
    }
    EXPECT_EQ(s.slice->qpGetState(7), OSMSCPISL_ENTITY_STATE_ACTIVATING);
    event_texts(1);
  });
}

TEST(OsmScpiMessages, AFirstConfigurationCopiesTheItemsFieldsBehindItsOwn) {
  on_runtime([] {
    Slice s;
    // The PE block for field 38 is reserved from this memory, so it has to be set up before the
    // configure is taken.
    s.slice->initSBlock(0x40000000, 0x100000);
    // Service 5 is not on the slice yet, so this is a first configuration and the changed-field
    // list does not filter: it names just 43, yet 38 is copied too, and so is the list itself. The
    // item's own 40 must give way to the one built from the reserved block.
    s.take(scpi_item(OI_VSCF, {{2, word(5)},
                               {28, word(3)},
                               {kScpiTlvAllOfKind, none()},
                               {40, Bytes(44)},
                               {43, word(9)},
                               {38, policy(0x100)},
                               {kScpiTlvChangedFields, changed({43})}}));
    std::vector<Sent> sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number, OS_VSCF);
    EXPECT_EQ(sent[0].bytes.size(), 8024u);
    EXPECT_EQ(sent[0].tags(), (std::vector<uint16_t>{1, 2, 39, 40, 43, 38, kScpiTlvChangedFields}))
        << "the id once, the PE block records, no 8, 28 or the item's 40";
    EXPECT_EQ(s.slice->scpiSmState, OSMSCPISL_SMSTATE_INITIAL_CFG_VS_RESP_WAIT);
    EXPECT_EQ(s.slice->currentTteGroup, 3u);
    // The block is reserved but not yet the service's own; commitInFlightPeBlock makes that step
    // in the tests that go on to deconfigure.
    EXPECT_EQ(s.slice->inFlightPeBlock.valid, 1);
    s.idle();

    // Field 2 is the entity's id in a service configure but an ordinary field here, so it is
    // copied while 6 is written once as the id.
    s.take(scpi_item(OI_QPCF, {{6, word(4)}, {2, word(5)}}));
    sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tags(), (std::vector<uint16_t>{1, 6, 2})) << "only the item's own id is left out";
    EXPECT_EQ(sent[0].bytes.size(), 4024u);
    s.idle();

    // With group 4 already on the slice the same kind of item becomes a modification, and the list
    // now decides: 17 is listed and sent, 38 is present but unlisted and stays out, and the list
    // is not passed on.
    s.slice->sgAdd(4);
    s.take(scpi_item(OI_SGCF,
                     {{11, word(4)}, {38, policy(0x100)}, {17, word(1)}, {kScpiTlvChangedFields, changed({17})}}));
    sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tags(), (std::vector<uint16_t>{1, 11, 17})) << "a modification without 38 reserves nothing";
    EXPECT_EQ(s.slice->scpiSmState, OSMSCPISL_SMSTATE_CFG_SG_RESP_WAIT);
    event_texts(1);
  });
}

// The slices read every TLV value big-endian: the PE block's records too.
TEST(OsmScpiMessages, ThePeBlockRecordsTravelBigEndian) {
  on_runtime([] {
    Slice s;
    constexpr uint32_t kBase = 0x40000000, kSize = 0x100000;
    s.slice->initSBlock(kBase, kSize);
    s.take(scpi_item(OI_VSCF, {{2, word(5)}, {28, word(1)}, {38, policy(0x100)}}));
    std::vector<Sent> sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Captures sent by reference, so after the reassignment further down it reads the newer
    // request. A missing field returns null, which is why each caller asserts on the pointer
    // before reading through it.
    const auto value = [&](uint16_t tag, uint16_t bytes) {
      uint16_t length = 0;
      const uint8_t* v = nullptr;
      EXPECT_EQ(scpitlv_GetTLV(sent[0].bytes.data(), uint32_t(sent[0].bytes.size()), tag, &length, &v), SCPITLV_OK);
      EXPECT_EQ(length, bytes) << "tag " << tag;
      return v;
    };
    const auto in_sblock = [&](uint32_t address) { return address >= kBase && address < kBase + kSize; };

    const uint8_t* spaces = value(39, 52);
    ASSERT_NE(spaces, nullptr);
    // The entity takes the first word, then each segment takes 12 bytes: handle, address, length.
    // AS4 therefore fills offsets 4 to 15 and AS5 begins at 16.
    EXPECT_EQ(ose::get32(spaces, 0), 5u) << "the entity";
    EXPECT_EQ(ose::get32(spaces, 4), 0x10u) << "AS4's handle";
    EXPECT_TRUE(in_sblock(ose::get32(spaces, 8))) << std::hex << ose::get32(spaces, 8);
    EXPECT_EQ(ose::get32(spaces, 12), 0x100u) << "AS4's length";
    EXPECT_EQ(ose::get32(spaces, 16), kOsmNoSegment) << "AS5 holds nothing";

    const uint8_t* block = value(40, 44);
    ASSERT_NE(block, nullptr);
    const uint32_t entry = ose::get32(block, 0);
    EXPECT_TRUE(in_sblock(entry)) << std::hex << entry;
    // Entries are 32 bytes apart from the start of the SBlock, so block number 2, for example,
    // would have its entry at 0x40000040.
    EXPECT_EQ(entry, kBase + 32 * ose::get32(block, 4)) << "the entry of the block's number";
    // The policy record starts at offset 8 of this field: its bytes 0 and 1 appear at 8 and 9
    // unswapped, while its length word, at 8 in the record, appears at 16 in big-endian order.
    EXPECT_EQ(block[8], 1) << "the header bytes stay in their places";
    EXPECT_EQ(block[9], 2);
    EXPECT_EQ(ose::get32(block, 16), 0x100u) << "AS4's length";
    s.idle();
    s.slice->vsAdd(5);  // as the response would
    // Without the commit the service would have no block on record, and the deconfigure below
    // would carry no field 41 to compare.
    s.slice->commitInFlightPeBlock();

    s.take(scpi_item(OI_VSDC, {{2, word(5)}, {28, word(1)}}));
    sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t* invalidation = value(41, 8);
    ASSERT_NE(invalidation, nullptr);
    EXPECT_EQ(ose::get32(invalidation, 0), entry) << "the block configured";
    event_texts(1);
  });
}

TEST(OsmScpiMessages, KeyMaterialIsZeroedInTheItemOnceHandled) {
  on_runtime([] {
    Slice s;
    s.slice->initSBlock(0x40000000, 0x100000);
    // A 20-byte header, then 600 bytes of key and 900 of certificate, 1520 in all. The header
    // words at offsets 4 and 12 hold the two lengths, which tell the code how much to zero.
    Bytes key(20 + 600 + 900, 0xA5);
    std::fill(key.begin(), key.begin() + 20, 0);
    ose::put32(key.data(), 4, 600);
    ose::put32(key.data(), 12, 900);
    for (bool dropped : {false, true}) {
      SCOPED_TRACE(dropped ? "dropped unsent" : "sent");
      ose::SIGNAL* item = scpi_item(OI_VSCF, {{2, word(5)}, {28, word(1)}, {38, policy(0x100)}, {35, key}}, 4000);
      auto* msg = reinterpret_cast<uint8_t*>(item);
      uint16_t length = 0;
      const uint8_t* value = nullptr;
      ASSERT_EQ(scpitlv_GetTLV(msg, osmscpisl_workItemBytes(item), 35, &length, &value), SCPITLV_OK);
      // Dropped: the service is on the slice and the item lists no change.
      if (dropped) s.slice->vsAdd(5);
      // Called directly, not through take(), which would free the item: value points into it, and
      // the zeroed bytes must still be readable below.
      idle_WorkQueueCallback(s.slice.get(), &item);
      // From the end of the header to 20 + 600 + 900 = 1520, so both key and certificate are
      // covered.
      EXPECT_TRUE(std::all_of(value + 20, value + 1520, [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(ose::get32(value, 4), 600u) << "the header stays";
      loadmod::free(item);
      std::vector<Sent> sent = sent_requests();
      EXPECT_EQ(sent.size(), dropped ? 0u : 1u);
      if (!dropped) {
        ASSERT_EQ(sent.size(), 1u);
        uint16_t sentLength = 0;
        const uint8_t* sentKey = nullptr;
        ASSERT_EQ(scpitlv_GetTLV(sent[0].bytes.data(), uint32_t(sent[0].bytes.size()), 35, &sentLength, &sentKey),
                  SCPITLV_OK);
        // The request holds its own copy, so zeroing the item must come after the copying; the
        // other order would send zeros.
        EXPECT_EQ(sentKey[20], 0xA5) << "the fast path gets the key";
      }
      s.idle();
      if (!dropped) {
        s.slice->vsAdd(5);  // as the response would
        s.slice->commitInFlightPeBlock();
      }
    }
    event_texts(1);
  });
}

TEST(OsmScpiMessages, NoLineOfATracedSslConfigureWritesTheKey) {
  on_runtime([] {
    Slice s;
    // Tracing is turned on fully, because a quiet slice would write no line in which the key could
    // appear.
    s.slice->trace.flag = 1;
    s.slice->debug(999);
    s.slice->initSBlock(0x40000000, 0x100000);
    const std::string secret = "PRIVATE-KEY-BYTES:CERT-BYTES";
    Bytes key(20, 0);
    // The key part is "PRIVATE-KEY-BYTES:", 18 characters, and the remaining 10, "CERT-BYTES", are
    // the certificate. Readable text makes any leak show up in a plain search.
    ose::put32(key.data(), 4, 18);
    ose::put32(key.data(), 12, uint32_t(secret.size() - 18));
    key.insert(key.end(), secret.begin(), secret.end());
    ose::SIGNAL* item = scpi_item(OI_VSCF, {{2, word(5)}, {28, word(1)}, {38, policy(0x100)}, {35, key}});
    s.slice->addSignalToWorkQueue(&item);
    s.slice->processWorkQueue();
    const std::vector<Sent> sent = sent_requests();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> lines = event_texts();
    test::printed().clear();
    // The slice's own dump is searched together with the trace lines, as it is another way the
    // item's contents could be printed.
    s.slice->printSliceInfo(test::print_to_text);
    lines.push_back(test::printed());
    // Guards the search below, which would pass trivially on an empty list.
    EXPECT_GT(lines.size(), 3u) << "the trace wrote its lines";
    for (const char* part : {"PRIVATE", "KEY-BYTES", "CERT"}) EXPECT_FALSE(contains(lines, part)) << part;
    s.idle();
    s.slice->vsAdd(5);
    s.slice->commitInFlightPeBlock();
  });
}

TEST(OsmScpiMessages, FaultyItemsEndTheProcessWithTheirText) {
  on_runtime([] {
    // The item is a function, so it is built when its case runs, inside ends_fatally. The
    // preparation in before runs outside it, so a failure there is not mistaken for the expected
    // one.
    struct Case {
      const char* what;
      std::function<ose::SIGNAL*()> item;
      const char* text;
      std::function<void(osmscpisl_SliceInfo&)> before;
    };
    auto nothing = [](osmscpisl_SliceInfo&) {};
    const Case cases[] = {
        {"unknown number", [] { return scpi_item(0x1d40, {}); }, "unknown work queue message.", nothing},
        {"configure without id", [] { return scpi_item(OI_RSCF, {}); }, "work queue TLV error.", nothing},
        {"a new service without policy",
         [] {
           return scpi_item(OI_VSCF, {{2, word(1)}, {28, word(1)}});
         },
         "work queue TLV error.", nothing},
        {"a service without TTE group",
         [] {
           return scpi_item(OI_VSCF, {{2, word(1)}, {38, policy(1)}});
         },
         "Missing TLV, no TTE group in VS config signal", nothing},
        {"deconfigure of nothing", [] { return scpi_item(OI_PPDC, {}); }, "no valid deconfig address.", nothing},
        {"set state of nothing", [] { return scpi_item(OI_SGSS, {}); }, "no valid set state address.", nothing},
        {"set state without action",
         [] {
           return scpi_item(OI_RSSS, {{22, word(2)}});
         },
         "Missing set state TLV", [](osmscpisl_SliceInfo& s) { s.rsAdd(2); }},
        {"set state of a service without TTE group",
         [] {
           return scpi_item(OI_VSSS, {{2, word(2)}, {9, word(0)}});
         },
         "Missing TLV, no TTE Group in VS Config", [](osmscpisl_SliceInfo& s) { s.vsAdd(2); }},
        {"add ranges without pool", [] { return scpi_item(OI_VRAD, {}); }, "no valid add proxy ip pool address.",
         nothing},
        {"add ranges without ranges",
         [] {
           return scpi_item(OI_VRAD, {{56, word(1)}});
         },
         "Missing add proxy IP pool ranges TLV", nothing},
        {"delete ranges of nothing", [] { return scpi_item(OI_VRDL, {}); }, "no valid delete proxy ip pool address.",
         nothing},
        {"a second SBlock", [] { return scpi_item(OI_SBCF, {}); }, "Sblock already configured",
         [](osmscpisl_SliceInfo& s) { s.initSBlock(0x1000, 0x100000); }},
        {"a modification without its changed field",
         [] {
           // The list promises field 60 but the item does not carry it. Adding service 2
           // beforehand makes this a modification, where the list is consulted; the expected text
           // stops at the parenthesis, so what follows it is not compared.
           return scpi_item(OI_RSCF, {{22, word(2)}, {kScpiTlvChangedFields, changed({60})}});
         },
         "Failed to read changed TLV (osm_changed_fields.cpp(", [](osmscpisl_SliceInfo& s) { s.rsAdd(2); }},
        {"no room in the SBlock",
         [] {
           // Asks for 0x200000 bytes of AS4 from an SBlock of 0x100000, so the reservation cannot
           // succeed.
           return scpi_item(OI_VSCF, {{2, word(1)}, {28, word(1)}, {38, policy(0x200000)}});
         },
         "Internal application error detected - peBlock memory allocation failure",
         [](osmscpisl_SliceInfo& s) { s.initSBlock(0x1000, 0x100000); }},
        {"copied fields past the request",
         [] {
           // Two values of 5000 bytes fit the item of 10100 but not the request they are copied
           // into, so adding a field fails partway.
           return scpi_item(OI_RSCF, {{22, word(2)}, {90, Bytes(5000)}, {91, Bytes(5000)}}, 10100);
         },
         "Failed to add TLV, return=2", nothing},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A fresh slice for each case, since a fatal end can leave the previous one in the middle of
      // an item.
      Slice s;
      c.before(*s.slice);
      EXPECT_TRUE(ends_fatally([&] { s.take(c.item()); }));
      EXPECT_TRUE(contains(event_texts(), c.text));
      // The reservation comes before the send, so its failure must leave no request out and the
      // slice still idle.
      if (std::string(c.what) == "no room in the SBlock") {
        EXPECT_TRUE(sent_requests().empty()) << "nothing sent, the item dropped";
        EXPECT_EQ(s.slice->scpiSmState, OSMSCPISL_SMSTATE_IDLE);
      }
    }
  });
}

}  // namespace
}  // namespace duza
