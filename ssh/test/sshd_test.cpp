// The SSH server's records, events, trace output and diagnostics in a load
// module on the virtual clock: the environment and its slots, the event
// switches of debugLevel and the cut texts, the trace classes and the
// card's debug ring, the memory monitor's marker, the allowed-host patterns
// and the flow control of SFTP.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "ose/arena.h"
#include "ring_fixture.h"
#include "runtime_fixture.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_util.h"

namespace ssh {
namespace {

using namespace loadmod::test;

// The family's environment, published for the test's process for the
// test's length.
struct Family {
  // The fixture owns the environment while the module gets only the raw pointer. The destructor's
  // body withdraws that pointer before this member is destroyed, so the published address never
  // outlives the object.
  std::unique_ptr<SshdEnv> env = std::make_unique<SshdEnv>();
  Family() { sshd_SetEnvPtr(env.get()); }
  ~Family() { sshd_SetEnvPtr(nullptr); }
  SshdConfig& config() { return *env->SshdEnvGetConfigPtr(); }
};

using ssh::test::with_ring;

TEST(SshdEnv, ANewEnvironmentStartsDownWithErrorTracesAndFindsTheRandomGeneratorByPlatform) {
  struct Case {
    uint32_t platform;
    uint32_t haveHwRng;
  };
  // Platform 5 is expected to report a hardware generator, 3 and 4 none. The environment is built
  // inside the callback, so it is constructed under the platform given to in_module.
  for (const Case c : {Case{5, 1}, Case{3, 0}, Case{4, 0}}) {
    SCOPED_TRACE(c.platform);
    in_module(
        [&] {
          Family family;
          EXPECT_EQ(family.env->valid(), 1u);
          EXPECT_EQ(family.config().debugLevel, SSHD_DBG_ERROR);
          EXPECT_EQ(family.config().adminState, 2u);
          EXPECT_EQ(family.config().maxSessions, 4u);
          EXPECT_EQ(family.env->SshdEnvGetOperPtr()->operState, 3u);
          EXPECT_EQ(family.env->SshdEnvGetOperPtr()->haveHwRng, c.haveHwRng);
          // The free accessor must lead to the very object the fixture edits; otherwise a
          // debugLevel set through family.config() would have no effect on the code under test.
          EXPECT_EQ(sshd_GetCfgPtr(), &family.config());
        },
        true, c.platform);
  }
}

TEST(SshdEnv, TenSlotsAreHandedOutThenNoneAndNoIndexPastThem) {
  in_module([] {
    Family family;
    // Slots come out in index order from 0. The assertion inside the loop stops the test before a
    // null slot is dereferenced.
    for (int32_t i = 0; i < kSshdSessions; ++i) {
      SshdSession* slot = sshd_GetNewSessionPtr();
      ASSERT_NE(slot, nullptr) << i;
      EXPECT_EQ(slot->sesIndex, i);
      EXPECT_EQ(slot->sesKillCode, SSHD_KILL_NONE);
      EXPECT_EQ(slot->sesAutoCliLoginState, 8u) << "the automatic login is off by default";
    }
    EXPECT_EQ(sshd_GetNewSessionPtr(), nullptr);
    // The count is read after the refused eleventh request and still says 10, so a refusal is not
    // counted as a session.
    EXPECT_EQ(family.env->SshdEnvGetOperPtr()->operTotalSessions, 10u);
    // 10 is the first index past the end and 0xFFFFFFFF is what -1 becomes as an unsigned index.
    // The free function and the method must both refuse them.
    for (uint32_t index : {10u, 11u, 0xFFFFFFFFu}) {
      EXPECT_EQ(sshd_GetSessionPtr(index), nullptr) << index;
      EXPECT_EQ(family.env->SshdEnvGetSessionPtr(index), nullptr) << index;
    }
    // With all slots taken, freeing number 4 leaves one hole, and the next request has to find it
    // rather than go on from the last index handed out.
    sshd_FreeSessionPtr(sshd_GetSessionPtr(4));
    SshdSession* again = sshd_GetNewSessionPtr();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->sesIndex, 4);
  });
}

TEST(SshdEnv, AFreedSlotForgetsItsAutomaticLoginPassword) {
  in_module([] {
    Family family;
    SshdSession* slot = sshd_GetNewSessionPtr();
    ASSERT_NE(slot, nullptr);
    std::strcpy(slot->autoLoginPassword, "s3cret");
    slot->loginPid = 77;
    EXPECT_EQ(sshd_FindPidSessionPtr(77), slot);
    sshd_FreeSessionPtr(slot);
    EXPECT_EQ(slot->inUse, 0u);
    // The string is built with an explicit length, so the whole array is compared and not just the
    // part before the first NUL. Clearing only the first byte would leave "3cret" behind and fail
    // here.
    EXPECT_EQ(std::string(slot->autoLoginPassword, sizeof slot->autoLoginPassword), std::string(64, '\0'));
    EXPECT_EQ(sshd_FindPidSessionPtr(77), nullptr);
  });
}

TEST(SshdEvents, TheDebugLevelSwitchesEachClass) {
  struct Case {
    uint32_t debugLevel;
    int global, session, error, warning, debug, trace;
  };
  // Global, session, error and warning events are on unless their bit turns them off; debug and
  // trace events are off unless their bit turns them on. SSHD_EVT_NONE_AT_ALL beats both send
  // bits, which is why all ones gives a row of zeros.
  const Case cases[] = {
      {0, 1, 1, 1, 1, 0, 0},
      {SSHD_EVT_NONE_AT_ALL | SSHD_EVT_SEND_DEBUG | SSHD_EVT_SEND_TRACE, 0, 0, 0, 0, 0, 0},
      {SSHD_EVT_NO_GLOBAL, 0, 1, 1, 1, 0, 0},
      {SSHD_EVT_NO_SESSION, 1, 0, 1, 1, 0, 0},
      {SSHD_EVT_NO_ERROR, 1, 1, 0, 1, 0, 0},
      {SSHD_EVT_NO_WARNING, 1, 1, 1, 0, 0, 0},
      {SSHD_EVT_SEND_DEBUG | SSHD_DBG_ERROR, 1, 1, 1, 1, 1, 0},
      {SSHD_EVT_SEND_TRACE, 1, 1, 1, 1, 0, 1},
      {0xFFFFFFFF, 0, 0, 0, 0, 0, 0},
  };
  in_module([&] {
    // This has to stand before the fixture is built: with no environment published there is no
    // debugLevel to consult, and even a debug event, otherwise off by default, goes out.
    EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_DEBUG), 1) << "without an environment every class goes";
    Family family;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.debugLevel);
      family.config().debugLevel = c.debugLevel;
      EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_GLOBAL), c.global);
      EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_SESSION), c.session);
      EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_ERROR), c.error);
      EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_WARNING), c.warning);
      EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_DEBUG), c.debug);
      EXPECT_EQ(sshd_evt_SendThisEvent(SSHD_EVT_TRACE), c.trace);
    }
  });
}

