// The provisioning store.
#include <gtest/gtest.h>

#include "roster/roster_data.h"

namespace roster {
namespace {

// Fields not set here stay as make_unique value-initialises them. copyName cuts a long name, which
// the 63-character checks below depend on.
std::unique_ptr<subscriberConfigStruct> vswitch(uint8_t id, const std::string& name) {
  auto s = std::make_unique<subscriberConfigStruct>();
  s->id = id;
  copyName(s->name, name);
  return s;
}

std::unique_ptr<realmConfigStruct> vrouter(uint8_t subscriber, uint8_t id, const char* name) {
  auto r = std::make_unique<realmConfigStruct>();
  r->subscriberId = subscriber;
  r->realmId = id;
  copyName(r->name, name);
  return r;
}

// The application is fixed at 1, so records of one subscriber are told apart by rowId. index is
// the id that findNewLoadRecordID must avoid and findLoadRecordByID looks up.
std::unique_ptr<loadRecordsStruct> record(uint8_t subscriber, uint32_t rowId, uint32_t index) {
  auto r = std::make_unique<loadRecordsStruct>();
  r->subscriber = subscriber;
  r->application = 1;
  r->rowId = rowId;
  r->index = index;
  return r;
}

TEST(RosterStore, VSwitchNameOrIdInUseIsRefused) {
  RosterData store;
  ASSERT_EQ(store.addSubscriber(vswitch(1, "a")), ROSTER_ERR_SUCCESS);
  // Id 2 is free, so the name alone causes this refusal; the next line swaps the roles, with a
  // free name and a used id.
  EXPECT_EQ(store.addSubscriber(vswitch(2, "a")), ROSTER_ERR_EXISTS);
  EXPECT_EQ(store.addSubscriber(vswitch(1, "b")), ROSTER_ERR_EXISTS);
  EXPECT_EQ(store.subscribers().size(), 1u);
  // A name kept to 63 characters clashes with another equal in those.
  ASSERT_EQ(store.addSubscriber(vswitch(3, std::string(70, 'x'))), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(std::string(store.findSubscriber(3)->name).size(), 63u);
  // These 64 characters lose the final y when cut to 63, which leaves the name already stored
  // under id 3.
  EXPECT_EQ(store.addSubscriber(vswitch(4, std::string(63, 'x') + "y")), ROSTER_ERR_EXISTS);
  // The refused ids 2 and 4 left nothing behind, so the next id after 1 is 3 and nothing follows
  // it.
  EXPECT_EQ(store.findSubscriberNext(1)->id, 3);
  EXPECT_EQ(store.findSubscriberNext(3), nullptr);
  EXPECT_EQ(store.rmSubscriber(1), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(store.rmSubscriber(1), ROSTER_ERR_MISSING);
}

TEST(RosterStore, VRoutersInIdOrder) {
  RosterData store;
  ASSERT_EQ(store.addRealm(vrouter(0, 0, "management")), ROSTER_ERR_SUCCESS);
  ASSERT_EQ(store.addRealm(vrouter(2, 3, "default")), ROSTER_ERR_SUCCESS);
  ASSERT_EQ(store.addRealm(vrouter(0, 4, "shared")), ROSTER_ERR_SUCCESS);
  // Id 5 is free, but subscriber 0 already has a realm of this name.
  EXPECT_EQ(store.addRealm(vrouter(0, 5, "shared")), ROSTER_ERR_EXISTS);
  // The walk runs by realm id across subscribers: after 0 comes 3, which belongs to subscriber 2.
  // The walk for subscriber 0 further down skips it and gives 4.
  EXPECT_EQ(store.findRealmNext(0)->realmId, 3);
  EXPECT_EQ(store.findRealmNext(4), nullptr);  // the last
  EXPECT_EQ(store.findRealmNext(9), nullptr);  // unknown
  EXPECT_EQ(store.findRealmNextForSubscriberId(0, 0)->realmId, 4);
  EXPECT_EQ(store.getRealmCount(0), 2u);
  EXPECT_EQ(store.findRealm(2, "default")->realmId, 3);
  EXPECT_EQ(store.findRealm(0, "default"), nullptr);
}

// Ids of 16 bits: a box of 250 vSwitches starts far more than 256 processes.
TEST(RosterStore, NewLoadRecordIds) {
  RosterData store;
  uint16_t id = 0;
  for (uint32_t i = 0; i <= 9; ++i) {
    ASSERT_EQ(store.findNewLoadRecordID(&id), ROSTER_ERR_SUCCESS);
    ASSERT_EQ(id, i);
    // Finding an id stores nothing; it counts as used once a record carries it. The steps after
    // the loop need 0 to 9 taken.
    ASSERT_EQ(store.addLoadRecord(record(1, i, id)), ROSTER_ERR_SUCCESS);
  }
  // Ids 0 to 9 in use, the hint at 9: the next is 10.
  ASSERT_EQ(store.findNewLoadRecordID(&id), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(id, 10);
  // Every id from the hint to the last in use: the search goes on from 0.
  for (uint32_t i = 10; i < kLoadRecordIds; ++i) ASSERT_EQ(store.addLoadRecord(record(1, i, i)), ROSTER_ERR_SUCCESS);
  // An id cut to 8 bits would be 300 - 256 = 44 and give row 44 instead.
  EXPECT_EQ(store.findLoadRecordByID(300)->rowId, 300u) << "past 8 bits";
  // Row 3 was stored with id 3, so this frees the one id the next search can return, well below
  // the hint.
  ASSERT_EQ(store.rmLoadRecord({1, 0, 1, 3}), ROSTER_ERR_SUCCESS);
  ASSERT_EQ(store.findNewLoadRecordID(&id), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(id, 3);
  // All in use.
  ASSERT_EQ(store.addLoadRecord(record(1, 3, 3)), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(store.findNewLoadRecordID(&id), ROSTER_ERR_NO_ID);
}

TEST(RosterStore, VlansAndResources) {
  RosterData store;
  ASSERT_EQ(store.markVlanIdForSubscriber("a", 10, 3), ROSTER_ERR_SUCCESS);
  // The id is refused even to the subscriber that holds it, since both calls pass 3.
  EXPECT_EQ(store.markVlanIdForSubscriber("b", 10, 3), ROSTER_ERR_VLANID_USED);
  EXPECT_EQ(store.markVlanIdForSubscriber("a", 11, 3), ROSTER_ERR_VLANNAME_USED);
  // The mark refused for its name must not leave id 11 behind.
  EXPECT_EQ(store.findVlan(uint16_t(11)), nullptr);
  EXPECT_EQ(store.getVlanCount(), 1u);
  EXPECT_EQ(store.vlanNameOwner("a"), 3);
  EXPECT_EQ(store.vlanNameOwner("absent"), kNoVlanOwner);
  EXPECT_EQ(store.vlanIdOwner(12), kNoVlanOwner);
  EXPECT_EQ(store.unmarkVlanId("a"), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(store.unmarkVlanId("a"), ROSTER_ERR_VLAN_UNKNOWN);

  EXPECT_EQ(store.totalServiceUsedOnSlot(1), 0u);
  for (uint8_t s : {1, 2}) {
    auto r = std::make_unique<bandwidthResourceStruct>();
    r->subscriber = s;
    r->slot = 1;
    // Subscriber 1 gets 10 and subscriber 2 gets 20, so slot 1 sums to 30 over both.
    r->guaranteedMinPercent = 10u * s;
    ASSERT_EQ(store.addBandwidthResource(BW_SERVICE_ENGINE, std::move(r)), ROSTER_ERR_SUCCESS);
  }
  EXPECT_EQ(store.totalServiceUsedOnSlot(1), 30u);
  EXPECT_EQ(store.totalServiceUsedOnSlot(2), 0u);
  // Kinds are kept apart: subscriber 1 has a service engine resource but none for a port.
  EXPECT_EQ(store.findBandwidthResourceSubscriber(BW_PORT, 1), nullptr);
}

TEST(RosterStore, AReplacedPendingRequestIsHandedBack) {
  RosterData store;
  auto first = std::make_unique<PendingRequestData>();
  first->kind = PENDING_REALM_CONFIG;
  EXPECT_EQ(store.addPendingRequest(7, std::move(first)), nullptr);
  std::unique_ptr<PendingRequestData> replaced = store.addPendingRequest(7, std::make_unique<PendingRequestData>());
  ASSERT_NE(replaced, nullptr);
  // The second request never had its kind set, so this value identifies the first one as the one
  // returned.
  EXPECT_EQ(replaced->kind, PENDING_REALM_CONFIG);
  // The test never sets requestId; the store fills it from the id given to addPendingRequest.
  EXPECT_EQ(store.findPendingRequest(7)->requestId, 7u);
  EXPECT_EQ(store.rmPendingRequest(7), ROSTER_ERR_SUCCESS);
  EXPECT_EQ(store.rmPendingRequest(7), ROSTER_ERR_MISSING);
}

// Each process's kept events come back once, in order; past the bound the
// oldest are gone.
TEST(RosterStore, EarlyEventsAreTakenOnceAndTheOldestGoFirst) {
  RosterData store;
  store.keepEarlyEvent(0x10, 0x29000e);
  store.keepEarlyEvent(0x20, 0x29000e);
  store.keepEarlyEvent(0x10, 0x29000f);
  EXPECT_EQ(store.takeEarlyEvents(0x10), (std::vector<uint32_t>{0x29000e, 0x29000f}));
  EXPECT_TRUE(store.takeEarlyEvents(0x10).empty());
  // The event of 0x20 is still kept, so these make one more than the bound, which counts events of
  // different processes together. That oldest event goes, while that of 0x1000, the next oldest,
  // must survive.
  for (uint32_t i = 0; i < RosterData::kEarlyEventsKept; ++i) store.keepEarlyEvent(0x1000 + i, 0x290010);
  EXPECT_TRUE(store.takeEarlyEvents(0x20).empty());
  EXPECT_EQ(store.takeEarlyEvents(0x1000), (std::vector<uint32_t>{0x290010}));
}

}  // namespace
}  // namespace roster
