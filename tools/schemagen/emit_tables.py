"""The database units: one table descriptor per table of a unit.

For every table the unit's schema record (`smdb_table__<table>_properties`
with its `props_`, its field descriptors `fields_`, its message list
`messages_` and each field's defaults as a member named after the field),
range records `field_range_<table>_<field>`, the persistent-id map
`<table>_pid2fx_map`, and the table object `smdb_table__<table>`; for every
enumeration of the unit its type object `smdb_type_<enumeration>_instance`
over the item table `<enumeration>_list`; for every kind of named index that
the unit's fields name, its type object `smdb_type_<kind>_instance`. For a
view with a <view> element its record `<view>_iterator::props_`
(cairn/smdb/view_props.h) over `<view>_base_tables`, `<view>_field_map`,
`<view>_table_map`, `<view>_base_table_key_maps` with `<view>_key_map_<n>`
and its `_fields` and `_tables`, and `<view>_sv_tables`, `_sv_fields` and
`_sv_values`, and the view's iterator class `<view>_iterator`
(cairn/views/view_iterator.h), whose `makeIterator` is the table's factory. The
static initialiser of the unit constructs the enumerations and the
named-index kinds first, then the tables in declaration order.

A named-index kind is the table whose rows the values name and the range of
indexes that table's names get: "NamedIndex<table>" for the names of the
field's own table (its `low`..`high`, by default 0..0xFFFFFFFE), and
"NamedIndexfk_<table>" for a field that `refers` to another table (a foreign
key, which takes its indexes from that table); a `paddedNamedIndex` field's
kind begins with "padded".
"""

from typing import Dict, List, NamedTuple

import value_types
from emit_agent import RESERVED, banner
from schema_model import (LEVELS, VIEW_TYPES, Enumeration, Field, SchemaError, Table, Unit, carries_persistent_flag,
                          is_named_value)

# Field flags (cairn/smdb/smdb_table.h).
FIELD_CREATABLE = 1 << 31
FIELD_MODIFIABLE = 1 << 30
FIELD_PERSISTENT = 1 << 29
FIELD_DEPRECATED = 1 << 28
FIELD_REQUIRED = 1 << 27
FIELD_CHARTABLE = 1 << 26
FIELD_LIST_SHIFT = 24
FIELD_RANGE = 1 << 23
LIST_KINDS = {"list": 1, "orderedList": 2}
INLINE_ENUM = 3

# Table property and option words.
TABLE_CREATABLE = 1 << 31
TABLE_MODIFIABLE = 1 << 30
TABLE_DEPRECATED = 1 << 29
TABLE_RESETABLE = 1 << 28
TABLE_INITABLE = 1 << 27
TABLE_COUNTER_CLEARING = 1 << 26
TABLE_AUTOMATIC = 1 << 25
TABLE_KIND_SHIFT = 23
TABLE_LEVEL_SHIFT = 21
TABLE_BIT19 = 1 << 19
TABLE_CLI_LEVEL_SHIFT = 16
TABLE_VERSION_SHIFT = 10
TABLE_OWNER_REQUIRED = 1 << 31
TABLE_CONFIRM_PASSWORD = 1 << 30
KINDS = {"table": 0, "action": 1, "view": 2}

NO_INDEX_MAX = 0xFFFFFFFE

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def cstr(text: str) -> str:
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 32:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def i32(n: int) -> str:
    """A signed 32-bit number as C++ reads it without a wider type."""
    return f"{n + 1} - 1" if n == INT32_MIN else str(n)


def _opt(text) -> str:
    return cstr(text) if text is not None else "nullptr"


def _props_struct(t: Table) -> str:
    return f"smdb_table__{t.name}_properties"


def _defaults_member(f: Field) -> str:
    return f.name + "_" if f.name in RESERVED or f.name in ("props_", "fields_", "messages_") else f.name


def _range_name(t: Table, f: Field) -> str:
    return f"field_range_{t.name}_{f.name}"


