// The MIB groups' test tables served by their owners over the real broker:
// a fixture that starts the six owners, and the identifiers and values the
// tests of the groups and the resolvers build.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent_stand_in.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "group_owners.h"

namespace cairn::test {

// The identifier of a column and instance of a group (the groups lie under
// .32473.11: scalars .1, the tables .2.1 to .6.1).
inline asnObjId at(const snmpGroupProperties& p, unsigned column, std::vector<unsigned> instance) {
  const snmpGroupProperties* const order[] = {&snmp_groupScalarsProp,   &snmp_groupIntIpProp,
                                              &snmp_groupNamedProp,     &snmp_groupImpliedProp,
                                              &snmp_groupRowStatusProp, &snmp_groupEntryStatusProp};
  unsigned number = 1;
  while (order[number - 1] != &p && number < 6) ++number;
  std::vector<unsigned> ids = {1, 3, 6, 1, 4, 1, 32473, 11, number};
  if (p.isTable) ids.push_back(1);
  ids.push_back(column);
  ids.insert(ids.end(), instance.begin(), instance.end());
  return asnObjId(128, ids.data(), unsigned(ids.size()));
}
inline asnObj text(const std::string& t) {
  return asnObj(reinterpret_cast<const unsigned char*>(t.data()), unsigned(t.size()), STRING);
}
inline asnObj number(uint32_t v, unsigned char tag = GAUGE32) {
  asnObj o;
  o.setUnsigned(v, tag);
  return o;
}
inline asnObj preset() { return asnObj(nullptr, 0, NOSUCHOBJECT); }

inline refp<cairn_env> requester(const std::string& profile = "systemAdmin", const std::string& user = "public") {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
  env->set_profile(user.c_str(), "snmp", "community", "10.1.2.3", profile);
  env->subRealm = kDefaultSubRealm;
  return env;
}

class GroupOwnersTest : public EngineBrokerTest {
 protected:
  // Runs `body` with the broker and the six owners started.
  void withOwners(const std::function<void()>& body) {
    runWithBroker([&] {
      OwnerOf<ScalarsOwner> s("scalarsOwner");
      OwnerOf<IntIpOwner> i("intIpOwner");
      OwnerOf<NamedOwner> n("namedOwner");
      OwnerOf<ImpliedOwner> m("impliedOwner");
      OwnerOf<RowStatusOwner> r("rowStatusOwner");
      OwnerOf<EntryStatusOwner> e("entryStatusOwner");
      scalars = s.table.get();
      intIp = i.table.get();
      named = n.table.get();
      implied = m.table.get();
      rowStatus = r.table.get();
      entryStatus = e.table.get();
      body();
      delete groupRowStatusCreateList;
      delete groupEntryStatusCreateList;
      groupRowStatusCreateList = groupEntryStatusCreateList = nullptr;
    });
  }
  ScalarsOwner* scalars = nullptr;
  IntIpOwner* intIp = nullptr;
  NamedOwner* named = nullptr;
  ImpliedOwner* implied = nullptr;
  RowStatusOwner* rowStatus = nullptr;
  EntryStatusOwner* entryStatus = nullptr;
};

}  // namespace cairn::test
