// Strata of the traffic box test: the module's processes with stand-ins of
// ARP and ICMP in the IP layer, installed before the processes start. ARP
// answers a request as the interface decides (vdl_arpReply) and learns its
// sender; it resolves a next hop it does not know with a request, holding
// one packet until the answer. ICMP answers echo requests to the layer's
// own addresses and writes every error it is asked for to /ftl0/ping.log.
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "ose/bytes.h"
#include "sim_box.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_dnlink.h"
#include "strata/vipr/vipr_share.h"

namespace strata::box_test {
namespace {

constexpr size_t kEthHeader = 14, kArpBody = 28;
constexpr uint16_t kArpType = 0x0806, kArpRequest = 1, kArpReply = 2;
// The ARP body's fields: operation, sender MAC and address, target MAC and
// address.
constexpr size_t kArpOp = 6, kSha = 8, kSpa = 14, kTha = 18, kTpa = 24;
// The IPv4 header's and ICMP's fields.
constexpr size_t kIdent = 4, kTtl = 8, kIpChecksum = 10, kSrc = 12, kDst = 16, kIcmpChecksum = 2;
constexpr uint8_t kEchoRequest = 8, kEchoReply = 0;

uint8_t* data(ose::SIGNAL* pdu) { return reinterpret_cast<uint8_t*>(pdu) + PduSig::kData; }

// The Internet checksum of `n` bytes.
uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += uint32_t(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

class StandInArp : public ArpCache {
 public:
  explicit StandInArp(ViprDnlink& lif) : lif_(lif) {}
  ~StandInArp() override {
    if (held_) ose::free_buf(&held_);
  }

  void arp_flush(uint32_t address) override {
    if (address == 0)
      macs_.clear();
    else
      macs_.erase(address);
  }
  void arp_sendGratuitous(uint32_t, const uint8_t*) override {}
  void arp_halInit() override {}
  void arp_halPurge() override {}
  bool arp_rxTmo(ose::SIGNAL**) override { return false; }

  void arp_rxPdu(ose::SIGNAL** pdu) override {
    const uint32_t room = PduSig::room(*pdu);
    if (PduSig::end(*pdu) < room + kArpBody || room < kEthHeader) return ose::free_buf(pdu);
    uint8_t* arp = data(*pdu) + room;
    const uint16_t op = ose::get16(arp, kArpOp);
    const uint32_t sender = ose::get32(arp, kSpa), target = ose::get32(arp, kTpa);
    if (op == kArpReply) {
      learn(sender, arp + kSha);
      return ose::free_buf(pdu);
    }
    const uint8_t* mac = nullptr;
    if (op != kArpRequest || !lif_.vdl_arpReply(target, sender, &mac)) return ose::free_buf(pdu);
    learn(sender, arp + kSha);
    if (!mac) mac = lif_.vdl_sourceMac().octets;
    std::memcpy(arp + kTha, arp + kSha, 6);
    ose::put32(arp, kTpa, sender);
    std::memcpy(arp + kSha, mac, 6);
    ose::put32(arp, kSpa, target);
    ose::put16(arp, kArpOp, kArpReply);
    send(pdu, arp + kTha, mac);
  }

  int arp_resolve(ose::SIGNAL** pdu, uint32_t nextHop, bool) override {
    if (const auto known = macs_.find(nextHop); known != macs_.end()) {
      if (pdu && *pdu) std::memcpy(linkHeader(*pdu), known->second.data(), 6);
      return kResolved;
    }
    if (pdu && *pdu) {
      if (held_) ose::free_buf(&held_);
      held_ = *pdu;
      *pdu = nullptr;
      heldFor_ = nextHop;
    }
    ask(nextHop);
    return kQueued;
  }

 private:
  static uint8_t* linkHeader(ose::SIGNAL* pdu) { return data(pdu) + ose::get8(pdu, PduSig::kLinkOffset); }

  void learn(uint32_t address, const uint8_t* mac) {
    std::memcpy(macs_[address].data(), mac, 6);
    if (!held_ || heldFor_ != address) return;
    std::memcpy(linkHeader(held_), mac, 6);
    if (!lif_.lif_txPdu(&held_)) ose::free_buf(&held_);
    held_ = nullptr;
  }

  // A request for `address` from the interface's address in its subnet.
  void ask(uint32_t address) {
    const uint32_t bytes = uint32_t(kEthHeader + kArpBody);
    ose::SIGNAL* pdu = ose::alloc(PduSig::kOverhead + bytes, PduSig::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData + bytes - 4);
    ose::put8(pdu, PduSig::kLinkLength, kEthHeader);
    ose::put8(pdu, PduSig::kRoom, kEthHeader);
    ose::put32(pdu, PduSig::kFlags, PduSig::kArpFrame);
    ose::put32(pdu, PduSig::kEnd, bytes);
    ose::put32(pdu, PduSig::kData + bytes, PduSig::kGuard);
    const uint8_t* own = lif_.vdl_sourceMac().octets;
    uint8_t* arp = data(pdu) + kEthHeader;
    const uint8_t head[8] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, kArpRequest};
    std::memcpy(arp, head, sizeof head);
    std::memcpy(arp + kSha, own, 6);
    ose::put32(arp, kSpa, lif_.vdl_locSubnet(address));
    ose::put32(arp, kTpa, address);
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    send(&pdu, broadcast, own);
  }

  // Sends the ARP frame `pdu` to `dest` from `source` (6 bytes each).
  void send(ose::SIGNAL** pdu, const uint8_t* dest, const uint8_t* source) {
    ose::put8(*pdu, PduSig::kLinkOffset, uint8_t(PduSig::room(*pdu) - kEthHeader));
    uint8_t* link = linkHeader(*pdu);
    std::memmove(link, dest, 6);
    std::memcpy(link + 6, source, 6);
    ose::put16(link, 12, kArpType);
    if (!lif_.lif_txPdu(pdu)) ose::free_buf(pdu);
  }

  ViprDnlink& lif_;
  std::map<uint32_t, std::array<uint8_t, 6>> macs_;
  ose::SIGNAL* held_ = nullptr;  // the one packet waiting for its next hop
  uint32_t heldFor_ = 0;
};

class EchoIcmp : public Icmp {
 public:
  explicit EchoIcmp(Vipr& layer) : layer_(layer) {}

