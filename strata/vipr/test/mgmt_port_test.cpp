// The management vRouter over the real management-port layer "ethMgmt.1",
// whose device process the test plays: frames up to the socket layer under
// both credit schemes, and a locally sent packet out to the device with its
// link header.
#include <gtest/gtest.h>

#include <cstring>

#include "appmgr/signals/eth_mgmt_signals.h"
#include "appmgr/signals/gated_signals.h"
#include "path_fixture.h"
#include "strata/eth/eth_mgmt.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

const uint8_t kPortMac[6] = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x10};

class OverTheManagementPort : public PathTest {
 protected:
  void start() {
    viprInstallShare(&pathShare);
    device = std::make_unique<FakePeer>(appmgr::kEthMgmtLinkName, [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    broker.declare("ethMgmtConfig", 0, true);
    broker.declare("ethMgmtOper", 0, false);
    startBroker();
    startAgent();
    portPid = ose::create_process(
        ose::OS_PRI_PROC, "ethMgmt.1",
        [] {
          EthMgmt self(makeLayerId(kEthMgmt, 0x100), 0, 0, EthMac(kPortMac));
          self.l_main();
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(portPid);
    pass(20);
    ose::SIGNAL* status = ose::alloc(appmgr::EthMgmtStatus::kSize, appmgr::EthMgmtStatus::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(status) + 4, 0, appmgr::EthMgmtStatus::kSize - 4);
    ose::put8(status, appmgr::EthMgmtStatus::kLinkNotice, 1);
    ose::send_w_s(&status, device->pid, portPid);
    startIp(0);
    pass(100);
  }
  // The device passes up a frame to the port's MAC holding `ip`.
  void fromDevice(const IpFields& ip) {
    ose::SIGNAL* pdu = ipPacket(ip, uint32_t(appmgr::kEthMgmtDeviceSource) << 16, 0);
    uint8_t* link = reinterpret_cast<uint8_t*>(pdu) + PduSig::kData;
    std::memcpy(link, kPortMac, 6);
    ose::put16(link, 12, 0x0800);
    ose::put8(pdu, PduSig::kLinkLength, 14);
    ose::put32(pdu, PduSig::kFlags, 0);
    ose::send_w_s(&pdu, device->pid, portPid);
    pass(2);
  }
  std::unique_ptr<FakePeer> device;
  ose::PROCESS portPid = 0;
};

TEST_F(OverTheManagementPort, FramesComeUpUnderBothCreditSchemesAndPacketsGoOut) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    ViprDnlink* lif = dnlink(kMgmtPort);
    ASSERT_NE(lif, nullptr);
    act([&] { ASSERT_EQ(lif->lif_getState(), kUp); });
    connectSocket();
    const IpFields rip = with([](IpFields& p) {
      p.src = 0x0A000002;
      p.dst = 0xFFFFFFFF;
      p.payload = ports(520, 520);
    });
    // The port's 21 credits alone would stop the 22nd frame: the layer's
    // tokens of 20 keep them coming while the socket layer keeps up.
    for (int i = 0; i < 20; ++i) fromDevice(rip);
    ASSERT_EQ(deliveredUp().size(), 20u);
    ose::SIGNAL* token = ose::alloc(16, VIPR_GEN_pktToken);
    ose::put32(token, 12, 20);
    ose::send_w_s(&token, sock->peer.pid, ipPid);
    pass(5);
    for (int i = 0; i < 25; ++i) fromDevice(rip);
    EXPECT_EQ(deliveredUp().size(), 45u);

    // Out: the routing daemon's route, ARP, the port's MAC as the source.
    FakePeer gated("gatedCore:0.0", [](ose::SIGNAL** sig) {
      if (ose::get32(*sig, 0) != appmgr::GatedRouteQuery::kNumber) return ose::free_buf(sig);
      ose::put32(*sig, appmgr::GatedRouteQuery::kNextHop, 0);
      ose::put32(*sig, appmgr::GatedRouteQuery::kIfIndex, kMgmtPort);
      ose::send(sig, ose::sender(sig));
    });
    ose::SIGNAL* pdu = ipPacket(with([](IpFields& p) {
                                  p.src = 0;
                                  p.dst = 0x0A000007;
                                }),
                                sock->index.word, sock->uplink.word);
    ose::send_w_s(&pdu, sock->peer.pid, ipPid);
    pass(10);
    const std::vector<uint8_t>* out = device->last(PduSig::kNumber);
    ASSERT_NE(out, nullptr);
    const uint8_t* link = out->data() + PduSig::kData + (*out)[PduSig::kLinkOffset];
    EXPECT_EQ(std::vector<uint8_t>(link, link + 6),
              std::vector<uint8_t>(pathShare.resolvedMac, pathShare.resolvedMac + 6));
    EXPECT_EQ(std::vector<uint8_t>(link + 6, link + 12), std::vector<uint8_t>(kPortMac, kPortMac + 6));
    EXPECT_EQ(ose::get16(link, 12), 0x0800u);
    const std::vector<uint8_t> header = ipOf(*out);
    EXPECT_EQ(ose::get32(header.data(), 12), 0x0A000001u) << "the platform's address";
    EXPECT_EQ(ose::get32(header.data(), 16), 0x0A000007u);
    EXPECT_TRUE(checksumVerifies(header.data()));
  });
}

}  // namespace
}  // namespace strata::test