def field_flags(t: Table, f: Field) -> int:
    flags = 0
    if f.qualifier in ("key", "create", "write"):
        flags |= FIELD_CREATABLE
    if f.qualifier == "write":
        flags |= FIELD_MODIFIABLE
    # A test-and-increment key that a create leaves out is drawn by the
    # broker, and a key with a default takes it.
    drawn = f.is_key and f.type.name == "TestAndIncr"
    if (f.is_key and not drawn and f.default is None) or (
            f.qualifier in ("create", "write") and not f.optional and f.default is None):
        flags |= FIELD_REQUIRED
    if carries_persistent_flag(t, f):
        flags |= FIELD_PERSISTENT
    if f.deprecated:
        flags |= FIELD_DEPRECATED
    if f.chartable:
        flags |= FIELD_CHARTABLE
    if f.list:
        flags |= LIST_KINDS[f.list] << FIELD_LIST_SHIFT
    elif f.type.kind == "enumeration":
        flags |= INLINE_ENUM << FIELD_LIST_SHIFT
    if f.min is not None or f.max is not None:
        flags |= FIELD_RANGE
    return flags


def table_props(t: Table) -> int:
    word = TABLE_BIT19 | KINDS[t.kind] << TABLE_KIND_SHIFT | LEVELS[t.level] << TABLE_LEVEL_SHIFT
    word |= t.cli_level << TABLE_CLI_LEVEL_SHIFT | t.version << TABLE_VERSION_SHIFT
    for op, bit in (("create", TABLE_CREATABLE), ("modify", TABLE_MODIFIABLE)):
        if op in t.serves:
            word |= bit
    if t.type_position is not None:
        word |= t.type_position
    for flag, bit in ((t.deprecated, TABLE_DEPRECATED), (t.resetable, TABLE_RESETABLE),
                      (t.initable, TABLE_INITABLE), (t.counter_clearing, TABLE_COUNTER_CLEARING),
                      (t.automatic, TABLE_AUTOMATIC)):
        if flag:
            word |= bit
    return word


def table_options(t: Table) -> int:
    return (TABLE_OWNER_REQUIRED if t.owner_required else 0) | (TABLE_CONFIRM_PASSWORD if t.confirm_password else 0)


# The field of a persistent id that no field holds any more.
RETIRED_PID = 0xFF


def persistent_ids(t: Table) -> List[int]:
    """The field of each persistent id: the document's own numbering, the
    ids it skips retired; else the stored fields in field order."""
    stored = [f for f in t.fields if t.storage == "persistent" and f.qualifier != "read"]
    if not any(f.pid is not None for f in stored):
        return [f.position for f in stored]
    ids = [RETIRED_PID] * (max(f.pid for f in stored) + 1)
    for f in stored:
        ids[f.pid] = f.position
    return ids


def _range_record(f: Field) -> str:
    kind = value_types.RANGE_KINDS[f.type.name]
    low = f.min if f.min is not None else (INT32_MIN if f.type.name == "integer32" else 0)
    high = f.max if f.max is not None else INT32_MAX
    return f"{{{i32(low)}, {i32(high)}, {kind}}}"


class NamedIndexKind(NamedTuple):
    name: str
    base: object  # the referred table's name, or None
    low: int
    high: int

    @property
    def object(self) -> str:
        return f"smdb_type_{self.name}_instance"


def named_index_kind(t: Table, f: Field) -> NamedIndexKind:
    prefix = "paddedNamedIndex" if f.type.name == "paddedNamedIndex" else "NamedIndex"
    if f.refers:
        return NamedIndexKind(f"{prefix}fk_{f.refers}", f.refers, 0, NO_INDEX_MAX)
    low = f.low if f.low is not None else 0
    return NamedIndexKind(f"{prefix}{t.name}", None, low, f.high if f.high is not None else NO_INDEX_MAX)


def named_index_kinds(unit: Unit) -> List[NamedIndexKind]:
    """The kinds the unit's fields name, each once; two fields of one kind
    must agree on its range."""
    kinds: Dict[str, NamedIndexKind] = {}
    for t in unit.tables:
        for f in t.fields:
            if f.type.kind != "namedIndex" or is_named_value(f):
                continue
            kind = named_index_kind(t, f)
            if kinds.setdefault(kind.name, kind) != kind:
                raise SchemaError(f"{t.document}:{f.line}: field {f.name} gives the kind {kind.name} another range")
    return list(kinds.values())


