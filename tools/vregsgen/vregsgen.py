#!/usr/bin/env python3
"""Generates the register, structure and message classes of a unit's
description documents (FORMAT.md), or an address map they hold.

    vregsgen.py --unit NAME [--use-unit OTHER --use DOCUMENT...] --out DIR DOCUMENT...
    vregsgen.py --map NAME --out FILE DOCUMENT...

The first writes DIR/NAME_vregs.h (the classes, their inline getters and
setters) and DIR/NAME_vregs.cpp (their printers, the enumerations' names,
`create`); the second FILE, the source of the map NAME's `add_registers`
(the documents those of its whole unit). A unit may name the classes and
enumerations of the unit OTHER, whose documents --use gives: they are read
and checked, not written, and the unit's header includes OTHER's. A file whose content did not
change is left alone, so that what includes it is not rebuilt. A document
error is printed as "file:line: reason" and ends the run with status 1.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit_map  # noqa: E402
import emit_vregs  # noqa: E402
from vregs_model import SchemaError, read_unit  # noqa: E402
from schemagen import write_if_changed  # noqa: E402


def write_classes(unit, out: str):
    os.makedirs(out, exist_ok=True)
    base = os.path.join(out, f"{unit.name}_vregs")
    write_if_changed(base + ".h", emit_vregs.header(unit))
    write_if_changed(base + ".cpp", emit_vregs.source(unit))


def write_map(unit, name: str, out: str):
    maps = [m for m in unit.maps if m.name == name]
    if not maps:
        raise SchemaError(f"no map {name} in {', '.join(unit.documents)}")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    write_if_changed(out, emit_map.source(maps[0]))


def main(argv) -> int:
    parser = argparse.ArgumentParser(description="Generates the register classes of description documents.")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--unit", help="the unit's name: the generated files are named after it")
    what.add_argument("--map", help="the name of the address map written")
    parser.add_argument("--use-unit", help="the unit whose classes and enumerations the unit may name")
    parser.add_argument("--use", action="append", default=[], help="a document of the --use-unit unit")
    parser.add_argument("--out", required=True, help="the directory the classes are written to, or the map's file")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args(argv)
    try:
        if bool(args.use_unit) != bool(args.use) or (args.use_unit and args.map):
            raise SchemaError("--use-unit and --use go together, with --unit")
        used = read_unit(args.use_unit, args.use) if args.use_unit else None
        unit = read_unit(args.unit or args.map, args.documents, used)
        if args.unit:
            write_classes(unit, args.out)
        else:
            write_map(unit, args.map, args.out)
    except SchemaError as e:
        print(f"vregsgen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
