#include "path_fixture.h"

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_signals.h"

namespace strata::test {
namespace {

class RecordingIcmp : public Icmp {
 public:
  explicit RecordingIcmp(PathShare& s) : s_(s) {}
  void sendError(ose::SIGNAL*, uint8_t type, uint8_t code, uint32_t source, uint32_t extra) override {
    s_.errors.push_back({type, code, source, extra});
  }
  bool icmp_rxPdu(ose::SIGNAL** pdu, ViprDnlink&) override {
    if (!s_.icmpTakes) return false;
    ++s_.icmpDelivered;
    ose::free_buf(pdu);
    return true;
  }
  void countOutRouterAdvert() override { ++s_.routerAdverts; }

 private:
  PathShare& s_;
};

class RecordingArp : public ArpCache {
 public:
  explicit RecordingArp(PathShare& s) : s_(s) {}
  uint32_t arp_flush(uint32_t) override { return 0; }
  void arp_sendGratuitous(uint32_t, const uint8_t*) override {}
  void arp_halInit() override {}
  void arp_halPurge() override {}
  bool arp_rxTmo(ose::SIGNAL**) override { return false; }
  void arp_rxPdu(ose::SIGNAL** pdu) override {
    ++s_.arpFrames;
    ose::free_buf(pdu);
  }
  int arp_resolve(ose::SIGNAL** pdu, uint32_t nextHop, bool) override {
    s_.resolved.push_back(nextHop);
    s_.resolvedWithPacket.push_back(pdu && *pdu);
    if (!pdu || !*pdu) return s_.arpAnswer;
    if (s_.arpAnswer == kResolved) {
      uint8_t* link = reinterpret_cast<uint8_t*>(*pdu) + PduSig::kData + ose::get8(*pdu, PduSig::kLinkOffset);
      std::memcpy(link, s_.resolvedMac, 6);
    } else if (s_.arpAnswer == kQueued) {
      ose::free_buf(pdu);  // held until resolved: here, never
    }
    return s_.arpAnswer;
  }

 private:
  PathShare& s_;
};

class RecordingVrrp : public Vrrp {
 public:
  explicit RecordingVrrp(PathShare& s) : s_(s) {}
  void vrrp_initialize(uint32_t) override {}
  bool vrrp_handleSignal(ose::SIGNAL**) override { return false; }
  void vrrp_handleEvtMgrAttached() override {}
  void vrrp_handleEvtMgrDied() override {}
  void vrrp_handleTandemAttached() override {}
  void vrrp_handleTandemDied() override {}
  void vrrp_handleIfUp(uint32_t) override {}
  void vrrp_handleIfDown(uint32_t) override {}
  void vrrp_handleIfDeleted(uint32_t) override {}
  bool vrrp_rxPdu(ose::SIGNAL** pdu, uint32_t) override {
    ++s_.vrrpPackets;
    if (!s_.vrrpTakes) return false;
    ose::free_buf(pdu);
    return true;
  }

