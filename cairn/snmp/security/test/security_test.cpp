// Security profiles, the configured user's request environment and the
// community model, over the agent's own tables beside the real broker.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_services.h"
#include "agent_stand_in.h"
#include "cairn/snmp/security/community.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "cairn/snmp/snmp_events.h"
#include "group_owners.h"
#include "security_fixture.h"
#include "security_tables.h"
#include "snmp_test_text.h"
#include "test_transport.h"

namespace cairn::test {
namespace {

using namespace snmp_test;

using SnmpSecProfile = SecurityTest;
using SnmpCommunity = SecurityTest;
using SnmpUsm = SecurityTest;

// ---------------------------------------------------------------------------
// Profiles

TEST(SnmpSecProfileValues, ProfilesCompareOnTheirSecurityValuesOnly) {
  // Used by one case alone, to show that two profiles may be equal although their environments
  // differ.
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
  // Builds the base profile and lets `change` alter one field of it. Model and level are
  // parameters because they are given to the constructor, while the other fields can be assigned
  // afterwards.
  auto full = [&](const std::function<void(snmpSecProfile&)>& change, uint32_t model = 3, uint32_t level = 2) {
    refp<snmpSecProfile> p =
        new snmpSecProfile(octets("engine"), asnIntObj<int, 2>(4), asnIntObj<int, 2>(99), octets("user"),
                           octets("digest"), octets("salt"), 5, model, level, nullptr);
    change(*p);
    return p;
  };
  const refp<snmpSecProfile> base = full([](snmpSecProfile&) {});
  struct Case {
    const char* what;
    refp<snmpSecProfile> other;
    bool equal;
  };
  // Each unequal case differs from the base in a single value, so a field left out of Compare
  // fails exactly one case. "users" differs from "user" in length, "salT" from "salt" in letter
  // case alone. The row with the other environment has to stay second, as cases[1] is used after
  // the loop.
  const Case cases[] = {
      {"the same values", full([](snmpSecProfile&) {}), true},
      {"another environment",
       new snmpSecProfile(octets("engine"), asnIntObj<int, 2>(4), asnIntObj<int, 2>(99), octets("user"),
                          octets("digest"), octets("salt"), 5, 3, 2, env.get()),
       true},
      {"other flags", full([](snmpSecProfile& p) { p.flags = 0; }), true},
      {"another model", full([](snmpSecProfile&) {}, 2), false},
      {"another level", full([](snmpSecProfile&) {}, 3, 3), false},
      {"another engine", full([](snmpSecProfile& p) { p.engineId = octets("engina"); }), false},
      {"other boots", full([](snmpSecProfile& p) { p.boots = asnIntObj<int, 2>(5); }), false},
      {"another time", full([](snmpSecProfile& p) { p.time = asnIntObj<int, 2>(98); }), false},
      {"another name", full([](snmpSecProfile& p) { p.securityName = octets("users"); }), false},
      {"another digest", full([](snmpSecProfile& p) { p.authParameters = octets(""); }), false},
      {"other privacy", full([](snmpSecProfile& p) { p.privParameters = octets("salT"); }), false},
  };
  for (const Case& c : cases) {
    // Compared in both directions, since equality must not depend on which profile is asked.
    EXPECT_EQ(base->Compare(*c.other), c.equal) << c.what;
    EXPECT_EQ(c.other->Compare(*base), c.equal) << c.what;
  }
  EXPECT_EQ(cases[1].other->AppSecCookie(), env.get());
}

TEST(SnmpSecProfileValues, TheSecurityParametersByModel) {
  unsigned char buffer[64];
  // Both community versions write the name as a bare OCTET STRING: tag 04, length 06 and the six
  // octets of "public", with no wrapper around them.
  for (uint32_t model : {1u, 2u}) {
    asn1ostream out(buffer, sizeof buffer);
    const refp<snmpSecProfile> p = new snmpSecProfile(octets("public"), model, snmpSecProfile::noAuthNoPriv, nullptr);
    out << *p;
    EXPECT_EQ(hex(written(out)), "04 06 70 75 62 6C 69 63") << "the community alone, model " << model;
  }
  asn1ostream out(buffer, sizeof buffer);
  const refp<snmpSecProfile> usm =
      new snmpSecProfile(octets("E"), asnIntObj<int, 2>(2), asnIntObj<int, 2>(300), octets("bob"), octets("d"),
                         octets("p"), 7, 3, snmpSecProfile::authPriv, nullptr);
  // Boots 2 becomes 02 01 02, and time 300, which is 1 * 256 + 44, becomes 02 02 01 2C. The digest
  // "d" and the salt "p" are set in the profile but must not appear in the octets.
  out << *usm;
  EXPECT_TRUE(out.good());
  EXPECT_EQ(out.depth(), 2) << "the wrapper and its SEQUENCE stay open";
  // The wrapper's and the SEQUENCE's length octets are reserved, then the
  // engine ID, boots, time and name.
  EXPECT_EQ(hex(written(out)), "04 00 30 00 00 00 04 01 45 02 01 02 02 02 01 2C 04 03 62 6F 62");

  asn1ostream refused(buffer, sizeof buffer);
  refp<snmpSecProfile> wrong = new snmpSecProfile(octets("public"), 2, snmpSecProfile::noAuthNoPriv, nullptr);
  // Gives the name the type INTEGER after construction, which makes writeOctets set the failbit
  // before it writes anything; hence the position of 0 below.
  wrong->securityName.newValue(reinterpret_cast<const unsigned char*>("x"), 1, INTEGER);
  refused << *wrong;
  EXPECT_TRUE(refused.fail()) << "a name that is not an OCTET STRING is not written";
  EXPECT_EQ(refused.tellp(), 0u);
}

TEST_F(SnmpSecProfile, TheEngineProfileReadsTheEngineView) {
  withTables([&] {
    agent->setEngine({0x80, 0x00, 0x7E, 0x99, 0x03}, 7, 1234);
    {
      // The constructor has no result to report a failed read with, so the empty fields are the
      // only sign of it. The failed read is not kept, and the next profile finds the view once
      // reads work again.
      agent->failReads = true;
      const refp<snmpSecProfile> empty = new snmpSecProfile;
      EXPECT_EQ(empty->engineId.length(), 0u) << "the engine's tables unreadable: empty";
      EXPECT_EQ(empty->boots.value(), 0);
      EXPECT_EQ(empty->time.value(), 0);
      agent->failReads = false;
    }
    const refp<snmpSecProfile> engine = new snmpSecProfile;
    EXPECT_EQ(engine->Model(), 3u);
    EXPECT_EQ(engine->Level(), snmpSecProfile::noAuthNoPriv);
    EXPECT_EQ(engine->AppSecCookie(), nullptr);
    EXPECT_EQ(printed(engine->engineId), "80.0.7e.99.3");
    EXPECT_EQ(engine->boots.value(), 7);
    EXPECT_EQ(engine->time.value(), 1234);
    // The lengths are unsigned, so a sum of 0 means that all three are 0.
    EXPECT_EQ(engine->securityName.length() + engine->authParameters.length() + engine->privParameters.length(), 0u);
    EXPECT_EQ(engine->flags, 0);
  });
}

TEST_F(SnmpUsm, TheTimeWindowOfAuthenticatedMessages) {
  withTables([&] {
    agent->failReads = true;
    EXPECT_FALSE(snmpV3SecModel::checkTimeliness(0, 0)) << "the engine's tables unreadable";
    agent->failReads = false;
    struct Case {
      uint32_t localBoots, localTime, boots, time;
      bool timely;
    };
    // Boots must be equal and the times at most 150 apart in either direction: against 1000, both
    // 1150 and 850 pass, 1151 and 849 do not. Boots of 0x7FFFFFFF refuse even an exact match.
    // 0xFFFFFFFF against 100 would be 101 apart if read as -1, and so must be compared unsigned.
    // In the last case 0xFFFFFF96 - 0xFFFFFF00 is 0x96, or 150, just inside the window.
    const Case cases[] = {
        {7, 1000, 7, 1000, true},
        {7, 1000, 7, 1150, true},
        {7, 1000, 7, 850, true},
        {7, 1000, 7, 1151, false},
        {7, 1000, 7, 849, false},
        {7, 1000, 8, 1000, false},
        {7, 1000, 6, 1000, false},
        {0x7FFFFFFF, 1000, 0x7FFFFFFF, 1000, false},  // latched
        {7, 100, 7, 0xFFFFFFFF, false},               // apart as unsigned values, not near as signed ones
        {7, 0xFFFFFF00, 7, 0xFFFFFF96, true},
    };
    for (const Case& c : cases) {
      // The engine's values are set anew for each case, and checkTimeliness has to see them at
      // once; a view kept from an earlier case would give wrong answers.
      agent->setEngine({0x80, 0x00, 0x7E, 0xD9, 0x03}, c.localBoots, c.localTime);
      EXPECT_EQ(snmpV3SecModel::checkTimeliness(c.boots, c.time), c.timely)
          << c.localBoots << "/" << c.localTime << " against " << c.boots << "/" << c.time;
    }
  });
}

TEST_F(SnmpUsm, TheMessagesLevelIsExactlyItsUsers) {
  withTables([&] {
    // All users are stored under `local`. `other` is an engine without users and shows that a name
    // is looked up together with its engine ID.
    const std::vector<uint8_t> local = {0x80, 0x00, 0x7E, 0xD9, 0x03, 0x02}, other = {0x80, 0x00, 0x7E, 0xD9, 0x04};
    const Oid& md5 = snmpV3SecModel::usmHMACMD5AuthProtocol;
    const Oid& sha = snmpV3SecModel::usmHMACSHAAuthProtocol;
    // The stored rows take their protocols as lists of sub-identifiers, not as an Oid.
    const auto subids = [](const Oid& o) {
      std::vector<uint32_t> v;
      for (unsigned i = 0; i < o.count(); ++i) v.push_back(o.subid(i));
      return v;
    };
    // An empty authentication protocol and the explicit "no authentication" identifier must count
    // as the same; u0 and u0n differ in just that.
    const std::vector<uint32_t> des = subids(snmpV3SecModel::usmDESPrivProtocol),
                                noAuth = {1, 3, 6, 1, 6, 3, 10, 1, 1, 1};
    // The users cover no protocol, MD5, SHA, SHA with DES, and DES without authentication. The
    // last, u4, is refused even at the level with privacy, since that level demands authentication
    // as well.
    for (const UsmUserRow& u : std::initializer_list<UsmUserRow>{{local, "u0", {}, {}, {}, {}},
                                                                 {local, "u0n", noAuth, {}, {}, {}},
                                                                 {local, "u1", subids(md5), {}, {}, {}},
                                                                 {local, "u2", subids(sha), {}, {}, {}},
                                                                 {local, "u3", subids(sha), des, {}, {}},
                                                                 {local, "u4", {}, des, {}, {}}})
      tables->usmUsers.table->add(u);
    constexpr uint32_t none = snmpSecProfile::noAuthNoPriv, auth = snmpSecProfile::authNoPriv,
                       priv = snmpSecProfile::authPriv;
    struct Case {
      const char* user;
      uint32_t level;
      bool accepted;
      uint32_t outcome;  // and the one counter moved
      const std::vector<uint8_t>* engine;
    };
    // The level has to match in both directions: u1, who authenticates without privacy, is refused
    // at the lower level as well as at the higher. Outcome 3 stands for a user who was found but
    // has another level, 6 for no such user, be it the name or the engine that does not fit.
    const Case cases[] = {
        {"u0", none, true, 20, &local}, {"u0n", none, true, 20, &local}, {"u0", auth, false, 3, &local},
        {"u1", auth, true, 20, &local}, {"u1", none, false, 3, &local},  {"u1", priv, false, 3, &local},
        {"u2", auth, true, 20, &local}, {"u3", priv, true, 20, &local},  {"u3", auth, false, 3, &local},
        {"u3", none, false, 3, &local}, {"u4", priv, false, 3, &local},  {"nobody", none, false, 6, &local},
        {"u1", auth, false, 6, &other},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.user) + " at level " + std::to_string(c.level));
      // The agent's counters run on from case to case, so each case compares them with their
      // values just before it.
      std::vector<uint32_t> before;
      for (unsigned t = 0; t < 19; ++t) before.push_back(agent->counted(t));
      bool accepted = false;
      snmpStats::Type outcome = snmpStats::noError;
      std::unique_ptr<smdb_iterator> user;
      // Declared outside the lambda, `user` keeps the row that checkUSM found, for the checks at
      // the end of the loop.
      inTrapProcess([&] {
        const refp<snmpSecProfile> profile = new snmpSecProfile(
            asnStrObj<unsigned char, 4>(c.engine->data(), unsigned(c.engine->size())), asnIntObj<int, 2>(0),
            asnIntObj<int, 2>(0), octets(c.user), {}, {}, 0, snmpSecurity::USM, c.level, nullptr);
        accepted = snmpV3SecModel::checkUSM(*profile, user, outcome);
      });
      // The counters may be read only after this, when the increments sent to the agent have been
      // taken in.
      settle();
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_EQ(outcome, c.outcome);
      std::vector<uint32_t> counted;
      for (unsigned t = 0; t < 19; ++t)
        if (agent->counted(t) != before[t]) counted.push_back(t);
      // An accepted message must move no counter at all, a refused one the counter of its outcome
      // and no other.
      EXPECT_EQ(counted, c.accepted ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.outcome});
      // The row found stays for what follows.
      if (c.outcome != 6) {
        // The row is there even after a refusal for the level, because the user was found; only
        // outcome 6 leaves nothing to look at.
        ASSERT_TRUE(user);
        EXPECT_EQ(user->row().toString(1, nullptr), c.user);
      }
    }
  });
}

