#!/usr/bin/env python3
"""Clients of the telnet server's tests; each prints OK or what went wrong.

  debian PORT        Debian's telnet under pexpect: a login and its end
  flood PORT         option floods, a long subnegotiation, a 40,000-character
                     line, NUL and control bytes; then a line still answered
  hold PORT N        N connections at once: how many got the login prompt and
                     how many the refusal line (then closed)
  drop PORT          closes right after the greeting, in the middle of the login
  stall PORT         asks for much output and stops reading; meanwhile a
                     second connection is served
"""
import socket
import sys

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
GREETING = bytes([IAC, WILL, 1, IAC, WILL, 3])
REFUSAL = b"Too many telnet sessions, try again later.\r\n"


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    return s


def read_until(s, marker, limit=1 << 20):
    data = b""
    while marker not in data and len(data) < limit:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def debian(port):
    import pexpect
    child = pexpect.spawn("telnet 127.0.0.1 %d" % port, timeout=20)
    child.expect("user: ")
    child.send("op\r")
    child.expect(r"hello op from 2130706433:(\d+) on /telnet/0\r\n")
    echoed = child.before
    if echoed.count(b"op") != 1:
        return "the name came back %r" % echoed
    child.send("ping\r")
    child.expect("got 4 ping\r\n")
    child.send("quit\r")
    child.expect("Connection closed by foreign host.")
    return "OK"


def flood(port):
    s = connect(port)
    if read_until(s, GREETING)[:6] != GREETING:
        return "no greeting"
    options = b"".join(bytes([IAC, verb, o]) for _ in range(50) for o in range(256) for verb in (WILL, DO))
    s.sendall(options)
    s.sendall(bytes([IAC, SB, 24]) + b"x" * 5000 + bytes([IAC, SE]))
    s.sendall(b"op\r\n")
    s.sendall(b"y" * 40000 + b"\r\n")
    s.sendall(b"\x00a\x01\x07b\r\x00")
    s.sendall(b"ping\r\n")
    data = read_until(s, b"got 4 ping")
    if b"got 4 ping" not in data:
        return "no answer after the flood: %r" % data[-200:]
    # The greeting, then one refusal per option and direction (the offered
    # two are done already).
    if data.count(bytes([IAC])) != 2 + 256 + 254:
        return "%d option commands" % data.count(bytes([IAC]))
    if b"got 4 a\x01\x07b" not in data:
        return "control bytes lost: %r" % data[-300:]
    return "OK"


def hold(port, n):
    held, prompts, refusals = [], 0, 0
    for _ in range(n):
        s = connect(port)
        data = read_until(s, b"user: ")
        if data.endswith(b"user: "):
            prompts += 1
            held.append(s)
        elif REFUSAL in data and s.recv(1) == b"":
            refusals += 1
    return "prompts %d refusals %d" % (prompts, refusals)


def drop(port):
    s = connect(port)
    read_until(s, GREETING)
    s.sendall(b"o")
    s.close()
    return "OK"


def stall(port):
    s = connect(port)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    read_until(s, b"user: ")
    s.sendall(b"op\r\nspew\r\n")
    other = connect(port)
    read_until(other, b"user: ")
    other.sendall(b"op\r\nping\r\n")
    data = read_until(other, b"got 4 ping")
    return "OK" if b"got 4 ping" in data else "the second connection got %r" % data


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "hold":
        print(hold(port, int(sys.argv[3])))
    else:
        print({"debian": debian, "flood": flood, "drop": drop, "stall": stall}[mode](port))


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the test reads what failed
        print("error: %r" % e)
