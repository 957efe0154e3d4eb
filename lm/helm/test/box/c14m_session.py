"""The control point's status and a vSwitch of the operator's, over Debian's telnet in the running box (the kiosk
suites' session steps).

c14m_session.py status PORT OUT: op logs in, enters the enable mode, turns the debug commands on ("dbg on")
and shows "switchServices quorlan debug status" once the command is there (helm's document reaches the
CLI after the box is up); the listing goes to OUT.
c14m_session.py create PORT NAME: op creates the vSwitch NAME with a service bandwidth on each function card in the
configuration mode, confirming each, and sees it listed up.
c14m_session.py share PORT NAME:PERCENT: op sets the guaranteed minimum of NAME's service bandwidth on function card 1.
c14m_session.py delete PORT NAME: op deletes the vSwitch NAME, confirms, and sees it gone from the listing
once the answer came (roster answers when the vSwitch's processes ended and each slice scrubbed it).
c14m_session.py templates PORT NAME:OUT: op turns the debug commands on and, in the vSwitch NAME's configuration
mode, shows "loadBalance debug tcbTemplates" once it lists a row; the listing goes to OUT.
c14m_session.py resources PORT NAME:OUT: op turns the debug commands on and shows the slices' pools
("switchServices quorlan debug resources") and, in the vSwitch NAME, its classes ("resource debug serviceEngine");
both listings go to OUT.
c14m_session.py policy PORT NAME:OUT: the same for the policy memory: the slices' pools ("switchServices quorlan debug
policyMemory") and, in the vSwitch NAME, its most pages and its block's ("resource debug policyMemory"); NAME "-":
the slices' alone.
c14m_session.py summary PORT -:OUT: the slices' summary counters ("switchServices quorlan statistics summary").
c14m_session.py statistics PORT -:OUT: the slices' counters by group ("switchServices quorlan statistics group").
c14m_session.py groups PORT OUT: op turns the debug commands on and, in the configuration mode, sets the private
share of card 1's SMMPage group 0 to 60 beside group 1's 50 (what the CLI answers kept), then to 30, and its
TCBTemplates group 0 to 50; the groups' listing ("switchServices quorlan debug resources group") then goes to OUT
after the answer's line.
c14m_session.py group PORT CARD,TYPE,GROUP,PERCENT:OUT: the same for one group's private share alone (e.g.
functionCard1,TCPControlBlocks,1,25), the listing to OUT.
c14m_session.py syslog PORT HOST_PORT: the kiosk suites' syslog host 127.0.0.2 HOST_PORT (filter defaultSyslog).
Each prints OK, or "FAILED <step>: <cause>".
"""
import os
import sys
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

STATUS = "show switchServices quorlan debug status"
STEP = "login"


def status(port, out):
    global STEP
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    for line in ("rows 0", "enable", "dbg on"):  # nothing paged; the debug words offered
        STEP = line
        c.sendline(line)
        c.expect(ts.ANY_PROMPT)
        if "ERROR" in c.before:
            raise RuntimeError(c.before[-300:])
    STEP = STATUS
    got = ts.wait_for_command(c, STATUS, 120)
    listing, caught, _ = ("\n" + got).rpartition("\n0:")
    if not caught or "ERROR" in got:
        raise RuntimeError(got[-500:])
    with open(out, "w") as f:
        f.write(listing)
    STEP = "logout"
    c.sendline("exit")  # to the exec mode
    c.expect(ts.ANY_PROMPT)
    c.sendline("exit")
    ts.closes(c)


def vswitch_rows(c):
    """The "Name" and "Oper State" lines that show vSwitch lists."""
    got = ts.wait_for_command(c, "show vSwitch", 120)
    return [line.strip() for line in got.split("\n") if line.startswith(("Name ", "Oper State "))]


CONFIG_PROMPT = "\n\r?veyco\\(config[^\r\n]*\\)# "
QUESTION = "\\(y or n\\): "


def typed(c, line, seconds):
    """`line` typed in a configuration mode, each question it asks answered y; what came before the next
    prompt (roster's dots while a vSwitch's processes start among it)."""
    c.sendline(line)
    said = ""
    while c.expect([CONFIG_PROMPT, QUESTION], timeout=seconds) == 1:
        said += c.before
        c.sendline("y")
    said += c.before
    if "ERROR" in said:
        raise RuntimeError(said[-500:])
    return said


def create(port, name):
    global STEP
    c = ts.op_configuring(port)
    STEP = "before the create"
    if "Name        system" not in vswitch_rows(c):
        raise RuntimeError("no vSwitch system")
    for line in ("vSwitch new " + name, "vSwitch " + name,
                 "resource serviceBandwidth new functionCard1 absoluteMaxPercent 100",
                 "resource serviceBandwidth new functionCard2 absoluteMaxPercent 100", "exit"):
        STEP = line
        typed(c, line, 180)
    STEP = "the vSwitch made"
    rows = vswitch_rows(c)
    if "Name        " + name not in rows or "Oper State  up" not in rows[rows.index("Name        " + name):][:2]:
        raise RuntimeError("show vSwitch: " + repr(rows))
    ts.leave(c)


def share(port, name_percent):
    """NAME:PERCENT: the guaranteed minimum of the vSwitch NAME on function card 1 set to PERCENT."""
    global STEP
    name, percent = name_percent.split(":")
    c = ts.op_configuring(port)
    for line in ("vSwitch " + name, "resource serviceBandwidth functionCard1 guaranteedMinPercent " + percent, "exit"):
        STEP = line
        typed(c, line, 120)
    ts.leave(c)