// ---------------------------------------------------------------------------
// The configured user

TEST_F(SnmpSecProfile, TheUsersAddressAndMaskAdmitTheSource) {
  withTables([&] {
    struct Case {
      std::optional<uint32_t> address, mask;
      uint32_t source;
      bool admitted;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFF, ip(192, 0, 2, 1), true},
        {0, ip(255, 255, 255, 0), ip(10, 9, 9, 9), true},
        {std::nullopt, std::nullopt, ip(10, 9, 9, 9), true},
        {ip(10, 1, 2, 0), ip(255, 255, 255, 0), ip(10, 1, 2, 77), true},
        {ip(10, 1, 2, 0), ip(255, 255, 255, 0), ip(10, 1, 3, 1), false},
        {ip(10, 1, 2, 3), std::nullopt, ip(10, 1, 2, 3), true},
        {ip(10, 1, 2, 3), std::nullopt, ip(10, 1, 2, 4), false},
    };
    for (const Case& c : cases) {
      UserRow row{"u"};
      row.address = c.address;
      row.mask = c.mask;
      const std::unique_ptr<smdb_iterator> user = stored(row);
      ASSERT_TRUE(user);
      // In the message an absent address or mask is printed as 1, a value that no case uses.
      EXPECT_EQ(snmpSecurityModel::srcAddressOk(TestTransport(c.source, 161), *user), c.admitted)
          << std::hex << c.address.value_or(1) << "/" << c.mask.value_or(1) << " from " << c.source;
    }
  });
}

