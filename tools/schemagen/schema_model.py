"""Reads schema documents into a checked, resolved model.

Every document of a unit is read with its line numbers; anything the format
(FORMAT.md) does not allow raises SchemaError naming the file and the line.
"""

import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence
from xml.parsers import expat

import value_types


class SchemaError(Exception):
    pass


# ---------------------------------------------------------------------------
# XML with line numbers


@dataclass
class Node:
    tag: str
    attrs: Dict[str, str]
    line: int
    children: List["Node"] = field(default_factory=list)


def read_xml(path: str) -> Node:
    parser = expat.ParserCreate()
    stack: List[Node] = []
    root: List[Node] = []

    def start(tag, attrs):
        node = Node(tag, dict(attrs), parser.CurrentLineNumber)
        (stack[-1].children if stack else root).append(node)
        stack.append(node)

    def end(tag):
        stack.pop()

    def text(data):
        if data.strip():
            raise SchemaError(f"{path}:{parser.CurrentLineNumber}: text is not allowed here: {data.strip()!r}")

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    with open(path, "rb") as f:
        try:
            parser.ParseFile(f)
        except expat.ExpatError as e:
            raise SchemaError(f"{path}:{e.lineno}: {expat.ErrorString(e.code)}") from None
    return root[0]


# ---------------------------------------------------------------------------
# The model

LEVELS = {"system": 0, "vSwitch": 1, "vRouter": 2, "any": 3}
STORAGES = ("persistent", "dynamic")
KINDS = ("table", "action", "view")
QUALIFIERS = ("key", "create", "write", "read", "assigned")
LISTS = ("list", "orderedList")
OPERATIONS = ("get", "next", "create", "modify", "delete")
CLI_MODES = ("exec", "enable", "config")
CLI_LAYOUTS = ("down", "across")
# Whom the broker tells of a change of a persistent table's stored rows.
NOTICES = ("owners", "observers", "observersWhenReady", "none", "own")

# Capability bits of the agent's table properties, per operation.
OPERATION_BITS = {"get": 29, "next": 28, "create": 27, "modify": 26, "delete": 25}

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")

# The value of the item that stands for an enumeration's range of plain
# numbers in the database core (cairn/smdb/smdb_enum.h).
ENUM_RANGE_VALUE = -(2**31)

# The C++ types of list elements that have a list codec.
LIST_ELEMENT_CXX = ("uint32_t", "int32_t", "std::string", "std::vector<uint8_t>", value_types.NAMED_INDEX_CXX)


@dataclass
class Type:
    name: str  # as the document gives it
    kind: str  # text, integer, boolean, enumeration, namedIndex, ...
    cxx: str  # the agent's C++ type of one value
    object: str  # the database's type object; for an enumeration of the unit, its generated one


@dataclass
class Field:
    name: str
    position: int
    type: Type
    qualifier: str
    list: Optional[str]
    optional: bool
    default: Optional[str]
    header: Optional[str]
    display_name: Optional[str]
    description: str
    index: Optional[int]
    min: Optional[int]
    max: Optional[int]
    refers: Optional[str]
    low: Optional[int]
    high: Optional[int]
    chartable: bool
    deprecated: bool
    line: int
    # A view's field: the base that holds it and its field there (a name or
    # a number as written; resolved into base_position).
    base: Optional[int] = None
    base_field: Optional[str] = None
    base_position: Optional[int] = None
    mib_object: Optional[str] = None  # the MIB object the field is mapped onto
    pid: Optional[int] = None  # its persistent id, when the document numbers them
    # The descriptor carries the persistent flag though the field's own
    # table stores nothing: a view's field that shows a persistent field, or
    # a field of a dynamic table whose owner keeps its value.
    persistent: bool = False
    implied: bool = False  # written as an implied type: as the last key it runs to the end of an OID

    @property
    def tag(self) -> int:
        return 256 + self.position

    @property
    def is_key(self) -> bool:
        return self.qualifier == "key"

    @property
    def cxx(self) -> str:
        return f"std::list<{self.type.cxx}>" if self.list else self.type.cxx


@dataclass
class Message:
    number: int
    id: str
    text: str


@dataclass
class CliFormat:
    """A further show format of a placement, chosen by its keyword after the
    show command."""
    keyword: str
    layout: Optional[str]
    columns: List[str]
    widths: List[int]


@dataclass
class Cli:
    path: str
    mode: str
    show: Optional[str]
    new: Optional[str]
    delete: Optional[str]
    modify: Optional[str]
    empty: Optional[str]
    layout: Optional[str]
    columns: List[str]
    verbose: List[str]
    hidden: bool
    widths: List[int]  # of the columns, when given
    users: Optional[str]  # the user class the commands are offered to
    snmp: bool  # also offered over SNMP
    externalized: Optional[str]  # a further path under which the commands are offered
    directory: bool  # the path is a directory of the command tree
    message: Optional[str]  # what the directory shows
    single: bool  # the table's one row: shown without words, changed with words at the path
    title_width: Optional[int] = None  # a list layout's titles, each with a colon, padded to it
    # The commands the placement offers of those the owner serves ("show",
    # "new", "delete", "modify"); None: every one.
    offers: Optional[List[str]] = None
    formats: List[CliFormat] = field(default_factory=list)  # the further show formats, in order
    # Whether the placement writes the rows into the running configuration;
    # None: by the table's storage and the commands offered.
    running_config: Optional[bool] = None

    @property
    def commands(self) -> bool:
        """Whether the placement gives the table's commands: every one but a bare directory, which names
        none of the commands' texts or columns. A directory that does is a mode of the table's rows."""
        return not self.directory or any(
            [self.show, self.new, self.delete, self.modify, self.empty, self.columns, self.verbose])



