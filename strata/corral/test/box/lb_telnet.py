"""Command lines typed over telnet into the box's CLI, as an operator types them:
python3 lb_telnet.py PORT USER PASSWORD LINES

LINES is a file of one command line each. A question the CLI asks ("... (y or n): ") is answered y, or n
when the line ends with " <<n" (the marker is not typed). Paging is off ("rows 0" first). What the
session showed for each line follows a line "@@ <line>", carriage returns dropped; the output ends with
"@@ end". A session that does not come back to the prompt within 180 s ends the run with "@@ stuck
<line>" and what it showed last.
"""

import sys

import pexpect

PROMPT = r"veyco[^\r\n]*[>#] $"
QUESTION = r"\(y or n\): $"


def main():
    port, user, password, path = sys.argv[1:5]
    lines = [line for line in open(path).read().split("\n") if line.strip()]
    c = pexpect.spawn("telnet", ["127.0.0.1", port], encoding="utf-8", timeout=180)
    c.expect("username: ")
    c.sendline(user)
    c.expect("password: ")
    c.sendline(password)
    c.expect(PROMPT)
    c.sendline("rows 0")
    c.expect(PROMPT)
    for line in lines:
        answer = "y"
        if line.endswith(" <<n"):
            line, answer = line[: -len(" <<n")], "n"
        c.sendline(line)
        shown = ""
        try:
            while c.expect([PROMPT, QUESTION]) == 1:
                shown += c.before + c.after
                c.sendline(answer)
        except pexpect.TIMEOUT:
            print("@@ stuck " + line)
            print((shown + c.before).replace("\r", ""))
            return 1
        print("@@ " + line)
        print((shown + c.before).replace("\r", ""))
    print("@@ end")
    c.sendline("exit")
    c.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