def _type_ref(t: Table, f: Field) -> str:
    if f.min is not None or f.max is not None:
        return f"&{_range_name(t, f)}"
    if f.type.kind == "enumeration":
        return f"&{f.type.object}"
    if is_named_value(f):
        return f"&::cairn::{f.type.object}"
    if f.type.kind == "namedIndex":
        return f"&{named_index_kind(t, f).object}"
    return f"&::cairn::{f.type.object}"


def _enumerations(unit: Unit) -> List[Enumeration]:
    return [e for d in unit.documents for e in d.enumerations]


def _views(unit: Unit) -> List[Table]:
    return [t for t in unit.tables if t.view]


def _view_class(t: Table) -> List[str]:
    return [
        f"// The iterator of the view {t.name}.",
        f"class {t.name}_iterator : public ::cairn::view_iterator {{",
        " public:",
        "  using view_iterator::view_iterator;",
        f"  ~{t.name}_iterator() override;",
        "  // A new iterator of the view; null when one of its bases has none.",
        "  static ::cairn::smdb_iterator* makeIterator(::cairn::cairn_env* env);",
        "  static const ::cairn::view_props props_;",
        "};",
        "",
    ]


def header(unit: Unit, namespace: str) -> str:
    includes = ['#include "cairn/smdb/smdb_enum.h"', '#include "cairn/smdb/smdb_table.h"']
    if _views(unit):
        includes += ['#include "cairn/smdb/view_props.h"', '#include "cairn/views/view_iterator.h"']
    out = [banner(unit), "#pragma once", ""] + includes + ["", f"namespace {namespace} {{", ""]
    for e in _enumerations(unit):
        out.append(f"extern ::cairn::smdb_enum smdb_type_{e.name}_instance;")
    if _enumerations(unit):
        out.append("")
    factories = sorted({t.factory for t in unit.tables if t.factory})
    for factory in factories:
        out.append(f"::cairn::smdb_iterator* {factory}(::cairn::cairn_env* env);")
    if factories:
        out.append("")
    for t in _views(unit):
        out += _view_class(t)
    for t in unit.tables:
        out.append(f"struct {_props_struct(t)} {{")
        for f in t.fields:
            if f.default is not None:
                out.append(f"  static const char* const {_defaults_member(f)}[];")
        if t.messages:
            out.append("  static const char* const messages_[];")
        if t.type_views:
            out.append("  static const ::cairn::tbview tbviews_[];")
        out += [
            "  static const ::cairn::field_properties fields_[];",
            "  static ::cairn::table_properties props_;",
            "};",
            f"extern ::cairn::smdb_table smdb_table__{t.name};",
            "",
        ]
    out += [f"}}  // namespace {namespace}", ""]
    return "\n".join(out)


def _enumeration(e: Enumeration) -> List[str]:
    core = e.core_items()
    items = [f"    {{{cstr(i['text'] + chr(0) + i['description'])}, 0, {i32(i['value'])}}}," for i in core]
    choices = "|".join(i["text"] for i in core)
    return ([f"const ::cairn::enum_strings_map {e.name}_list[] = {{"] + items + ["};"],
            f"::cairn::smdb_enum smdb_type_{e.name}_instance({e.name}_list, {len(core)}, {cstr(choices)}, "
            f"{cstr(e.name)});")


def _field(t: Table, f: Field) -> str:
    defaults = f"{_props_struct(t)}::{_defaults_member(f)}" if f.default is not None else "nullptr"
    return (f"    {{0x{field_flags(t, f):08X}u, {cstr(f.name)}, {_opt(f.header)}, {cstr(f.description)}, "
            f"{_type_ref(t, f)}, {defaults}, {_opt(f.display_name)}}},")


