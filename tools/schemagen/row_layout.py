"""The row layout of a show format, as the CLI's table formatter reads it.

A layout is a sequence of lines, each ending with a NUL byte; an empty line
ends the layout. A line's first byte may make it a repeated (0x02),
conditional (0x03) or change line (0x04). A field directive is four bytes:
0x01, the field index, the column width and the flags (1 left, 2 right,
neither centred, 4 wrap). cairn/ami/include/cairn/ami/row_layout.h is the
other side of the format; both are held to cairn/ami/test/layouts.golden.
"""

from dataclasses import dataclass
from typing import List, Optional

DIRECTIVE = 0x01
REPEATED = 0x02
CONDITIONAL = 0x03
CHANGE = 0x04

LEFT = 1
RIGHT = 2
WRAP = 4
GENERATED_FLAGS = LEFT | WRAP


@dataclass
class Column:
    """One column (or list entry) of a generated layout."""
    field: int
    width: int
    title: str


@dataclass
class Read:
    """What one read of a layout gives (the C++ fmt_reader's fields)."""
    index: int
    width: int
    flags: int
    conditional: bool
    title: Optional[str]


def _directive(c: Column) -> bytes:
    return bytes((DIRECTIVE, c.field, c.width, GENERATED_FLAGS))


def _column_line(columns: List[Column]) -> bytes:
    return b" ".join(_directive(c) for c in columns) + b"\0"


def across(columns: List[Column]) -> bytes:
    """A column layout: one line of the directives separated by single
    blanks, then a repeated line of the same directives."""
    return _column_line(columns) + bytes((REPEATED,)) + _column_line(columns) + b"\0"


def across_header(columns: List[Column]) -> str:
    """The header of a column layout: the titles padded to their widths, a
    line of dashes; one blank between columns, lines ending "\\n\\r"."""
    def line(texts: List[str]) -> str:
        return " ".join(t.ljust(c.width) for t, c in zip(texts, columns)).rstrip(" ") + "\n\r"
    return line([c.title for c in columns]) + line(["-" * c.width for c in columns])


def down(columns: List[Column], indent: Optional[int] = None) -> bytes:
    """A list layout: per field its title, blanks up to `indent` (by default
    two beyond the longest title) and the directive, then a repeated line of
    as many blanks and the same directive."""
    indent = indent or max(len(c.title) for c in columns) + 2
    out = b""
    for c in columns:
        out += c.title.ljust(indent).encode() + _directive(c) + b"\0"
        out += bytes((REPEATED,)) + b" " * indent + _directive(c) + b"\0"
    return out + b"\0"


def _line_end(layout: bytes, p: int) -> int:
    while p < len(layout) and layout[p]:
        p += 4 if layout[p] == DIRECTIVE else 1
    return p


def _header_title(header: str, column: int, width: int) -> (Optional[str], int):
    """The column title of the header text at `column`, and the next column."""
    lines = header.split("\r")
    if lines and lines[-1] == "":
        lines.pop()
    parts = []
    for n, line in enumerate(lines):
        text = line[:-1] if line.endswith("\n") else line
        rest = text[column:].lstrip(" ")
        if not rest:
            break
        raw = rest[:width]
        if raw.rstrip(" "):
            parts.append(raw.rstrip(" "))
        if n == len(lines) - 1:
            column += len(raw) + 1
    return ("\n\r".join(parts) if parts else None), column


def read(layout: bytes, header: Optional[str] = None) -> List[Read]:
    """The layout's fields in order, as the CLI's fmt_reader reads them: the
    repeated lines, which continue the line before, are passed over; a
    field's title is the text before it on its line, else its column of
    the header text."""
    out: List[Read] = []
    column = 0
    p = 0
    while p < len(layout) and layout[p]:
        end = _line_end(layout, p)
        kind = layout[p]
        if kind != REPEATED:
            start = p + 1 if kind in (CONDITIONAL, CHANGE) else p
            title_start = start
            q = start
            while q < end:
                if layout[q] != DIRECTIVE:
                    q += 1
                    continue
                if q + 4 > len(layout):
                    return out
                index, width, flags = layout[q + 1], layout[q + 2], layout[q + 3]
                title = layout[title_start:q].decode().strip(" ") or None
                if title is None and header is not None:
                    title, column = _header_title(header, column, width)
                out.append(Read(index, width, flags, kind == CONDITIONAL, title))
                q += 4
                title_start = q
        p = end + 1
    return out
