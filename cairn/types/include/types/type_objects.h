// The type objects of the value-type library that schema records name.
//
// The field descriptors of the generated database units refer to these
// objects directly (tools/schemagen/value_types.py maps each schema type
// name to its object). Each is defined by its type's source unit; a
// declaration names the object as an smdb_type until its unit declares it
// with its own class, which the records' references need not know.
#pragma once

#include "smdb/cairntype.h"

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
extern smdb_type& smdb_type_bigText_instance;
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

}  // namespace cairn
