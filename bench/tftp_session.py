"""The TFTP benchmark's CLI session with the box (tftp_bench), over Debian's telnet.

tftp_session.py TELNET_PORT: op logs in, enables the box's TFTP server in the configuration mode and waits
until it is up, goes back to the enable mode and prints "ready". Then each line read on standard input is
run there and answered with "ok" when it reported a successful transfer, else with "failed: " and the end
of what it printed. At the end of the input op logs out. Prints "FAILED <step>: <cause>" when the set-up
failed.
"""
import os
import sys

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
sys.path.insert(0, os.environ["TFTPD_TEST_DIR"])
import bench_session as bs  # noqa: E402
import telnet_session as ts  # noqa: E402
import tftpd_session as tds  # noqa: E402


def enabled_server(port):
    """op's session in the enable mode, with the box's TFTP server up."""
    c = ts.in_mode(port, "enable")
    ts.wait_for_command(c, "show switchServices tftpd", 120)
    c.sendline("configure")
    c.expect(ts.ANY_PROMPT)
    got = ts.caught(c, "switchServices tftpd adminState enabled")
    if not got.endswith("0:"):
        raise RuntimeError("enabling: " + repr(got[:500]))
    tds.until(c, "Operational State", "up")
    c.sendline("exit")
    c.expect(ts.ANY_PROMPT)
    return c


def main():
    c = bs.serve(lambda: enabled_server(int(sys.argv[1])), "enabling the server",
                 lambda printed: "Successfully transferred" in printed)
    if c:
        c.sendline("exit")
        c.close()


if __name__ == "__main__":
    main()
