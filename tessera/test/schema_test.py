"""The key manager's schema document as the generator and the front ends
read it: the generator takes it without a word, and the description and
the metadata rows hold exactly the tables, fields, tags, views, command
paths and messages below; xmllint accepts it as XML. Arguments: the
generator (schemagen.py) and the document (tessera.ktc)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# Each table: index, kind, level, and its fields as (name, tag, type,
# qualifier, optional, default, index attribute).
TABLES = {
    "tessera_keypairs": (1, "table", "vSwitch", None),
    "TESSERA_show": (9, "table", "vSwitch", [
        ("key_id", 256, "impliedNamedIndex", "key", False, None, None),
        ("algo", 257, "tessera_alg", "read", False, None, None),
        ("key_len", 258, "tessera_bitlength", "read", False, None, None),
        ("key_type", 259, "tessera_kptype", "read", False, None, None),
        ("key_desc", 260, "text", "read", False, None, None)]),
    "TESSERA_genkeypair": (2, "action", "vSwitch", [
        ("keyid", 256, "impliedNamedIndex", "key", False, None, None),
        # A new pair is of 2048 bits unless the operator names another size.
        ("bitlength", 257, "tessera_bitlength", "write", True, "2048", None),
        ("alg", 258, "tessera_alg", "write", True, "rsa", None)]),
    "TESSERA_importpaste": (3, "action", "vSwitch", [
        ("keyid", 256, "namedIndex", "write", False, None, None),
        ("pairHalf", 257, "tessera_paste_pair", "write", False, None, None),
        ("format", 258, "tessera_paste_keyformat", "write", False, None, None),
        ("password", 259, "passwordText", "write", True, None, None),
        ("data", 260, "mlText", "write", False, None, None)]),
    # The data travels under 259 and the password under 260, though their
    # index attributes are 5 and 4.
    "TESSERA_importurl": (4, "action", "vSwitch", [
        ("keyid", 256, "namedIndex", "write", False, None, None),
        ("pairHalf", 257, "tessera_url_pair", "write", False, None, None),
        ("format", 258, "tessera_url_keyformat", "write", False, None, None),
        ("data", 259, "URLInput", "write", False, None, 5),
        ("password", 260, "passwordText", "write", True, None, 4)]),
    "TESSERA_export": (5, "action", "vSwitch", [
        ("keyid", 256, "namedIndex", "write", False, None, None),
        ("pairHalf", 257, "tessera_export_pair", "write", False, None, None),
        ("password", 258, "confirmedPassword", "write", True, None, None),
        ("expData", 259, "text", "read", False, None, None)]),
    "TESSERA_sslcsr": (8, "action", "vSwitch", [
        ("keyid", 256, "namedIndex", "write", False, None, None),
        ("fqdn", 257, "text", "write", False, None, None),
        ("country", 258, "text", "write", True, None, None),
        ("state", 259, "text", "write", True, None, None),
        ("locality", 260, "text", "write", True, None, None),
        ("org_name", 261, "text", "write", True, None, None),
        ("org_unit_name", 262, "text", "write", True, None, None),
        ("email", 263, "text", "write", True, None, None),
        ("password", 264, "confirmedPassword", "write", True, None, None),
        ("make_test_cert", 265, "boolean", "write", True, "false", None),
        ("test_cert_days", 266, "unsigned32", "write", True, "30", None),
        ("CA", 267, "boolean", "write", True, "false", None),
        ("expData", 268, "text", "read", False, None, None)]),
    "TESSERA_salt": (13, "action", "system", [
        # Optional, so that the empty passphrase that deletes the salt can be typed.
        ("passphrase", 256, "confirmedPassword", "write", True, None, None),
        ("message", 257, "text", "read", False, None, None)]),
    "tesserasummaryview": (11, "view", "vSwitch", None),
    "tesseraverboseview": (12, "view", "vSwitch", None),
    "www_vsw_tesseraKeypair": (901, "view", "vSwitch", None),
}
TABLES["TESSERA_showverbose"] = (10, "table", "vSwitch", TABLES["TESSERA_show"][3])

IMPORT_MESSAGES = """CAIRN_OWNER_REQUIRED ERR_BAD_ALG ERR_BAD_BITLENGTH ERR_BAD_FORMAT ERR_BAD_MAC ERR_BAD_NAME
ERR_BAD_PASSWORD ERR_BAD_PKCS12 ERR_INTERNAL_ERROR ERR_KEY_CORRUPT ERR_KEY_EXISTS ERR_KEY_PAIR_MISMATCH ERR_NO_MEM
ERR_NO_PASSWORD ERR_NO_SPACE ERR_NO_USER_SALT ERR_ROW_CORRUPT ERR_ROW_OCCUPIED ERR_CAIRN_ERROR ERR_X509_SS_MIDCHAIN
ERR_X509_NO_SS ERR_X509_BAD_KEYUSAGE ERR_X509_SUBJ_ISSUER_MISMATCH ERR_X509_BAD_BASIC_CONSTRAINTS
ERR_X509_PATHLEN_EXCEEDED ERR_X509_DECODE_ERROR ERR_X509_BAD_SIGNATURE ERR_X509_NOT_YET_VALID ERR_X509_CERT_EXPIRED
ERR_X509_CHAIN_TOO_LONG ERR_X509_V1_MIDCHAIN""".split()
MESSAGES = {
    "TESSERA_genkeypair": """CAIRN_OWNER_REQUIRED ERR_BAD_NAME ERR_INTERNAL_ERROR ERR_INTERRUPTED ERR_NO_MEM
        ERR_NO_SPACE ERR_NO_USER_SALT ERR_ROW_OCCUPIED ERR_CAIRN_ERROR""".split(),
    "TESSERA_importpaste": IMPORT_MESSAGES,
    "TESSERA_importurl": IMPORT_MESSAGES,
    "TESSERA_export": """CAIRN_OWNER_REQUIRED ERR_BAD_PASSWORD ERR_CERT_EMPTY ERR_INTERNAL_ERROR ERR_NO_MEM
        ERR_NO_USER_SALT ERR_PKEY_EMPTY ERR_ROW_CORRUPT ERR_ROW_EMPTY""".split(),
    "TESSERA_sslcsr": """CAIRN_OWNER_REQUIRED ERR_BAD_COUNTRY ERR_BAD_STATE ERR_BAD_LOCALITY ERR_BAD_ORG_NAME
        ERR_BAD_ORG_UNIT_NAME ERR_BAD_FQDN ERR_BAD_EMAIL ERR_BAD_CHALL_PASSWD ERR_INTERNAL_ERROR ERR_NO_MEM
        ERR_PKEY_EMPTY ERR_ROW_CORRUPT ERR_ROW_EMPTY ERR_NO_USER_SALT""".split(),
    "TESSERA_salt": """CAIRN_OWNER_REQUIRED CONFIRM_DELETE CONFIRM_MODIFY ERR_BAD_SALT ERR_BAD_SET_SALT_FAILURE
        ERR_INTERNAL_ERROR ERR_NO_MEM ERR_OK_SET_SALT_FAILURE""".split(),
}

# The command line: each action's base command with its help, and its
# directory with the directory's message.
ACTION_COMMANDS = {
    "TESSERA_genkeypair": ("vSwitch tessera generate", "vSwitch tessera keypair generate",
                           "Create a new cryptographic key pair on the Veyco Application Switch"),
    "TESSERA_importpaste": ("vSwitch tessera import paste", "vSwitch tessera import paste",
                            "Import private keys or certificates using cut and paste"),
    "TESSERA_importurl": ("vSwitch tessera import url", "vSwitch tessera import url",
                          "Import private keys and/or certificates onto the Veyco Application Switch through a URL"),
    "TESSERA_export": ("vSwitch tessera export", "vSwitch tessera export",
                       "Display an encrypted private key or a certificate to the screen"),
    "TESSERA_sslcsr": ("vSwitch tessera csr", "vSwitch tessera csr",
                       "Enter the data to generate a Certificate Signing Request"),
    "TESSERA_salt": ("switchServices chassis privateKeySalt", "switchServices chassis privateKeySalt",
                     "Set or destroy the privateKeySalt"),
}

# Each view: its fields as (base table, field), its command, the columns'
# widths, whether SNMP offers it, and its directory.
VIEWS = {
    "tesserasummaryview": (
        [("tessera_keypairs", "key_id")] + [("TESSERA_show", f) for f in ("algo", "key_len", "key_type", "key_desc")],
        "vSwitch tessera keypair", [5, 5, 12, 65, 65], True,
        ("vSwitch tessera", "Summarized configuration and certification information")),
    "tesseraverboseview": (
        [("tessera_keypairs", "key_id")]
        + [("TESSERA_showverbose", f) for f in ("algo", "key_len", "key_type", "key_desc")],
        "vSwitch tessera keypair verbose", [5, 5, 6, 65, 65], False,
        ("vSwitch tessera verbose", "Configuration and detailed certification information")),
    "www_vsw_tesseraKeypair": (
        [("tessera_keypairs", f) for f in ("key_id", "algo", "row_type")],
        "vSwitch loadBalance debug vsWizard tesseraKeypair", [10, 10, 10], True, None),
}
VIEW_TITLES = {"key_id": "Key ID", "algo": "Algorithm", "key_len": "Bit Length", "key_type": "Type",
               "key_desc": "Details", "row_type": "Key Type"}


def rows_of(text, kind):
    """The attribute texts of the "create <kind>" rows of a rows file."""
    return [line.split(" ", 2)[2] for line in text.splitlines() if line.startswith(f"create {kind} ")]


class Document(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="tessera-schema-")
        cls.warnings = ""
        for mode in ([], ["--tables"], ["--cli"], ["--metadata"]):
            run = subprocess.run([sys.executable, SCHEMAGEN, "--unit", "tessera", "--namespace", "tessera",
                                  "--out", cls.out, *mode, DOCUMENT], capture_output=True, text=True)
            if run.returncode != 0:
                raise AssertionError(f"schemagen {mode}: {run.stderr}")
            cls.warnings += run.stdout + run.stderr
        with open(os.path.join(cls.out, "tessera_schema.json")) as f:
            (cls.doc,) = json.load(f)["documents"]
        rows = os.path.splitext(os.path.basename(DOCUMENT))[0] + ".rows"
        with open(os.path.join(cls.out, rows)) as f:
            cls.rows = f.read()
        cls.tables = {t["name"]: t for t in cls.doc["tables"]}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_the_generator_reads_it_without_a_word(self):
        self.assertEqual(self.warnings, "")

    def test_xmllint_accepts_it(self):
        if not shutil.which("xmllint"):
            self.skipTest("xmllint is not installed (libxml2-utils, tools/setup)")
        run = subprocess.run(["xmllint", "--noout", DOCUMENT], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_the_application_and_its_group(self):
        self.assertEqual((self.doc["name"], self.doc["description"], self.doc["mib_parent"]),
                         ("Certificate-Key-Management", "Certificate and Key Manager utility", 4))
        self.assertEqual({t["group"] for t in self.doc["tables"]}, {"tessera"})
        self.assertEqual(len(self.doc["enumerations"]), 9)

    def test_exactly_the_tables_with_their_indexes_kinds_and_levels(self):
        self.assertEqual({name: (t["index"], t["kind"], t["level"]) for name, t in self.tables.items()},
                         {name: shape[:3] for name, shape in TABLES.items()})
        self.assertEqual(sorted(re.findall(r'^create tableproperties name="(\w+)"', self.rows, re.M)),
                         sorted(TABLES))

    def test_the_fields_positions_tags_and_types(self):
        for name, (_, _, _, fields) in TABLES.items():
            if fields is None:
                continue
            got = [(f["name"], f["tag"], f["type"]["name"], f["qualifier"], f["optional"], f["default"], f["index"])
                   for f in self.tables[name]["fields"]]
            self.assertEqual(got, fields, name)
            self.assertEqual([f["position"] for f in self.tables[name]["fields"]], list(range(len(fields))), name)
        self.assertEqual(self.tables["TESSERA_sslcsr"]["fields"][10]["min"], 1)
        self.assertEqual(self.tables["TESSERA_sslcsr"]["fields"][10]["max"], 730)

    def test_the_show_tables_name_the_stored_pairs(self):
        for name in ("TESSERA_show", "TESSERA_showverbose"):
            self.assertEqual(self.tables[name]["fields"][0]["refers"], "tessera_keypairs")
            self.assertEqual(self.tables[name]["serves"], ["get", "next"])

    def test_the_message_lists_in_order(self):
        for name, ids in MESSAGES.items():
            messages = self.tables[name]["messages"]
            self.assertEqual([m["id"] for m in messages], ids, name)
            self.assertEqual([m["number"] for m in messages], list(range(1, len(ids) + 1)), name)
            self.assertEqual(messages[0]["text"], "", name)
        salt = self.tables["TESSERA_salt"]["messages"]
        self.assertTrue(salt[1]["text"].endswith("Delete the privateKeySalt?"))
        self.assertTrue(salt[2]["text"].endswith("Change the privateKeySalt now?"))
        rows = rows_of(self.rows, "messages")
        self.assertEqual(len(rows), sum(len(ids) for ids in MESSAGES.values()))

    def test_the_command_paths_directories_and_help(self):
        for name, (path, directory, message) in ACTION_COMMANDS.items():
            placements = self.tables[name]["cli"]
            commands = [c for c in placements if not c["directory"]]
            directories = [c for c in placements if c["directory"]]
            self.assertEqual([c["path"] for c in commands], [path], name)
            self.assertEqual((commands[0]["mode"], commands[0]["users"]), ("config", "subscriber"), name)
            self.assertEqual([(c["path"], c["message"]) for c in directories], [(directory, message)], name)
            self.assertIn(f'basecommand="{path}" tableid="{name}"', self.rows, name)
        self.assertIn("2048", self.tables["TESSERA_genkeypair"]["cli"][0]["new"])
        for name in ("tessera_keypairs", "TESSERA_show", "TESSERA_showverbose"):
            self.assertEqual(self.tables[name]["cli"], [], name)

    def test_the_views_their_bases_columns_and_access(self):
        for name, (fields, path, widths, snmp, directory) in VIEWS.items():
            view = self.tables[name]
            self.assertEqual(view["view"]["type"], "inner", name)
            bases = [b["table"] for b in view["view"]["bases"]]
            self.assertEqual([(bases[f["base"] or 0], f["base_field"] or f["name"]) for f in view["fields"]], fields, name)
            (command,) = [c for c in view["cli"] if not c["directory"]]
            self.assertEqual((command["path"], command["layout"], command["widths"], command["snmp"]),
                             (path, "down", widths, snmp), name)
            # Operators do not create key pairs through a view.
            self.assertEqual(command["offers"], ["show"], name)
            self.assertEqual([VIEW_TITLES[c] for c in command["columns"]],
                             [f["header"] for f in view["fields"]], name)
            self.assertEqual([(c["path"], c["message"]) for c in view["cli"] if c["directory"]],
                             [directory] if directory else [], name)
        summary = [c for c in self.tables["tesserasummaryview"]["cli"] if not c["directory"]][0]
        self.assertEqual((summary["show"], summary["delete"], summary["empty"]),
                         ("Display summary certification information", "Delete all or a specified key pair",
                          "There are no key pairs configured on the system"))
        self.assertEqual(len(rows_of(self.rows, "viewprops")), 3)


if __name__ == "__main__":
    SCHEMAGEN = sys.argv.pop(1)
    DOCUMENT = sys.argv.pop(1)
    unittest.main()
