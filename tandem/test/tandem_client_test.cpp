// The client library of the redundancy protocol: handles, services
// registered before and after the redundancy process appears, the state
// callbacks, the redirect addresses, and the signals it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "layer_fixture.h"
#include "tandem/fake_tandem.h"
#include "tandem/tandem_api.h"
#include "tandem/tandem_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace tandem::test {
namespace {

using namespace ose::test;

constexpr uint8_t kVs = 4;

// The test process as a client: its dispatcher, name service and handle,
// and the callbacks it got.
class Client {
 public:
  Client() {
    utils::dispatch_Init(&dispatcher_);
    utils::ezns_Init(&ezns_, dispatcher_);
    EXPECT_EQ(tandem_init(dispatcher_, kVs, &h, ezns_), TANDEM_RC_OK);
  }

  // Serves the main loop for `ms` of the clock; what no handler takes is
  // kept in `unclaimed`.
  void pump(ose::OSTIME ms = 20) {
    const ose::OSTICK until = ose::get_ticks() + ms;
    while (ose::OSTICK(until - ose::get_ticks()) <= ms) {
      ose::SIGNAL* sig = ose::receive_w_tmo(until - ose::get_ticks(), ose::kAnySignal);
      if (!sig) break;
      const ose::SIGSELECT number = ose::get32(sig, 0);
      ++seen[number];
      uint8_t consumed = 0;
      if (utils::dispatch_DispatchSignal(dispatcher_, sig, &consumed) == utils::DISPATCH_NO_HANDLER &&
          number == TANDEM_REDIRECT_ADDRESSES_RESP) {
        unclaimed.push_back(sig);
        continue;
      }
      if (!consumed) ose::free_buf(&sig);
    }
  }

  uint32_t registerService(uint32_t id) {
    return tandem_registerService(
        h, id,
        [](void* self, uint32_t s) {
          static_cast<Client*>(self)->calls.push_back({s, true});
        },
        [](void* self, uint32_t s) {
          static_cast<Client*>(self)->calls.push_back({s, false});
        },
        this);
  }

  tandem_handle* h = nullptr;
  std::vector<std::pair<uint32_t, bool>> calls;  // service, activated
  std::map<ose::SIGSELECT, int> seen;
  std::vector<ose::SIGNAL*> unclaimed;  // redirect-address answers, for the caller to read
  int changes = 0;

