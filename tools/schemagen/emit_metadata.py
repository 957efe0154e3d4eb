"""The metadata rows of each document: what the schema parser writes into the
broker's metadata tables for it (cairn/metadata/README.md gives the format
and the encodings).

The flags, counts, persistent ids and field numbers are those of the
database units (emit_tables), so that a table the broker builds from these
rows is the table a load module carries compiled.
"""

import hashlib
import os
from typing import Dict, List, Tuple

import row_layout
import value_types
from emit_cli import externalized, help_text, offered, show_formats
from emit_tables import (INT32_MAX, INT32_MIN, cstr, field_flags, named_index_kind, persistent_ids, table_props)
from schema_model import (CLI_MODES, VIEW_TYPES, Cli, Document, Enumeration, Field, SchemaError, Table, Unit,
                          is_named_value, read_unit)

# The document of the metadata tables, whose field numbers and codecs each
# rows file declares for the tables it writes.
METADATA_DOCUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cairn", "metadata", "schema",
                                 "metadata.ktc")

# How a value of each C++ type of the agent travels in a row request.
CODECS = {"uint32_t": "number", "int32_t": "number", "bool": "boolean", "std::string": "text",
          "std::vector<uint8_t>": "bytes", value_types.NAMED_INDEX_CXX: "index"}

# CairnViewType: "outer" 1, "inner" 2, "outerdefault" 3.
VIEW_TYPE_VALUES = {name: i + 1 for i, name in enumerate(VIEW_TYPES)}


# A text as a row value: quoted and escaped as a C++ literal is.
text = cstr


def hexbytes(values: List[int]) -> str:
    return "x'" + "".join(f"{v:02x}" for v in values) + "'"


# A row: its operation, its metadata table and its (field, value) pairs.
Row = Tuple[str, str, List[Tuple[str, str]]]


def _line(op: str, table: str, fields: List[Tuple[str, str]]) -> Row:
    return op, table, fields


def _text_of(row: Row) -> str:
    op, table, fields = row
    return " ".join([op, table] + [f"{name}={value}" for name, value in fields])


def counts_word(t: Table) -> int:
    keys = len(t.keys)
    deprecated = sum(1 for f in t.fields if f.deprecated)
    values = len(t.fields) - keys - deprecated
    return keys << 24 | values << 16 | deprecated << 8 | len(t.messages)


# The property word, with the option word's "Owner Required" in bit 20,
# which the property word leaves free (cairn/metadata/README.md).
PROPS_OWNER_REQUIRED = 1 << 20


def props_word(t: Table) -> int:
    return table_props(t) | (PROPS_OWNER_REQUIRED if t.owner_required else 0)


def pids_map(t: Table) -> List[int]:
    ids = persistent_ids(t)
    return [len(ids)] + ids


def type_name(t: Table, f: Field) -> str:
    """The name the broker finds the field's type by: a named-index kind or
    an enumeration by its own name, any other type by the value type's."""
    if f.type.kind == "namedIndex" and not is_named_value(f):
        return named_index_kind(t, f).name
    return f.type.name


def _is_range(f: Field) -> bool:
    return f.min is not None or f.max is not None


def _table_rows(t: Table) -> List[Row]:
    row = [("name", text(t.name)), ("counts", f"0x{counts_word(t):08x}"), ("props", f"0x{props_word(t):08x}"),
           ("desc", text(t.description)), ("ready", "false")]
    if t.storage == "persistent":
        row.append(("pids", hexbytes(pids_map(t))))
    out = [_line("create", "tableproperties", row)]
    for f in t.fields:
        field = [("fieldid", f"@{f.position}"), ("fieldname", text(f.name)), ("type", text(type_name(t, f))),
                 ("props", f"0x{field_flags(t, f):08x}"), ("desc", text(f.description))]
        if f.display_name:
            field.append(("displayname", text(f.display_name)))
        if f.default is not None:
            field.append(("defaults", text(f.default)))
        out.append(_line("create", "fieldproperties", field))
        if _is_range(f):
            low = f.min if f.min is not None else (INT32_MIN if f.type.name == "integer32" else 0)
            high = f.max if f.max is not None else INT32_MAX
            out.append(_line("create", "ranges", [("fieldid", f"@{f.position}"),
                                                  ("type", str(value_types.RANGE_KINDS[f.type.name])),
                                                  ("low", str(low)), ("high", str(high))]))
    for m in t.messages:
        out.append(_line("create", "messages", [("messageid", f"@{m.number - 1}"), ("message", text(m.text))]))
    if t.view:
        out.append(_view_row(t))
    return out