// The next event the module raised to the test's process (its event
// manager): its id and its whole first text; id 0 when none came in a
// second.
struct Raised {
  uint32_t id = 0;
  std::string text;
};
Raised next_event() {
  // An OSE selection list starts with its count, here one signal number. Signals of other kinds
  // stay in the queue.
  static const ose::SIGSELECT kEvent[] = {1, loadmod::EVT_SIGNAL};
  ose::SIGNAL* ev = ose::receive_w_tmo(1000, kEvent);
  if (!ev) return {};
  // The id and text are copied out before the buffer is freed. The limit of 400 is larger than the
  // texts expected below, so a cut seen in a test was made by the module and not by this reader.
  Raised r{ose::get32(ev, loadmod::EVT_OFF_ID), text_at(ev, loadmod::EVT_HEADER_BYTES, 400)};
  ose::free_buf(&ev);
  return r;
}

TEST(SshdEvents, RaisedTextsAreCutToTheirFieldsAndErrorTracesBecomeDebugEvents) {
  in_module([] {
    Family family;
    be_the_event_manager();
    family.config().debugLevel = 0;
    // Of 200 characters 149 arrive, which with the terminating NUL makes 150. The debug text
    // further down keeps 249 of 300 in the same way.
    sshd_evt_IntError(std::string(200, 'e').c_str());
    Raised seen = next_event();
    EXPECT_EQ(seen.id, 0x270009u);
    EXPECT_EQ(seen.text, std::string(149, 'e'));
    sshd_evt_IntError(nullptr);
    EXPECT_EQ(next_event().text, "unspecified msg");
    sshd_evt_DumpDebug(std::string(300, 'd').c_str());
    EXPECT_EQ(next_event().id, 0u) << "debug events are off by default";

    family.config().debugLevel = 0x20000001;
    // Under this level an error trace is also raised as an event, with its arguments already
    // formatted in. Each event is received before the next is provoked, because next_event takes
    // the oldest one waiting.
    _sshd_dError("lost key %d\n", 3);
    seen = next_event();
    EXPECT_EQ(seen.id, 0x27000Bu);
    EXPECT_EQ(seen.text, "lost key 3\n");
    sshd_evt_DumpDebug(std::string(300, 'd').c_str());
    EXPECT_EQ(next_event().text, std::string(249, 'd'));

    // The error trace bit stays set here, yet the trace must not come out as an event either. One
    // empty wait at the end covers all three calls, since an event from any of them would be
    // waiting by then.
    family.config().debugLevel = SSHD_EVT_NONE_AT_ALL | SSHD_DBG_ERROR;
    sshd_evt_IntError("quiet");
    sshd_evt_DaemonInitialized("quiet");
    _sshd_dError("quiet\n");
    EXPECT_EQ(next_event().id, 0u);
  });
}

