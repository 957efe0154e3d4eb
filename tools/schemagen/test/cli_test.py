"""The generator's CLI unit: the commands a placement gives, their paths,
visibility and show formats, directories and running-configuration
records."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import emit_cli  # noqa: E402
import row_layout  # noqa: E402
from schema_model import SchemaError, read_unit  # noqa: E402

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<application name="T" description="t">
  <table name="port" description="Ports" storage="persistent">
    <field name="name" type="keyText" qualifier="key" header="Port"/>
    <field name="speed" type="unsigned32" qualifier="write" displayName="portSpeed"/>
    <field name="note" type="text" qualifier="write" optional="true"/>
    <cli path="box" directory="true" message="The box"/>
    <cli path="box ports" show="Show ports" empty="No ports." layout="across" columns="name speed" widths="8 6"
         verbose="note" hidden="true" externalized="other ports"/>
  </table>
  <table name="reset" kind="action">
    <field name="what" type="text" qualifier="create"/>
    <cli path="box reset"/>
  </table>
  <table name="counts">
    <field name="name" type="keyText" qualifier="key"/>
    <cli path="counts"/>
    <cli path="box counts" layout="down" titleWidth="12"/>
  </table>
  <table name="clock" serves="get next create modify">
    <field name="zone" type="text" qualifier="write"/>
    <cli path="box clock" single="true" modify="The clock"/>
  </table>
  <table name="link" description="Links">
    <field name="id" type="unsigned32" qualifier="key" header="Link"/>
    <field name="up" type="text" header="Up"/>
    <field name="rate" type="unsigned32" header="Rate"/>
    <cli path="box link" layout="down" columns="id up" runningConfig="true">
      <format keyword="rates" columns="id rate" layout="across" widths="5 7"/>
      <format keyword="states" columns="up"/>
    </cli>
  </table>
  <table name="node" description="Nodes">
    <field name="id" type="unsigned32" qualifier="key"/>
    <cli path="box node" directory="true" message="Node settings" show="Show the nodes" columns="id"/>
  </table>
  <table name="group" description="Groups" serves="get next create modify delete">
    <field name="name" type="keyText" qualifier="key"/>
    <cli path="box group" offers="show"/>
  </table>
</application>
"""


