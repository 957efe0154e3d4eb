"""The SNMP agent's configuration as op meets it over Debian's telnet in the running box.

snmp_session.py MODE TELNET_PORT [ARGUMENT]; prints OK, or "FAILED <step>: <cause>".

fresh:   "show switchServices snmp" lists the agent disabled on port 161 with audit logging on;
         "show switchServices snmp systemInfo" the engine ID of card 0's MAC address, boots 1, the
         system object identifier of a revision E board running V2_0R6, services 70 and messages of
         1450 bytes.
system:  op names the system "lab-box" with the contact "ops@example.org"; systemInfo lists them.
stats:   "show switchServices snmp stats" counts ARGUMENT bad community names.
communities: op adds the community "c-ro" (security name "ro") without a transport tag: listed with
         the empty tag and storage type permanent; a storage type nonVolatile or a context name is
         refused as an invalid field and adds nothing; renaming the community keeps its security
         name; removing an index that does not exist fails.
users:   op removes the community of before and adds the SNMP users "c-ro" (systemOperator) and
         "c-rw" (systemAdmin), both on the vRouter system:shared: listed, each with the community of
         its name (indexes c1 and c2) made for it; a community user named as a community that exists is
         refused with its text.
v3users: op adds the USM users "v3sha" (SHA and DES), "v3md5" (MD5) and "v3none" (neither) with
         their passwords on the command line, and "v3far" (MD5) of the management station 10.9.9.9:
         listed; neither the show nor the commands' answers show a password.
enable:  in the configuration mode op enables the agent on SNMP_PORT; the show lists it so.
port:    op moves the enabled agent to SNMP_PORT; the show lists it.
keep:    op disables the agent: the question "This will disable SNMP access to the switch." comes,
         answered "n" the agent stays enabled.
disable: the same question answered "y": the show lists the agent disabled.
save:    back in the enable mode op saves the configuration: saveCfg answers without an error.
snmpvirt: in the management vRouter op makes the card's address ARGUMENT manage the vRouter
         system:management over SNMP (snmpVirt); "show ip address" lists it; then makes the vSwitch
         "vs1" and adds the SNMP user "c-vs" (vSwitchAdmin of vs1:default), which owns the community
         of its name.
tenants: op makes the vSwitches "s1" and "s2" and adds the USM users "vs1op" and "vs2op" (MD5), each a
         vSwitchOperator of its vSwitch's vRouter default: listed with their profiles and vRouters.
traps:   "show switchServices trap" lists the notification process disabled and down, no system events,
         no authentication-failure traps and no trap sent.
traps-enable: op enables the notification process: its state becomes "up".
traps-keep: op disables it: the question "This will disable the sending of traps." comes, answered
         "n" it stays enabled and up.
traps-disable: the same question answered "y": disabled and down.
traps-events: op turns system events as traps on, then off again; the show lists each.
destinations: with the communities c-ro and c-rw configured, op adds the trap destinations d1 (127.0.0.1, c-ro, SNMPv2c: port 162 and filter
         "defaultTrapd" by default), d2 (port 1162, then moved to 2162) and d3 (c-rw, SNMPv1); one
         of a community that does not exist is refused with the text saying so; d3 is removed.
destinations-v3: op adds the destination v3 of the USM user v3md5 at SNMPv3 and moves it to v3sha.
destinations-full: op adds d2 to d14 (c-ro, SNMPv2c) to the two of before; a sixteenth is refused
         with the text saying the most are there; the show lists fifteen.
destinations-listed: the show lists the fifteen destinations of destinations-full.
destinations-target: ARGUMENT is the index of a target address an SNMP manager made: a destination
         of that index is refused with the text naming the target table.
trap-receiver: with the communities c-ro and c-rw configured, op adds the trap destinations r2 (c-ro,
         SNMPv2c) and r1 (c-rw, SNMPv1) of 127.0.0.1 on the port ARGUMENT, enables
         authentication-failure traps and then the notification process: it becomes "up".
trap-receiver-v2c: with the community c-ro configured, op adds the one trap destination r2 (c-ro,
         SNMPv2c) of 127.0.0.1 on the port ARGUMENT and enables the notification process: "up".
link-traps: in the management vRouter op turns link traps on for its IP interface over the
         management port (ip.system:management/ethMgmt.1); the verbose show lists them enabled.
trap-receiver-v3: op adds the trap destination r3 of the USM user v3sha at SNMPv3 (authPriv) of
         127.0.0.1 on the port ARGUMENT.
traps-on: op enables authentication-failure traps and then the notification process: it becomes "up".
traps-system-events: op gives the destination r2 the filter profile "defaultSyslog" (which passes INFO
         lines, where r1's "defaultTrapd" drops them) and turns system events as traps on; the show
         lists it so.
traps-sent: "show switchServices trap" counts at least ARGUMENT traps sent.
destinations-gone: ARGUMENT is a destination whose target address an SNMP manager removed: its
         removal succeeds with the text saying the target table may not be clean.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

STEP = "login"
QUESTION = "This will disable SNMP access to the switch."
TRAP_QUESTION = "This will disable the sending of traps."
TRAPS = "show switchServices trap"
EMPTY = "This table is currently empty.\n"
DESTINATIONS = "switchServices trap destination"
# The management vRouter's IP interface over the management port.
MANAGEMENT_INTERFACE = "ip.system:management/ethMgmt.1"
NO_USER = ("The SNMP user that was specified doesn't exist. Make sure that the [user,SNMP version] "
           "combination is valid.")


def expect_fields(c, *pairs, show="show switchServices snmp"):
    got = ts.shown(c, show, ts.ANY_PROMPT)
    for name, value in pairs:
        if ts.field(got, name) != value:
            raise RuntimeError("%s is not %s in %r" % (name, value, got[:1500]))


def configuring(port):
    global STEP
    c = ts.in_mode(port, "enable")
    STEP = "show switchServices snmp"
    ts.wait_for_command(c, "show switchServices snmp", 120)
    owners_registered(c)
    c.sendline("configure")
    c.expect(ts.ANY_PROMPT)
    return c


def owners_registered(c):
    """Waits until the agent serves its communities and the notification process its status: a change
    typed before its table's owner registered with the broker is refused as "application is currently
    unavailable"."""
    global STEP
    for line, empty in (("show " + TABLE, EMPTY), (TRAPS, None)):
        STEP = line + " (its owner registered)"
        got = ts.wait_for_command(c, line, 120, empty)
        if not ts.succeeded(got) and not got.startswith(EMPTY):
            raise RuntimeError(repr(got[:500]))


