#!/usr/bin/env python3
"""Lays the loom module's image store: a file of exactly 11,000,000 bytes that
the build links into the module's section "fpga".

Usage: fpgastore.py OUT [NAME[=FILE] ...]

The store holds a big-endian count, then one record per image: its name
(16 bytes, NUL-padded), its size (4 bytes, big-endian) and its data. Without
images named, it holds the function card's four, "DLE", "SMM", "SRP" and "TTE",
2,733,296 bytes each. An image given as NAME=FILE takes its bytes from FILE,
which must be that size; NAME alone gets a fixed pseudo-random pattern seeded
by the name, the same in every build. Refused, with a line on stderr and
exit status 1: a name of more than 16 bytes, a file of another size, images
that do not fit the store.
"""

import hashlib
import os
import struct
import sys

STORE_BYTES = 11000000
IMAGE_BYTES = 2733296
NAME_BYTES = 16
DEFAULT_IMAGES = ["DLE", "SMM", "SRP", "TTE"]


def pattern(name, size):
    """SHA-256 in counter mode over the name: fixed, and unlike for each image."""
    blocks = (size + 31) // 32
    seed = name.encode()
    return b"".join(hashlib.sha256(seed + struct.pack(">I", i)).digest() for i in range(blocks))[:size]


def image(given):
    name, _, path = given.partition("=")
    if len(name.encode()) > NAME_BYTES:
        raise ValueError(f"the image name \"{name}\" is longer than {NAME_BYTES} bytes")
    if not path:
        return name, pattern(name, IMAGE_BYTES)
    size = os.path.getsize(path)
    if size != IMAGE_BYTES:
        raise ValueError(f"{path} holds {size} bytes; an image of the store holds {IMAGE_BYTES}")
    with open(path, "rb") as f:
        return name, f.read()


def store(images):
    out = bytearray(struct.pack(">I", len(images)))
    for name, data in images:
        out += name.encode().ljust(NAME_BYTES, b"\0") + struct.pack(">I", len(data)) + data
    if len(out) > STORE_BYTES:
        raise ValueError(f"the images take {len(out)} bytes; the store holds {STORE_BYTES}")
    return bytes(out.ljust(STORE_BYTES, b"\0"))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        data = store([image(given) for given in (argv[2:] or DEFAULT_IMAGES)])
    except (OSError, ValueError) as e:
        print(f"fpgastore: {e}", file=sys.stderr)
        return 1
    tmp = argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
