"""The box on a terminal: console_session.py APPLIANCE ARGS... runs the appliance on a pseudo-terminal
of its own as the launcher of the box test, logs in on the box console and prints OK or what went
wrong; then it keeps reading the console until SIGTERM, which it passes on, and ends with the box's
exit status.

op logs in, the software versions are shown, exit ends the session and the login comes back;
a wrong password gets "Login incorrect" and the login again.
"""
import signal
import sys

import pexpect

PASSWORD = "op-secret-1"
WRONG = "wrong-secret-9"


class Stop(BaseException):
    pass


def stop(*_):
    raise Stop()


def dialogue(c):
    c.expect("username: ")
    c.sendline("op")
    c.expect("password: ")
    c.sendline(PASSWORD)
    c.expect("\r\nveyco> ")
    c.sendline("show switchServices software version")
    c.expect("\nVersion currently running: \\S+")
    c.expect("\n\r?veyco> ")
    c.sendline("exit")
    c.expect("Goodbye")
    c.expect("username: ")
    c.sendline("op")
    c.expect("password: ")
    c.sendline(WRONG)
    c.expect("Login incorrect")
    if WRONG in c.before:
        raise RuntimeError("the password was echoed")
    c.expect("username: ")


def main():
    signal.signal(signal.SIGTERM, stop)
    c = pexpect.spawn(sys.argv[1], sys.argv[2:], encoding="utf-8", timeout=120)
    try:
        try:
            dialogue(c)
            print("OK", flush=True)
        except Exception as e:  # the test prints what went wrong
            print("FAILED: " + type(e).__name__ + ": " + str(e)[:2000], flush=True)
        while c.isalive():
            c.expect([pexpect.EOF, pexpect.TIMEOUT], timeout=1)
    except Stop:
        c.kill(signal.SIGTERM)
        c.expect(pexpect.EOF, timeout=30)
    c.wait()
    sys.exit(c.exitstatus if c.exitstatus is not None else 128 + (c.signalstatus or 0))


main()
