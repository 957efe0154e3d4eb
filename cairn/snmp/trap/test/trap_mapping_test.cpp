// The notifications' definitions and their targets over rows kept in
// memory (the broker's stand-in): the twelve definitions with their
// identifiers, the standard-trap events' names, and the selection of
// targets by tag, destination filter, parameters, filter profile and models.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/trap/target_selection.h"
#include "cairn/snmp/trap/traps.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "snmp_agent_tables.h"
#include "snmp_trap_tables.h"

namespace cairn {
namespace {

using test::memory_store;

// Joins the sub-identifiers with dots, so 1, 3, 6 gives "1.3.6" and an Oid of no sub-identifiers
// gives "". The checks below compare this text because a mismatch then prints readable
// identifiers.
std::string text_of(const Oid& oid) {
  std::string s;
  for (unsigned i = 0; i < oid.count(); ++i) s += (i ? "." : "") + std::to_string(oid.subid(i));
  return s;
}

// The inverse of text_of. For "1.3" the first turn takes "1" and moves at to 2; the second finds
// no further dot, takes "3" and sets at to the text's size, which ends the loop. Empty text gives
// an Oid of no sub-identifiers, and a part that does not begin with a number makes std::stoul
// throw.
Oid oid_of(const std::string& text) {
  std::vector<unsigned> subids;
  size_t at = 0;
  while (at < text.size()) {
    const size_t dot = text.find('.', at);
    // With no dot left, npos - at is still far more than the text holds, and substr cuts the count
    // at the end of the text. The last part therefore needs no case of its own.
    subids.push_back(unsigned(std::stoul(text.substr(at, dot - at))));
    at = dot == std::string::npos ? text.size() : dot + 1;
  }
  return Oid(subids.data(), unsigned(subids.size()));
}

// The enterprise number comes from the generated header, so the expected identifiers follow it
// when it changes; only the numbers after it are fixed here.
const std::string kProduct = "1.3.6.1.4.1." + std::to_string(snmpEnterpriseNumber) + ".2.165";

TEST(TrapMapping, TheTwelveDefinitionsWithTheirIdentifiersAndVariables) {
  struct Definition {
    const char* name;
    uint32_t form;
    std::string identifier;
    std::vector<std::string> variables;
  };
  // Compared with arrayof_snmpEventDefinition place by place, so the order of the rows matters,
  // and so does the order of the variables within a row. The tests also reach into that array by
  // position: 7 for coldStart and 11 for vrrpTrapNewMaster. In these rows form 1 goes with an
  // identifier whose last sub-identifier but one is 0, and form 0 with one where it is not.
  const std::vector<Definition> expected = {
      {"newRoot", 1, "1.3.6.1.2.1.17.0.1", {}},
      {"topologyChange", 1, "1.3.6.1.2.1.17.0.2", {}},
      {"linkDown", 0, "1.3.6.1.6.3.1.1.5.3", {"ifAdminStatus", "ifIndex", "ifOperStatus"}},
      {"linkUp", 0, "1.3.6.1.6.3.1.1.5.4", {"ifAdminStatus", "ifIndex", "ifOperStatus"}},
      {"fallingAlarm",
       1,
       "1.3.6.1.2.1.16.0.2",
       {"alarmFallingThreshold", "alarmIndex", "alarmSampleType", "alarmValue", "alarmVariable"}},
      {"risingAlarm",
       1,
       "1.3.6.1.2.1.16.0.1",
       {"alarmIndex", "alarmRisingThreshold", "alarmSampleType", "alarmValue", "alarmVariable"}},
      {"authenticationFailure", 0, "1.3.6.1.6.3.1.1.5.5", {}},
      {"coldStart", 0, "1.3.6.1.6.3.1.1.5.1", {}},
      {"warmStart", 0, "1.3.6.1.6.3.1.1.5.2", {}},
      {"veycoAppSwitchTrapSystemEvent",
       1,
       kProduct + ".1.32.2.0.1",
       {"veycoAppSwitchTrapSystemEventLevel", "veycoAppSwitchTrapSystemEventMsg"}},
      {"vrrpTrapAuthFailure", 1, "1.3.6.1.2.1.68.0.2", {"vrrpTrapAuthErrorType", "vrrpTrapPacketSrc"}},
      {"vrrpTrapNewMaster", 1, "1.3.6.1.2.1.68.0.1", {"vrrpOperMasterIpAddr"}},
  };
  size_t n = 0;
  // The array ends with a null pointer, not with a count.
  for (const snmpEventDefinition* const* d = arrayof_snmpEventDefinition; *d; ++d, ++n) {
    // Stops the test before expected[n] would be read past its end, should the array grow. An
    // array that has become too short is caught by the comparison of n after the loop.
    ASSERT_LT(n, expected.size());
    const Definition& e = expected[n];
    EXPECT_STREQ((*d)->name, e.name);
    EXPECT_EQ((*d)->form, e.form) << e.name;
    EXPECT_EQ(text_of(notificationOid(**d)), e.identifier) << e.name;
    std::vector<std::string> variables;
    for (uint32_t v = 0; v < (*d)->variableCount; ++v) variables.push_back((*d)->variables[v]->name);
    EXPECT_EQ(variables, e.variables) << e.name;
  }
  EXPECT_EQ(n, expected.size());
  // The system event's variables, and one of each type.
  EXPECT_EQ(text_of(eventMsgOid), kProduct + ".1.32.2.1.1.0");
  EXPECT_EQ(text_of(eventLevelOid), kProduct + ".1.32.2.1.2.0");
  const snmpEventDefinition& master = *arrayof_snmpEventDefinition[11];
  EXPECT_EQ(master.variables[0]->type, 0x40u << 24);
  // oidBytes is a length in bytes and each sub-identifier takes four, so the eleven here come from
  // 44 bytes. Unlike the two identifiers of the system event, this one ends at the column and
  // carries no trailing instance.
  EXPECT_EQ(text_of(Oid(master.variables[0]->oid, master.variables[0]->oidBytes / 4)), "1.3.6.1.2.1.68.1.3.1.7");

  // Added once at start; a second definition of a name keeps the first.
  Traps::addAll();
  // Shares nothing with the real coldStart but its name. The lookup below compares pointers, so it
  // shows that the array's own element is still the one registered.
  const snmpEventDefinition other = {0, nullptr, 0, 9, nullptr, 0, "coldStart"};
  Traps::add(&other);
  EXPECT_EQ(Traps::lookup("coldStart"), arrayof_snmpEventDefinition[7]);
  EXPECT_EQ(Traps::lookup("noSuchTrap"), nullptr);

  // In the order of the event ids, which differs from the order of the definitions: id 0x3b0002 is
  // coldStart here, while the array has it at 7. The two ids just outside the range must give
  // null.
  const char* const names[] = {
      "linkDown", "linkUp",         "coldStart",         "warmStart",          "authenticationFailure",
      "newRoot",  "topologyChange", "vrrpTrapNewMaster", "vrrpTrapAuthFailure"};
  for (uint32_t id = 0x3b0000; id <= 0x3b0008; ++id) EXPECT_STREQ(rfcTrapName(id), names[id - 0x3b0000]) << id;
  EXPECT_EQ(rfcTrapName(0x3b0009), nullptr);
  EXPECT_EQ(rfcTrapName(0x3affff), nullptr);
}

// A PDU's bindings as "name=value" (values as their first word, or text).
std::vector<std::string> bindings_of(snmpPdu& pdu) {
  std::vector<std::string> out;
  // Keeps the order of the bindings in the PDU, so the comparisons below check that order too.
  for (auto en = pdu.varBinds.enumerate(); en.element(); en.next()) {
    const snmpVarBind* b = en.element();
    std::string name;
    for (unsigned i = 0; i < b->name.length(); ++i) name += (i ? "." : "") + std::to_string(b->name.word(i));
    // An INTEGER is written as its first word in decimal. The bytes of other types are taken with
    // their length, so the value needs no terminator.
    const std::string value = b->value.type() == INTEGER
                                  ? std::to_string(b->value.word(0))
                                  : std::string(reinterpret_cast<const char*>(b->value.data()), b->value.length());
    name += "=";
    out.push_back(name + value);
  }
  return out;
}

TEST(TrapMapping, EventsAndLogLinesBecomeTheirNotificationsBindings) {
  // Called here as well, so that this test also works when it is run alone. A repeated call does
  // no harm to the lookups, as the first definition of a name is kept.
  Traps::addAll();
  // Three different values show which argument lands in which binding. For linkDown the bindings
  // follow the definition's variables, not the arguments: column 7 takes the second argument (22),
  // column 1 the first (11) and column 8 the third (33).
  const uint32_t args[3] = {11, 22, 33};
  struct Case {
    uint32_t id;
    const char* name;
    std::vector<std::string> bindings;
  };
  const std::string ifTable = "1.3.6.1.2.1.2.2.1.";
  const Case cases[] = {
      {0x3b0000, "linkDown", {ifTable + "7=22", ifTable + "1=11", ifTable + "8=33"}},
      {0x3b0001, "linkUp", {ifTable + "7=22", ifTable + "1=11", ifTable + "8=33"}},
      {0x3b0002, "coldStart", {}},
      {0x3b0003, "warmStart", {}},
      {0x3b0004, "authenticationFailure", {}},
      {0x3b0005, "newRoot", {}},
      {0x3b0006, "topologyChange", {}},
      // The master's address as one INTEGER.
      {0x3b0007, "vrrpTrapNewMaster", {"1.3.6.1.2.1.68.1.3.1.7=11"}},
      {0x3b0008, "vrrpTrapAuthFailure", {"1.3.6.1.2.1.68.1.6.0=22", "1.3.6.1.2.1.68.1.5.0=11"}},
  };
  for (const Case& c : cases) {
    const snmpEventDefinition* d = nullptr;
    refp<snmpPdu> pdu = rfcTrapPdu(c.id, args, d);
    // Must hold before the lines below read through pdu and d; d is set by rfcTrapPdu through its
    // reference parameter.
    ASSERT_TRUE(pdu) << c.name;
    EXPECT_STREQ(d->name, c.name);
    EXPECT_EQ(pdu->type, TRP2_REQ_MSG);
    EXPECT_EQ(bindings_of(*pdu), c.bindings) << c.name;
  }
  const snmpEventDefinition* none = nullptr;
  EXPECT_FALSE(rfcTrapPdu(0x3b0009, args, none));
  // A line of 300 bytes: its first 255, then the level.
  const std::string line(300, 'x');
  refp<snmpPdu> pdu = systemEventPdu(line, 4);
  // The text comes before the level here, although the definition lists the level variable first.
  EXPECT_EQ(bindings_of(*pdu), (std::vector<std::string>{text_of(eventMsgOid) + "=" + std::string(255, 'x'),
                                                         text_of(eventLevelOid) + "=4"}));
  EXPECT_EQ(bindings_of(*systemEventPdu("short", 7))[0], text_of(eventMsgOid) + "=short");
}

// The broker's side: the agent's target tables and the trap destinations.
struct Targets {
  // validateEvent is handed none of these stores, so a Targets must stay alive while it runs. Each
  // test, or each case of a test, builds its own and starts from empty tables.
  memory_store addresses{smdb_table__snmpTargetAddr};
  memory_store parameters{smdb_table__snmpTargetParams};
  memory_store notifies{smdb_table__snmpNotify};
  memory_store profiles{smdb_table__snmpNotifyFilterProfile};
  memory_store filters{smdb_table__snmpNotifyFilter};
  memory_store destinations{smdb_table__notifications};