def _view_row(t: Table) -> Row:
    v = t.view
    row = [("name", text(t.name))]
    row += [("basetables", text(b.table)) for b in v.bases]
    row += [("tablemap", hexbytes([f.base or 0 for f in t.fields])),
            ("fieldmap", hexbytes([f.base_position for f in t.fields])),
            ("viewtype", str(VIEW_TYPE_VALUES[v.type])),
            ("modifiable", str(sum(1 << i for i, b in enumerate(v.bases) if b.modifiable))),
            ("creatable", str(sum(1 << i for i, b in enumerate(v.bases) if b.creatable)))]
    if any(b.key_map is not None for b in v.bases):
        for b in v.bases:
            pairs = [byte for base, field in (b.key_map or []) for byte in (field, base)]
            row.append(("keymap", hexbytes(pairs)))
    row += [("staticvalue_btf", str(sv.base << 8 | sv.position)) for sv in v.statics]
    row += [("staticvalues", text(sv.value)) for sv in v.statics]
    return _line("create", "viewprops", row)


def _type_view_rows(t: Table) -> List[Row]:
    """The table's type-based views: one typebasedview row each, naming the
    selector field by its position."""
    return [_line("create", "typebasedview", [("tableid", text(t.name)), ("fieldnum", str(t.type_position)),
                                              ("value", text(v.value)), ("viewid", text(v.table))])
            for v in t.type_views]


# commandprops.cprops: the sub-commands of the family (new 31, delete 30,
# modify 29, show 28, the bare command of an action table 27) and the
# command's properties: its mode in bits 0-1 (0 exec, 1 enable, 2 config),
# hidden 2, also offered over SNMP 3.
CPROPS_NEW, CPROPS_DELETE, CPROPS_MODIFY, CPROPS_SHOW, CPROPS_BARE = 1 << 31, 1 << 30, 1 << 29, 1 << 28, 1 << 27
CPROPS_HIDDEN, CPROPS_SNMP = 1 << 2, 1 << 3


def cprops_word(t: Table, c: Cli) -> int:
    if t.kind == "action":
        word = CPROPS_BARE
    else:
        word = CPROPS_SHOW
        if offered(t, c, "new"):
            word |= CPROPS_NEW
        if offered(t, c, "delete"):
            word |= CPROPS_DELETE
        if offered(t, c, "modify"):
            word |= CPROPS_MODIFY
    word |= CLI_MODES.index(c.mode)
    if c.hidden:
        word |= CPROPS_HIDDEN
    if c.snmp:
        word |= CPROPS_SNMP
    return word


def _command_families(t: Table) -> List[Cli]:
    """The table's command families: its placements that give commands (all but bare directories)."""
    return [c for c in t.cli if c.commands]


def _command_row(t: Table, c: Cli) -> Row:
    row = [("basecommand", text(c.path)), ("tableid", text(t.name)), ("cprops", f"0x{cprops_word(t, c):08x}"),
           ("ready", "false")]
    # A family with a running-configuration record and no commands of its
    # own to write first: the list of one empty text.
    if externalized(t, c):
        row.append(("externalize", text("")))
    # The help texts of the compiled commands: the placement's, else the
    # verb and the table's description.
    for field, kind in (("help_new", "new"), ("help_modify", "modify"), ("help_delete", "delete"), ("help_show", "show")):
        row.append((field, text(help_text(c, kind, t))))
    if c.empty is not None:
        row.append(("empty_msg", text(c.empty)))
    return _line("create", "commandprops", row)


# The id the broker drew for the last row above of a table.
def drawn(table: str) -> str:
    return f"#{table}"