 private:
  PathShare& s_;
};

uint16_t checksum(const uint8_t* words, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += uint32_t(words[2 * i]) << 8 | words[2 * i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

}  // namespace

std::unique_ptr<Icmp> PathShare::makeIcmp(Vipr&) { return std::make_unique<RecordingIcmp>(*this); }
std::unique_ptr<ArpCache> PathShare::makeArpCache(ViprDnlink&) { return std::make_unique<RecordingArp>(*this); }
std::unique_ptr<Vrrp> PathShare::makeVrrp(Vipr&) { return std::make_unique<RecordingVrrp>(*this); }

std::vector<uint8_t> ports(uint16_t sport, uint16_t dport, uint8_t tcpFlags) {
  std::vector<uint8_t> p(20, 0);
  ose::put16(p.data(), 0, sport);
  ose::put16(p.data(), 2, dport);
  p[13] = tcpFlags;
  return p;
}

std::vector<uint8_t> icmpMessage(uint8_t type, uint8_t code) {
  std::vector<uint8_t> p(8, 0);
  p[0] = type;
  p[1] = code;
  return p;
}

bool checksumVerifies(const uint8_t* header) { return checksum(header, 10) == 0; }

ose::SIGNAL* ipPacket(const IpFields& ip, uint32_t source, uint32_t dest, uint16_t room) {
  const size_t headerBytes = size_t(ip.verIhl & 0x0F) * 4;
  std::vector<uint8_t> packet(std::max<size_t>(headerBytes, 20) + ip.payload.size(), 0);
  packet[0] = ip.verIhl;
  ose::put16(packet.data(), 2, uint16_t(ip.totalLength >= 0 ? ip.totalLength : int(packet.size())));
  ose::put16(packet.data(), 4, ip.ident);
  ose::put16(packet.data(), 6, ip.fragment);
  packet[8] = ip.ttl;
  packet[9] = ip.protocol;
  ose::put32(packet.data(), 12, ip.src);
  ose::put32(packet.data(), 16, ip.dst);
  if (!ip.payload.empty())
    std::memcpy(packet.data() + std::max<size_t>(headerBytes, 20), ip.payload.data(), ip.payload.size());
  if (headerBytes >= 20 && headerBytes <= packet.size()) {
    ose::put16(packet.data(), 10, checksum(packet.data(), headerBytes / 2));
    if (ip.badChecksum) packet[10] ^= 0xFF;
  }
  const size_t frame = ip.frameBytes >= 0 ? size_t(ip.frameBytes) : packet.size();
  const uint32_t end = uint32_t(room + frame);
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(PduSig::kOverhead + end);
  ose::SIGNAL* sig = ose::alloc(size, PduSig::kNumber);
  uint8_t* b = reinterpret_cast<uint8_t*>(sig);
  std::memset(b + 4, 0, size - 4);
  ose::put32(sig, PduSig::kDest, dest);
  ose::put32(sig, PduSig::kSource, source);
  ose::put32(sig, PduSig::kFlags, PduSig::kIpFrame);
  ose::put8(sig, PduSig::kRoom, uint8_t(room));
  ose::put32(sig, PduSig::kEnd, end);
  if (frame) std::memcpy(b + PduSig::kData + room, packet.data(), std::min(frame, packet.size()));
  ose::put32(sig, PduSig::kData + end, PduSig::kGuard);
  return sig;
}

std::vector<uint8_t> ipOf(const std::vector<uint8_t>& pdu) {
  const size_t at = PduSig::kData + pdu[PduSig::kRoom];
  const size_t end = PduSig::kData + ose::get32(pdu.data(), PduSig::kEnd);
  return {pdu.begin() + at, pdu.begin() + end};
}

void PathTest::startRouter() {
  viprInstallShare(pathFactory);
  startBroker();
  startAgent();
  eth = &lower("eth.1");
  startIp(5);
  pass(50);
  ASSERT_EQ(addAddress(ethPort(1), 0x0A010101, 0xFFFFFF00), 0u);
  ASSERT_EQ(addAddress(ethPort(2), 0x0A020201, 0xFFFFFF00), 0u);
}

void PathTest::startManagement() {
  viprInstallShare(pathFactory);
  startBroker();
  startAgent();
  mgmtPort = &lower("ethMgmt.1");
  startIp(0);
  pass(100);
}

uint32_t PathTest::addAddress(uint32_t lower, uint32_t address, uint32_t mask) {
  static uint32_t id = 300;
  const RowAnswer a = askRow(broker.pid(), {cairn::CAIRN_CREATE, tableId("ipIfAddr"), subRealm(), 0,
                                            cairn::CAIRN_SIG_VERSION, ++id, addrRow(lower, address, mask)});
  pass(20);
  return a.result;
}

LayerIfIndex PathTest::ifIndexOf(uint32_t lower) {
  LayerIfIndex index;
  ViprDnlink* lif = dnlink(lower);
  if (lif) act([&] { index = lif->lif_ifIndex(); });
  return index;
}

LayerIfIndex PathTest::peerOf(uint32_t lower) {
  LayerIfIndex index;
  ViprDnlink* lif = dnlink(lower);
  if (lif) act([&] { index = lif->lif_peerIndex(); });
  return index;
}

void PathTest::fromLower(uint32_t lower, const IpFields& ip) {
  ose::SIGNAL* pdu = ipPacket(ip, peerOf(lower).word, ifIndexOf(lower).word);
  ose::send(&pdu, ipPid);
  pass(5);
}

void PathTest::fromAgent(uint32_t code, const IpFields& ip, uint32_t dest, uint32_t nextHop) {
  ose::SIGNAL* pdu = ipPacket(ip, 0x00FF0000, dest);
  ose::put32(pdu, PduSig::kReason, code);
  ose::put32(pdu, PduSig::kNextHop, nextHop);
  ose::send(&pdu, ipPid);
  pass(5);
}

SoftwareCounters PathTest::counters() {
  SoftwareCounters c;
  act([&] { c = ip->counters().software; });
  return c;
}

std::vector<std::vector<uint8_t>> PathTest::sentByAgent() const {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& r : agent->requests)
    if (r.number == PduSig::kNumber) out.push_back(r.bytes);
  return out;
}

std::vector<std::vector<uint8_t>> PathTest::deliveredUp() const {
  std::vector<std::vector<uint8_t>> out;
  if (sock)
    for (const auto& g : sock->peer.got)
      if (ose::get32(g.data(), 0) == PduSig::kNumber) out.push_back(g);
  return out;
}

UpperLayer& PathTest::connectSocket() {
  sock = std::make_unique<UpperLayer>("sock.5", kSock, subRealm());
  EXPECT_EQ(sock->connectTo(makeLayerId(kIp, uint16_t(subRealm())), ipPid), 0u);
  pass(5);
  return *sock;
}

}  // namespace strata::test