def delete(port, name):
    global STEP
    c = ts.op_configuring(port)
    STEP = "delete vSwitch " + name
    typed(c, "delete vSwitch " + name, 240)
    STEP = "the vSwitch gone"
    rows = vswitch_rows(c)
    if "Name        " + name in rows or "Name        system" not in rows:
        raise RuntimeError("show vSwitch: " + repr(rows))
    ts.leave(c)


def templates(port, name_out):
    global STEP
    name, out = name_out.split(":", 1)
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    for line in ("rows 0", "enable", "dbg on", "configure", "vSwitch " + name):
        STEP = line
        c.sendline(line)
        c.expect(ts.ANY_PROMPT)
        if "ERROR" in c.before:
            raise RuntimeError(c.before[-300:])
    STEP = "show loadBalance debug tcbTemplates"
    deadline = time.monotonic() + 120
    empty = "This table is currently empty"
    got = ts.wait_for_command(c, STEP, 120, empty=empty)
    while got.startswith(empty) and time.monotonic() < deadline:  # row 0 comes once the replay ended
        time.sleep(0.5)
        got = ts.wait_for_command(c, STEP, 120, empty=empty)
    listing, caught, _ = ("\n" + got).rpartition("\n0:")
    if not caught or "ERROR" in got:
        raise RuntimeError(got[-500:])
    with open(out, "w") as f:
        f.write(listing)
    ts.leave(c)


# The slices' listing and the vSwitch's of the mode "resources" (the buffer managers') and "policy" (the policy
# memory's).
LISTINGS = {"resources": ("show switchServices quorlan debug resources", "show resource debug serviceEngine"),
            "policy": ("show switchServices quorlan debug policyMemory", "show resource debug policyMemory"),
            "summary": ("show switchServices quorlan statistics summary", ""),
            "groups": ("show switchServices quorlan statistics group", "")}


def resources(port, name_out, listed="resources"):
    global STEP
    name, out = name_out.split(":", 1)
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    listings = []
    slices, vswitch = LISTINGS[listed]
    in_vswitch = ("vSwitch " + name, vswitch) if name != "-" else ()
    for line in ("rows 0", "enable", "dbg on", "configure", slices) + in_vswitch:
        STEP = line
        if line.startswith("show "):
            got = ts.wait_for_command(c, line, 120)
            listing, caught, _ = ("\n" + got).rpartition("\n0:")
            if not caught or "ERROR" in got:
                raise RuntimeError(got[-500:])
            listings.append(listing)
            continue
        c.sendline(line)
        c.expect(ts.ANY_PROMPT)
        if "ERROR" in c.before:
            raise RuntimeError(c.before[-300:])
    with open(out, "w") as f:
        f.write("\n".join(listings))
    ts.leave(c)


GROUPS = "switchServices quorlan debug resources group"


def in_groups(port):
    """op logged in, the debug commands on, in the configuration mode once the groups' document is there."""
    global STEP
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    for line in ("rows 0", "enable", "dbg on", "configure"):
        STEP = line
        c.sendline(line)
        c.expect(ts.ANY_PROMPT)
        if "ERROR" in c.before:
            raise RuntimeError(c.before[-300:])
    STEP = "show " + GROUPS
    ts.wait_for_command(c, STEP, 120)  # the document is there
    return c


def change_groups(c, changes):
    global STEP
    for change in changes:
        STEP = GROUPS + " " + change
        c.sendline(STEP)
        c.expect(ts.ANY_PROMPT, timeout=60)
        if "ERROR" in c.before:
            raise RuntimeError(c.before[-300:])


def groups_listing(c):
    global STEP
    STEP = "show " + GROUPS
    got = ts.wait_for_command(c, STEP, 120)
    listing, caught, _ = ("\n" + got).rpartition("\n0:")
    if not caught or "ERROR" in got:
        raise RuntimeError(got[-500:])
    return listing


def groups(port, out):
    global STEP
    c = in_groups(port)
    STEP = GROUPS + " functionCard1 SMMPage 0 percentPrivate 60"
    c.sendline(STEP)
    c.expect(ts.ANY_PROMPT, timeout=60)
    refused = [line for line in c.before.replace("\r", "").split("\n") if line.startswith("ERROR")]
    change_groups(c, ("functionCard1 SMMPage 0 percentPrivate 30", "functionCard1 TCBTemplates 0 percentPrivate 50"))
    listing = groups_listing(c)
    with open(out, "w") as f:
        f.write((refused[0] if refused else "no refusal") + "\n" + listing)
    ts.leave(c)


def group(port, share_out):
    share, out = share_out.split(":", 1)
    card, kind, number, percent = share.split(",")
    c = in_groups(port)
    change_groups(c, (" ".join((card, kind, number, "percentPrivate", percent)),))
    listing = groups_listing(c)
    with open(out, "w") as f:
        f.write(listing)
    ts.leave(c)


def main():
    mode, port, word = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    modes = {"status": status, "syslog": ts.mode_syslog, "create": create, "share": share,
             "delete": delete, "templates": templates,
             "resources": resources, "policy": lambda port, word: resources(port, word, "policy"),
             "groups": groups, "group": group, "summary": lambda port, word: resources(port, word, "summary"),
             "statistics": lambda port, word: resources(port, word, "groups")}
    try:
        if mode not in modes:
            raise RuntimeError("no mode " + mode)
        modes[mode](port, word)
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + STEP + ": " + type(e).__name__ + ": " + str(e)[:2000])
        return
    print("OK")


if __name__ == "__main__":
    main()
