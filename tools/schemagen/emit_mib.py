"""The MIB unit of a directory's documents (<unit>_mib.h and .cpp): for every
`snmp` placement of a table, the registration records that bind its MIB
objects to the table (cairn/snmp/snmpgroup/mib_records.h), registered into
the load module's MIB tree by the unit's static constructor.

A scalar group gets one record per leaf, at <position>.<leaf>.0, all sharing
the group's properties; a table one record at its entry, made by the table
group, or, for a row-creation table, by the row-creation group with the
status column's state machine and the table's create list.
"""

from typing import List

from emit_agent import banner
from schema_model import SNMP_TYPES, SchemaError, Field, SnmpPlacement, Table, Unit

# What a position's leading "P" stands for: the enterprise arc and the
# product's 2.165; the maker's number is the engine's build setting.
PRODUCT_ARC = ["1", "3", "6", "1", "4", "1", "::cairn::snmpEnterpriseNumber", "2", "165"]

_TAG_NAMES = {0x02: "INTEGER", 0x04: "STRING", 0x06: "OBJID", 0x40: "IPADDRESS", 0x41: "COUNTER32",
              0x42: "GAUGE32", 0x43: "TIMETICKS", 0x46: "COUNTER64"}
_INTEGER_TAGS = {0x02, 0x41, 0x42, 0x43}
# The engine's size rules (mib_records.h).
_CHECKS = ("snmp_size4", "snmp_size6", "snmp_size8", "snmp_0_to_255", "snmp_0_to_512", "snmp_0_to_65535")

# The fixed instance lengths of keys: sub-identifiers of a number, octets
# of an address.
_FIXED_KEYS = {"IpAddress": 4, "IpMaskContig": 4, "mac": 6}


def _sub_ids(p: SnmpPlacement) -> List[str]:
    return (PRODUCT_ARC + p.position[1:]) if p.position[0] == "P" else list(p.position)


def _length_checks(f: Field, tag: int) -> str:
    """The size rule of a value set into a leaf of the field."""
    if tag == SNMP_TYPES["Counter64"]:
        return "snmp_size8"
    if tag in _INTEGER_TAGS or tag == SNMP_TYPES["IpAddress"]:
        return "snmp_size4"
    if tag == SNMP_TYPES["ObjectIdentifier"]:
        return "snmp_0_to_512"
    if f.type.kind in ("mac", "udp"):
        return "snmp_size6"
    if f.type.kind == "bytes":
        return "snmp_0_to_65535"
    return "snmp_0_to_255"


def _key(f: Field, last: bool) -> (str, int):
    """The key descriptor of a key field and the sub-identifiers it takes
    when fixed (0 when its length varies)."""
    tag = "STRING" if f.type.kind in ("text", "namedIndex", "bytes", "mac") else \
        "OBJID" if f.type.kind == "words" else \
        "IPADDRESS" if f.type.name in ("IpAddress", "IpMaskContig") else \
        "INTEGER" if f.type.kind == "enumeration" or f.type.name == "integer32" else "GAUGE32"
    if tag in ("INTEGER", "GAUGE32"):
        return f"{{snmpKeyDescriptor::fixed, 1, {tag}}}", 1
    fixed = _FIXED_KEYS.get(f.type.name) or _FIXED_KEYS.get(f.type.kind)
    if fixed:
        return f"{{snmpKeyDescriptor::fixed, {fixed}, {tag}}}", fixed
    kind = "implied" if f.implied and last else "prefixed"
    return f"{{snmpKeyDescriptor::{kind}, 0, {tag}}}", 0


def _next_oid_length(oid_length: int, fixed_lengths: List[int]) -> int:
    """Room for the identifier a GETNEXT walk builds: a key of varying length
    takes 128, and the fixed keys after the last such their lengths."""
    if 0 in fixed_lengths:
        last = len(fixed_lengths) - 1 - fixed_lengths[::-1].index(0)
        return 128 + sum(fixed_lengths[last + 1:])
    return oid_length + 1 + sum(fixed_lengths)


