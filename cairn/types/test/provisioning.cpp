// The tests' provisioning and reference tables.
#include "provisioning.h"

#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/ifindex.h"
#include "cairn/types/sharedVRouters.h"
#include "cairn/types/shcHttp.h"
#include "cairn/types/tesseraCert.h"
#include "cairn/smdb/type_objects.h"

namespace cairn::test {

namespace {

// Describes a set of configuration tables in three layers and defines the table objects the tests
// work on. Arrays of field descriptions point at value types, records combine an array with its
// key and value counts and a virtualization level, and a table object is constructed over each
// record. The layers refer to one another by address, so all of them have static storage. Rows are
// not created here; the tests add them through the table objects.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED;
// A value field may be modified after creation and may be left out when the row is created; a key
// field is the reverse on both counts.
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE | FIELD_PERSISTENT;
const uint8_t stored[] = {0};

// The level and the version 1 are shifted into their own bits and combined with the flags, so the
// tables built here differ in this word by their level alone.
constexpr uint32_t props_of(Virtualization::Level level) {
  return TABLE_CREATABLE | TABLE_MODIFIABLE | TABLE_BIT19 | uint32_t(level) << TABLE_LEVEL_SHIFT |
         1u << TABLE_VERSION_SHIFT;
}

// The array arrives as a plain pointer, so its length is lost and the two counts must agree with
// it, keys first. For example, realm_fields has one kKey entry followed by two kValue entries and
// goes with record(1, 2, ...). Adding a field to an array means changing the count in its record
// too.
table_properties record(uint8_t keys, uint8_t values, Virtualization::Level level, const char* name,
                        const field_properties* fields) {
  return {{keys, values, 0, 0},
          props_of(level),
          0,
          0,
          name,
          "",
          fields,
          nullptr,
          stored,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}

smdb_type_NamedIndex_class subscriber_key("NamedIndexsubscriberConfig", nullptr, 1, 250);
// The provisioned vRouters 0, 1 and 2 lie below this range of 3..254, which is why their rows are
// created with given indexes.
smdb_type_NamedIndex_class realm_key("NamedIndexrealmConfig", nullptr, 3, 254);
smdb_type_NamedIndex_class vlan_key("NamedIndexsystemVlan", nullptr, 0, 0xFFFFFFFE);
// Unlike the key kinds, this one names a table to refer to. Provisioning therefore creates the
// systemVlan row before the systemVlanId row that mentions the same VLAN.
smdb_type_NamedIndex_class vlan_fk("NamedIndexfk_systemVlan", "systemVlan", 0, 0xFFFFFFFE);
smdb_type_NamedIndex_class lag_key("NamedIndexlagId", nullptr, 1, 256);
smdb_type_NamedIndex_class rs_key("NamedIndexReal_Svc_Table", nullptr, 1, 1024);

const field_properties subscriber_fields[] = {
    {kKey, "subscriberName", nullptr, "", &subscriber_key, nullptr, "vSwitch"},
    {kValue, "subscriberID", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
const field_properties realm_fields[] = {
    {kKey, "realmName", nullptr, "", &realm_key, nullptr, "vRouter"},
    {kValue, "realmID", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue, "description", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
const field_properties vlan_fields[] = {
    {kKey, "vlanName", nullptr, "", &vlan_key, nullptr, nullptr},
    {kValue, "vlanId", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
// Both fields are keys, with the number first, so the record has counts 2 and 0. It is the same
// pair as in systemVlan, the other way round.
const field_properties vlan_id_fields[] = {
    {kKey, "vlanId", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kKey, "vlanName", nullptr, "", &vlan_fk, nullptr, nullptr},
};
const field_properties lag_fields[] = {
    {kKey, "lagName", nullptr, "", &lag_key, nullptr, nullptr},
};
const field_properties profile_fields[] = {
    {kKey, "profile", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kKey, "table", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "access", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
// Just the address of the index kind is needed here, so it may be defined further down, as long as
// that is before the table is constructed.
const field_properties sg_fields[] = {
    {kKey, "name", nullptr, "", &SG_Table__NamedIndex_instance, nullptr, nullptr},
    {kValue, "description", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
const field_properties rs_fields[] = {
    {kKey, "name", nullptr, "", &rs_key, nullptr, nullptr},
    {kValue, "group", nullptr, "", &fk_SG_Table__NamedIndex_instance, nullptr, nullptr},
};
// The order is part of the contract with the tests, which address these fields by number: the
// vRouter choices are asked for on fields 2 and 3, and the text in field 1 can narrow them to one
// vSwitch.
const field_properties refs_fields[] = {
    {kKey, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "vSwitch", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue, "vRouter", nullptr, "", &smdb_type_vRouter_instance, nullptr, nullptr},
    {kValue, "sharedVRouter", nullptr, "", &smdb_type_sharedVRouters_instance, nullptr, nullptr},
    {kValue, "ifName", nullptr, "", &smdb_type_IfIndex_instance, nullptr, nullptr},
    {kValue, "vRouterIf", nullptr, "", &smdb_type_vRouterIfIndex_instance, nullptr, nullptr},
};
const field_properties ip_if_fields[] = {
    {kKey, "ifIndex", nullptr, "", &smdb_type_IfIndex_instance, nullptr, nullptr},
};

smdb_type_NamedIndex_class keypair_key("NamedIndextessera_keypairs", nullptr, 0, 0xFFFFFFFE);
// One literal holds two strings with a NUL between them. An octal escape takes up to three octal
// digits, so a second string must not begin with 0 to 7: "\0" followed by "12" would become a
// single character. The item count passed to the enum must match the array.
const enum_strings_map algo_items[] = {{"rsa\0RSA", 0, 1}, {"dsa\0DSA", 0, 2}};
smdb_enum algo_type(algo_items, 2, "rsa|dsa", "test_tessera_algo");
const enum_strings_map row_type_items[] = {{"certifiedPair\0A certified key pair", 0, 1},
                                           {"uncertifiedPair\0An uncertified key pair", 0, 2},
                                           {"csr\0A certificate request", 0, 3}};
smdb_enum row_type_type(row_type_items, 3, "certifiedPair|uncertifiedPair|csr", "test_tessera_row_type");
smdb_type_NamedIndex_class health_check_key("NamedIndexServerHealthCheckType", nullptr, 0, 0xFFFFFFFE);
// The second strings are empty. The written NUL is still needed: with the literal's own terminator
// after it, reading on past the name finds an empty string instead of running off the end.
const enum_strings_map probe_items[] = {{"HTTP\0", 0, 1}, {"PING\0", 0, 2}, {"TCP\0", 0, 3}};
smdb_enum probe_type(probe_items, 3, "HTTP|PING|TCP", "test_shc_type");

const field_properties keypair_fields[] = {
    {kKey, "key_id", nullptr, "", &keypair_key, nullptr, nullptr},
    {kValue, "algo", nullptr, "", &algo_type, nullptr, nullptr},
    {kValue, "row_type", nullptr, "", &row_type_type, nullptr, nullptr},
};
const field_properties health_check_fields[] = {
    {kKey, "name", nullptr, "", &health_check_key, nullptr, nullptr},
    {kValue, "type", nullptr, "", &probe_type, nullptr, nullptr},
};
const field_properties keypair_refs_fields[] = {
    {kKey, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "rsaKey", nullptr, "", &smdb_type_rsaCert_instance, nullptr, nullptr},
    {kValue, "dsaKey", nullptr, "", &smdb_type_dsaCert_instance, nullptr, nullptr},
    {kValue, "httpProfile", nullptr, "", &smdb_type_shcHttp_instance, nullptr, nullptr},
};

table_properties subscriber_record = record(1, 1, Virtualization::system, "subscriberConfig", subscriber_fields);
// Its rows belong to a vSwitch, so they are created in the context of one, while rows of the
// system-level tables are created in context 0.
table_properties realm_record = record(1, 2, Virtualization::vSwitch, "realmConfig", realm_fields);
table_properties vlan_record = record(1, 1, Virtualization::system, "systemVlan", vlan_fields);
table_properties vlan_id_record = record(2, 0, Virtualization::system, "systemVlanId", vlan_id_fields);
table_properties lag_record = record(1, 0, Virtualization::system, "lagId", lag_fields);
table_properties profile_record = record(2, 1, Virtualization::system, "profile", profile_fields);
table_properties sg_record = record(1, 1, Virtualization::vRouter, "SG_Table", sg_fields);
table_properties rs_record = record(1, 1, Virtualization::vRouter, "Real_Svc_Table", rs_fields);
table_properties refs_record = record(1, 5, Virtualization::vRouter, "vRouterRefs", refs_fields);
// This record and the next share one field array and differ in their names by the final letter.
table_properties ip_if_add_record = record(1, 0, Virtualization::vRouter, "ipIfAdd", ip_if_fields);
table_properties ip_if_addr_record = record(1, 0, Virtualization::vRouter, "ipIfAddr", ip_if_fields);
table_properties keypair_record = record(1, 2, Virtualization::vSwitch, "tessera_keypairs", keypair_fields);
table_properties health_check_record =
    record(1, 1, Virtualization::vRouter, "ServerHealthCheckType", health_check_fields);
table_properties keypair_refs_record = record(1, 3, Virtualization::vRouter, "keyPairRefs", keypair_refs_fields);

}  // namespace

// These kinds and the tables below stand outside the unnamed namespace because the header declares
// them extern for the tests.
smdb_type_NamedIndex_class SG_Table__NamedIndex_instance("NamedIndexSG_Table", nullptr, 1, 512);
smdb_type_NamedIndex_class fk_SG_Table__NamedIndex_instance("NamedIndexfk_SG_Table", "SG_Table", 0, 0xFFFFFFFE);
smdb_type_NamedIndex_class fk_SG_Table__paddedNamedIndex_instance("paddedNamedIndexfk_SG_Table", "SG_Table", 0,
                                                                  0xFFFFFFFE);
smdb_type_NamedIndex_class SG_Table__NamedIndexOrNone_instance("NamedIndexOrNonefk_SG_Table", "SG_Table", 0,
                                                               0xFFFFFFFE);

// Objects of one translation unit are initialised in the order of their definitions, so the index
// kinds, enums and records above are ready when these constructors run. Keep the tables last. That
// order says nothing about other translation units, whose static initialisers can't count on these
// tables.
smdb_table subscriberConfig(subscriber_record);
smdb_table realmConfig(realm_record);
smdb_table systemVlan(vlan_record);
smdb_table systemVlanId(vlan_id_record);
smdb_table lagId(lag_record);
smdb_table profileTable(profile_record);
smdb_table SG_Table(sg_record);
smdb_table Real_Svc_Table(rs_record);
smdb_table vRouterRefs(refs_record);
smdb_table ipIfAdd(ip_if_add_record);
smdb_table ipIfAddr(ip_if_addr_record);
smdb_table tessera_keypairs(keypair_record);
smdb_table ServerHealthCheckType(health_check_record);
smdb_table keyPairRefs(keypair_refs_record);

}  // namespace cairn::test
