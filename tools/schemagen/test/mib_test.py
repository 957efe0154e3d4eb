"""The generator's MIB unit: the placements it refuses, and the records and
group properties it writes for scalar groups, tables and row-creation
tables."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import emit_mib  # noqa: E402
import schemagen  # noqa: E402
from schema_model import SchemaError, read_unit  # noqa: E402

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<application name="T" description="t">
  <enumeration name="colour">
    <item text="red" value="1"/>
  </enumeration>
  <table name="box" serves="get next modify">
    <field name="descr" type="text"/>
    <field name="up" type="unsigned32"/>
    <field name="contact" type="text" qualifier="write"/>
    <field name="hits" type="counter32"/>
    <snmp name="boxGroup" position="1.3.6.1.2.1.1" kind="scalars" leaves="1=descr 3=up:TimeTicks 4=contact* 9=hits"/>
  </table>
  <table name="port" storage="persistent" serves="get next create modify delete">
    <field name="slot" type="unsigned32" qualifier="key"/>
    <field name="address" type="IpAddress" qualifier="key"/>
    <field name="paint" type="colour" qualifier="write"/>
    <field name="label" type="text" qualifier="create"/>
    <snmp name="portEntry" position="P.1.9.2.1" kind="rowCreation" status="entryStatus"
          leaves="3=paint* 4=label* 5=address"/>
    <snmp name="portView" position="P.1.9.3.1" kind="table" leaves="1=slot 2=paint"/>
  </table>
  <table name="user" storage="persistent">
    <field name="group" type="keyText" qualifier="key"/>
    <field name="name" type="impliedKeyText" qualifier="key"/>
    <field name="mask" type="HexString" qualifier="write"/>
    <snmp name="userEntry" position="1.3.6.1.6.3.99.1" kind="table" leaves="2=mask*"/>
  </table>
</application>
"""


def _unit(text: str):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.ktc")
        with open(path, "w") as f:
            f.write(text)
        return read_unit("u", [path])


def _table(body: str) -> str:
    return f'<?xml version="1.0"?>\n<application name="T">\n{body}</application>\n'


KEYED = """<table name="t" storage="persistent" serves="get next create modify delete">
<field name="k" type="unsigned32" qualifier="key"/>
<field name="v" type="text" qualifier="write"/>
<field name="r" type="text"/>
<field name="l" type="text" list="list"/>
<field name="d" type="double"/>
{placement}</table>
"""
KEYLESS = """<table name="t" serves="get next modify">
<field name="v" type="text" qualifier="write"/>
<field name="r" type="text"/>
{placement}</table>
"""