# The SNMP value types a leaf may name (an <snmp> placement's "leaf=field:Type"), by their tags.
SNMP_TYPES = {"Integer": 0x02, "OctetString": 0x04, "ObjectIdentifier": 0x06, "IpAddress": 0x40,
              "Counter32": 0x41, "Gauge32": 0x42, "Unsigned32": 0x42, "TimeTicks": 0x43, "Counter64": 0x46}
SNMP_KINDS = ("scalars", "table", "rowCreation")
SNMP_STATUS = ("rowStatus", "entryStatus")
# The product arc that a position's leading "P" stands for: the enterprise arc
# (1.3.6.1.4.1 and the maker's number, a build setting the MIB unit names),
# then 2.165.
PRODUCT_ARC = "P"
MAX_OID_LENGTH = 128


@dataclass
class SnmpLeaf:
    number: int  # the leaf (scalar object or column) under the group
    field: int  # the position of the table field holding its value
    tag: int  # its SNMP type tag
    writable: bool


@dataclass
class SnmpPlacement:
    """Where a table sits in the MIB: a scalar group (the table's one row)
    or a table entry, its leaves bound to the table's fields."""
    name: str  # the group: its properties record is snmp_<name>Prop
    position: List[str]  # sub-identifiers, the first possibly PRODUCT_ARC
    kind: str
    leaves: List[SnmpLeaf]
    status: Optional[str]  # a row-creation table's status column: rowStatus or entryStatus
    status_leaf: Optional[int]
    line: int

    @property
    def highest_leaf(self) -> int:
        return max([leaf.number for leaf in self.leaves] + [self.status_leaf or 0])

VIEW_TYPES = ("outer", "inner", "outerdefault")
CLI_OFFERS = ("show", "new", "delete", "modify")
NONE = 255  # no base, no field


@dataclass
class ViewBase:
    table: str
    namespace: Optional[str]  # of the table's unit when it is in another unit
    modifiable: bool
    creatable: bool
    # Per key of the base: the providing base and its field, as written
    # ("-" for none); resolved into key_map.
    keys: Optional[List[List[str]]]
    line: int
    key_map: Optional[List[List[int]]] = None  # per key: [base, field]


@dataclass
class StaticValue:
    base: int
    field: str
    value: str
    line: int
    position: Optional[int] = None


@dataclass
class View:
    type: str
    bases: List[ViewBase]
    statics: List[StaticValue]
    line: int


@dataclass
class TypeView:
    """A type-based view of a table: the view whose fields a row shows when
    the table's selector field holds `value` ("(default)": any value no
    other type view lists)."""
    value: str
    table: str
    line: int


@dataclass
class Table:
    name: str
    document: str
    group: Optional[str]
    description: str
    index: Optional[int]
    version: int
    level: str
    storage: str
    kind: str
    serves: List[str]
    display_name: Optional[str]
    owner_required: bool
    automatic: bool
    initable: bool
    resetable: bool
    deprecated: bool
    counter_clearing: bool
    confirm_password: bool
    factory: Optional[str]
    cli_level: int
    notice: str
    alternate_key_of: Optional[str]
    fields: List[Field]
    messages: List[Message]
    cli: List[Cli]
    line: int
    view: Optional[View] = None
    mib: Optional[str] = None  # the standard table it is mapped onto, "<module>::<table>"
    # The field whose value selects one of `type_views`, and its position.
    type_field: Optional[str] = None
    type_views: List[TypeView] = field(default_factory=list)
    type_position: Optional[int] = None
    snmp: List["SnmpPlacement"] = field(default_factory=list)

    @property
    def keys(self) -> List[Field]:
        return [f for f in self.fields if f.is_key]

    @property
    def capabilities(self) -> int:
        word = LEVELS[self.level] << 30
        for op in self.serves:
            word |= 1 << OPERATION_BITS[op]
        return word


@dataclass
class Enumeration:
    name: str
    description: str
    items: List[Dict[str, object]]
    # A range of plain numbers that the field takes besides the items' texts
    # (both bounds, or neither).
    min: Optional[int] = None
    max: Optional[int] = None

    @property
    def extended(self) -> bool:
        return self.min is not None

    @property
    def cxx(self) -> str:
        """The agent's C++ type of a value: signed when an item is negative
        (the same four bytes on the wire)."""
        negative = any(int(i["value"]) < 0 for i in self.items)
        return value_types.ENUMERATION_SIGNED_CXX if negative else value_types.ENUMERATION_CXX

    def core_items(self) -> List[Dict[str, object]]:
        """The items as the database core holds them: an enumeration with a
        range first has the item that stands for it."""
        if not self.extended:
            return self.items
        return [{"text": f"<integer {self.min}..{self.max}>", "value": ENUM_RANGE_VALUE, "description": ""}] + self.items


@dataclass
class Import:
    document: Optional[str]
    mib: Optional[str]
    objects: List[str]


@dataclass
class Group:
    name: str
    index: Optional[int]


@dataclass
class Document:
    file: str
    name: str
    description: str
    mib_parent: Optional[int]
    imports: List[Import]
    enumerations: List[Enumeration]
    groups: List[Group]
    tables: List[Table]


@dataclass
class Unit:
    name: str
    documents: List[Document]

    @property
    def tables(self) -> List[Table]:
        return [t for d in self.documents for t in d.tables]


# ---------------------------------------------------------------------------
# Reading


