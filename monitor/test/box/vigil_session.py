"""The RMON alarm monitor of the running box as op meets it over Debian's telnet.

vigil_session.py alarm TELNET_PORT: a fresh box's monitor is disabled and down; op enables it in the
configuration mode and it comes up; in debug mode, the box's rows module holds row 1 of "debug rmonTestTable" with
counter32 3000; op's monitor command on that row makes an absoluteValue alarm on counter32 (rising 2500,
falling 1500, poll and alarm every 5 s), which "vigil alarm" lists; "vigil alarm result" shows the
row's sample.
vigil_session.py watch TELNET_PORT TABLE FIELD: op enables the monitor and, in debug mode, makes an
absoluteValue alarm on FIELD of every row of TABLE (its display name), polled every 5 s (the benchmark's).
Prints OK, or "FAILED <step>: <cause>".
"""
import os
import re
import sys
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

STEP = "login"
MONITOR = ("monitor debug rmonTestTable 1 counter32 alarm risingThreshold 2500 fallingThreshold 1500 "
           "pollInterval 5 alarmInterval 5 sampleType absoluteValue")


def shown(c, line):
    """What `line` printed, every page of it, line ends as "\\n"."""
    c.sendline(line)
    got = ""
    while c.expect([re.escape(ts.MORE), ts.ANY_PROMPT], timeout=60) == 0:
        got += c.before
        c.send(" ")
    return (got + c.before).replace("\r", "")


def until(c, line, text, seconds=90):
    """Shows `line` until what it prints holds `text`; what it printed at last."""
    deadline = time.monotonic() + seconds
    while True:
        got = shown(c, line)
        if text in got:
            return got
        if time.monotonic() > deadline:
            raise RuntimeError("%r not in %r" % (text, got[:1500]))
        time.sleep(0.5)


def enabled(port):
    """A session of op in the enable mode once op enabled the fresh box's monitor and it came up."""
    global STEP
    c = ts.in_mode(port, "enable")
    STEP = "show vigil"
    ts.wait_for_command(c, "show vigil", 120)
    got = shown(c, "show vigil")
    if ts.field(got, "Administrative State") != "disabled" or ts.field(got, "Operational Status") != "down":
        raise RuntimeError(repr(got[:1000]))
    STEP = "enabled"
    c.sendline("configure")
    c.expect(ts.ANY_PROMPT)
    got = ts.caught(c, "vigil adminState enabled")
    if not ts.succeeded(got):
        raise RuntimeError(repr(got[:500]))
    c.sendline("exit")
    c.expect(ts.ANY_PROMPT)
    until(c, "show vigil", "up")
    return c


def mode_watch(port, table, field):
    """An absoluteValue alarm on `field` of every row of `table` (by its display name), polled every 5 s."""
    global STEP
    c = enabled(port)
    c.sendline("dbg on")
    c.expect(ts.ANY_PROMPT)
    STEP = "vigil debug alarm new"
    got = ts.caught(c, "vigil debug alarm new 1 tableName %s fieldName %s risingThreshold 2000000000 "
                       "fallingThreshold 1 pollInterval 5 alarmInterval 5 sampleType absoluteValue" % (table, field))
    if not ts.succeeded(got):
        raise RuntimeError(repr(got[:800]))
    STEP = "show vigil alarm"
    got = until(c, "show vigil alarm", "Index")
    if ts.field(got, "Index") != "1":
        raise RuntimeError(repr(got[:1500]))
    c.sendline("exit")
    c.close()


def mode_alarm(port):
    global STEP
    c = enabled(port)
    STEP = "the test table's row"
    # The debug commands are shown in debug mode.
    c.sendline("dbg on")
    c.expect(ts.ANY_PROMPT)
    until(c, "show debug rmonTestTable", "3000", 120)
    STEP = "monitor"
    got = ts.caught(c, MONITOR)
    if not ts.succeeded(got):
        raise RuntimeError(repr(got[:800]))
    STEP = "show vigil alarm"
    got = until(c, "show vigil alarm", "counter32")
    for text in ("debug rmonTestTable", "2500", "1500", "absoluteValue"):
        if text not in got:
            raise RuntimeError("%r not in %r" % (text, got[:1500]))
    STEP = "show vigil alarm result"
    until(c, "show vigil alarm result", "3000", 60)
    STEP = "the rising alarm counted"
    got = until(c, "show vigil alarm", "Rising Alarm Generated Count", 60)
    deadline = time.monotonic() + 60
    while ts.field(got, "Rising Alarm Generated Count") in (None, "0", "N/A"):
        if time.monotonic() > deadline:
            raise RuntimeError(repr(got[:3000]))
        time.sleep(1)
        got = shown(c, "show vigil alarm")
    c.sendline("exit")
    c.close()


if __name__ == "__main__":
    ts.main(globals())
