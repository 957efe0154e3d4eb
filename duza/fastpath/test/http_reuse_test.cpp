// The HTTP engine's server sessions kept beyond their request, on the
// virtual clock: pooled ones handed out while younger than the idle limit
// and closed by the maintenance after it, keys sharing a bucket, pooling
// refused for a service out of service or without a node, the disables by
// virtual service, group and server, and the idle sessions of keep-alive
// clients closed with their group or server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_world.h"

namespace duza {
namespace {

using test::HttpWorld;
using test::in_http_world;
using test::kIdleCloseWord;
using Cmds = std::vector<HttpWorld::SessionCmd>;

// The idle limit here is 2000 ms and the cases sit on both sides of it. At 1999 ms getSession
// returns the session; at exactly 2000 ms it returns nullptr but sends no command, and the next
// maintenance does the closing. A lookup therefore never closes what it finds too old.
TEST(HttpReuse, APooledSessionIsHandedOutBelowTheIdleLimitAndClosedByTheMaintenanceAtIt) {
  const struct {
    uint32_t ageMs;
    bool handedOut;
  } cases[] = {{0, true}, {1999, true}, {2000, false}, {7000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ageMs);
    in_http_world([&](HttpWorld& w) {
      w.activate(1, 2, 3);
      _httpSession* s = w.serverSession(0x123, 3, true);
      w.gd->pcm.giveSession(1, 2, 3, s);
      HttpWorld::advance(c.ageMs);
      _httpSession* taken = w.gd->pcm.getSession(1, 2, 3);
      EXPECT_EQ(taken, c.handedOut ? s : nullptr);
      EXPECT_TRUE(w.sessionCmds().empty()) << "a stale session is left for the maintenance";
      w.gd->pcm.maintenance();
      if (c.handedOut) {
        EXPECT_TRUE(w.sessionCmds().empty());
        // A session handed out belongs to its taker and still counts as a current connection of
        // server 3, so the maintenance leaves both it and the count alone.
        EXPECT_EQ(w.rsStat(3, 0), 1u);
        return;
      }
      EXPECT_EQ(w.sessionCmds(), (Cmds{{kIdleCloseWord, 0x123}})) << "aborted and released";
      EXPECT_EQ(w.rsStat(3, 0), 0u) << "current connections";
      EXPECT_EQ(w.rsStat(3, 1), 0u) << "current pooled connections";
      EXPECT_EQ(w.portsInUse(), 0u) << "the proxy port given back";
      EXPECT_EQ(w.gd->httpSessions.bufsInUse, 0u);
      EXPECT_EQ(w.gd->pcm.nodeCount(), 1u) << "the emptied node waits for the limit";
      // An emptied node gets a limit of its own, counted from the maintenance that emptied it and
      // not from the session's giveSession. In the 2000 ms case the node empties at 2000, is still
      // there at 3999 and is freed at 4000.
      HttpWorld::advance(1999);
      w.gd->pcm.maintenance();
      EXPECT_EQ(w.gd->pcm.nodeCount(), 1u);
      HttpWorld::advance(1);
      w.gd->pcm.maintenance();
      EXPECT_EQ(w.gd->pcm.nodeCount(), 0u) << "empty for the limit: freed";
    });
  }
}

// The pool of one key is taken from at its newest end and aged from its oldest, so a busy key
// keeps reusing a fresh session while the surplus ones grow old and are closed.
TEST(HttpReuse, TheNewestIsTakenFirstAndTheOldestAgesOutFirst) {
  in_http_world([](HttpWorld& w) {
    w.activate(1, 2, 3);
    _httpSession* old = w.serverSession(0x10, 3, true);
    w.gd->pcm.giveSession(1, 2, 3, old);
    HttpWorld::advance(1500);
    _httpSession* young = w.serverSession(0x11, 3, true);
    w.gd->pcm.giveSession(1, 2, 3, young);
    // The clock now stands at 2000 ms: the first session has been idle for 2000 and the second for
    // 500, so one maintenance pass has to split the two within a single node.
    HttpWorld::advance(500);
    w.gd->pcm.maintenance();
    EXPECT_EQ(w.sessionCmds(), (Cmds{{kIdleCloseWord, 0x10}})) << "only the one pooled 2000 ms ago";
    EXPECT_EQ(w.gd->pcm.getSession(1, 2, 3), young);
    EXPECT_EQ(w.gd->pcm.getSession(1, 2, 3), nullptr);
  });
}

TEST(HttpReuse, KeysSharingABucketFindOnlyTheirOwnNodeAndOneExpiresAlone) {
  // Differing only above the bucket's bits (16 apart in the virtual
  // service), in either order in the chain.
  for (bool firstExpires : {true, false}) {
    SCOPED_TRACE(firstExpires);
    in_http_world([&](HttpWorld& w) {
      w.activate(1, 2, 3);
      w.activate(17, 2, 3);
      // Without a shared bucket there would be no chain to walk, and the checks below would pass
      // without testing anything; hence an assert and not an expectation.
      ASSERT_EQ(PCM::bucketOf(1, 2, 3), PCM::bucketOf(17, 2, 3));
      // The nodes are inserted in the same order in both rounds, and the key that expires is
      // swapped. The unlinking is thus tried once on the earlier inserted node and once on the
      // later one.
      const uint32_t expiring = firstExpires ? 1 : 17;
      const uint32_t staying = firstExpires ? 17 : 1;
      _httpSession* a = w.serverSession(0x21, 3, true);
      _httpSession* b = w.serverSession(0x22, 3, true);
      w.gd->pcm.giveSession(1, 2, 3, a);
      w.gd->pcm.giveSession(17, 2, 3, b);
      EXPECT_EQ(w.gd->pcm.findNode(1, 2, 3)->head, a);
      EXPECT_EQ(w.gd->pcm.findNode(17, 2, 3)->head, b);
      // Taking its one session empties the expiring key's node at time 0, which starts that node's
      // limit.
      _httpSession* taken = w.gd->pcm.getSession(expiring, 2, 3);
      EXPECT_EQ(taken, expiring == 1 ? a : b) << "its own";
      HttpWorld::advance(1000);
      _httpSession* kept = w.gd->pcm.getSession(staying, 2, 3);
      // Giving the session back restarts its idle time at 1000 ms. At 2000 ms the other node has
      // been empty for the whole limit, while this session has been idle for just 1000 ms and must
      // survive the same maintenance.
      w.gd->pcm.giveSession(staying, 2, 3, kept);
      HttpWorld::advance(1000);
      w.gd->pcm.maintenance();
      const PCM::_hashNode* chain = w.gd->pcm.bucket(PCM::bucketOf(1, 2, 3));
      ASSERT_NE(chain, nullptr);
      EXPECT_EQ(chain->vsId, staying);
      EXPECT_EQ(chain->next, nullptr) << "the empty node left the chain";
      EXPECT_EQ(w.gd->pcm.getSession(staying, 2, 3), kept);
      EXPECT_TRUE(w.sessionCmds().empty());
      // This session was taken out and never given back, so no node holds it and no maintenance
      // would release it; the test returns the buffer itself.
      w.gd->httpSessions.freeSession(taken);
    });
  }
}

// One inactive part of the key is enough to refuse pooling, whichever of the three it is. A zero
// in a case leaves that entry active. giveSession takes the session over even when it refuses it,
// so the caller has nothing left to release.
TEST(HttpReuse, ASessionGivenForAServiceOutOfServiceIsClosedNotPooled) {
  const struct {
    const char* what;
    uint32_t vsId, sgId, rsId;  // the entry taken out of service: 1, 2 or 3 in its place
  } cases[] = {{"virtual service", 1, 0, 0}, {"service group", 0, 2, 0}, {"real service", 0, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      w.activate(1, 2, 3);
      _httpSession* s = w.serverSession(0x31, 3, true);
      if (c.vsId != 0) w.gd->tables.getVS(c.vsId)->state = DEACTIVATING;
      if (c.sgId != 0) w.gd->tables.getSG(c.sgId)->state = INACTIVE;
      if (c.rsId != 0) w.gd->tables.getRS(c.rsId)->state = DEACTIVATING;
      w.gd->pcm.giveSession(1, 2, 3, s);
      EXPECT_EQ(w.sessionCmds(), (Cmds{{kIdleCloseWord, 0x31}}));
      EXPECT_EQ(w.rsStat(3, 0), 0u);
      EXPECT_EQ(w.rsStat(3, 1), 0u);
      EXPECT_EQ(w.portsInUse(), 0u);
      // The refusal leaves no empty node behind for the maintenance to collect.
      EXPECT_EQ(w.gd->pcm.nodeCount(), 0u);
      EXPECT_EQ(w.gd->httpSessions.bufsInUse, 0u);
    });
  }
}

TEST(HttpReuse, NoNodeToBeHadWarnsAndClosesTheSession) {
  in_http_world([](HttpWorld& w) {
    w.activate(0x1A, 0x2B, 0x3C);
    // With all three services active, a node limit of zero is the one thing that keeps the session
    // from being pooled. The ids have hex letters in them so that the warning's text shows they
    // are printed in hexadecimal.
    w.gd->pcm.nodeLimit = 0;
    w.gd->pcm.giveSession(0x1A, 0x2B, 0x3C, w.serverSession(0x41, 0x3C, true));
    EXPECT_NE(w.ring().find("%Warning: PCM: Unable to insert node for vsId=1a,sgId=2b,rsId=3c, closing session\n"),
              std::string::npos)
        << w.ring();
    EXPECT_EQ(w.sessionCmds(), (Cmds{{kIdleCloseWord, 0x41}}));
    EXPECT_EQ(w.rsStat(0x3C, 1), 0u);
  });
}

// The sessions closed as idle or pooled ones, in id order.
std::vector<uint32_t> closed_ids(const HttpWorld& w) {
  std::vector<uint32_t> closed;
  for (const HttpWorld::SessionCmd& cmd : w.sessionCmds()) {
    // A session closed with some other command word fails the test here, yet its id is still
    // collected, so the caller's comparison shows the whole set.
    EXPECT_EQ(cmd.word0, kIdleCloseWord);
    closed.push_back(cmd.session);
  }
  // Callers compare which sessions were closed, not the order in which the pool was walked, so the
  // ids are sorted.
  std::sort(closed.begin(), closed.end());
  return closed;
}

// The ids differ by multiples of 16 or 64: 17 is 1 + 16, 66 is 2 + 64 and 69 is 5 + 64. A disable
// that compared just the low bits would close too much. Disabling real service 5 closes sessions
// 1, 2, 4 and 5, whatever their virtual service and group, and leaves session 3 under 69.
TEST(HttpReuse, DisablesCloseTheirKeysSessionsAndLeaveThoseSharingTheLowBits) {
  // Sessions 1 to 5 pooled under these keys.
  const uint32_t keys[5][3] = {{1, 2, 5}, {9, 40, 5}, {1, 2, 69}, {17, 2, 5}, {1, 66, 5}};
  const struct {
    const char* what;
    void (PCM::*disable)(uint32_t);
    uint32_t id;
    std::vector<uint32_t> closed;
  } cases[] = {
      {"real service 5", &PCM::disableRS, 5, {1, 2, 4, 5}}, {"real service 69", &PCM::disableRS, 69, {3}},
      {"group 2", &PCM::disableSG, 2, {1, 3, 4}},           {"group 66", &PCM::disableSG, 66, {5}},
      {"virtual service 1", &PCM::disableVS, 1, {1, 3, 5}}, {"virtual service 17", &PCM::disableVS, 17, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      _httpSession* sessions[5];
      for (uint32_t i = 0; i < 5; ++i) {
        w.activate(keys[i][0], keys[i][1], keys[i][2]);
        sessions[i] = w.serverSession(i + 1, keys[i][2], true);
        w.gd->pcm.giveSession(keys[i][0], keys[i][1], keys[i][2], sessions[i]);
      }
      (w.gd->pcm.*c.disable)(c.id);
      EXPECT_EQ(closed_ids(w), c.closed);
      for (uint32_t i = 0; i < 5; ++i) {
        // Session ids start at 1 and the array at 0, hence i + 1.
        const bool gone = std::find(c.closed.begin(), c.closed.end(), i + 1) != c.closed.end();
        EXPECT_EQ(w.gd->pcm.getSession(keys[i][0], keys[i][1], keys[i][2]), gone ? nullptr : sessions[i]) << i + 1;
      }
      // The loop above took the surviving sessions out of the pool, but a session keeps its proxy
      // port while it is open. After real service 69 is disabled, one is closed and four ports
      // stay in use.
      EXPECT_EQ(w.portsInUse(), 5 - c.closed.size());
    });
  }
}

