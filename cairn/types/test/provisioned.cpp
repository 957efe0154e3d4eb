// The tests' provisioned appliance.
#include "provisioned.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_cdb.h"
#include "ose/test_kernel.h"
#include "provisioning.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

namespace {

// Fills the configuration store with the appliance's rows and runs a test body over them as a
// process of a test kernel. The store is constructed first because the rows are created in it, and
// it lives until the body returns. A row that can't be created is a fatal failure, but that
// returns from this helper alone, so provisioning goes on with the next row.
void must_create(smdb_table& table, uint32_t context, const std::vector<std::string>& fields,
                 const std::map<unsigned, uint32_t>& given = {}) {
  row_op it = create_row(table, context, fields, given);
  ASSERT_EQ(it->result(), CAIRN_SUCCESS) << table.getName() << " " << fields[0] << ": " << it->getErrorText(false);
}

}  // namespace

void provision() {
  struct VSwitch {
    const char* name;
    uint32_t number;
  };
  for (const VSwitch& v : {VSwitch{"system", 0}, VSwitch{"tenant1", 1}, VSwitch{"vs1", 2}})
    must_create(subscriberConfig, 0, {v.name, std::to_string(v.number)}, {{0, v.number}});
  struct VRouter {
    uint32_t vSwitch;
    const char* vSwitchName;
    const char* name;
    uint32_t number;
  };
  // The context of a vRouter row is its vSwitch's number above the vRouter byte: vs1 is 2 << 8, or
  // 0x200. The map gives field 0 its index, so vr0 really gets 0.
  for (const VRouter& r :
       {VRouter{0, "system", "management", 1}, VRouter{1, "tenant1", "default", 2}, VRouter{1, "tenant1", "web", 3},
        VRouter{2, "vs1", "default", 4}, VRouter{2, "vs1", "vr2", 5}, VRouter{2, "vs1", "vr0", 0}})
    must_create(realmConfig, r.vSwitch << 8,
                {r.name, std::to_string(r.number), std::string(r.name) + " of " + r.vSwitchName}, {{0, r.number}});
  struct Vlan {
    const char* name;
    uint32_t id;
  };
  for (const Vlan& v : {Vlan{"blue", 10}, Vlan{"sales", 20}, Vlan{"12", 30}}) {
    must_create(systemVlan, 0, {v.name, std::to_string(v.id)});
    must_create(systemVlanId, 0, {std::to_string(v.id), v.name});
  }
  // No index is given for the LAGs, so their order matters: uplink must come first to get index 1.
  must_create(lagId, 0, {"uplink"});
  must_create(lagId, 0, {"core"});
}

void with_store(const std::function<void()>& body, bool provisioned) {
  EXPECT_EQ(ose::test::in_kernel([&] {
              fake_cdb store;
              if (provisioned) provision();
              body();
            }),
            0);
}

}  // namespace cairn::test