class _Reader:
    """Reads the attributes of one element, refusing any it does not know."""

    def __init__(self, path: str, node: Node, allowed: List[str]):
        self.path = path
        self.node = node
        unknown = sorted(set(node.attrs) - set(allowed))
        if unknown:
            self.fail(f"<{node.tag}> has no attribute {', '.join(unknown)}")

    def fail(self, why: str, line: Optional[int] = None):
        raise SchemaError(f"{self.path}:{line or self.node.line}: {why}")

    def text(self, name: str, default: Optional[str] = None, required: bool = False) -> Optional[str]:
        value = self.node.attrs.get(name)
        if value is None:
            if required:
                self.fail(f"<{self.node.tag}> needs the attribute {name}")
            return default
        return value

    def identifier(self, name: str) -> str:
        value = self.text(name, required=True)
        if not IDENTIFIER.match(value):
            self.fail(f"{name} {value!r} is not an identifier")
        return value

    def choice(self, name: str, choices, default: str) -> str:
        value = self.text(name, default)
        if value not in choices:
            self.fail(f"{name} {value!r} is none of {', '.join(choices)}")
        return value

    def number(self, name: str, default: Optional[int] = None, low: int = -(2**31), high: int = 2**32 - 1):
        value = self.text(name)
        if value is None:
            return default
        try:
            n = int(value, 0)
        except ValueError:
            self.fail(f"{name} {value!r} is not a number")
        if not low <= n <= high:
            self.fail(f"{name} {n} is outside {low}..{high}")
        return n

    def flag(self, name: str) -> bool:
        return self.choice(name, ("true", "false"), "false") == "true"

    def words(self, name: str) -> List[str]:
        return (self.text(name) or "").split()


def _only_children(reader: _Reader, allowed: List[str]):
    for child in reader.node.children:
        if child.tag not in allowed:
            reader.fail(f"<{reader.node.tag}> may not hold <{child.tag}>", child.line)


def _read_enumeration(path: str, node: Node) -> Enumeration:
    r = _Reader(path, node, ["name", "description", "min", "max"])
    _only_children(r, ["item"])
    items = []
    for child in node.children:
        c = _Reader(path, child, ["text", "value", "description"])
        items.append({"text": c.text("text", required=True), "value": c.number("value", low=-(2**31), high=2**31 - 1),
                      "description": c.text("description", "")})
        if items[-1]["value"] is None:
            c.fail("<item> needs the attribute value")
    for key in ("text", "value"):
        seen = [i[key] for i in items]
        if len(seen) != len(set(seen)):
            r.fail(f"enumeration {node.attrs.get('name')} repeats an item {key}")
    if not items:
        r.fail("an enumeration needs items")
    low, high = r.number("min", high=2**31 - 1), r.number("max", high=2**31 - 1)
    if (low is None) != (high is None):
        r.fail("a range of plain numbers needs min and max")
    if low is not None and low > high:
        r.fail(f"min {low} is above max {high}")
    if low is not None and ENUM_RANGE_VALUE in [i["value"] for i in items]:
        r.fail(f"the value {ENUM_RANGE_VALUE} stands for the range of plain numbers")
    return Enumeration(r.identifier("name"), r.text("description", ""), items, low, high)


def _resolve_type(r: _Reader, name: str, enumerations: Dict[str, Enumeration]) -> Type:
    name = value_types.ALIASES.get(name, name)
    if name in value_types.VALUE_TYPES:
        kind, cxx, obj = value_types.VALUE_TYPES[name]
        return Type(name, kind, cxx, obj)
    if name in value_types.NAMED_VALUE_TYPES:
        return Type(name, "namedIndex", value_types.NAMED_INDEX_CXX, value_types.NAMED_VALUE_TYPES[name])
    if name in value_types.NAMED_INDEX_KINDS:
        return Type(name, "namedIndex", value_types.NAMED_INDEX_CXX, value_types.NAMED_INDEX_OBJECT)
    if name in enumerations:
        return Type(name, "enumeration", enumerations[name].cxx, f"smdb_type_{name}_instance")
    r.fail(f"unknown type {name!r}")


def _read_field(path: str, node: Node, position: int, enumerations) -> Field:
    r = _Reader(path, node, ["name", "type", "qualifier", "list", "optional", "default", "header", "displayName",
                             "description", "index", "min", "max", "refers", "low", "high", "chartable",
                             "deprecated", "base", "baseField", "mibObject", "pid", "persistent"])
    _only_children(r, [])
    ftype = _resolve_type(r, r.text("type", required=True), enumerations)
    lst = r.text("list")
    if lst is not None and lst not in LISTS:
        r.fail(f"list {lst!r} is none of {', '.join(LISTS)}")
    if lst and ftype.cxx not in LIST_ELEMENT_CXX:
        r.fail(f"a list of {ftype.name} has no codec")
    f = Field(
        name=r.identifier("name"), position=position, type=ftype,
        qualifier=r.choice("qualifier", QUALIFIERS, "read"), list=lst, optional=r.flag("optional"),
        default=r.text("default"), header=r.text("header"), display_name=r.text("displayName"),
        description=r.text("description", ""), index=r.number("index", low=0),
        min=r.number("min", high=2**31 - 1), max=r.number("max", high=2**31 - 1), refers=r.text("refers"),
        low=r.number("low"), high=r.number("high"), chartable=r.flag("chartable"),
        deprecated=r.flag("deprecated"), line=node.line, base=r.number("base", low=0, high=31),
        base_field=r.text("baseField"), mib_object=r.text("mibObject"), pid=r.number("pid", low=0, high=254),
        persistent=r.flag("persistent"), implied=r.text("type").startswith("implied"))
    if (f.min is not None or f.max is not None) and ftype.kind != "integer":
        r.fail(f"field {f.name}: a range needs an integer type")
    if (f.min is not None or f.max is not None) and ftype.name not in value_types.RANGE_KINDS:
        r.fail(f"field {f.name}: a range needs one of {', '.join(value_types.RANGE_KINDS)}")
    if f.min is not None and f.max is not None and f.min > f.max:
        r.fail(f"field {f.name}: min {f.min} is above max {f.max}")
    if f.qualifier == "assigned" and ftype.name != "TestAndIncr":
        r.fail(f"field {f.name}: only a TestAndIncr field is assigned")
    named = ftype.kind == "namedIndex"
    if not named and (f.refers or f.low is not None or f.high is not None):
        r.fail(f"field {f.name}: refers, low and high belong to named-index kinds")
    if f.refers and (f.low is not None or f.high is not None):
        r.fail(f"field {f.name}: a reference takes the range of the table it refers to")
    if is_named_value(f) and (f.refers or f.low is not None or f.high is not None):
        r.fail(f"field {f.name}: the type {ftype.name} knows the table its names come from")
    return f


