"""The operator's show of corral's rows over Debian's telnet while modules are killed (the kiosk suites' steps).

corral_telnet_session.py PORT MARKERS ROUNDS: op logs in, enters the enable mode of the vSwitch "c1" and
shows the summary of its services (which the vSwitch's corral answers) until it answers; then writes
MARKERS/ready. For each round n from 0, it waits for the file MARKERS/back.<n> (the test writes it once a
killed module has joined the box again), then shows the summary again and again until it answers, and
prints "answered <n> <seconds since the file>"; at the end "summary <the last answer, lines joined by |>".
It stops once MARKERS/stop is there (the test's end). Prints "FAILED <step>: <cause>" when a step went
wrong.
"""
import os
import sys
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

SUMMARY = "show loadBalance summary"


def listed(got):
    """Whether the vSwitch's corral answered the summary of its services."""
    return "\n0:" in "\n" + got


def main():
    port, markers, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    stop = os.path.join(markers, "stop")
    step = "login"
    try:
        c = ts.login(int(port), "op", ts.PASSWORDS["op"])
        c.expect(ts.PROMPT)
        c.sendline("enable")
        c.expect("\n\r?veyco# ")
        step = "the vSwitch's mode"
        c.sendline("vSwitch c1")
        c.expect("\n\r?veyco\\(vSwitch-c1\\)# ")
        step = "the first show"
        got = ts.wait_for_command(c, SUMMARY, 120)
        if not listed(got):
            raise RuntimeError(repr(got))
        open(os.path.join(markers, "ready"), "w").close()
        for n in range(rounds):
            step = "round %d" % n
            back = os.path.join(markers, "back.%d" % n)
            deadline = time.monotonic() + 300
            while not os.path.exists(back):
                if time.monotonic() > deadline or os.path.exists(stop):
                    raise RuntimeError("no " + back)
                time.sleep(0.02)  # between two looks
            since = time.monotonic()
            while not listed(got := ts.caught(c, SUMMARY)):
                if time.monotonic() - since > 60 or os.path.exists(stop):
                    raise RuntimeError(repr(got))
                time.sleep(0.05)  # between two shows
            print("answered %d %.2f" % (n, time.monotonic() - since), flush=True)
        print("summary " + got.replace("\n", "|"), flush=True)
        c.close()
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + step + ": " + type(e).__name__ + ": " + str(e)[:2000], flush=True)


main()
