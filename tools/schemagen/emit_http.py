"""The web registration unit of a component (<component>_http.h and .cpp):
the web commands its declaration files (`<web>` documents, FORMAT.md) give
over the tables of its schema documents, as the constant command and view
records of cairn/httpd/httpcmd_arg.h, registered into the web-command
registry by the unit's static constructor.

Per command the record `httpcmd_arg__<words joined by "_">` (a "-" written
"_x2D_"), per view
`httpcmd_show__<words>_show_<view name>` (an empty name for the default view)
with its `_fields`, `_headings` and, where a position may be left out,
`_suppress` arrays, per command with views `httpcmd_show_array__<words>`,
and the null-terminated `arrayof_httpcmd_arg` of every command in
declaration order.
"""

import hashlib
import re
from dataclasses import dataclass, field
from typing import List, Optional

from emit_agent import banner
from emit_tables import cstr
from schema_model import Node, SchemaError, Table, Unit, read_xml

_RIGHTS = ("add", "modify", "delete")


@dataclass
class WebView:
    name: Optional[str]  # None for the default view
    fields: List[int]
    headings: List[str]
    suppress: List[int]


@dataclass
class WebCommand:
    name: str
    table: Table
    rights: List[str]
    empty: Optional[str]
    views: List[WebView] = field(default_factory=list)


def _attrs(path: str, node: Node, allowed: set, required: set = frozenset()):
    for a in node.attrs:
        if a not in allowed:
            raise SchemaError(f"{path}:{node.line}: {node.tag} has no attribute {a}")
    for a in required:
        if a not in node.attrs:
            raise SchemaError(f"{path}:{node.line}: {node.tag} needs the attribute {a}")


def _heading(t: Table, fx: int) -> str:
    f = t.fields[fx]
    return f.header or f.display_name or f.name


def _view(path: str, node: Node, t: Table) -> WebView:
    _attrs(path, node, {"name", "suppress"})
    if node.attrs.get("suppress", "none") not in ("none", "all"):
        raise SchemaError(f"{path}:{node.line}: suppress is none or all")
    by_name = {f.name: f.position for f in t.fields if not f.deprecated}
    fields, headings, suppress = [], [], []
    for child in node.children:
        if child.tag != "field":
            raise SchemaError(f"{path}:{child.line}: a view holds field elements, not {child.tag}")
        _attrs(path, child, {"name", "heading", "suppress"}, {"name"})
        fx = by_name.get(child.attrs["name"])
        if fx is None:
            raise SchemaError(f"{path}:{child.line}: {t.name} has no field {child.attrs['name']}")
        fields.append(fx)
        headings.append(child.attrs.get("heading") or _heading(t, fx))
        suppress.append(1 if child.attrs.get("suppress") == "true" else 0)
    if not node.children:
        fields = [f.position for f in t.fields if not f.deprecated]
        headings = [_heading(t, fx) for fx in fields]
        suppress = [0] * len(fields)
    if len(fields) > 256:
        raise SchemaError(f"{path}:{node.line}: a view shows at most 256 fields")
    if node.attrs.get("suppress") == "all":
        suppress = [1] * len(fields)
    return WebView(node.attrs.get("name"), fields, headings, suppress)


def _command(path: str, node: Node, tables: dict) -> WebCommand:
    _attrs(path, node, {"name", "table", "rights", "empty"}, {"name", "table"})
    name = node.attrs["name"]
    if not re.fullmatch(r"\w[\w-]*( \w[\w-]*)*", name, re.ASCII):
        raise SchemaError(f"{path}:{node.line}: a command is words of letters, digits, _ and - (not first) "
                          "joined by one blank")
    t = tables.get(node.attrs["table"])
    if t is None:
        raise SchemaError(f"{path}:{node.line}: the unit's documents have no table {node.attrs['table']}")
    rights = node.attrs.get("rights", "").split()
    for r in rights:
        if r not in _RIGHTS:
            raise SchemaError(f"{path}:{node.line}: a right is one of {', '.join(_RIGHTS)}, not {r}")
    command = WebCommand(name, t, rights, node.attrs.get("empty"))
    for child in node.children:
        if child.tag != "view":
            raise SchemaError(f"{path}:{child.line}: a command holds view elements, not {child.tag}")
        command.views.append(_view(path, child, t))
    if t.kind == "action":
        if command.views:
            raise SchemaError(f"{path}:{node.line}: the command of an action has no view")
        return command
    if not command.views or command.views[0].name is not None:
        command.views.insert(0, _view(path, Node("view", {}, node.line), t))
    names = [v.name for v in command.views[1:]]
    if None in names:
        raise SchemaError(f"{path}:{node.line}: only the first view is the default one")
    if len(set(names)) != len(names):
        raise SchemaError(f"{path}:{node.line}: two views of one name")
    if len(command.views) > 255:
        raise SchemaError(f"{path}:{node.line}: a command has at most 255 views")
    return command