 private:
  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;
};

// A process that sends `to` a signal of `size` bytes, its words from +4 as
// given, from itself.
void send_from_stranger(ose::SIGSELECT number, ose::OSBUFSIZE size, ose::PROCESS to,
                        const std::vector<std::pair<size_t, uint32_t>>& words) {
  spawn("stranger", 16, [=] {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    for (auto [at, value] : words) ose::put32(sig, at, value);
    ose::send(&sig, to);
    ose::receive(Sel{0x7E77});
  });
}

class TandemClient : public strata::test::LayerTest {};

TEST_F(TandemClient, AHandleWithoutItsMagicIsRefusedAndEveryCodeHasItsText) {
  run([&] {
    tandem_handle forged;
    forged.magic = 0x12345678;
    TandemRedirectAddress entries[15];
    uint16_t count = 0;
    ose::SIGNAL* answer = ose::alloc(140, TANDEM_REDIRECT_ADDRESSES_RESP);
    for (tandem_handle* h : {&forged, static_cast<tandem_handle*>(nullptr)}) {
      EXPECT_EQ(tandem_registerService(h, 1, nullptr, nullptr, nullptr), TANDEM_RC_BAD_ENV);
      EXPECT_EQ(tandem_deregisterService(h, 1), TANDEM_RC_BAD_ENV);
      EXPECT_EQ(tandem_replayServices(h), TANDEM_RC_BAD_ENV);
      EXPECT_EQ(tandem_requestRedirectAddresses(h, nullptr, nullptr), TANDEM_RC_BAD_ENV);
      EXPECT_EQ(tandem_readRedirectAddresses(h, answer, entries, &count), TANDEM_RC_BAD_ENV);
      EXPECT_EQ(tandem_findService(h, 1), nullptr);
      EXPECT_EQ(tandem_cleanup(h), TANDEM_RC_BAD_ENV);
    }
    ose::free_buf(&answer);
    const std::pair<uint32_t, std::string> texts[] = {{0, "TANDEM_RC_OK"},     {1, "TANDEM_RC_BAD_ENV"},
                                                      {2, "TANDEM_RC_NO_MEM"}, {3, "TANDEM_RC_SERVICE_NOT_REGISTERED"},
                                                      {4, "TANDEM_INIT_ERR"},  {5, "Unknown"}};
    for (const auto& [rc, text] : texts) EXPECT_EQ(tandem_rcToText(rc), text);
  });
}

TEST_F(TandemClient, AServiceIsActiveAtOnceWithoutARedundancyProcessAndRegisteredWhenOneAppears) {
  run([&] {
    Client client;
    EXPECT_EQ(client.registerService(1), TANDEM_RC_OK);
    EXPECT_EQ(client.calls, (std::vector<std::pair<uint32_t, bool>>{{1, true}})) << "active at once";
    EXPECT_EQ(tandem_requestRedirectAddresses(client.h, nullptr, nullptr), TANDEM_RC_OK) << "nothing to ask";
    client.pump();

    FakeTandem peer;
    peer.active = false;
    peer.start();
    client.pump();
    EXPECT_EQ(client.seen[TANDEM_HUNT_SIG], 1) << "the hunt found it";
    ASSERT_EQ(client.h->pid, peer.pid());
    const SeenSignal* reg = peer.last(TANDEM_REGISTER_SERVICE);
    ASSERT_NE(reg, nullptr) << "the service registered once the process appeared";
    EXPECT_EQ(reg->size(), 24u);
    EXPECT_EQ(reg->u32(4), 0u);
    EXPECT_EQ(reg->u32(8), 1234u);
    EXPECT_EQ(reg->u8(16), kVs);
    EXPECT_EQ(reg->u32(20), 1u);
    EXPECT_EQ(client.calls.back(), (std::pair<uint32_t, bool>{1, false})) << "its answer: standby";

    peer.sendState(ose::current_process(), 1, true);
    peer.sendState(ose::current_process(), 9, false);
    client.pump();
    EXPECT_EQ(client.calls.back(), (std::pair<uint32_t, bool>{1, true}));
    EXPECT_EQ(client.calls.size(), 3u) << "a service never registered is ignored";

    EXPECT_EQ(tandem_deregisterService(client.h, 9), TANDEM_RC_SERVICE_NOT_REGISTERED);
    EXPECT_EQ(tandem_deregisterService(client.h, 1), TANDEM_RC_OK);
    client.pump();
    ASSERT_NE(peer.last(TANDEM_DEREGISTER_SERVICE), nullptr);
    EXPECT_EQ(peer.last(TANDEM_DEREGISTER_SERVICE)->u32(20), 1u);
    EXPECT_EQ(tandem_findService(client.h, 1), nullptr);
  });
}

TEST_F(TandemClient, TheEndOfTheRedundancyProcessIsSeenAndItsSuccessorGetsEveryService) {
  run([&] {
    Client client;
    FakeTandem first;
    first.start();
    client.pump();
    ASSERT_EQ(client.registerService(1), TANDEM_RC_OK);
    ASSERT_EQ(client.registerService(2), TANDEM_RC_OK);
    client.pump();
    EXPECT_EQ(first.count(TANDEM_REGISTER_SERVICE), 2);
    first.kill();
    client.pump();
    EXPECT_EQ(client.seen[TANDEM_ATTACH_SIG], 1);
    EXPECT_EQ(client.h->pid, 0u);

    FakeTandem second;
    second.start();
    client.pump();
    EXPECT_EQ(client.h->pid, second.pid());
    EXPECT_EQ(second.count(TANDEM_REGISTER_SERVICE), 2) << "every service again";
  });
}

TEST_F(TandemClient, TheRedirectAddressesAndTheirChange) {
  run([&] {
    Client client;
    FakeTandem peer;
    peer.redirects = {{4, 1, 0x0A000001}, {4, 2, 0x0A000002}};
    peer.start();
    client.pump();
    ASSERT_EQ(tandem_requestRedirectAddresses(
                  client.h, [](void* self) { ++static_cast<Client*>(self)->changes; }, &client),
              TANDEM_RC_OK);
    client.pump();
    const SeenSignal* asked = peer.last(TandemRedirectAddressesMsg);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->size(), 140u);
    EXPECT_EQ(asked->u32(8), 1234u);
    EXPECT_EQ(asked->u8(16), kVs);
    EXPECT_EQ(asked->u16(18), 0u);
    ASSERT_EQ(client.unclaimed.size(), 1u);
    TandemRedirectAddress entries[15];
    uint16_t count = 0;
    ASSERT_EQ(tandem_readRedirectAddresses(client.h, client.unclaimed[0], entries, &count), TANDEM_RC_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(entries[1].vrouter, 2);
    EXPECT_EQ(entries[1].address, 0x0A000002u);
    ose::free_buf(&client.unclaimed[0]);

    peer.sendRedirectsChanged(ose::current_process());
    client.pump();
    EXPECT_EQ(client.changes, 1);
  });
}

TEST_F(TandemClient, SignalsOfAnyOtherProcessAndMalformedAnswersAreRefused) {
  run([&] {
    Client client;
    FakeTandem peer;
    peer.start();
    client.pump();
    ASSERT_EQ(client.registerService(1), TANDEM_RC_OK);
    client.pump();
    const size_t calls = client.calls.size();
    const ose::PROCESS self = ose::current_process();
    send_from_stranger(TANDEM_ACTIVATE_SERVICE, 24, self, {{20, 1}});
    send_from_stranger(TANDEM_DEACTIVATE_SERVICE, 24, self, {{20, 1}});
    send_from_stranger(TANDEM_ATTACH_SIG, 4, self, {});
    send_from_stranger(TANDEM_HUNT_SIG, 12, self, {});
    send_from_stranger(TANDEM_REDIRECT_ADDRESSES_CHANGED, 16, self, {});
    send_from_stranger(TANDEM_REDIRECT_ADDRESSES_RESP, 140, self, {{16, 0x00000001}});
    // The redundancy process's own state change, too short for its service.
    ose::SIGNAL* shortState = ose::alloc(20, TANDEM_ACTIVATE_SERVICE);
    std::memset(reinterpret_cast<uint8_t*>(shortState) + 4, 0, 16);
    ose::send_w_s(&shortState, peer.pid(), self);
    client.pump();
    EXPECT_EQ(client.calls.size(), calls) << "no callback for a stranger's state or a short one";
    EXPECT_EQ(client.h->pid, peer.pid()) << "nor a stranger's attach or hunt";
    EXPECT_EQ(client.changes, 0);

    // Attach and hunt signals in the redundancy process's own name, but not
    // the buffers the client gave: the watch holds.
    const std::pair<ose::SIGSELECT, ose::OSBUFSIZE> forgedReturns[] = {{TANDEM_ATTACH_SIG, kTandemAttachSize},
                                                                       {TANDEM_HUNT_SIG, kTandemHuntSize}};
    for (auto [number, size] : forgedReturns) {
      ose::SIGNAL* forged = ose::alloc(size, number);
      std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, size - 4);
      ose::send_w_s(&forged, peer.pid(), self);
      client.pump();
      EXPECT_EQ(client.h->pid, peer.pid()) << "a forged 0x" << std::hex << number;
    }

    TandemRedirectAddress entries[15];
    uint16_t count = 99;
    ASSERT_EQ(client.unclaimed.size(), 1u);
    EXPECT_EQ(tandem_readRedirectAddresses(client.h, client.unclaimed[0], entries, &count), TANDEM_RC_BAD_ENV)
        << "not from the redundancy process";
    ose::free_buf(&client.unclaimed[0]);

    // Answers of the redundancy process whose count does not fit.
    struct Bad {
      const char* what;
      ose::OSBUFSIZE size;
      uint16_t count;
    };
    const Bad bad[] = {{"more than 15 entries", 160, 16},
                       {"more entries than the signal holds", 40, 4},
                       {"shorter than its header", 12, 0}};
    for (const Bad& b : bad) {
      ose::SIGNAL* answer = ose::alloc(b.size, TANDEM_REDIRECT_ADDRESSES_RESP);
      if (b.size >= 20) ose::put16(answer, 18, b.count);
      ose::send_w_s(&answer, peer.pid(), self);
      ose::SIGNAL* got = ose::receive(Sel{TANDEM_REDIRECT_ADDRESSES_RESP});
      EXPECT_EQ(tandem_readRedirectAddresses(client.h, got, entries, &count), TANDEM_RC_BAD_ENV) << b.what;
      EXPECT_EQ(count, 99) << b.what;
      ose::free_buf(&got);
    }
  });
}

}  // namespace
}  // namespace tandem::test
