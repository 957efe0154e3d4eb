"""Reads register description documents into a checked model (FORMAT.md).

The documents are read as the schema documents are (tools/schemagen:
expat with line numbers, every element's attributes checked against what
it may have); anything the format does not allow raises SchemaError naming
the file and the line.
"""

import os
import re
import sys
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schemagen"))

from schema_model import IDENTIFIER, SchemaError, _only_children, _Reader, read_xml  # noqa: E402

KINDS = ("register", "structure", "message")
ORDERS = ("rule", "listed")
PRINTERS = ("rule", "hand")
# Print kinds and the widths they fit (None: any width of one word but 1).
PRINT_WIDTHS = {"flag": (1,), "unsigned": None, "enum": tuple(range(1, 33)), "subscriber": (8,), "chip": (4,), "vi": (10,),
                "address": None, "session": (20,), "stream": (24,), "secret": None, "wide": tuple(range(33, 65)),
                "words": tuple(range(33, 65))}
# What a field of two pieces may print as (an address of two pieces up to
# 40 bits, its high piece the byte above bit 31; an enumeration's value of
# up to 32 bits).
PIECE_PRINTS = ("unsigned", "wide", "address", "words", "enum")
BITS = re.compile(r"^(\d+)(?:\.\.(\d+))?$")

# The message header's own bits, per word (Message, hw/api/c14_message.h):
# the destination chip and command code, the source chip and tag, the
# subscriber. A message class's fields lie outside them.
HEADER_WORDS = 3
HEADER_MASKS = {0: 0xFFE00000, 1: 0xFFFFFFFF, 2: 0xFF000000}
CODE_LOW, CODE_MASK = 21, 0x7F


# The attributes a code of a code table may have (FORMAT.md).
CODE_ATTRS = ("varlen", "multi", "nosend")


@dataclass
class Item:
    value: int
    name: str
    description: Optional[str] = None
    line: int = 0
    # A code table's row: the fixed record's bytes, its attributes, the code
    # that answers it and the record class it names.
    fixed: int = 0
    attrs: List[str] = field(default_factory=list)
    answer: Optional[str] = None
    record: Optional[str] = None


@dataclass
class Enumeration:
    name: str
    items: List[Item]
    file: str
    line: int
    table: Optional[str] = None  # a code table of every value below `values`
    values: int = 0
    # Declarations of members written by hand beside the classes.
    members: List[str] = field(default_factory=list)

    @property
    def described(self) -> bool:
        return bool(self.items) and self.items[0].description is not None


@dataclass
class Field:
    name: str
    word: int
    high: int
    low: int
    print: str
    line: int
    enum: Optional[str] = None
    high_field: Optional[str] = None  # an address's bits 39..32
    # A field of two pieces: the less significant one's word, high and low
    # bit (word, high and low above are the more significant piece's).
    piece: Optional[Tuple[int, int, int]] = None
    # A field printed by a static member of ascii's signature written by
    # hand: of its enumeration in place of ascii, or of its class.
    text: Optional[str] = None

    @property
    def width(self) -> int:
        return self.high - self.low + 1 + (self.piece[1] - self.piece[2] + 1 if self.piece else 0)

    @property
    def mask(self) -> int:
        return (1 << (self.high - self.low + 1)) - 1

    @property
    def piece_mask(self) -> int:
        return (1 << (self.piece[1] - self.piece[2] + 1)) - 1 if self.piece else 0

    @property
    def piece_bits(self) -> int:
        return self.piece_mask << self.piece[2] if self.piece else 0

    @property
    def bits(self) -> int:
        return self.mask << self.low


@dataclass
class Class:
    name: str
    kind: str
    words: int
    fields: List[Field]
    file: str
    line: int
    code: Optional[int] = None
    of: Optional[str] = None  # a view: the class whose layout it has
    extends: Optional[str] = None  # the class whose fields print before its own
    # An extension of as many words derives from its base; a longer one
    # holds its own words, the base's first.
    derives: bool = True
    # Where a block's register sits: its byte offset from the block's base,
    # and for an array its entries, `stride` bytes apart.
    offset: Optional[int] = None
    entries: int = 1
    stride: int = 0
    # A macro's data record: the macro table index its printout names first.
    macro: Optional[int] = None
    # The printer (_dump) is written by hand beside the classes.
    hand: bool = False
    # A message whose code is of variable length (its payload follows the
    # record), and whether it has a hand-written short dump of the payload.
    varlen: bool = False
    payload_dump: bool = False
    # A message that reuses bits of the header for fields of its own.
    header_bits: bool = False
    # Word 0 bits 20..0 that create() sets besides the code.
    create_flags: int = 0
    # Each field also a RegField constant, and the field list by name.
    constants: bool = False
    # Declarations of members written by hand beside the classes.
    members: List[str] = field(default_factory=list)


