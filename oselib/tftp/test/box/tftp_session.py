"""The TFTP client of the running box as op meets it over Debian's telnet, against Debian's tftpd-hpa.

tftp_session.py transfer TELNET_PORT SERVER FLASH SERVED: op's "switchServices tftp" lines against the
in.tftpd on SERVER (port 69) that serves SERVED: a put of /x.cfg alone is refused before any transfer;
a get of dir/file.bin stores FLASH/dist/file.bin, one with the destination /ftl0/images/ stores
FLASH/images/file.bin; a put of /ftl0/x.cfg with the destination backup/ sends SERVED/backup/x.cfg;
each compared, and each telling its progress and result lines as they come. A get of big.bin
interrupted with Ctrl-C once it told its progress ends at once and leaves no FLASH/dist/big.bin; a
get into the destination /ftl0/again.bin then names that file. Prints OK, or "FAILED <step>:
<cause>".
"""
import os
import sys
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

STEP = "login"


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def ran(c, line, seconds=120):
    """`line` in the session: what it printed up to the next prompt, line ends as "\\n"."""
    global STEP
    STEP = line
    c.sendline(line)
    c.expect(ts.ANY_PROMPT, timeout=seconds)
    return c.before.replace("\r", "")


def refused_until_known(c, line, seconds=120):
    """Runs `line` until the CLI knows the command (it builds it once the broker has its document); what
    it printed at last."""
    deadline = time.monotonic() + seconds
    while True:
        got = ran(c, line)
        if "command not found" not in got or time.monotonic() > deadline:
            return got
        time.sleep(0.5)


def expect_in(got, *texts):
    for text in texts:
        if text not in got:
            raise RuntimeError("no %r in %r" % (text, got[-1500:]))


def same(path, expected, got):
    if not os.path.exists(path) or contents(path) != contents(expected):
        raise RuntimeError("%s differs from %s: %r" % (path, expected, got[-1500:]))


def mode_transfer(port, server, flash, served):
    global STEP
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    tftp = "switchServices tftp host %s " % server
    got = refused_until_known(c, tftp + "direction put source /x.cfg")
    expect_in(got, "command failed")

    got = ran(c, tftp + "direction get source dir/file.bin")
    expect_in(got, "Received 100000 bytes in ",
              "Successfully transferred 'dir/file.bin' from %s into '/ftl0/dist/file.bin'." % server)
    same(os.path.join(flash, "dist", "file.bin"), os.path.join(served, "dir", "file.bin"), got)

    got = ran(c, tftp + "direction get source dir/file.bin destination /ftl0/images/")
    expect_in(got, "into '/ftl0/images/file.bin'.")
    same(os.path.join(flash, "images", "file.bin"), os.path.join(served, "dir", "file.bin"), got)

    got = ran(c, tftp + "direction put source /ftl0/x.cfg destination backup/")
    expect_in(got, "Successfully transferred '/ftl0/x.cfg' to %s into 'backup/x.cfg'." % server)
    same(os.path.join(served, "backup", "x.cfg"), os.path.join(flash, "x.cfg"), got)

    STEP = "interrupted"
    c.sendline(tftp + "direction get source big.bin")
    c.expect("bytes received ", timeout=120)
    c.sendcontrol("c")
    c.expect(ts.ANY_PROMPT, timeout=30)
    if "Successfully" in c.before:
        raise RuntimeError("the transfer ended by itself: " + repr(c.before[-1500:]))
    deadline = time.monotonic() + 30
    while os.path.exists(os.path.join(flash, "dist", "big.bin")):
        if time.monotonic() > deadline:
            raise RuntimeError("the interrupted download left its part")
        time.sleep(0.2)
    STEP = "a destination file"
    got = ran(c, tftp + "direction get source dir/file.bin destination /ftl0/again.bin")
    expect_in(got, "into '/ftl0/again.bin'.")
    c.sendline("exit")
    c.close()


if __name__ == "__main__":
    ts.main(globals())