// 200000 ms at 33 ticks a microsecond is 200000 * 1000 * 33 = 6600000000 ticks, above the
// 4294967296 that 32 bits can count. Cut to 32 bits it would be 2305032704 ticks, a limit of about
// 70 s.
TEST(HttpReuse, TheIdleLimitIsComputedBeyondThirtyTwoBits) {
  in_http_world([](HttpWorld& w) {
    const uint64_t rate = w.gd->ticksPerUsec;
    w.gd->ticksPerUsec = 33;
    w.gd->pcm.setTimer(200000);
    EXPECT_EQ(w.gd->pcm.idleLimit(), 6600000000ull) << "200 s at 33 ticks a microsecond";
    w.gd->ticksPerUsec = rate;
    // The limit is set again once the old rate is back, so that the second half measures 200 s at
    // the world's own rate.
    w.gd->pcm.setTimer(200000);
    w.activate(1, 2, 3);
    _httpSession* s = w.serverSession(0x51, 3, true);
    w.gd->pcm.giveSession(1, 2, 3, s);
    HttpWorld::advance(199999);
    w.gd->pcm.maintenance();
    EXPECT_EQ(w.gd->pcm.getSession(1, 2, 3), s) << "idle 200 s less 1 ms";
  });
}

// A keep-alive client's server session idle on the list, attached to its
// context and registered.
_httpSession* idle_session(HttpWorld& w, _httpContext* ctx, uint32_t id) {
  _httpSession* s = w.serverSession(id, ctx->rsId, false);
  // The context goes into the registration before it is registered, because a lookup by session id
  // is expected to return this context.
  s->registration.ctx = ctx;
  w.gd->contextRegistry.registerContext(&s->registration);
  // The context and its session point at each other; closing the idle session has to clear this
  // pointer, or the context would go on using a released session.
  ctx->active = s;
  w.gd->hism.addIdleSession(s);
  return s;
}