TEST(SshdTrace, EachClassOnlyUnderItsBitAndAPercentCutsTheLine) {
  with_ring([](const std::function<std::string()>& ring) {
    Family family;
    family.config().debugLevel = 0;
    _sshd_dError("hidden\n");
    ssh_log("hidden\n");
    EXPECT_EQ(ring(), "");
    family.config().debugLevel = SSHD_DBG_INFO;
    // The class adds the prefix "info: " and no line end. The ring's text accumulates over the
    // test, so the last expectation still begins with this line.
    ssh_log("listening on %d", 22);
    _sshd_dError("hidden\n");
    debug("never");
    EXPECT_EQ(ring(), "info: listening on 22");
    family.config().debugLevel = SSHD_DBG_ERROR;
    // The percent sign comes in through the argument, so it is the finished text "50% done" that
    // is searched. It is cut before the sign, and a notice followed by the remaining "50" is
    // written instead.
    _sshd_dError("%s\n", "50% done");
    EXPECT_EQ(ring(), "info: listening on 22_sshd_dPrint: Truncating FMT msg: 50");
  });
}

TEST(SshdTrace, OneBytePastAMonitoredBlockIsCaughtAtItsFree) {
  with_ring([](const std::function<std::string()>& ring) {
    Family family;
    // Monitoring is switched on before the two allocations, so that both blocks are watched from
    // the start.
    xmm_Monitor();
    char* block = static_cast<char*>(_xmalloc(10, "kex.c", 42));
    char* intact = static_cast<char*>(_xmalloc(10, "kex.c", 43));
    // Eleven bytes into a block of ten damage the first byte behind it, where the marker stands.
    // The second block is filled to exactly its size and must not count.
    std::memset(block, 'x', 11);
    std::memset(intact, 'x', 10);
    // The count covers live blocks only: it is 1 while the damaged block is held and 0 again once
    // that block has been freed.
    EXPECT_EQ(xmm_ErrorCount(), 1);
    // The intact block goes first and must leave the ring empty, so the report that follows can
    // only come from the damaged one. It names the file and line given to _xmalloc, kex.c:42.
    _xfree(intact);
    EXPECT_EQ(ring(), "");
    _xfree(block);
    EXPECT_NE(ring().find("buffer marker is OVERWRITTEN *****from***kex.c:42\n"), std::string::npos) << ring();
    EXPECT_EQ(xmm_ErrorCount(), 0);
    xmm_Clear();
  });
}

