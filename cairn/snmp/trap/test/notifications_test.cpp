// The trap destinations' owner hook over rows kept in memory (the broker's
// stand-in): each change of a destination, as the broker passes it before
// storing it, and the target address, parameters and notify rows it leaves.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/agent/usm_tables.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/trap/notifications.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "snmp_agent_tables.h"
#include "snmp_trap_tables.h"

namespace cairn {
namespace {

using test::memory_store;
using op_t = smdb_iterator::op_t;
using usm = snmpV3SecModel;

template <class T>
void put(smdb_row& row, unsigned fx, const T& value) {
  *static_cast<T*>(row.value(fx)) = value;
  row.markField(fx);
}

constexpr const char* kNoUser =
    "The SNMP user that was specified doesn't exist. Make sure that the [user,SNMP version] combination is valid.";
constexpr unsigned kUserName = 2;

// A destination's fields as texts, in the table's order (empty: absent).
using Fields = std::vector<std::string>;

// The rows of `table`, one "name: field field ..." a row with the fields
// `shown`, in key order.
std::string rows_of(smdb_table& table, const std::vector<unsigned>& shown) {
  std::unique_ptr<smdb_iterator> it(smdb_table::defaultMakeIterator(nullptr, table));
  std::string out;
  while (it->next()) {
    out += out.empty() ? "" : "; ";
    out += it->row().toString(0) + ":";
    for (unsigned fx : shown) out += " " + (it->row().haveField(fx) ? it->row().toString(fx) : std::string("-"));
  }
  return out;
}

struct Answer {
  cairn_err result;
  std::string message;
  unsigned invalidField;
};

// The broker's side: the stores of the destinations, the agent's target
// tables and the communities; a change reaches the hook first and is
// stored only when it agrees.
class Destinations {
 public:
  Destinations() {
    communities.put({"c1", "public"});
    communities.put({"c2", "private"});
  }

  Answer ask(op_t op, const Fields& fields, bool replaying = false) {
    std::unique_ptr<smdb_iterator> hook(makeNotificationsIterator(nullptr));
    fill(*hook, fields);
    if (op == smdb_iterator::op_create) hook->default_imp();
    hook->replaying = replaying;
    const cairn_err result = hook->notify_imp(op);
    if (result == CAIRN_SUCCESS && !replaying) store(op, fields);
    return {result, hook->message(), result == CAIRN_INVALID_FIELD ? hook->getInvalidField() : 0};
  }
  Answer create(const Fields& fields) { return ask(smdb_iterator::op_create, fields); }

  // A saved USM user of engine `engine` with its protocols.
  void user(const char* engine, const std::string& name, const Oid& auth, const Oid& priv) {
    users.put({}, [&](smdb_row& row) {
      const HexString id(reinterpret_cast<const unsigned char*>(engine), unsigned(std::strlen(engine)));
      put(row, usmUserCDB_fields::kEngineId, id);
      put(row, usmUserCDB_fields::kUserName, name);
      put(row, usmUserCDB_fields::kAuthProtocol, auth);
      put(row, usmUserCDB_fields::kPrivProtocol, priv);
    });
  }

  // The target tables as the hook left them.
  std::string targets() { return rows_of(smdb_table__snmpTargetAddr, {2, 3, 4}); }
  std::string params() { return rows_of(smdb_table__snmpTargetParams, {1, 2, 4, 3}); }
  std::string notify() { return rows_of(smdb_table__snmpNotify, {1, 2}); }

  memory_store saved{smdb_table__notifications};
  memory_store addresses{smdb_table__snmpTargetAddr};
  memory_store parameters{smdb_table__snmpTargetParams};
  memory_store notifies{smdb_table__snmpNotify};
  memory_store communities{smdb_table__snmpCommunityCDB};
  memory_store users{smdb_table__usmUserCDB};

