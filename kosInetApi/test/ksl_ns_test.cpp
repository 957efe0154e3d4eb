// Finding the socket service through the name server "ose_ns": the holder
// of the realm's "kosInetSocketService:0.<realm>" on another card found at
// once, awaited, given up after the maximum hunt time, found again after its
// death (also asynchronously), a holder that died before it could be
// hunted, the holders of two realms, and when the process name is hunted
// instead.
#include <functional>
#include <string>

#include "appmgr/name_server.h"
#include "dispatch_loop.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace kosInetApi::test {
namespace {

constexpr ose::SIGSELECT kPublished = 0x7E40;
constexpr ose::SIGSELECT kRanOnCard = 0x7E41;
constexpr uint32_t kRealm = 3;

// The socket tests on the virtual clock, with a name server on cards 0 and
// 1 over one registry. The test process, on card 0, asks for the socket
// service by name (USE_LOCAL "0"); the stand-ins run on card 1, where only
// the hunt path that the name service gives reaches them.
class ByName : public SocketTest {
 protected:
  ByName() { config_.virtual_clock = true; }

  void run_by_name(const std::function<void()>& body) {
    run(
        [&] {
          appmgr::NameRegistry registry("box");
          appmgr::start_name_server(registry);
          card1_ = ose::create_block("card1", 0, false, 0, false);
          ose::set_block_card(card1_, 1);
          on_card1([&] {
            start_main(1);
            appmgr::start_name_server(registry);
          });
          ose::set_env(ose::current_process(), "USE_LOCAL", "0");
          body();
        },
        false);
  }

  // Runs `body` in a process on card 1 and waits until it returned.
  void on_card1(const std::function<void()>& body) {
    const ose::PROCESS waiter = ose::current_process();
    spawn(
        "onCard1", ose::get_pri(waiter),
        [&] {
          body();
          send_new(kRanOnCard, waiter);
        },
        card1_);
    take(kRanOnCard);
  }

  // A stand-in of `realm` on card 1 that holds its service name.
  ose::PROCESS service(uint32_t realm = kRealm) {
    ose::PROCESS pid = 0;
    on_card1([&] { pid = start_kslsock(realm, true); });
    return pid;
  }

  // Whether a socket can be made and closed.
  static bool sockets_work() {
    int s = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    if (s < 0) return false;
    EXPECT_EQ(ksl_close(s), 0);
    return true;
  }