  // A target of the parameters "p" (SNMPv2c, public) with `tags`.
  void target(const std::string& name, const std::string& tags, const std::string& params = "p") {
    // The values go by column position. The test of the models reads some of them back: port 162
    // from the address, timeout 1500 and retry count 3. Every target has the same address, so only
    // the name tells them apart.
    addresses.put({name, "", "10.0.0.1:162", tags, params, "", "1500", "3"});
  }
  // A trap destination of the filter profile `profile` of index `index`.
  void destination(const std::string& name, const std::string& profile, uint32_t index) {
    // The row is put with the profile's name, and the callback gives that value its index, which
    // is the bit of the event mask the destination answers to. The cast is unchecked and relies on
    // column 5 being the profile.
    destinations.put({name, "10.0.0.1", "public", "SNMPv2c", "162", profile},
                     [&](smdb_row& r) { static_cast<NamedIndex*>(r.value(5))->setIndex(index); });
  }
  void filter(const std::string& profile, const std::string& subtree, const char* type, const std::string& mask = "") {
    // The row holds the mask before the type; the method takes them the other way round so that
    // the mask can be left out.
    filters.put({profile, subtree, mask, type});
  }

  // The targets the notification `name` goes to, "target/notify" each.
  std::vector<std::string> sent(const char* name, uint64_t mask = ~0ull, const std::vector<Oid>& bindings = {}) {
    std::vector<std::string> out;
    const snmpEventDefinition* d = nullptr;
    // Searches the array itself and not the registry, so the tests of the targets do not depend on
    // Traps::addAll.
    for (const snmpEventDefinition* const* it = arrayof_snmpEventDefinition; *it; ++it)
      if (std::string((*it)->name) == name) d = *it;
    EXPECT_NE(d, nullptr) << name;
    // The result is 0 also when no target is selected; a notification that is filtered out shows
    // only as an empty list.
    EXPECT_EQ(validateEvent(*d, mask, bindings,
                            [&](const NotificationTarget& t) { out.push_back(t.target + "/" + t.notify); }),
              0u);
    return out;
  }
};

using Names = std::vector<std::string>;

// An ASSERT macro needs a function returning void, which this wrapper provides. A failure here
// returns from the wrapper alone, and the calling test goes on.
void in_kernel(const std::function<void()>& body) { ASSERT_EQ(ose::test::in_kernel(body), 0); }

TEST(TrapMapping, TargetsAreSelectedByWholeTagsOfEveryNotifyRow) {
  in_kernel([] {
    Targets t;
    t.parameters.put({"p", "1", "2", "public", "noAuthNoPriv"});
    t.notifies.put({"n1", "n1", "trap"});
    // The tag sits between two others here. The next targets are the near misses: "n10" merely
    // begins with the tag, and "d" has no tags at all.
    t.target("a", "a n1 b");
    t.target("b", "n10");
    t.target("c", "n1");
    t.target("d", "");
    EXPECT_EQ(t.sent("coldStart"), (Names{"a/n1", "c/n1"}));
    // Two notify rows of one tag: each target twice.
    t.notifies.put({"n2", "n1", "trap"});
    // All targets of one notify row come before those of the next. The row n2 selects by its tag
    // "n1", not by its own name.
    EXPECT_EQ(t.sent("coldStart"), (Names{"a/n1", "c/n1", "a/n2", "c/n2"}));
    // A target without its parameters row is skipped.
    t.target("e", "n1", "gone");
    // Still two targets for each of two notify rows; "e" would have made it six.
    EXPECT_EQ(t.sent("linkUp").size(), 4u);
  });
  // Tabs and runs of several spaces separate tags as well as a single space does.
  EXPECT_TRUE(holdsTag("x\ty  n1", "n1"));
  EXPECT_FALSE(holdsTag("n1x", "n1"));
}

TEST(TrapMapping, SystemEventsGoToTheDestinationsWhoseProfileTheirMaskHolds) {
  in_kernel([] {
    Targets t;
    t.parameters.put({"p", "1", "2", "public", "noAuthNoPriv"});
    t.notifies.put({"n1", "n1", "trap"});
    // d40 filters by profile 40, d7 by profile 7, dnone has none; mgr is no
    // destination.
    t.target("d40", "n1");
    t.target("d7", "n1");
    t.target("dnone", "n1");
    t.target("mgr", "n1");
    t.destination("d40", "profile40", 40);
    t.destination("d7", "p7", 7);
    t.destinations.put({"dnone", "10.0.0.1", "public", "SNMPv2c", "162"});
    // The shift needs a 64-bit one, as bit 40 lies beyond a 32-bit integer.
    const uint64_t bit40 = 1ull << 40;
    // d40 passes because bit 40 is set, and d7 falls out because bit 7 is not. dnone is a
    // destination without a profile and is left out under each of the three masks, while mgr has
    // no destination row and passes even with mask 0.
    EXPECT_EQ(t.sent("veycoAppSwitchTrapSystemEvent", bit40), (Names{"d40/n1", "mgr/n1"}));
    EXPECT_EQ(t.sent("veycoAppSwitchTrapSystemEvent", 1ull << 7), (Names{"d7/n1", "mgr/n1"}));
    EXPECT_EQ(t.sent("veycoAppSwitchTrapSystemEvent", 0), (Names{"mgr/n1"}));
    // A standard trap is never filtered by destination.
    EXPECT_EQ(t.sent("linkDown", 0).size(), 4u);
  });
}

TEST(TrapMapping, AFilterProfilePassesByItsGreatestSubtreeAndTheVariablesLongest) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> filters;  // subtree, type, mask
    const char* notification;
    std::vector<std::string> bindings;
    bool passes;
  };
  // The notification's own identifier has to lie under an included subtree as soon as the profile
  // has rows, but a variable that no subtree contains does not stop it: 1.3.6.1.2.1.99 passes in
  // the last case. One excluded variable drops the whole notification. In the masked cases the
  // subtree has 9 where linkUp has 1, at the eighth place, and FE clears just that place's bit.
  const Case cases[] = {
      {"no filter rows", {}, "coldStart", {}, true},
      {"coldStart included", {{"1.3.6.1.6.3.1.1.5.1", "included"}}, "coldStart", {}, true},
      {"another identifier only", {{"1.3.6.1.6.3.1.1.5.2", "included"}}, "coldStart", {}, false},
      {"the greatest containing subtree excluded",
       {{"1.3.6.1.6.3.1.1.5", "included"}, {"1.3.6.1.6.3.1.1.5.1", "excluded"}},
       "coldStart",
       {},
       false},
      {"the greatest containing subtree included",
       {{"1.3.6.1.6.3.1.1.5", "excluded"}, {"1.3.6.1.6.3.1.1.5.1", "included"}},
       "coldStart",
       {},
       true},
      // Mask 0xFE: the eighth sub-identifier may be anything.
      {"a masked sub-identifier", {{"1.3.6.1.6.3.1.9.5.4", "included", "FF"}}, "linkUp", {}, false},
      {"a masked sub-identifier matches", {{"1.3.6.1.6.3.1.9.5.4", "included", "FE"}}, "linkUp", {}, true},
      {"a variable under an excluded longest subtree",
       {{"1.3.6.1.6.3.1.1.5", "included"}, {"1.3.6.1.2.1.2.2.1", "included"}, {"1.3.6.1.2.1.2.2.1.7", "excluded"}},
       "linkDown",
       {"1.3.6.1.2.1.2.2.1.7.5", "1.3.6.1.2.1.2.2.1.1.5"},
       false},
      {"variables under included subtrees",
       {{"1.3.6.1.6.3.1.1.5", "included"}, {"1.3.6.1.2.1.2.2.1.7", "excluded"}, {"1.3.6.1.2.1.2.2.1.7.5", "included"}},
       "linkDown",
       {"1.3.6.1.2.1.2.2.1.7.5", "1.3.6.1.2.1.99"},
       true},
  };
  for (const Case& c : cases) {
    in_kernel([&] {
      Targets t;
      t.parameters.put({"p", "1", "2", "public", "noAuthNoPriv"});
      t.notifies.put({"n1", "n1", "trap"});
      t.target("a", "n1");
      // Ties the filter profile to the parameters "p", and through them to the target. Without
      // such a row no filter is applied, as in the tests above.
      t.profiles.put({"p", "f1"});
      for (const auto& f : c.filters) t.filter("f1", f[0], f[1].c_str(), f.size() > 2 ? f[2] : "");
      // Another profile's rows count for nothing.
      t.filter("f2", "1.3", "excluded");
      std::vector<Oid> bindings;
      for (const std::string& b : c.bindings) bindings.push_back(oid_of(b));
      EXPECT_EQ(t.sent(c.notification, ~0ull, bindings).size(), c.passes ? 1u : 0u) << c.what;
    });
  }
}