def read_declarations(unit: Unit, paths: List[str]) -> List[WebCommand]:
    tables = {t.name: t for t in unit.tables}
    commands, seen = [], {}
    for path in paths:
        root = read_xml(path)
        if root.tag != "web":
            raise SchemaError(f"{path}:{root.line}: the root is web, not {root.tag}")
        _attrs(path, root, set())
        for node in root.children:
            if node.tag != "command":
                raise SchemaError(f"{path}:{node.line}: web holds command elements, not {node.tag}")
            command = _command(path, node, tables)
            if command.name in seen:
                raise SchemaError(f"{path}:{node.line}: the command {command.name} is also at {seen[command.name]}")
            seen[command.name] = f"{path}:{node.line}"
            commands.append(command)
    return commands


def _words(name: str) -> str:
    return name.replace(" ", "_").replace("-", "_x2D_")


def _list(values) -> str:
    return "{" + ", ".join(values) + "}"


def header(unit: Unit, namespace: str, component: str) -> str:
    return "\n".join([
        banner(unit),
        "#pragma once",
        "",
        '#include "cairn/httpd/httpcmd_arg.h"',
        "",
        f"namespace {namespace}::{component}_http {{",
        "",
        "// The unit's commands in declaration order, null-ended; registered as the",
        "// program starts.",
        "extern const ::cairn::httpcmd_arg* const arrayof_httpcmd_arg[];",
        "",
        f"}}  // namespace {namespace}::{component}_http",
        "",
    ])


def _view_records(command: WebCommand, v: WebView) -> (str, List[str]):
    record = f"httpcmd_show__{_words(command.name)}_show_{v.name or ''}"
    out = [f"const uint8_t {record}_fields[] = {_list(str(fx) for fx in v.fields)};",
           f"const char* const {record}_headings[] = {_list(cstr(h) for h in v.headings)};"]
    suppress = "nullptr"
    if any(v.suppress):
        out.append(f"const uint8_t {record}_suppress[] = {_list(str(s) for s in v.suppress)};")
        suppress = f"{record}_suppress"
    name = cstr(v.name) if v.name is not None else "nullptr"
    out.append(f"const ::cairn::httpcmd_show {record} = {{{name}, {len(v.fields)}, {record}_fields, "
               f"{record}_headings, {suppress}}};")
    return record, out


def source(unit: Unit, namespace: str, component: str, tables_header: str, commands: List[WebCommand]) -> str:
    out = [banner(unit), "", f'#include "{component}_http.h"', "", f'#include "{tables_header}"', "",
           f"namespace {namespace} {{", "", "namespace {", ""]
    for c in commands:
        views = "nullptr"
        if c.views:
            records = []
            for v in c.views:
                record, lines = _view_records(c, v)
                records.append(f"&{record}")
                out += lines
            views = f"httpcmd_show_array__{_words(c.name)}"
            out.append(f"const ::cairn::httpcmd_show* const {views}[] = {_list(records)};")
        flags = ", ".join("1" if r in c.rights else "0" for r in _RIGHTS)
        empty = cstr(c.empty) if c.empty is not None else "nullptr"
        out += [f"const ::cairn::httpcmd_arg httpcmd_arg__{_words(c.name)} = {{&smdb_table__{c.table.name}, "
                f"{cstr(c.name)}, nullptr, {len(c.views)}, {flags}, 0, {empty}, {views}}};", ""]
    digest = hashlib.md5(f"{namespace}::{component}_http".encode()).hexdigest()
    ctor = f"cairnmunch_ctor_{digest}"
    out += [
        "// Registers the unit's commands; a name registered before stays.",
        f"class {ctor} {{",
        " public:",
        f"  {ctor}() {{",
        f"    for (const ::cairn::httpcmd_arg* const* c = {component}_http::arrayof_httpcmd_arg; *c; ++c)",
        "      ::cairn::httpcmd::add((*c)->name, *c);",
        "  }",
        "};",
        "",
        "}  // namespace",
        "",
        f"const ::cairn::httpcmd_arg* const {component}_http::arrayof_httpcmd_arg[] = "
        f"{_list([f'&httpcmd_arg__{_words(c.name)}' for c in commands] + ['nullptr'])};",
        "",
        "namespace {",
        f"const {ctor} registration;",
        "}  // namespace",
        "",
        f"}}  // namespace {namespace}",
        "",
    ]
    return "\n".join(out)
