// The debug shell's "vipr pdu" menu: the packet signals its leaves hand the
// agent, decoded by a scripted agent, and taken by the agent of the NP
// model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalPduMenus = ScriptedShellTest;
using Bytes = std::vector<uint8_t>;
using P = HalPduSig;

// The packet's fields and its data area.
struct Packet {
  uint32_t size, destination, nextHop, source, end;
  uint8_t realm, l2Length, l2Offset, l3Offset;
  Bytes data;
};
Packet decode(const Bytes& sig) {
  const uint8_t* s = sig.data();
  return {uint32_t(sig.size()),
          ose::get32(s, P::kDstIf),
          ose::get32(s, P::kNextHop),
          ose::get32(s, P::kSrcIf),
          ose::get32(s, P::kBufLen),
          s[P::kRealm],
          s[P::kL2HdrLen],
          s[P::kL2HdrOffset],
          s[P::kHdrRoom],
          Bytes(sig.begin() + P::kData, sig.end())};
}

const Bytes kMac = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x33, 0x33, 0x33, 0x33, 0x33, 0x08, 0x00};
const Bytes kIp = {0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x06,
                   0xF2, 0x8C, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44};

Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
  return b;
}

TEST_F(HalPduMenus, CannedFramesInThePacketSignal) {
  runScripted([&] {
    const auto last = [&] { return decode(got(kHalPacketSend).back()); };
    EXPECT_EQ(hal("vipr pdu l2 2 3001"), "") << "nothing waited for, nothing told";
    Packet p = last();
    EXPECT_EQ(p.size, 196u);
    EXPECT_EQ(p.end, 140u);
    EXPECT_EQ(p.destination, 0x3001u);
    EXPECT_EQ(p.nextHop, 0u);
    EXPECT_EQ(p.realm, 2);
    EXPECT_EQ(p.l2Length, 14);
    EXPECT_EQ(p.l2Offset, 0);
    EXPECT_EQ(p.l3Offset, 40);
    EXPECT_EQ(slice(p.data, 0, 14), kMac);
    EXPECT_EQ(slice(p.data, 14, 26), Bytes(26, 0)) << "zero up to the IP header";
    EXPECT_EQ(slice(p.data, 40, 20), kIp);
    EXPECT_EQ(slice(p.data, 60, 80), counting(80));
    hal("vipr pdu l2 0 3001 0");
    EXPECT_EQ(last().end, 60u);
    hal("vipr pdu l2 0 3001 300");
    p = last();
    EXPECT_EQ(p.size, 416u);
    Bytes payload = counting(256);
    const Bytes more = counting(44);
    payload.insert(payload.end(), more.begin(), more.end());
    EXPECT_EQ(slice(p.data, 60, 300), payload);

    hal("vipr pdu l2withtag 0 3001 100");
    p = last();
    EXPECT_EQ(p.destination, 0x3001u) << "the second word is the interface";
    EXPECT_EQ(p.l2Length, 18);
    EXPECT_EQ(slice(p.data, 12, 6), (Bytes{0x81, 0x00, 0x00, 0x64, 0x08, 0x00}));

    hal("vipr pdu l3noint 0 5 80 10.0.0.1");
    p = last();
    EXPECT_EQ(p.destination, 0u);
    EXPECT_EQ(p.nextHop, 0x0A000001u);
    EXPECT_EQ(p.source, 5u);
    EXPECT_EQ(p.l2Length, 0);
    EXPECT_EQ(ose::get32(p.data.data(), 40 + 16), 0x0A000001u) << "the IP destination";
    EXPECT_EQ(ose::get32(p.data.data(), 40 + 12), 0x01020304u) << "the source kept";
    EXPECT_EQ(ose::get16(p.data.data(), 40 + 10), 0xF28C) << "the checksum never recomputed";
    hal("vipr pdu l3noint 0 5 80 10.0.0.1 10.0.0.2");
    EXPECT_EQ(ose::get32(last().data.data(), 40 + 12), 0x0A000002u);
    hal("vipr pdu l3noint 0 5");
    p = last();
    EXPECT_EQ(p.nextHop, 0x11223344u);
    EXPECT_EQ(slice(p.data, 40, 20), kIp);

    hal("vipr pdu l3withint 1 3001");
    p = last();
    EXPECT_EQ(p.destination, 0x3001u);
    EXPECT_EQ(p.nextHop, 0x11223344u);
    EXPECT_EQ(p.l2Length, 0);
    EXPECT_EQ(p.end, 140u);

    hal("vipr pdu l2arp 0 3001 500");
    p = last();
    EXPECT_EQ(p.size, 136u);
    EXPECT_EQ(p.end, 80u) << "the third word unread";
    EXPECT_EQ(slice(p.data, 0, 14),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x33, 0x33, 0x33, 0x33, 0x33, 0x08, 0x06}));
    EXPECT_EQ(slice(p.data, 40, 28),
              (Bytes{0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                     0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x02}));
    EXPECT_EQ(slice(p.data, 68, 12), Bytes(12, 0));
  });
}

TEST_F(HalPduMenus, TooFewWordsAndSizesNoPoolHas) {
  runScripted([&] {
    const struct {
      const char* line;
      std::string out;
    } refused[] = {
        {"vipr pdu l2 0", "hal: Invalid number of params 1.\n"},
        {"vipr pdu l2withtag 0 3001", "hal: Invalid number of params 2.\n"},
        {"vipr pdu l2arp", "hal: Invalid number of params 0.\n"},
        {"vipr pdu l3noint 0", "hal: Invalid number of params 1.\n"},
        {"vipr pdu l3withint 0", "hal: Invalid number of params 1.\n"},
        // size + 116 past 32 bits, and past every pool's largest signal
        {"vipr pdu l2 0 3001 4294967200", "can't get buffer"},
        {"vipr pdu l3withint 0 3001 100000000", "can't get buffer"},
    };
    for (const auto& r : refused) EXPECT_EQ(hal(r.line), r.out) << r.line;
    EXPECT_TRUE(got(kHalPacketSend).empty()) << "nothing sent";
  });
}

// On the agent of NP 2 on the model: the realm's IP forwarding counts the
// canned frames it took from the shell.
TEST_F(HalPduMenus, TheAgentOfTheModelTakesTheCannedFrames) {
  runShellOnAgent([&] {
    EXPECT_EQ(hal("eth reg 1 80000200"), "reg interface succeeded\n");
    EXPECT_EQ(hal("vipr realm add 1 1"), "realm add succeeded\n");
    hal("vipr pdu l2 1 80000200");
    hal("vipr pdu l2arp 1 80000200");
    const std::string stats = hal("vipr stats global 1 0");
    EXPECT_NE(stats.find("\nip_vipr_hal_pdus:               2\n"), std::string::npos) << stats;
  });
}

}  // namespace
}  // namespace hal::test
