"""The FTP client of the running box as op meets it over Debian's telnet, against Debian's pyftpdlib.

ftp_session.py commands TELNET_PORT FTP_PORT FLASH SERVED: pyftpdlib serves SERVED on 127.0.0.1:FTP_PORT
to "op" (every right) while op's "switchServices ftp" lines run: a get before any open is refused with
the table's message; an open (its lines as they come, never the password), a second one refused; gets
by the remote name into FLASH/dist and under a local name, in both modes, passive and active, each
compared; a put by the local name only; a get to "-" shows the file; ls, dir, nlist; mget, mdelete and
mput over many files; lcd without a directory; a get interrupted with Ctrl-C, after which the session
goes on; bye ends it; a refused password keeps the session until quit. Prints OK, or "FAILED <step>:
<cause>".
"""
import logging
import os
import sys
import threading
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
sys.path.insert(0, os.environ["TFTP_TEST_DIR"])
import telnet_session as ts  # noqa: E402
import tftp_session as tt  # noqa: E402

from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

NOT_OPEN = "An FTP session is not open. Use the 'open' command to create a session."
ALREADY_OPEN = "An FTP session is already open. Issue a different FTP command or close the session."


def served_at_last(c, line, seconds=120):
    """Runs `line` until the CLI knows the command and its table has its owner (the client's process
    registers its tables as it starts); what it printed at last."""
    deadline = time.monotonic() + seconds
    while True:
        got = tt.refused_until_known(c, line, seconds)
        if "currently unavailable" not in got or time.monotonic() > deadline:
            return got
        time.sleep(0.5)


def serve(port, served):
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user("op", ts.PASSWORDS["op"], served, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    # 8 MiB a second: the interrupted download still runs when Ctrl-C comes.
    throttled = ThrottledDTPHandler
    throttled.read_limit = throttled.write_limit = 8 << 20
    handler.dtp_handler = throttled
    server = FTPServer(("127.0.0.1", port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def refused(got, message):
    """The CLI's answer naming the table's message (wrapped at its width)."""
    tt.expect_in(" ".join(got.split()), "ERROR: action failed: " + message)


def mode_commands(port, ftp_port, flash, served):
    serve(int(ftp_port), served)
    dist = os.path.join(flash, "dist")
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    ftp = "switchServices ftp "
    refused(served_at_last(c, ftp + "get remote b.bin"), NOT_OPEN)

    opening = ftp + "open host 127.0.0.1 user op password %s port %s" % (ts.PASSWORDS["op"], ftp_port)
    got = tt.ran(c, opening)
    tt.expect_in(got, "Connected to 127.0.0.1.", "230 ", "215 ")
    if "\n" + ts.PASSWORDS["op"] in got or "PASS " + ts.PASSWORDS["op"] in got:
        raise RuntimeError("the password was shown: %r" % got)
    refused(tt.ran(c, opening), ALREADY_OPEN)

    tt.expect_in(tt.ran(c, ftp + "binary"), "200 ")
    got = tt.ran(c, ftp + "get remote b.bin")
    tt.expect_in(got, "Received 300000 bytes in ", "226 ")
    tt.same(os.path.join(dist, "b.bin"), os.path.join(served, "b.bin"), got)
    tt.expect_in(tt.ran(c, ftp + "passive"), "Passive mode on.")
    got = tt.ran(c, ftp + "get remote b.bin local /ftl0/copy.bin")
    tt.same(os.path.join(flash, "copy.bin"), os.path.join(served, "b.bin"), got)
    tt.expect_in(tt.ran(c, ftp + "ascii"), "200 ")
    got = tt.ran(c, ftp + "put local /ftl0/dist/up.cfg")
    tt.expect_in(got, "226 ")
    tt.same(os.path.join(served, "up.cfg"), os.path.join(dist, "up.cfg"), got)
    tt.expect_in(tt.ran(c, ftp + "get remote a.txt local -"), "alpha")
    tt.expect_in(tt.ran(c, ftp + "passive"), "Passive mode off.")
    for listing in ("ls", "dir"):
        tt.expect_in(tt.ran(c, ftp + listing), "up.cfg", "b.bin", "-rw")
    tt.expect_in(tt.ran(c, ftp + "nlist"), "up.cfg\n", "many\n")

    tt.STEP = "many files"
    tt.expect_in(tt.ran(c, ftp + "binary"), "200 ")
    tt.expect_in(tt.ran(c, ftp + "cd directory many"), "250 ")
    got = tt.ran(c, ftp + "mget file .")
    for n in range(3):
        tt.same(os.path.join(dist, "m%d.txt" % n), os.path.join(served, "many", "m%d.txt" % n), got)
    got = tt.ran(c, ftp + "mdelete file .")
    tt.expect_in(got, "File m0.txt deleted.", "File m2.txt deleted.")
    if os.listdir(os.path.join(served, "many")):
        raise RuntimeError("mdelete left %r" % os.listdir(os.path.join(served, "many")))
    got = tt.ran(c, ftp + "mput file m*.txt")
    for n in range(3):
        tt.same(os.path.join(served, "many", "m%d.txt" % n), os.path.join(dist, "m%d.txt" % n), got)
    tt.expect_in(tt.ran(c, ftp + "cdup"), "250 ")
    tt.expect_in(tt.ran(c, ftp + "lcd"), "Local directory now /ftl0/dist")
    tt.expect_in(tt.ran(c, ftp + "pwd"), '257 "/"')

    tt.STEP = "interrupted"
    c.sendline(ftp + "get remote big.bin")
    c.expect("bytes received ", timeout=120)
    c.sendcontrol("c")
    c.expect(ts.ANY_PROMPT, timeout=60)
    if "Received 67108864 bytes" in c.before:
        raise RuntimeError("the transfer ended by itself: " + repr(c.before[-1500:]))
    tt.expect_in(tt.ran(c, ftp + "pwd"), '257 "/"')

    tt.expect_in(tt.ran(c, ftp + "bye"), "221 ")
    refused(tt.ran(c, ftp + "pwd"), NOT_OPEN)

    tt.STEP = "refused password"
    got = tt.ran(c, ftp + "open host 127.0.0.1 user op password %s port %s" % (ts.WRONG, ftp_port))
    tt.expect_in(got, "530 ")
    refused(tt.ran(c, opening), ALREADY_OPEN)
    # Not logged in, the session sends no QUIT, and ends all the same.
    tt.ran(c, ftp + "quit")
    tt.expect_in(tt.ran(c, opening), "230 ")
    tt.expect_in(tt.ran(c, ftp + "close"), "221 ")
    c.sendline("exit")
    c.close()


if __name__ == "__main__":
    # The helpers' module keeps the step that failed.
    tt.mode_commands = mode_commands
    ts.main(tt.__dict__)