def _bits(numbers: List[int], highest: int) -> str:
    mask = [0] * (highest // 8 + 1)
    for n in numbers:
        mask[n // 8] |= 1 << (n % 8)
    return ", ".join(f"0x{b:02X}" for b in mask)


def _group(t: Table, p: SnmpPlacement) -> List[str]:
    n = p.name
    highest = p.highest_leaf
    fields = {f.position: f for f in t.fields}
    tags, app_ids, lengths = ["0"] * (highest + 1), ["0"] * (highest + 1), ["nullptr"] * (highest + 1)
    for leaf in p.leaves:
        tags[leaf.number] = _TAG_NAMES[leaf.tag]
        app_ids[leaf.number] = str(leaf.field)
        if leaf.writable:
            lengths[leaf.number] = f"vl{_length_checks(fields[leaf.field], leaf.tag)}"
    readable = [leaf.number for leaf in p.leaves]
    writable = [leaf.number for leaf in p.leaves if leaf.writable]
    if p.status_leaf:
        tags[p.status_leaf] = "INTEGER"
        lengths[p.status_leaf] = "vlsnmp_size4"
        readable.append(p.status_leaf)
        writable.append(p.status_leaf)
    oid = _sub_ids(p)
    table = p.kind != "scalars"
    out = [f"// --- {n}: {'.'.join(p.position)}, {p.kind} of {t.name}",
           f"const unsigned int {n}Oid[] = {{{', '.join(oid)}}};",
           f"constexpr unsigned cmu_{n}_OidSize = sizeof {n}Oid / sizeof {n}Oid[0];",
           f"smdb_table* const smdb_{n}_ = &smdb_table__{t.name};",
           f"const unsigned char {n}LeafIdMask[] = {{{_bits(readable, highest)}}};",
           f"const unsigned char {n}WriteMask[] = {{{_bits(writable, highest)}}};",
           f"const unsigned char {n}AsnTypes[] = {{{', '.join(tags)}}};",
           f"const unsigned int snmp2AppId_{n}[] = {{{', '.join(app_ids)}}};",
           f"const snmpLengthConstraint* const* const {n}VerifyLength[] = {{{', '.join(lengths)}}};"]
    keys, fixed = [], []
    if table:
        key_fields = t.keys
        for i, f in enumerate(key_fields):
            descriptor, length = _key(f, i == len(key_fields) - 1)
            keys.append(descriptor)
            fixed.append(length)
        out.append(f"const snmpKeyDescriptor {n}KeyMap[] = {{{', '.join(keys)}}};")
    if p.kind == "rowCreation":
        out.append(f"snmpCreateList* {n}CreateList = nullptr;")
    fsm = {"rowStatus": "&snmp_rowStatusFSM", "entryStatus": "&snmp_entryStatusFSM"}.get(p.status, "nullptr")
    next_length = _next_oid_length(len(oid), fixed) if table else len(oid) + 2
    out += ["}  // namespace", "",
            f"const snmpGroupProperties snmp_{n}Prop = {{&smdb_{n}_, cmu_{n}_OidSize, {highest}, {n}LeafIdMask, "
            f"{n}WriteMask, {n}AsnTypes, snmp2AppId_{n}, {n}VerifyLength, {f'{n}KeyMap' if table else 'nullptr'}, "
            f"{len(keys)}, {p.status_leaf or 0}, {fsm}, {next_length}, {int(table)}}};", "", "namespace {", ""]
    return out


def _records(p: SnmpPlacement) -> List[str]:
    """The group's registration records: one per scalar, one for a table."""
    n = p.name
    if p.kind == "scalars":
        out = []
        for leaf in p.leaves:
            r = f"{n}{leaf.number}"
            out += [f"const unsigned int {r}Oid[] = {{{', '.join(_sub_ids(p))}, {leaf.number}, 0}};",
                    f"const snmpRegisterMibGroup snmp_mib_register__{r} = {{{r}Oid, sizeof {r}Oid, "
                    f"snmpVariableGroup::mkGroup, &snmp_{n}Prop, nullptr}};"]
        return out
    factory = "snmpRowCreationTableGroup" if p.kind == "rowCreation" else "snmpTableGroup"
    argument = f"&{n}CreateList" if p.kind == "rowCreation" else "nullptr"
    return [f"const snmpRegisterMibGroup snmp_mib_register__{n} = {{{n}Oid, sizeof {n}Oid, {factory}::mkGroup, "
            f"&snmp_{n}Prop, {argument}}};"]


def _record_names(p: SnmpPlacement) -> List[str]:
    if p.kind == "scalars":
        return [f"&snmp_mib_register__{p.name}{leaf.number}" for leaf in p.leaves]
    return [f"&snmp_mib_register__{p.name}"]


def _placements(unit: Unit):
    return [(t, p) for d in unit.documents for t in d.tables for p in t.snmp]


def header(unit: Unit, namespace: str) -> str:
    placed = _placements(unit)
    if not placed:
        raise SchemaError(f"unit {unit.name}: no table of its documents has an <snmp> placement")
    out = [banner(unit), "#pragma once", "", '#include "cairn/snmp/snmpgroup/mib_records.h"', "",
           f"namespace {namespace} {{", ""]
    out += [f"extern const ::cairn::snmpGroupProperties snmp_{p.name}Prop;  // {t.name}" for t, p in placed]
    out += ["", f"namespace {unit.name}_mib {{",
            "// The unit's records in schema order, null-ended; registered as the program starts.",
            "extern const ::cairn::snmpRegisterMibGroup* const arrayof_snmpRegisterMibGroup[];",
            f"}}  // namespace {unit.name}_mib", "", f"}}  // namespace {namespace}", ""]
    return "\n".join(out)


def source(unit: Unit, namespace: str) -> str:
    placed = _placements(unit)
    out = [banner(unit), f'#include "{unit.name}_mib.h"', "", f'#include "{unit.name}_tables.h"',
           '#include "cairn/snmp/asn1/asnobj.h"', '#include "cairn/snmp/mib/mib.h"',
           '#include "cairn/snmp/snmp/snmp_engines.h"', '#include "cairn/snmp/snmpgroup/groups.h"',
           '#include "cairn/snmp/snmpgroup/row_creation.h"', "", f"namespace {namespace} {{", "",
           "using namespace ::cairn;  // NOLINT(google-build-using-namespace): the engine's names", "",
           "namespace {", ""]
    groups = [line for t, p in placed for line in _group(t, p)]
    used = sorted({c for c in _CHECKS if any(f"vl{c}" in line for line in groups)})
    out += [f"const snmpLengthConstraint* const vl{c}[] = {{&{c}, nullptr}};" for c in used] + [""]
    out += groups
    for _, p in placed:
        out += _records(p)
    out += ["", "}  // namespace", "", f"namespace {unit.name}_mib {{", "",
            "const snmpRegisterMibGroup* const arrayof_snmpRegisterMibGroup[] = {"]
    out += [f"    {r}," for _, p in placed for r in _record_names(p)]
    out += ["    nullptr,", "};", "", "namespace {", "", "const bool registered = [] {",
            "  for (const snmpRegisterMibGroup* const* r = arrayof_snmpRegisterMibGroup; *r; ++r) "
            "snmpRegisterMibObj(*r);",
            "  return true;", "}();", "", "}  // namespace", "", f"}}  // namespace {unit.name}_mib", "",
            f"}}  // namespace {namespace}", ""]
    return "\n".join(out)
