#!/usr/bin/env python3
"""Generates the register, structure and message classes of a unit's
description documents (FORMAT.md).

    vregsgen.py --unit NAME --out DIR DOCUMENT...

writes DIR/NAME_vregs.h (the classes, their inline getters and setters) and
DIR/NAME_vregs.cpp (their printers, the enumerations' names, `create`). A
file whose content did not change is left alone, so that what includes it
is not rebuilt. A document error is printed as "file:line: reason" and ends
the run with status 1.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit_vregs  # noqa: E402
from vregs_model import SchemaError, read_unit  # noqa: E402
from schemagen import write_if_changed  # noqa: E402


def main(argv) -> int:
    parser = argparse.ArgumentParser(description="Generates the register classes of description documents.")
    parser.add_argument("--unit", required=True, help="the unit's name: the generated files are named after it")
    parser.add_argument("--out", required=True, help="the directory the files are written to")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args(argv)
    try:
        unit = read_unit(args.unit, args.documents)
    except SchemaError as e:
        print(f"vregsgen: {e}", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    base = os.path.join(args.out, f"{args.unit}_vregs")
    write_if_changed(base + ".h", emit_vregs.header(unit))
    write_if_changed(base + ".cpp", emit_vregs.source(unit))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