 private:
  static void fill(smdb_iterator& it, const Fields& fields) {
    for (unsigned fx = 0; fx < fields.size(); ++fx)
      if (!fields[fx].empty()) {
        ASSERT_TRUE(it.row().fromString(fx, fields[fx])) << fields[fx];
      }
  }
  void store(op_t op, const Fields& fields) {
    std::unique_ptr<smdb_iterator> it(smdb_table::defaultMakeIterator(nullptr, smdb_table__notifications));
    fill(*it, fields);
    if (op == smdb_iterator::op_create) {
      it->default_imp();
      EXPECT_TRUE(it->create());
    } else if (op == smdb_iterator::op_modify) {
      EXPECT_TRUE(it->modify());
    } else {
      EXPECT_TRUE(it->remove());
    }
  }
};

void in_kernel(const std::function<void()>& body) { ASSERT_EQ(ose::test::in_kernel(body), 0); }

TEST(TrapDestinations, DestinationsShareTheirParametersAndTheOneTrapTag) {
  in_kernel([] {
    Destinations d;
    // The first destination makes "n1" and "p1"; a default port is 162.
    EXPECT_EQ(d.create({"d1", "10.0.0.1", "public", "SNMPv2c"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.targets(), "d1: 10.0.0.1:162 n1 p1");
    EXPECT_EQ(d.params(), "p1: 1 2 noAuthNoPriv public");
    EXPECT_EQ(d.notify(), "n1: n1 trap");
    // The same community and version: "p1" again; another version: "p2".
    EXPECT_EQ(d.create({"d2", "10.0.0.2", "public", "SNMPv2c", "1162"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.create({"d3", "10.0.0.3", "public", "SNMPv1"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.targets(), "d1: 10.0.0.1:162 n1 p1; d2: 10.0.0.2:1162 n1 p1; d3: 10.0.0.3:162 n1 p2");
    EXPECT_EQ(d.params(), "p1: 1 2 noAuthNoPriv public; p2: 0 1 noAuthNoPriv public");
    EXPECT_EQ(d.notify(), "n1: n1 trap");
    // Removing one of two keeps their parameters; removing both removes them.
    EXPECT_EQ(d.ask(smdb_iterator::op_remove, {"d1"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.params(), "p1: 1 2 noAuthNoPriv public; p2: 0 1 noAuthNoPriv public");
    EXPECT_EQ(d.ask(smdb_iterator::op_remove, {"d2"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.params(), "p2: 0 1 noAuthNoPriv public");
    EXPECT_EQ(d.targets(), "d3: 10.0.0.3:162 n1 p2");
    // The trap tag stays for the next.
    EXPECT_EQ(d.ask(smdb_iterator::op_remove, {"d3"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.targets(), "");
    EXPECT_EQ(d.params(), "");
    EXPECT_EQ(d.notify(), "n1: n1 trap");
  });
}

TEST(TrapDestinations, TheFirstTrapNotifyRowAndTheLowestFreeNamesAreTaken) {
  in_kernel([] {
    Destinations d;
    // An inform row is not the trap tag; "n1" and "p1" are taken by rows of
    // an SNMP manager, "p2" is the first free parameters name.
    d.notifies.put({"n1", "informs", "inform"});
    d.notifies.put({"n3", "mgr", "trap"});
    d.parameters.put({"p1", "3", "3", "someone", "authPriv"});
    EXPECT_EQ(d.create({"d1", "10.0.0.1", "private", "SNMPv1"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.targets(), "d1: 10.0.0.1:162 mgr p2");
    EXPECT_EQ(d.notify(), "n1: informs inform; n3: mgr trap");
    // Without a trap row the first free name is made: n1 is an inform's.
    Destinations e;
    e.notifies.put({"n1", "informs", "inform"});
    EXPECT_EQ(e.create({"d1", "10.0.0.1", "private", "SNMPv1"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(e.notify(), "n1: informs inform; n2: n2 trap");
    EXPECT_EQ(e.targets(), "d1: 10.0.0.1:162 n2 p1");
  });
}

TEST(TrapDestinations, AnSnmpV3DestinationSendsAtTheLevelOfItsSavedUser) {
  in_kernel([] {
    Destinations d;
    d.user("engine-a", "md5", usm::usmHMACMD5AuthProtocol, usm::usmNoPrivProtocol);
    d.user("engine-a", "none", usm::usmNoAuthProtocol, usm::usmNoPrivProtocol);
    d.user("engine-a", "sha", usm::usmHMACSHAAuthProtocol, usm::usmDESPrivProtocol);
    // The first of the name in key order, whatever its engine: "engine-a"
    // sorts before "engine-b", which has no privacy.
    d.user("engine-b", "des", usm::usmHMACMD5AuthProtocol, usm::usmNoPrivProtocol);
    d.user("engine-a", "des", usm::usmHMACMD5AuthProtocol, usm::usmDESPrivProtocol);
    ASSERT_EQ(d.create({"d1", "10.0.0.1", "md5", "SNMPv3"}).result, CAIRN_SUCCESS);
    ASSERT_EQ(d.create({"d2", "10.0.0.2", "none", "SNMPv3"}).result, CAIRN_SUCCESS);
    ASSERT_EQ(d.create({"d3", "10.0.0.3", "des", "SNMPv3"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.params(), "p1: 3 3 authNoPriv md5; p2: 3 3 noAuthNoPriv none; p3: 3 3 authPriv des");
    // Moved to a user with privacy: the target takes new parameters at
    // level 3 (made while the old ones are still named), and the old ones,
    // named by nothing then, go.
    EXPECT_EQ(d.ask(smdb_iterator::op_modify, {"d1", "", "sha"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.params(), "p2: 3 3 noAuthNoPriv none; p3: 3 3 authPriv des; p4: 3 3 authPriv sha");
    EXPECT_EQ(d.targets(), "d1: 10.0.0.1:162 n1 p4; d2: 10.0.0.2:162 n1 p2; d3: 10.0.0.3:162 n1 p3");
    // A community is no USM user, nor a USM user a community.
    EXPECT_EQ(d.create({"d4", "10.0.0.4", "public", "SNMPv3"}).invalidField, kUserName);
    EXPECT_EQ(d.create({"d4", "10.0.0.4", "sha", "SNMPv2c"}).invalidField, kUserName);
  });
}

TEST(TrapDestinations, ACreateIsRefusedWithItsCodeAndText) {
  struct RefusalCase {
    const char* what;
    std::function<void(Destinations&)> before;
    Fields fields;
    cairn_err result;
    const char* message;
    unsigned invalidField;
    const char* targets;  // the target rows left
  };
  const auto fifteen = [](Destinations& d) {
    for (int n = 1; n <= 15; ++n) d.create({"d" + std::to_string(n), "10.0.0.1", "public", "SNMPv1"});
  };
  const RefusalCase cases[] = {
      {"an unknown community",
       nullptr,
       {"d1", "10.0.0.1", "nobody", "SNMPv2c"},
       CAIRN_INVALID_FIELD,
       kNoUser,
       kUserName,
       ""},
      // The community's name, not its index.
      {"a community's index", nullptr, {"d1", "10.0.0.1", "c1", "SNMPv1"}, CAIRN_INVALID_FIELD, kNoUser, kUserName, ""},
      {"no USM user of the name",
       nullptr,
       {"d1", "10.0.0.1", "public", "SNMPv3"},
       CAIRN_INVALID_FIELD,
       kNoUser,
       kUserName,
       ""},
      {"the index of a manager's target",
       [](Destinations& d) {
         d.addresses.put({"mgr", "", "10.9.9.9:162"});
       },
       {"mgr", "10.0.0.1", "public", "SNMPv2c"},
       CAIRN_RESOURCE_IN_USE,
       "The snmpTargetAddrTable has an entry with this index. Pick a different index",
       0,
       "mgr: 10.9.9.9:162 - -"},
      {"the target table refuses",
       [](Destinations& d) { d.addresses.failures["create_imp"] = CAIRN_RESOURCE_LIMIT; },
       {"d1", "10.0.0.1", "public", "SNMPv2c"},
       CAIRN_RESOURCE_LIMIT,
       "Failed to create an entry in the snmpTargetAddrTable",
       0,
       ""},
      {"the parameters table refuses a new row",
       [](Destinations& d) { d.parameters.failures["create_imp"] = CAIRN_RESOURCE_LIMIT; },
       {"d1", "10.0.0.1", "public", "SNMPv2c"},
       CAIRN_RESOURCE_LIMIT,
       "Failed to create an entry in the snmpTargetParamsTable",
       0,
       ""},
      // A field of the notify table in error names none of a destination's.
      {"the notify table refuses a new row",
       [](Destinations& d) {
         d.notifies.failures["create_imp"] = CAIRN_INVALID_FIELD;
         d.notifies.invalidField = 2;
       },
       {"d1", "10.0.0.1", "public", "SNMPv2c"},
       CAIRN_CMD_FAILED,
       "Failed to create an entry in the snmpNotifyTable",
       0,
       ""},
      {"a sixteenth destination",
       fifteen,
       {"d16", "10.0.0.1", "private", "SNMPv1"},
       CAIRN_RESOURCE_LIMIT,
       "Maximum number of trap destinations exceeded.",
       0,
       nullptr},
  };
  for (const RefusalCase& c : cases) {
    in_kernel([&] {
      Destinations d;
      if (c.before) c.before(d);
      const std::string params = d.params();
      const Answer a = d.create(c.fields);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(a.invalidField, c.invalidField) << c.what;
      if (c.targets) {
        EXPECT_EQ(d.targets(), c.targets) << c.what;
      }
      if (c.result != CAIRN_RESOURCE_LIMIT) {
        EXPECT_EQ(d.params(), params) << c.what;
      }
      EXPECT_EQ(d.saved.size(), c.targets ? 0u : 15u) << c.what;
    });
  }
}

TEST(TrapDestinations, ARefusedTargetLeavesTheRowsMadeBeforeIt) {
  in_kernel([] {
    Destinations d;
    d.addresses.failures["create_imp"] = CAIRN_RESOURCE_LIMIT;
    EXPECT_EQ(d.create({"d1", "10.0.0.1", "public", "SNMPv2c"}).result, CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(d.notify(), "n1: n1 trap");
    EXPECT_EQ(d.params(), "p1: 1 2 noAuthNoPriv public");
    // The next remove clears the parameters nothing names.
    d.addresses.failures.clear();
    ASSERT_EQ(d.create({"d2", "10.0.0.2", "private", "SNMPv2c"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.params(), "p1: 1 2 noAuthNoPriv public; p2: 1 2 noAuthNoPriv private");
    EXPECT_EQ(d.ask(smdb_iterator::op_remove, {"d2"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(d.params(), "");
  });
}

TEST(TrapDestinations, TheSavedDestinationsReplayedAtStartAreAllTaken) {
  in_kernel([] {
    Destinations d;
    for (int n = 1; n <= 15; ++n)
      ASSERT_EQ(d.create({"d" + std::to_string(n), "10.0.0.1", "public", "SNMPv1"}).result, CAIRN_SUCCESS);
    const std::string targets = d.targets(), params = d.params();
    // Each replayed destination finds its own target row and keeps it.
    for (int n = 1; n <= 15; ++n) {
      const Answer a = d.ask(smdb_iterator::op_create, {"d" + std::to_string(n), "10.0.0.1", "public", "SNMPv1"}, true);
      EXPECT_EQ(a.result, CAIRN_SUCCESS) << n;
    }
    EXPECT_EQ(d.targets(), targets);
    EXPECT_EQ(d.params(), params);
    // A saved destination whose target row was lost gets it again.
    std::unique_ptr<smdb_iterator> lost(smdb_table::defaultMakeIterator(nullptr, smdb_table__snmpTargetAddr));
    lost->row().fromString(0, "d7");
    ASSERT_TRUE(lost->remove());
    EXPECT_EQ(d.ask(smdb_iterator::op_create, {"d7", "10.0.0.7", "public", "SNMPv1"}, true).result, CAIRN_SUCCESS);
    EXPECT_NE(d.targets().find("d7: 10.0.0.7:162 n1 p1"), std::string::npos) << d.targets();
  });
}

TEST(TrapDestinations, AModifyRewritesTheTargetFromTheSavedAndTheGivenFields) {
  struct ModifyCase {
    const char* what;
    Fields fields;
    cairn_err result;
    const char* message;
    const char* targets;
    const char* params;
  };
  const ModifyCase cases[] = {
      // The saved address with the new port, high octet first (1162 = 0x048a).
      {"port only",
       {"d1", "", "", "", "1162"},
       CAIRN_SUCCESS,
       "",
       "d1: 10.0.0.1:1162 n1 p1",
       "p1: 1 2 noAuthNoPriv public"},
      {"address only", {"d1", "10.1.2.3"}, CAIRN_SUCCESS, "", "d1: 10.1.2.3:162 n1 p1", "p1: 1 2 noAuthNoPriv public"},
      {"filter only",
       {"d1", "", "", "", "", "defaultLog"},
       CAIRN_SUCCESS,
       "",
       "d1: 10.0.0.1:162 n1 p1",
       "p1: 1 2 noAuthNoPriv public"},
      // Another community: new parameters, the old ones gone.
      {"community", {"d1", "", "private"}, CAIRN_SUCCESS, "", "d1: 10.0.0.1:162 n1 p2", "p2: 1 2 noAuthNoPriv private"},
      {"version", {"d1", "", "", "SNMPv1"}, CAIRN_SUCCESS, "", "d1: 10.0.0.1:162 n1 p2", "p2: 0 1 noAuthNoPriv public"},
      {"unknown community",
       {"d1", "", "nobody"},
       CAIRN_INVALID_FIELD,
       kNoUser,
       "d1: 10.0.0.1:162 n1 p1",
       "p1: 1 2 noAuthNoPriv public"},
      {"not saved",
       {"d9", "", "", "", "1162"},
       CAIRN_NO_ENTRY,
       "Row does not exist.",
       "d1: 10.0.0.1:162 n1 p1",
       "p1: 1 2 noAuthNoPriv public"},
  };
  for (const ModifyCase& c : cases) {
    in_kernel([&] {
      Destinations d;
      ASSERT_EQ(d.create({"d1", "10.0.0.1", "public", "SNMPv2c"}).result, CAIRN_SUCCESS);
      const Answer a = d.ask(smdb_iterator::op_modify, c.fields);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(d.targets(), c.targets) << c.what;
      EXPECT_EQ(d.params(), c.params) << c.what;
    });
  }
  in_kernel([] {
    Destinations d;
    ASSERT_EQ(d.create({"d1", "10.0.0.1", "public", "SNMPv2c"}).result, CAIRN_SUCCESS);
    std::unique_ptr<smdb_iterator> it(smdb_table::defaultMakeIterator(nullptr, smdb_table__snmpTargetAddr));
    ASSERT_TRUE(it->row().fromString(0, "d1") && it->get());
    const auto* octets = static_cast<const unsigned char*>(it->row().value(2));
    EXPECT_EQ(std::vector<int>(octets, octets + 6), (std::vector<int>{10, 0, 0, 1, 0, 162}));
    d.addresses.failures["modify_imp"] = CAIRN_RESOURCE_LIMIT;
    const Answer a = d.ask(smdb_iterator::op_modify, {"d1", "", "", "", "1162"});
    EXPECT_EQ(a.result, CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(a.message, "Failed to modify an entry in the snmpTargetAddrTable");
  });
}

TEST(TrapDestinations, ARemoveWhoseTargetIsGoneStillSucceedsWithAWarning) {
  in_kernel([] {
    Destinations d;
    ASSERT_EQ(d.create({"d1", "10.0.0.1", "public", "SNMPv2c"}).result, CAIRN_SUCCESS);
    d.addresses.failures["remove_imp"] = CAIRN_NO_ENTRY;
    const Answer a = d.ask(smdb_iterator::op_remove, {"d1"});
    EXPECT_EQ(a.result, CAIRN_SUCCESS);
    EXPECT_EQ(a.message, "The snmpTargetAddrTable may not been have cleaned up properly");
    // Another operation of the broker is refused.
    EXPECT_EQ(d.ask(op_t(7), {"d1"}).result, CAIRN_CMD_FAILED);
  });
}

}  // namespace
}  // namespace cairn
