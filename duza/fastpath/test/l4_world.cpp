// The world of the layer-4 engine's and the server flood's tests.
#include "l4_world.h"

#include <gtest/gtest.h>

#include "duza/fastpath/fpframe.h"
#include "ose/bytes.h"

namespace duza::test {

// Servers get ids 1 to `servers` with equal weights of 100, server 2 at 10.0.1.2. `lastProxy` is
// the inclusive end of the proxy range, so 0xC0A80001 leaves a single address and lets a test run
// out of ports sooner.
L4World::L4World(uint32_t servers, uint32_t lastProxy) {
  gd->vi = &vi;
  fp::fp_publishFatalSettings(gd.get());
  gd->ticksPerUsec = 4;
  vi.eventSetCallback(kC14InitParsC, fpframe_initParserCmdDefaultHandler, gd.get());
  gd->vsAppType[kVs] = APPSVC_L4;
  scpitable_Tables& t = gd->tables;
  EXPECT_TRUE(t.allocateVSEntry(kVs));
  t.getVS(kVs)->state = ACTIVE;
  t.getVS(kVs)->appSvcType = APPSVC_L4;
  t.getVS(kVs)->firstSgId = kSg;
  EXPECT_TRUE(t.allocateSGEntry(kSg));
  t.getSG(kSg)->state = ACTIVE;
  std::vector<scpifulcrum_TargetEntry> entries;
  for (uint32_t rsId = 1; rsId <= servers; ++rsId) {
    EXPECT_TRUE(t.allocateRSEntry(rsId));
    scpitable_RealServiceEntry* rs = t.getRS(rsId);
    rs->state = ACTIVE;
    rs->ipAddress = 0x0A000100 + rsId;
    rs->port = 80;
    rs->dlePeHandle = 0x00ABC003;
    rs->proxyIpPool = kPool;
    rs->ilShcFailureRateThreshold = 1000;
    entries.push_back({uint16_t(rsId), 100});
  }
  gd->fulcrum.setSgWeightTable({uint16_t(kSg), 0xFFFF, 0, 0, uint16_t(entries.size()), entries.data()});
  gd->pipAgent.init(1, 0);
  osmProxyIpPoolRanges_t ranges;
  ranges.count = 1;
  ranges.ranges[0] = {0xC0A80001, lastProxy};
  EXPECT_TRUE(gd->pipAgent.addAddr(kPool, ranges));
}

void L4World::connect(uint32_t session, uint32_t client) {
  // respCall() delivers this to the handler the constructor registered for kC14InitParsC, so a
  // connection enters as it would from the parser. The last word packs two ports, 0x0FA01F90 for
  // 4000 and 8080.
  vi.queueReturn(kC14InitParsC, 0, {0, session, 0, 0, 0x5000 | kVs, client, 0x0A000003, 4000u << 16 | 8080});
  vi.respCall();
}

std::vector<C14ViDouble::Command> L4World::sent() {
  // Gives only the commands added since the last call. vi.commands must not be cleared in between,
  // or `seen` would point past its end.
  std::vector<C14ViDouble::Command> fresh(vi.commands.begin() + long(seen), vi.commands.end());
  seen = vi.commands.size();
  return fresh;
}

void L4World::answer(const C14ViDouble::Command& c, uint32_t code, uint32_t status, uint32_t session,
                     uint32_t ackBits) {
  std::vector<uint8_t> bytes(28, 0);
  // `status` must stay below 32 and `ackBits` within the low 16 bits, or they run into the field
  // above. Code 13 is answered as 45.
  ose::put32(bytes.data(), 16, (code + 32) << 21 | status << 16 | ackBits);
  ose::put32(bytes.data(), 24, session);
  vi.queueResponse(bytes, c.callback, c.user, c.userHandle);
  vi.respCall();
}

uint32_t L4World::poolPortsInUse() const {
  osmPippStats_t stats{};
  gd->pipAgent.getNextPoolStats(256, stats);
  return stats.portsInUse;
}

void in_l4_world(uint32_t servers, uint32_t lastProxy, const std::function<void(L4World&)>& body) {
  in_card_module([&](const std::function<std::string()>& ring) {
    L4World w(servers, lastProxy);
    w.ring = ring;
    body(w);
  });
}

// Masks off the chip nibble, so the same command to different chips compares equal.
uint32_t code_of(const C14ViDouble::Command& c) { return word_at(c.msg, 0) >> 21 & 0x7F; }

std::vector<uint32_t> words_of(const C14ViDouble::Command& c) {
  std::vector<uint32_t> w;
  for (size_t at = 0; at < c.msg.size(); at += 4) w.push_back(word_at(c.msg, at));
  return w;
}

}  // namespace duza::test