def is_named_value(f: "Field") -> bool:
    """Whether the field is a named index of a value type of its own
    (value_types.NAMED_VALUE_TYPES)."""
    return f.type.name in value_types.NAMED_VALUE_TYPES


# The CLI levels of the command modes.
CLI_MODE_LEVELS = {"exec": 1, "enable": 3, "config": 7}


def _default_cli_level(kind: str, cli: List["Cli"]) -> int:
    """The CLI level of a table whose document names none: an action's, the lowest mode of its command
    placements (its bare command is all it offers there, so the placement's mode is where it runs); any
    other table's, the configuration mode."""
    modes = [c.mode for c in cli if c.commands]
    if kind == "action" and modes:
        return min(CLI_MODE_LEVELS[m] for m in modes)
    return CLI_MODE_LEVELS["config"]


def _command_path(r: _Reader, name: str, required: bool = False) -> Optional[str]:
    path = r.text(name, required=required)
    if path is not None and " ".join(path.split()) != path:
        r.fail(f"the path {path!r} must be words separated by one blank")
    return path


def _layout(r: _Reader) -> Optional[str]:
    layout = r.text("layout")
    if layout is not None and layout not in CLI_LAYOUTS:
        r.fail(f"layout {layout!r} is none of {', '.join(CLI_LAYOUTS)}")
    return layout


def _widths(r: _Reader) -> List[int]:
    widths = []
    for w in r.words("widths"):
        if not w.isdigit() or int(w) == 0:
            r.fail(f"width {w!r} is not a positive number")
        widths.append(int(w))
    return widths


def _read_cli(path: str, node: Node, fields: List[Field]) -> Cli:
    r = _Reader(path, node, ["path", "mode", "show", "new", "delete", "modify", "empty", "layout", "columns",
                             "verbose", "hidden", "widths", "users", "snmp", "externalized", "directory", "message",
                             "single", "titleWidth", "offers", "runningConfig"])
    _only_children(r, ["format"])
    layout, widths = _layout(r), _widths(r)
    cli = Cli(path=_command_path(r, "path", required=True), mode=r.choice("mode", CLI_MODES, "config"),
              show=r.text("show"), new=r.text("new"), delete=r.text("delete"), modify=r.text("modify"),
              empty=r.text("empty"), layout=layout, columns=r.words("columns"), verbose=r.words("verbose"),
              hidden=r.flag("hidden"), widths=widths,
              users=r.identifier("users") if "users" in node.attrs else None,
              snmp=r.choice("snmp", ("true", "false"), "true") == "true",
              externalized=_command_path(r, "externalized"), directory=r.flag("directory"),
              message=r.text("message"), single=r.flag("single"))
    if "runningConfig" in node.attrs:
        cli.running_config = r.choice("runningConfig", ("true", "false"), "false") == "true"
    title_width = r.text("titleWidth")
    if title_width is not None:
        if not title_width.isdigit() or not 0 < int(title_width) < 79:
            r.fail(f"title width {title_width!r} is not a number from 1 to 78")
        cli.title_width = int(title_width)
    names = {f.name for f in fields}
    for column in cli.columns + cli.verbose:
        if column not in names:
            r.fail(f"the table has no field {column!r}")
    if widths and len(widths) != len(cli.columns):
        r.fail(f"{len(widths)} widths for {len(cli.columns)} columns")
    keywords = {"verbose"} if cli.verbose else set()
    for child in node.children:
        f = _Reader(path, child, ["keyword", "layout", "columns", "widths"])
        _only_children(f, [])
        form = CliFormat(keyword=f.identifier("keyword"), layout=_layout(f), columns=f.words("columns"),
                         widths=_widths(f))
        if form.keyword in keywords:
            f.fail(f"a second show format {form.keyword!r}")
        keywords.add(form.keyword)
        if not form.columns:
            f.fail("a show format names its columns")
        for column in form.columns:
            if column not in names:
                f.fail(f"the table has no field {column!r}")
        if form.widths and len(form.widths) != len(form.columns):
            f.fail(f"{len(form.widths)} widths for {len(form.columns)} columns")
        cli.formats.append(form)
    if "offers" in node.attrs:
        cli.offers = r.words("offers")
        for word in cli.offers:
            if word not in CLI_OFFERS:
                r.fail(f"offers {word!r}: the commands are {', '.join(CLI_OFFERS)}")
    if cli.message is not None and not cli.directory:
        r.fail("a message belongs to a directory")
    if cli.single and any(f.is_key for f in fields):
        r.fail("a single row has no keys")
    return cli


