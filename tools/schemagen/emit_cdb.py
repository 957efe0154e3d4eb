"""The broker's units: the row stores of a unit's persistent tables.

For every persistent table the broker's row store `<table>_cdb_table`, an
`smdb_cdb_table` over the table's descriptor (from the unit's database
units) in the broker's default store, with the table's alternate-key
relation: a main table lists its alternate-key tables in
`<table>_alt_key_tables`, and each table's description
`<table>_alt_keys` names its main table and that list. A table whose
`notice` is not `owners` gets its own iterator classes: `<table>_base_iterator`,
an `smdb_cdb_iterator` over the row store with the factory `makeIterator`,
which the row store names, and `<table>_iterator`, whose `notify_imp` tells the
table's observers of every change (`observers`), of changes of rows whose
`ready` field is true (`observersWhenReady`), or nobody (`none`); with `own`
the component declares `<table>_iterator` in the header it names
`<table>_iterator.h` and defines its checks. The other
persistent tables are served by the broker's own iterator of persistent
tables, which asks their owners.
"""

from typing import List

from emit_agent import banner
from schema_model import Table, Unit


def _persistent(unit: Unit) -> List[Table]:
    return [t for t in unit.tables if t.storage == "persistent"]


def _own_iterator(t: Table) -> bool:
    return t.notice != "owners"


def _alternates(unit: Unit, main: Table) -> List[Table]:
    return [t for t in unit.tables if t.alternate_key_of == main.name]


def header(unit: Unit, namespace: str) -> str:
    out = [
        banner(unit),
        "#pragma once",
        "",
        '#include "cairn/cdb/smdb_cdb_iterator.h"',
        '#include "cairn/cdb/smdb_cdb_table.h"',
        "",
        f"namespace {namespace} {{",
        "",
    ]
    for t in _persistent(unit):
        out.append(f"extern ::cairn::smdb_cdb_table {t.name}_cdb_table;")
    out.append("")
    for t in filter(_own_iterator, _persistent(unit)):
        out += [
            f"class {t.name}_base_iterator : public ::cairn::smdb_cdb_iterator {{",
            " public:",
            f"  explicit {t.name}_base_iterator(::cairn::cairn_env* env);",
            "  // A new iterator of the table for `env`; null when memory is short.",
            "  static ::cairn::smdb_iterator* makeIterator(::cairn::cairn_env* env);",
            "};",
            "",
        ]
        if t.notice == "own":
            continue
        out += [
            f"class {t.name}_iterator final : public {t.name}_base_iterator {{",
            " public:",
            f"  using {t.name}_base_iterator::{t.name}_base_iterator;",
            "  ::cairn::cairn_err notify_imp(op_t op) override;",
            "};",
            "",
        ]
    out += [f"}}  // namespace {namespace}", ""]
    return "\n".join(out)


def _notice(t: Table) -> str:
    if t.notice == "observers":
        return "return ::cairn::tell_observers(*this, op);"
    if t.notice == "observersWhenReady":
        ready = next(f.position for f in t.fields if f.name == "ready")
        return f"return ::cairn::tell_observers_when_ready(*this, op, {ready});"
    return "return ::cairn::CAIRN_SUCCESS;"


def source(unit: Unit, namespace: str) -> str:
    tables = _persistent(unit)
    out = [
        banner(unit),
        "",
        f'#include "{unit.name}_cdb.h"',
        "",
        "#include <new>",
        "",
    ]
    if any(t.notice in ("observers", "observersWhenReady") for t in tables):
        out += ['#include "cairn/broker/notices.h"', ""]
    out += [f'#include "{t.name}_iterator.h"' for t in tables if t.notice == "own"]
    out += [
        f'#include "{unit.name}_tables.h"',
        "",
        f"namespace {namespace} {{",
        "namespace {",
        "",
    ]
    related = [t for t in tables if t.alternate_key_of or _alternates(unit, t)]
    for t in related:
        alternates = _alternates(unit, t)
        if alternates:
            names = ", ".join(f"&smdb_table__{a.name}" for a in alternates)
            out.append(f"::cairn::smdb_table* const {t.name}_alt_key_tables[] = {{{names}, nullptr}};")
        main = f"&smdb_table__{t.alternate_key_of}" if t.alternate_key_of else "nullptr"
        listed = f"{t.name}_alt_key_tables" if alternates else "nullptr"
        out.append(f"const ::cairn::smdb_cdb_table::alt_key_tables {t.name}_alt_keys = {{{main}, {listed}}};")
    out += ["", "}  // namespace", ""]
    for t in tables:
        alt = f"&{t.name}_alt_keys" if t in related else "nullptr"
        factory = f"{t.name}_base_iterator::makeIterator" if _own_iterator(t) else "nullptr"
        out.append(f"::cairn::smdb_cdb_table {t.name}_cdb_table(smdb_table__{t.name}, nullptr, {alt}, {factory});")
    out.append("")
    for t in filter(_own_iterator, tables):
        out += [
            f"{t.name}_base_iterator::{t.name}_base_iterator(::cairn::cairn_env* env)",
            f"    : smdb_cdb_iterator(smdb_table__{t.name}, env, &{t.name}_cdb_table) {{}}",
            "",
            f"::cairn::smdb_iterator* {t.name}_base_iterator::makeIterator(::cairn::cairn_env* env) {{",
            f"  return new (std::nothrow) {t.name}_iterator(env);",
            "}",
            "",
        ]
        if t.notice == "own":
            continue
        out += [
            f"::cairn::cairn_err {t.name}_iterator::notify_imp(op_t{' op' if t.notice != 'none' else ''}) {{",
            f"  {_notice(t)}",
            "}",
            "",
        ]
    out += [f"}}  // namespace {namespace}", ""]
    return "\n".join(out)
