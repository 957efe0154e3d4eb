#include "engine_fixture.h"

#include <cstring>

#include "appmgr/signals/pool_info.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/services.h"
#include "strata/layer/layer.h"

namespace strata::test {
namespace {

constexpr size_t kEth = 14;

uint8_t* bytesOf(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

}  // namespace

void refuseBuffersOf(ose::OSBUFSIZE size) {
  namespace pool = appmgr::pool_info;
  ose::bios_install("kos_pool_info", [size](ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
    auto* request = reinterpret_cast<uint8_t*>(address);
    if (!size || ose::get32(request, pool::kSize) != size) return ose::OSADDRESS(0);
    ose::put32(request, pool::kGiven, 0);
    ose::put32(request, pool::kBuffer, 0);
    return ose::OSADDRESS(1);
  });
}

ose::SIGNAL* arpPacket(const ArpFrame& f, uint32_t source, uint32_t dest) {
  const uint32_t end = uint32_t(kEth + f.bodyBytes);
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(PduSig::kOverhead + std::max<uint32_t>(end, kEth + 28));
  ose::SIGNAL* sig = ose::alloc(size, PduSig::kNumber);
  uint8_t* b = bytesOf(sig);
  std::memset(b + 4, 0, size - 4);
  ose::put32(sig, PduSig::kDest, dest);
  ose::put32(sig, PduSig::kSource, source);
  ose::put32(sig, PduSig::kFlags, PduSig::kArpFrame);
  ose::put8(sig, PduSig::kLinkLength, kEth);
  ose::put8(sig, PduSig::kRoom, kEth);
  ose::put32(sig, PduSig::kEnd, end);
  uint8_t* frame = b + PduSig::kData;
  std::memcpy(frame, f.ethDst.data(), 6);
  std::memcpy(frame + 6, f.ethSrc.data(), 6);
  ose::put16(frame, 12, 0x0806);
  uint8_t* arp = frame + kEth;
  ose::put16(arp, 0, f.hwType);
  ose::put16(arp, 2, f.protoType);
  arp[4] = f.hwLength;
  arp[5] = f.protoLength;
  ose::put16(arp, 6, f.op);
  std::memcpy(arp + 8, f.sha.data(), 6);
  ose::put32(arp, 14, f.spa);
  std::memcpy(arp + 18, f.tha.data(), 6);
  ose::put32(arp, 24, f.tpa);
  ose::put32(sig, PduSig::kData + end, PduSig::kGuard);
  return sig;
}

bool isArp(const std::vector<uint8_t>& pdu) {
  return pdu.size() >= PduSig::kData && ose::get32(pdu.data(), 0) == PduSig::kNumber &&
         (ose::get32(pdu.data(), PduSig::kFlags) & PduSig::kArpFrame);
}

ArpFrame arpOf(const std::vector<uint8_t>& pdu) {
  ArpFrame f;
  const uint8_t* link = pdu.data() + PduSig::kData + pdu[PduSig::kLinkOffset];
  const uint8_t* arp = pdu.data() + PduSig::kData + pdu[PduSig::kRoom];
  std::memcpy(f.ethDst.data(), link, 6);
  std::memcpy(f.ethSrc.data(), link + 6, 6);
  f.hwType = ose::get16(arp, 0);
  f.protoType = ose::get16(arp, 2);
  f.hwLength = arp[4];
  f.protoLength = arp[5];
  f.op = ose::get16(arp, 6);
  std::memcpy(f.sha.data(), arp + 8, 6);
  f.spa = ose::get32(arp, 14);
  std::memcpy(f.tha.data(), arp + 18, 6);
  f.tpa = ose::get32(arp, 24);
  f.bodyBytes = ose::get32(pdu.data(), PduSig::kEnd) - pdu[PduSig::kRoom];
  return f;
}

ArpCacheImpl& EngineTest::cache(uint32_t lower) {
  ArpCacheImpl* found = nullptr;
  act([&] { found = &static_cast<ArpCacheImpl&>(static_cast<ViprDnlink*>(ip->l_findIfConn({lower}))->vdl_arp()); });
  return *found;
}

ArpCounters EngineTest::arpCounters(uint32_t lower) {
  ArpCounters c;
  onCache(lower, [&](ArpCacheImpl& arp) { c = *arp.arp_counters(); });
  return c;
}

bool EngineTest::entry(uint32_t lower, uint32_t address, ArpAddr* out) {
  bool found = false;
  ArpAddr a;
  onCache(lower, [&](ArpCacheImpl& arp) { found = arp.arp_find(address, a); });
  if (out) *out = a;
  return found;
}

void EngineTest::onCache(uint32_t lower, const std::function<void(ArpCacheImpl&)>& what) {
  act([&] { what(static_cast<ArpCacheImpl&>(static_cast<ViprDnlink*>(ip->l_findIfConn({lower}))->vdl_arp())); });
}

void EngineTest::traced(uint32_t lower, int level, bool packets) {
  act([&] {
    static_cast<ViprDnlink*>(ip->l_findIfConn({lower}))
        ->lif_setIfCfg(Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, level, packets ? 1 : 0, false, Layer::kKeep);
  });
}

void EngineTest::setDuplicateCheck(bool on) {
  EXPECT_EQ(row(cairn::CAIRN_MODIFY, "ip_arp_settings",
                [on](cairn::cairn_SignalBuffer& b) {
                  b.putTag(259);
                  cairn::toSignal(on, b);
                })
                .result,
            0u);
}

void EngineTest::arpFromAgent(uint32_t lower, const ArpFrame& frame) {
  ose::SIGNAL* pdu = arpPacket(frame, 0x00FF0000, ifIndexOf(lower).word);
  ose::send(&pdu, ipPid);
  pass(5);
}

std::vector<ArpFrame> EngineTest::arpSentByAgent() const {
  std::vector<ArpFrame> out;
  for (const auto& pdu : sentByAgent())
    if (isArp(pdu)) out.push_back(arpOf(pdu));
  return out;
}

std::vector<ArpFrame> EngineTest::arpSentToPort() const {
  std::vector<ArpFrame> out;
  if (mgmtPort)
    for (const auto& pdu : mgmtPort->got)
      if (isArp(pdu)) out.push_back(arpOf(pdu));
  return out;
}

int EngineTest::requestsFor(uint32_t target) const {
  int n = 0;
  for (const std::vector<ArpFrame>& frames : {arpSentByAgent(), arpSentToPort()})
    for (const ArpFrame& f : frames) n += f.op == 1 && f.tpa == target;
  return n;
}

Mac EngineTest::macOf(uint32_t lower) {
  Mac mac{};
  act([&] { std::memcpy(mac.data(), static_cast<ViprDnlink*>(ip->l_findIfConn({lower}))->vdl_sourceMac().octets, 6); });
  return mac;
}

ArpFrame EngineTest::request(uint32_t spa, const Mac& sha, uint32_t target) {
  ArpFrame f;
  f.ethDst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  f.ethSrc = sha;
  f.sha = sha;
  f.spa = spa;
  f.tpa = target;
  return f;
}

ArpFrame EngineTest::reply(uint32_t spa, const Mac& sha, uint32_t tpa, const Mac& tha) {
  ArpFrame f;
  f.ethDst = tha;
  f.ethSrc = sha;
  f.op = 2;
  f.sha = sha;
  f.spa = spa;
  f.tha = tha;
  f.tpa = tpa;
  return f;
}

}  // namespace strata::test