  ose::PROCESS card1_ = 0;
};

int g_deaths = 0, g_found = 0;
void died(void*) { ++g_deaths; }
void found(void*) { ++g_found; }

TEST_F(ByName, TheHolderIsFoundAndFoundAgainAfterItsDeath) {
  run_by_name([&] {
    g_deaths = 0;
    ose::PROCESS standin = service();
    utils::Dispatcher* d = new_dispatcher();
    ASSERT_EQ(ksl_Init(d, true, kRealm, 0, died, nullptr, 2, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ring_text().find("kosInetSockInit"), std::string::npos) << "no process name was hunted";
    ose::kill_proc(standin);
    dispatch_pending(d);
    EXPECT_EQ(g_deaths, 1);
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0), -1) << "no holder within two seconds";
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    EXPECT_GE(ose::get_ticks() - before, 2000u);
    service();
    EXPECT_TRUE(sockets_work()) << "the subscription outlives the holder";
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(ByName, AServiceThatComesLaterIsAwaited) {
  run_by_name([&] {
    spawn("late", 16, [this] {
      ose::delay(1500);
      service();
    });
    utils::Dispatcher* d = new_dispatcher();
    const ose::OSTICK before = ose::get_ticks();
    ASSERT_EQ(ksl_Init(d, true, kRealm, 0, nullptr, nullptr, -1, nullptr, nullptr, nullptr), 0u);
    EXPECT_GE(ose::get_ticks() - before, 1500u);
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(ByName, TheWaitEndsAfterTheMaximumHuntTime) {
  run_by_name([&] {
    utils::Dispatcher* d = new_dispatcher();
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(ksl_Init(d, true, kRealm, 0, nullptr, nullptr, 2, nullptr, nullptr, nullptr), 5u);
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
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(ksl_Init(d, true, kRealm, 0, died, nullptr, -1, found, nullptr, nullptr), 0u);
    EXPECT_EQ(ose::get_ticks(), before) << "returns at once";
    EXPECT_FALSE(sockets_work());
    EXPECT_EQ(*ksl_errno(), ose::BSD_EINTR);
    ose::PROCESS standin = service();
    dispatch_pending(d);
    EXPECT_EQ(g_found, 1);
    EXPECT_TRUE(sockets_work());
    ose::kill_proc(standin);
    dispatch_pending(d);
    EXPECT_EQ(g_deaths, 1);
    EXPECT_EQ(g_found, 1);
    service();
    dispatch_pending(d);
    EXPECT_EQ(g_found, 2) << "the subscription outlives the holder";
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

// A process on card 1 that publishes the realm's service name and ends as
// soon as the name server has taken it, before a subscriber can hunt it.
void publish_and_die(ose::PROCESS test, ose::PROCESS card1) {
  spawn(
      "shortLived", 12,
      [test] {
        utils::Dispatcher* d = nullptr;
        utils::EZNS* client = nullptr;
        utils::dispatch_Init(&d);
        utils::ezns_Init(&client, d);
        utils::ezns_RegisterName(client, ("kosInetSocketService:0." + std::to_string(kRealm)).c_str());
        while (loadmod::test::dispatch_one(d) != 0x7B71u) {  // the add reply
        }
        send_new(kPublished, test);
      },
      card1);
}

TEST_F(ByName, AHolderThatDiedBeforeItWasHuntedEndsItsHunt) {
  run_by_name([&] {
    const ose::PROCESS me = ose::current_process();
    spawn("late", 16, [me, this] {
      ose::delay(500);
      publish_and_die(me, card1_);
    });
    utils::Dispatcher* d = new_dispatcher();
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(ksl_Init(d, true, kRealm, 0, nullptr, nullptr, 2, nullptr, nullptr, nullptr), 5u)
        << "its removal ended the hunt of its path, then the wait ended";
    EXPECT_LT(ose::get_ticks() - before, 3000u);
    take(kPublished);
    service();
    EXPECT_TRUE(sockets_work()) << "the next holder is found";
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(ByName, EachRealmFindsItsOwnHolder) {
  run_by_name([&] {
    g_deaths = 0;
    const ose::PROCESS realm0 = service(0);
    const ose::PROCESS realm3 = service(3);
    utils::Dispatcher* d = new_dispatcher();
    EXPECT_EQ(ksl_Init(d, true, 5, 0, died, nullptr, 0, nullptr, nullptr, nullptr), 5u)
        << "realm 5 has no holder, and takes no other realm's";
    ASSERT_EQ(ksl_Init(d, true, kRealm, 0, died, nullptr, 1, nullptr, nullptr, nullptr), 0u)
        << "the subscription follows the realm";
    EXPECT_TRUE(sockets_work());
    ose::kill_proc(realm0);
    dispatch_pending(d);
    EXPECT_EQ(g_deaths, 0) << "realm 0's socket layer is not the process's";
    EXPECT_TRUE(sockets_work());
    ose::kill_proc(realm3);
    dispatch_pending(d);
    EXPECT_EQ(g_deaths, 1);
    EXPECT_EQ(ksl_Cleanup(d), 0u);

    // An explicit record of realm 0 finds realm 0's next holder.
    service(0);
    ksl_env_t* record = nullptr;
    ASSERT_EQ(ksl_env_Init(d, true, 0, 0, died, nullptr, 1, &record, nullptr, nullptr, nullptr), 0u);
    const int s = ksl_env_socket(record, BSD_AF_INET, BSD_SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    EXPECT_EQ(ksl_env_close(record, s), 0);
    EXPECT_EQ(ksl_env_Cleanup(record, d), 0u);
  });
}

TEST_F(ByName, TheProcessNameIsHuntedWithoutAClientOrWithUseLocal) {
  run_by_name([&] {
    service();
    start_kslsock(0);
    EXPECT_TRUE(sockets_work());
    EXPECT_NE(ring_text().find("test: kosInetSockInit: Found kslSock:0.0 process"), std::string::npos)
        << "a record made by a call has no client";
    utils::Dispatcher* d = new_dispatcher();
    EXPECT_EQ(ksl_Cleanup(d), 0u);
    ose::set_env(ose::current_process(), "USE_LOCAL", "1");
    EXPECT_EQ(ksl_Init(d, true, kRealm, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 5u)
        << "kslSock:0.3 is not on this card";
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

TEST_F(ByName, ANameServiceClientThatCannotBeMadeGivesThree) {
  run_by_name([&] {
    start_kslsock(0);
    EXPECT_TRUE(sockets_work()) << "the record, made by a call";
    utils::Dispatcher* d = new_dispatcher();
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 3u);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(sockets_work());
    EXPECT_EQ(ksl_Cleanup(d), 0u);
  });
}

}  // namespace
}  // namespace kosInetApi::test
