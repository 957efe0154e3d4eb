"""corral's thirteen documents as the generator reads them, field for field
against the tables of the row format (corral_fields.json, beside this file):
per document its application name, MIB parent and enumerations; per table its
group and index, storage, display name, description (where the tables give one), CLI path, version, property flags and
key tags; per field its tag, MIB index, name, data type, kind, qualifier,
default, optional and display name; the messages in order. The documents'
views, which the row format does not hold, are the CLI's (the views test of
strata_corral_module_test). Arguments: the unit's description
(corral_schema.json) and the expected tables."""
import json
import re
import sys
import unittest

# Spellings the generator resolves to the type they stand for.
ALIASES = {"ipAddress": "IpAddress", "impliedKeyText": "keyText", "impliedSharedVRouters": "sharedVRouters"}
NAMED_INDEX_KINDS = {"namedIndex", "paddedNamedIndex", "impliedNamedIndex"}
INTEGER_RANGED = {"unsigned32", "integer32"}

# The C++ member of each kind of the row format. An enumeration is a 32-bit
# value either way (the same four bytes on the wire); the generator makes it
# signed only when an item is negative.
KIND_CXX = {
    "named index": {"::cairn::cairn_NamedIndex_t"},
    "text": {"std::string"},
    "uint32": {"uint32_t"},
    "uint64": {"uint64_t"},
    "int32": {"int32_t"},
    "bool": {"bool"},
}

# The only places where the documents differ from the row format, each with
# the value the document takes instead:
# - the SSL lists default to protocols and ciphers that are safe today (every
#   token stays selectable);
# - a policy's precedence has no upper bound, since the core's range check is
#   signed and refuses 2^31 and above.
SAFE_CIPHERS = "RSA_WITH_AES_128_CBC_SHA; RSA_WITH_3DES_EDE_CBC_SHA"
DEPARTURES = {
    ("Real_Svc_Table", "sslProto", "default"): "TLSv1",
    ("Real_Svc_Table", "sslCiphers", "default"): SAFE_CIPHERS,
    ("CORRAL", "sslProto", "default"): "TLSv1",
    ("CORRAL", "sslCiphers", "default"): SAFE_CIPHERS,
    ("RequestPolicyTable", "precedence", "max"): None,
    ("ResponsePolicyTable", "precedence", "max"): None,
}


def tables_of(document):
    """The document's tables of the row format: all but its views."""
    return [t for t in document["tables"] if t["kind"] != "view"]


def expected_type(data_type):
    """The data type as the row format writes it, split into what the
    description gives: (list form, type name, attributes)."""
    attrs = {}
    form = None
    m = re.fullmatch(r"(list|orderedList)\((.*)\)", data_type)
    if m:
        form, data_type = m.group(1), m.group(2)
    m = re.fullmatch(r"(\w+)\((.*)\)", data_type)
    if m:
        data_type, arg = m.group(1), m.group(2)
        bounds = re.fullmatch(r"(\d+)\.\.(\d+)", arg)
        if bounds and data_type in NAMED_INDEX_KINDS:
            attrs = {"low": int(bounds.group(1)), "high": int(bounds.group(2))}
        elif bounds and data_type in INTEGER_RANGED:
            attrs = {"min": int(bounds.group(1)), "max": int(bounds.group(2))}
        else:
            attrs = {"refers": arg}
    return form, ALIASES.get(data_type, data_type), attrs


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DESCRIPTION) as f:
            cls.docs = json.load(f)["documents"]
        with open(EXPECTED) as f:
            cls.expected = json.load(f)["documents"]

    def check(self, table, field, what, got, want):
        want = DEPARTURES.get((table, field, what), want)
        self.assertEqual(got, want, f"{table}.{field}: {what}")

    def test_the_documents_in_their_order(self):
        self.assertEqual([d["file"] for d in self.docs], [d["file"] for d in self.expected])
        self.assertEqual(sum(len(tables_of(d)) for d in self.docs), 52)

    def test_each_document(self):
        for got, want in zip(self.docs, self.expected):
            with self.subTest(document=want["file"]):
                self.assertEqual(got["name"], want["application"])
                self.assertEqual(got["mib_parent"], want["mib_parent"])
                enums = {e["name"]: e for e in got["enumerations"]}
                self.assertEqual(sorted(enums), sorted(e["name"] for e in want["enumerations"]))
                for e in want["enumerations"]:
                    g = enums[e["name"]]
                    self.assertEqual([[i["text"], i["value"]] for i in g["items"]], e["items"], e["name"])
                    rng = [g["min"], g["max"]] if g["min"] is not None else None
                    self.assertEqual(rng, e["range"], e["name"])
                self.assertEqual([t["name"] for t in tables_of(got)], [t["name"] for t in want["tables"]])
                for g, w in zip(tables_of(got), want["tables"]):
                    self.check_table(got, g, w)

    def check_table(self, doc, got, want):
        name = want["name"]
        groups = {g["name"]: g["index"] for g in doc["groups"]}
        self.check(name, "", "kind", got["kind"], want["kind"])
        self.check(name, "", "group", (got["group"], groups.get(got["group"])), (want["group"], want["group_index"]))
        self.check(name, "", "index", got["index"], want["index"])
        if want["storage"]:
            self.check(name, "", "storage", got["storage"], want["storage"])
        self.check(name, "", "display name", got["display_name"], want["display_name"])
        if "description" in want:
            self.check(name, "", "description", got["description"], want["description"])
        self.check(name, "", "CLI path", [c["path"] for c in got["cli"]][:1], [want["cli"]] if want["cli"] else [])
        self.check(name, "", "version", got["version"], want["version"])
        self.check(name, "", "flags", got["capabilities"] >> 24, want["flags"])
        self.check(name, "", "key tags", got["keyTags"], want["key_tags"])
        self.check(name, "", "fields", [f["name"] for f in got["fields"]], [f["name"] for f in want["fields"]])
        for g, w in zip(got["fields"], want["fields"]):
            self.check_field(name, g, w)
        self.check(name, "", "messages", [[m["id"], m["text"]] for m in got["messages"]], want["messages"])

    def check_field(self, table, got, want):
        field = want["name"]
        form, type_name, attrs = expected_type(want["type"])
        self.check(table, field, "tag", got["tag"], want["tag"])
        self.check(table, field, "index", got["index"], want["index"])
        self.check(table, field, "list", got["list"], form)
        self.check(table, field, "type", got["type"]["name"], type_name)
        for attr in ("low", "high", "min", "max", "refers"):
            self.check(table, field, attr, got[attr], attrs.get(attr))
        kind = want["kind"]
        if kind.startswith("list of "):
            self.assertIsNotNone(got["list"], f"{table}.{field}: list")
            kind = kind[len("list of "):]
        cxx = set(KIND_CXX[kind])
        if kind == "int32" and got["type"]["kind"] == "enumeration":
            cxx.add("uint32_t")
        self.assertIn(got["type"]["cxx"], cxx, f"{table}.{field}: kind")
        self.check(table, field, "qualifier", got["qualifier"], want["qualifier"])
        self.check(table, field, "default", got["default"], want["default"])
        self.check(table, field, "optional", got["optional"], want["optional"])
        self.check(table, field, "display name", got["display_name"], want["display_name"])


if __name__ == "__main__":
    DESCRIPTION, EXPECTED = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
