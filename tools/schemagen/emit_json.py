"""The machine-readable description of a unit: every document resolved and
checked, for the generators of the database units, metadata rows, CLI and web
registrations and MIB placements."""

import dataclasses
import json

from schema_model import Field, Table, Unit


def _field(f: Field) -> dict:
    d = dataclasses.asdict(f)
    d.pop("line")
    d["tag"] = f.tag
    d["cxx"] = f.cxx
    return d


def _table(t: Table) -> dict:
    d = dataclasses.asdict(t)
    d.pop("line")
    d["fields"] = [_field(f) for f in t.fields]
    d["keyTags"] = [f.tag for f in t.keys]
    d["capabilities"] = t.capabilities
    return d


def description(unit: Unit) -> str:
    documents = []
    for doc in unit.documents:
        d = dataclasses.asdict(doc)
        d["tables"] = [_table(t) for t in doc.tables]
        documents.append(d)
    return json.dumps({"unit": unit.name, "documents": documents}, indent=1, sort_keys=True) + "\n"