def _show_rows(t: Table, c: Cli) -> List[Row]:
    """The family's show formats, as the compiled show records have them:
    per format its show_commands row, then a show_fields row per column. A
    column's title carries the line of dashes the compiled header has below
    it."""
    if t.kind == "action":
        return []
    out = []
    for f in show_formats(t, c):
        out.append(_line("create", "show_commands", [("basecommandid", drawn("commandprops")),
                                                     ("arg", text(f.keyword or "")),
                                                     ("down", "false" if f.across else "true")]))
        for order, col in enumerate(f.columns):
            title = f"{col.title}\n\r{'-' * col.width}" if f.across else col.title
            props = col.width << 24 | row_layout.GENERATED_FLAGS << 16
            out.append(_line("create", "show_fields", [("showcommandid", drawn("show_commands")),
                                                       ("fieldorder", str(order)), ("fieldnum", str(col.field)),
                                                       ("displayprops", f"0x{props:08x}"), ("title", text(title))]))
    return out


def _types_rows(unit: Unit, doc: Document) -> List[Row]:
    """The enumerations and named-index kinds that the document's fields
    name, each once."""
    enumerations: Dict[str, Enumeration] = {e.name: e for d in unit.documents for e in d.enumerations}
    out, seen = [], set()
    for t in doc.tables:
        for f in t.fields:
            name = type_name(t, f)
            if name in seen:
                continue
            if f.type.kind == "enumeration":
                seen.add(name)
                items = enumerations[name].core_items()
                row = [("name", text(name))]
                row += [("values", str(i["value"])) for i in items]
                row += [("items", text(i["text"])) for i in items]
                out.append(_line("create", "enumerations", row))
            elif f.type.kind == "namedIndex" and not is_named_value(f):
                seen.add(name)
                kind = named_index_kind(t, f)
                row = [("name", text(name)), ("low", str(kind.low)), ("high", str(kind.high))]
                if kind.base:
                    row.append(("tablename", text(kind.base)))
                out.append(_line("create", "namedindexs", row))
    return out


def revision(path: str) -> str:
    """The document's revision: a digest of its text, so that a document
    parsed again unchanged is known."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def rows_file_name(doc: Document) -> str:
    return os.path.splitext(doc.file)[0] + ".rows"


_metadata_tables: Dict[str, Table] = {}


def metadata_tables() -> Dict[str, Table]:
    if not _metadata_tables:
        _metadata_tables.update({t.name: t for t in read_unit("metadata", [METADATA_DOCUMENT]).tables})
    return _metadata_tables


def _declarations(rows: List[Row]) -> List[str]:
    """One "fields" line per metadata table that `rows` write: the number
    and codec of each field they name, in the table's order."""
    used: Dict[str, set] = {}
    for _, table, fields in rows:
        used.setdefault(table, set()).update(name for name, _ in fields)
        # A drawn id is read from the answer's field "id".
        for _, value in fields:
            if value.startswith("#"):
                used.setdefault(value[1:], set()).add("id")
    out = []
    for table, names in used.items():
        t = metadata_tables().get(table)
        if t is None:
            raise SchemaError(f"{table} is no metadata table")
        missing = names - {f.name for f in t.fields}
        if missing:
            raise SchemaError(f"{table} has no field {sorted(missing)[0]}")
        decl = [f"{f.name}:{f.position}:{CODECS[f.type.cxx]}" + (":list" if f.list else "") for f in t.fields
                if f.name in names]
        out.append(" ".join(["fields", table] + decl))
    return out


def rows(unit: Unit, doc: Document, path: str) -> str:
    out = _types_rows(unit, doc)
    for t in doc.tables:
        out += _table_rows(t)
    for t in doc.tables:
        for c in _command_families(t):
            out += [_command_row(t, c)] + _show_rows(t, c)
    out += [_line("modify", "tableproperties", [("name", text(t.name)), ("ready", "true")]) for t in doc.tables]
    # A type-based view names tables that are ready, before the commands
    # that build the table it hangs on.
    for t in doc.tables:
        out += _type_view_rows(t)
    out += [_line("modify", "commandprops", [("basecommand", text(c.path)), ("ready", "true")]) for t in doc.tables
            for c in _command_families(t)]
    out.append(_line("create", "parsedktcslist", [("name", text(doc.file)), ("revision", text(revision(path))),
                                                  ("lmname", "$module")]))
    head = [f"# Metadata rows of {doc.file}, generated by tools/schemagen: do not edit."]
    return "\n".join(head + _declarations(out) + [_text_of(r) for r in out]) + "\n"


def files(unit: Unit, paths: List[str]) -> Dict[str, str]:
    """Each document's rows file by name."""
    return {rows_file_name(d): rows(unit, d, p) for d, p in zip(unit.documents, paths)}
