"""The FTP benchmark's CLI session with the box (ftp_bench), over Debian's telnet.

ftp_bench_session.py TELNET_PORT FTP_PORT: op logs in, opens a session of the box's FTP client with the
server on 127.0.0.1:FTP_PORT (user op), binary and passive, and prints "ready". Then each line read on
standard input is run and answered with "ok" when it reported a whole transfer (its bytes received and
the server's 226), else with "failed: " and the end of what it printed. At the end of the input the FTP
session ends and op logs out. Prints "FAILED <step>: <cause>" when the set-up failed.
"""
import os
import sys

sys.path.insert(0, os.environ["KIOSK_TEST_DIR"])
sys.path.insert(0, os.environ["TFTP_TEST_DIR"])
sys.path.insert(0, os.environ["FTP_TEST_DIR"])
import bench_session as bs  # noqa: E402
import ftp_session as fts  # noqa: E402
import telnet_session as ts  # noqa: E402
import tftp_session as tt  # noqa: E402

FTP = "switchServices ftp "


def opened(port, ftp_port):
    """op's session with the FTP session open, binary and passive."""
    c = ts.login(port, "op", ts.PASSWORDS["op"])
    c.expect(ts.PROMPT)
    got = fts.served_at_last(c, FTP + "open host 127.0.0.1 user op password %s port %s" % (ts.PASSWORDS["op"],
                                                                                          ftp_port))
    tt.expect_in(got, "230 ")
    tt.expect_in(tt.ran(c, FTP + "binary"), "200 ")
    tt.expect_in(tt.ran(c, FTP + "passive"), "Passive mode on.")
    return c


def main():
    c = bs.serve(lambda: opened(int(sys.argv[1]), sys.argv[2]), "opening the session",
                 lambda printed: "226 " in printed and "Received " in printed)
    if c:
        tt.ran(c, FTP + "bye")
        c.sendline("exit")
        c.close()


if __name__ == "__main__":
    main()