def changed(c, line):
    global STEP
    STEP = line
    got = ts.caught(c, line)
    if not ts.succeeded(got):
        raise RuntimeError(repr(got[:500]))


def asked(c, line, answer, question=QUESTION):
    """`line`, whose question is answered with `answer`."""
    global STEP
    STEP = line + " (" + answer + ")"
    c.sendline(line)
    if c.expect([r"Do you wish to continue\? \(y or n\): ", ts.ANY_PROMPT], timeout=60) != 0:
        raise RuntimeError("no question: " + repr(c.before[-500:]))
    if question not in c.before.replace("\r\n", " "):
        raise RuntimeError("the question: " + repr(c.before[-500:]))
    c.sendline(answer)
    c.expect(ts.ANY_PROMPT, timeout=60)


TABLE = "switchServices snmp communityTable"


def community_rows(c):
    return ts.caught(c, "show " + TABLE)


def expect_rows(c, *rows):
    got = community_rows(c)
    for row in rows:
        if not re.search(r"(?:^|\n)" + row + r" *\n", got):
            raise RuntimeError("no row %r in %r" % (row, got[:1500]))
    return got


def refused(c, line, field):
    """`line` refused as an invalid value of `field`: the CLI names the field."""
    global STEP
    STEP = line
    got = ts.caught(c, line)
    if ts.succeeded(got) or 'failed to set field "%s"' % field not in got:
        raise RuntimeError(repr(got[:500]))


