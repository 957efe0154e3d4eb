// The request formats that carry service groups and real services to the
// realm master, and the realm master's list of service groups built from
// them: replacements, deletes, real-service additions and removals, far-end
// addresses, roles, the walk by profile and requests that lie about their
// size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_service_group.h"
#include "fulcrum/shc_utility.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace fulcrum {
namespace {

using namespace ose::test;
using hal::hal_real_service_s;
using hal::HalCorralRealServiceAddSig;
using hal::HalCorralRealServiceDeleteSig;
using hal::HalCorralServiceGroupAddSig;
using hal::HalCorralServiceGroupDeleteSig;

TEST(ShcRequestFormats, TheRealServiceRecordAndTheRequestsAsLaidOut) {
  using R = hal_real_service_s;
  static_assert(R::kSize == 132);
  const size_t record[] = {R::kRsId,        R::kServiceType,     R::kHostAddress,        R::kWeight,
                           R::kHandle,      R::kProtocol,        R::kLowerPort,          R::kUpperPort,
                           R::kPort,        R::kHostVrouter,     R::kServiceCategory,    R::kDownlink,
                           R::kName,        R::kTranslationBits, R::kPoolIndex,          R::kRgId,
                           R::kTargetTable, R::kBridgeMode,      R::kLowerEphemeralPort, R::kUpperEphemeralPort,
                           R::kVsIndex,     R::kBackup};
  const size_t expected[] = {0,  4,  8,   12,  16,  20,  22,  24,  26,  28,  32,
                             36, 40, 104, 108, 112, 116, 120, 122, 124, 126, 128};
  ASSERT_EQ(std::size(record), std::size(expected));
  for (size_t i = 0; i < std::size(record); ++i) EXPECT_EQ(record[i], expected[i]) << i;
  EXPECT_EQ(R::kNameSize, 64u);

  using A = HalCorralServiceGroupAddSig;
  EXPECT_EQ(A::kNumber, 4526u);
  const size_t add[] = {A::kVsId,  A::kTargetTable, A::kSgId,  A::kSgName,         A::kHealthName, A::kServiceType,
                        A::kByteA, A::kSpare,       A::kCount, A::kDefaultVrouter, A::kLast,       A::kRecords};
  const size_t add_expected[] = {32, 36, 40, 44, 108, 172, 173, 174, 176, 180, 184, 188};
  for (size_t i = 0; i < std::size(add); ++i) EXPECT_EQ(add[i], add_expected[i]) << i;
  EXPECT_EQ(A::size(25), 188u + 132 * 25);
  using C = HalCorralRealServiceAddSig;
  EXPECT_EQ(C::kNumber, 4564u);
  const size_t more[] = {C::kVsId, C::kSgId, C::kCount, C::kDefaultVrouter, C::kLast, C::kRecords};
  const size_t more_expected[] = {32, 36, 40, 44, 48, 52};
  for (size_t i = 0; i < std::size(more); ++i) EXPECT_EQ(more[i], more_expected[i]) << i;
  EXPECT_EQ(C::size(2), 184u + 132 * 2);
  EXPECT_EQ(HalCorralServiceGroupDeleteSig::kNumber, 4528u);
  EXPECT_EQ(HalCorralServiceGroupDeleteSig::kSize, 36u);
  EXPECT_EQ(HalCorralServiceGroupDeleteSig::kSgId, 32u);
  EXPECT_EQ(HalCorralRealServiceDeleteSig::kNumber, 4570u);
  EXPECT_EQ(HalCorralRealServiceDeleteSig::size(1), 44u) << "a single delete";
  EXPECT_EQ(HalCorralRealServiceDeleteSig::kCount, 36u);
}

// One real service of a test group.
struct Server {
  uint32_t id;
  uint32_t address;
  std::string name;
  bool backup = false;
};

std::vector<Server> servers(uint32_t n, uint32_t first_id = 1) {
  std::vector<Server> out;
  for (uint32_t i = 0; i < n; ++i) {
    out.push_back({first_id + i, 0x0A000001 + i, "rs" + std::to_string(first_id + i), i % 2 == 1});
  }
  return out;
}

void put_records(ose::SIGNAL* sig, size_t at, const Server* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* r = reinterpret_cast<uint8_t*>(sig) + at + size_t(i) * hal_real_service_s::kSize;
    ose::put32(r, hal_real_service_s::kRsId, s[i].id);
    ose::put32(r, hal_real_service_s::kHostAddress, s[i].address);
    ose::put32(r, hal_real_service_s::kWeight, 10 + s[i].id);
    ose::put16(r, hal_real_service_s::kPort, 80);
    ose::put32(r, hal_real_service_s::kHostVrouter, 3);
    ose::put_text(r, hal_real_service_s::kName, hal_real_service_s::kNameSize, s[i].name.c_str());
    ose::put8(r, hal_real_service_s::kBackup, s[i].backup ? 1 : 0);
  }
}

