"""Debian's telnet under pexpect against the box: telnet_session.py MODE PORT; prints OK or what went wrong.

login:   op logs in, a Tcl loop prints as tclsh prints it, enable, exit, and the connection closes.
refused: a wrong password gets "Login incorrect", nothing of it echoed, and the connection closes.
vsop:    a vSwitch operator starts in its vSwitch, where exit ends the session; then one whose client goes.
ctrlc:   Ctrl-C ends a Tcl loop that runs for ever, and the session goes on.
nesting: op's session is held while a vSwitch operator types lines of 400, 5000 and 100000 "[" (then
         2000 up-arrow and delete keys): each gets the error of a line nested too deeply and the
         operator's prompt, and op's session answers after each.
goes:    the client goes while a Tcl loop runs (the session ends all the same).
many:    40 sessions at once each get a prompt.
burst:   200 connections opened at once each get the login prompt or the refusal line within
         120 s, at most 64 (the sessions' limit) the prompt, since the prompted ones are held
         meanwhile; once they are closed, op logs in (refused at first while the box reads the closes).
profile: users whose profile may not log in on their vSwitch are refused.
settings: op shows the CLI settings and the software versions, and what an unknown command gets.
creates: after watch: op creates a row of the late table; a vSwitch operator, whose profile
         only reads, cannot: its create is refused and op's show lists op's row alone. op then
         creates a second row and gives the system operators' profile a row query that names
         it: a system operator sees that row alone.
events:  with the box's event source: op's idle prompt shows the CLI events; Ctrl-O holds them
         back (none for 3 s) and, pressed again, shows them again.
prompt:  op's prompt setting changes its prompt at once, and a new default prompt is the next
         session's (which sets the default back).
reserved: a proc named like a reserved word of the CLI is refused, another name is not.
vswitch: with roster and a vSwitch process that starts late: op creates the vSwitch "t1" in the
         configuration mode, confirms, and the answer comes after roster's dots; show vSwitch
         lists it beside "system" from the broker. op enters its mode, where show lists it
         alone; the operator of vSwitch 1 logs in to t1's mode, sees t1 alone and t1's
         vRouter, and cannot move to "system".
completion: Tab completes a mode's command in every access mode, once; help lists each entry once and
         the show and no searches list the vSwitch mode.
tables:  telnet_session.py tables PORT ROWS_DIRS: "show <path> ?" is recognised for every show command of the
         documents' metadata rows in ROWS_DIRS (directories joined by ":"); the load-balancing ones in
         a vSwitch made for them.
pager:   the continue prompt comes before more lines only: "?" on a screen that it fills to the last
         line asks nothing, on one row less it asks.
save:    telnet_session.py save PORT saved|unsaved: op creates the vSwitch "acme" (description
         "newcomer test") and the syslog host 127.0.0.2 port 25140 in the configuration mode, and the
         address 10.0.1.5/24 on ethMgmt.1 in the management vRouter's mode, and sees them listed;
         "saved": then saveCfg in enable mode answers without an error.
kept:    telnet_session.py kept PORT kept|lost: show vSwitch lists acme, show event syslog the host and
         show ip address the address as save made them, or none of them.
syslog:  telnet_session.py syslog PORT HOST_PORT: op sets the syslog host 127.0.0.2 HOST_PORT with the filter
         profile defaultSyslog (a new host, or the one set before), sees it listed so, and logs out.
sshd:    op's enable mode shows the SSH server's settings and state, "Admin State" disabled and "Oper State"
         down, and answers its show of the sessions with the empty text; in the configuration mode, help
         lists the server's show, modify and delete commands with their help texts; the server refuses
         idleTimeout 30 with its range, takes 900 and shows it, and offers only the AES-CTR
         ciphers and the SHA-2 MACs by default; in the mode of the server's row, it refuses
         maximumAuthenticationTime 5 with its range and takes 20; "sshd PORT FLASH": also client keys,
         files of the flash volume (FLASH its Linux directory), the exported public key in force and the
         account store never, a host key made by ssh-keygen on the volume, loaded, valid and its public
         blob OpenSSH's, then an RSA pair of the key manager named in its place (confirmed), its blob
         the pair's certificate's.
sshlogin: telnet_session.py sshlogin PORT FLASH SSH_PORT: the server enabled as for sshkex, Debian's ssh logs in as
         op with a password (a wrong one first), then with a client key op configured (re-keyed every 500
         bytes; a command, a forwarding and a closed input refused; one ended by destroying its row over
         telnet, after a line of 40000 bytes, beyond the channel's window, reached the CLI whole), then with the automatic login enabled: the CLI's login,
         its prompt and show vSwitch over the pseudo-terminal; sysop3, whose SSH privilege is none, is
         told its privileges are insufficient, and so is sftp once "none" is enabled.
sshbench: telnet_session.py sshbench PORT FLASH SSH_PORT [USER]: the server enabled as for sshkex, and op's client
         key made by ssh-keygen at FLASH/benchLogin (another USER's at FLASH/bench_USER) configured and in force
         (the SSH benchmarks' box).
sshkeepalive: telnet_session.py sshkeepalive PORT FLASH SSH_PORT: the server enabled as for sshkex with
         clientKeepAliveInterval 10; two clients of op (no channel; a shell) stopped once logged in are ended
         after four unanswered keep-alive requests, and read why once they go on.
sftp:    telnet_session.py sftp PORT FLASH SSH_PORT: the server enabled as for sshkex; Debian's sftp with client keys:
         sftpw puts and gets a 5 MB file, lists it, is refused a rename onto a file, makes and removes a directory,
         and is listed as an SFTP session; sftpr gets and its put ends the session; op cannot start sftp.
sshkex:  telnet_session.py sshkex PORT FLASH SSH_PORT: op names a host key made by ssh-keygen on the flash
         volume and enables the SSH server; once it is up, Debian's ssh -vv on SSH_PORT agrees on
         curve25519-sha256, rsa-sha2-512, aes128-ctr and hmac-sha2-256, takes the new keys and is told the
         signature algorithms of user keys and the methods publickey and password, and ssh-keyscan prints the RSA host key that
         ssh-keygen -y derives from the file.
longshow: after creates: op makes 3000 rows of the late table; Ctrl-C stops their show (no
         pages) between rows (a show that ended before its Ctrl-C came goes again), and the
         session goes on.
web:     telnet_session.py web PORT enable|sessions USER|tls FILE|tlslater FILE|vswitch NAME: "enable": op enables the web server for HTTP
         and HTTPS ("switchServices httpd adminState enabled accessMode both") and its show says so;
         "sessions": the web sessions list one of USER, which op removes, and then none; "tls": op makes a
         key pair with a test certificate (written to FILE) at the key manager and names it as the server's
         key, and the show says it is valid; "tlslater": op names a pair without a certificate as the key, then
         has it certified (the certificate written to FILE), and the server installs it as it changes;
         "vswitch NAME": op creates the vSwitch NAME, confirms, and show vSwitch lists it.
watch:   telnet_session.py watch PORT MARKER: op's session has no command of the late table and
         reads the software versions from the CLI's process; it then makes the file MARKER and
         waits (up to 150 s) until the late table's commands come to it while it runs, and reads
         the versions again.
"""
import glob
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pexpect

# The prompt of a session with the stored defaults, after the login and
# after a line.
PROMPT = "\r\nveyco> "
NEXT_PROMPT = "\n\r?veyco> "
# That of a vSwitch profile in its vSwitch.
VSWITCH_PROMPT = "\r\nveyco\\(vSwitch\\)> "
PASSWORDS = {"op": "op-secret-1", "vsop": "vsop-secret-2", "sysop3": "sysop3-secret-3", "vsadmin": "vsadmin-secret-4",
             "sysop": "sysop-secret-5", "sftpw": "sftpw-secret-6", "sftpr": "sftpr-secret-7"}
WRONG = "wrong-secret-9"
# What a connection past the session limit reads before it is closed.
REFUSAL = b"Too many telnet sessions, try again later."
SESSIONS = 64


# A connection that reached the login prompt. A refusal is tried again
# for `patience` seconds, as its text asks: the box frees a closed
# session's place only once it has read the close.
def connect(port, patience=0):
    deadline = time.monotonic() + patience
    while True:
        c = pexpect.spawn("telnet", ["127.0.0.1", str(port)], encoding="utf-8", timeout=60)
        if c.expect(["username: ", REFUSAL.decode()]) == 0:
            return c
        c.close()
        if time.monotonic() >= deadline:
            raise RuntimeError("refused: " + REFUSAL.decode())
        time.sleep(0.2)


def login(port, user, password, patience=0):
    c = connect(port, patience)
    c.sendline(user)
    c.expect("password: ")
    c.sendline(password)
    return c


def closes(c):
    c.expect("Connection closed by foreign host.")
    c.expect(pexpect.EOF)


def mode_login(port, patience=0):
    c = login(port, "op", PASSWORDS["op"], patience)
    c.expect(PROMPT)
    c.sendline("foreach k {1 2 3} { puts $k }")
    c.expect(NEXT_PROMPT)
    if c.before.replace("\r", "").split("\n")[1:] != ["1", "2", "3"]:
        raise RuntimeError("the loop printed " + repr(c.before))
    c.sendline("enable")
    c.expect("\n\r?veyco# ")
    c.sendline("exit")
    c.expect(NEXT_PROMPT)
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
    c.expect("veyco> ")
    c.sendline("puts ok[expr {$n > 0}]")
    c.expect("ok1")
    c.expect(NEXT_PROMPT)
    c.sendline("exit")
    closes(c)


TOO_DEEP = "too deeply nested: this shell parses no more than 32 levels of [...] or $name(...)"


