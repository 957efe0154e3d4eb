"""The generator's web registration unit: the records a declaration gives
(views, fields, headings and their fallbacks, suppress lists, rights, the
empty-table text), the registration, and the declarations it refuses."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import emit_http  # noqa: E402
from schema_model import SchemaError, read_unit  # noqa: E402

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<application name="T" description="t">
  <table name="port" description="Ports" storage="persistent">
    <field name="name" type="keyText" qualifier="key" header="Port"/>
    <field name="speed" type="unsigned32" qualifier="write" displayName="portSpeed"/>
    <field name="note" type="text" qualifier="write" optional="true"/>
    <field name="old" type="text" qualifier="write" optional="true" deprecated="true"/>
  </table>
  <table name="reset" kind="action">
    <field name="what" type="text" qualifier="create"/>
  </table>
</application>
"""


class Http(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "t.ktc")
        with open(path, "w") as f:
            f.write(DOCUMENT)
        self.unit = read_unit("t", [path])

    def tearDown(self):
        self.dir.cleanup()

    def declare(self, body: str):
        path = os.path.join(self.dir.name, "t.web")
        with open(path, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<web>\n' + body + "</web>\n")
        return emit_http.read_declarations(self.unit, [path])

    def test_views_fields_and_headings(self):
        commands = self.declare("""
  <command name="box ports" table="port" rights="add delete" empty="No &quot;ports&quot;.">
    <view name="brief">
      <field name="speed" heading="Speed[br]Mb/s"/>
      <field name="note" suppress="true"/>
      <field name="name"/>
    </view>
    <view name="all" suppress="all"/>
  </command>
  <command name="box reset" table="reset" rights="add"/>
""")
        ports, reset = commands
        self.assertEqual([v.name for v in ports.views], [None, "brief", "all"])
        default, brief, every = ports.views
        self.assertEqual(default.fields, [0, 1, 2])  # never the deprecated field
        self.assertEqual(default.headings, ["Port", "portSpeed", "note"])
        self.assertEqual(default.suppress, [0, 0, 0])
        self.assertEqual(brief.fields, [1, 2, 0])
        self.assertEqual(brief.headings, ["Speed[br]Mb/s", "note", "Port"])
        self.assertEqual(brief.suppress, [0, 1, 0])
        self.assertEqual(every.suppress, [1, 1, 1])
        self.assertEqual(reset.views, [])
        source = emit_http.source(self.unit, "ns", "box", "t_tables.h", commands)
        for line in [
            'const uint8_t httpcmd_show__box_ports_show_brief_fields[] = {1, 2, 0};',
            'const char* const httpcmd_show__box_ports_show_brief_headings[] = {"Speed[br]Mb/s", "note", "Port"};',
            'const uint8_t httpcmd_show__box_ports_show_brief_suppress[] = {0, 1, 0};',
            'const ::cairn::httpcmd_show httpcmd_show__box_ports_show_ = {nullptr, 3, '
            'httpcmd_show__box_ports_show__fields, httpcmd_show__box_ports_show__headings, nullptr};',
            'const ::cairn::httpcmd_show* const httpcmd_show_array__box_ports[] = {&httpcmd_show__box_ports_show_, '
            '&httpcmd_show__box_ports_show_brief, &httpcmd_show__box_ports_show_all};',
            'const ::cairn::httpcmd_arg httpcmd_arg__box_ports = {&smdb_table__port, "box ports", nullptr, 3, '
            '1, 0, 1, 0, "No \\"ports\\".", httpcmd_show_array__box_ports};',
            'const ::cairn::httpcmd_arg httpcmd_arg__box_reset = {&smdb_table__reset, "box reset", nullptr, 0, '
            '1, 0, 0, 0, nullptr, nullptr};',
            'const ::cairn::httpcmd_arg* const box_http::arrayof_httpcmd_arg[] = {&httpcmd_arg__box_ports, '
            '&httpcmd_arg__box_reset, nullptr};',
        ]:
            self.assertIn(line, source)
        self.assertRegex(source, r"class cairnmunch_ctor_[0-9a-f]{32} \{")
        self.assertIn("::cairn::httpcmd::add((*c)->name, *c);", source)
        self.assertIn("extern const ::cairn::httpcmd_arg* const arrayof_httpcmd_arg[];",
                      emit_http.header(self.unit, "ns", "box"))

    def test_a_unit_without_commands_registers_nothing(self):
        self.assertIn("arrayof_httpcmd_arg[] = {nullptr};", emit_http.source(self.unit, "ns", "ftp", "t_tables.h", []))

    def test_refused(self):
        cases = [
            ('<command name="a" table="nosuch"/>', "no table nosuch"),
            ('<command name="a" table="port"><view><field name="nosuch"/></view></command>', "has no field nosuch"),
            ('<command name="a" table="port"><view><field name="old"/></view></command>', "has no field old"),
            ('<command name="a" table="reset"><view/></command>', "action has no view"),
            ('<command name="a" table="port"><view name="x"/><view name="x"/></command>', "two views"),
            ('<command name="a" table="port"><view name="x"/><view/></command>', "only the first view"),
            ('<command name="a" table="port" rights="create"/>', "a right is one of"),
            ('<command name="a  b" table="port"/>', "words of letters"),
            ('<command name="a -b" table="port"/>', "words of letters"),
            ('<command name="a" table="port"/><command name="a" table="reset"/>', "also at"),
            ('<command name="a" table="port" hidden="true"/>', "no attribute hidden"),
            ('<command name="a" table="port"><view suppress="some"/></command>', "none or all"),
        ]
        for body, reason in cases:
            with self.subTest(body=body):
                with self.assertRaises(SchemaError) as caught:
                    self.declare(body)
                self.assertIn(reason, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