def _table(t: Table) -> List[str]:
    s = _props_struct(t)
    out = []
    for f in t.fields:
        if f.default is not None:
            out.append(f"const char* const {s}::{_defaults_member(f)}[] = {{{cstr(f.default)}, nullptr}};")
    if t.messages:
        out.append(f"const char* const {s}::messages_[] = {{")
        out += [f"    {cstr(m.text)}," for m in t.messages]
        out += ["    nullptr,", "};"]
    if t.type_views:
        out.append(f"const ::cairn::tbview {s}::tbviews_[] = {{")
        out += [f"    {{{cstr(v.value)}, &smdb_table__{v.table}}}," for v in t.type_views]
        out += ["    {nullptr, nullptr},", "};"]
    out.append(f"const ::cairn::field_properties {s}::fields_[] = {{")
    out += [_field(t, f) for f in t.fields]
    if not t.fields:
        out.append("    {0u, nullptr, nullptr, nullptr, static_cast<const ::cairn::smdb_type*>(nullptr), nullptr, nullptr},")
    out.append("};")
    keys = len(t.keys)
    deprecated = sum(1 for f in t.fields if f.deprecated)
    values = len(t.fields) - keys - deprecated
    pids = f"{t.name}_pid2fx_map" if t.storage == "persistent" else "nullptr"
    messages = f"{s}::messages_" if t.messages else "nullptr"
    tbviews = f"{s}::tbviews_" if t.type_views else "nullptr"
    options = table_options(t)
    factory = t.factory or (f"{t.name}_iterator::makeIterator" if t.view else "nullptr")
    extension = f"&{t.name}_iterator::props_" if t.view else "nullptr"
    out += [
        f"::cairn::table_properties {s}::props_ = {{",
        f"    {{{keys}, {values}, {deprecated}, {len(t.messages)}}}, 0x{table_props(t):08X}u, 0x{options:08X}u, 0,",
        f"    {cstr(t.name)}, {cstr(t.description)}, fields_, {factory}, {pids}, {messages}, {tbviews}, {extension},",
        f"    {_opt(t.display_name)}}};",
        f"::cairn::smdb_table smdb_table__{t.name}({s}::props_);",
        "",
    ]
    return out


def _named_index_object(k: NamedIndexKind) -> str:
    base = cstr(k.base) if k.base else "nullptr"
    return f"::cairn::smdb_type& {k.object} = ::cairn::make_named_index_kind({cstr(k.name)}, {base}, {k.low}u, {k.high}u);"


def _bytes(name: str, values: List[int]) -> str:
    return f"const uint8_t {name}[] = {{{', '.join(str(v) for v in values)}}};"


def _base_ref(unit: Unit, namespace: str, b) -> str:
    own = any(t.name == b.table for t in unit.tables)
    return f"&smdb_table__{b.table}" if own else f"&::{b.namespace}::smdb_table__{b.table}"


def _foreign_bases(unit: Unit) -> List[str]:
    """Declarations of the base tables that other units define."""
    own = {t.name for t in unit.tables}
    seen, out = set(), []
    for t in _views(unit):
        for b in t.view.bases:
            if b.table not in own and (b.namespace, b.table) not in seen:
                seen.add((b.namespace, b.table))
                out.append(f"namespace {b.namespace} {{ extern ::cairn::smdb_table smdb_table__{b.table}; }}")
    return out


def _named_value_types(unit: Unit) -> List[str]:
    """Declarations of the named-index value types the unit's fields name
    (cairn/types declares each in a header of its own)."""
    objects = sorted({f.type.object for t in unit.tables for f in t.fields if is_named_value(f)})
    return [f"namespace cairn {{ extern smdb_type& {o}; }}" for o in objects]


