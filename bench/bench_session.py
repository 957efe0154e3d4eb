"""What the transfer benchmarks' CLI sessions share (tftp_session.py, ftp_bench_session.py): the set-up,
"ready" or why not, then the lines of standard input run and answered one by one. The caller puts
KIOSK_TEST_DIR on the path first."""
import sys

import telnet_session as ts


def serve(set_up, what, whole):
    """Runs `set_up` (the session, set up), printing "FAILED <what>: <cause>" when it fails, else "ready"; then
    runs each line of standard input, answered "ok" when `whole` holds for what it printed, else "failed: " and
    the end of that. The session once the input ended; None after a failure."""
    try:
        c = set_up()
    except Exception as e:  # the benchmark prints what went wrong
        print("FAILED " + what + ": " + type(e).__name__ + ": " + str(e)[:2000], flush=True)
        return None
    print("ready", flush=True)
    for line in sys.stdin:
        c.sendline(line.rstrip("\n"))
        c.expect(ts.ANY_PROMPT, timeout=600)
        printed = c.before.replace("\r", "")
        print("ok" if whole(printed) else "failed: " + repr(printed[-500:]), flush=True)
    return c
