"""The generator's row layouts against the golden layouts that the CLI's
formatter is held to as well: each case written from its columns and read
field by field."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import row_layout  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(__file__), "..", "..", "..", "cairn", "ami", "test", "layouts.golden")


def unescape(text):
    return text.replace("\\\\", "\0").replace("\\n", "\n").replace("\\r", "\r").replace("\0", "\\")


def layout_bytes(items):
    out = b""
    for item in items:
        if item.startswith('"'):
            out += unescape(item[1:-1]).encode()
        elif "*" in item:
            byte, count = item.split("*")
            out += bytes((int(byte, 16),)) * int(count)
        else:
            out += bytes((int(item, 16),))
    return out


def cases():
    case = None
    with open(GOLDEN) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            word, _, rest = line.partition(" ")
            if word == "layout":
                name, kind = rest.split()
                case = {"name": name, "kind": kind, "columns": [], "header": None, "bytes": b"", "fields": []}
            elif word == "column":
                field, width, title = rest.split(" ", 2)
                case["columns"].append(row_layout.Column(int(field), int(width), title))
            elif word == "header":
                case["header"] = unescape(rest)
            elif word == "bytes":
                case["bytes"] += layout_bytes(rest.split())
            elif word == "field":
                parts = rest.split(" ", 4)
                title = unescape(parts[4]) if len(parts) > 4 and parts[4] else None
                case["fields"].append(row_layout.Read(int(parts[0]), int(parts[1]), int(parts[2]), parts[3] == "c",
                                                      title))
            elif word == "end":
                yield case
            else:
                raise ValueError(f"{GOLDEN}: {line!r}")


class GoldenLayouts(unittest.TestCase):
    def test_golden_layouts(self):
        seen = 0
        for case in cases():
            with self.subTest(case["name"]):
                seen += 1
                if case["kind"] == "across":
                    self.assertEqual(row_layout.across(case["columns"]), case["bytes"])
                    self.assertEqual(row_layout.across_header(case["columns"]), case["header"])
                elif case["kind"] == "down":
                    self.assertEqual(row_layout.down(case["columns"]), case["bytes"])
                self.assertEqual(row_layout.read(case["bytes"], case["header"]), case["fields"])
        self.assertEqual(seen, 4)

    def test_layout_of_known_length(self):
        # A layout cut inside a directive or before its closing line reads
        # up to where it ends.
        whole = row_layout.across([row_layout.Column(0, 5, "A"), row_layout.Column(1, 6, "B")])
        self.assertEqual([r.index for r in row_layout.read(whole[:7])], [0])
        self.assertEqual([r.index for r in row_layout.read(whole[:9])], [0, 1])


if __name__ == "__main__":
    unittest.main()