@dataclass
class MapRow:
    """One register or register array of a chip's address map."""
    register: str
    address: int
    size: Optional[int]  # None: the class's own (4 bytes a word)
    stride: int  # 0 for one register
    end: int  # the indexes 0 .. end - 1; 0 for one register
    read_mask: int
    write_mask: int
    reset_value: int
    reset_mask: int
    flags: int
    line: int
    # The rows whose words this row views again (itself: its elements
    # overlap one another); the registry keeps the first at an address.
    over: List[str] = field(default_factory=list)


@dataclass
class Map:
    """A chip's address map: its rows in the order they are registered."""
    name: str
    rows: List[MapRow]
    file: str
    line: int


@dataclass
class Dispatch:
    """A code table's codes whose record classes a unit holds: the unit's
    printer of a message by its code. The table's own unit's is
    `<table>_dumpRecord`; a unit using the table's unit has its own,
    `<table>_<unit>_dumpRecord`, for the records it adds."""
    table: Enumeration
    items: List[Item]
    function: str


@dataclass
class Unit:
    name: str
    documents: List[str]
    enumerations: List[Enumeration] = field(default_factory=list)
    classes: List[Class] = field(default_factory=list)
    maps: List[Map] = field(default_factory=list)
    # The unit whose classes and enumerations this one's may name (its
    # documents read, its classes not written here), if any.
    used: Optional["Unit"] = None
    dispatches: List[Dispatch] = field(default_factory=list)

    @property
    def messages(self) -> bool:
        return any(c.kind == "message" for c in self.classes)


def _read_item(path: str, node, table: bool, values: int) -> Item:
    row = ["fixed", "attrs", "answer", "record"] if table else []
    c = _Reader(path, node, ["value", "name", "description"] + row)
    item = Item(c.number("value", low=0, high=2**32 - 1), c.text("name", required=True), c.text("description"),
                node.line)
    if item.value is None:
        c.fail("<item> needs the attribute value")
    if not table:
        return item
    if item.value >= values:
        c.fail(f"code {item.value} lies outside the table's {values} values")
    item.fixed = c.number("fixed", low=1, high=255)
    if item.fixed is None:
        c.fail(f"code {item.name} needs its fixed record's bytes (fixed=)")
    item.attrs = (c.text("attrs") or "").split()
    for attr in item.attrs:
        if attr not in CODE_ATTRS:
            c.fail(f"code {item.name}: unknown attribute {attr!r} (one of {', '.join(CODE_ATTRS)})")
    item.answer, item.record = c.text("answer"), c.text("record")
    return item


def _read_enumeration(path: str, node) -> Enumeration:
    r = _Reader(path, node, ["name", "table", "values"])
    _only_children(r, ["item", "member"])
    table = r.text("table")
    values = r.number("values", 0, low=1, high=256)
    if (table is not None) != (values != 0):
        r.fail("a code table names its table (table=) and its number of values (values=), together")
    name = node.attrs.get("name")
    items = []
    members = [_read_member(path, child) for child in node.children if child.tag == "member"]
    for child in (c for c in node.children if c.tag == "item"):
        item = _read_item(path, child, table is not None, values)
        if any(i.value == item.value for i in items):
            r.fail(f"enumeration {name} has two items of value {item.value}", item.line)
        if any(i.name == item.name for i in items):
            r.fail(f"enumeration {name} has two items {item.name}", item.line)
        if items and (item.description is None) != (items[0].description is None):
            r.fail(f"enumeration {name}: every item has a description, or none", item.line)
        items.append(item)
    if not items:
        r.fail("an enumeration needs items")
    names = {i.name for i in items}
    for item in items:
        if item.answer is not None and (item.answer not in names or item.answer == item.name):
            r.fail(f"code {item.name}: its answer {item.answer} is no other code of {name}", item.line)
    if table is not None and not identifier(table):
        r.fail(f"table {table!r} is no identifier")
    return Enumeration(r.identifier("name"), items, path, node.line, table, values, members)