ose::SIGNAL* zeroed_signal(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

// The health checker's copies of a group's add, as the virtual-services
// process sends them: a 4526 with the first 25 real services, then 4564s of
// 25 at most, the last marked.
std::vector<ose::SIGNAL*> group_add(uint32_t id, const std::string& name, const std::string& profile,
                                    const std::vector<Server>& all) {
  using A = HalCorralServiceGroupAddSig;
  using C = HalCorralRealServiceAddSig;
  std::vector<ose::SIGNAL*> out;
  uint32_t first = std::min<uint32_t>(uint32_t(all.size()), A::kMaxRecords);
  ose::SIGNAL* add = zeroed_signal(A::size(first), A::kNumber);
  ose::put32(add, A::kTargetTable, 100 + id);
  ose::put32(add, A::kSgId, id);
  ose::put_text(add, A::kSgName, A::kNameSize, name.c_str());
  ose::put_text(add, A::kHealthName, A::kNameSize, profile.c_str());
  ose::put8(add, A::kServiceType, 1);
  ose::put8(add, A::kSpare, 9);
  ose::put32(add, A::kCount, first);
  ose::put32(add, A::kDefaultVrouter, 2);
  ose::put8(add, A::kLast, all.size() <= A::kMaxRecords ? 1 : 0);
  put_records(add, A::kRecords, all.data(), first);
  out.push_back(add);
  for (uint32_t at = first; at < all.size(); at += C::kMaxRecords) {
    uint32_t n = std::min<uint32_t>(uint32_t(all.size()) - at, C::kMaxRecords);
    ose::SIGNAL* more = zeroed_signal(C::size(n), C::kNumber);
    ose::put32(more, C::kSgId, id);
    ose::put32(more, C::kCount, n);
    ose::put32(more, C::kDefaultVrouter, 2);
    ose::put8(more, C::kLast, at + n == all.size() ? 1 : 0);
    put_records(more, C::kRecords, all.data() + at, n);
    out.push_back(more);
  }
  return out;
}

void free_all(std::vector<ose::SIGNAL*>& sigs) {
  for (ose::SIGNAL*& s : sigs) ose::free_buf(&s);
}

TEST(ShcRequestFormats, AGroupTravelsIn25sTheLastMarked) {
  in_kernel([] {
    auto of25 = group_add(1, "web", "http", servers(25));
    ASSERT_EQ(of25.size(), 1u);
    EXPECT_EQ(ose::get32(of25[0], HalCorralServiceGroupAddSig::kCount), 25u);
    EXPECT_EQ(ose::get8(of25[0], HalCorralServiceGroupAddSig::kLast), 1u);
    auto of26 = group_add(1, "web", "http", servers(26));
    ASSERT_EQ(of26.size(), 2u);
    EXPECT_EQ(ose::get8(of26[0], HalCorralServiceGroupAddSig::kLast), 0u);
    EXPECT_EQ(ose::get32(of26[1], 0), HalCorralRealServiceAddSig::kNumber);
    EXPECT_EQ(ose::get32(of26[1], HalCorralRealServiceAddSig::kCount), 1u);
    EXPECT_EQ(ose::get8(of26[1], HalCorralRealServiceAddSig::kLast), 1u);
    free_all(of25);
    free_all(of26);
  });
}

// Feeds the messages to the list as the realm master does: each handled,
// its changed entry read, then cleared.
struct Realm {
  ServiceGroupConfig config;
  std::vector<uint32_t> actions;  // of the changed entries, in order

  void handle(ose::SIGNAL* sig) {
    switch (ose::get32(sig, 0)) {
      case HalCorralServiceGroupAddSig::kNumber: config.ServiceGroupCreateReqHandler(sig); break;
      case HalCorralRealServiceAddSig::kNumber: config.RealServiceAddReqHandler(sig); break;
      case HalCorralServiceGroupDeleteSig::kNumber: config.ServiceGroupDeleteReqHandler(sig); break;
      case HalCorralRealServiceDeleteSig::kNumber: config.RealServiceDeleteReqHandler(sig); break;
    }
    ose::free_buf(&sig);
  }
  void add(uint32_t id, const std::string& name, const std::string& profile, const std::vector<Server>& all,
           bool clear = true) {
    for (ose::SIGNAL* s : group_add(id, name, profile, all)) {
      handle(s);
      record(clear);
    }
  }
  void record(bool clear) {
    const uint8_t* changed = config.ServeChangedEntriesList();
    actions.push_back(changed != nullptr ? ose::get32(changed, kShcRawAction) : 0);
    if (clear) config.ClearList();
  }
  std::vector<uint32_t> ids() const {
    std::vector<uint32_t> out;
    for (const uint8_t* e = config.head(); e != nullptr; e = shcRawGroupNext(e)) {
      out.push_back(ose::get32(shcRawGroup(e), kShcGroupId));
    }
    return out;
  }
};

std::string text(const uint8_t* p, size_t at) { return reinterpret_cast<const char*>(p + at); }
const uint8_t* entry_at(const uint8_t* group, uint32_t i) {
  return group + kShcGroupEntries + size_t(i) * kShcRealServiceSize;
}

TEST(ShcServiceGroups, AGroupAddedTwiceIsOneEntryAtTheTailWithTheSecondContent) {
  in_kernel([] {
    Realm realm;
    realm.add(7, "web", "http", servers(2));
    realm.add(8, "mail", "smtp", servers(1, 50));
    realm.add(7, "web2", "tcp", servers(3, 20));
    EXPECT_EQ(realm.ids(), (std::vector<uint32_t>{8, 7}));
    const uint8_t* entry = realm.config.SearchForServiceGroup(7);
    ASSERT_EQ(entry, realm.config.tail());
    EXPECT_EQ(ose::get32(entry, kShcRawAction), kShcOperCreate);
    const uint8_t* g = shcRawGroup(entry);
    EXPECT_EQ(text(g, kShcGroupName), "web2");
    EXPECT_EQ(text(g, kShcGroupProfileName), "tcp");
    EXPECT_EQ(ose::get32(g, kShcGroupNumEntries), 3u);
    EXPECT_EQ(ose::get32(g, kShcGroupTargetTable), 107u);
    EXPECT_EQ(ose::get32(g, kShcGroupServiceType), 1u);
    EXPECT_EQ(ose::get8(g, kShcGroupDefaultVrouter), 2u);
    EXPECT_EQ(ose::get8(g, kShcGroupSpare), 0u) << "the spare byte is not kept";
    const uint8_t* rs = entry_at(g, 1);
    EXPECT_EQ(ose::get32(rs, kShcRealServiceId), 21u);
    EXPECT_EQ(ose::get32(rs, kShcRealServiceAddress), 0x0A000002u);
    EXPECT_EQ(ose::get8(rs, kShcRealServiceRealm), 3u);
    EXPECT_EQ(ose::get16(rs, kShcRealServicePort), 80u);
    EXPECT_EQ(ose::get32(rs, kShcRealServiceWeight), 31u);
    EXPECT_EQ(text(rs, kShcRealServiceName), "rs21");
    EXPECT_EQ(ose::get32(rs, kShcRealServiceRole), kShcRoleBackup) << "from the backup byte";
    EXPECT_EQ(ose::get32(entry_at(g, 0), kShcRealServiceRole), kShcRolePrimary);
    EXPECT_EQ(ose::get32(rs, kShcRealServiceFarEnd), 0u) << "no far-end offset";
    EXPECT_EQ(realm.config.SearchForServiceGroup("mail"), realm.config.head());
    EXPECT_EQ(realm.config.SearchForServiceGroup("web"), nullptr);
  });
}

TEST(ShcServiceGroups, DeletesOfKnownAndUnknownGroups) {
  in_kernel([] {
    Realm realm;
    realm.add(7, "web", "http", servers(2));
    realm.add(8, "mail", "smtp", servers(1));
    ose::SIGNAL* del = zeroed_signal(HalCorralServiceGroupDeleteSig::kSize, HalCorralServiceGroupDeleteSig::kNumber);
    ose::put32(del, HalCorralServiceGroupDeleteSig::kSgId, 99);
    realm.handle(del);
    const uint8_t* changed = realm.config.ServeChangedEntriesList();
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(ose::get32(changed, kShcRawAction), kShcOperDelete);
    EXPECT_EQ(ose::get32(shcRawGroup(changed), kShcGroupId), 99u);
    EXPECT_EQ(realm.ids(), (std::vector<uint32_t>{7, 8})) << "the list unchanged";
    realm.config.ClearList();
    del = zeroed_signal(HalCorralServiceGroupDeleteSig::kSize, HalCorralServiceGroupDeleteSig::kNumber);
    ose::put32(del, HalCorralServiceGroupDeleteSig::kSgId, 7);
    realm.handle(del);
    realm.record(true);
    EXPECT_EQ(realm.ids(), (std::vector<uint32_t>{8}));
    EXPECT_EQ(realm.config.head(), realm.config.tail());
    EXPECT_EQ(realm.actions.back(), kShcOperDelete);
  });
}

TEST(ShcServiceGroups, ThirtyRealServicesAreAnEntryOf25AndAChainRecordOf5) {
  in_kernel([] {
    Realm realm;
    realm.add(7, "web", "http", servers(30), false);
    EXPECT_EQ(realm.actions, (std::vector<uint32_t>{kShcOperCreate, kShcOperAddRs}));
    const uint8_t* entry = realm.config.ServeChangedEntriesList();
    ASSERT_EQ(entry, realm.config.SearchForServiceGroup(7));
    const uint8_t* g = shcRawGroup(entry);
    EXPECT_EQ(ose::get32(g, kShcGroupNumEntries), 25u);
    const uint8_t* chain = shcGroupChain(g);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(ose::get32(chain, kShcGroupNumEntries), 5u);
    EXPECT_EQ(text(chain, kShcGroupName), "web");
    EXPECT_EQ(text(chain, kShcGroupProfileName), "http");
    EXPECT_EQ(ose::get32(chain, kShcGroupId), 7u);
    EXPECT_EQ(ose::get32(entry_at(chain, 4), kShcRealServiceId), 30u);
    EXPECT_EQ(shcGroupChain(chain), nullptr);
    realm.config.ClearList();
    EXPECT_EQ(shcGroupChain(g), nullptr) << "read by now, and freed";
    EXPECT_EQ(shcRealServiceGroupSize(5), 244u + 92 * 5);
    EXPECT_EQ(shcRawGroupEntrySize(25), 256u + 92 * 25);
  });
}

TEST(ShcServiceGroups, RealServiceDeleteLeavesTheRemainingServers) {
  in_kernel([] {
    Realm realm;
    realm.add(7, "web", "http", servers(27), false);
    using D = HalCorralRealServiceDeleteSig;
    ose::SIGNAL* del = zeroed_signal(D::size(3), D::kNumber);
    ose::put32(del, D::kSgId, 7);
    ose::put32(del, D::kCount, 3);
    for (uint32_t i = 0; i < 3; ++i) ose::put32(del, D::kRsIds + 4 * i, std::vector<uint32_t>{1, 5, 26}[i]);
    realm.handle(del);
    const uint8_t* entry = realm.config.ServeChangedEntriesList();
    ASSERT_EQ(entry, realm.config.SearchForServiceGroup(7));
    EXPECT_EQ(ose::get32(entry, kShcRawAction), kShcOperDelRs);
    const uint8_t* g = shcRawGroup(entry);
    ASSERT_EQ(ose::get32(g, kShcGroupNumEntries), 23u);
    EXPECT_EQ(ose::get32(entry_at(g, 0), kShcRealServiceId), 2u);
    EXPECT_EQ(ose::get32(entry_at(g, 3), kShcRealServiceId), 6u);
    EXPECT_EQ(ose::get32(entry_at(g, 23), kShcRealServiceId), 0u) << "cleared behind the last";
    const uint8_t* chain = shcGroupChain(g);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(ose::get32(chain, kShcGroupNumEntries), 1u);
    EXPECT_EQ(ose::get32(entry_at(chain, 0), kShcRealServiceId), 27u);
    EXPECT_EQ(text(g, kShcGroupName), "web");
  });
}

TEST(ShcServiceGroups, FarEndAddressesFollowTheDeveloperOffset) {
  in_kernel([] {
    Realm realm;
    shcEnv.farEndOffset = 5;
    realm.add(7, "web", "http", servers(1));
    shcEnv.farEndOffset = 0;
    const uint8_t* g = shcRawGroup(realm.config.SearchForServiceGroup(7));
    EXPECT_EQ(ose::get32(entry_at(g, 0), kShcRealServiceFarEnd), 0x0A000006u);
  });
}

TEST(ShcServiceGroups, TheWalkByProfileVisitsEveryGroupThatNamesIt) {
  in_kernel([] {
    Realm realm;
    const char* profiles[] = {"http", "tcp", "http", "none", "http"};
    for (uint32_t i = 0; i < 5; ++i) realm.add(10 + i, "g" + std::to_string(i), profiles[i], servers(1));
    std::vector<uint32_t> visited;
    for (const uint8_t* e = realm.config.SearchForServiceGroup(nullptr, "http"); e != nullptr;
         e = realm.config.SearchForServiceGroup(e, "http")) {
      visited.push_back(ose::get32(shcRawGroup(e), kShcGroupId));
    }
    EXPECT_EQ(visited, (std::vector<uint32_t>{10, 12, 14}));
  });
}

TEST(ShcServiceGroups, RequestsThatLieAboutTheirSizeChangeNothing) {
  in_kernel([] {
    Realm realm;
    realm.add(7, "web", "http", servers(2));
    using A = HalCorralServiceGroupAddSig;
    using C = HalCorralRealServiceAddSig;
    using D = HalCorralRealServiceDeleteSig;
    struct Case {
      const char* what;
      ose::SIGSELECT number;
      ose::OSBUFSIZE size;
      size_t count_at;
      uint32_t count;
    };
    const Case cases[] = {
        {"add claiming 2 in room for 1", A::kNumber, A::size(1), A::kCount, 2},
        {"add of 26", A::kNumber, A::size(26), A::kCount, 26},
        {"add shorter than its header", A::kNumber, 100, 0, 0},
        {"real-service add claiming 3 in room for 2", C::kNumber, C::size(2) - 100, C::kCount, 3},
        {"real-service add of 26", C::kNumber, C::kRecords + 132 * 26, C::kCount, 26},
        {"delete claiming 4 ids in room for 1", D::kNumber, D::size(1), D::kCount, 4},
        {"delete of 26 ids", D::kNumber, D::size(26), D::kCount, 26},
        {"group delete of 20 bytes", HalCorralServiceGroupDeleteSig::kNumber, 20, 0, 0},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* sig = zeroed_signal(c.size, c.number);
      if (c.count_at != 0) ose::put32(sig, c.count_at, c.count);
      size_t id_at = c.number == A::kNumber ? A::kSgId : c.number == C::kNumber ? C::kSgId : D::kSgId;
      if (id_at + 4 <= c.size) ose::put32(sig, id_at, 7);
      realm.handle(sig);
      EXPECT_EQ(realm.config.ServeChangedEntriesList(), nullptr) << c.what;
      EXPECT_EQ(ose::get32(shcRawGroup(realm.config.SearchForServiceGroup(7)), kShcGroupNumEntries), 2u) << c.what;
    }
    // A real-service add for a group the list lacks is dropped.
    auto more = group_add(9, "x", "http", servers(26));
    ose::free_buf(&more[0]);
    realm.handle(more[1]);
    EXPECT_EQ(realm.config.ServeChangedEntriesList(), nullptr);
    EXPECT_EQ(realm.config.SearchForServiceGroup(9), nullptr);
    // Names fill their fields without running past them.
    std::vector<ose::SIGNAL*> add = group_add(11, "", "http", servers(1));
    std::memset(reinterpret_cast<uint8_t*>(add[0]) + A::kSgName, 'n', A::kNameSize);
    realm.handle(add[0]);
    const uint8_t* g = shcRawGroup(realm.config.SearchForServiceGroup(11));
    EXPECT_EQ(text(g, kShcGroupName), std::string(64, 'n'));
    EXPECT_EQ(text(g, kShcGroupProfileName), "http");
    realm.config.ClearList();
  });
}

}  // namespace
}  // namespace fulcrum
