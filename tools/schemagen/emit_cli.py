"""The CLI unit of a directory's documents (<unit>_cli.h and .cpp): for every
CLI placement of a table its generic commands (cairn/ami/amicmd_smdb.h),
the show formats of its show command, its help directories and the
running-configuration records of its persistent tables.

A placement "a b t" gives the show command "a b disp t", the delete command
"a b delete t" (which "show" and "no" reach), the new command "a b t new"
and the modify command "a b t", which with the directory of "t new" beside
it is the command of the rows' mode; each offered as far as the table's owner serves the operation (an action:
only "new"); an `externalized` path offers the same commands once more. A
`single` placement (a table of one row) has at "a b t" the mod-or-show
command in place of the modify command, and no new command: it shows the
row without words and changes it with words.
Format 0 shows the `columns` (all fields when none are named) in the
placement's `layout` (across when columns are named, else down); format 1,
keyword "verbose", the `verbose` fields in a list; then each `format` of the
placement, chosen by its keyword, with its columns in its layout (by
default the placement's).
"""

from typing import List, NamedTuple, Optional

import row_layout
from emit_agent import banner
from emit_tables import cstr
from schema_model import Cli, Field, Table, Unit

VISIBLE = 0x80000000
# A list layout's values wrap within the 79 columns of a terminal.
LINE_WIDTH = 79
# The width of a column whose placement names none.
DEFAULT_WIDTH = 10


def _title(f: Field) -> str:
    return f.header or f.display_name or f.name


def _split(path: str) -> (str, str):
    words = path.split(" ")
    return " ".join(words[:-1]), words[-1]


def _under(directory: str, *words: str) -> str:
    return " ".join([directory] + list(words)) if directory else " ".join(words)


def command_paths(path: str) -> dict:
    """The path of each command kind of a placement."""
    directory, name = _split(path)
    return {"show": _under(directory, "disp", name), "delete": _under(directory, "delete", name),
            "new": f"{path} new", "modify": path, "modshow": path}


def _fields(t: Table, names: List[str]) -> List[Field]:
    by_name = {f.name: f for f in t.fields}
    return [by_name[n] for n in names] if names else [f for f in t.fields if not f.deprecated]


def _columns(t: Table, c: Cli, names: List[str], across: bool, widths: List[int]) -> List[row_layout.Column]:
    fields = _fields(t, names)
    if across:
        widths = widths or [max(len(_title(f)), DEFAULT_WIDTH) for f in fields]
        return [row_layout.Column(f.position, min(w, 255), _title(f)) for f, w in zip(fields, widths)]
    if c.title_width:
        return [row_layout.Column(f.position, LINE_WIDTH - c.title_width, _title(f) + ":") for f in fields]
    indent = max(len(_title(f)) for f in fields) + 2
    return [row_layout.Column(f.position, max(1, min(LINE_WIDTH - indent, 255)), _title(f)) for f in fields]


def _bytes(data: bytes) -> str:
    """A C++ literal of the bytes; the literal's own NUL ends the layout."""
    return '"' + "".join(f"\\x{b:02x}" for b in data[:-1]) + '"'


class ShowFormat(NamedTuple):
    keyword: Optional[str]  # None for the default format
    across: bool  # a column layout, else a list layout
    columns: List[row_layout.Column]


def _across(layout: Optional[str], columns: List[str]) -> bool:
    return layout == "across" or (layout is None and bool(columns))


def show_formats(t: Table, c: Cli) -> List[ShowFormat]:
    """The show formats of a placement: the default one, then "verbose", then
    the placement's further formats in their order."""
    across = _across(c.layout, c.columns)
    out = [ShowFormat(None, across, _columns(t, c, c.columns, across, c.widths))]
    if c.verbose:
        out.append(ShowFormat("verbose", False, _columns(t, c, c.verbose, False, [])))
    for f in c.formats:
        across = _across(f.layout or c.layout, f.columns)
        out.append(ShowFormat(f.keyword, across, _columns(t, c, f.columns, across, f.widths)))
    return out


def _format(f: ShowFormat, c: Cli) -> str:
    if f.across:
        layout, header, separator = row_layout.across(f.columns), cstr(row_layout.across_header(f.columns)), "nullptr"
    else:
        layout, header, separator = row_layout.down(f.columns, c.title_width), "nullptr", cstr("\n\r")
    return f"{{{cstr(f.keyword) if f.keyword else 'nullptr'}, {header}, {_bytes(layout)}, {separator}, nullptr}}"


def _formats(t: Table, c: Cli) -> List[str]:
    return [_format(f, c) for f in show_formats(t, c)]


def help_text(c: Cli, kind: str, t: Table) -> str:
    given = {"show": c.show, "new": c.new, "delete": c.delete, "modify": c.modify, "modshow": c.modify}[kind]
    if given is not None:
        return given
    verb = {"show": "Show", "new": "Create", "delete": "Delete", "modify": "Modify", "modshow": "Show or modify"}[kind]
    return f"{verb} {t.description or t.display_name or t.name}"