def _read_bits(r: _Reader, attribute: str = "bits") -> (int, int):
    text = r.text(attribute, required=True)
    m = BITS.match(text)
    if not m:
        r.fail(f"{attribute} {text!r} is neither a bit nor high..low")
    high = int(m.group(1))
    low = int(m.group(2)) if m.group(2) is not None else high
    if high > 31 or low > high:
        r.fail(f"{attribute} {text!r} is no run of bits within a 32-bit word")
    return high, low


def _read_piece(r: _Reader, name: str, word: int, words: int,
                upper: Tuple[int, int]) -> Optional[Tuple[int, int, int]]:
    # The less significant piece of a field of two: in the same word beside
    # the `upper` bits (high, low), or in a neighbouring word.
    if r.text("low-bits") is None:
        if r.text("low-word") is not None:
            r.fail(f"field {name}: low-word names the word of low-bits, which is not there")
        return None
    low_word = r.number("low-word", low=0, high=2**16)
    if low_word is None or low_word >= words:
        r.fail(f"field {name}: the pieces of a field lie in words of the class")
    high, low = _read_bits(r, "low-bits")
    if low_word == word and (upper[1] <= high and low <= upper[0]):
        r.fail(f"field {name}: its two pieces share bits of word {word}")
    return low_word, high, low


def _read_field(path: str, node, words: int) -> Field:
    r = _Reader(path, node, ["name", "word", "bits", "low-word", "low-bits", "print", "enum", "text", "high"])
    name = r.identifier("name")
    word = r.number("word", 0, low=0, high=2**16)
    if word >= words:
        r.fail(f"field {name} lies in word {word}, outside the class's {words}")
    high, low = _read_bits(r)
    piece = _read_piece(r, name, word, words, (high, low))
    width = high - low + 1 + (piece[1] - piece[2] + 1 if piece else 0)
    kind = r.choice("print", PRINT_WIDTHS, "flag" if width == 1 else "wide" if width > 32 else "unsigned")
    fits = PRINT_WIDTHS[kind]
    if piece and kind == "address":
        fits = tuple(range(33, 41))
    if (fits is not None and width not in fits) or (fits is None and (width == 1 or width > 32)):
        r.fail(f"print kind {kind} does not fit field {name} of width {width}")
    if piece and kind not in PIECE_PRINTS:
        r.fail(f"field {name} of two pieces prints as a number, not as {kind}")
    f = Field(name, word, high, low, kind, node.line, r.text("enum"), r.text("high"), piece)
    if (f.enum is not None) != (kind == "enum"):
        r.fail("an enum field names its enumeration (enum=), and only an enum field does")
    f.text = r.text("text")
    if f.text is not None and (kind not in ("enum", "unsigned") or piece or not identifier(f.text)):
        r.fail(f"field {name}: text= names the member it prints by: its enumeration's, or for a number of one "
               f"piece its class's")
    if f.text is not None:
        f.print = "enum"  # a name of the value, from the member
    if f.high_field is not None and kind != "address":
        r.fail("only an address field has a high byte (high=)")
    return f


def _print_key(f: Field):
    # From the highest word down, then by the most significant bit; of two
    # fields from the same bit the wider (the aggregate) first.
    return (-f.word, -f.high, -f.width)


def _check_class(r: _Reader, c: Class, order: str):
    seen: Dict[str, Field] = {}
    for f in c.fields:
        if f.name in seen:
            r.fail(f"class {c.name} has two fields {f.name}", f.line)
        seen[f.name] = f
    for f in c.fields:
        if f.high_field is not None:
            other = seen.get(f.high_field)
            if other is None or other.width != 8:
                r.fail(f"address {f.name}: high={f.high_field!r} names no 8-bit field of the class", f.line)
    if c.kind == "message" and not c.header_bits:
        for f in c.fields:
            if f.bits & HEADER_MASKS.get(f.word, 0) or (f.piece and f.piece_bits & HEADER_MASKS.get(f.piece[0], 0)):
                r.fail(f"field {f.name} lies on the message header's bits of word {f.word}", f.line)
    if order == "rule":
        for before, after in zip(c.fields, c.fields[1:]):
            if _print_key(after) < _print_key(before):
                r.fail(f"field {after.name} is out of print order (it comes before {before.name}; "
                       f"order=\"listed\" keeps a listed order)", after.line)