def _read_view(path: str, node: Node) -> View:
    r = _Reader(path, node, ["type"])
    _only_children(r, ["base", "static"])
    bases, statics = [], []
    for child in node.children:
        if child.tag == "base":
            b = _Reader(path, child, ["table", "namespace", "modifiable", "creatable", "keys"])
            _only_children(b, [])
            keys = [k.split(".") if k != "-" else ["-", "-"] for k in b.words("keys")] if "keys" in child.attrs else None
            for k in keys or []:
                if len(k) != 2:
                    b.fail(f"keys {child.attrs['keys']!r}: each key is <base>.<field> or -")
            bases.append(ViewBase(b.identifier("table"), b.text("namespace"), b.flag("modifiable"),
                                  b.flag("creatable"), keys, child.line))
        else:
            v = _Reader(path, child, ["base", "field", "value"])
            _only_children(v, [])
            statics.append(StaticValue(v.number("base", 0, 0, 31), v.text("field", required=True),
                                       v.text("value", required=True), child.line))
    if not bases:
        r.fail("a view needs a base")
    if len(bases) > 32:
        r.fail("a view has at most 32 bases")
    return View(r.choice("type", VIEW_TYPES, "outer"), bases, statics, node.line)


def snmp_tag(f: Field) -> Optional[int]:
    """The SNMP type tag of a leaf of the field's type; None when its values
    have no SNMP form."""
    t = f.type
    if t.kind in ("text", "namedIndex", "bytes", "mac", "udp"):
        return SNMP_TYPES["OctetString"]
    if t.kind == "words":
        return SNMP_TYPES["ObjectIdentifier"]
    if t.kind in ("enumeration", "boolean") or t.name in ("integer32", "TestAndIncr"):
        return SNMP_TYPES["Integer"]
    if t.name in ("IpAddress", "IpMaskContig"):
        return SNMP_TYPES["IpAddress"]
    if t.name == "counter32":
        return SNMP_TYPES["Counter32"]
    if t.name in ("counter64", "unsigned64"):
        return SNMP_TYPES["Counter64"]
    if t.kind == "integer":
        return SNMP_TYPES["Gauge32"]
    return None


def _snmp_position(r: "_Reader") -> List[str]:
    words = r.text("position", required=True).split(".")
    if not all(w.isdigit() and int(w) < 2**32 for w in words[words[0] == PRODUCT_ARC:]) or not words[0]:
        r.fail(f"position {r.node.attrs['position']!r}: sub-identifiers, the first of them may be {PRODUCT_ARC}")
    length = len(words) + (8 if words[0] == PRODUCT_ARC else 0)
    if length + 2 > MAX_OID_LENGTH:
        r.fail(f"position {r.node.attrs['position']!r} is too long for an object identifier")
    return words


def split_snmp_leaf(leaf: str) -> (str, str, str, bool):
    """The parts of one leaf of a placement, "<leaf>=<field>", a type after a
    colon, "*" at the end when it may be set: the leaf, the field, the type
    ("" for the field's own) and whether it may be set."""
    number, _, rest = leaf.rstrip("*").partition("=")
    name, _, type_name = rest.partition(":")
    return number, name, type_name, leaf.endswith("*")


def _snmp_leaf(r: "_Reader", leaf: str, by_name: Dict[str, Field], kind: str, serves: List[str]) -> SnmpLeaf:
    number, name, type_name, writable = split_snmp_leaf(leaf)
    if not number.isdigit() or not 0 < int(number) < 2**32 or not name:
        r.fail(f"leaf {leaf!r} is not <leaf>=<field>[:<type>][*]")
    f = by_name.get(name)
    if f is None:
        r.fail(f"leaf {number}: the table has no field {name!r}")
    if f.list:
        r.fail(f"leaf {number}: field {name} holds a list, which SNMP cannot show")
    if type_name and type_name not in SNMP_TYPES:
        r.fail(f"leaf {number}: {type_name!r} is none of {', '.join(SNMP_TYPES)}")
    tag = SNMP_TYPES[type_name] if type_name else snmp_tag(f)
    if tag is None:
        r.fail(f"leaf {number}: the type {f.type.name} has no SNMP form: name one")
    if writable:
        creates = kind == "rowCreation" and f.qualifier in ("key", "create") and "create" in serves
        if not creates and not (f.qualifier == "write" and "modify" in serves):
            r.fail(f"leaf {number}: field {name} cannot be set")
    return SnmpLeaf(int(number), f.position, tag, writable)


# Keys that a table entry's instance can carry: every type with an SNMP form
# but a truth value.
def _check_snmp_keys(r: "_Reader", fields: List[Field]):
    keys = [f for f in fields if f.is_key]
    if not keys:
        r.fail("a table entry needs the table's keys: a table without keys is a scalar group")
    for f in keys:
        if f.type.kind == "boolean" or snmp_tag(f) is None or f.list:
            r.fail(f"key {f.name}: the type {f.type.name} cannot be part of an instance")
        if f.implied and f is not keys[-1]:
            r.fail(f"key {f.name}: only the last key may be implied")


def _read_snmp(path: str, node: Node, table_kind: str, serves: List[str], fields: List[Field]) -> SnmpPlacement:
    r = _Reader(path, node, ["name", "position", "kind", "leaves", "status", "statusLeaf"])
    _only_children(r, [])
    r.text("kind", required=True)
    kind = r.choice("kind", SNMP_KINDS, "")
    if table_kind == "action":
        r.fail("an action has no place in the MIB")
    if kind == "scalars" and any(f.is_key for f in fields):
        r.fail("a scalar group shows a table of one row, without keys")
    if kind != "scalars":
        _check_snmp_keys(r, fields)
    by_name = {f.name: f for f in fields}
    leaves = [_snmp_leaf(r, w, by_name, kind, serves) for w in r.words("leaves")]
    if not leaves:
        r.fail("a placement needs leaves")
    numbers = [leaf.number for leaf in leaves]
    if len(set(numbers)) != len(numbers):
        r.fail("a leaf number is given twice")
    status, status_leaf = None, None
    if kind == "rowCreation":
        if "create" not in serves or "delete" not in serves:
            r.fail("rows are created and destroyed over SNMP only in a table that serves create and delete")
        status = r.choice("status", SNMP_STATUS, "rowStatus")
        status_leaf = r.number("statusLeaf", max(numbers) + 1, 1, 2**32 - 1)
        if status_leaf in numbers:
            r.fail(f"leaf {status_leaf} is the status column")
    elif "status" in node.attrs or "statusLeaf" in node.attrs:
        r.fail("status and statusLeaf belong to a rowCreation placement")
    placement = SnmpPlacement(r.identifier("name"), _snmp_position(r), kind, sorted(leaves, key=lambda x: x.number),
                              status, status_leaf, node.line)
    if placement.highest_leaf > 1024:
        r.fail(f"leaf {placement.highest_leaf}: a group has at most 1024 leaves")
    return placement


