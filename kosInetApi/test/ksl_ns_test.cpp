// Finding the socket service through the name server "ose_ns": the holder
// of "kosInetSocketService" found at once, awaited, given up after the
// maximum hunt time, found again after its death (also asynchronously), a
// holder that died before it could be hunted, and when the process name is
// hunted instead.
#include <string>

#include "appmgr/name_server.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "ose/files.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace kosInetApi::test {
namespace {

constexpr ose::SIGSELECT kPublished = 0x7E40;

// The socket tests on the virtual clock, with the name server; the test
// process asks for the socket service by name (USE_LOCAL "0") in realm 3,
// whose local socket layer "kslSock:0.3" never exists: a socket layer found
// can only be the holder of the name.
class ByName : public SocketTest {
 protected:
  ByName() { config_.virtual_clock = true; }

  void run_by_name(const std::function<void()>& body) {
    run(
        [&] {
          appmgr::NameRegistry registry("sys");
          appmgr::start_name_server(registry);
          ose::set_env(ose::current_process(), "USE_LOCAL", "0");
          body();
        },
        false);
  }

  // Whether a socket can be made and closed.
  static bool sockets_work() {
    int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    if (s < 0) return false;
    EXPECT_EQ(ksl_close(s), 0);
    return true;
  }
};

int g_deaths = 0, g_found = 0;
void died(void*) { ++g_deaths; }
void found(void*) { ++g_found; }

TEST_F(ByName, TheHolderOfTheNameIsFoundAndFoundAgainAfterItsDeath) {
  run_by_name([&] {
    g_deaths = 0;
    ose::PROCESS standin = start_kslsock(0, true);
    utils::Dispatcher* d = new_dispatcher();
    ASSERT_EQ(ksl_Init(d, true, 3, 0, died, nullptr, 2, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ring_text().find("kosInetSockInit"), std::string::npos) << "no process name was hunted";
    ose::kill_proc(standin);
    dispatch_pending(d);
    EXPECT_EQ(g_deaths, 1);
    EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), -1) << "no holder within two seconds";
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    start_kslsock(0, true);
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(ByName, AServiceThatComesLaterIsAwaited) {
  run_by_name([&] {
    spawn("late", 16, [] {
      ose::delay(1500);
      start_kslsock(0, true);
    });
    utils::Dispatcher* d = new_dispatcher();
    const ose::OSTICK before = ose::get_ticks();
    ASSERT_EQ(ksl_Init(d, true, 3, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr), 0u);
    EXPECT_GE(ose::get_ticks() - before, 1500u);
    EXPECT_TRUE(sockets_work());
  });
}

TEST_F(ByName, TheWaitEndsAfterTheMaximumHuntTime) {
  run_by_name([&] {
    utils::Dispatcher* d = new_dispatcher();
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(ksl_Init(d, true, 3, 0, nullptr, nullptr, 2, nullptr, nullptr, nullptr), 5u);
    EXPECT_GE(ose::get_ticks() - before, 2000u);
    EXPECT_NE(ring_text().find("test: kosInetSockGetEnv: Hunt Failed\n"), std::string::npos);
    EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), -1);
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(ByName, WithAFoundCallbackTheSearchGoesOnThroughTheDispatcher) {
  run_by_name([&] {
    g_found = g_deaths = 0;
    utils::Dispatcher* d = new_dispatcher();
    EXPECT_EQ(ksl_Init(d, true, 3, 0, died, nullptr, -1, found, nullptr, nullptr), 0u) << "returns at once";
    EXPECT_FALSE(sockets_work());
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    ose::PROCESS standin = start_kslsock(0, true);
    dispatch_pending(d);
    EXPECT_EQ(g_found, 1);
    EXPECT_TRUE(sockets_work());
    ose::kill_proc(standin);
    dispatch_pending(d);
    EXPECT_EQ(g_deaths, 1);
    start_kslsock(0, true);
    dispatch_pending(d);
    EXPECT_EQ(g_found, 2) << "the subscription outlives the holder";
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

// A process that publishes the service name and ends as soon as the name
// server has taken it, before a subscriber can hunt it.
void publish_and_die(ose::PROCESS test) {
  spawn("shortLived", 12, [test] {
    utils::Dispatcher* d = nullptr;
    utils::EZNS* client = nullptr;
    utils::dispatch_Init(&d);
    utils::ezns_Init(&client, d);
    utils::ezns_RegisterName(client, "kosInetSocketService");
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const bool taken = ose::get32(sig, 0) == 0x7B71;  // the add reply
      uint8_t consumed = 0;
      utils::dispatch_DispatchSignal(d, sig, &consumed);
      if (!consumed) ose::free_buf(&sig);
      if (taken) break;
    }
    send_new(kPublished, test);
  });
}

TEST_F(ByName, AHolderThatDiedBeforeItWasHuntedEndsItsHunt) {
  run_by_name([&] {
    const ose::PROCESS me = ose::current_process();
    spawn("late", 16, [me] {
      ose::delay(500);
      publish_and_die(me);
    });
    utils::Dispatcher* d = new_dispatcher();
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(ksl_Init(d, true, 3, 0, nullptr, nullptr, 2, nullptr, nullptr, nullptr), 5u);
    EXPECT_LT(ose::get_ticks() - before, 3000u) << "its removal ended the hunt of its path";
    take(kPublished);
    start_kslsock(0, true);
    EXPECT_TRUE(sockets_work()) << "the next holder is found";
  });
}

TEST_F(ByName, TheProcessNameIsHuntedWithoutAClientOrWithUseLocal) {
  run_by_name([&] {
    start_kslsock(0, true);
    EXPECT_TRUE(sockets_work());
    EXPECT_NE(ring_text().find("test: kosInetSockInit: Found kslSock:0.0 process"), std::string::npos)
        << "a record made by a call has no client";
    utils::Dispatcher* d = new_dispatcher();
    EXPECT_EQ(ksl_Cleanup(d), 0u);
    ose::set_env(ose::current_process(), "USE_LOCAL", "1");
    EXPECT_EQ(ksl_Init(d, true, 3, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 5u) << "kslSock:0.3";
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

}  // namespace
}  // namespace kosInetApi::test