def _read_class(path: str, node) -> Class:
    r = _Reader(path, node, ["name", "kind", "words", "code", "order", "offset", "entries", "stride", "extends", "macro",
                             "printer", "payload-dump", "header-bits", "create-flags", "field-constants"])
    _only_children(r, ["field", "member"])
    name = r.identifier("name")
    kind = r.choice("kind", KINDS, "register")
    words = r.number("words", 1, low=1, high=2**16)
    if kind == "register" and words > 2:
        r.fail(f"register {name} has {words} words: a register class has one or two")
    if kind == "message" and words < HEADER_WORDS:
        r.fail(f"message {name} has {words} words: the header alone has {HEADER_WORDS}")
    code = r.number("code", low=0, high=CODE_MASK)
    if (code is not None) != (kind == "message"):
        r.fail("a message class names its command code (code=), and only a message class does")
    fields = [_read_field(path, child, words) for child in node.children if child.tag == "field"]
    c = Class(name, kind, words, fields, path, node.line, code)
    c.members = [_read_member(path, child) for child in node.children if child.tag == "member"]
    _read_place(r, c)
    c.extends = r.text("extends")
    if c.extends is not None and kind != "structure":
        r.fail(f"{kind} {name} extends {c.extends}: only a structure extends another")
    c.macro = r.number("macro", low=0, high=511)
    c.hand = r.choice("printer", PRINTERS, "rule") == "hand"
    if (c.macro is not None or c.hand) and (kind != "structure" or c.extends is not None):
        r.fail(f"{kind} {name}: only a structure that extends none is a macro's data record or prints by hand")
    if c.macro is not None and c.hand:
        r.fail(f"structure {name}: a macro's data record prints by the rule")
    c.payload_dump = r.choice("payload-dump", PRINTERS, "rule") == "hand"
    if c.payload_dump and kind != "message":
        r.fail(f"{kind} {name}: only a message has a payload to dump")
    if not c.fields and kind != "message" and c.extends is None:
        r.fail(f"class {name} has no field")
    c.create_flags = r.number("create-flags", 0, low=0, high=2**32 - 1)
    if c.create_flags and (kind == "register" or (kind == "message" and c.create_flags & ~0x1FFFFF)):
        r.fail(f"{kind} {name}: create flags are word 0 bits 20..0 of a message or word 0 of a structure")
    c.header_bits = r.choice("header-bits", ("header", "own"), "header") == "own"
    if c.header_bits and kind != "message":
        r.fail(f"{kind} {name}: only a message has header bits to reuse")
    c.constants = r.choice("field-constants", ("no", "yes"), "no") == "yes"
    if c.constants and (kind == "message" or c.extends is not None or c.hand or words > 256):
        r.fail(f"{kind} {name}: field constants are a register's or a structure's of at most 256 words that "
               f"extends none and prints by the rule")
    if c.constants and any(f.piece for f in c.fields):
        r.fail(f"{kind} {name}: a field of two pieces has no constant of one word's bits")
    _check_class(r, c, r.choice("order", ORDERS, "rule"))
    return c


def _read_member(path: str, node) -> str:
    r = _Reader(path, node, ["declaration"])
    _only_children(r, [])
    declaration = r.text("declaration", required=True)
    if ";" in declaration or "{" in declaration:
        r.fail(f"member {declaration!r}: a declaration alone, its body written beside the classes")
    return declaration


def _read_place(r: _Reader, c: Class):
    c.offset = r.number("offset", low=0)
    c.entries = r.number("entries", 1, low=1, high=2**24)
    c.stride = r.number("stride", 4 * c.words, low=4, high=2**24)
    if c.offset is None and ("entries" in r.node.attrs or "stride" in r.node.attrs):
        r.fail(f"{c.name} has entries or a stride but no offset")
    if c.offset is not None and c.kind == "message":
        r.fail(f"message {c.name} has no offset: a message sits in no block")
    if c.stride % 4 or c.stride < 4 * c.words:
        r.fail(f"{c.name}: a stride of {c.stride} bytes does not hold its {c.words} words")


def _read_view(path: str, node) -> Class:
    r = _Reader(path, node, ["name", "of"])
    _only_children(r, [])
    return Class(r.identifier("name"), "register", 1, [], path, node.line, of=r.identifier("of"))


INDEXES = re.compile(r"^0\.\.(\d+)$")
ADDRESS_LIMIT = 2**40


