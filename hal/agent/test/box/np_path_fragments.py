#!/usr/bin/python3
"""Sends series of IPv4 fragments to a host through the box, for the packet
path's box test.

Usage: np_path_fragments.py DESTINATION SERIES:ID...

Each series is one datagram's fragments, sent in the order named, with the IP
identification ID (sent as given: through a raw socket of the kernel, which
routes them and fills in only the header checksum):
  in-order, reverse, overlapping, duplicated: a UDP datagram of 4000 bytes of
      data (to port 48611) in fragments of 1480 bytes: in order, last to
      first, in three fragments whose data overlaps (and agrees), and with the
      first two sent twice before the last;
  ping-of-death: an ICMP echo request in 45 fragments of 1480 bytes, the last
      one ending past 65535;
  tiny-tcp: a TCP SYN to port 7 whose first fragment holds 8 bytes of its
      header;
  tcp-offset-8: a TCP SYN to port 7 whose second fragment starts at offset 8,
      over the first one's header.
For each UDP series it prints "ID HEX", HEX the datagram's UDP payload.
"""

import sys

from scapy.all import ICMP, IP, TCP, UDP, L3RawSocket, Raw, conf, raw

UDP_PORT = 48611
FRAGMENT = 1480


def fragment_of(destination, ident, proto, payload, first, end):
    """The fragment of `payload` (the IP data) from `first` (a multiple of
    8) to `end`; the one reaching the end has MF clear."""
    more = end < len(payload)
    packet = IP(dst=destination, id=ident, proto=proto, flags="MF" if more else 0, frag=first // 8)
    return packet / Raw(payload[first:end])


def even_slices(length, size=FRAGMENT):
    return [(first, min(first + size, length)) for first in range(0, length, size)]


def udp_datagram(destination, ident):
    data = bytes((ident + 7 * i) % 256 for i in range(4000))
    return data, raw(IP(dst=destination) / UDP(sport=UDP_PORT, dport=UDP_PORT) / Raw(data))[20:]


def series(name, destination, ident):
    """The fragments of series `name`, and the UDP payload they carry (None
    for the attacks)."""
    if name in ("in-order", "reverse", "overlapping", "duplicated"):
        data, l4 = udp_datagram(destination, ident)
        slices = even_slices(len(l4))
        if name == "reverse":
            slices.reverse()
        elif name == "overlapping":
            slices = [(0, 1480), (1200, 2680), (2536, len(l4))]
        elif name == "duplicated":
            slices = slices[:2] + slices[:2] + slices[2:]
        return [fragment_of(destination, ident, 17, l4, f, e) for f, e in slices], data
    if name == "ping-of-death":
        echo = raw(ICMP(type=8, id=ident, seq=1) / Raw(b"\x55" * (45 * FRAGMENT - 8)))
        return [fragment_of(destination, ident, 1, echo, f, e) for f, e in even_slices(len(echo))], None
    syn = raw(IP(dst=destination) / TCP(sport=40000, dport=7, flags="S") / Raw(b"\x00" * 16))[20:]
    if name == "tiny-tcp":
        return [fragment_of(destination, ident, 6, syn, f, e) for f, e in [(0, 8), (8, len(syn))]], None
    if name == "tcp-offset-8":
        return [fragment_of(destination, ident, 6, syn, f, e) for f, e in [(0, 16), (8, len(syn))]], None
    raise SystemExit("unknown series " + name)


def main():
    destination = sys.argv[1]
    socket = L3RawSocket()
    for argument in sys.argv[2:]:
        name, ident = argument.rsplit(":", 1)
        fragments, data = series(name, destination, int(ident))
        for fragment in fragments:
            socket.send(fragment)
        if data is not None:
            print(ident, data.hex(), flush=True)
    socket.close()


if __name__ == "__main__":
    conf.verb = 0
    main()