TEST_F(SnmpSecProfile, TheRequestEnvironmentOfTheUser) {
  withTables([&] {
    constexpr uint32_t kKnownLocal = ip(10, 0, 0, 1), kUnknownLocal = ip(10, 0, 0, 2);
    testAddressMap()[kKnownLocal] = 0x0305;
    testAddressMap()[ip(10, 0, 0, 3)] = 0xFFFFFFFF;
    struct Case {
      uint32_t profile;
      const char* vrouter;
      uint32_t local;
      uint32_t word;
    };
    // s1:r2 and s2:r3 are 0x0102 and 0x0203; the shared vRouter and s9:r9
    // are not stored, so their indexes stay unknown.
    ASSERT_TRUE(SecurityTables::addVSwitch("s1", 1, "r2", 2));
    ASSERT_TRUE(SecurityTables::addVSwitch("s2", 2, "r3", 3));
    const Case cases[] = {
        {1, kSharedVRouter, kUnknownLocal, 0xFF00FFFF}, {1, kSharedVRouter, kKnownLocal, 0xFF000305},
        {1, "s1:r2", kUnknownLocal, 0x01000102},        {2, "s1:r2", kKnownLocal, 0x01000305},
        {2, "s9:r9", ip(10, 0, 0, 3), 0xFF00FFFF},      {3, kSharedVRouter, kKnownLocal, 0xFF00FFFF},
        {4, "s2:r3", kKnownLocal, 0x02000203},          {4, "s2:r3", kUnknownLocal, 0x02000203},
    };
    // Indexed by the profile's number, which starts at 1; the empty first entry just fills place
    // 0.
    const char* const names[] = {"", "systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"};
    for (const Case& c : cases) {
      UserRow row{"ops"};
      row.profile = c.profile;
      row.vrouter = c.vrouter;
      const refp<cairn_env> env = environmentOf(row, c.local);
      ASSERT_TRUE(env);
      EXPECT_EQ(env->subRealm, c.word) << names[c.profile] << " " << c.vrouter << " on " << std::hex << c.local;
      EXPECT_EQ(env->user, "ops");
      EXPECT_EQ(env->application, "snmp");
      EXPECT_EQ(env->authMethod, "community");
      EXPECT_EQ(env->device, "10.1.2.77");
      EXPECT_EQ(env->profile, names[c.profile]);
    }
  });
}