def _view_record(unit: Unit, namespace: str, t: Table) -> List[str]:
    """The pieces of a view's record (in the unit's anonymous namespace)."""
    v, n = t.view, t.name
    out = [f"::cairn::smdb_table* const {n}_base_tables[] = {{" +
           ", ".join(_base_ref(unit, namespace, b) for b in v.bases) + ", nullptr};"]
    out.append(_bytes(f"{n}_field_map", [f.base_position for f in t.fields]))
    if len(v.bases) > 1:
        out.append(_bytes(f"{n}_table_map", [f.base or 0 for f in t.fields]))
    for i, b in enumerate(v.bases):
        if b.key_map is None:
            continue
        out.append(_bytes(f"{n}_key_map_{i}_fields", [field for _, field in b.key_map]))
        out.append(_bytes(f"{n}_key_map_{i}_tables", [base for base, _ in b.key_map]))
        out.append(f"const ::cairn::view_key_map {n}_key_map_{i} = {{{n}_key_map_{i}_fields, {n}_key_map_{i}_tables}};")
    if any(b.key_map is not None for b in v.bases):
        maps = [f"&{n}_key_map_{i}" if b.key_map is not None else "nullptr" for i, b in enumerate(v.bases)]
        out.append(f"const ::cairn::view_key_map* const {n}_base_table_key_maps[] = {{{', '.join(maps)}}};")
    if v.statics:
        out.append(_bytes(f"{n}_sv_tables", [sv.base for sv in v.statics]))
        out.append(_bytes(f"{n}_sv_fields", [sv.position for sv in v.statics]))
        out.append(f"const char* const {n}_sv_values[] = {{" + ", ".join(cstr(sv.value) for sv in v.statics) +
                   ", nullptr};")
    return out


def _view_props(t: Table) -> List[str]:
    v, n = t.view, t.name
    modifiable = sum(1 << i for i, b in enumerate(v.bases) if b.modifiable)
    creatable = sum(1 << i for i, b in enumerate(v.bases) if b.creatable)
    table_map = f"{n}_table_map" if len(v.bases) > 1 else "nullptr"
    key_maps = f"{n}_base_table_key_maps" if any(b.key_map is not None for b in v.bases) else "nullptr"
    sv = f"{n}_sv_tables, {n}_sv_fields, {n}_sv_values" if v.statics else "nullptr, nullptr, nullptr"
    return [
        f"const ::cairn::view_props {n}_iterator::props_ = {{",
        f"    {n}_base_tables, {n}_field_map, {table_map}, 0x{modifiable:X}u, 0x{creatable:X}u, {key_maps},",
        f"    {sv}, {VIEW_TYPES.index(v.type)}}};",
        f"{n}_iterator::~{n}_iterator() = default;",
        f"::cairn::smdb_iterator* {n}_iterator::makeIterator(::cairn::cairn_env* env) {{",
        f"  return ::cairn::view_iterator::makeOf<{n}_iterator>(smdb_table__{n}, props_, env);",
        "}",
        "",
    ]


def source(unit: Unit, namespace: str) -> str:
    kinds = named_index_kinds(unit)
    out = [
        banner(unit),
        "",
        f'#include "{unit.name}_tables.h"',
        "",
        '#include "cairn/smdb/type_objects.h"',
        "",
    ]
    foreign = _foreign_bases(unit) + _named_value_types(unit)
    if foreign:
        out += foreign + [""]
    out += [
        f"namespace {namespace} {{",
        "namespace {",
        "",
    ]
    enumerations = [_enumeration(e) for e in _enumerations(unit)]
    for items, _ in enumerations:
        out += items
    out += [_named_index_object(k) for k in kinds]
    for t in unit.tables:
        for f in t.fields:
            if f.min is not None or f.max is not None:
                out.append(f"const ::cairn::field_range {_range_name(t, f)} = {_range_record(f)};")
        if t.storage == "persistent":
            ids = persistent_ids(t)
            out.append(f"const uint8_t {t.name}_pid2fx_map[] = {{{', '.join(str(n) for n in [len(ids)] + ids)}}};")
    for t in _views(unit):
        out += _view_record(unit, namespace, t)
    out += ["", "}  // namespace", ""]
    for _, obj in enumerations:
        out.append(obj)
    if enumerations:
        out.append("")
    for t in _views(unit):
        out += _view_props(t)
    for t in unit.tables:
        out += _table(t)
    out += [f"}}  // namespace {namespace}", ""]
    return "\n".join(out)