// Session 0x61 is on group 2 and server 3, 0x62 on group 2 and server 4, 0x63 on group 9 and
// server 3, so each disable cuts across the other id. Server 67 is 3 + 64 and must close nothing.
TEST(HttpReuse, AnIdleSessionGoesWithItsGroupOrServerAndGivesItsProxyPortBack) {
  const struct {
    const char* what;
    void (HISM::*disable)(uint32_t);
    uint32_t id;
    std::vector<uint32_t> closed;
  } cases[] = {
      {"server 3", &HISM::disableRS, 3, {0x61, 0x63}}, {"server 4", &HISM::disableRS, 4, {0x62}},
      {"server 67", &HISM::disableRS, 67, {}},         {"group 2", &HISM::disableSG, 2, {0x61, 0x62}},
      {"group 9", &HISM::disableSG, 9, {0x63}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_http_world([&](HttpWorld& w) {
      w.activate(1, 2, 3);
      w.activate(1, 2, 4);
      w.activate(1, 9, 3);
      _httpContext* ctxs[3] = {w.context(1, 2, 3), w.context(1, 2, 4), w.context(1, 9, 3)};
      for (uint32_t i = 0; i < 3; ++i) idle_session(w, ctxs[i], 0x61 + i);
      (w.gd->hism.*c.disable)(c.id);
      EXPECT_EQ(closed_ids(w), c.closed);
      for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t id = 0x61 + i;
        const bool gone = std::find(c.closed.begin(), c.closed.end(), id) != c.closed.end();
        // Closing drops the session from its context and from the registry together; a context
        // whose session stays keeps both links.
        EXPECT_EQ(ctxs[i]->active == nullptr, gone) << id;
        EXPECT_EQ(w.gd->contextRegistry.findContext(id, XTTE_HTTP), gone ? nullptr : ctxs[i]) << id;
      }
      EXPECT_EQ(w.portsInUse(), 3 - c.closed.size());
      EXPECT_EQ(w.gd->httpSessions.bufsInUse, 3 - c.closed.size());
      // Server 3 starts with two connections, 0x61 and 0x63. Disabling group 2 closes 0x61 and
      // leaves 1, disabling server 3 leaves 0, and disabling server 4 leaves both.
      EXPECT_EQ(w.rsStat(3, 0), 2u - uint32_t(std::count(c.closed.begin(), c.closed.end(), 0x61)) -
                                    uint32_t(std::count(c.closed.begin(), c.closed.end(), 0x63)));
    });
  }
}

