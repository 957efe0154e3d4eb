"""The operator's on-demand health-check tests over Debian's telnet (the kiosk suites' session steps).

shc_telnet_session.py PORT SERVER_PORT CLOSED_PORT: op makes the vSwitch "h1" in the configuration mode,
enters its mode, creates the TCP profile "tcp1" and the HTTP profile "web1" (request "GET /") there once
the vSwitch's health checker takes them, then runs "loadBalance healthCheckTest" with tcp1 and with web1
against 127.0.0.1:SERVER_PORT, with tcp1 against 127.0.0.1:CLOSED_PORT, and with a profile that does not
exist. Prints, for each test, "== <profile> <port>" and what the session showed up to the next prompt (the
command's echo, wrapped at the terminal's width, and its answer);
"FAILED <step>: <cause>" when a step went wrong.
"""
import os
import sys

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

VSWITCH_PROMPT = "\n\r?veyco\\(config-vSwitch-h1\\)# "


def profile(c, line):
    """Creates a profile with `line`, tried again while the vSwitch's realm master does not serve yet."""
    got = ts.wait_for_command(c, line, 120)
    if "\n0:" not in "\n" + got:  # the echo of a long line wraps before it
        raise RuntimeError(line + ": " + repr(got))


def main():
    port, server, closed = sys.argv[1:4]
    step = "login"
    try:
        c = ts.op_configuring(int(port))
        step = "the vSwitch"
        ts.enter_new_vswitch(c, "h1")
        step = "the profiles"
        profile(c, "loadBalance healthCheckProfile new tcp1 type TCP")
        profile(c, 'loadBalance healthCheckProfile new web1 type HTTP requestString "GET /"')
        step = "the tests"
        for name, target in (("tcp1", server), ("web1", server), ("tcp1", closed), ("nothing", server)):
            c.sendline("loadBalance healthCheckTest %s realServerAddress 127.0.0.1 realServerPort %s" % (name, target))
            c.expect(VSWITCH_PROMPT, timeout=90)
            print("== %s %s" % (name, target))
            print(c.before.replace("\r", ""))
        c.sendline("exit")
        c.close()
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + step + ": " + type(e).__name__ + ": " + str(e)[:2000])


main()