def _read_map_row(path: str, node) -> MapRow:
    r = _Reader(path, node, ["register", "address", "size", "stride", "indexes", "read", "write", "reset",
                             "reset-mask", "flags", "over"])
    _only_children(r, [])
    register = r.identifier("register")
    address = r.number("address", low=0, high=ADDRESS_LIMIT - 1)
    if address is None:
        r.fail(f"row {register} needs its address")
    size = r.number("size", low=1, high=2**32)
    stride = r.number("stride", 0, low=1, high=2**32)
    indexes = r.text("indexes")
    end = 0
    if indexes is not None:
        m = INDEXES.match(indexes)
        if not m:
            r.fail(f"row {register}: indexes {indexes!r} is not 0..last")
        end = int(m.group(1)) + 1
    if (stride == 0) != (end == 0):
        r.fail(f"row {register}: an array has both a stride and its indexes, one register neither")
    words = [r.number(a, 0, low=0, high=2**32 - 1) for a in ("read", "write", "reset", "reset-mask")]
    flags = r.number("flags", 0, low=0, high=0xFF)
    if flags & 0x4:
        r.fail(f"row {register}: flag 0x4 is the registry's own")
    over = (r.text("over") or "").split()
    for name in over:
        if not identifier(name):
            r.fail(f"row {register}: over names {name!r}, no identifier")
    return MapRow(register, address, size, stride, end, *words, flags, node.line, over)


def _read_map(path: str, node) -> Map:
    r = _Reader(path, node, ["name"])
    _only_children(r, ["row"])
    rows = [_read_map_row(path, child) for child in node.children]
    if not rows:
        r.fail("a map needs rows")
    return Map(r.identifier("name"), rows, path, node.line)


def read_unit(name: str, paths: List[str], used: Optional[Unit] = None) -> Unit:
    """The unit `name` of the documents at `paths`; its classes may name
    those of the unit `used`."""
    unit = Unit(name, paths, used=used)
    for path in paths:
        root = read_xml(path)
        r = _Reader(path, root, [])
        if root.tag != "vregs":
            r.fail(f"a register document's root is <vregs>, not <{root.tag}>")
        _only_children(r, ["enumeration", "class", "view", "map"])
        for child in root.children:
            if child.tag == "enumeration":
                unit.enumerations.append(_read_enumeration(path, child))
            elif child.tag == "class":
                unit.classes.append(_read_class(path, child))
            elif child.tag == "map":
                unit.maps.append(_read_map(path, child))
            else:
                unit.classes.append(_read_view(path, child))
    _resolve(unit)
    return unit


def _resolve(unit: Unit):
    names: Dict[str, object] = {}
    used = unit.used
    for thing in (used.enumerations + used.classes if used else []) + unit.enumerations + unit.classes:
        if thing.name in names:
            raise SchemaError(f"{thing.file}:{thing.line}: {thing.name} is described twice in unit {unit.name}")
        names[thing.name] = thing
    enumerations = {e.name: e for e in unit.enumerations + (used.enumerations if used else [])}
    for c in unit.classes:
        for f in c.fields:
            if f.enum is not None and f.enum not in enumerations:
                raise SchemaError(f"{c.file}:{f.line}: field {f.name}: no enumeration {f.enum} in the unit")
            owner = f.enum or c.name
            members = enumerations[f.enum].members if f.enum else c.members
            if f.text is not None and not any(re.match(rf"static const char\* {f.text}\(uint32_t \w+\)$", m)
                                              for m in members):
                raise SchemaError(f"{c.file}:{f.line}: field {f.name}: {owner} declares no member "
                                  f"\"static const char* {f.text}(uint32_t value)\"")
        if c.extends is not None:
            base = names.get(c.extends)
            if (not isinstance(base, Class) or base.kind != "structure" or base.extends is not None
                    or base.words > c.words):
                raise SchemaError(f"{c.file}:{c.line}: {c.name} extends {c.extends}, which is no structure of the "
                                  f"unit of at most its {c.words} words")
            c.derives = base.words == c.words
            for f in c.fields:
                if any(b.name == f.name for b in base.fields):
                    raise SchemaError(f"{c.file}:{f.line}: field {f.name} of {c.name} is {c.extends}'s already")
        if c.of is not None:
            base = names.get(c.of)
            if not isinstance(base, Class) or base.kind == "message" or base.of is not None:
                raise SchemaError(f"{c.file}:{c.line}: view {c.name}: {c.of} is no register or structure class of "
                                  f"the unit")
    # The records a code table names among this unit's classes (the table's
    # own unit checks every record it can see; a unit using the table's
    # unit, the records it adds, named at the class).
    own = {c.name for c in unit.classes}
    tables = [(e, True) for e in unit.enumerations if e.table]
    tables += [(e, False) for e in (used.enumerations if used else []) if e.table]
    for e, owned in tables:
        for item in e.items:
            record = names.get(item.record) if item.record else None
            if isinstance(record, Class) and (owned or record.name in own):
                _check_record(item, record, f"{e.file}:{item.line}" if owned else f"{record.file}:{record.line}")
        items = [i for i in e.items if i.record in own]
        if items:
            function = f"{e.table}_dumpRecord" if owned else f"{e.table}_{unit.name}_dumpRecord"
            unit.dispatches.append(Dispatch(e, items, function))
    map_names = set()
    for m in unit.maps:
        if m.name in map_names:
            raise SchemaError(f"{m.file}:{m.line}: map {m.name} is described twice in unit {unit.name}")
        map_names.add(m.name)
        _resolve_map(m, names)
    for c in unit.classes:
        if c.payload_dump and not c.varlen:
            raise SchemaError(f"{c.file}:{c.line}: message {c.name} has a payload dump, but no code of variable "
                              f"length names it")


