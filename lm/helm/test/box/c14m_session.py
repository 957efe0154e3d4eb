"""The control point's status over Debian's telnet in the running box (the kiosk suites' session steps).

c14m_session.py status PORT OUT: op logs in, enters the enable mode, turns the debug commands on ("dbg on")
and shows "switchServices quorlan debug status" once the command is there (helm's document reaches the
CLI after the box is up); the listing goes to OUT. Prints OK, or "FAILED <step>: <cause>".
"""
import os
import sys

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


def main():
    mode, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        if mode != "status":
            raise RuntimeError("no mode " + mode)
        status(port, out)
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + STEP + ": " + type(e).__name__ + ": " + str(e)[:2000])
        return
    print("OK")


if __name__ == "__main__":
    main()
