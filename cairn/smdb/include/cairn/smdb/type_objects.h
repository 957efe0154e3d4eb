// The type objects that the records of generated database units name. The
// value-type library (cairn/types) defines them; the database core's own
// tests bind stand-ins of their own (test/type_stand_ins.cpp).
//
// The field descriptors of the generated database units refer to these
// objects directly (tools/schemagen/value_types.py maps each schema type
// name to its object), through the references declared here, so that a
// record needs neither the value class nor the class of the type object.
// Each type's source unit defines the object under a name of its own and
// binds the reference to it, for example
//
//   smdb_type_instance<IpAddress> IpAddress_type("IP Address", 4, 15, "IpAddress", false, 4);
//   smdb_type& smdb_type_IpAddress_instance = IpAddress_type;
//
// A reference bound to a static object is constant-initialised, so a record
// of any unit that takes its address sees the object whatever the order in
// which the units are initialised.
#pragma once

#include <cstdint>

#include "cairn/smdb/cairntype.h"

namespace cairn {

extern smdb_type& smdb_type_Allow_instance;
extern smdb_type& smdb_type_ConnIfIndex_instance;
extern smdb_type& smdb_type_DateAndTime_instance;
extern smdb_type& smdb_type_Date_instance;
extern smdb_type& smdb_type_HexString_instance;
extern smdb_type& smdb_type_HexUInt_instance;
extern smdb_type& smdb_type_IfIndex_instance;
extern smdb_type& smdb_type_IpAddress_instance;
extern smdb_type& smdb_type_IpMaskContig_instance;
extern smdb_type& smdb_type_MacAddress_instance;
extern smdb_type& smdb_type_NamedIndex_instance;
extern smdb_type& smdb_type_Oid_instance;
extern smdb_type& smdb_type_OnOff_instance;
extern smdb_type& smdb_type_TestAndIncr_instance;
extern smdb_type& smdb_type_UdpAddress_instance;
extern smdb_type& smdb_type_UniMacAddress_instance;
extern smdb_type& smdb_type_urlInput_instance;
extern smdb_type& smdb_type_bigText_instance;
extern smdb_type& smdb_type_confirmedPassword_instance;
extern smdb_type& smdb_type_boolean_instance;
extern smdb_type& smdb_type_counter32_instance;
extern smdb_type& smdb_type_counter64_instance;
extern smdb_type& smdb_type_crlfText_instance;
extern smdb_type& smdb_type_double_instance;
extern smdb_type& smdb_type_enable_instance;
extern smdb_type& smdb_type_hostIpRange_instance;
extern smdb_type& smdb_type_kciFile_instance;
extern smdb_type& smdb_type_keyText_instance;
extern smdb_type& smdb_type_mlText_instance;
extern smdb_type& smdb_type_objectRule_instance;
extern smdb_type& smdb_type_paddedKeyText_instance;
extern smdb_type& smdb_type_passwordText_instance;
extern smdb_type& smdb_type_rowquery_instance;
extern smdb_type& smdb_type_signed_instance;
extern smdb_type& smdb_type_slotIndex_instance;
extern smdb_type& smdb_type_snmpHexString_instance;
extern smdb_type& smdb_type_snmpKeyText_instance;
extern smdb_type& smdb_type_softwareVersion_instance;
extern smdb_type& smdb_type_text_instance;
extern smdb_type& smdb_type_text_or_NA_instance;
extern smdb_type& smdb_type_uint_or_NA_instance;
extern smdb_type& smdb_type_unsigned64_instance;
extern smdb_type& smdb_type_unsigned_chartable_instance;
extern smdb_type& smdb_type_unsigned_instance;
extern smdb_type& smdb_type_vRouterIfIndex_instance;

// A kind of named index (cairn/types/NamedIndex.h): the values of its fields
// name rows of `baseTable` (null: of the field's own table) and take indexes
// in [low, high]. The generated units bind a reference of their own to each
// kind they name; the object lives as long as the load module.
smdb_type& make_named_index_kind(const char* kind, const char* baseTable, uint32_t low, uint32_t high);

}  // namespace cairn
