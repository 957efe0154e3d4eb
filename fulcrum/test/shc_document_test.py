"""The health checker's schema document as the generator reads it: its
enumerations, tables, actions and views, the messages of the profile table
in their order, and the create views' defaults (none for a password, a user
name or a secret of RADIUS, POP3 and IMAP4). Argument: the unit's
description, serverHealthCheck_schema.json."""
import json
import sys
import unittest

PROFILE_MESSAGES = """
PROBETIMEOUT_VALUE_TOOBIG VALUE_TOOLONG PROBETYPE_CANNOT_BE_MODIFIED CANNOT_SET_RETRIES_AND_THRESHOLD
FAILURE_THRESHOLD_TOO_LARGE INVALID_PROFILE_LIST CONFIRM_DELETE INVALID_PROFILE_NAME INVALID_PROFILE_LIST_HASITSELF
INVALID_PROFILE_LIST_TOO_BIG INVALID_PROFILE_LIST_TOOMANY INVALID_PROFILE_LIST_BADNAME INVALID_PROFILE_LIST_BADTYPE
PROFILE_NAME_TOO_BIG REQUEST_STRING_TOO_BIG RESPONSE_STRING_TOO_BIG HTTPMODE_RESPONSE_STRING_IS_REQUIRED
PROFILELIST_IS_REQUIRED PROFILENAME_NONE_IS_RESERVED MAX_PROFILES_ALREADY_REACHED CONFIRM_ACTIVE_DELETE
ERROR_REQUEST_STRING_IS_EMPTY WARNING_REQUEST_STRING_DEFAULT_VALUE WARNING_REQUEST_STRING_WEIRD_FORMAT
DNSMODE_RESPONSE_STRING_IS_REQUIRED WARNING_DNS_REQUEST_STRING_WEIRD_FORMAT WARNING_DNS_RESPONSE_STRING_WEIRD_IP_FORMAT
WARNING_DNS_RESPONSE_STRING_WEIRD_MX_SPECIFIC_FORMAT WARNING_DNS_RESPONSE_STRING_WEIRD_MX_VERYSPECIFIC_FORMAT
WARNING_DNS_RESPONSE_STRING_NOT_HOST_ADDRESS ATTRIBUTE_STRING_TOO_BIG USERNAME_STRING_TOO_BIG USERPASS_STRING_TOO_BIG
SECRET_STRING_TOO_BIG NASID_STRING_TOO_BIG ATTRIBUTE_STRING_INTEGERERROR ATTRIBUTE_STRING_ADDRESSERROR
ATTRIBUTE_STRING_STRINGERROR ATTRIBUTE_STRING_TYPEERROR ATTRIBUTE_STRING_FORMATERROR WARN_SECRET_NO_PROTECTION
WARN_USERPASS_NO_PROTECTION RAWMODE_RESPONSE_STRING_IS_REQUIRED RAWMODE_RESPONSE_STRING_FORMAT_INVALID
RAWMODE_REQUEST_STRING_FORMAT_INVALID RAWMODE_REQUEST_STRING_INVALID_STATE_FORMAT
RAWMODE_RESPONSE_STRING_INVALID_STATE_FORMAT RAWMODE_REQ_RSP_STRING_STATE_MISMATCH WARN_PASS_ACTIVITY_GTE_UPDATE_TOL
URLNAME_TOO_BIG RTSP_URLNAME_IS_REQUIRED RTSP_REQUESTSTRING_IS_REQUIRED SCRIPT_COMMANDS_STRING_TOO_BIG
FILENAME_TOO_LONG SCRIPT_NO_SCRIPT WARN_SCRIPT_FILE_NOT_FOUND SCRIPTARG_TOO_LONG SCRIPT_WRITING_HELP
SRCNAME_STRING_TOO_BIG DSTNAME_STRING_TOO_BIG MSGSUBJECT_STRING_TOO_BIG MSGBODY_STRING_TOO_BIG
SRCNAME_STRING_CANT_BE_EMPTY DSTNAME_STRING_CANT_BE_EMPTY SRCNAME_STRING_WEIRD_FORMAT DSTNAME_STRING_WEIRD_FORMAT
MBOXNAME_TOO_BIG PROBEMODE_REQUIRES_A_USERNAME PROBEMODE_REQUIRES_A_PASSWORD
""".split()

# The views that create profiles of one method: index and the method's name.
METHOD_VIEWS = {
    "L3ServerHealthCheck": (4, "ICMP"), "L4ServerHealthCheck": (5, "TCP"), "HttpServerHealthCheck": (6, "HTTP"),
    "FtpServerHealthCheck": (7, "FTP"), "ListServerHealthCheck": (8, "LIST"), "UDnsServerHealthCheck": (9, "DNS_UDP"),
    "TDnsServerHealthCheck": (10, "DNS_TCP"), "URadiusServerHealthCheck": (11, "RADIUS"),
    "TRawServerHealthCheck": (12, "RAW_TCP"), "URawServerHealthCheck": (13, "RAW_UDP"),
    "RtspServerHealthCheck": (14, "RTSP"), "ScriptedServerHealthCheck": (15, "SCRIPT"),
    "Pop3ServerHealthCheck": (17, "POP3"), "SmtpServerHealthCheck": (18, "SMTP"), "Imap4ServerHealthCheck": (19, "IMAP4"),
}
COMMON = ["interval", "retries", "failureThreshold", "timeout", "count"]