def _default_serves(storage: str, kind: str) -> List[str]:
    if kind == "action":
        return ["create"]
    if storage == "persistent" and kind == "table":
        return ["create", "modify", "delete"]
    return ["get", "next"]


def _read_table(path: str, node: Node, group: Optional[str], enumerations) -> Table:
    r = _Reader(path, node, ["name", "description", "index", "version", "level", "storage", "kind", "serves",
                             "displayName", "ownerRequired", "automatic", "initable", "resetable", "deprecated",
                             "counterClearing", "confirmPassword", "factory", "cliLevel", "notice",
                             "alternateKeyOf", "mib", "typeField"])
    _only_children(r, ["field", "view", "typeView", "message", "cli", "snmp"])
    order = {"field": 0, "view": 1, "typeView": 2, "message": 3, "cli": 4, "snmp": 5}
    last = 0
    for child in node.children:
        if order[child.tag] < last:
            r.fail(f"<{child.tag}> comes before the <view>, <typeView>, <message>, <cli> and <snmp> elements",
                   child.line)
        last = order[child.tag]
    name = r.identifier("name")
    storage = r.choice("storage", STORAGES, "dynamic")
    kind = r.choice("kind", KINDS, "table")
    serves = r.words("serves") if "serves" in node.attrs else _default_serves(storage, kind)
    for op in serves:
        if op not in OPERATIONS:
            r.fail(f"serves {op!r}: the operations are {', '.join(OPERATIONS)}")
    serves = [op for op in OPERATIONS if op in serves]

    fields: List[Field] = []
    for child in (c for c in node.children if c.tag == "field"):
        f = _read_field(path, child, len(fields), enumerations)
        if any(g.name == f.name for g in fields):
            raise SchemaError(f"{path}:{child.line}: table {name} has two fields {f.name}")
        if f.is_key and fields and not fields[-1].is_key:
            raise SchemaError(f"{path}:{child.line}: key field {f.name} comes after a value field")
        if f.is_key and f.deprecated:
            raise SchemaError(f"{path}:{child.line}: key field {f.name} cannot be deprecated")
        if fields and fields[-1].deprecated and not f.deprecated:
            raise SchemaError(f"{path}:{child.line}: field {f.name} comes after a deprecated field")
        fields.append(f)
    if not fields and kind != "action":
        r.fail(f"table {name} has no field")
    if len(fields) > 255:
        r.fail(f"table {name} has more than 255 fields")

    messages = []
    for child in (c for c in node.children if c.tag == "message"):
        m = _Reader(path, child, ["id", "text"])
        _only_children(m, [])
        messages.append(Message(len(messages) + 1, m.identifier("id"), m.text("text", "")))
    cli = [_read_cli(path, c, fields) for c in node.children if c.tag == "cli"]
    views = [_read_view(path, c) for c in node.children if c.tag == "view"]
    if len(views) > 1:
        r.fail(f"table {name} has two <view> elements", views[1].line)
    if views and kind != "view":
        r.fail(f"table {name} is no view: it has no <view>", views[0].line)
    for f in fields:
        if (f.base is not None or f.base_field is not None) and not views:
            raise SchemaError(f"{path}:{f.line}: field {f.name}: base and baseField belong to the fields of a <view>")
        if f.persistent and not views and storage == "persistent" and f.qualifier != "read":
            raise SchemaError(f"{path}:{f.line}: field {f.name}: persistent marks a field that is not stored")

    type_field, type_views, type_position = _read_type_views(path, r, node, fields)
    snmp = [_read_snmp(path, c, kind, serves, fields) for c in node.children if c.tag == "snmp"]
    _check_pids(path, name, storage, fields)
    notice = r.choice("notice", NOTICES, "owners")
    alternate_key_of = r.identifier("alternateKeyOf") if "alternateKeyOf" in node.attrs else None
    if (notice != "owners" or alternate_key_of) and storage != "persistent":
        r.fail(f"table {name}: notice and alternateKeyOf belong to persistent tables")
    if notice == "observersWhenReady" and not any(f.name == "ready" and f.type.name == "boolean" for f in fields):
        r.fail(f"table {name}: observersWhenReady needs a boolean field ready")

    return Table(
        name=name, document=os.path.basename(path), group=group, description=r.text("description", ""),
        index=r.number("index", low=0), version=r.number("version", 1, 0, 63), level=r.choice("level", LEVELS, "system"),
        storage=storage, kind=kind, serves=serves, display_name=r.text("displayName"),
        owner_required=r.flag("ownerRequired"), automatic=r.flag("automatic"), initable=r.flag("initable"),
        resetable=r.flag("resetable"), deprecated=r.flag("deprecated"),
        counter_clearing=r.flag("counterClearing"), confirm_password=r.flag("confirmPassword"),
        factory=r.identifier("factory") if "factory" in node.attrs else None,
        cli_level=int(r.choice("cliLevel", ("1", "3", "7"), str(_default_cli_level(kind, cli)))), notice=notice,
        alternate_key_of=alternate_key_of,
        fields=fields, messages=messages, cli=cli, line=node.line, view=views[0] if views else None, mib=r.text("mib"),
        type_field=type_field, type_views=type_views, type_position=type_position, snmp=snmp)


