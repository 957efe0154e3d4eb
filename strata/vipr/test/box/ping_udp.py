"""The traffic box test's exchanges over the management port's UDP link.

Each datagram is one Ethernet frame. The peer 192.0.2.2 (02:11:22:33:44:55)
asks the box's IP layer at 192.0.2.1 with frames scapy builds, answers the
box's own ARP requests, and reads every frame that comes back with scapy.
Usage: ping_udp.py <box port> <own socket> <box MAC>, the own socket a
descriptor of a bound UDP socket it inherits; waits until the layer
answers ARP, then prints one line of counts: "ready 1" and
"<exchange> <replies>" for each exchange, then "bad <n>", the
replies that were not from the box's MAC, not TTL 64 or not checksummed
right. ICMP is to send parameter problems.
"""

import socket
import sys
import time

from scapy.all import ARP, ICMP, IP, Ether, IPOption_RR

BOX, PEER = "192.0.2.1", "192.0.2.2"
PEER_MAC = "02:11:22:33:44:55"
BROADCAST = "ff:ff:ff:ff:ff:ff"


class Link:
    def __init__(self, box_port, own_socket, box_mac):
        self.box = ("127.0.0.1", box_port)
        self.box_mac = box_mac
        self.sock = socket.socket(fileno=own_socket)
        self.bad = 0

    def send(self, frame):
        self.sock.sendto(bytes(frame), self.box)

    def replies(self, seconds, wanted):
        """The frames `wanted` accepts within `seconds`; ARP requests for the
        peer are answered on the way."""
        got = []
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.sock.settimeout(left)
            try:
                frame = Ether(self.sock.recv(2048))
            except socket.timeout:
                break
            if ARP in frame and frame[ARP].op == 1 and frame[ARP].pdst == PEER:
                self.send(Ether(dst=frame.src, src=PEER_MAC) /
                          ARP(op=2, hwsrc=PEER_MAC, psrc=PEER, hwdst=frame[ARP].hwsrc, pdst=frame[ARP].psrc))
            elif wanted(frame):
                got.append(frame)
        return got

    def check(self, frame):
        if frame.src != self.box_mac:
            self.bad += 1
        elif IP in frame:
            ip = frame[IP]
            rebuilt = IP(bytes(ip))
            del rebuilt.chksum
            del rebuilt[ICMP].chksum
            rebuilt = IP(bytes(rebuilt))
            if ip.ttl != 64 or ip.chksum != rebuilt.chksum or ip[ICMP].chksum != rebuilt[ICMP].chksum:
                self.bad += 1


def arp_request(target):
    return Ether(dst=BROADCAST, src=PEER_MAC) / ARP(op=1, hwsrc=PEER_MAC, psrc=PEER, pdst=target)


def arp_reply_from(target):
    return lambda f: ARP in f and f[ARP].op == 2 and f[ARP].psrc == target


def echo(link, dst=BOX, mac=None, seq=0, options=None):
    ip = IP(src=PEER, dst=dst, options=options) if options else IP(src=PEER, dst=dst)
    link.send(Ether(dst=mac or link.box_mac, src=PEER_MAC) / ip / ICMP(type=8, id=0x77, seq=seq) / (b"x" * 56))


def echo_reply(f):
    return ICMP in f and f[ICMP].type == 0 and f[ICMP].id == 0x77


def parameter_problem(f):
    return ICMP in f and f[ICMP].type == 12 and f[ICMP].ptr == 20


def record_route(link):
    """An echo request with the record-route option: the box answers no
    echo but a parameter problem pointing at the option."""
    echo(link, options=[IPOption_RR()])
    got = link.replies(2, lambda f: echo_reply(f) or parameter_problem(f))
    for frame in got:
        link.check(frame)
    return sum(echo_reply(f) for f in got), sum(parameter_problem(f) for f in got)


def arping(link, target, count):
    replies = 0
    for _ in range(count):
        link.send(arp_request(target))
        for frame in link.replies(1, arp_reply_from(target)):
            link.check(frame)
            if frame[ARP].hwsrc == link.box_mac:
                replies += 1
    return replies


def ping(link, count, interval, **kwargs):
    for seq in range(count):
        echo(link, seq=seq, **kwargs)
        time.sleep(interval)
    got = link.replies(2, echo_reply)
    for frame in got:
        link.check(frame)
    return len(got)


def main():
    link = Link(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].lower())
    # The IP layer has its address a few seconds after the box started.
    deadline = time.monotonic() + 100
    while not arping(link, BOX, 1):
        if time.monotonic() > deadline:
            print("ready 0")
            return
    results = [
        ("ready", 1),
        ("arping", arping(link, BOX, 3)),
        ("ping", ping(link, 5, 0.2)),
        ("fast", ping(link, 200, 0.002)),
        *zip(("record-route", "parameter-problem"), record_route(link)),
        ("broadcast", ping(link, 1, 0, dst="192.0.2.255", mac=BROADCAST)),
        ("stranger", arping(link, "192.0.2.77", 2)),
        ("bad", link.bad),
    ]
    print(" ".join(f"{name} {n}" for name, n in results))


if __name__ == "__main__":
    main()