class Refusals(unittest.TestCase):
    CASES = [
        ("no kind", KEYED, '<snmp name="g" position="1.3.6" leaves="2=v"/>', "needs the attribute kind"),
        ("an unknown kind", KEYED, '<snmp name="g" position="1.3" kind="tree" leaves="2=v"/>', "kind 'tree'"),
        ("a position of words", KEYED, '<snmp name="g" position="1.x.3" kind="table" leaves="2=v"/>',
         "position '1.x.3'"),
        ("P anywhere but first", KEYED, '<snmp name="g" position="1.P" kind="table" leaves="2=v"/>',
         "position '1.P'"),
        ("a position too long", KEYED,
         '<snmp name="g" position="P' + ".1" * 120 + '" kind="table" leaves="2=v"/>', "too long"),
        ("no leaves", KEYED, '<snmp name="g" position="1.3" kind="table"/>', "needs leaves"),
        ("a leaf of no field", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="2=w"/>',
         "no field 'w'"),
        ("a leaf 0", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="0=v"/>', "is not <leaf>"),
        ("a leaf twice", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="2=v 2=r"/>', "given twice"),
        ("an unknown type", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="2=v:Text"/>',
         "'Text' is none of"),
        ("a type without SNMP form", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="2=d"/>',
         "no SNMP form"),
        ("a list", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="2=l"/>', "holds a list"),
        ("a read field set", KEYED, '<snmp name="g" position="1.3" kind="table" leaves="2=r*"/>',
         "field r cannot be set"),
        ("a scalar group of a keyed table", KEYED, '<snmp name="g" position="1.3" kind="scalars" leaves="2=v"/>',
         "without keys"),
        ("a table entry without keys", KEYLESS, '<snmp name="g" position="1.3" kind="table" leaves="1=v"/>',
         "needs the table's keys"),
        ("row creation of a table without delete", KEYLESS.replace('serves="get next modify"', "").replace(
            '<field name="v"', '<field name="k" type="unsigned32" qualifier="key"/>\n<field name="v"'),
         '<snmp name="g" position="1.3" kind="rowCreation" leaves="2=v"/>', "serves create and delete"),
        ("a status column that is a leaf", KEYED,
         '<snmp name="g" position="1.3" kind="rowCreation" statusLeaf="2" leaves="2=v"/>',
         "leaf 2 is the status column"),
        ("a status of a table", KEYED, '<snmp name="g" position="1.3" kind="table" status="rowStatus" leaves="2=v"/>',
         "belong to a rowCreation"),
        ("a group name twice", KEYED,
         '<snmp name="g" position="1.3" kind="table" leaves="2=v"/>\n<snmp name="g" position="1.4" kind="table" '
         'leaves="2=v"/>', "also placed at"),
    ]

    def test_each_bad_placement_is_refused_with_its_reason(self):
        for what, table, placement, message in self.CASES:
            with self.subTest(what):
                with self.assertRaises(SchemaError) as e:
                    _unit(_table(table.format(placement=placement + "\n")))
                self.assertIn(message, str(e.exception))

    def test_only_the_last_key_may_be_implied(self):
        body = """<table name="t" storage="persistent">
<field name="a" type="impliedKeyText" qualifier="key"/>
<field name="b" type="keyText" qualifier="key"/>
<field name="v" type="text" qualifier="write"/>
<snmp name="g" position="1.3" kind="table" leaves="3=v"/>
</table>
"""
        with self.assertRaises(SchemaError) as e:
            _unit(_table(body))
        self.assertIn("only the last key may be implied", str(e.exception))

    def test_a_unit_without_placements_has_no_mib_unit(self):
        with self.assertRaises(SchemaError):
            emit_mib.header(_unit(_table(KEYLESS.format(placement=""))), "n")


def _line(source: str, start: str) -> str:
    match = re.search(r"^" + re.escape(start) + r".*$", source, re.M)
    if not match:
        raise AssertionError(f"no line {start!r} in the unit")
    return match.group(0)


class Records(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = emit_mib.source(_unit(DOCUMENT), "n")
        cls.header = emit_mib.header(_unit(DOCUMENT), "n")

    def expect(self, start: str, rest: str):
        self.assertEqual(_line(self.source, start), start + rest)

    def test_a_scalar_group_binds_each_leaf_to_its_field_with_its_type(self):
        self.expect("const unsigned int boxGroupOid[] = ", "{1, 3, 6, 1, 2, 1, 1};")
        # Leaves 1, 3, 4 and 9: bits 1, 3 and 4 of the first byte, 1 of the second.
        self.expect("const unsigned char boxGroupLeafIdMask[] = ", "{0x1A, 0x02};")
        self.expect("const unsigned char boxGroupWriteMask[] = ", "{0x10, 0x00};")
        self.expect("const unsigned char boxGroupAsnTypes[] = ",
                    "{0, STRING, 0, TIMETICKS, STRING, 0, 0, 0, 0, COUNTER32};")
        self.expect("const unsigned int snmp2AppId_boxGroup[] = ", "{0, 0, 0, 1, 2, 0, 0, 0, 0, 3};")
        self.expect("const snmpLengthConstraint* const* const boxGroupVerifyLength[] = ",
                    "{nullptr, nullptr, nullptr, nullptr, vlsnmp_0_to_255, nullptr, nullptr, nullptr, nullptr, "
                    "nullptr};")
        self.expect("const snmpGroupProperties snmp_boxGroupProp = ",
                    "{&smdb_boxGroup_, cmu_boxGroup_OidSize, 9, boxGroupLeafIdMask, boxGroupWriteMask, "
                    "boxGroupAsnTypes, snmp2AppId_boxGroup, boxGroupVerifyLength, nullptr, 0, 0, nullptr, 9, 0};")

    def test_each_scalar_has_its_record_at_leaf_dot_zero(self):
        for leaf in (1, 3, 4, 9):
            self.expect(f"const unsigned int boxGroup{leaf}Oid[] = ", f"{{1, 3, 6, 1, 2, 1, 1, {leaf}, 0}};")
            self.expect(f"const snmpRegisterMibGroup snmp_mib_register__boxGroup{leaf} = ",
                        f"{{boxGroup{leaf}Oid, sizeof boxGroup{leaf}Oid, snmpVariableGroup::mkGroup, "
                        "&snmp_boxGroupProp, nullptr};")

    def test_a_row_creation_table_has_its_status_column_after_the_highest_leaf(self):
        self.expect("const unsigned int portEntryOid[] = ",
                    "{1, 3, 6, 1, 4, 1, ::cairn::snmpEnterpriseNumber, 2, 165, 1, 9, 2, 1};")
        self.expect("const unsigned char portEntryLeafIdMask[] = ", "{0x78};")
        self.expect("const unsigned char portEntryWriteMask[] = ", "{0x58};")
        self.expect("const unsigned char portEntryAsnTypes[] = ", "{0, 0, 0, INTEGER, STRING, IPADDRESS, INTEGER};")
        self.expect("const unsigned int snmp2AppId_portEntry[] = ", "{0, 0, 0, 2, 3, 1, 0};")
        self.expect("const snmpKeyDescriptor portEntryKeyMap[] = ",
                    "{{snmpKeyDescriptor::fixed, 1, GAUGE32}, {snmpKeyDescriptor::fixed, 4, IPADDRESS}};")
        # Fixed keys: the entry's 13 sub-identifiers, the column and 1 + 4.
        self.expect("const snmpGroupProperties snmp_portEntryProp = ",
                    "{&smdb_portEntry_, cmu_portEntry_OidSize, 6, portEntryLeafIdMask, portEntryWriteMask, "
                    "portEntryAsnTypes, snmp2AppId_portEntry, portEntryVerifyLength, portEntryKeyMap, 2, 6, "
                    "&snmp_entryStatusFSM, 19, 1};")
        self.expect("const snmpRegisterMibGroup snmp_mib_register__portEntry = ",
                    "{portEntryOid, sizeof portEntryOid, snmpRowCreationTableGroup::mkGroup, &snmp_portEntryProp, "
                    "&portEntryCreateList};")

    def test_a_table_without_row_creation_has_no_status_column(self):
        self.expect("const snmpGroupProperties snmp_portViewProp = ",
                    "{&smdb_portView_, cmu_portView_OidSize, 2, portViewLeafIdMask, portViewWriteMask, "
                    "portViewAsnTypes, snmp2AppId_portView, portViewVerifyLength, portViewKeyMap, 2, 0, nullptr, 19, 1};")
        self.expect("const snmpRegisterMibGroup snmp_mib_register__portView = ",
                    "{portViewOid, sizeof portViewOid, snmpTableGroup::mkGroup, &snmp_portViewProp, nullptr};")

    def test_text_keys_carry_their_length_but_an_implied_last_one(self):
        self.expect("const snmpKeyDescriptor userEntryKeyMap[] = ",
                    "{{snmpKeyDescriptor::prefixed, 0, STRING}, {snmpKeyDescriptor::implied, 0, STRING}};")
        self.expect("const snmpLengthConstraint* const* const userEntryVerifyLength[] = ",
                    "{nullptr, nullptr, vlsnmp_0_to_65535};")
        self.assertIn("snmp_userEntryProp = {&smdb_userEntry_, cmu_userEntry_OidSize, 2, userEntryLeafIdMask, "
                      "userEntryWriteMask, userEntryAsnTypes, snmp2AppId_userEntry, userEntryVerifyLength, "
                      "userEntryKeyMap, 2, 0, nullptr, 128, 1};", self.source)

    def test_the_records_are_listed_in_schema_order_and_null_ended(self):
        listed = re.search(r"arrayof_snmpRegisterMibGroup\[\] = \{\n(.*?)\n\};", self.source, re.S).group(1)
        self.assertEqual([w.strip(" ,&") for w in listed.splitlines()],
                         ["snmp_mib_register__boxGroup1", "snmp_mib_register__boxGroup3",
                          "snmp_mib_register__boxGroup4", "snmp_mib_register__boxGroup9",
                          "snmp_mib_register__portEntry", "snmp_mib_register__portView",
                          "snmp_mib_register__userEntry", "nullptr"])
        self.assertIn("extern const ::cairn::snmpGroupProperties snmp_portEntryProp;  // port", self.header)
        self.assertIn("namespace u_mib {", self.header)


class RemoteTables(unittest.TestCase):
    """The database units a MIB unit of another component's tables stands on:
    the owners' factories are not the snmp module's."""

    def units(self, *options) -> (str, str):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.ktc")
            with open(path, "w") as f:
                f.write(_table('<table name="t" factory="makeT">\n<field name="v" type="text"/>\n</table>\n'))
            self.assertEqual(schemagen.main(["--unit", "u", "--namespace", "n", "--out", d, "--tables", *options, path]), 0)
            with open(os.path.join(d, "u_tables.h")) as h, open(os.path.join(d, "u_tables.cpp")) as c:
                return h.read(), c.read()

    def test_a_remote_unit_reaches_every_table_through_the_default_factory(self):
        header, source = self.units()
        self.assertIn("makeT(::cairn::cairn_env* env);", header)
        self.assertIn("fields_, makeT, ", source)
        header, source = self.units("--remote")
        self.assertNotIn("makeT", header + source)
        self.assertIn('"t", "", fields_, nullptr, ', source)


if __name__ == "__main__":
    unittest.main()
