"""The value types of the management framework, as schema documents name them.

Each entry gives the kind of the type, the C++ type of a row field of that
type in the agent's codec classes (cairn/embmgt/signal_buffer.h has a codec for
each) and the type object that the database units' field descriptors name
(cairn/smdb/type_objects.h declares them). Types are added
here as the components that use them are described.
"""

TEXT = "std::string"
U32 = "uint32_t"
I32 = "int32_t"
U64 = "uint64_t"

# name -> (kind, agent C++ type, type object)
VALUE_TYPES = {
    # Texts
    "text": ("text", TEXT, "smdb_type_text_instance"),
    "text_or_NA": ("text", TEXT, "smdb_type_text_or_NA_instance"),
    "keyText": ("text", TEXT, "smdb_type_keyText_instance"),
    "paddedKeyText": ("text", TEXT, "smdb_type_paddedKeyText_instance"),
    "snmpKeyText": ("text", TEXT, "smdb_type_snmpKeyText_instance"),
    "mlText": ("text", TEXT, "smdb_type_mlText_instance"),
    "bigText": ("text", TEXT, "smdb_type_bigText_instance"),
    "crlfText": ("text", TEXT, "smdb_type_crlfText_instance"),
    "objectRule": ("text", TEXT, "smdb_type_objectRule_instance"),
    "passwordText": ("text", TEXT, "smdb_type_passwordText_instance"),
    "confirmedPassword": ("text", TEXT, "smdb_type_confirmedPassword_instance"),
    "hostIpRange": ("text", TEXT, "smdb_type_hostIpRange_instance"),
    "kciFile": ("text", TEXT, "smdb_type_kciFile_instance"),
    "softwareVersion": ("text", TEXT, "smdb_type_softwareVersion_instance"),
    "rowquery": ("text", TEXT, "smdb_type_rowquery_instance"),
    # Integers
    "unsigned32": ("integer", U32, "smdb_type_unsigned_instance"),
    "integer32": ("integer", I32, "smdb_type_signed_instance"),
    "counter32": ("integer", U32, "smdb_type_counter32_instance"),
    "HexUInt": ("integer", U32, "smdb_type_HexUInt_instance"),
    "TestAndIncr": ("integer", U32, "smdb_type_TestAndIncr_instance"),
    "slotIndex": ("integer", U32, "smdb_type_slotIndex_instance"),
    "unsigned_chartable": ("integer", U32, "smdb_type_unsigned_chartable_instance"),
    "uint_or_NA": ("integer", U32, "smdb_type_uint_or_NA_instance"),
    "unsigned64": ("integer", U64, "smdb_type_unsigned64_instance"),
    "counter64": ("integer", U64, "smdb_type_counter64_instance"),
    "double": ("real", "double", "smdb_type_double_instance"),
    # Truth values
    "boolean": ("boolean", "bool", "smdb_type_boolean_instance"),
    "enable": ("boolean", "bool", "smdb_type_enable_instance"),
    "OnOff": ("boolean", "bool", "smdb_type_OnOff_instance"),
    "Allow": ("boolean", "bool", "smdb_type_Allow_instance"),
    # Addresses and identifiers
    "IpAddress": ("integer", U32, "smdb_type_IpAddress_instance"),
    "IpMaskContig": ("integer", U32, "smdb_type_IpMaskContig_instance"),
    "IfName": ("integer", U32, "smdb_type_IfIndex_instance"),
    "vRouterIfIndex": ("integer", U32, "smdb_type_vRouterIfIndex_instance"),
    "ConnIfName": ("connection", "::cairn::cairn_ConnIfIndex_t", "smdb_type_ConnIfIndex_instance"),
    "MacAddress": ("mac", "::cairn::cairn_MacAddress_t", "smdb_type_MacAddress_instance"),
    "UniMacAddress": ("mac", "::cairn::cairn_MacAddress_t", "smdb_type_UniMacAddress_instance"),
    "UdpAddress": ("udp", "::cairn::cairn_UdpAddress_t", "smdb_type_UdpAddress_instance"),
    "HexString": ("bytes", "std::vector<uint8_t>", "smdb_type_HexString_instance"),
    # The content of a file the operator names (cairn/types/url_input.h).
    "URLInput": ("bytes", "std::vector<uint8_t>", "smdb_type_urlInput_instance"),
    "snmpHexString": ("bytes", "std::vector<uint8_t>", "smdb_type_snmpHexString_instance"),
    "Oid": ("words", "std::vector<uint32_t>", "smdb_type_Oid_instance"),
    # Time
    "Date": ("integer", U32, "smdb_type_Date_instance"),
    "DateAndTime": ("time", "tm", "smdb_type_DateAndTime_instance"),
}

# The integer types a field with a range (min, max) may have, and the range
# kind that names each in the database's range record.
RANGE_KINDS = {"unsigned32": 0, "integer32": 0, "TestAndIncr": 1, "HexUInt": 2}

# The named-index kinds: a field of one of these names rows by index and name.
NAMED_INDEX_KINDS = ("namedIndex", "paddedNamedIndex", "impliedNamedIndex")
NAMED_INDEX_CXX = "::cairn::cairn_NamedIndex_t"
NAMED_INDEX_OBJECT = "smdb_type_NamedIndex_instance"

# The named indexes that are value types of their own (cairn/types): each
# knows the table its names come from and the choices it offers, so a field
# of one takes no refers, low or high. The broker finds them by these names
# (cairn/types/NamedIndex.h, namedIndexValueType).
NAMED_VALUE_TYPES = {
    "sharedVRouters": "smdb_type_sharedVRouters_instance",  # a vRouter, "vSwitch:vRouter"
    "rsaCert": "smdb_type_rsaCert_instance",  # a key pair of the key manager usable for RSA
    "dsaCert": "smdb_type_dsaCert_instance",  # a key pair of the key manager usable for DSA
    "shcHttp": "smdb_type_shcHttp_instance",  # an HTTP health-check profile
}

# Other spellings of the types above that documents use: the type each
# names. (An implied index differs only in how SNMP writes it into an OID.)
ALIASES = {
    "ipAddress": "IpAddress",
    "impliedKeyText": "keyText",
    "impliedOid": "Oid",
    "impliedSharedVRouters": "sharedVRouters",
    "urlInput": "URLInput",
    "gauge32": "unsigned32",  # a gauge never goes below zero
}

ENUMERATION_CXX = U32
# An enumeration with a negative item (a script probe's status, -2 to -4).
ENUMERATION_SIGNED_CXX = I32