def offered(t: Table, c: Cli, kind: str) -> bool:
    """Whether the placement offers the command `kind` ("new", "modify",
    "delete"), which the owner serves."""
    op = {"new": "create", "modify": "modify", "delete": "delete"}[kind]
    return op in t.serves and (c.offers is None or kind in c.offers)


def _kinds(t: Table, c: Cli) -> List[str]:
    if t.kind == "action":
        return ["new"]
    served = [k for k in ("new", "modify", "delete") if offered(t, c, k)]
    if c.single:
        # The one row is there to change: no "new" (which would also make
        # the path a mode of the row).
        return ["show"] + [k for k in served if k not in ("new", "modify")] + ["modshow"]
    return ["show"] + served


def _show_formats(t: Table, c: Cli, name: str) -> List[str]:
    return [f"const amicmd_format_properties {name}[] = {{"] + [f"    {f}," for f in _formats(t, c)] + ["};"]


def _commands(t: Table, c: Cli, path: str, stem: str, formats: str) -> List[str]:
    """The commands of one path of a placement, `formats` their show formats."""
    flags = f"0x{0 if c.hidden else VISIBLE:08x}u"
    table = f"&smdb_table__{t.name}"
    out = []
    paths = command_paths(path)
    for kind in _kinds(t, c):
        record, command = f"{stem}_{kind}_arg", f"{stem}_{kind}"
        if kind in ("show", "modshow"):
            out.append(f"const amicmd_smdb_arg_show {record}{{{table}, {cstr(paths[kind])}, "
                       f"{cstr(help_text(c, kind, t))}, {flags}, {cstr(c.empty) if c.empty is not None else 'nullptr'}, "
                       f"{len(_formats(t, c))}, 0, {formats}}};")
            cls = "amicmd_smdbshow" if kind == "show" else "amicmd_smdbmod_or_show"
            out.append(f"const {cls} {command}{{&{record}}};")
        else:
            cls = {"new": "amicmd_smdbnew", "delete": "amicmd_smdbdelete", "modify": "amicmd_smdbmodify"}[kind]
            out.append(f"const amicmd_smdb_arg {record}{{{table}, {cstr(paths[kind])}, {cstr(help_text(c, kind, t))}, "
                       f"{flags}}};")
            out.append(f"const {cls} {command}{{&{record}}};")
    return out


def _directory(c: Cli, n: int) -> List[str]:
    flags = f"0x{0 if c.hidden else VISIBLE:08x}u"
    help_text = c.message if c.message is not None else c.show
    return [f"const amidir_smdb_arg directory_{n}_arg{{{cstr(c.path)}, {cstr(help_text or '')}, {flags}}};",
            f"const amidir_smdb directory_{n}{{&directory_{n}_arg}};"]


def externalized(t: Table, c: Cli) -> bool:
    """Whether the placement writes the table's rows into the running
    configuration: a persistent table's, with the commands that make and
    change them (a placement offering only show has none to write them
    with); a view's when its placement says so (`runningConfig`)."""
    if c.running_config is not None:
        return c.running_config
    return t.storage == "persistent" and t.kind == "table" and (offered(t, c, "new") or offered(t, c, "modify"))


def header(unit: Unit, namespace: str) -> str:
    return "\n".join([banner(unit), "#pragma once", "", "// The unit registers its commands as the program starts; "
                      "nothing to include.", ""])


def source(unit: Unit, namespace: str) -> str:
    out = [banner(unit), "", f'#include "{unit.name}_cli.h"', f'#include "{unit.name}_tables.h"',
           '#include "cairn/ami/amicmd_smdb.h"', '#include "cairn/external/externalize.h"', "",
           f"namespace {namespace} {{", "namespace {", "", "using namespace ::cairn;", ""]
    records = []
    directories = 0
    for t in unit.tables:
        for n, c in enumerate(t.cli):
            if c.directory:
                out += _directory(c, directories)
                directories += 1
            if not c.commands:
                continue
            formats = f"{t.name}_{n}_formats"
            if "show" in _kinds(t, c):
                out += _show_formats(t, c, formats)
            for m, path in enumerate([c.path] + ([c.externalized] if c.externalized else [])):
                out += _commands(t, c, path, f"{t.name}_{n}_{m}", formats)
            if externalized(t, c):
                records.append((t, c.path))
        out.append("")
    if records:
        for n, (t, path) in enumerate(records):
            out.append(f"externalize_arg record_{n}{{&smdb_table__{t.name}, {cstr(path)}, nullptr, nullptr, 0, 0, "
                       "nullptr};")
        out.append("externalize_arg* const records[] = {" + ", ".join(f"&record_{n}" for n in range(len(records)))
                   + ", nullptr};")
        out.append("const bool appended = (externalize::append(records), true);")
        out.append("")
    out += ["}  // namespace", f"}}  // namespace {namespace}", ""]
    return "\n".join(out)