// Bits 24-31 of 255 widen no one's reach: the database core refuses every
// operation of such an environment before it is sent.
TEST_F(SnmpSecProfile, AUserOfNoVRouterReachesNoTable) {
  withTables([&] {
    OwnerOf<IntIpOwner> rows("intIpOwner");
    rows.table->rows["8000000a0a000001"] = {"row", 1, 2, true, true};
    // One vSwitch profile and one system profile, as the refusal must not depend on the kind of
    // user.
    for (uint32_t profile : {4u, 1u}) {
      UserRow row{"nobody"};
      row.profile = profile;
      const refp<cairn_env> env = environmentOf(row, ip(10, 0, 0, 9));
      ASSERT_TRUE(env);
      // The premise of the test: without the unknown vSwitch in the top byte, the refusals below
      // would prove nothing.
      ASSERT_EQ(env->subRealm >> 24, 0xFFu);
      std::unique_ptr<smdb_iterator> it = snmpTableIterator("snmpTestIntIp", env.get());
      // These two fields are the row's index and have to be set before get() can look for it.
      ASSERT_TRUE(it->row().fromString(0, "10") && it->row().fromString(1, "10.0.0.1"));
      EXPECT_FALSE(it->get()) << profile;
      EXPECT_EQ(it->result(), CAIRN_NOT_AUTHORIZED) << profile;
      // Changes a field outside the index, so that modify() has something to write when it is
      // refused.
      ASSERT_TRUE(it->row().fromString(4, "9"));
      EXPECT_FALSE(it->modify()) << profile;
      EXPECT_EQ(it->result(), CAIRN_NOT_AUTHORIZED) << profile;
    }
    // The counts cannot be negative, so a sum of 0 means neither a get nor a modify arrived.
    EXPECT_EQ(rows.table->seen.gets + rows.table->seen.modifies, 0) << "nothing reached the owner";
  });
}