TEST(TrapMapping, OnlyMatchingModelsAreSentAndInformsOnlyAtSnmpV3) {
  struct Case {
    const char* mp;
    const char* security;
    const char* type;
    bool sent;
  };
  // The pairs 0/1, 1/2 and 3/3 match and the mixed ones do not. 1/2 passes as a trap and fails as
  // an inform, so there the type alone decides.
  const Case cases[] = {
      {"0", "1", "trap", true},    {"1", "2", "trap", true},  {"3", "3", "trap", true},  {"3", "3", "inform", true},
      {"1", "2", "inform", false}, {"0", "2", "trap", false}, {"3", "2", "trap", false}, {"1", "3", "trap", false},
  };
  for (const Case& c : cases) {
    in_kernel([&] {
      Targets t;
      t.parameters.put({"p", c.mp, c.security, "user", "authPriv"});
      t.notifies.put({"n1", "n1", c.type});
      t.target("a", "n1");
      std::vector<NotificationTarget> sent;
      // Called directly, not through Targets::sent, because the checks need the whole
      // NotificationTarget and not just its names.
      validateEvent(*arrayof_snmpEventDefinition[7], ~0ull, {},
                    [&](const NotificationTarget& n) { sent.push_back(n); });
      // Guards the reads of sent[0] below. On a failure it leaves only this lambda, so the
      // remaining cases still run.
      ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.mp << "/" << c.security << " " << c.type;
      if (!c.sent) return;
      EXPECT_EQ(sent[0].inform, std::string(c.type) == "inform");
      EXPECT_EQ(sent[0].securityName, "user");
      EXPECT_EQ(sent[0].securityLevel, 3u);
      EXPECT_EQ(sent[0].address.port(), 162);
      EXPECT_EQ(sent[0].timeout, 1500u);
      EXPECT_EQ(sent[0].retryCount, 3u);
    });
  }
}

}  // namespace
}  // namespace cairn
