// The changed-field list of a configure item: its accessors, the check for
// one field, and the copies of the listed or of all fields into a request.
#include <gtest/gtest.h>

#include <vector>

#include "duza/mgmt/osm_changed_fields.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/scpitlv.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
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
using test::word;

// Builds the list in the layout the code under test reads: a 32-bit count at offset 0, then 16-bit
// ids. The size must be worked out from the number of ids first, as each put only fills in the
// next place; three ids take 4 + 3 * 2 = 10 bytes.
Bytes list_of(const std::vector<uint16_t>& ids) {
  Bytes list(osmutil_changedFieldListBytes(uint32_t(ids.size())));
  for (uint16_t id : ids) osmutil_PutChangedFieldID(list.data(), id);
  return list;
}

// A request with its own TLV 1 and 2 already in.
struct Request {
  // Room for 8000 bytes of TLVs behind the header; the same sum is passed to the reset and to
  // tags_of, so the three must change together.
  ose::SIGNAL* sig = ose::alloc(kScpiTlvData + 8000, OS_VSCF);
  Request() {
    scpitlv_ResetTLVs(reinterpret_cast<uint8_t*>(sig), kScpiTlvData + 8000, 8000);
    osmscpism_AddRequestTLV(sig, 1, 4, word(0).data());
    osmscpism_AddRequestTLV(sig, 2, 4, word(5).data());
  }
  // The copy functions are given the address of sig, so this frees whichever buffer it names by
  // then.
  ~Request() { ose::free_buf(&sig); }
  std::vector<uint16_t> tags() const { return tags_of(reinterpret_cast<const uint8_t*>(sig), kScpiTlvData + 8000); }
};

// Owns an item signal, which goes back through loadmod::free, not through ose::free_buf as the
// request's does.
struct Item {
  ose::SIGNAL* sig;
  explicit Item(ose::SIGNAL* s) : sig(s) {}
  ~Item() { loadmod::free(sig); }
};

TEST(OsmChangedFields, TheListKeepsItsIdsInTheOrderTheyWerePut) {
  // The ids are out of numeric order, so a list that sorted them would fail here.
  const Bytes list = list_of({43, 38, 60});
  EXPECT_EQ(ose::get32(list.data(), 0), 3u);
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(osmutil_GetChangedFieldID(list.data(), 0), 43);
  EXPECT_EQ(osmutil_GetChangedFieldID(list.data(), 2), 60);
}

TEST(OsmChangedFields, OnlyTheListedFieldsAreCopiedBehindTheRequestsOwn) {
  on_runtime([] {
    struct Case {
      const char* what;
      Bytes list;
      int check38;
      std::vector<uint16_t> tags;
    };
    const Case cases[] = {
        {"n = 0", list_of({}), 0, {1, 2}},
        {"{38, 43}", list_of({38, 43}), 1, {1, 2, 38, 43}},
        {"40 is never copied", list_of({40, 43}), 0, {1, 2, 43}},
        {"a count past the list reads only what it holds",
         [] {
           // The list has room for one id while its count says 1000: reading must stop at the end
           // of the TLV, so 43 is still found and nothing else is copied.
           Bytes l = list_of({43});
           ose::put32(l.data(), 0, 1000);
           return l;
         }(),
         0,
         {1, 2, 43}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The item holds 40 in every case, so its absence from the expected tags comes from the copy
      // leaving it out, not from a missing field.
      Item item(scpi_item(
          OI_VSCF, {{2, word(5)}, {38, Bytes(36)}, {40, Bytes(44)}, {43, word(1)}, {kScpiTlvChangedFields, c.list}}));
      Request request;
      EXPECT_EQ(osmscpism_CheckForChangedField(&item.sig, 38), c.check38);
      // Field 2 is in the item but in none of the lists: the check answers for the list, not for
      // what the item holds.
      EXPECT_EQ(osmscpism_CheckForChangedField(&item.sig, 2), 0);
      osmscpism_SetupCfgRequestWithChangedFields(&request.sig, &item.sig);
      EXPECT_EQ(request.tags(), c.tags);
    }
    EXPECT_TRUE(event_texts().empty());
  });
}

TEST(OsmChangedFields, AllFieldsButTheFlagsTheTteGroupTheParametersAndTheOwnIdAreCopied) {
  on_runtime([] {
    struct Case {
      uint32_t number;
      std::vector<uint16_t> tags;
    };
    // The own id depends on the item's number: OI_VSCF drops the item's 2 and keeps 6, while
    // OI_QPCF drops 6 and keeps 2, which then follows the request's own 2. The rest keep the
    // item's order, and the changed-field list is itself copied.
    const Case cases[] = {
        {OI_VSCF, {1, 2, 43, 38, 6, kScpiTlvChangedFields}},
        {OI_QPCF, {1, 2, 2, 43, 38, kScpiTlvChangedFields}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.number);
      Item item(scpi_item(c.number, {{2, word(5)},
                                     {28, word(3)},
                                     {kScpiTlvAllOfKind, {}},
                                     {43, word(1)},
                                     {38, Bytes(36)},
                                     {40, Bytes(44)},
                                     {6, word(9)},
                                     {kScpiTlvChangedFields, list_of({43})}}));
      Request request;
      osmscpism_SetupCfgRequestWithAllFields(&request.sig, &item.sig);
      EXPECT_EQ(request.tags(), c.tags);
    }
  });
}

TEST(OsmChangedFields, AMissingListOrListedFieldEndsTheProcess) {
  on_runtime([] {
    Item bare(scpi_item(OI_VSCF, {{2, word(5)}}));
    EXPECT_TRUE(ends_fatally([&] { osmscpism_CheckForChangedField(&bare.sig, 38); }));
    EXPECT_TRUE(contains(event_texts(), "Failed to read changed TLV (osm_changed_fields.cpp("));
    Request request;
    // Unlike the check above, the copy reports a missing list by its result and leaves the request
    // as it was.
    EXPECT_EQ(osmscpism_SetupCfgRequestWithChangedFields(&request.sig, &bare.sig), SCPITLV_NOT_FOUND);
    EXPECT_EQ(request.tags(), (std::vector<uint16_t>{1, 2})) << "nothing copied";

    // Here the list is present but names 60, which the item lacks; that is fatal, and the event
    // also gives the id.
    Item missing(scpi_item(OI_VSCF, {{2, word(5)}, {kScpiTlvChangedFields, list_of({60})}}));
    EXPECT_TRUE(ends_fatally([&] { osmscpism_SetupCfgRequestWithChangedFields(&request.sig, &missing.sig); }));
    const std::vector<std::string> seen = event_texts();
    EXPECT_TRUE(contains(seen, "Failed to read changed TLV (osm_changed_fields.cpp("));
    EXPECT_TRUE(contains(seen, "), TlvId=60)"));
  });
}

}  // namespace
}  // namespace duza