// ---------------------------------------------------------------------------
// The community model

// What the community model made of one community value.
struct Inbound {
  // `counted` tells which counters moved, not by how much. `profile` is null when the model left
  // the caller's profile as it was.
  snmpStats::Type outcome = snmpStats::noError;
  refp<snmpSecProfile> profile;
  std::vector<uint32_t> counted;  // the counters it moved, in type order
  int misconfigured = 0;          // snmpevt_improperly_cfg_user events
};

class SnmpCommunityInbound : public SnmpCommunity {
 protected:
  // The model's inbound check of the encoded `value` from `from`, run in
  // the notification process (the agent counts its increments).
  Inbound check(const Bytes& value, TestTransport from) {
    std::vector<uint32_t> before;
    for (unsigned t = 0; t < 19; ++t) before.push_back(agent->counted(t));
    // Events pile up over the cases; those from this position on belong to this call.
    const size_t events = seenEvents.size();
    Inbound in;
    // A marker whose values the model would not produce. Comparing pointers at the end tells
    // whether ProcessMsg replaced the profile, which comparing values could not show as surely.
    const refp<snmpSecProfile> unchanged = new snmpSecProfile(octets("before"), 9, 1, nullptr);
    in.profile = unchanged;
    inTrapProcess([&] {
      snmpEngine engine;
      snmpCommunitySecModel model(snmpSecurity::SNMPv2c, engine);
      Bytes bytes = value;
      asn1istream is(bytes.data(), int(bytes.size()));
      refp<snmpMsgProfile> msg = new snmpMsgProfile;
      model.ProcessMsg(is, from, in.outcome, in.profile, msg);
    });
    // Counters and events are read only after this, once the agent has handled what the check sent
    // to it.
    settle();
    for (unsigned t = 0; t < 19; ++t)
      if (agent->counted(t) != before[t]) in.counted.push_back(t);
    for (size_t i = events; i < seenEvents.size(); ++i)
      in.misconfigured += seenEvents[i].id == snmpevt_improperly_cfg_user.id;
    // Turns "left alone" into null, the form in which the cases check it.
    if (in.profile.get() == unchanged.get()) in.profile = nullptr;
    return in;
  }
  // An OCTET STRING of `text`.
  static Bytes community(const std::string& text) {
    std::string encoded(1, '\x04');
    // Up to 127 the length is a single octet. Above that, 82 announces two length octets: 1450 is
    // 0x05AA and is written as 82 05 AA, the high octet here and the low one in the next step.
    if (text.size() > 127) encoded += {'\x82', char(text.size() >> 8)};
    encoded += char(text.size() & 0xFF);
    encoded += text;
    return Bytes(encoded.begin(), encoded.end());
  }
};