def communities(c):
    global STEP
    changed(c, TABLE + " new c1 communityname c-ro securityname ro")
    STEP = "the new community"
    expect_rows(c, r"c1 +c-ro +ro +permanent")
    refused(c, TABLE + " new c2 communityname c-two securityname ro storagetype nonVolatile", "storagetype")
    refused(c, TABLE + " new c3 communityname c-three securityname ro contextname x", "contextname")
    STEP = "nothing added"
    got = community_rows(c)
    if "c-two" in got or "c-three" in got:
        raise RuntimeError(repr(got[:1500]))
    changed(c, TABLE + " c1 communityname c-rw")
    STEP = "the renamed community"
    expect_rows(c, r"c1 +c-rw +ro +permanent")
    STEP = "no " + TABLE + " c9"
    got = ts.caught(c, "no " + TABLE + " c9")
    if ts.succeeded(got):
        raise RuntimeError(repr(got[:500]))


USERS = "switchServices snmp user"


def users(c):
    global STEP
    # A community user owns the community of its name: the one made above goes.
    changed(c, "no " + TABLE + " c1")
    for name, profile in (("c-ro", "systemOperator"), ("c-rw", "systemAdmin")):
        changed(c, "%s new %s community profileName %s virtualization system:shared" % (USERS, name, profile))
    STEP = "the users"
    got = ts.caught(c, "show " + USERS)
    for name, profile in (("c-ro", "systemOperator"), ("c-rw", "systemAdmin")):
        if not re.search(r"(?:^|\n)%s +community +%s +system:shared +0\.0\.0\.0 +255\.255\.255\.255 *\n"
                         % (name, profile), got):
            raise RuntimeError("no user %s in %r" % (name, got[:1500]))
    STEP = "the users' communities"
    expect_rows(c, r"c1 +c-ro +c-ro +permanent", r"c2 +c-rw +c-rw +permanent")
    changed(c, TABLE + " new c9 communityname c-taken securityname x")
    STEP = "a user of a community that exists"
    got = ts.caught(c, "%s new c-taken community profileName systemOperator virtualization system:shared" % USERS)
    if ts.succeeded(got) or "A user already exists with this community name." not in got:
        raise RuntimeError(repr(got[:500]))
    changed(c, "no " + TABLE + " c9")


# name, authentication protocol and password, privacy protocol and password, management station ("":
# any).
V3_USERS = (("v3sha", "SHA", "shapass-1", "DES", "despass-12", ""), ("v3md5", "MD5", "md5pass-1", "none", "", ""),
            ("v3none", "none", "", "none", "", ""), ("v3far", "MD5", "farpass-1", "none", "", "10.9.9.9"))


def v3users(c):
    global STEP
    answers = ""
    for name, auth, auth_password, priv, priv_password, station in V3_USERS:
        line = "%s new %s usm profileName systemAdmin virtualization system:shared authenticationProtocol %s" % (
            USERS, name, auth)
        if auth_password:
            line += " authenticationPassword " + auth_password
        line += " privacyProtocol " + priv
        if priv_password:
            line += " privacyPassword " + priv_password
        if station:
            line += " address " + station
        STEP = line.replace(auth_password or "-", "***").replace(priv_password or "-", "***")
        got = ts.caught(c, line)
        if not ts.succeeded(got):
            raise RuntimeError(repr(got[:500]))
        # The answer after the typed line's echo (which the terminal may wrap).
        last = line.split()[-1]
        answers += got[got.rfind(last) + len(last):]
    STEP = "the USM users"
    shown = ts.caught(c, "show " + USERS)
    for name, _, _, _, _, station in V3_USERS:
        if not re.search(r"(?:^|\n)%s +usm +systemAdmin +system:shared +%s +255\.255\.255\.255 *\n"
                         % (name, re.escape(station or "0.0.0.0")), shown):
            raise RuntimeError("no user %s in %r" % (name, shown[:1500]))
    STEP = "no password shown"
    for name, _, auth_password, _, priv_password, _ in V3_USERS:
        for secret in (auth_password, priv_password):
            if secret and (secret in shown or secret in answers):
                raise RuntimeError("the password of %s is shown" % name)


# name, vRouter and authentication password of the vSwitch operators (tenants).
TENANT_USERS = (("vs1op", "s1:default", "vs1pass-1"), ("vs2op", "s2:default", "vs2pass-1"))