TEST(HttpReuse, ASessionTakenOffTheIdleListIsNoLongerClosedWithIt) {
  in_http_world([](HttpWorld& w) {
    w.activate(1, 2, 3);
    _httpContext* ctxs[3] = {w.context(1, 2, 3), w.context(1, 2, 3), w.context(1, 2, 3)};
    _httpSession* s[3];
    for (uint32_t i = 0; i < 3; ++i) s[i] = idle_session(w, ctxs[i], 0x71 + i);
    // The session added second has a neighbour on either side, so its removal has to join the two;
    // the disable below reaches 0x71 just if that link holds.
    w.gd->hism.remIdleSession(s[1]);
    EXPECT_FALSE(w.gd->hism.isIdle(s[1]));
    w.gd->hism.remIdleSession(s[1]);  // twice: nothing more
    EXPECT_TRUE(w.gd->hism.isIdle(s[0]));
    EXPECT_TRUE(w.gd->hism.isIdle(s[2]));
    w.gd->hism.disableRS(3);
    EXPECT_EQ(w.sessionCmds(), (Cmds{{kIdleCloseWord, 0x73}, {kIdleCloseWord, 0x71}})) << "from the head";
    // Leaving the idle list changes nothing else: the session stays open and attached to its
    // context, although its server was disabled.
    EXPECT_EQ(ctxs[1]->active, s[1]);
  });
}

}  // namespace
}  // namespace duza
