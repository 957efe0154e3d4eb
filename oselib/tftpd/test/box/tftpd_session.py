"""The TFTP server of the running box as op meets it over Debian's telnet, with Debian's tftp (tftp-hpa).

tftpd_session.py serve TELNET_PORT TFTP_PORT FLASH NEW_PORT: a fresh box's server is disabled and down;
op enables it in the configuration mode and it comes up; tftp gets FLASH/dist/box.bin in octet mode and
FLASH/dist/lines.txt in netascii mode and puts a file back, each compared; the server's totals count the sessions. A client
that acknowledges slowly holds a session, which the sessions' show lists as up; disabling the server
asks its question and, answered "y", ends the session and brings the server down. Enabled again on
NEW_PORT (the question again), tftp gets the file there. Prints OK, or "FAILED <step>: <cause>".
"""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
import telnet_session as ts  # noqa: E402

STEP = "login"
QUESTION = "This will terminate all current tftp sessions and disable tftp access to the switch."


def status(c):
    return ts.shown(c, "show switchServices tftpd", ts.ANY_PROMPT)


def until(c, name, value, seconds=60):
    """Shows the server until its `name` is `value`; the show at last."""
    deadline = time.monotonic() + seconds
    while True:
        got = status(c)
        if ts.field(got, name) == value:
            return got
        if time.monotonic() > deadline:
            raise RuntimeError("%s is not %s in %r" % (name, value, got[:1500]))
        time.sleep(0.5)


def expect_fields(got, *pairs):
    for name, value in pairs:
        if ts.field(got, name) != value:
            raise RuntimeError("%s is not %s in %r" % (name, value, got[:1500]))


def tftp(port, mode, command, cwd):
    """Debian's tftp against the box's port, in `cwd`: what it printed."""
    done = subprocess.run(["tftp", "-m", mode, "127.0.0.1", str(port), "-c"] + command.split(), cwd=cwd,
                          capture_output=True, text=True, timeout=60)
    return done.stdout + done.stderr


def contents(path):
    with open(path, "rb") as f:
        return f.read()


def changed(c, line, answer="y"):
    """`line` in the configuration mode, its question answered with `answer`; what it printed at last."""
    global STEP
    STEP = line
    c.sendline(line)
    if c.expect([r"Do you wish to continue\? \(y or n\): ", ts.ANY_PROMPT], timeout=60) != 0:
        raise RuntimeError("no question: " + repr(c.before[-500:]))
    if QUESTION not in c.before.replace("\r\n", " "):
        raise RuntimeError("the question: " + repr(c.before[-500:]))
    c.sendline(answer)
    c.expect(ts.ANY_PROMPT, timeout=60)
    return c.before.replace("\r", "")


class SlowReader(threading.Thread):
    """A raw client that reads `name` and acknowledges each block 2 s late, so that its session runs."""

    def __init__(self, port, name):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(30)
        self.sock.sendto(b"\0\1" + name.encode() + b"\0octet\0", ("127.0.0.1", port))
        self.blocks = 0
        self.local_port = self.sock.getsockname()[1]

    def run(self):
        try:
            while True:
                data, peer = self.sock.recvfrom(600)
                if data[:2] != b"\0\3":
                    return
                self.blocks += 1
                time.sleep(2)
                self.sock.sendto(b"\0\4" + data[2:4], peer)
        except OSError:  # the session ended: no more blocks
            return


def transfers(tftp_port, flash, work):
    """tftp gets a binary file in octet mode and a text file in netascii mode, and puts one back; each
    compared."""
    global STEP
    for mode, name in (("octet", "box.bin"), ("netascii", "lines.txt")):
        STEP = "tftp get in " + mode
        printed = tftp(tftp_port, mode, "get %s got-%s" % (name, name), work)
        if contents(os.path.join(work, "got-" + name)) != contents(os.path.join(flash, "dist", name)):
            raise RuntimeError("the file differs: " + printed)
    STEP = "tftp put"
    with open(os.path.join(work, "up.bin"), "wb") as f:
        f.write(bytes(range(256)) * 9)
    printed = tftp(tftp_port, "octet", "put up.bin up.bin", work)
    target = os.path.join(flash, "dist", "up.bin")
    if not os.path.exists(target) or contents(target) != contents(os.path.join(work, "up.bin")):
        raise RuntimeError("the upload differs: " + printed)


def mode_serve(port, tftp_port, flash, new_port):
    global STEP
    tftp_port, new_port = int(tftp_port), int(new_port)
    work = tempfile.mkdtemp(prefix="tftpd-box-")
    c = ts.in_mode(port, "enable")
    STEP = "show switchServices tftpd"
    ts.wait_for_command(c, "show switchServices tftpd", 120)
    expect_fields(status(c), ("Administrative State", "disabled"), ("Operational State", "down"),
                  ("Current Opened Sessions", "0"), ("Total Opened Sessions", "0"))
    c.sendline("configure")
    c.expect(ts.ANY_PROMPT)
    STEP = "enabled"
    got = ts.caught(c, "switchServices tftpd adminState enabled")
    if not got.endswith("0:"):
        raise RuntimeError(repr(got[:500]))
    until(c, "Operational State", "up")

    transfers(tftp_port, flash, work)
    STEP = "the totals"
    until(c, "Current Opened Sessions", "0")
    expect_fields(status(c), ("Total Opened Sessions", "3"))

    STEP = "a held session"
    reader = SlowReader(tftp_port, "big.bin")
    reader.start()
    deadline = time.monotonic() + 60
    row = re.compile(r"(?:^|\n)127\.0\.0\.1 +%d +up +\d+ +\d+ *(?:\n|$)" % reader.local_port)
    while not row.search(ts.shown(c, "show switchServices tftpd sessions", ts.ANY_PROMPT)):
        if time.monotonic() > deadline:
            raise RuntimeError("not listed: " + repr(ts.shown(c, "show switchServices tftpd sessions",
                                                               ts.ANY_PROMPT)[:1500]))
        time.sleep(0.5)
    expect_fields(status(c), ("Current Opened Sessions", "1"))

    STEP = "disabled, answered n"
    changed(c, "switchServices tftpd adminState disabled", "n")
    expect_fields(status(c), ("Administrative State", "enabled"))
    changed(c, "switchServices tftpd adminState disabled")
    STEP = "disabled"
    until(c, "Current Opened Sessions", "0")
    expect_fields(status(c), ("Administrative State", "disabled"), ("Operational State", "down"))
    blocks = reader.blocks
    reader.join(40)
    if reader.blocks > blocks + 1:
        raise RuntimeError("the session went on: %d blocks after %d" % (reader.blocks, blocks))
    got = ts.shown(c, "show switchServices tftpd sessions", ts.ANY_PROMPT)
    if "No TFTP session details available" not in got:
        raise RuntimeError("the sessions: " + repr(got[:500]))

    STEP = "another port"
    got = ts.caught(c, "switchServices tftpd adminState enabled")
    if not got.endswith("0:"):
        raise RuntimeError(repr(got[:500]))
    until(c, "Operational State", "up")
    changed(c, "switchServices tftpd tftpdPort %d" % new_port)
    expect_fields(status(c), ("Tftpd Port", str(new_port)))
    until(c, "Operational State", "up")
    STEP = "tftp get on the new port"
    printed = tftp(new_port, "octet", "get box.bin again.bin", work)
    if contents(os.path.join(work, "again.bin")) != contents(os.path.join(flash, "dist", "box.bin")):
        raise RuntimeError("the file differs: " + printed)
    c.sendline("exit")
    c.close()


if __name__ == "__main__":
    ts.main(globals())