def _check_record(item: Item, record: Class, where: str):
    """The record a code names is a message of that code and of the code's
    fixed bytes; it has a payload where the code is of variable length."""
    if record.kind != "message" or record.code != item.value or 4 * record.words != item.fixed:
        raise SchemaError(f"{where}: code {item.name} names record {record.name}, which is no "
                          f"{item.fixed}-byte message of code {item.value}")
    record.varlen = "varlen" in item.attrs


def _resolve_map(m: Map, names: Dict[str, object]):
    """Each row names a register class of the unit once, takes its size
    from the class unless it gives one, and overlaps no other row."""
    seen = set()
    spans = []
    registered = {row.register for row in m.rows}
    for row in m.rows:
        where = f"{m.file}:{row.line}: map {m.name}: row {row.register}"
        for other in row.over:
            if other not in registered:
                raise SchemaError(f"{where} views {other} again, which the map does not register")
        c = names.get(row.register)
        if not isinstance(c, Class) or c.kind != "register":
            raise SchemaError(f"{where} is no register class of the unit")
        if row.register in seen:
            raise SchemaError(f"{where} is registered twice")
        seen.add(row.register)
        if row.size is None:
            row.size = 4 * c.words
        if row.stride and row.stride < row.size and row.register not in row.over:
            raise SchemaError(f"{where}: a stride of {row.stride} bytes does not hold its {row.size} (over=\"{row.register}\" "
                              f"lets its elements overlap)")
        last = row.address + (row.end - 1) * row.stride + row.size if row.end else row.address + row.size
        if last > ADDRESS_LIMIT:
            raise SchemaError(f"{where} ends beyond the 40-bit address space")
        spans += [(start, size, row) for start, size in _pieces(row)]
    _check_no_overlap(m, spans)


def _pieces(row: MapRow) -> List[Tuple[int, int]]:
    """The row's pieces (start, bytes): one register or an array without
    gaps is one piece, an array with gaps one piece an element."""
    if row.end == 0:
        return [(row.address, row.size)]
    if row.stride == row.size:
        return [(row.address, row.size * row.end)]
    return [(row.address + k * row.stride, row.size) for k in range(row.end)]


def _check_no_overlap(m: Map, spans):
    """No two rows' bytes overlap but where one names the other in `over`
    (an alternative view of the same words)."""
    pieces = sorted(spans, key=lambda span: (span[0], span[2].line))
    reach = []  # the pieces that may still hold a later start: (end, row)
    for start, size, row in pieces:
        reach = [(end, other) for end, other in reach if end > start]
        for _, other in reach:
            if other.register not in row.over and row.register not in other.over:
                raise SchemaError(f"{m.file}:{row.line}: map {m.name}: row {row.register} overlaps "
                                  f"{other.register} at 0x{start:010x}")
        reach.append((start + size, row))


def identifier(text: str) -> bool:
    return bool(IDENTIFIER.match(text))
