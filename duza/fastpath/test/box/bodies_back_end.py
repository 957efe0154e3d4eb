#!/usr/bin/env python3
"""The HTTP bodies box test's back end: a server that frames its answers
as dynamic back ends do.

  bodies_back_end.py <address> <port> <log>

GET /py/chunked/<n>/<seed>  200, Transfer-Encoding: chunked: the n bytes of
                            body(n, seed) in chunks of random sizes, each
                            chunk a write of its own, the connection kept
GET /py/close/<n>/<seed>    an HTTP/1.0 200 without a length: body(n, seed),
                            then the connection closed
POST|PUT /py/upload         reads the body (Content-Length or chunked) and
                            answers its length and SHA-256; to a request
                            that expects it, "100 Continue" first
Every request it takes is a line of <log>: its method and path, the
connection's number and the request's on the connection; an upload adds
its length and digest. A request it cannot frame ends its connection.
"""
import hashlib
import random
import socketserver
import sys
import threading

LOG_LOCK = threading.Lock()


def body(n, seed):
    """n bytes, the same on both sides of the test (bodies_client.py)."""
    return random.Random(seed).randbytes(n)


def log(path, line):
    with LOG_LOCK, open(path, "a", encoding="ascii") as out:
        out.write(line + "\n")


def read_line(reader):
    line = reader.readline(65536)
    if not line.endswith(b"\r\n"):
        raise EOFError("no line")
    return line[:-2]


def read_body(reader, headers):
    """The request's body, framed by its chunks or its Content-Length."""
    if "chunked" in headers.get("transfer-encoding", ""):
        data = bytearray()
        while True:
            size = int(read_line(reader).split(b";")[0], 16)
            if size == 0:
                while read_line(reader):
                    pass
                return bytes(data)
            data += reader.read(size)
            if read_line(reader) != b"":
                raise EOFError("a chunk without its line end")
    return reader.read(int(headers.get("content-length", "0")))


class Handler(socketserver.StreamRequestHandler):
    connections = 0

    def handle(self):
        Handler.connections += 1
        connection = Handler.connections
        for number in range(1, 1 << 30):
            try:
                request = read_line(self.rfile).decode("latin-1")
                headers = {}
                while line := read_line(self.rfile).decode("latin-1"):
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip().lower()
                method, path, _ = request.split(" ", 2)
                if method in ("POST", "PUT") and headers.get("expect") == "100-continue":
                    self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                data = read_body(self.rfile, headers) if method in ("POST", "PUT") else b""
            except (EOFError, ValueError, ConnectionError):
                return
            parts = path.split("/")
            entry = f"{method} {path} {connection} {number}"
            if parts[2:3] == ["upload"]:
                digest = hashlib.sha256(data).hexdigest()
                log(self.server.log, f"{entry} {len(data)} {digest}")
                answer = f"{len(data)} {digest}\n".encode()
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(answer) + answer)
                continue
            log(self.server.log, entry)
            n, seed = int(parts[3]), int(parts[4])
            if parts[2] == "close":
                self.wfile.write(b"HTTP/1.0 200 OK\r\nServer: bodies\r\n\r\n" + body(n, seed))
                return
            self.chunked(body(n, seed), random.Random(seed + 1))

    def chunked(self, data, sizes):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        at = 0
        while at < len(data):
            size = min(len(data) - at, sizes.randint(1, 16384))
            self.wfile.write(b"%x\r\n" % size + data[at:at + size] + b"\r\n")
            at += size
        self.wfile.write(b"0\r\n\r\n")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    address, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with Server((address, port), Handler) as server:
        server.log = path
        server.serve_forever()


if __name__ == "__main__":
    main()