def tenants(c):
    global STEP
    for vswitch in ("s1", "s2"):
        STEP = "the vSwitch " + vswitch
        ts.enter_new_vswitch(c, vswitch)
        c.sendline("end")
        c.expect(ts.ANY_PROMPT)
        c.sendline("configure")
        c.expect(ts.ANY_PROMPT)
    for name, vrouter, password in TENANT_USERS:
        STEP = "the user " + name
        got = ts.caught(c, "%s new %s usm profileName vSwitchOperator virtualization %s authenticationProtocol MD5 "
                           "authenticationPassword %s privacyProtocol none" % (USERS, name, vrouter, password))
        if not ts.succeeded(got):
            raise RuntimeError(repr(got[:500]).replace(password, "***"))
    STEP = "the vSwitch operators listed"
    shown = ts.caught(c, "show " + USERS)
    for name, vrouter, _ in TENANT_USERS:
        if not re.search(r"(?:^|\n)%s +usm +vSwitchOperator +%s +" % (name, vrouter), shown):
            raise RuntimeError("no user %s in %r" % (name, shown[:1500]))


def trap_state(c, admin, oper):
    """The notification process reaches `admin` and, within 30 s, `oper` (it moves on its next pass)."""
    global STEP
    STEP = "the notification process %s and %s" % (admin, oper)
    deadline = time.time() + 30
    while True:
        got = ts.shown(c, TRAPS, ts.ANY_PROMPT)
        if ts.field(got, "Admin State") == admin and ts.field(got, "Oper State") == oper:
            return
        if time.time() > deadline:
            raise RuntimeError(repr(got[:1500]))
        time.sleep(0.5)


def refused_with(c, line, text):
    """`line` refused with the message `text` (the CLI may wrap it over lines)."""
    global STEP
    STEP = line
    got = ts.caught(c, line)
    if ts.succeeded(got) or text not in " ".join(got.split()):
        raise RuntimeError(repr(got[:800]))


def destination_rows(c, *rows, count=None):
    """The show lists `rows` (patterns of whole lines) and, when given, `count` destinations."""
    global STEP
    STEP = "show " + DESTINATIONS
    got = ts.caught(c, "show " + DESTINATIONS)
    for row in rows:
        if not re.search(r"(?:^|\n)" + row + r" *\n", got):
            raise RuntimeError("no row %r in %r" % (row, got[:2500]))
    if count is not None and len(re.findall(r"(?:^|\n)\S+ +\d+\.\d+\.\d+\.\d+ +\d+ ", got)) != count:
        raise RuntimeError("not %d destinations in %r" % (count, got[:2500]))


def destinations(c):
    refused_with(c, DESTINATIONS + " new d0 ipaddress 127.0.0.1 username nobody version SNMPv2c", NO_USER)
    changed(c, DESTINATIONS + " new d1 ipaddress 127.0.0.1 username c-ro version SNMPv2c")
    changed(c, DESTINATIONS + " new d2 ipaddress 10.1.1.2 port 1162 username c-ro version SNMPv2c")
    changed(c, DESTINATIONS + " new d3 ipaddress 10.1.1.3 username c-rw version SNMPv1")
    destination_rows(c, r"d1 +127\.0\.0\.1 +162 +c-ro +SNMPv2c +defaultTrapd",
                     r"d2 +10\.1\.1\.2 +1162 +c-ro +SNMPv2c +defaultTrapd",
                     r"d3 +10\.1\.1\.3 +162 +c-rw +SNMPv1 +defaultTrapd", count=3)
    changed(c, DESTINATIONS + " d2 port 2162")
    changed(c, "no " + DESTINATIONS + " d3")
    destination_rows(c, r"d2 +10\.1\.1\.2 +2162 +c-ro +SNMPv2c +defaultTrapd", count=2)


def destinations_v3(c):
    changed(c, DESTINATIONS + " new v3 ipaddress 10.1.1.30 username v3md5 version SNMPv3")
    changed(c, DESTINATIONS + " v3 username v3sha")
    destination_rows(c, r"v3 +10\.1\.1\.30 +162 +v3sha +SNMPv3 +defaultTrapd", count=3)


def destinations_full(c):
    for n in range(2, 15):
        changed(c, DESTINATIONS + " new d%d ipaddress 10.1.2.%d username c-ro version SNMPv2c" % (n, n))
    refused_with(c, DESTINATIONS + " new d16 ipaddress 10.1.2.16 username c-ro version SNMPv2c",
                 "Maximum number of trap destinations exceeded.")
    destination_rows(c, count=15)