TEST_F(SnmpCommunityInbound, CommunitiesTargetsAndUsers) {
  withTables([&] {
    CommunityOwner& communities = *tables->communities.table;
    // "open" from anywhere; "tagged" only from a target of tag "mgr" or
    // "near"; "twice" configured twice; "lost" lists a tag no target has;
    // "nouser" has no user; "fenced"'s user admits 10.1.2.0/24 only.
    communities.add({"1", "open", ""});
    communities.add({"2", "tagged", "mgr"});
    communities.add({"3", "twice", "near"});
    communities.add({"4", "twice", ""});
    communities.add({"5", "lost", "nowhere"});
    communities.add({"6", "nouser", ""});
    communities.add({"7", "fenced", ""});
    communities.add({"8", "exact", "near"});
    // The tags of a target are a list separated by spaces; "mgr" stands in the middle, so the
    // search must look past the first.
    ASSERT_TRUE(SecurityTables::addTarget("a", "10.0.0.5:162", "other mgr third"));
    ASSERT_TRUE(SecurityTables::addTarget("b", "10.0.0.6:162", "near"));
    ASSERT_TRUE(SecurityTables::addTargetExt("a", {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
    for (const char* name : {"open", "tagged", "twice", "lost", "exact"}) ASSERT_TRUE(SecurityTables::addUser({name}));
    UserRow fenced{"fenced"};
    fenced.address = ip(10, 1, 2, 0);
    fenced.mask = ip(255, 255, 255, 0);
    ASSERT_TRUE(SecurityTables::addUser(fenced));

    // What becomes of the caller's profile: left as it was, replaced by one of the community and
    // its user, or replaced by the engine's own.
    enum Profile { kUnchanged, kCommunity, kEngine };
    struct Case {
      const char* what;
      Bytes value;
      uint32_t source;
      uint16_t port;
      snmpStats::Type outcome;
      std::vector<uint32_t> counted;
      Profile profile;
    };
    // A refusal moves the same two counters whether the community, the source address or the
    // user's address is at fault, so the outcome does not tell which.
    const std::vector<uint32_t> refused = {4, 14};
    // "nouser" is a known community without a user: it is dropped silently, moves no counter and
    // raises the event about a badly configured user. In the truncated string the length announces
    // five octets and two follow. The string with a NUL is built with its length of 6, so the
    // octets after "open" survive; it must be refused, as a comparison that stopped at the NUL
    // would take it for "open".
    const Case cases[] = {
        {"no tag: any address", community("open"), ip(192, 0, 2, 9), 40000, snmpStats::noError, {}, kCommunity},
        {"the target's mask admits any port",
         community("tagged"),
         ip(10, 0, 0, 77),
         5000,
         snmpStats::noError,
         {},
         kCommunity},
        {"outside the target's mask", community("tagged"), ip(10, 0, 1, 5), 162, snmpStats::UnKwnSecUserName, refused,
         kUnchanged},
        {"the exact target without a mask",
         community("exact"),
         ip(10, 0, 0, 6),
         162,
         snmpStats::noError,
         {},
         kCommunity},
        {"another port of the exact target", community("exact"), ip(10, 0, 0, 6), 163, snmpStats::UnKwnSecUserName,
         refused, kUnchanged},
        {"another address of the exact target", community("exact"), ip(10, 0, 0, 7), 162, snmpStats::UnKwnSecUserName,
         refused, kUnchanged},
        {"the second row of the same text",
         community("twice"),
         ip(192, 0, 2, 9),
         1,
         snmpStats::noError,
         {},
         kCommunity},
        {"a tag no target lists", community("lost"), ip(10, 0, 0, 5), 162, snmpStats::UnKwnSecUserName, refused,
         kUnchanged},
        {"no such community", community("nobody"), ip(10, 0, 0, 5), 162, snmpStats::UnKwnSecUserName, refused,
         kUnchanged},
        {"no user", community("nouser"), ip(10, 0, 0, 5), 162, snmpStats::SilentEngineDrops, {}, kEngine},
        {"the user's address refuses", community("fenced"), ip(10, 1, 3, 1), 161, snmpStats::UnKwnSecUserName, refused,
         kUnchanged},
        {"the user's address admits", community("fenced"), ip(10, 1, 2, 200), 161, snmpStats::noError, {}, kCommunity},
        {"an INTEGER", bytesOf("02 01 05"), ip(10, 0, 0, 5), 162, snmpStats::InAsnParseErrs, {16}, kUnchanged},
        {"a truncated string",
         bytesOf("04 05 6F 70"),
         ip(10, 0, 0, 5),
         162,
         snmpStats::InAsnParseErrs,
         {16},
         kUnchanged},
        {"a NUL inside", community(std::string("open\0x", 6)), ip(10, 0, 0, 5), 162, snmpStats::UnKwnSecUserName,
         refused, kUnchanged},
        {"1450 octets", community(std::string(1450, 'o')), ip(10, 0, 0, 5), 162, snmpStats::UnKwnSecUserName, refused,
         kUnchanged},
    };
    for (const Case& c : cases) {
      const Inbound in = check(c.value, TestTransport(c.source, c.port));
      EXPECT_EQ(in.outcome, c.outcome) << c.what;
      EXPECT_EQ(in.counted, c.counted) << c.what;
      // Only the community without a user raises the event, and exactly once; a plain refusal must
      // raise none.
      EXPECT_EQ(in.misconfigured, c.profile == kEngine ? 1 : 0) << c.what;
      if (c.profile == kUnchanged) {
        EXPECT_FALSE(in.profile) << c.what;
        continue;
      }
      ASSERT_TRUE(in.profile) << c.what;
      if (c.profile == kEngine) {
        // Model 3 is what the default constructor of the profile sets, and neither flags nor an
        // environment come with it.
        EXPECT_EQ(in.profile->Model(), 3u) << c.what;
        EXPECT_EQ(in.profile->flags, 0) << c.what;
        EXPECT_EQ(in.profile->AppSecCookie(), nullptr) << c.what;
        continue;
      }
      EXPECT_EQ(in.profile->Model(), snmpSecurity::SNMPv2c) << c.what;
      EXPECT_EQ(in.profile->Level(), snmpSecProfile::noAuthNoPriv) << c.what;
      // Skips the tag and a single length octet, which is enough because the communities accepted
      // here are all shorter than 128. The security name must be the community's octets unchanged.
      EXPECT_EQ(
          Bytes(c.value.begin() + 2, c.value.end()),
          Bytes(in.profile->securityName.data(), in.profile->securityName.data() + in.profile->securityName.length()))
          << c.what;
      // The environment is built from the user's row, so an accepted community has to come with
      // one that names SNMP and is not interactive.
      const cairn_env* env = in.profile->AppSecCookie();
      ASSERT_NE(env, nullptr) << c.what;
      EXPECT_EQ(env->appType, CAIRN_APP_SNMP) << c.what;
      EXPECT_FALSE(env->interactive) << c.what;
      EXPECT_EQ(env->authMethod, "community") << c.what;
    }
    // Neither a community nor a user name was logged.
    for (const SeenEvent& e : seenEvents) {
      for (const char* secret : {"open", "tagged", "fenced", "nobody", "nouser"})
        EXPECT_EQ(e.args.find(secret), std::string::npos) << std::hex << e.id;
    }
  });
}

TEST_F(SnmpCommunity, OutgoingTheCommunityIsOneOctetString) {
  snmpEngine engine;
  snmpCommunitySecModel model(snmpSecurity::SNMPv1, engine);
  unsigned char buffer[64];
  asn1ostream out(buffer, sizeof buffer);
  // The escape ends before "z", which is no hexadecimal digit, so the name is three octets: 61, 01
  // and 7A. The control octet must go out as it is, neither escaped nor dropped.
  const refp<snmpSecProfile> p = new snmpSecProfile(octets("a\x01z"), 1, snmpSecProfile::noAuthNoPriv, nullptr);
  snmpStats::Type outcome = snmpStats::noError;
  model.ProcessMsg(outcome, p.get(), out, nullptr, nullptr);
  EXPECT_EQ(hex(written(out)), "04 03 61 01 7A");
  EXPECT_EQ(outcome, snmpStats::noError);
}

}  // namespace
}  // namespace cairn::test