def _read_type_views(path: str, r: "_Reader", node: Node, fields: List[Field]):
    """The table's type-based views and the field that selects them: the
    table's `typeField` and its `typeView` children, both or neither."""
    views = []
    for child in (c for c in node.children if c.tag == "typeView"):
        v = _Reader(path, child, ["value", "table"])
        _only_children(v, [])
        value = v.text("value", required=True)
        if any(w.value == value for w in views):
            v.fail(f"two type views for the value {value!r}")
        views.append(TypeView(value, v.identifier("table"), child.line))
    selector = r.text("typeField")
    if (selector is None) != (not views):
        r.fail("typeField and <typeView> go together")
    if selector is None:
        return None, [], None
    at = next((f for f in fields if f.name == selector), None)
    if at is None:
        r.fail(f"typeField {selector!r} is no field of the table")
    if at.position > 255:
        r.fail(f"typeField {selector!r}: the selector is one of the first 256 fields")
    if views[0].value != "(default)" and any(w.value == "(default)" for w in views):
        r.fail("the type view of \"(default)\" comes first", views[0].line)
    return selector, views, at.position


def _check_pids(path: str, table: str, storage: str, fields: List[Field]) -> None:
    """Persistent ids given in the document: every persistent field of a
    persistent table has its own, or none has."""
    numbered = [f for f in fields if f.pid is not None]
    if not numbered:
        return
    stored = [f for f in fields if f.qualifier != "read"]
    if storage != "persistent" or len(numbered) != len(stored) or any(f.qualifier == "read" for f in numbered):
        raise SchemaError(f"{path}:{numbered[0].line}: table {table}: pid numbers every stored field of a "
                          "persistent table or none")
    seen = set()
    for f in numbered:
        if f.pid in seen:
            raise SchemaError(f"{path}:{f.line}: field {f.name}: pid {f.pid} is taken")
        seen.add(f.pid)


def read_document(path: str, enumerations: Dict[str, Enumeration]) -> Document:
    """Reads one document; its enumerations join `enumerations` (the unit's)."""
    root = read_xml(path)
    if root.tag != "application":
        raise SchemaError(f"{path}:{root.line}: the root element must be <application>, not <{root.tag}>")
    r = _Reader(path, root, ["name", "description", "mibParent"])
    _only_children(r, ["import", "enumeration", "group", "table"])

    imports = []
    for child in (c for c in root.children if c.tag == "import"):
        i = _Reader(path, child, ["document", "mib", "objects"])
        _only_children(i, [])
        if ("document" in child.attrs) == ("mib" in child.attrs):
            i.fail("<import> names a document or a mib")
        imports.append(Import(i.text("document"), i.text("mib"), i.words("objects")))

    own = []
    for child in (c for c in root.children if c.tag == "enumeration"):
        e = _read_enumeration(path, child)
        if e.name in enumerations or e.name in value_types.VALUE_TYPES or e.name in value_types.NAMED_INDEX_KINDS \
                or e.name in value_types.NAMED_VALUE_TYPES or e.name in value_types.ALIASES:
            raise SchemaError(f"{path}:{child.line}: the type {e.name} exists already")
        enumerations[e.name] = e
        own.append(e)

    groups, tables = [], []
    for child in root.children:
        if child.tag == "group":
            g = _Reader(path, child, ["name", "index"])
            _only_children(g, ["table"])
            groups.append(Group(g.identifier("name"), g.number("index", low=0)))
            tables += [_read_table(path, t, groups[-1].name, enumerations) for t in child.children]
        elif child.tag == "table":
            tables.append(_read_table(path, child, None, enumerations))

    return Document(file=os.path.basename(path), name=r.text("name", required=True),
                    description=r.text("description", ""), mib_parent=r.number("mibParent", low=0),
                    imports=imports, enumerations=own, groups=groups, tables=tables)


def _check_alternate_key(file: str, alt: Table, main: Optional[Table]):
    """An alternate-key table: one row per row of its persistent main table of
    the unit, keyed by fields of the main row, and its last field names the
    main row by a key of the main table's."""
    where = f"{file}:{alt.line}: table {alt.name}"
    if main is None or main.storage != "persistent" or main.alternate_key_of:
        raise SchemaError(f"{where}: alternateKeyOf {alt.alternate_key_of} names no persistent main table of the unit")
    names = {f.display_name or f.name for f in main.fields}
    for f in alt.keys:
        if (f.display_name or f.name) not in names:
            raise SchemaError(f"{where}: key {f.name} is no field of {main.name}")
    own = {f.display_name or f.name for f in alt.fields}
    for f in main.keys:
        if (f.display_name or f.name) not in own:
            raise SchemaError(f"{where}: it does not hold the key {f.name} of {main.name}")
    last = alt.fields[-1]
    if (last.display_name or last.name) not in {f.display_name or f.name for f in main.keys}:
        raise SchemaError(f"{where}: its last field {last.name} is no key of {main.name}")


def _check_snmp_names(documents: List[Document]):
    """A group's name names its records: one placement per name in the unit."""
    seen = {}
    for d in documents:
        for t in d.tables:
            for p in t.snmp:
                if p.name in seen:
                    raise SchemaError(f"{d.file}:{p.line}: the MIB group {p.name} is also placed at {seen[p.name]}")
                seen[p.name] = f"{d.file}:{p.line}"