def mode_nesting(port):
    op = login(port, "op", PASSWORDS["op"])
    op.expect(PROMPT)
    c = login(port, "vsop", PASSWORDS["vsop"])
    c.expect(VSWITCH_PROMPT)
    for keys in ["[" * 400, "[" * 5000, "[" * 100000, "\x1b[A\x1b[3~" * 2000]:
        c.send(keys + "\r")
        # The refusal of the line the keys left names it: a page or more.
        for awaited in [re.escape(TOO_DEEP if keys[0] == "[" else "is not a recognized command"),
                        "veyco\\(vSwitch\\)> "]:
            while c.expect([re.escape(MORE), awaited], timeout=120) == 0:
                c.send(" ")
        op.sendline("puts alive[expr {6 * 7}]")
        op.expect("alive42")
        op.expect(NEXT_PROMPT)
    c.sendline("puts done")
    c.expect("done")
    c.sendline("exit")
    c.expect("Goodbye")
    closes(c)
    op.sendline("exit")
    closes(op)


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


def mode_burst(port, count=200, seconds=120):
    selector = selectors.DefaultSelector()
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        selector.register(s, selectors.EVENT_READ, bytearray())
    answers = {b"username: ": [], REFUSAL: [], b"": []}
    deadline = time.monotonic() + seconds
    while selector.get_map() and time.monotonic() < deadline:
        for key, _ in selector.select(1):
            try:
                chunk = key.fileobj.recv(4096)
            except OSError:
                chunk = b""
            key.data.extend(chunk)
            answer = next((a for a in (b"username: ", REFUSAL) if a in key.data), None if chunk else b"")
            if answer is not None:
                selector.unregister(key.fileobj)
                answers[answer].append(key.fileobj)
    silent = [key.fileobj for key in selector.get_map().values()]
    prompts, refusals, closed = (len(answers[a]) for a in (b"username: ", REFUSAL, b""))
    for s in sum(answers.values(), silent):
        s.close()
    if prompts + refusals != count or prompts > SESSIONS:
        raise RuntimeError("%d prompts, %d refusals, %d closed unanswered, %d silent for %d s" %
                           (prompts, refusals, closed, len(silent), seconds))
    mode_login(port, patience=30)


def mode_profile(port):
    for user in ("sysop3", "vsadmin"):
        c = login(port, user, PASSWORDS[user])
        c.expect("Login incorrect")
        closes(c)


def shows(c, command, *lines):
    c.sendline(command)
    for line in lines:
        c.expect(line)
    c.expect(NEXT_PROMPT)


