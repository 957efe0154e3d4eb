"""The MIB placements of the tree's schema documents against the catalogue of
every component's registrations (mib_catalogue.txt): each placement is a
group of the catalogue, at its position, bound to its table, of its kind,
with its highest leaf, its accessible leaves and those that may be set. The
groups no document places yet are listed as pending, for the components
that will place them. The benchmarks' documents (bench/) place tables of
their own, no component's, and are not read; nor are tests' own tables,
placed under the enterprise number kept for documentation (RFC 5612)."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from schema_model import read_xml, split_snmp_leaf  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
KINDS = {"scalars": "S", "table": "T", "rowCreation": "R"}
TESTS_OWN = "1.3.6.1.4.1.32473."
# Where a placement differs from the catalogue, and why.
DEPARTURES = {
    # snmpEnableAuthenTraps (30) is a setting of the notifications, whose
    # table is not there yet; the counters come from the engine's table.
    "snmp": {"table": "snmpv2Stats", "leaves": "1,3-6,31-32"},
}


def _numbers(spec: str) -> (set, set):
    """The leaves of a catalogue entry, and those marked as settable."""
    leaves, settable = set(), set()
    for part in spec.rstrip("?").split(","):
        star = part.endswith("*")
        low, _, high = part.rstrip("*").partition("-")
        span = set(range(int(low), int(high or low) + 1))
        leaves |= span
        if star:
            settable |= span
    return leaves, settable


def catalogue() -> dict:
    rows = {}
    with open(os.path.join(HERE, "mib_catalogue.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            position, group, table, kind, highest, leaves = line.split()
            rows[group] = {"position": position, "table": table, "kind": kind, "highest": int(highest),
                           "leaves": leaves}
    return rows


def _tables(node):
    for child in node.children:
        if child.tag == "table":
            yield child
        elif child.tag == "group":
            yield from _tables(child)


def placements() -> list:
    """Every placement of the tree's documents: (document, table, attributes)."""
    found = []
    for directory, subdirs, files in os.walk(ROOT):
        subdirs[:] = [d for d in subdirs if not d.startswith(".") and not d.startswith("build")
                      and not (directory == ROOT and d == "bench")]
        for name in files:
            path = os.path.join(directory, name)
            if not name.endswith(".ktc"):
                continue
            with open(path, encoding="utf-8") as f:
                if "<snmp " not in f.read():
                    continue
            for table in _tables(read_xml(path)):
                for p in (c for c in table.children if c.tag == "snmp"):
                    if not p.attrs["position"].startswith(TESTS_OWN):
                        found.append((os.path.relpath(path, ROOT), table.attrs["name"], p.attrs))
    return found


def described(table: str, attrs: dict) -> dict:
    """A placement as the catalogue describes one."""
    leaves = [split_snmp_leaf(w) for w in attrs["leaves"].split()]
    numbers = {int(n) for n, _, _, _ in leaves}
    settable = {int(n) for n, _, _, writable in leaves if writable}
    highest = max(numbers)
    if attrs["kind"] == "rowCreation":
        status = int(attrs.get("statusLeaf", highest + 1))
        numbers.add(status)
        settable.add(status)
        highest = max(highest, status)
    return {"position": attrs["position"], "table": table, "kind": KINDS[attrs["kind"]], "highest": highest,
            "leaves": numbers, "settable": settable}


class Catalogue(unittest.TestCase):
    def test_each_placement_is_its_catalogue_entry(self):
        rows = catalogue()
        placed = placements()
        self.assertTrue(placed, "no document places a table")
        for document, table, attrs in placed:
            group = attrs["name"]
            with self.subTest(group=group, document=document):
                self.assertIn(group, rows, "a group the catalogue does not have")
                want = dict(rows[group], **DEPARTURES.get(group, {}))
                got = described(table, attrs)
                for key in ("position", "table", "kind", "highest"):
                    self.assertEqual(got[key], want[key], key)
                if want["leaves"] == "?":
                    continue
                leaves, settable = _numbers(want["leaves"])
                self.assertEqual(got["leaves"], leaves, "the accessible leaves")
                if not want["leaves"].endswith("?"):
                    self.assertEqual(got["settable"], settable, "the leaves that may be set")
        pending = sorted(set(rows) - {attrs["name"] for _, _, attrs in placed})
        print(f"{len(rows) - len(pending)} of {len(rows)} groups placed; pending: {' '.join(pending)}",
              file=sys.stderr)

    def test_the_catalogue_names_each_group_and_position_once(self):
        positions = [r["position"] for r in catalogue().values()]
        self.assertEqual(len(positions), len(set(positions)))
        with open(os.path.join(HERE, "mib_catalogue.txt")) as f:
            groups = [line.split()[1] for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual(len(groups), len(set(groups)))


if __name__ == "__main__":
    unittest.main()