def read_unit(name: str, paths: List[str], context: Sequence[str] = ()) -> Unit:
    """Reads the documents of one unit and checks what spans them. The
    `context` documents belong to other units: their enumerations and tables
    resolve the unit's types and views' bases, and nothing of them is
    emitted."""
    enumerations: Dict[str, Enumeration] = {}
    others = [read_document(p, enumerations) for p in context]
    documents = [read_document(p, enumerations) for p in paths]
    seen: Dict[str, Table] = {}
    own = {t.name for d in documents for t in d.tables}
    for d in others + documents:
        for t in d.tables:
            if t.name in seen:
                raise SchemaError(f"{d.file}:{t.line}: table {t.name} is also in {seen[t.name].document}")
            seen[t.name] = t
    for d in documents:
        for t in d.tables:
            if t.alternate_key_of:
                _check_alternate_key(d.file, t, seen.get(t.alternate_key_of))
            for v in t.type_views:
                chosen = seen.get(v.table)
                if chosen is None or chosen.name not in own or chosen.kind != "view":
                    raise SchemaError(f"{d.file}:{v.line}: type view {v.table}: no view of the unit")
            if t.view:
                _resolve_view(d.file, t, seen)
                for b in t.view.bases:
                    if b.table not in own and not b.namespace:
                        raise SchemaError(f"{d.file}:{b.line}: base {b.table} is not in the unit: give its namespace")
    _check_snmp_names(documents)
    files = {d.file: d for d in others + documents}
    for d in documents:
        for i in d.imports:
            if i.document in files:
                have = {t.name for t in files[i.document].tables} | {f.name for t in files[i.document].tables
                                                                     for f in t.fields}
                missing = [o for o in i.objects if o not in have]
                if missing:
                    raise SchemaError(f"{d.file}: {i.document} has no {', '.join(missing)}")
    return Unit(name, documents)



# ---------------------------------------------------------------------------
# Views


def _field_of(file: str, line: int, base: Optional[Table], ref: str, what: str) -> int:
    """The position of field `ref` (a name, or a number) of a base table of
    the unit, or of a number when the base is in another unit."""
    if ref.isdigit():
        n = int(ref)
        if n >= 255 or (base and n >= len(base.fields)):
            raise SchemaError(f"{file}:{line}: {what}: the base has no field {n}")
        return n
    if not base:
        raise SchemaError(f"{file}:{line}: {what}: a base of another unit names its fields by number")
    for f in base.fields:
        if f.name == ref:
            return f.position
    raise SchemaError(f"{file}:{line}: {what}: {base.name} has no field {ref!r}")


def carries_persistent_flag(t: "Table", f: Field) -> bool:
    """The field's descriptor has the persistent flag: every field but the
    read ones of a persistent table, and a field marked persistent."""
    return (t.storage == "persistent" and f.qualifier != "read") or f.persistent


def _same_type(a: Field, b: Field) -> bool:
    return a.type.name == b.type.name and a.list == b.list and (a.min, a.max) == (b.min, b.max)


def _provides(key: Field, provider: Field) -> bool:
    """Whether `provider` can give a base's `key` its value in a join: the
    same type, whatever either's range (a stored value outside the key's
    range finds no row), and any named-index kind for another (they differ
    only in how an index is written into an OID)."""
    named = key.type.kind == "namedIndex" and provider.type.kind == "namedIndex"
    return (named or key.type.name == provider.type.name) and key.list == provider.list


def _resolve_view(file: str, view: Table, tables: Dict[str, Table]):
    v = view.view
    bases = [tables.get(b.table) for b in v.bases]
    for b, t in zip(v.bases, bases):
        if not t and not b.namespace:
            raise SchemaError(f"{file}:{b.line}: base {b.table} is not in the unit: give its namespace")
    for f in view.fields:
        at = f.base or 0
        if at >= len(bases):
            raise SchemaError(f"{file}:{f.line}: field {f.name}: the view has no base {at}")
        f.base_position = _field_of(file, f.line, bases[at], f.base_field or f.name, f"field {f.name}")
        shown = bases[at].fields[f.base_position] if bases[at] else None
        if shown and not _same_type(f, shown):
            raise SchemaError(f"{file}:{f.line}: field {f.name}: its type differs from the base field's")
        if f.persistent and shown and not carries_persistent_flag(bases[at], shown):
            raise SchemaError(f"{file}:{f.line}: field {f.name}: persistent shows no persistent field of its base")
    for b, t in zip(v.bases, bases):
        if b.keys is None:
            continue
        if t and len(b.keys) != len(t.keys):
            raise SchemaError(f"{file}:{b.line}: keys of {b.table}: one entry per key ({len(t.keys)})")
        b.key_map = []
        for k, (src, ref) in enumerate(b.keys):
            if src != "-" and (not src.isdigit() or int(src) >= len(bases)):
                raise SchemaError(f"{file}:{b.line}: keys of {b.table}: no base {src!r}")
            provider = bases[int(src)] if src != "-" else None
            pos = NONE if ref == "-" else _field_of(file, b.line, provider, ref, f"keys of {b.table}")
            if t and provider and pos != NONE and not _provides(t.keys[k], provider.fields[pos]):
                raise SchemaError(f"{file}:{b.line}: keys of {b.table}: key {k} and its provider differ in type")
            b.key_map.append([NONE if src == "-" else int(src), pos])
    for s in v.statics:
        if s.base >= len(bases):
            raise SchemaError(f"{file}:{s.line}: static value: the view has no base {s.base}")
        s.position = _field_of(file, s.line, bases[s.base], s.field, "static value")
