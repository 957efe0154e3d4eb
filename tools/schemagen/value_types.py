"""The value types of the management framework, as schema documents name them.

Each entry gives the kind of the type and the C++ type of a row field of that
type in the agent's codec classes (embmgt/signal_buffer.h has a codec for
each). Types are added here as the components that use them are described.
"""

TEXT = "std::string"
U32 = "uint32_t"
I32 = "int32_t"
U64 = "uint64_t"

# name -> (kind, agent C++ type)
VALUE_TYPES = {
    # Texts
    "text": ("text", TEXT),
    "text_or_NA": ("text", TEXT),
    "keyText": ("text", TEXT),
    "paddedKeyText": ("text", TEXT),
    "snmpKeyText": ("text", TEXT),
    "mlText": ("text", TEXT),
    "bigText": ("text", TEXT),
    "crlfText": ("text", TEXT),
    "objectRule": ("text", TEXT),
    "passwordText": ("text", TEXT),
    "hostIpRange": ("text", TEXT),
    "kciFile": ("text", TEXT),
    "softwareVersion": ("text", TEXT),
    # Integers
    "unsigned32": ("integer", U32),
    "integer32": ("integer", I32),
    "counter32": ("integer", U32),
    "HexUInt": ("integer", U32),
    "TestAndIncr": ("integer", U32),
    "slotIndex": ("integer", U32),
    "unsigned_chartable": ("integer", U32),
    "uint_or_NA": ("integer", U32),
    "unsigned64": ("integer", U64),
    "counter64": ("integer", U64),
    "double": ("real", "double"),
    # Truth values
    "boolean": ("boolean", "bool"),
    "enable": ("boolean", "bool"),
    "OnOff": ("boolean", "bool"),
    "Allow": ("boolean", "bool"),
    # Addresses and identifiers
    "IpAddress": ("integer", U32),
    "IpMaskContig": ("integer", U32),
    "IfName": ("integer", U32),
    "vRouterIfIndex": ("integer", U32),
    "ConnIfName": ("connection", "::cairn::cairn_ConnIfIndex_t"),
    "MacAddress": ("mac", "::cairn::cairn_MacAddress_t"),
    "UniMacAddress": ("mac", "::cairn::cairn_MacAddress_t"),
    "UdpAddress": ("udp", "::cairn::cairn_UdpAddress_t"),
    "HexString": ("bytes", "std::vector<uint8_t>"),
    "snmpHexString": ("bytes", "std::vector<uint8_t>"),
    "Oid": ("words", "std::vector<uint32_t>"),
    # Time
    "Date": ("integer", U32),
    "DateAndTime": ("time", "tm"),
}

# The named-index kinds: a field of one of these names rows by index and name.
NAMED_INDEX_KINDS = ("namedIndex", "paddedNamedIndex", "impliedNamedIndex")
NAMED_INDEX_CXX = "::cairn::cairn_NamedIndex_t"

ENUMERATION_CXX = U32
