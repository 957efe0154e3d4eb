#!/usr/bin/python3
"""A CLI session on a pseudo-terminal, driven by pexpect.

    ami_pty_test.py <case> <program>

runs <program> (ami_demo) on a pseudo-terminal and plays one case against
its session: the prompt and a command, help in two columns, completion with
TAB, and the pager at the screen's rows.
"""

import sys

import pexpect

PROMPT = "demo> "
# The pseudo-terminal itself turns each line feed into a carriage return and
# a line feed: a line the session ends with "\r\n" arrives as "\r\r\n".
EOL = "\r\r\n"
MORE = "Press <return> or <space bar> for more, or 'q' to quit... "


def prompt_and_command(child):
    child.send("greet\r")
    child.expect_exact("hello, operator" + EOL)
    child.expect_exact(PROMPT)
    child.send("GREET\r")                    # letter case does not matter
    child.expect_exact("hello, operator" + EOL)
    child.expect_exact(PROMPT)


def help_in_columns(child):
    child.send("?")                          # the sections under their headings
    child.expect_exact("  EXECUTABLE COMMANDS")
    for name, text in [("greet", "Say hello"), ("lines", "Print numbered lines"),
                       ("sessions", "The sessions"), ("settings", "The settings")]:
        child.expect_exact("      " + name + " " * (24 - len(name)) + text + EOL)
    child.expect_exact("  COMMAND MODES")
    child.expect_exact("      system" + " " * 18 + "Enter system command mode" + EOL)
    child.expect_exact(MORE)                 # the global commands follow
    child.send("q")
    child.expect_exact(PROMPT)
    child.send("se?")                        # only what begins so
    child.expect_exact("sessions")
    i = child.expect_exact(["greet", "settings"])
    assert i == 1, "help listed an entry that does not begin with the word"


def completion(child):
    child.send("gr\t")                       # one fits: completed, with a blank
    child.expect_exact("eet ")
    child.send("\r")
    child.expect_exact("hello, operator")
    child.expect_exact(PROMPT)
    child.send("se\t")                       # two fit: listed in a row
    child.expect_exact("    sessions settings" + EOL)
    child.expect_exact(PROMPT + "se")


def pager(child):
    child.send("lines 25\r")
    child.expect_exact("row 9" + EOL)
    i = child.expect_exact(["row 10", MORE])
    assert i == 1, "the pager did not stop after 9 rows"
    child.send(" ")
    child.expect_exact("row 18" + EOL)
    child.expect_exact(MORE)
    child.send("q")
    i = child.expect_exact(["row 19", PROMPT])
    assert i == 1, "the listing went on after q"
    child.send("lines 3\r")                  # the next line pages afresh
    child.expect_exact("row 3" + EOL)
    child.expect_exact(PROMPT)


CASES = {
    "prompt_and_command": prompt_and_command,
    "help_in_columns": help_in_columns,
    "completion": completion,
    "pager": pager,
}


def main():
    case, program = sys.argv[1], sys.argv[2]
    child = pexpect.spawn(program, [], encoding="utf-8", timeout=20, dimensions=(24, 80))
    child.logfile_read = sys.stdout
    try:
        child.expect_exact(PROMPT)
        CASES[case](child)
    finally:
        child.terminate(force=True)
    print("\nok")


if __name__ == "__main__":
    main()
