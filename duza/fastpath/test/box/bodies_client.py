#!/usr/bin/env python3
"""The HTTP bodies box test's client: Python's http.client and a raw
socket asking the virtual service for the back end's bodies
(bodies_back_end.py), each checked byte for byte.

  bodies_client.py <address> <port>

Prints a line for each check, "ok <what>" or "bad <what>: <why>".
"""
import hashlib
import http.client
import socket
import sys

from bodies_back_end import body

SIZES = [0, 1, 64 << 10, 10 << 20]


def check(what, good, why=""):
    print(f"ok {what}" if good else f"bad {what}: {why}", flush=True)


def kept_alive(address, port):
    """Chunked bodies of every size, one connection for all."""
    conn = http.client.HTTPConnection(address, port, timeout=30)
    first = None
    for seed, n in enumerate(SIZES):
        conn.request("GET", f"/py/chunked/{n}/{seed}")
        response = conn.getresponse()
        data = response.read()
        first = first or conn.sock
        check(f"chunked {n} kept alive",
              response.status == 200 and response.chunked and data == body(n, seed) and conn.sock is first,
              f"status {response.status}, {len(data)} bytes, chunked {response.chunked}")
    conn.close()


def until_close(address, port):
    """Bodies ended by the server's close: whole, then the connection's end
    (a FIN, never a reset)."""
    for seed, n in enumerate(SIZES, start=10):
        sock = socket.create_connection((address, port), timeout=30)
        sock.sendall(f"GET /py/close/{n}/{seed} HTTP/1.1\r\nHost: web\r\n\r\n".encode())
        received = bytearray()
        try:
            while chunk := sock.recv(1 << 16):
                received += chunk
            ending = "a FIN"
        except ConnectionResetError:
            ending = "a reset"
        sock.close()
        head, _, data = bytes(received).partition(b"\r\n\r\n")
        check(f"until close {n}", head.startswith(b"HTTP/1.0 200") and data == body(n, seed) and ending == "a FIN",
              f"{head[:40]!r}, {len(data)} bytes, then {ending}")


def read_response(reader):
    """One response from `reader`: its status line and its chunked body."""
    status = reader.readline()
    headers = {}
    while (line := reader.readline()) not in (b"\r\n", b""):
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip().lower()
    data = bytearray()
    if headers.get("transfer-encoding") == "chunked":
        while (size := int(reader.readline().split(b";")[0], 16)) != 0:
            data += reader.read(size)
            reader.readline()
        reader.readline()
    else:
        data += reader.read(int(headers.get("content-length", "0")))
    return status, bytes(data)


def pipelined(address, port):
    """Requests in one write, their chunked answers in order."""
    asked = [(64 << 10, 21), (1, 22), (300000, 23), (0, 24)]
    sock = socket.create_connection((address, port), timeout=30)
    sock.sendall(b"".join(f"GET /py/chunked/{n}/{s} HTTP/1.1\r\nHost: web\r\n\r\n".encode() for n, s in asked))
    reader = sock.makefile("rb")
    for n, seed in asked:
        status, data = read_response(reader)
        check(f"pipelined {n}", status.startswith(b"HTTP/1.1 200") and data == body(n, seed),
              f"{status!r}, {len(data)} bytes")
    sock.close()


def chunked_upload(address, port):
    """A chunked POST of http.client's: the back end gets it once, whole."""
    data = body(3 << 20, 31)
    pieces = (data[at:at + 70000] for at in range(0, len(data), 70000))
    conn = http.client.HTTPConnection(address, port, timeout=30)
    conn.request("POST", "/py/upload", body=pieces, headers={"Transfer-Encoding": "chunked"}, encode_chunked=True)
    response = conn.getresponse()
    answer = response.read().decode()
    want = f"{len(data)} {hashlib.sha256(data).hexdigest()}\n"
    check("chunked upload", response.status == 200 and answer == want, f"{response.status} {answer!r}")
    conn.close()


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    for step in (kept_alive, until_close, pipelined, chunked_upload):
        try:
            step(address, port)
        except (OSError, ValueError, http.client.HTTPException) as error:
            check(step.__name__, False, repr(error))


if __name__ == "__main__":
    main()
