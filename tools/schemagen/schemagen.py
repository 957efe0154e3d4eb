#!/usr/bin/env python3
"""Generates the units of a directory's schema documents (FORMAT.md).

    schemagen.py --unit NAME --namespace NS --out DIR [--tables | --cdb | --cli | --mib | --metadata] DOCUMENT...
    schemagen.py --unit NAME --namespace NS --out DIR --http COMPONENT --tables-unit UNIT --web FILE... DOCUMENT...

writes DIR/NAME_schema.h, DIR/NAME_schema.cpp and DIR/NAME_schema.json: the
agent's codec classes and the description; with --tables, DIR/NAME_tables.h
and DIR/NAME_tables.cpp instead: the database units (the table descriptors
and enumeration types of the management database core); with --cdb,
DIR/NAME_cdb.h and DIR/NAME_cdb.cpp: the broker's row stores of the
persistent tables and their iterator classes; with --cli, DIR/NAME_cli.h and
DIR/NAME_cli.cpp: the CLI's generic commands of the tables' placements, their
show formats, help directories and running-configuration records; with --mib,
DIR/NAME_mib.h and DIR/NAME_mib.cpp: the MIB registration records of the
tables' SNMP placements; with --http, DIR/COMPONENT_http.h and
DIR/COMPONENT_http.cpp: the web registration unit of the commands that the
--web declaration files give over the tables of the documents (whose
database units UNIT_tables.h declares); with --metadata,
DIR/<document>.rows for each document (its name without ".ktc"): the rows
that the schema parser writes into the broker's metadata tables. A file
whose content did not change is left alone, so that what includes it is not
rebuilt. A document error is printed as "file:line: reason" and ends the
run with status 1.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit_agent  # noqa: E402
import emit_cdb  # noqa: E402
import emit_cli  # noqa: E402
import emit_http  # noqa: E402
import emit_json  # noqa: E402
import emit_metadata  # noqa: E402
import emit_mib  # noqa: E402
import emit_tables  # noqa: E402
from schema_model import SchemaError, read_unit  # noqa: E402


def write_if_changed(path: str, text: str):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv) -> int:
    parser = argparse.ArgumentParser(description="Generates the units of schema documents.")
    parser.add_argument("--unit", required=True, help="the unit's name: the generated files are named after it")
    parser.add_argument("--namespace", required=True, help="the C++ namespace of the codec classes")
    parser.add_argument("--out", required=True, help="the directory the files are written to")
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--tables", action="store_true", help="write the database units instead")
    kind.add_argument("--cdb", action="store_true", help="write the broker's row stores instead")
    kind.add_argument("--cli", action="store_true", help="write the CLI's table commands instead")
    kind.add_argument("--mib", action="store_true", help="write the MIB registration records instead")
    kind.add_argument("--metadata", action="store_true", help="write each document's metadata rows instead")
    kind.add_argument("--http", metavar="COMPONENT", help="write the component's web registration unit instead")
    parser.add_argument("--tables-unit", help="--http: the unit whose database units hold the tables")
    parser.add_argument("--web", action="append", default=[], help="--http: a declaration file of web commands")
    parser.add_argument("--remote", action="store_true",
                        help="the units as another module reaches the tables: every table through its default factory")
    parser.add_argument("--context", action="append", default=[],
                        help="a document of another unit whose enumerations and tables the unit's documents use")
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args(argv)
    try:
        generate(args)
    except SchemaError as e:
        print(f"schemagen: {e}", file=sys.stderr)
        return 1
    return 0


def generate(args):
    """Writes the files `args` ask for; a document error raises SchemaError."""
    unit = read_unit(args.unit, args.documents, args.context)
    os.makedirs(args.out, exist_ok=True)
    if args.remote:
        # The owners' iterators live in their own modules.
        for t in (t for d in unit.documents for t in d.tables):
            t.factory = None
    if args.metadata:
        for name, text in emit_metadata.files(unit, args.documents).items():
            write_if_changed(os.path.join(args.out, name), text)
        return
    if args.http:
        commands = emit_http.read_declarations(unit, args.web)
        base = os.path.join(args.out, f"{args.http}_http")
        write_if_changed(base + ".h", emit_http.header(unit, args.namespace, args.http))
        write_if_changed(base + ".cpp", emit_http.source(unit, args.namespace, args.http,
                                                         f"{args.tables_unit}_tables.h", commands))
        return
    for wanted, suffix, emitter in ((args.tables, "tables", emit_tables), (args.cdb, "cdb", emit_cdb),
                                    (args.cli, "cli", emit_cli), (args.mib, "mib", emit_mib)):
        if wanted:
            text = emitter.header(unit, args.namespace), emitter.source(unit, args.namespace)
            base = os.path.join(args.out, f"{args.unit}_{suffix}")
            write_if_changed(base + ".h", text[0])
            write_if_changed(base + ".cpp", text[1])
            return
    base = os.path.join(args.out, f"{args.unit}_schema")
    write_if_changed(base + ".h", emit_agent.header(unit, args.namespace))
    write_if_changed(base + ".cpp", emit_agent.source(unit, args.namespace))
    write_if_changed(base + ".json", emit_json.description(unit))

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