TEST(SshdDiag, TheAllowedHostPatterns) {
  struct Case {
    const char* patterns;
    const char* address;
    int allowed;
  };
  const Case cases[] = {
      {"none", "10.1.2.3", 1},
      {"", "192.168.0.1", 1},
      {"10.1.*,!10.1.2.3", "10.1.2.3", 0},
      {"10.1.*,!10.1.2.3", "10.2.0.1", 0},
      {"10.1.*,!10.1.2.3", "10.1.9.9", 1},
      {"10.1.2.?", "10.1.2.7", 1},
      {"10.1.2.?", "10.1.2.77", 0},
  };
  in_module([&] {
    Family family;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.patterns) + " " + c.address);
      std::strcpy(family.config().hostAuthentication, c.patterns);
      // The update runs after each edit of the configuration and before the check, so that every
      // row is judged by its own patterns.
      sshd_OperUpdate();
      EXPECT_EQ(sshd_allowed_host(c.address), c.allowed);
    }
    EXPECT_EQ(sshd_allowed_host(nullptr), 0);
  });
}

// What waits counts whether the SFTP process took it from its queue or not
// (a big put overran the card's pool while only the taken part counted).
TEST(SshdDiag, OnlyAnSftpSessionWithAFullInputIsHeldBack) {
  struct Case {
    uint32_t sesType;
    uint32_t waiting;           // taken, not yet handled
    uint32_t forwarded, taken;  // sent the SFTP process, and taken of it
    int held;
  };
  in_module([] {
    Family family;
    SshdSession* slot = sshd_GetNewSessionPtr();
    ASSERT_NE(slot, nullptr);
    // Only type 3 is held, once waiting + (forwarded - taken) reaches 40960. For example 1000 +
    // (50000 - 10000) = 41000 is held and 1000 + (50000 - 20000) = 31000 is not. The counters may
    // wrap: 100 - 0xFFFF0000 is 65636 in 32 bits, which is held.
    for (const Case c :
         {Case{3, 40960, 0, 0, 1}, Case{3, 40959, 0, 0, 0}, Case{2, 50000, 0, 0, 0}, Case{1, 40960, 0, 0, 0},
          Case{3, 0, 40960, 0, 1}, Case{3, 0, 40959, 0, 0}, Case{3, 1000, 50000, 10000, 1},
          Case{3, 1000, 50000, 20000, 0}, Case{3, 0, 100, 0xFFFF0000u, 1}, Case{2, 0, 40960, 0, 0}}) {
      slot->sesType = c.sesType;
      slot->sftpInputBytes = c.waiting;
      slot->sftpForwardedBytes = c.forwarded;
      slot->bytesReceivedSftp = c.taken;
      EXPECT_EQ(sshd_FlowControlSession(slot), c.held)
          << c.sesType << " " << c.waiting << " " << c.forwarded << " " << c.taken;
    }
    EXPECT_EQ(sshd_FlowControlSession(nullptr), 0);
  });
}

// A client's key in force: the entry of its own address before the one
// of host 0, for the same user only.
TEST(SshdClientKeys, TheExactAddressIsPreferredAndHostZeroServesEveryOther) {
  in_module([] {
    Family family;
    // The entry for host 0 is installed first, so a lookup that simply took the first entry for
    // the user would return "any-host" for the exact address and fail.
    ASSERT_EQ(sshd_install_OperClientKeyData(0, "bob", "any-host", 1), 1);
    ASSERT_EQ(sshd_install_OperClientKeyData(0x0A000001, "bob", "exact", 1), 1);
    ASSERT_EQ(sshd_install_OperClientKeyData(0x0A000002, "al", "al's", 1), 1);
    // User al has neither an entry for 0x0A000001 nor one for host 0, so bob's key there must not
    // be given out. User names are compared with case, hence "Bob" finds nothing.
    const struct {
      uint32_t address;
      const char* user;
      const char* key;  // null: none
    } cases[] = {
        {0x0A000001, "bob", "exact"}, {0x0A000009, "bob", "any-host"}, {0, "bob", "any-host"},
        {0x0A000002, "al", "al's"},   {0x0A000001, "al", nullptr},     {0x0A000001, "Bob", nullptr},
    };
    for (const auto& c : cases) {
      const char* key = sshd_get_ClientKeyData(c.address, c.user);
      EXPECT_STREQ(key, c.key) << std::hex << c.address << " " << c.user;
    }
    EXPECT_EQ(sshd_get_ClientKeyData(0, nullptr), nullptr);
    sshd_clear_ClientKeys(SSHD_CKEY_OPERATIONAL);
  });
}

}  // namespace
}  // namespace ssh
