// The agent's events on the provider's own VI in a booted control point,
// handed to its callbacks as the VI hands them: a VI interrupt event wakes
// the VI's owner once until the owner clears its flag, and names a VI
// without owner as a slice error; an unknown event is a slice error, or
// with "errorReboot" 0 the capture trigger. Each that returns releases its
// response once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "ose/test_kernel.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;
namespace vi = duza::vi_signals;

constexpr ose::SIGSELECT kWoken = 0x7EA0;

// A response of the provider's VI: the slot's head, the header word of
// `code`, the tag, then `words`.
std::vector<uint8_t> response(uint32_t code, const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(C14RespWrap::kMsgOffset + 8 + 4 * words.size());
  ose::put32(bytes.data(), C14RespWrap::kMsgOffset, (code + 32) << 21);
  for (size_t i = 0; i < words.size(); ++i)
    ose::put32(bytes.data(), uint32_t(C14RespWrap::kMsgOffset + 8 + 4 * i), words[i]);
  return bytes;
}

// The VI interrupt event of `vinum` (its third word), `noInt` set or not.
std::vector<uint8_t> viInterrupt(uint32_t vinum, bool noInt) {
  return response(kViInterruptEvt, {vinum | (noInt ? kNoInt : 0), 0});
}

// Hands `bytes` to `callback` on `vi` as the provider's VI would.
void deliver(C14RespCallback callback, duza::test::C14ViDouble& vi, std::vector<uint8_t> bytes) {
  C14RespWrap resp{bytes.data(), uint32_t(bytes.size())};
  callback(&vi, nullptr, &resp, nullptr);
}

constexpr ose::SIGSELECT kDelivered = 0x7EA2;

// deliver() in a process of the card, as C14M's own: whether it returned
// within two seconds (a slice error stops it; it is then killed).
bool deliveredInCard(C14mWorld& world, C14RespCallback callback, duza::test::C14ViDouble& vi,
                     std::vector<uint8_t> bytes) {
  const ose::PROCESS test = ose::current_process();
  const ose::PROCESS caller = ose::test::spawn(
      "caller", 20,
      [&, test] {
        deliver(callback, vi, bytes);
        ose::test::send_new(kDelivered, test);
        ose::receive(ose::kAnySignal);  // until killed
      },
      world.card());
  const ose::SIGSELECT sel[] = {1, kDelivered};
  ose::SIGNAL* done = ose::receive_from(2000, sel, caller);
  ose::kill_proc(caller);
  if (done == nullptr) return false;
  ose::free_buf(&done);
  return true;
}

// A process of the card that opens a VI of vSwitch 0 and passes each
// wake-up on to the test; the VI's number.
ose::PROCESS startOwner(C14mWorld& world, uint32_t* vinum) {
  const ose::PROCESS test = ose::current_process();
  const ose::PROCESS c14m = world.c14m();
  const ose::PROCESS owner = ose::test::spawn(
      "owner", 16,
      [test, c14m] {
        ose::SIGNAL* ask = ose::alloc(vi::kViNewBytes, vi::kViNew);
        for (uint32_t at = 4; at < vi::kViNewBytes; at += 4) ose::put32(ask, at, 0);
        ose::put32(ask, 4, 1);
        ose::send(&ask, c14m);
        const ose::SIGSELECT answer[] = {1, vi::kViNewAnswer};
        ose::SIGNAL* got = ose::receive(answer);
        const uint32_t record = ose::get32(got, 12);
        ose::free_buf(&got);
        ose::SIGNAL* opened = ose::alloc(8, kWoken + 1);
        ose::put32(opened, 4, record != 0 ? ose::fromWord32<C14ViRecord>(record)->vinum : ~0u);
        ose::send(&opened, test);
        const ose::SIGSELECT wakeUp[] = {1, kViWakeUp};
        for (;;) {
          ose::SIGNAL* sig = ose::receive(wakeUp);
          ose::free_buf(&sig);
          ose::test::send_new(kWoken, test);
        }
      },
      world.card());
  const ose::SIGSELECT opened[] = {1, kWoken + 1};
  ose::SIGNAL* sig = ose::receive_from(2000, opened, owner);
  *vinum = sig != nullptr ? ose::get32(sig, 4) : ~0u;
  if (sig != nullptr) ose::free_buf(&sig);
  return owner;
}

bool woken(ose::PROCESS owner, ose::OSTIME ms) {
  const ose::SIGSELECT sel[] = {1, kWoken};
  ose::SIGNAL* sig = ose::receive_from(ms, sel, owner);
  if (sig == nullptr) return false;
  ose::free_buf(&sig);
  return true;
}