def mode_settings(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    shows(c, "show switchServices cli", "\r\nPrompt: +veyco\r\n", "\r\nDefault Prompt: +veyco\r\n")
    shows(c, "show switchServices software version", "\r\nVersion currently running: \\S+\r\n",
          "Version for next boot: +\\S")
    shows(c, "show nosuchtable", 'ERROR: "nosuchtable" is not a recognized command')
    c.sendline("exit")
    closes(c)


# A show of the late table, caught: what it showed, then "1:" and the error (an empty
# table's show fails too, without a message).
LATE_ROWS = "puts [catch {show late rows} m]:$m"
LATE_UNKNOWN = '1:ERROR: "late" is not a recognized command\n'
LATE_SHOWN = "This table is currently empty.\n1:"


def shown(c, line, prompt=NEXT_PROMPT):
    """What `line` printed in the session, line ends as "\\n", up to `prompt`."""
    c.sendline(line)
    c.expect(prompt)
    return c.before.replace("\r", "").split("\n", 1)[1]


VERSIONS = ("Version currently running: V2_0R6\nVersion for next boot:     Not available\n"
            "Available Versions:        N/A")


def versions(c):
    """The software versions, which the CLI's process owns: the broker asks it for them."""
    got = shown(c, "show switchServices software version")
    if got != VERSIONS:
        raise RuntimeError("the versions showed " + repr(got))


def mode_watch(port, marker):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    got = shown(c, LATE_ROWS)
    if got != LATE_UNKNOWN:
        raise RuntimeError("before the late table: " + repr(got))
    versions(c)
    open(marker, "w").close()
    deadline = time.monotonic() + 150
    while got == LATE_UNKNOWN and time.monotonic() < deadline:
        time.sleep(0.2)  # between two polls
        got = shown(c, LATE_ROWS)
    if got != LATE_SHOWN:
        raise RuntimeError("the late table showed " + repr(got))
    versions(c)
    c.sendline("exit")
    closes(c)


def configure(c, prompt):
    """The session of `c` in the configuration mode, its prompt `prompt`."""
    c.sendline("enable")
    c.expect("\n\r?" + prompt + "# ")
    c.sendline("configure")
    c.expect("\n\r?" + prompt + "\\(config\\)# ")


def mode_prompt(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    configure(c, "veyco")
    c.sendline("switchServices cli Prompt boxp")
    c.expect("\n\r?boxp\\(config\\)# ")
    c.sendline("switchServices cli defaultPrompt nextp")
    c.expect("\n\r?boxp\\(config\\)# ")
    c.sendline("show switchServices cli")
    c.expect("\n\r?boxp\\(config\\)# ")
    for line in ("Prompt:                             boxp", "Default Prompt:                     nextp"):
        if line not in c.before.replace("\r", "").split("\n"):
            raise RuntimeError("the settings showed " + repr(c.before))
    second = login(port, "op", PASSWORDS["op"])
    second.expect("\r\nnextp> ")
    configure(second, "nextp")
    second.sendline("switchServices cli defaultPrompt veyco")
    second.expect("\n\r?nextp\\(config\\)# ")
    for session in (second, c):
        session.sendline("end")
        session.expect("\n\r?[a-z]+# ")
        session.sendline("exit")
        session.expect("\n\r?[a-z]+> ")
        session.sendline("exit")
        closes(session)


# Any prompt of a session with the default prompt, in any mode.
ANY_PROMPT = "\n\r?veyco[^\r\n]*[>#] "


def field(got, name):
    """The value of `name` in a show of one field per line (its title padded, with or without a colon)."""
    found = re.search(r"(?:^|\n)%s *:? +(\S+) *(?:\n|$)" % re.escape(name), got)
    return found.group(1) if found else None


def caught(c, line):
    """`line` run under catch in the session: what it printed, "0:" or "1:" and the error."""
    c.sendline("puts [catch {" + line + "} m]:$m")
    c.expect(ANY_PROMPT)
    return c.before.replace("\r", "").split("\n", 1)[1]


def mode_creates(port):
    for user, row, expected in (("op", "r1", "0:"), ("vsop", "r2", "1:ERROR: command not found!\n")):
        c = login(port, user, PASSWORDS[user])
        c.expect(PROMPT if user == "op" else VSWITCH_PROMPT)
        for line in ("enable", "configure"):
            c.sendline(line)
            c.expect(ANY_PROMPT)
        got = caught(c, "late rows new " + row)
        if got != expected:
            raise RuntimeError(user + "'s create: " + repr(got))
        c.close()
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    got = caught(c, "show late rows")
    if got != "name r1\nsize N/A\n\n0:":
        raise RuntimeError("the late rows are " + repr(got))
    for line in ("enable", "configure", "dbg on"):
        c.sendline(line)
        c.expect(ANY_PROMPT)
    for line in ("late rows new r3", "debug profiletable new systemOperator mcliLate access none query {name r3} qaccess readonly"):
        got = caught(c, line)
        if not got.endswith("\n0:") and got != "0:":
            raise RuntimeError(line + ": " + repr(got))
    c.sendline("exit")
    c.close()
    c = login(port, "sysop", PASSWORDS["sysop"])
    c.expect(PROMPT)
    got = caught(c, "show late rows")
    if got != "name r3\nsize N/A\n\n0:":
        raise RuntimeError("sysop's row query lets it see " + repr(got))
    c.close()


def mode_events(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    c.expect(r"box event \d+\r\n", timeout=20)
    c.sendcontrol("o")
    # Those on their way as the key goes still come (two a second); then a pause.
    for _ in range(40):
        try:
            c.expect(r"box event \d+\r\n", timeout=1.5)
        except pexpect.TIMEOUT:
            break
    else:
        raise AssertionError("Ctrl-O did not stop the events")
    try:
        c.expect(r"box event \d+\r\n", timeout=3)
        raise AssertionError("an event shown while the display is off: " + c.before + c.after)
    except pexpect.TIMEOUT:
        pass
    c.sendcontrol("o")
    c.expect(r"box event \d+\r\n", timeout=10)
    c.sendline("exit")
    closes(c)


def mode_reserved(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    got = caught(c, "proc enable {} { puts no }").rstrip("\n")
    if got != '1:"enable" is a reserved word of the CLI: choose another name':
        raise RuntimeError("a proc named enable: " + repr(got))
    got = caught(c, "proc twice {x} { expr {2 * $x} }; twice 21").rstrip("\n")
    if got != "0:42":
        raise RuntimeError("a proc of another name: " + repr(got))
    c.sendline("exit")
    closes(c)


def succeeded(got):
    """Whether what caught printed ends in success (a long line's echo may wrap before it)."""
    return got.startswith("0:") or "\n0:" in got


def wait_for_command(c, line, seconds, empty=None):
    """Runs `line` until it no longer fails (the CLI builds the commands of a table once the broker has
    its document), or until it says `empty`, the table's own word for having no rows; what it printed
    at last."""
    deadline = time.monotonic() + seconds
    while True:
        got = caught(c, line)
        answered = succeeded(got) or (empty is not None and got.startswith(empty))
        if answered or time.monotonic() > deadline:
            return got
        time.sleep(0.5)  # between two tries


def mode_vswitch(port):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    configure(c, "veyco")
    got = wait_for_command(c, "show vSwitch", 120)
    if "Name        system" not in got:
        raise RuntimeError("the vSwitches before: " + repr(got))
    c.sendline("vSwitch new t1")
    c.expect('Create new vSwitch "t1"\\? \\(y or n\\): ')
    c.sendline("y")
    c.expect("y\r\n")
    # Roster pushes a dot each second until the vSwitch's processes run; then the answer.
    c.expect("\n\r?veyco\\(config\\)# ", timeout=120)
    dots = c.before.replace("\r", "").replace("\n", "")
    if len(dots) < 2 or dots.strip(".") != "":
        raise RuntimeError("before the answer: " + repr(c.before))
    got = shown(c, "show vSwitch", ANY_PROMPT)
    for line in ("Name        system", "Name        t1", "Oper State  up"):
        if line not in got.split("\n"):
            raise RuntimeError("the vSwitches after: " + repr(got))
    # Its mode: the prompt names it, and a show without words shows its row.
    c.sendline("vSwitch t1")
    c.expect("\n\r?veyco\\(config-vSwitch-t1\\)# ")
    shows_vswitch(c, "t1", "op in the mode")
    leave(c)
    # The operator of vSwitch 1 (t1) logs in to its mode and sees its row
    # alone, and the vRouters of t1; it cannot move to another vSwitch.
    c = login(port, "vsop", PASSWORDS["vsop"])
    c.expect("\r\nveyco\\(vSwitch-t1\\)> ")
    shows_vswitch(c, "t1", "vsop")
    got = shown(c, "vSwitch system", ANY_PROMPT)
    if "is not a recognized command" not in got or not c.after.endswith("(vSwitch-t1)> "):
        raise RuntimeError("vsop moved: " + repr(got + c.after))
    shows_vswitch(c, "t1", "vsop after the move")
    # The vRouters of its vSwitch: t1's one.
    lines = shown(c, "show vRouter", ANY_PROMPT).split("\n")
    dashes = next((n for n, line in enumerate(lines) if line.startswith("---")), len(lines))
    routers = [line for line in lines[dashes + 1:] if line]
    if len(routers) != 1 or " default " not in routers[0]:
        raise RuntimeError("vsop's vRouters: " + repr(lines))
    c.sendline("exit")
    c.expect("Goodbye")
    closes(c)


def shows_vswitch(c, name, who):
    """A show without words in a vSwitch's mode lists that vSwitch alone."""
    got = shown(c, "show", ANY_PROMPT)
    names = [line for line in got.split("\n") if line.startswith("Name ")]
    if names != ["Name        " + name]:
        raise RuntimeError(who + " sees " + repr(got))


# The vSwitch, the syslog host and the management vRouter's interface address (interface,
# address, mask) that the restart modes make, save and look for.
KEPT_VSWITCH = ("acme", "newcomer test")
KEPT_SYSLOG_HOST = ("127.0.0.2", "25140")
KEPT_ADDRESS = ("ethMgmt.1", "10.0.1.5", "255.255.255.0")
MANAGEMENT_VROUTER_PROMPT = "\n\r?veyco\\(config-vSwitch-system vRouter-management\\)# "


def syslog_hosts(c):
    """The hosts and ports that show event syslog lists."""
    got = wait_for_command(c, "show event syslog", 120, empty="No syslog hosts are currently defined\n")
    return [tuple(line.split()[:2]) for line in got.split("\n") if line.startswith("127.")]


def vswitches(c):
    """The vSwitches that show vSwitch lists, each with its description, once the CLI has the command."""
    got = wait_for_command(c, "show vSwitch", 120)
    rows, name = {}, None
    for line in got.split("\n"):
        if line.startswith("Name "):
            name = line[len("Name "):].strip()
            rows[name] = ""
        elif line.startswith("Description ") and name is not None:
            rows[name] = line[len("Description "):].strip()
    if "system" not in rows:
        raise RuntimeError("show vSwitch: " + repr(got))
    return rows


def in_management_vrouter(c):
    """From the configuration mode to the mode of the system vSwitch's management vRouter."""
    c.sendline("vSwitch system")
    c.expect("\n\r?veyco\\(config-vSwitch-system\\)# ")
    c.sendline("vRouter management")
    c.expect(MANAGEMENT_VROUTER_PROMPT)


def addresses(c):
    """The (interface, address, mask) rows that show ip address lists in a vRouter's mode, the card's own
    address among them."""
    got = wait_for_command(c, "show ip address", 120)
    rows = [tuple(line.split()[:3]) for line in got.split("\n") if line.startswith("ethMgmt.")]
    if not any(row[1] == "10.0.0.1" for row in rows):
        raise RuntimeError("show ip address: " + repr(got))
    return rows


def op_configuring(port):
    """op's session in the configuration mode."""
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    configure(c, "veyco")
    return c


def leave(c):
    """From a configuration mode back to the enable mode, then out of the session."""
    c.sendline("end")
    c.expect("\n\r?veyco# ")
    c.sendline("exit")
    c.expect(ANY_PROMPT)
    c.sendline("exit")
    closes(c)


def mode_save(port, saved):
    global STEP
    c = op_configuring(port)
    STEP = "before the create"
    vswitches(c)
    STEP = "the create"
    name, description = KEPT_VSWITCH
    c.sendline('vSwitch new %s description "%s"' % (name, description))
    c.expect('Create new vSwitch "[^"]*"\\? \\(y or n\\): ')
    c.sendline("y")
    c.expect("\n\r?veyco\\(config\\)# ", timeout=120)
    STEP = "the vSwitches made"
    if vswitches(c).get(name) != description:
        raise RuntimeError("show vSwitch after the create: " + repr(c.before))
    STEP = "the syslog host"
    got = caught(c, "event syslog new %s %s" % KEPT_SYSLOG_HOST)
    if not got.endswith("0:") or syslog_hosts(c) != [KEPT_SYSLOG_HOST]:
        raise RuntimeError("the syslog host made: " + repr(got))
    STEP = "the interface address"
    in_management_vrouter(c)
    if KEPT_ADDRESS in addresses(c):
        raise RuntimeError("the address is there before its create")
    got = caught(c, "ip address new %s %s netMask %s" % KEPT_ADDRESS)
    if not got.endswith("0:") or KEPT_ADDRESS not in addresses(c):
        raise RuntimeError("the interface address made: " + repr(got))
    if saved == "saved":
        STEP = "saveCfg"
        c.sendline("end")
        c.expect("\n\r?veyco# ")
        got = caught(c, "saveCfg")
        if not got.endswith("0:") or "ERROR" in got:
            raise RuntimeError("saveCfg answered " + repr(got))
    c.sendline("exit")
    c.close()


def mode_syslog(port, host_port):
    global STEP
    c = op_configuring(port)
    STEP = "event syslog new"
    # Tried again while the CLI or the logger does not have the table yet (an empty list is no answer to
    # wait for: its show fails).
    got = wait_for_command(c, "event syslog new 127.0.0.2 %s filter defaultSyslog" % host_port, 120)
    listed = [line.split() for line in wait_for_command(c, "show event syslog", 120).split("\n")]
    if not got.endswith("0:") or ["127.0.0.2", host_port, "N/A", "defaultSyslog", "128"] not in listed:
        raise RuntimeError("the syslog host set: " + repr(got) + " " + repr(listed))
    leave(c)


def mode_web(port, action, user=None):
    global STEP
    c = op_configuring(port)
    if action == "tls":
        web_server_key(c, user)
    elif action == "tlslater":
        web_key_later(c, user)
    elif action == "vswitch":
        STEP = "vSwitch new " + user
        vswitches(c)
        c.sendline("vSwitch new " + user)
        c.expect('Create new vSwitch "[^"]*"\\? \\(y or n\\): ')
        c.sendline("y")
        c.expect("\n\r?veyco\\(config\\)# ", timeout=120)
        if user not in vswitches(c):
            raise RuntimeError("show vSwitch after the create: " + repr(c.before))
    elif action == "show":
        STEP = "show " + user
        print(shown(c, "show " + user, ANY_PROMPT))
    elif action == "enable":
        STEP = "switchServices httpd"
        got = wait_for_command(c, "switchServices httpd adminState enabled accessMode both", 120)
        shown_now = caught(c, "show switchServices httpd")
        if not succeeded(got) or not re.search(r"Access Mode\s*:\s*both", shown_now):
            raise RuntimeError("the web server enabled: " + repr(got) + " " + repr(shown_now))
    else:
        STEP = "show switchServices httpd sessions"
        row = r"User Name\s+" + user + r"\nSession ID\s+0\n"
        listed = caught(c, "show switchServices httpd sessions")
        if not re.search(row, listed):
            raise RuntimeError("the sessions: " + repr(listed))
        STEP = "no switchServices httpd sessions"
        removed = caught(c, "no switchServices httpd sessions " + user + " 0")
        after = caught(c, "show switchServices httpd sessions")
        if not succeeded(removed) or re.search(row, after):
            raise RuntimeError("the session removed: " + repr(removed) + " " + repr(after))
    leave(c)


def web_server_key(c, certificate_file):
    """op makes a 2048-bit key pair "webKey" with a test certificate for web.example.com at the key manager
    and names it as the running web server's key; the server's show then says the key is valid. The
    certificate goes to `certificate_file`."""
    global STEP
    certificate = key_pair_certificate(c, "webKey", 2048, "web.example.com", "salted-web-1")
    with open(certificate_file, "w") as f:
        f.write(certificate)
    name_web_key(c, "webKey", False)
    web_key_state(c, "validKey")


def name_web_key(c, name, asked):
    """op names the pair `name` as the web server's key, confirming the question a valid key in force asks
    (the change ends the HTTPS sessions), which must come when `asked`."""
    global STEP
    STEP = "switchServices httpd serverKeyId " + name
    c.sendline("switchServices httpd serverKeyId " + name)
    if c.expect([r"\(y or n\)[^\n]*: ", ANY_PROMPT], timeout=60) == 0:
        if "Changing the serverKeyId will terminate all current SSL sessions" not in " ".join(c.before.split()):
            raise RuntimeError("the question: " + repr(c.before[-500:]))
        c.sendline("y")
        c.expect(ANY_PROMPT, timeout=60)
    elif asked:
        raise RuntimeError("no question: " + repr(c.before[-500:]))
    if "ERROR" in c.before:
        raise RuntimeError("the change: " + repr(c.before[-500:]))


def web_key_state(c, state):
    """Waits (up to 60 s) until the web server's show says its key is in `state`."""
    global STEP
    STEP = "show switchServices httpd"
    deadline = time.monotonic() + 60
    while True:
        top = shown(c, "show switchServices httpd", ANY_PROMPT)
        if re.search(r"Server Key State\s*:\s*" + state, top):
            return
        if time.monotonic() > deadline:
            raise RuntimeError("the key state: " + repr(top[:1500]))
        time.sleep(0.5)  # between two shows


def web_key_later(c, certificate_file):
    """op makes the pair "laterKey" without a certificate and names it as the web server's key (a valid key
    is in force: the question comes), and the show says the key is invalid; op then has the key
    manager certify the pair (its certificate written to `certificate_file`), and the server, which watches
    the key manager's pairs, installs it: the show says the key is valid."""
    global STEP
    key_manager_lines(c, (generate_line("laterKey", 2048),))
    name_web_key(c, "laterKey", True)
    web_key_state(c, "invalidKey")
    key_manager_lines(c, (test_certificate_line("laterKey", "later.example.com"),))
    with open(certificate_file, "w") as f:
        f.write(exported_certificate(c, "laterKey"))
    web_key_state(c, "validKey")


def mode_kept(port, kept):
    """The vSwitch of mode_save is listed as it was made ("kept"), or not at all ("lost")."""
    global STEP
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    STEP = "show vSwitch"
    rows = vswitches(c)
    name, description = KEPT_VSWITCH
    if (rows.get(name) == description) != (kept == "kept") or (kept == "lost" and name in rows):
        raise RuntimeError("show vSwitch lists " + repr(rows))
    STEP = "show event syslog"
    hosts = syslog_hosts(c)
    if hosts != ([KEPT_SYSLOG_HOST] if kept == "kept" else []):
        raise RuntimeError("show event syslog lists " + repr(hosts))
    STEP = "show ip address"
    configure(c, "veyco")
    in_management_vrouter(c)
    rows = addresses(c)
    if (KEPT_ADDRESS in rows) != (kept == "kept"):
        raise RuntimeError("show ip address lists " + repr(rows))
    leave(c)


MORE = "Press <return> or <space bar> for more, or 'q' to quit... "


def help_lines(c):
    """The lines that "?" lists at the prompt, with the pager off."""
    c.sendline("rows 0")
    c.expect(PROMPT)
    c.send("?")
    c.expect(PROMPT)
    return c.before.replace("\r", "").split("\n")[1:]


def mode_pager(port):
    """The pager asks before more lines only: a listing that ends where the screen is full asks nothing."""
    global STEP
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    listed = help_lines(c)
    # (rows, whether the listing asks): one line to spare, the screen filled to its last line, one line short.
    for rows, asks in ((len(listed) + 2, False), (len(listed) + 1, False), (len(listed), True)):
        STEP = "rows %d" % rows
        c.sendline("rows %d" % rows)
        c.expect(PROMPT)
        c.send("?")
        got = c.expect([MORE, PROMPT])
        if (got == 0) != asks:
            raise RuntimeError("%d lines on %d rows: %r" % (len(listed), rows, c.before + str(c.after)))
        if asks:
            c.send(" ")
            c.expect(PROMPT)
    c.sendline("exit")
    closes(c)


# Completion and help cases, each in its access mode: the keys typed after the prompt, and the entries
# (name: times listed) or the completed line that the answer shows.
COMPLETIONS = (
    ("exec", "v\t", "vSwitch "),
    ("exec", "vSw\t", "vSwitch "),
    ("exec", "vSwitch\t", "vSwitch "),
    ("exec", "show sw\t", "show switchServices "),
    ("enable", "v\t", "vSwitch "),
)
HELPS = (
    ("exec", "show \t", {"switchServices": 1}),
    ("exec", "show ?", {"switchServices": 1, "vSwitch": 1}),
    ("exec", "show vSwitch ?", {"resource": 1}),
    ("config", "no ?", {"switchServices": 1, "vSwitch": 1}),
    ("config", "getRowCount ?", {"switchServices": 1}),
)
MODE_LINES = {"exec": (), "enable": ("enable",), "config": ("enable", "configure")}


def in_mode(port, mode):
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    wait_for_command(c, "show vSwitch", 120)
    for line in MODE_LINES[mode]:
        c.sendline(line)
        c.expect(ANY_PROMPT)
    return c


def mode_completion(port):
    global STEP
    for mode, keys, line in COMPLETIONS:
        STEP = "%s %r" % (mode, keys)
        c = in_mode(port, mode)
        # A key after the Tab: its echo follows what the completion inserted.
        c.send(keys + "X")
        got = c.expect_exact([line + "X", "is not a recognized command", "switchServices switchServices"], timeout=10)
        if got != 0:
            raise RuntimeError("completed " + repr(c.before + c.after))
        c.close()
    for mode, keys, listed in HELPS:
        STEP = "%s %r" % (mode, keys)
        c = in_mode(port, mode)
        c.send(keys)
        c.expect(ANY_PROMPT)
        lines = c.before.replace("\r", "").split("\n")[1:]
        # Help entries stand indented by six blanks; completion choices by four, several a line.
        names = [line.split()[0] for line in lines if line.startswith("      ")]
        names += [word for line in lines if line.startswith("    ") and not line.startswith("      ")
                  for word in line.split()]
        for name, times in listed.items():
            if names.count(name) != times:
                raise RuntimeError("listed " + repr(names))
        c.close()


CPROPS_SHOW, CPROPS_HIDDEN = 1 << 28, 1 << 2


def shown_paths(rows_dirs):
    """The paths of the show commands that the documents' metadata rows (<document>.rows in each of the
    directories, joined by ":") give, but hidden and debug ones."""
    paths = []
    for d in rows_dirs.split(":"):
        for rows in sorted(glob.glob(d + "/*.rows")):
            for line in open(rows):
                if not line.startswith("create commandprops "):
                    continue
                path = re.search(r'basecommand="([^"]*)"', line).group(1)
                cprops = int(re.search(r"cprops=(0x[0-9a-f]+)", line).group(1), 16)
                if cprops & CPROPS_SHOW and not cprops & CPROPS_HIDDEN and "debug" not in path.lower().split():
                    paths.append(path)
    return paths


def asked(c, line):
    """What help on `line` (its "?" typed last) printed; the line is then dropped with Ctrl-C. The line
    the help writes again after it may wrap at the terminal's width."""
    c.send(line)
    c.expect(ANY_PROMPT + "".join(re.escape(ch) + "(?:\r\n\r?)?" for ch in line[:-1]))
    got = c.before.replace("\r", "")
    c.sendcontrol("c")
    c.expect(ANY_PROMPT)
    return got


def enter_new_vswitch(c, name, seconds=180):
    """Makes the vSwitch `name` from the configuration mode `c` stands in (roster answers once the
    vSwitch's processes run) and enters its mode."""
    c.sendline("vSwitch new " + name)
    c.expect('Create new vSwitch "%s"\\? \\(y or n\\): ' % name)
    c.sendline("y")
    c.expect("\n\r?veyco\\(config\\)# ", timeout=seconds)
    c.sendline("vSwitch " + name)
    c.expect("\n\r?veyco\\(config-vSwitch-%s\\)# " % name)


# Load balancing is not offered in the system vSwitch: its paths are asked in a vSwitch of their own.
IN_VSWITCH = "vSwitch loadBalance "


def mode_tables(port, rows_dirs):
    """Every show command of the box's documents is recognised in the configuration mode: "show <path> ?"
    answers with help, not with an error; a load-balancing path in the mode of a vSwitch made for it,
    where it is "show <path less vSwitch> ?"."""
    global STEP
    paths = shown_paths(rows_dirs)
    if not paths:
        raise RuntimeError("no show commands in " + rows_dirs)
    c = in_mode(port, "config")
    c.sendline("rows 0")  # a long help is not paged
    c.expect(ANY_PROMPT)
    if any(path.startswith(IN_VSWITCH) for path in paths):
        STEP = "the vSwitch of the load-balancing paths"
        enter_new_vswitch(c, "tables")
    asking = lambda path: path[len("vSwitch "):] if path.startswith(IN_VSWITCH) else path
    # The late modules' documents may still be on their way to the broker: the paths refused are asked
    # again until a deadline.
    deadline = time.monotonic() + 90
    while True:
        unknown = []
        for path in paths:
            STEP = path
            got = asked(c, "show " + asking(path) + " ?")
            if "ERROR" in got:
                unknown.append((path, got.strip().split("\n")[-1]))
        paths = [path for path, _ in unknown]
        if not unknown or time.monotonic() > deadline:
            break
        time.sleep(1)  # between two sweeps
    if unknown:
        raise RuntimeError("%d of %d not recognised: %r" % (len(unknown), len(paths), unknown))
    c.close()


def mode_sshd(port, flash=None):
    """The SSH server's rows as op reads them: its configuration's defaults beside its operational state,
    which the server's process computes, and the sessions it holds (none). With `flash` (the Linux
    directory of the box's flash volume) also a host key made there by ssh-keygen."""
    global STEP
    c = in_mode(port, "enable")
    # The server registers its tables after the CLI's start: its show is asked again until a deadline.
    STEP = "show switchServices sshd"
    wait_for_command(c, "show switchServices sshd", 120)
    got = shown(c, "show switchServices sshd", ANY_PROMPT)
    for field, value in (("Admin State", "disabled"), ("Oper State", "down"), ("Server Key State", "invalidKey"),
                         ("Current Sessions", "0")):
        if not re.search(r"(^|\n)%s +%s *(\n|$)" % (re.escape(field), value), got):
            raise RuntimeError("%s is not %s in %r" % (field, value, got[:1500]))
    STEP = "show switchServices sshd sessions"
    got = shown(c, "show switchServices sshd sessions", ANY_PROMPT)
    if "There are currently no sessions to display" not in got:
        raise RuntimeError("the sessions showed " + repr(got[:500]))
    c.sendline("configure")
    c.expect(ANY_PROMPT)
    c.sendline("rows 0")  # a long help is not paged
    c.expect(ANY_PROMPT)
    for line, entries in SSHD_HELP:
        STEP = line
        listed = " ".join(asked(c, line).split())  # the wrapped help texts joined again
        for name, text in entries:
            if " %s %s " % (name, text) not in listed + " ":
                raise RuntimeError("%s: no %r with %r in %r" % (line, name, text, listed[:1500]))
    # The server's own checks behind the CLI's: a value in the schema's range that the server refuses, with
    # its message, and nothing applied; one it takes.
    refused_then_taken(c, "switchServices sshd idleTimeout", 30, 900, "Range is 0, or 60 through 86400 seconds.",
                       "show switchServices sshd", "Idle Timeout")
    # The lists it offers by default leave out the old ciphers and MACs.
    STEP = "show switchServices sshd algorithms"
    got = shown(c, "show switchServices sshd algorithms", ANY_PROMPT)
    for field, value in (("Operational Encryption", "aes128-ctr,aes256-ctr"),
                         ("Operational HMAC", "hmac-sha2-256,hmac-sha2-512")):
        if not re.search(r"(^|\n)%s +%s *(\n|$)" % (re.escape(field), re.escape(value)), got):
            raise RuntimeError("%s is not %s in %r" % (field, value, got[:1500]))
    # The values of the server's further settings, in the mode of its row: one its own check refuses,
    # one it takes.
    refused_then_taken(c, "switchServices sshd advanced maximumAuthenticationTime", 5, 20,
                       "Range is 0, or 10 through 180 seconds.", "show switchServices sshd advanced",
                       "Max Authentication Time")
    if flash:
        client_keys(c, flash)
        host_key(c, flash)
        named_host_key(c)
    c.sendline("exit")
    c.close()



# What the running configuration holds of the SSH server once op changed a value on its global row and on its
# advanced row and configured a client key: the commands that make each again, the advanced row and the key
# inside the server's row, the key's data as a block of lines that "(ctrl-z)" ends.
SSHD_RUNNING = (r"\nswitchServices sshd idleTimeout 900 ",
                r"\nswitchServices sshd \n    advanced maximumAuthenticationTime 20 \n",
                r"\n    clientKey 0\.0\.0\.0 rcuser keyData \n/ftl0/accounts\n\(ctrl-z\)\n")


def mode_sshdrc(port):
    """The SSH server's settings in the running configuration op shows over telnet (the table asks for its
    password again)."""
    global STEP
    c = in_mode(port, "enable")
    STEP = "show switchServices sshd"
    wait_for_command(c, "show switchServices sshd", 120)
    for line in ("configure", "rows 0"):
        c.sendline(line)
        c.expect(ANY_PROMPT)
    for line in ("switchServices sshd idleTimeout 900", "switchServices sshd advanced maximumAuthenticationTime 20",
                 "switchServices sshd clientKey new 0.0.0.0 rcuser keyData /ftl0/accounts"):
        STEP = line
        got = caught(c, line)
        if not got.endswith("0:"):
            raise RuntimeError("the change: " + repr(got[:500]))
    STEP = "show runningConfig"
    c.sendline("show runningConfig showHeaders false password rc-secret-1")
    c.expect("Please confirm the password: ")
    c.sendline("rc-secret-1")
    c.expect(ANY_PROMPT)
    got = c.before.replace("\r", "")
    for wanted in SSHD_RUNNING:
        if not re.search(wanted, got):
            raise RuntimeError("no %r in %r" % (wanted, got[-3000:]))
    c.sendline("exit")
    c.close()

def rsa_key(key, comment, options=()):
    """A 2048-bit RSA key made by ssh-keygen at `key` (and `key`.pub); its public blob. The show cuts a value
    at a "/", so a key whose blob has one among the first 41 characters (those compared) is made again."""
    while True:
        for made in (key, key + ".pub"):
            if os.path.exists(made):
                os.remove(made)
        subprocess.run(["ssh-keygen", "-q", *options, "-N", "", "-t", "rsa", "-b", "2048", "-C", comment, "-f", key],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        blob = subprocess.run(["ssh-keygen", "-y", "-f", key], capture_output=True, text=True,
                              check=True).stdout.split()[1]
        if "/" not in blob[:41]:
            return blob


def host_key(c, flash):
    """op names a PEM host key made by ssh-keygen on the flash volume: the server loads it, shows the
    key valid and its public blob as ssh-keygen derives it, and never shows the private key."""
    global STEP
    STEP = "the host key"
    key = os.path.join(flash, "sshHostKey")
    blob = rsa_key(key, "box", ["-m", "PEM"])
    got = caught(c, "switchServices sshd serverKeyId /ftl0/sshHostKey")
    if not got.endswith("0:"):
        raise RuntimeError("the key named: " + repr(got[:500]))
    # The daemon check loads it within its period (the whole blob is the module tests').
    advanced = shown_blob(c, "show switchServices sshd advanced", "SSH Server Public Key", blob, 40)
    top = key_valid(c)
    private = "".join(line for line in open(key).read().split("\n") if line and "-----" not in line)
    for text in (top, advanced):
        if "PRIVATE" in text or private[:64] in "".join(text.split()):
            raise RuntimeError("the private key is shown")


def sshd_up(port, flash, ssh_port):
    """op, in the configuration mode over telnet, names a host key ssh-keygen made on the flash volume and
    enables the SSH server, which then listens on the profile's port.ssh: the telnet session, in that mode."""
    global STEP
    c = in_mode(port, "enable")
    STEP = "show switchServices sshd"
    wait_for_command(c, "show switchServices sshd", 120)
    c.sendline("configure")
    c.expect(ANY_PROMPT)
    blob = rsa_key(os.path.join(flash, "sshKexKey"), "box", ["-m", "PEM"])
    for line in ("switchServices sshd serverKeyId /ftl0/sshKexKey", "switchServices sshd adminState enabled"):
        STEP = line
        got = caught(c, line)
        if not got.endswith("0:"):
            raise RuntimeError(repr(got[:500]))
    # The daemon starts at once; the server is up once its check loaded the key (within its period).
    STEP = "the server up"
    deadline = time.time() + 90
    while not re.search(r"(^|\n)Oper State +up *\n", shown(c, "show switchServices sshd", ANY_PROMPT)):
        if time.time() > deadline:
            raise RuntimeError("not up: " + repr(shown(c, "show switchServices sshd", ANY_PROMPT)[:1500]))
        time.sleep(1)
    # Its port left at the default, the server listens on the profile's.
    STEP = "the server's port"
    got = shown(c, "show switchServices sshd", ANY_PROMPT)
    if not re.search(r"(^|\n)TCP Port +%s *\n" % ssh_port, got):
        raise RuntimeError("not port %s: %r" % (ssh_port, got[:1500]))
    return c, blob


def mode_sshkex(port, flash, ssh_port):
    global STEP
    c, blob = sshd_up(port, flash, ssh_port)
    STEP = "ssh -vv"
    ran = subprocess.run(["ssh", "-vv", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                          "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=30", "-p", ssh_port,
                          "op@127.0.0.1", "true"], capture_output=True, text=True, timeout=90)
    log = ran.stderr.replace("\r", "")
    for seen in ("kex: algorithm: curve25519-sha256\n", "kex: host key algorithm: rsa-sha2-512\n",
                 "kex: server->client cipher: aes128-ctr MAC: hmac-sha2-256 ",
                 "kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256 ", "SSH2_MSG_NEWKEYS received",
                 "Authentications that can continue: publickey,password\n",
                 "kex_input_ext_info: server-sig-algs=<ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss>"):
        if seen not in log:
            raise RuntimeError("no %r in %r" % (seen, log[-3000:]))
    STEP = "ssh-keyscan"
    # Its own time-out (5 s by default) is too short for a loaded machine.
    ran = subprocess.run(["ssh-keyscan", "-T", "60", "-t", "rsa", "-p", ssh_port, "127.0.0.1"], capture_output=True,
                         text=True, timeout=90)
    if ran.stdout.split()[1:3] != ["ssh-rsa", blob]:
        raise RuntimeError("ssh-keyscan printed %r (%r), the key's blob is %r" % (ran.stdout, ran.stderr, blob))
    c.sendline("exit")
    c.close()


SSH_OPTIONS = ["-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "ConnectTimeout=60"]


def ssh_spawn(ssh_port, *options):
    """Debian's ssh to op@127.0.0.1 on `ssh_port`, on a pseudo-terminal of its own."""
    return pexpect.spawn("ssh", SSH_OPTIONS + list(options) + ["-p", ssh_port, "op@127.0.0.1"], encoding="utf-8",
                         timeout=90)


def cli_over_ssh(s, asked=True):
    """Over the ssh session: the CLI's own login when `asked`, then its prompt, show vSwitch lists the
    system, and exit ends the session."""
    global STEP
    if asked:
        STEP = "the CLI's username over ssh"
        s.expect("username: ")
        s.sendline("op")
        STEP = "the CLI's password over ssh"
        s.expect("password: ")
        s.sendline(PASSWORDS["op"])
    STEP = "the prompt over ssh"
    s.expect(PROMPT)
    STEP = "show vSwitch over ssh"
    s.sendline("show vSwitch")
    s.expect(NEXT_PROMPT)
    if "system" not in s.before:
        raise RuntimeError("show vSwitch printed " + repr(s.before[:1500]))


def sendline_within(s, line, seconds):
    """Sends `line` and its end to `s`'s terminal, failing the step when the terminal has not taken all of
    it within `seconds`: a long line's write waits while the client cannot pass it on, and a session whose
    server stopped taking its input would hold a blocking write for good. What the session prints
    meanwhile (the line's echo) is read as a terminal reads it, into `s`'s buffer for the next expect:
    ssh writes to its terminal blocking, so an echo nobody reads fills the pseudo-terminal and stops
    ssh, and with it the rest of the line."""
    data = (line + os.linesep).encode()
    deadline = time.monotonic() + seconds
    os.set_blocking(s.child_fd, False)
    try:
        with selectors.DefaultSelector() as terminal:
            terminal.register(s.child_fd, selectors.EVENT_READ | selectors.EVENT_WRITE)
            while data:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("%d bytes of the line not taken in %d s" % (len(data), seconds))
                for _, events in terminal.select(left):
                    if events & selectors.EVENT_READ:
                        s.buffer += s.read_nonblocking(65536, timeout=0)
                    if events & selectors.EVENT_WRITE:
                        try:
                            data = data[os.write(s.child_fd, data):]
                        except BlockingIOError:
                            pass
    finally:
        os.set_blocking(s.child_fd, True)


def ssh_exit(s):
    global STEP
    STEP = "exit over ssh"
    s.sendline("exit")
    s.expect(pexpect.EOF)
    s.close()
    if s.exitstatus != 0:
        raise RuntimeError("ssh ended with %r: %r" % (s.exitstatus, s.before[-500:]))


def client_key(c, flash, name, user="op"):
    """An RSA key made by ssh-keygen at `name` on the flash volume, configured over telnet (`c`, in the
    configuration mode) as `user`'s client key from any host and in force: its path."""
    global STEP
    STEP = "the client key of " + user
    key = os.path.join(flash, name)
    blob = rsa_key(key, user)
    with open(key + ".rfc", "w") as f:
        f.write(subprocess.run(["ssh-keygen", "-e", "-f", key + ".pub"], capture_output=True, text=True,
                               check=True).stdout)
    got = caught(c, "switchServices sshd clientKey new 0.0.0.0 %s keyData /ftl0/%s.rfc" % (user, name))
    if not got.endswith("0:"):
        raise RuntimeError("the client key: " + repr(got[:500]))
    shown_blob(c, "show switchServices sshd clientKeyStatus", "Key Data", blob, 40)
    return key


def mode_sshbench(port, flash, ssh_port, user="op"):
    """The server enabled as for sshkex and the client key of `user` ("benchLogin" of op, else "bench_<user>")
    on the flash volume in force."""
    c, _ = sshd_up(port, flash, ssh_port)
    client_key(c, flash, "benchLogin" if user == "op" else "bench_" + user, user)
    c.sendline("exit")
    c.close()


def ssh_sessions_of(c, user):
    """How many sessions of `user` the server's sessions show lists."""
    got = shown(c, "show switchServices sshd sessions", ANY_PROMPT)
    return len(re.findall(r"(^|\n)UserName +%s *\n" % re.escape(user), got))


def mode_sshkeepalive(port, flash, ssh_port):
    """With clientKeepAliveInterval 10, two clients of op that stop (SIGSTOP) once logged in, one without a
    channel (ssh -N), one with a shell, never answer the server's keep-alive requests: their sessions end
    after the fourth unanswered one (40 to 50 s after the stop; asked for at least 30 s, at most 90 s on a
    loaded machine), and each client, let go on, reads the reason."""
    global STEP
    c, _ = sshd_up(port, flash, ssh_port)
    key = client_key(c, flash, "opKeepAlive")
    c.sendline("rows 0")  # the sessions' show is not paged
    c.expect(ANY_PROMPT)
    STEP = "clientKeepAliveInterval 10"
    got = caught(c, "switchServices sshd advanced clientKeepAliveInterval 10")
    if not got.endswith("0:"):
        raise RuntimeError(repr(got[:500]))
    clients = []
    for name, args, logged_in in (("no channel", ["-N"], "Authenticated to"),
                                  ("a shell", ["-tt"], "Entering interactive session")):
        STEP = "ssh with " + name
        log = os.path.join(flash, "keepalive-%d.log" % len(clients))
        ssh = subprocess.Popen(["ssh"] + SSH_OPTIONS + ["-i", key, "-o", "PasswordAuthentication=no", "-o",
                                                       "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-v", "-E", log]
                               + args + ["-p", ssh_port, "op@127.0.0.1"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 90
        while not (os.path.exists(log) and logged_in in open(log).read()):
            if time.monotonic() > deadline or ssh.poll() is not None:
                raise RuntimeError("not logged in: " + (open(log).read()[-1500:] if os.path.exists(log) else ""))
            time.sleep(0.2)
        clients.append((name, ssh, log))
    STEP = "both sessions listed"
    if ssh_sessions_of(c, "op") != 2:
        raise RuntimeError("sessions: " + repr(shown(c, "show switchServices sshd sessions", ANY_PROMPT)[:1500]))
    for _, ssh, _ in clients:
        os.kill(ssh.pid, signal.SIGSTOP)
    stopped = time.monotonic()
    STEP = "the sessions ended"
    while ssh_sessions_of(c, "op") > 0:
        if time.monotonic() - stopped > 90:
            raise RuntimeError("still listed after 90 s")
        time.sleep(1)
    ended = time.monotonic() - stopped
    if ended < 30:
        raise RuntimeError("ended after %.1f s" % ended)
    for name, ssh, log in clients:
        STEP = "the client with %s let go on" % name
        os.kill(ssh.pid, signal.SIGCONT)
        ssh.stdin.close()
        ssh.wait(timeout=60)
        if "'clientKeepAlive' did not received response." not in open(log).read():
            raise RuntimeError("no reason in " + repr(open(log).read()[-1500:]))
    c.sendline("exit")
    c.close()


def sftp_batch(ssh_port, key, user, batch, work):
    """Debian's sftp in batch mode (BatchMode: the key alone) as `user` running the lines of `batch`."""
    path = os.path.join(work, "batch")
    with open(path, "w") as f:
        f.write("\n".join(batch) + "\n")
    return subprocess.run(["sftp"] + SSH_OPTIONS + ["-i", key, "-o", "IdentitiesOnly=yes", "-P", ssh_port, "-b", path,
                                                   user + "@127.0.0.1"], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=180)


def mode_sftp(port, flash, ssh_port):
    """The server enabled as for sshkex; sftpw (SFTP write) puts a 5 MB file into /ftl0/dist and gets it back
    whole, lists it with its long name, is refused a rename onto an existing file, makes and removes a
    directory; the sessions' show lists an SFTP session with its byte counts while one lasts; sftpr (SFTP
    read) gets the file, and its put ends the session; op (session only) cannot start sftp."""
    global STEP
    c, _ = sshd_up(port, flash, ssh_port)
    c.sendline("rows 0")  # the sessions' show is not paged
    c.expect(ANY_PROMPT)
    keys = {user: client_key(c, flash, user + "Sftp", user) for user in ("sftpw", "sftpr", "op")}
    work = tempfile.mkdtemp(prefix="sftp-box-")
    try:
        sent, back = os.path.join(work, "sent.bin"), os.path.join(work, "back.bin")
        with open(sent, "wb") as f:
            f.write(os.urandom(5 * 1024 * 1024))
        STEP = "sftpw's batch"
        ran = sftp_batch(ssh_port, keys["sftpw"], "sftpw",
                         ["-mkdir /ftl0/dist", "put %s /ftl0/dist/big.bin" % sent, "put %s /ftl0/dist/other.bin" % sent,
                          "get /ftl0/dist/big.bin %s" % back, "ls -l /ftl0/dist",
                          "-rename /ftl0/dist/big.bin /ftl0/dist/other.bin", "mkdir /ftl0/dist/made",
                          "rmdir /ftl0/dist/made", "ls /ftl0/dist"], work)
        if ran.returncode != 0:
            raise RuntimeError("sftp ended with %d: %r %r" % (ran.returncode, ran.stdout[-1500:], ran.stderr[-1500:]))
        if open(sent, "rb").read() != open(back, "rb").read():
            raise RuntimeError("the file came back changed")
        if not re.search(r"\n-rw-r--r--   1 nouser nogroup  5242880 \w{3} [ \d]\d \d\d:\d\d big.bin\n", ran.stdout):
            raise RuntimeError("ls -l printed " + repr(ran.stdout[-1500:]))
        if "rename" not in ran.stderr or "Failure" not in ran.stderr:
            raise RuntimeError("the rename: " + repr(ran.stderr[-1500:]))
        if "made" in ran.stdout.split("ls /ftl0/dist")[-1]:
            raise RuntimeError("the directory stayed: " + repr(ran.stdout[-1500:]))

        STEP = "an SFTP session in the sessions' show"
        s = pexpect.spawn("sftp", SSH_OPTIONS + ["-i", keys["sftpw"], "-o", "IdentitiesOnly=yes", "-P", ssh_port,
                                                 "sftpw@127.0.0.1"], encoding="utf-8", timeout=90)
        s.expect("sftp> ")
        s.sendline("get /ftl0/dist/big.bin %s" % os.path.join(work, "again.bin"))
        s.expect("sftp> ")
        got = shown(c, "show switchServices sshd sessions", ANY_PROMPT)
        for field, value in (("UserName", "sftpw"), ("Session Type", "sftp"), ("User Privs", "sftpWrite"),
                             ("TX SFTP Bytes", "[1-9][0-9]{6,}"), ("RX SFTP Bytes", "[1-9][0-9]*")):
            if not re.search(r"(^|\n)%s +%s *\n" % (field, value), got):
                raise RuntimeError("%s is not %s in %r" % (field, value, got[:1500]))
        s.sendline("bye")
        s.expect(pexpect.EOF)

        STEP = "sftpr's get and put"
        ran = sftp_batch(ssh_port, keys["sftpr"], "sftpr",
                         ["get /ftl0/dist/big.bin %s" % os.path.join(work, "read.bin"),
                          "put %s /ftl0/dist/put.bin" % sent], work)
        if open(os.path.join(work, "read.bin"), "rb").read() != open(sent, "rb").read():
            raise RuntimeError("sftpr's get: " + repr(ran.stderr[-1500:]))
        if ran.returncode == 0 or "user-privileges are 'insufficient'." not in ran.stderr:
            raise RuntimeError("sftpr's put: %d %r" % (ran.returncode, ran.stderr[-1500:]))
        if os.path.exists(os.path.join(flash, "dist", "put.bin")):
            raise RuntimeError("sftpr's put made the file")

        STEP = "op's sftp"
        ran = sftp_batch(ssh_port, keys["op"], "op", ["ls"], work)
        if ran.returncode == 0 or "user-privileges are 'insufficient'." not in ran.stderr:
            raise RuntimeError("op's sftp: %d %r" % (ran.returncode, ran.stderr[-1500:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    c.sendline("exit")
    c.close()


def mode_sshlogin(port, flash, ssh_port):
    """op logs in over ssh with the password, then with a client key configured for op, each time reaching
    the CLI's own login and its prompt over the pseudo-terminal; the sessions' show over telnet lists the
    session while it lasts; with the automatic login enabled the prompt comes at once; a wrong password
    gets another try."""
    global STEP
    c, _ = sshd_up(port, flash, ssh_port)
    STEP = "ssh with the password"
    s = ssh_spawn(ssh_port, "-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=2")
    s.expect("op@127.0.0.1's password: ")
    s.sendline(WRONG)
    s.expect("Permission denied, please try again.")
    s.expect("op@127.0.0.1's password: ")
    s.sendline(PASSWORDS["op"])
    cli_over_ssh(s)
    STEP = "show switchServices sshd sessions"
    got = shown(c, "show switchServices sshd sessions", ANY_PROMPT)
    if "op" not in got.split() or "127.0.0.1" not in got:
        raise RuntimeError("the sessions showed " + repr(got[:1500]))
    ssh_exit(s)

    key = client_key(c, flash, "opLogin")
    STEP = "ssh with the client key"
    keyed = ["-i", key, "-o", "PasswordAuthentication=no", "-o", "IdentitiesOnly=yes"]
    # A re-key every 500 bytes (the client's): the session goes on under each new key.
    rekeys = os.path.join(flash, "rekeys.log")
    s = ssh_spawn(ssh_port, *keyed, "-o", "RekeyLimit=500", "-v", "-E", rekeys)
    cli_over_ssh(s)
    ssh_exit(s)
    STEP = "the re-keys"
    exchanges = open(rekeys).read().count("SSH2_MSG_NEWKEYS received")
    if exchanges < 3:
        raise RuntimeError("%d key exchanges in %r" % (exchanges, open(rekeys).read()[-2000:]))
    # What the server refuses, as the client tells it: a command in place of the shell, a forwarding,
    # and a session whose input ends at once (its end of file ends the session).
    target = ["-p", ssh_port, "op@127.0.0.1"]
    for step, args, told in (("ssh with a command", target + ["show"], "exec request failed on channel 0"),
                             ("ssh -W", ["-W", "127.0.0.1:22"] + target, "open failed"),
                             ("ssh with its input closed", ["-T"] + target, "'Client-EOF'")):
        STEP = step
        ran = subprocess.run(["ssh"] + SSH_OPTIONS + keyed + ["-o", "BatchMode=yes"] + args, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=90)
        if told not in ran.stderr:
            raise RuntimeError("%s: no %r in %r" % (step, told, ran.stderr[-1500:]))

    STEP = "a session ended by its row"
    s = ssh_spawn(ssh_port, *keyed)
    cli_over_ssh(s)
    # A line of 40000 bytes, beyond the channel's window, reaches the CLI whole.
    STEP = "a long line over ssh"
    sendline_within(s, "puts [string length " + "x" * 40000 + "]", 60)
    try:
        s.expect(NEXT_PROMPT, timeout=30)
    except pexpect.TIMEOUT:
        raise RuntimeError("no prompt after %d x: %r" % (s.before.count("x"), s.before[-300:]))
    if "40000" not in s.before[-200:]:
        raise RuntimeError("the long line: %r" % s.before[-300:])
    STEP = "the session's row"
    got = shown(c, "show switchServices sshd sessions", ANY_PROMPT)
    m = re.search(r"(^|\n)Client Port +(\d+)", got)
    if not m:
        raise RuntimeError("no session's port in " + repr(got[:1500]))
    for field, value in (("UserName", "op"), ("Session State", "up"), ("Session Type", "cli"),
                         ("User Privs", "session"), ("TX CLI Bytes", "[1-9][0-9]*"), ("RX CLI Bytes", "[1-9][0-9]*")):
        if not re.search(r"(^|\n)%s +%s *\n" % (field, value), got):
            raise RuntimeError("%s is not %s in %r" % (field, value, got[:1500]))
    STEP = "the session's row destroyed"
    got = caught(c, "switchServices sshd sessions 127.0.0.1 %s sesStatus destroy" % m.group(2))
    if not got.endswith("0:"):
        raise RuntimeError("the destroy: " + repr(got[:500]))
    s.expect("session was 'administratively killed'.")
    s.expect(pexpect.EOF)

    STEP = "ssh as a user whose SSH privilege is none"
    s = pexpect.spawn("ssh", SSH_OPTIONS + ["-o", "PubkeyAuthentication=no", "-p", ssh_port, "sysop3@127.0.0.1"],
                      encoding="utf-8", timeout=90)
    s.expect("sysop3@127.0.0.1's password: ")
    s.sendline(PASSWORDS["sysop3"])
    s.expect("user-privileges are 'insufficient'.")
    s.expect(pexpect.EOF)

    STEP = "none enabled"
    for methods in ("\"none;publicKey;password\"", "\"publicKey;password\""):
        got = caught(c, "switchServices sshd userAuthentication " + methods)
        if not got.endswith("0:"):
            raise RuntimeError(methods + ": " + repr(got[:500]))
        if methods.startswith("\"none"):
            # sftp gets in without credentials, at session level, which SFTP needs more than.
            STEP = "sftp after none"
            ran = subprocess.run(["sftp"] + SSH_OPTIONS + ["-o", "BatchMode=yes", "-P", ssh_port, "op@127.0.0.1"],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=90)
            if "user-privileges are 'insufficient'." not in ran.stderr:
                raise RuntimeError("sftp printed " + repr(ran.stderr[-1500:]))

    STEP = "the automatic login enabled"
    got = caught(c, "switchServices sshd advanced cliInheritsSshLoginCredentials enabled")
    if not got.endswith("0:"):
        raise RuntimeError(repr(got[:500]))
    STEP = "ssh with the automatic login"
    s = ssh_spawn(ssh_port, "-o", "PubkeyAuthentication=no")
    s.expect("op@127.0.0.1's password: ")
    s.sendline(PASSWORDS["op"])
    s.expect(r"\*\* SSHD - attempting automatic login \*\*")
    cli_over_ssh(s, asked=False)
    if "username: " in s.before or "password: " in s.before:
        raise RuntimeError("the automatic login showed " + repr(s.before[:500]))
    ssh_exit(s)
    c.sendline("exit")
    c.close()


def refused_then_taken(c, command, refused, taken, why, show, field):
    """`command` with the value `refused` comes back with `why`; with `taken` it is applied and `show`
    gives it as `field`."""
    global STEP
    STEP = "%s %s" % (command, refused)
    got = caught(c, STEP)
    if why not in got:
        raise RuntimeError("the refusal: " + repr(got[:500]))
    STEP = "%s %s" % (command, taken)
    got = caught(c, STEP)
    if not got.endswith("0:"):
        raise RuntimeError("the change: " + repr(got[:500]))
    STEP = show
    got = shown(c, show, ANY_PROMPT)
    if not re.search(r"(^|\n)%s +%s *\n" % (re.escape(field), taken), got):
        raise RuntimeError("the settings: " + repr(got[:1500]))


def shown_blob(c, show, field, blob, least):
    """The text of `show` once its `field` begins the Base64 `blob` with at least `least` characters
    (the show cuts a long value at the line's end or at a "/"), asked again for up to 90 s."""
    global STEP
    deadline = time.monotonic() + 90
    while True:
        STEP = show
        got = shown(c, show, ANY_PROMPT)
        m = re.search(r"(^|\n)%s +(\S+)" % re.escape(field), got)
        if m and len(m.group(2)) >= least and blob.startswith(m.group(2)):
            return got
        if time.monotonic() > deadline:
            raise RuntimeError("no %s %s in %r" % (field, blob[:40], got[-1500:]))
        time.sleep(1)


def key_valid(c):
    """The server's show, which must say its host key is valid."""
    global STEP
    STEP = "show switchServices sshd"
    top = shown(c, "show switchServices sshd", ANY_PROMPT)
    if not re.search(r"(^|\n)Server Key State +validKey *\n", top):
        raise RuntimeError("the key state: " + repr(top[:1500]))
    return top


def client_keys(c, flash):
    """op configures two client keys that are files of the flash volume: a public key ssh-keygen exported
    in RFC 4716's form comes into force, the account store never does; both stay configured."""
    global STEP
    STEP = "the client keys"
    key = os.path.join(flash, "opClient")
    blob = rsa_key(key, "op")
    exported = subprocess.run(["ssh-keygen", "-e", "-f", key + ".pub"], capture_output=True, text=True,
                              check=True).stdout
    with open(key + ".rfc", "w") as f:
        f.write(exported)
    for user, path in (("op", "/ftl0/opClient.rfc"), ("thief", "/ftl0/accounts")):
        got = caught(c, "switchServices sshd clientKey new 0.0.0.0 %s keyData %s" % (user, path))
        if not got.endswith("0:"):
            raise RuntimeError("the client key of %s: %r" % (user, got[:500]))
    status = shown_blob(c, "show switchServices sshd clientKeyStatus", "Key Data", blob, 40)
    if "thief" in status:
        raise RuntimeError("the keys in force: " + repr(status[-1500:]))
    STEP = "show switchServices sshd clientKey"
    configured = shown(c, "show switchServices sshd clientKey", ANY_PROMPT)
    if "thief" not in configured or "/ftl0/accounts" not in configured:
        raise RuntimeError("the configured keys: " + repr(configured[-1500:]))


def key_manager_lines(c, lines):
    """op runs `lines` ((line, seconds) pairs) in the system vSwitch, from the configuration mode."""
    global STEP
    for line, seconds in (("vSwitch system", 30),) + tuple(lines) + (("exit", 30),):
        STEP = line
        c.sendline(line)
        c.expect(ANY_PROMPT, timeout=seconds)
        if "ERROR" in c.before:
            raise RuntimeError(repr(c.before[-500:]))


def generate_line(name, bits):
    return ("tessera generate %s bitLength %d" % (name, bits), 300)


def test_certificate_line(name, fqdn):
    return ("tessera csr keyId %s fqdn %s country DE makeTestCert true testCertDays 30" % (name, fqdn), 60)


def exported_certificate(c, name):
    """The certificate of the key pair `name` as the key manager exports it (PEM)."""
    global STEP
    STEP = "the certificate"
    c.sendline("vSwitch system")
    c.expect(ANY_PROMPT, timeout=30)
    c.sendline("tessera export keyId %s pairHalf certificate" % name)
    c.expect(ANY_PROMPT, timeout=60)
    found = re.search("-----BEGIN CERTIFICATE-----\n.*?-----END CERTIFICATE-----\n", c.before.replace("\r", ""),
                      re.S)
    if not found:
        raise RuntimeError("no certificate: " + repr(c.before[-500:]))
    c.sendline("exit")
    c.expect(ANY_PROMPT)
    return found.group(0)


def key_pair_certificate(c, name, bits, fqdn, salt):
    """op makes the RSA key pair `name` of `bits` bits at the key manager (the box's key salted first) with a
    test certificate for `fqdn`, from the configuration mode; the certificate the pair then exports (PEM)."""
    global STEP
    STEP = "the salt"
    c.sendline("switchServices chassis privateKeySalt passphrase " + salt)
    c.expect(ANY_PROMPT, timeout=30)
    if "ERROR" in c.before:
        raise RuntimeError(repr(c.before[-500:]))
    key_manager_lines(c, (generate_line(name, bits), test_certificate_line(name, fqdn)))
    return exported_certificate(c, name)


def named_host_key(c):
    """op makes an RSA key pair of the box at the key manager and names it as the host key in place of the
    file's: the change is confirmed first (it ends the sessions), the server fetches the pair's key, and
    its public blob is the one of the pair's test certificate. The pair has 1024 bits, the file's key
    2048: what the show keeps of the blob (it cuts the value at a "/") tells the two apart."""
    global STEP
    STEP = "the key pair"
    certificate = key_pair_certificate(c, "sshKey", 1024, "ssh.example.com", "salted-ssh-1")
    public = subprocess.run(["openssl", "x509", "-pubkey", "-noout"], input=certificate, capture_output=True,
                            text=True, check=True).stdout
    blob = subprocess.run(["ssh-keygen", "-i", "-m", "PKCS8", "-f", "/dev/stdin"], input=public,
                          capture_output=True, text=True, check=True).stdout.split()[1]
    STEP = "the key pair named"
    c.sendline("switchServices sshd serverKeyId sshKey")
    if c.expect([r"\(y or n\)[^\n]*: ", ANY_PROMPT]) != 0:
        raise RuntimeError("no question: " + repr(c.before[-500:]))
    if "Changing the serverKeyId will terminate all current ssh sessions" not in " ".join(c.before.split()):
        raise RuntimeError("the question: " + repr(c.before[-500:]))
    c.sendline("y")
    c.expect(ANY_PROMPT)
    if "ERROR" in c.before:
        raise RuntimeError("the change: " + repr(c.before[-500:]))
    shown_blob(c, "show switchServices sshd advanced", "SSH Server Public Key", blob, 30)
    key_valid(c)


# The help each listing of the SSH server's commands gives for its entries: its show, modify and delete
# commands (the debug ones hidden).
SSHD_HELP = (
    ("show switchServices ?", (("sshd", "Display the operational characteristics of the SSH connection"),)),
    ("show switchServices sshd ?", (("advanced", "Display configured global values and system timers"),
                                    ("clientKey", "Display configured client key data from the table"),
                                    ("clientKeyStatus", "Display operational client key data from the table"),
                                    ("sessions", "Display current active sessions and their basic characteristics"))),
    ("show switchServices sshd sessions ?", (("advanced", "Display advanced current characteristics"),)),
    ("switchServices ?", (("sshd", "Configure the main parameters of sshd"),)),
    ("switchServices sshd ?", (("advanced", "Modify and fine-tune the sshd connection"),
                               ("clientKey", "Modify configured client key data int he table row"),
                               ("sessions", "Modify session status"))),
    ("no switchServices sshd ?", (("clientKey", "Remove configured client key data from the table"),)),
)


# Enough rows that their show outlasts the key's way to the box: the box's
# timers end their waits on time, and 300 rows were shown before a Ctrl-C
# sent at the first of them arrived.
LONG_ROWS = 3000
SHOW_TRIES = 5
STEP = ""  # where a mode that names its steps was


def mode_longshow(port):
    global STEP
    c = login(port, "op", PASSWORDS["op"])
    c.expect(PROMPT)
    for line in ("enable", "configure", "rows 0"):
        STEP = line
        c.sendline(line)
        c.expect(ANY_PROMPT)
    STEP = "the rows made"
    got = caught(c, "for {set i 0} {$i < %d} {incr i} { late rows new x$i }" % LONG_ROWS)
    if not got.endswith("0:"):
        raise RuntimeError("the rows made: " + repr(got[-200:]))
    STEP = "the show"
    # A show that ended before the key reached the box (a busy machine
    # prints the rows fast and reads the key late) was stopped by nothing:
    # the key came at the prompt, where it drops what was typed. The show
    # goes again until a key lands inside one.
    for attempt in range(SHOW_TRIES):
        c.sendline("show late rows")
        c.expect("name x1\r?\n")
        c.sendcontrol("c")
        if c.expect(["The command was aborted before completing.", ANY_PROMPT]) == 0:
            break
        marker = "shown%d" % attempt
        c.sendline("puts " + marker)
        c.expect("\n" + marker + "\r?\n\r?veyco[^\r\n]*[>#] ")
    else:
        raise RuntimeError("each of %d shows ended before its Ctrl-C came" % SHOW_TRIES)
    shown_rows = c.before.count("name x")
    if shown_rows >= LONG_ROWS:
        raise RuntimeError("Ctrl-C stopped nothing: %d rows" % shown_rows)
    STEP = "after the show"
    c.expect("veyco[^\r\n]*[>#] ")  # the prompt, at the start of its line
    # The key was the show's: the session goes on with the next line.
    STEP = "the next line"
    c.sendline("puts going")
    c.expect("\ngoing\r?\n\r?veyco[^\r\n]*[>#] ")
    c.sendline("exit")
    c.close()


def main(modes=None):
    """Runs the mode the command line names, of this module or of `modes` (another session module's
    globals, whose STEP names the step that failed)."""
    modes = modes or globals()
    mode, port = sys.argv[1], int(sys.argv[2])
    try:
        modes["mode_" + mode](port, *sys.argv[3:])
    except Exception as e:  # the test prints what went wrong
        step = modes.get("STEP")
        print("FAILED " + mode + (" at " + step if step else "") + ": " + type(e).__name__ + ": " + str(e)[:2000])
        return
    print("OK")


# Other suites' sessions import its steps (login, modes, caught lines).
if __name__ == "__main__":
    main()
