/*
 * Builds the fast-path state that the HTTP engine tests run on, and reads the results back as
 * counters and command words. in_http_world() is the way in: it creates the world inside a card
 * module and hands it to the test body. There activate() has to come before serverSession(), whose
 * counts belong to a configured server. What the engine sends collects in vi->commands, from which
 * sessionCmds() picks the session closes.
 */
#include "http_world.h"

#include <gtest/gtest.h>

#include <new>

#include "ose/arena.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace duza::test {
namespace {

C14ViDouble* arena_vi() { return new (ose::arena::alloc_pages(sizeof(C14ViDouble))) C14ViDouble(); }

// Runs in the initializer list, so the tick rate is already set when contexts_ is built from gd,
// before the constructor's body.
fp_GlobalData* bound(fp_GlobalData* gd) {
  gd->ticksPerUsec = ose::time_base_rate();
  return gd;
}

}  // namespace

void HttpWorld::ArenaDelete::operator()(fp_GlobalData* gd) const {
  gd->~fp_GlobalData();
  ose::arena::free_pages(gd, sizeof(fp_GlobalData));
}

HttpWorld::HttpWorld()
    : gd(new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData()),
      vi(arena_vi()),
      contexts_(bound(gd.get())) {
  gd->vi = vi;
  gd->mfp.passThrough = ose::arena::toWord32(gd.get());
  gd->httpSessions.init(kSessions, "http_act_sess_blk");
  gd->httpSessions.setCapacity(1, 1);
  gd->pipAgent.init(1, 0);
  osmProxyIpPoolRanges_t range;
  // First and last address are the same, so sessions of this pool differ only by port.
  range.ranges[range.count++] = {kPoolAddress, kPoolAddress};
  EXPECT_TRUE(gd->pipAgent.addAddr(kPool, range));
  gd->pcm.initialize(gd.get());
  gd->hism.init(gd.get());
  fp::fp_publishFatalSettings(gd.get());
}

HttpWorld::~HttpWorld() {
  // The pool's region goes back before the memory service ends.
  std::destroy_at(&gd->httpSessions);
  // gd's deleter runs the destructor of the whole structure later, which destroys httpSessions
  // again. A fresh, empty one has to stand in its place by then.
  std::construct_at(&gd->httpSessions);
  vi->~C14ViDouble();
  ose::arena::free_pages(vi, sizeof(C14ViDouble));
}

// Allocates only what is missing, so it can be called again to add a server to the same group. The
// states are set to ACTIVE on each call.
void HttpWorld::activate(uint32_t vsId, uint32_t sgId, uint32_t rsId) {
  scpitable_Tables& t = gd->tables;
  if (t.getVS(vsId) == nullptr) {
    ASSERT_TRUE(t.allocateVSEntry(vsId));
  }
  if (t.getSG(sgId) == nullptr) {
    ASSERT_TRUE(t.allocateSGEntry(sgId));
  }
  if (t.getRS(rsId) == nullptr) {
    ASSERT_TRUE(t.allocateRSEntry(rsId));
  }
  t.getVS(vsId)->state = ACTIVE;
  t.getSG(sgId)->state = ACTIVE;
  t.getRS(rsId)->state = ACTIVE;
  t.getRS(rsId)->proxyIpPool = kPool;
}

_httpContext* HttpWorld::context(uint32_t vsId, uint32_t sgId, uint32_t rsId) {
  auto* ctx = static_cast<_httpContext*>(gd->fwdContexts.getContext(XTTE_HTTP));
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return nullptr;
  ctx->active = ctx->passive = nullptr;
  ctx->flags = HTTP_CTX_ALLOCATED;
  ctx->vsId = vsId;
  ctx->sgId = sgId;
  ctx->rsId = rsId;
  return ctx;
}

_httpSession* HttpWorld::serverSession(uint32_t id, uint32_t rsId, bool pooled) {
  _httpSession* s = gd->httpSessions.getSession();
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return nullptr;
  s->flags = HTTP_SESS_OPEN;
  s->registration.id = id;
  s->pipPid = kPool;
  // HTTP_SESS_PIP marks a session that really holds a port. If the pool has none left, the session
  // is still returned, without the flag.
  if (gd->pipAgent.allocPort(kPool, s->localAddress, s->localPort)) s->flags |= HTTP_SESS_PIP;
  scpirs_incStat(rsId, 0, gd.get());
  if (pooled) scpirs_incStat(rsId, 1, gd.get());
  return s;
}

uint32_t HttpWorld::portsInUse() const {
  osmPippStats_t s{};
  // The lookup gives the pool that follows the id passed in, so 2 is passed to get pool 3.
  gd->pipAgent.getNextPoolStats(kPool - 1, s);
  EXPECT_EQ(s.poolId, kPool);
  return s.portsInUse;
}

uint32_t HttpWorld::rsStat(uint32_t rsId, uint32_t index) const {
  const scpitable_RealServiceEntry* rs = gd->tables.getRS(rsId);
  // An unknown server gives 0xFFFFFFFF, which a test expecting 0 cannot mistake for an idle one.
  return rs != nullptr ? rs->basicStats[index] : ~0u;
}

std::vector<HttpWorld::SessionCmd> HttpWorld::sessionCmds() const {
  std::vector<SessionCmd> out;
  for (const C14ViDouble::Command& c : vi->commands) {
    const uint32_t word0 = word_at(c.msg, 0);
    // 0x31F30600 shifted by 21 is 0x18F, and its low seven bits are 15. The session id is the
    // third word, at byte 8.
    if ((word0 >> 21 & 0x7F) == 15) out.push_back({word0, word_at(c.msg, 8)});
  }
  return out;
}

void HttpWorld::advance(uint32_t ms) { ose::clock_advance(ms); }

std::vector<uint32_t> words_of(const C14ViDouble::Command& command) {
  std::vector<uint32_t> words;
  for (size_t at = 0; at < command.msg.size(); at += 4) words.push_back(word_at(command.msg, at));
  return words;
}

void in_http_world(const std::function<void(HttpWorld&)>& body) {
  in_card_module([&](const std::function<std::string()>& ring) {
    HttpWorld world;
    world.ring = ring;
    body(world);
  });
}

}  // namespace duza::test