void boot(C14mWorld& world) {
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

TEST(VipaEvents, AViInterruptWakesItsOwnerOnceUntilTheOwnerClearsItsFlag) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    uint32_t vinum = 0;
    const ose::PROCESS owner = startOwner(world, &vinum);
    ASSERT_LT(vinum, C14ViProv::kVis);
    duza::test::C14ViDouble provider;
    world.quiet_texts(200);  // the VI's opening settled
    const C14EvtCounters& counters = gC14MgrData.evtCounters;
    const uint64_t received = counters.viIntMsgRcvd, sent = counters.vipaWakeupSent;

    const auto event = [&](uint32_t n, bool noInt) {
      return deliveredInCard(world, VipaMgr::vipa_ProcessVIInterruptEvent, provider, viInterrupt(n, noInt));
    };
    EXPECT_TRUE(event(vinum, true));
    EXPECT_FALSE(woken(owner, 100)) << "NoInt wakes no one";
    EXPECT_TRUE(event(vinum, false));
    EXPECT_TRUE(woken(owner, 2000));
    EXPECT_TRUE(C14ViProv::interruptMsgPend(vinum));
    EXPECT_TRUE(event(vinum, false)) << world.ring();
    EXPECT_FALSE(woken(owner, 100)) << "one wake-up outstanding per VI";
    C14ViProv::entry(vinum).vip->interruptPending = false;  // as the owner does
    EXPECT_TRUE(event(vinum, false));
    EXPECT_TRUE(woken(owner, 2000));
    EXPECT_TRUE(event(0, false)) << "the provider's own VI";

    EXPECT_EQ(counters.viIntMsgRcvd - received, 5u);
    EXPECT_EQ(counters.vipaWakeupSent - sent, 2u);
    EXPECT_EQ(provider.respConsumed, 5u) << "each response released once";
    const std::vector<std::string> texts = world.quiet_texts(100);
    EXPECT_TRUE(texts.empty()) << texts.front();
    ose::kill_proc(owner);
  });
}

// The events that end the slice, each raised in a process of the card that
// stops; with "errorReboot" 0 an unknown event triggers the capture and the
// agent goes on.
TEST(VipaEvents, AViWithoutOwnerOrAnUnknownEventIsASliceErrorUnlessErrorRebootIsOff) {
  struct Case {
    const char* name;
    std::string keys;
    C14RespCallback callback;
    std::vector<uint8_t> bytes;
    const char* error;  // the slice error's text; null: none, the capture triggered and the agent goes on
  };
  const Case cases[] = {
      {"VI 256", "", VipaMgr::vipa_ProcessVIInterruptEvent, viInterrupt(256, false),
       "VI Wakeup for VI with no PID, vi=vi100"},
      {"a VI never opened", "", VipaMgr::vipa_ProcessVIInterruptEvent, viInterrupt(100, false),
       "VI Wakeup for VI with no PID, vi=vi064"},
      {"an unknown event", "", VipaMgr::vipa_ProcessUnknownEvent, response(3, {0xabcd}),
       "Recvd UNEXPECTED VI Message! msg is:\n\t00000000"},
      {"an unknown event, errorReboot 0", "errorReboot \"0\"\nC14M_VIPA_DEBUG \"1\"\n",
       VipaMgr::vipa_ProcessUnknownEvent, response(3, {0xabcd}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::Options options;
    options.keys = c.keys;
    C14mWorld::run(options, [&](C14mWorld& world) {
      boot(world);
      const uint64_t unknown = gC14MgrData.evtCounters.viUnknownEvents;
      duza::test::C14ViDouble provider;
      bool returned = false;
      const ose::PROCESS victim = ose::test::spawn(
          "victim", 20,
          [&] {
            deliver(c.callback, provider, c.bytes);
            returned = true;
          },
          world.card());
      if (c.error != nullptr) {
        const std::vector<duza::test::SeenOsmEvent> seen = world.until(c14m_detected_error_fatal);
        ASSERT_GE(seen.size(), 2u);
        const std::string& raised = seen[seen.size() - 2].text;
        EXPECT_EQ(raised.rfind("Internal Quorlan api application error detected: ", 0), 0u) << raised;
        EXPECT_NE(raised.find("%Error: " + std::string(c.error)), std::string::npos) << raised;
        EXPECT_TRUE(C14mWorld::stops(victim));
        EXPECT_FALSE(returned);
        ose::kill_proc(victim);
      } else {
        EXPECT_TRUE(world.quiet_texts(100).empty());
        EXPECT_TRUE(returned);
        EXPECT_NE(world.ring().find("Unknown msg is:\n\t00000000"), std::string::npos) << world.ring();
        EXPECT_NE(world.ring().find("Continue from error, trigger capture logic."), std::string::npos);
        EXPECT_EQ(provider.respConsumed, 1u);
      }
      EXPECT_EQ(gC14MgrData.evtCounters.viUnknownEvents - unknown,
                c.callback == VipaMgr::vipa_ProcessUnknownEvent ? 1u : 0u);
    });
  }
}

}  // namespace
}  // namespace duza::c14m
