// The tables that named indexes, shared vRouters and interface names are
// read from, as the provisioning, VLAN, LAG and authorization components
// declare them, with the named-index kinds their generated units define;
// and tables of the tests' own that refer to them.
#pragma once

#include "cairn/types/NamedIndex.h"

namespace cairn {
class smdb_table;
}

namespace cairn::test {

// vSwitches (system-wide): 0 subscriberName (1..250), 1 subscriberID.
extern smdb_table subscriberConfig;
// vRouters (per vSwitch): 0 realmName (3..254, unique over the
// appliance), 1 realmID, 2 description.
extern smdb_table realmConfig;
// VLANs: 0 vlanName, 1 vlanId; by number: 0 vlanId, 1 vlanName.
extern smdb_table systemVlan;
extern smdb_table systemVlanId;
// LAGs: 0 lagName (1..256), its only field.
extern smdb_table lagId;
// Authorization: 0 profile, 1 table, 2 access.
extern smdb_table profileTable;
// Service groups (per vRouter): 0 name (1..512), 1 description.
extern smdb_table SG_Table;
// Real services (per vRouter): 0 name (1..1024), 1 its service group (a
// foreign key to SG_Table).
extern smdb_table Real_Svc_Table;
// Fields that name vRouters and interfaces: 0 name, 1 "vSwitch" (a text),
// 2 a vRouter, 3 a shared vRouter, 4 an interface, 5 a vRouter interface.
extern smdb_table vRouterRefs;
// IP interfaces (per vRouter): 0 ifIndex (an interface); the table whose
// interfaces "ipIfAddr" offers.
extern smdb_table ipIfAdd;
extern smdb_table ipIfAddr;

// Key pairs of the certificate manager (per vSwitch): 0 key_id (a named
// index), 1 algo (rsa|dsa), 2 row_type (certifiedPair|uncertifiedPair|csr).
extern smdb_table tessera_keypairs;
// Health-check profiles (per vRouter): 0 name (a named index), 1 type
// (HTTP|PING|TCP).
extern smdb_table ServerHealthCheckType;
// Fields that name them (per vRouter): 0 name, 1 an RSA key pair, 2 a DSA
// key pair, 3 an HTTP profile.
extern smdb_table keyPairRefs;

extern smdb_type_NamedIndex_class SG_Table__NamedIndex_instance;
extern smdb_type_NamedIndex_class fk_SG_Table__NamedIndex_instance;
extern smdb_type_NamedIndex_class fk_SG_Table__paddedNamedIndex_instance;
extern smdb_type_NamedIndex_class SG_Table__NamedIndexOrNone_instance;

}  // namespace cairn::test