class SchemagenCli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.ktc")
            with open(path, "w") as f:
                f.write(DOCUMENT)
            cls.source = emit_cli.source(read_unit("t", [path], []), "n")

    def test_command_paths(self):
        self.assertEqual(emit_cli.command_paths("a b t"),
                         {"show": "a b disp t", "delete": "a b delete t", "new": "a b t new", "modify": "a b t",
                          "modshow": "a b t"})
        self.assertEqual(emit_cli.command_paths("t"), {"show": "disp t", "delete": "delete t", "new": "t new",
                                                       "modify": "t", "modshow": "t"})

    def test_commands_by_what_the_owner_serves(self):
        for line in ('amicmd_smdb_arg_show port_1_0_show_arg{&smdb_table__port, "box disp ports", "Show ports", '
                     '0x00000000u, "No ports.", 2, 0, port_1_formats};',
                     'const amicmd_smdbnew port_1_0_new{&port_1_0_new_arg};',
                     '"box delete ports", "Delete Ports", 0x00000000u};',
                     '"other disp ports", "Show ports"',                  # externalized
                     '"box reset new", "Create reset", 0x80000000u};',   # an action: only new
                     '"disp counts", "Show counts", 0x80000000u, nullptr, 1, 0, counts_0_formats};'):
            self.assertIn(line, self.source)
        self.assertNotIn('"box disp reset"', self.source)
        self.assertNotIn('"counts new"', self.source)  # a dynamic table serves no creates

    def test_a_placement_offers_only_the_commands_it_names(self):
        import emit_metadata  # noqa: E402
        self.assertIn('"box disp group", "Show Groups"', self.source)
        for path in ('"box group new"', '"box delete group"', '"box group", "Modify Groups"'):
            self.assertNotIn(path, self.source)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.ktc")
            with open(path, "w") as f:
                f.write(DOCUMENT)
            unit = read_unit("t", [path], [])
        group = next(t for t in unit.tables if t.name == "group")
        # Its rows have no command to be written back with.
        group.storage = "persistent"
        self.assertFalse(emit_cli.externalized(group, group.cli[0]))
        self.assertEqual(emit_metadata.cprops_word(group, group.cli[0]) & 0xF8000000, emit_metadata.CPROPS_SHOW)
        port = next(t for t in unit.tables if t.name == "port")
        self.assertEqual(emit_metadata.cprops_word(port, port.cli[1]) & 0xF8000000, 0xF0000000)

    def test_a_single_row_is_shown_or_changed_at_its_path(self):
        self.assertIn('const amicmd_smdb_arg_show clock_0_0_modshow_arg{&smdb_table__clock, "box clock", "The clock", '
                      '0x80000000u, nullptr, 1, 0, clock_0_formats};', self.source)
        self.assertIn("const amicmd_smdbmod_or_show clock_0_0_modshow{&clock_0_0_modshow_arg};", self.source)
        self.assertIn('"box disp clock"', self.source)
        self.assertNotIn("amicmd_smdbmodify clock", self.source)
        self.assertNotIn('"box clock new"', self.source)  # the one row is changed, never made

    def test_show_formats(self):
        across = row_layout.across([row_layout.Column(0, 8, "Port"), row_layout.Column(1, 6, "portSpeed")])
        self.assertIn("{nullptr, " + '"Port     portSpeed\\n\\015-------- ------\\n\\015", ' + emit_cli._bytes(across)
                      + ", nullptr, nullptr},", self.source)
        verbose = row_layout.down([row_layout.Column(2, 79 - 6, "note")])
        self.assertIn('{"verbose", nullptr, ' + emit_cli._bytes(verbose) + ', "\\n\\015", nullptr},', self.source)

    def test_further_formats_follow_in_their_order_with_their_keywords(self):
        self.assertIn('"box disp link", "Show Links", 0x80000000u, nullptr, 3, 0, link_0_formats};', self.source)
        rates = row_layout.across([row_layout.Column(0, 5, "Link"), row_layout.Column(2, 7, "Rate")])
        self.assertIn('{"rates", "Link  Rate\\n\\015----- -------\\n\\015", ' + emit_cli._bytes(rates)
                      + ", nullptr, nullptr},", self.source)
        states = row_layout.down([row_layout.Column(1, 79 - 4, "Up")])
        self.assertIn('{"states", nullptr, ' + emit_cli._bytes(states) + ', "\\n\\015", nullptr},', self.source)
        self.assertLess(self.source.index('{"rates"'), self.source.index('{"states"'))

    def test_a_format_without_columns_or_with_an_unknown_field_stops_the_build(self):
        for form in ('<format keyword="k"/>', '<format keyword="k" columns="nope"/>',
                     '<format keyword="k" columns="id"/><format keyword="k" columns="id"/>',
                     '<format keyword="k" columns="id" widths="1 2"/>'):
            text = DOCUMENT.replace('<format keyword="states" columns="up"/>', form)
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.ktc")
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaises(SchemaError, msg=form):
                    read_unit("t", [path], [])

    def test_a_title_width_pads_the_titles_with_their_colons(self):
        titled = row_layout.down([row_layout.Column(0, 79 - 12, "name:")], 12)
        self.assertEqual(titled[:12], b"name:       ")
        self.assertIn(emit_cli._bytes(titled), self.source)

    def test_directories_and_records(self):
        self.assertIn('const amidir_smdb_arg directory_0_arg{"box", "The box", 0x80000000u};', self.source)
        self.assertIn('externalize_arg record_0{&smdb_table__port, "box ports", nullptr, nullptr, 0, 0, nullptr};',
                      self.source)
        # Only persistent tables are written back, and the placements that say so.
        self.assertIn('externalize_arg record_1{&smdb_table__link, "box link", nullptr, nullptr, 0, 0, nullptr};',
                      self.source)
        self.assertNotIn("record_2", self.source)

    def test_a_directory_that_names_commands_texts_is_also_the_mode_of_the_tables_rows(self):
        self.assertIn('const amidir_smdb_arg directory_1_arg{"box node", "Node settings", 0x80000000u};', self.source)
        self.assertIn('"box disp node", "Show the nodes"', self.source)
        # The bare directory "box" gives no commands of its table's.
        self.assertNotIn('"box disp box"', self.source)
        self.assertNotIn('"disp box"', self.source)

    def test_the_metadata_rows_give_the_commands_of_such_a_directory(self):
        import emit_metadata  # noqa: E402
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.ktc")
            with open(path, "w") as f:
                f.write(DOCUMENT)
            unit = read_unit("t", [path], [])
        families = {t.name: [c.path for c in emit_metadata._command_families(t)] for t in unit.tables}
        self.assertEqual(families["node"], ["box node"])
        self.assertEqual(families["port"], ["box ports"])

    def test_an_actions_cli_level_is_that_of_its_placements_mode(self):
        document = """<?xml version="1.0" encoding="UTF-8"?>
<application name="L" description="l">
  <table name="fetch" kind="action"><field name="host" type="text" qualifier="write"/>
    <cli path="fetch" mode="exec"/><cli path="fetch" mode="exec" directory="true" message="Fetch"/></table>
  <table name="stack" kind="action"><field name="a" type="text" qualifier="write"/>
    <cli path="stack" mode="enable"/><cli path="more stack" mode="config"/></table>
  <table name="flush" kind="action"><field name="a" type="text" qualifier="write"/><cli path="flush"/></table>
  <table name="quiet" kind="action"><field name="a" type="text" qualifier="write"/></table>
  <table name="named" kind="action" cliLevel="7"><field name="a" type="text" qualifier="write"/>
    <cli path="named" mode="exec"/></table>
  <table name="rows"><field name="k" type="keyText" qualifier="key"/><cli path="rows" mode="exec"/></table>
</application>
"""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "l.ktc")
            with open(path, "w") as f:
                f.write(document)
            unit = read_unit("l", [path], [])
        levels = {t.name: t.cli_level for t in unit.tables}
        self.assertEqual(levels, {"fetch": 1, "stack": 3, "flush": 7, "quiet": 7, "named": 7, "rows": 7})


if __name__ == "__main__":
    unittest.main()