class Document(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DESCRIPTION) as f:
            (cls.doc,) = json.load(f)["documents"]
        cls.tables = {t["name"]: t for t in cls.doc["tables"]}

    def fields(self, table):
        return {f["name"]: f for f in self.tables[table]["fields"]}

    def test_the_application(self):
        self.assertEqual(self.doc["name"], "Load-Balance-Server-Health-Check")
        self.assertEqual(self.doc["description"], "Server Health Check")
        self.assertEqual(self.doc["mib_parent"], 7)
        self.assertEqual(len(self.doc["enumerations"]), 21)
        kinds = [t["kind"] for t in self.doc["tables"]]
        self.assertEqual((kinds.count("table"), kinds.count("action"), kinds.count("view")), (3, 2, 20))
        self.assertEqual([t["name"] for t in self.doc["tables"] if t["kind"] != "view"],
                         ["ServerHealthCheckType", "ServerHealthCheckStatsForRS", "ServerHealthCheckStatsForSG",
                          "ShcTest", "WebShcTest"])

    def test_the_enumerations_are_signed(self):
        enums = {e["name"]: {i["text"]: i["value"] for i in e["items"]} for e in self.doc["enumerations"]}
        self.assertEqual(enums["ScriptStatus"], {"scriptFileNotFound": -4, "syntaxError": -3, "scriptOK": -2})
        self.assertEqual(self.fields("ServerHealthCheckStatsForSG")["scriptProbeStatus"]["cxx"], "int32_t")
        self.assertEqual(enums["SHCtype"]["IMAP4"], 17)
        self.assertEqual(enums["IMAP4SessionTerminationMode"]["logoutThenDisconnect"], 2)

    def test_the_profile_messages_in_order(self):
        messages = self.tables["ServerHealthCheckType"]["messages"]
        self.assertEqual([m["id"] for m in messages], PROFILE_MESSAGES)
        self.assertEqual([m["number"] for m in messages], list(range(1, 70)))
        self.assertEqual(messages[6]["text"], 'Delete profile "$name"?')
        for action in ("ShcTest", "WebShcTest"):
            self.assertEqual([(m["id"], m["text"]) for m in self.tables[action]["messages"]],
                             [("CAIRN_OWNER_REQUIRED", ""), ("PROFILE_MUST_EXIST", "Health check profile does not exist.")])

    def test_fields_travel_under_their_tags(self):
        profile = self.fields("ServerHealthCheckType")
        self.assertEqual(len(profile), 55)
        self.assertEqual(profile["mboxName"]["tag"], 310)
        self.assertEqual(self.fields("WebShcTest")["cairn_ok_extended"]["tag"], 261)
        self.assertEqual(self.tables["ServerHealthCheckStatsForSG"]["keyTags"], [256, 257])
        for secret in ("userPassword", "secret"):
            self.assertEqual(profile[secret]["type"]["name"], "passwordText", secret)
        self.assertEqual((profile["profileList"]["type"]["name"], profile["profileList"]["list"]), ("shcHttp", "list"))

    def test_each_method_view_creates_profiles_of_its_method(self):
        for name, (index, method) in METHOD_VIEWS.items():
            with self.subTest(name):
                view = self.tables[name]
                self.assertEqual(view["index"], index)
                self.assertEqual(view["view"]["type"], "inner")
                (base,) = view["view"]["bases"]
                self.assertEqual((base["table"], base["creatable"], base["modifiable"]),
                                 ("ServerHealthCheckType", True, True))
                self.assertEqual([(s["field"], s["value"]) for s in view["view"]["statics"]], [("type", method)])
                names = [f["name"] for f in view["fields"]]
                self.assertEqual(names[:2], ["name", "type"])
                self.assertEqual(names[-5:], COMMON)

    def test_the_create_views_defaults(self):
        http = self.fields("HttpServerHealthCheck")
        self.assertEqual(http["requestString"]["default"], "GET / HTTP/1.0\\r\\nHOST: \\r\\n\\r\\n")
        self.assertEqual(http["HTTPMode"]["default"], "CheckResponseCodes")
        self.assertFalse(self.fields("FtpServerHealthCheck")["FTPMode"]["optional"], "required")
        self.assertEqual(self.fields("Imap4ServerHealthCheck")["mboxName"]["default"], "inbox")
        self.assertEqual(self.fields("L3ServerHealthCheck")["interval"]["default"], "5")
        for view, names in (("URadiusServerHealthCheck", ("userName", "userPassword", "secret")),
                            ("Pop3ServerHealthCheck", ("userName", "userPassword")),
                            ("Imap4ServerHealthCheck", ("userName", "userPassword"))):
            for name in names:
                self.assertIsNone(self.fields(view)[name]["default"], f"{view}.{name}: no built-in credential")

    def test_the_other_views(self):
        expected = {"www_vsw_healthChk": 901, "shcAdvancedCounterView": 101, "shcIlAdvancedDebugView": 102,
                    "shcAdvancedHistoryView": 103, "shcPassiveConfig": 104}
        self.assertEqual({n: self.tables[n]["index"] for n in expected}, expected)
        self.assertEqual([c["path"] for c in self.tables["shcPassiveConfig"]["cli"]],
                         ["vSwitch loadBalance healthCheckProfile passive"])


if __name__ == "__main__":
    DESCRIPTION = sys.argv.pop(1)
    unittest.main()