def main(mode, port, snmp_port=None):
    global STEP
    c = configuring(int(port))
    if mode == "fresh":
        STEP = "the fresh agent"
        expect_fields(c, ("Administrative State", "disabled"), ("SNMP Port", "161"), ("Audit Logging", "on"))
        expect_fields(c, ("Engine ID", "0x80007ED90302005E000010"), ("Engine Boots", "1"),
                      ("Objectid", "1.3.6.1.4.1.32473.2.165.5.2.0.6"), ("Services", "70"),
                      ("SNMP Max Message Size", "1450"), show="show switchServices snmp systemInfo")
        got = ts.shown(c, "show switchServices snmp systemInfo", ts.ANY_PROMPT)
        for name in ("Description", "Name"):
            if not re.search(r"(?:^|\n)%s: +Veyco Application Switch *\n" % name, got):
                raise RuntimeError("%s is not the system's in %r" % (name, got[:1500]))
    elif mode == "system":
        changed(c, "switchServices snmp systemInfo name lab-box contact ops@example.org")
        expect_fields(c, ("Name", "lab-box"), ("Contact", "ops@example.org"), show="show switchServices snmp systemInfo")
    elif mode == "stats":
        expect_fields(c, ("In Bad Community Names", snmp_port), show="show switchServices snmp stats")
    elif mode == "enable":
        changed(c, "switchServices snmp adminState enabled snmpPort " + snmp_port)
        expect_fields(c, ("Administrative State", "enabled"), ("SNMP Port", snmp_port))
    elif mode == "port":
        changed(c, "switchServices snmp snmpPort " + snmp_port)
        expect_fields(c, ("Administrative State", "enabled"), ("SNMP Port", snmp_port))
    elif mode == "keep":
        asked(c, "switchServices snmp adminState disabled", "n")
        expect_fields(c, ("Administrative State", "enabled"))
    elif mode == "disable":
        asked(c, "switchServices snmp adminState disabled", "y")
        expect_fields(c, ("Administrative State", "disabled"))
    elif mode == "communities":
        communities(c)
    elif mode == "users":
        users(c)
    elif mode == "v3users":
        v3users(c)
    elif mode == "tenants":
        tenants(c)
    elif mode == "save":
        STEP = "saveCfg"
        c.sendline("end")
        c.expect(ts.ANY_PROMPT)
        got = ts.caught(c, "saveCfg")
        if not got.endswith("0:") or "ERROR" in got:
            raise RuntimeError("saveCfg answered " + repr(got[:500]))
    elif mode == "snmpvirt":
        ts.in_management_vrouter(c)
        changed(c, "ip address ethMgmt.1 %s snmpVirt system:management" % snmp_port)
        STEP = "the managed vRouter listed"
        got = ts.caught(c, "show ip address")
        # The column is 16 characters wide: the vSwitch's part at least.
        if not re.search(r"(?:^|\n)ethMgmt\.1 +%s +\S+ +\S+ +system:\S* *\n" % re.escape(snmp_port), got):
            raise RuntimeError(repr(got[:1500]))
        c.sendline("end")
        c.expect(ts.ANY_PROMPT)
        c.sendline("configure")
        c.expect(ts.ANY_PROMPT)
        # A vSwitch administrator's user belongs to a vSwitch other than the system's.
        STEP = "the vSwitch vs1"
        ts.enter_new_vswitch(c, "vs1")
        c.sendline("end")
        c.expect(ts.ANY_PROMPT)
        c.sendline("configure")
        c.expect(ts.ANY_PROMPT)
        changed(c, "%s new c-vs community profileName vSwitchAdmin virtualization vs1:default" % USERS)
    elif mode == "traps":
        STEP = "the fresh notification process"
        expect_fields(c, ("Admin State", "disabled"), ("System Event Traps", "disabled"),
                      ("Authentication Failure Traps", "disabled"), ("Oper State", "down"), ("Traps Sent", "0"),
                      show=TRAPS)
    elif mode == "traps-enable":
        changed(c, "switchServices trap adminState enabled")
        trap_state(c, "enabled", "up")
    elif mode == "traps-keep":
        asked(c, "switchServices trap adminState disabled", "n", TRAP_QUESTION)
        trap_state(c, "enabled", "up")
    elif mode == "traps-disable":
        asked(c, "switchServices trap adminState disabled", "y", TRAP_QUESTION)
        trap_state(c, "disabled", "down")
    elif mode == "traps-events":
        changed(c, "switchServices trap systemEvtTraps enabled")
        expect_fields(c, ("System Event Traps", "enabled"), show=TRAPS)
        changed(c, "switchServices trap systemEvtTraps disabled")
        expect_fields(c, ("System Event Traps", "disabled"), show=TRAPS)
    elif mode == "traps-system-events":
        changed(c, DESTINATIONS + " r2 filter defaultSyslog")
        changed(c, "switchServices trap systemEvtTraps enabled")
        expect_fields(c, ("System Event Traps", "enabled"), show=TRAPS)
    elif mode == "destinations":
        destinations(c)
    elif mode == "destinations-v3":
        destinations_v3(c)
    elif mode == "destinations-full":
        destinations_full(c)
    elif mode == "destinations-listed":
        destination_rows(c, r"d14 +10\.1\.2\.14 +162 +c-ro +SNMPv2c +defaultTrapd",
                         r"v3 +10\.1\.1\.30 +162 +v3sha +SNMPv3 +defaultTrapd", count=15)
    elif mode == "destinations-target":
        refused_with(c, DESTINATIONS + " new %s ipaddress 10.1.1.9 username c-ro version SNMPv2c" % snmp_port,
                     "The snmpTargetAddrTable has an entry with this index. Pick a different index")
    elif mode == "trap-receiver":
        changed(c, DESTINATIONS + " new r2 ipaddress 127.0.0.1 port %s username c-ro version SNMPv2c" % snmp_port)
        changed(c, DESTINATIONS + " new r1 ipaddress 127.0.0.1 port %s username c-rw version SNMPv1" % snmp_port)
        changed(c, "switchServices trap authTraps enabled")
        changed(c, "switchServices trap adminState enabled")
        trap_state(c, "enabled", "up")
    elif mode == "trap-receiver-v2c":
        changed(c, DESTINATIONS + " new r2 ipaddress 127.0.0.1 port %s username c-ro version SNMPv2c" % snmp_port)
        changed(c, "switchServices trap adminState enabled")
        trap_state(c, "enabled", "up")
    elif mode == "link-traps":
        ts.in_management_vrouter(c)
        changed(c, "interfaces %s linkUpDownTrap enabled" % MANAGEMENT_INTERFACE)
        STEP = "the interface's link traps listed"
        c.sendline("rows 0")
        c.expect(ts.ANY_PROMPT)
        got = ts.caught(c, "show interfaces verbose")
        if not re.search(r"(?:^|\n)Interface +%s *\n(?:[^\n]+\n)*?Link Traps +enabled *\n"
                         % re.escape(MANAGEMENT_INTERFACE), got):
            raise RuntimeError(repr(got[:3000]))
    elif mode == "trap-receiver-v3":
        changed(c, DESTINATIONS + " new r3 ipaddress 127.0.0.1 port %s username v3sha version SNMPv3" % snmp_port)
    elif mode == "traps-on":
        changed(c, "switchServices trap authTraps enabled")
        changed(c, "switchServices trap adminState enabled")
        trap_state(c, "enabled", "up")
    elif mode == "traps-sent":
        STEP = "at least %s traps sent" % snmp_port
        got = ts.shown(c, TRAPS, ts.ANY_PROMPT)
        sent = ts.field(got, "Traps Sent")
        if not sent or not sent.isdigit() or int(sent) < int(snmp_port):
            raise RuntimeError(repr(got[:1500]))
    elif mode == "destinations-gone":
        STEP = "no %s %s" % (DESTINATIONS, snmp_port)
        got = ts.caught(c, "no %s %s" % (DESTINATIONS, snmp_port))
        if not ts.succeeded(got) or "may not been have cleaned up properly" not in " ".join(got.split()):
            raise RuntimeError(repr(got[:800]))

    else:
        raise RuntimeError("unknown mode " + mode)
    c.sendline("exit")
    print("OK")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except Exception as e:  # noqa: BLE001 - the test prints the step that failed
        print("FAILED %s: %s" % (STEP, e))
        time.sleep(0)
