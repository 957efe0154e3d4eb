"""Debian's telnet under pexpect against the box: telnet_session.py MODE PORT; prints OK or what went wrong.

login:   op logs in, a Tcl loop prints as tclsh prints it, enable, exit, and the connection closes.
refused: a wrong password gets "Login incorrect", nothing of it echoed, and the connection closes.
vsop:    a vSwitch operator starts in its vSwitch, where exit ends the session; then one whose client goes.
ctrlc:   Ctrl-C ends a Tcl loop that runs for ever, and the session goes on.
goes:    the client goes while a Tcl loop runs (the session ends all the same).
many:    40 sessions at once each get a prompt.
profile: users whose profile may not log in on their vSwitch are refused.
settings: op shows the CLI settings and the software versions, and what an unknown command gets.
"""
import sys

import pexpect

PASSWORDS = {"op": "op-secret-1", "vsop": "vsop-secret-2", "sysop3": "sysop3-secret-3", "vsadmin": "vsadmin-secret-4"}
WRONG = "wrong-secret-9"
# The exec-mode prompt of the stored defaults, and that of a vSwitch profile in its vSwitch.
PROMPT = "\r\nveyco> "
VSWITCH_PROMPT = "\r\nveyco\\(vSwitch\\)> "


def connect(port):
    c = pexpect.spawn("telnet", ["127.0.0.1", str(port)], encoding="utf-8", timeout=60)
    c.expect("username: ")
    return c


def login(port, user, password):
    c = connect(port)
    c.sendline(user)
    c.expect("password: ")
    c.sendline(password)
    return c


def closes(c):
    c.expect("Connection closed by foreign host.")
    c.expect(pexpect.EOF)


def mode_login(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    c.sendline("foreach k {1 2 3} { puts $k }")
    c.expect("\n\r?veyco> ")
    if c.before.replace("\r", "").split("\n")[1:] != ["1", "2", "3"]:
        raise RuntimeError("the loop printed " + repr(c.before))
    c.sendline("enable")
    c.expect("\n\r?veyco# ")
    c.sendline("exit")
    c.expect("\n\r?veyco> ")
    c.sendline("exit")
    closes(c)


def mode_refused(port):
    c = login(port, "op", WRONG)
    c.expect("Login incorrect")
    closes(c)
    if WRONG in c.before:
        raise RuntimeError("the password was echoed")


def mode_vsop(port):
    c = login(port, "vsop", PASSWORDS["vsop"])
    c.expect(VSWITCH_PROMPT)
    c.sendline("enable")
    c.expect("\n\r?veyco\\(vSwitch\\)# ")
    c.sendline("exit")
    c.expect("\n\r?veyco\\(vSwitch\\)> ")
    c.sendline("exit")
    c.expect("Goodbye")
    closes(c)
    c = login(port, "vsop", PASSWORDS["vsop"])
    c.expect(VSWITCH_PROMPT)
    c.close()


LOOP = "set n 0; while 1 { incr n }"


def mode_ctrlc(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    c.sendline(LOOP)
    c.expect("incr n }\r\n")
    c.sendcontrol("c")
    c.expect("> ")
    c.sendline("puts ok[expr {$n > 0}]")
    c.expect("ok1")
    c.expect("\n\r?veyco> ")
    c.sendline("exit")
    closes(c)


def mode_goes(port):
    c = login(port, "vsop", PASSWORDS["vsop"])
    c.expect(VSWITCH_PROMPT)
    c.sendline(LOOP)
    c.expect("incr n }\r\n")
    c.close()


def mode_many(port):
    sessions = [login(port, "op", PASSWORDS["op"]) for _ in range(40)]
    for c in sessions:
        c.expect(PROMPT)
    for c in sessions:
        c.sendline("exit")
        closes(c)


def mode_profile(port):
    for user in ("sysop3", "vsadmin"):
        c = login(port, user, PASSWORDS[user])
        c.expect("Login incorrect")
        closes(c)


def shows(c, command, *lines):
    c.sendline(command)
    for line in lines:
        c.expect(line)
    c.expect("\n\r?veyco> ")


def mode_settings(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    shows(c, "show switchServices cli", "\r\nPrompt: +veyco\r\n", "\r\nDefault Prompt: +veyco\r\n")
    shows(c, "show switchServices software version", "\r\nVersion currently running: \\S+\r\n",
          "Version for next boot: +\\S")
    shows(c, "show nosuchtable", 'ERROR: "nosuchtable" is not a recognized command')
    c.sendline("exit")
    closes(c)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    try:
        globals()["mode_" + mode](port)
    except Exception as e:  # the test prints what went wrong
        print("FAILED " + mode + ": " + type(e).__name__ + ": " + str(e)[:2000])
        return
    print("OK")


main()