  void sendError(ose::SIGNAL*, uint8_t type, uint8_t code, uint32_t param, uint32_t) override {
    log("icmp error " + std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(param) + "\n",
        "/ftl0/ping.log");
  }

  bool icmp_rxPdu(ose::SIGNAL** pdu, ViprDnlink&) override {
    const uint32_t room = PduSig::room(*pdu), end = PduSig::end(*pdu);
    uint8_t* ip = data(*pdu) + room;
    if (end < room + 28 || ip[0] != 0x45) return false;
    const size_t total = ose::get16(ip, 2);
    uint8_t* icmp = ip + 20;
    if (total < 28 || room + total > end || icmp[0] != kEchoRequest || !layer_.vipr_findIfAddr(ose::get32(ip, kDst)))
      return false;
    const uint32_t from = ose::get32(ip, kSrc);
    ose::put32(ip, kSrc, ose::get32(ip, kDst));
    ose::put32(ip, kDst, from);
    ose::put16(ip, kIdent, 0);
    ip[kTtl] = 0;
    ose::put16(ip, kIpChecksum, 0);
    icmp[0] = kEchoReply;
    ose::put16(icmp, kIcmpChecksum, 0);
    ose::put16(icmp, kIcmpChecksum, checksum(icmp, total - 20));
    ose::put8(*pdu, PduSig::kLinkLength, 0);
    ose::put32(*pdu, PduSig::kNextHop, 0);
    ose::put32(*pdu, PduSig::kIpFlags, 0);
    if (!layer_.vipr_sendPdu(pdu) && *pdu) ose::free_buf(pdu);
    return true;
  }

  void countOutRouterAdvert() override {}

 private:
  Vipr& layer_;
};

// The default share but for ARP and ICMP.
class PingShare : public ViprShareFactory {
 public:
  PingShare() { viprInstallShare(this); }

  std::unique_ptr<Icmp> makeIcmp(Vipr& l) override { return std::make_unique<EchoIcmp>(l); }
  std::unique_ptr<ArpCache> makeArpCache(ViprDnlink& i) override { return std::make_unique<StandInArp>(i); }
  std::unique_ptr<AclTbl> makeAclTbl(Vipr& l) override { return base().makeAclTbl(l); }
  std::unique_ptr<SessionTbl> makePingTbl(Vipr& l) override { return base().makePingTbl(l); }
  std::unique_ptr<SessionTbl> makeTraceRtTbl(Vipr& l) override { return base().makeTraceRtTbl(l); }
  std::unique_ptr<Vrrp> makeVrrp(Vipr& l) override { return base().makeVrrp(l); }
  std::unique_ptr<Loopback> makeLoopback(Vipr& l) override { return base().makeLoopback(l); }
  std::unique_ptr<EchoResponder> makeEchoResponder(Vipr& l) override { return base().makeEchoResponder(l); }
  std::unique_ptr<RedirectTrafficTable> makeRedirectTraffic(Vipr& l) override { return base().makeRedirectTraffic(l); }
  std::unique_ptr<if_cfgBaseTable> makeIfCfgClient(Vipr& l, uint32_t subRealm) override {
    return base().makeIfCfgClient(l, subRealm);
  }
  std::unique_ptr<cairn::em_Table> makeSystemPing(Vipr& l, bool web, const cairn::cairn_NamedIndex_t& vr) override {
    return base().makeSystemPing(l, web, vr);
  }
  std::unique_ptr<cairn::em_Table> makeTable(Vipr& l, ShareTable which, cairn::em_RegType_t type,
                                             uint32_t subRealm) override {
    return base().makeTable(l, which, type, subRealm);
  }

 private:
  static ViprShareFactory& base() { return viprDefaultShare(); }
};

PingShare gShare;

}  // namespace
}  // namespace strata::box_test
