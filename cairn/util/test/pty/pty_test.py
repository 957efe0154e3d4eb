#!/usr/bin/python3
"""The terminal tests on a pseudo-terminal, driven by pexpect.

    pty_test.py <case> <program> [arguments...]

runs <program> on a pseudo-terminal and plays one case against its session
(demo_session.h): editing keys, history, masking, lines that go on, help and
completion, the pager, a password and the end of the terminal server.
"""

import os
import sys
import tempfile

import pexpect

PROMPT = "demo> "
MORE = "Press <return> or <space bar> for more, or 'q' to quit... "


def said(child, line):
    child.expect_exact("you said: [" + line + "]")
    child.expect_exact(PROMPT)


def editing(child):
    for keys, line in [
        ("abc\x02\x02X", "aXbc"),            # Ctrl-B
        ("hello\x1b[D\x1b[DZ", "helZlo"),    # the left arrow
        ("world\x01>", ">world"),            # Ctrl-A
        ("one two\x1bb_", "one _two"),       # a word left
        ("one two\x1b\x08", "one "),         # delete a word left
        ("cut me\x01\x0b\x19!", "cut me!"),  # Ctrl-K and Ctrl-Y
        ("abc\x7f\x7fz", "az"),              # DEL
    ]:
        child.send(keys + "\r")
        said(child, line)


def history(child):
    for line in ["first one", "second", "third"]:
        child.send(line + "\r")
        said(child, line)
    child.send("\x1b[A\x1b[A\r")             # up twice
    said(child, "second")
    child.send("\x03\x10\x10\x10\x10\r")     # a new walk: Ctrl-P back to the oldest
    said(child, "first one")
    child.send("\x03fi\x1bp\r")              # a search by the beginning
    said(child, "first one")


def masking(child):
    child.send("\x16abc\x16d")
    child.expect_exact("***d")
    child.send("\r")
    said(child, "abcd")
    child.send("secret\r")
    child.expect_exact("password: ")
    child.send("topsecret\r")
    i = child.expect_exact(["topsecret", "got 9 characters (2)"])
    assert i == 1, "the password was echoed"


def continuation(child):
    child.send("set x {\r")
    child.send("y}\r")
    child.expect(r"you said: \[set x \{[\r\n]+y\}\]")
    child.expect_exact(PROMPT)


def help_and_completion(child):
    child.send("sh\t")                       # two fit: listed in columns
    child.expect(r"show {6}shutdown")
    child.expect_exact(PROMPT + "sh")
    child.send("o\t")                        # one fits: completed, with a blank
    child.expect_exact("ow ")
    child.send("\r")
    said(child, "show ")
    child.send("s?")                         # help for what begins so
    for command in ["secret", "show", "shutdown"]:
        child.expect_exact("  " + command + "  the " + command + " command")
    child.expect_exact(PROMPT + "s")
    child.send("\x15quit is not help: echo \"?\"\r")
    said(child, "quit is not help: echo \"?\"")


def pager(child):
    child.send("page 25\r")
    child.expect_exact("row 9")
    i = child.expect_exact(["row 10", MORE])
    assert i == 1, "the pager did not stop after 9 rows"
    child.send(" ")
    child.expect_exact("row 18")
    child.expect_exact(MORE)
    child.send("q")
    i = child.expect_exact(["row 19", PROMPT])
    assert i == 1, "the listing went on after q"
    child.send("ask\r")
    child.expect_exact("Really (y or n)? ")
    child.send("y")
    child.send("\r")
    child.expect_exact("answer yes")


def box_console(child):
    child.send("hello box\r")
    said(child, "hello box")
    pager(child)


def server_death(child):
    child.expect_exact(PROMPT)
    child.send("die\r")
    child.expect(pexpect.EOF)


CASES = {
    "editing": editing,
    "history": history,
    "masking": masking,
    "continuation": continuation,
    "help_and_completion": help_and_completion,
    "pager": pager,
    "server_death": server_death,
    "box_console": box_console,
}

# The box of box_console: one card, and the terminal tests' load module.
PROFILE = """system.name = box
card.0.kind = management
module.term_box.cards = 0
module.term_box.program = {program}
"""


def main():
    case, program, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    if case == "box_console":  # program is the appliance, args[0] the module
        root = tempfile.mkdtemp(prefix="pty-box-")
        with open(os.path.join(root, "profile"), "w") as f:
            f.write(PROFILE.format(program=args[0]))
        args = ["--profile", os.path.join(root, "profile"), "--root", os.path.join(root, "root")]
    child = pexpect.spawn(program, args, encoding="utf-8", timeout=20, dimensions=(24, 80))
    child.logfile_read = sys.stdout
    try:
        if case != "server_death":
            child.expect_exact(PROMPT)
        CASES[case](child)
    finally:
        child.terminate(force=True)
    print("\nok")


if __name__ == "__main__":
    main()
