// The name-service client against the real name server: publishing and
// subscribing between processes, the entries' states as the requests cross,
// restarts of the name server (everything sent again once, nothing
// multiplied when two clients share a dispatcher), and the namespace suffix.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/signals/name_signals.h"
#include "box_fixture.h"
#include "dispatch_loop.h"
#include "loadmod/heap/heap.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/ns_suffix.h"

namespace utils::test {
namespace {

// What the callbacks heard, in order: "<user>+<name> <path>" when a holder
// came, "<user>-<name> <path>" when it went.
std::vector<std::string> g_heard;

// Puts the user number first, so sorting g_heard groups the lines by subscription and a test can
// tell two subscriptions apart. The name arrives with its suffix: user 7 hearing A take
// eventMgrService gives "7+eventMgrService-box A".
void heard_added(const char* name, const char* path, uint32_t user) {
  g_heard.push_back(std::to_string(user) + "+" + name + " " + path);
}
void heard_removed(const char* name, const char* path, uint32_t user) {
  g_heard.push_back(std::to_string(user) + "-" + name + " " + path);
}

// A process with a dispatcher and name-service clients on it, in the receive
// loop of every process: dispatch each signal, free what no handler took.
// The test runs steps in it and reads what it received.
class Peer : public loadmod::test::ServingProcess {
 public:
  // `suffix` stands for the namespace suffix of another system.
  explicit Peer(const char* name, int clients = 1, const char* suffix = nullptr) {
    // The priority is read in the creating process, before the peer exists, so a peer runs at the
    // priority of the test that made it.
    start(name, ose::get_pri(ose::current_process()), [this, clients, suffix](Dispatcher* d) {
      // Set before the clients are made, so that they work under this suffix and not the system's
      // own. The variable holds the pointer and not a copy of the characters, so the string must
      // live as long as the peer; the tests pass literals.
      if (suffix) ose::set_envp(ose::current_process(), "NS_SUFFIX", reinterpret_cast<ose::OSADDRESS>(suffix));
      for (int i = 0; i < clients; ++i) {
        EZNS* client = nullptr;
        // A failed ASSERT leaves only this function and not the test. The clients not yet made are
        // then missing from the vector, and client() throws for them instead of handing out a
        // null.
        ASSERT_EQ(ezns_Init(&client, d), EZNS_DONE);
        // The captured count `clients` hides the member of the same name, hence `this->`.
        this->clients.push_back(client);
      }
    });
  }

  EZNS* client(size_t i = 0) const { return clients.at(i); }

  std::vector<EZNS*> clients;
};

// Lets every process run until all of them wait.
void settle() { ose::delay(1); }

class NameService : public BoxTest {
 protected:
  // The log is a global, so what an earlier test heard would otherwise count in this one.
  void SetUp() override { g_heard.clear(); }

  // The names held at the name server, each as "<name>@<process>".
  std::vector<std::string> held() const {
    // Reads the registry directly, without a signal to the server, so it shows the state of that
    // moment; tests settle first. Names carry their suffix, as in "svc-box@A".
    std::vector<std::string> names;
    for (const auto& h : registry.holders) names.push_back(h.name + "@" + h.process);
    return names;
  }
  std::vector<std::string> subscribed() const {
    // One entry for each subscription and not for each name: two clients that ask for "shared"
    // give "shared-box" twice.
    std::vector<std::string> names;
    for (const auto& s : registry.subscriptions) names.push_back(s.name);
    return names;
  }
  // Kills and starts without a settle between, so the clients get no pause in which the server is
  // known to be gone. Tests that need them to notice the death first do the two steps themselves.
  void restart_name_server() {
    ose::kill_proc(ns);
    ns = appmgr::start_name_server(registry);
  }

  // Belongs to the fixture and not to the server process, so it outlives kill_proc and the test
  // can read it at any time.
  appmgr::NameRegistry registry{"box"};
  ose::PROCESS ns = 0;
};

using Names = std::vector<std::string>;

TEST_F(NameService, TwoProcessesPublishAndSubscribe) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    Peer holder("A"), subscriber("B");
    holder.act([&] { EXPECT_EQ(ezns_RegisterName(holder.client(), "eventMgrService"), EZNS_DONE); });
    subscriber.act([&] {
      EXPECT_EQ(ezns_SubscribeName(subscriber.client(), "eventMgrService", heard_added, heard_removed, 7), EZNS_DONE);
    });
    // EZNS_DONE says only that the client accepted the request. The registry and the callbacks can
    // be checked once the signals have crossed and been handled.
    settle();
    EXPECT_EQ(held(), Names{"eventMgrService-box@A"});
    EXPECT_EQ(g_heard, Names{"7+eventMgrService-box A"}) << "a name already held is told at once";

    holder.act([&] { EXPECT_EQ(ezns_DeregisterName(holder.client(), "eventMgrService"), EZNS_DONE); });
    settle();
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(g_heard.back(), "7-eventMgrService-box A");

    subscriber.act([&] { EXPECT_EQ(ezns_UnsubscribeName(subscriber.client(), "eventMgrService"), EZNS_DONE); });
    settle();
    EXPECT_TRUE(subscribed().empty());
    // Registers the name anew after the cancel. The count stays at the two lines heard before it,
    // one arrival and one departure.
    holder.act([&] { ezns_RegisterName(holder.client(), "eventMgrService"); });
    settle();
    EXPECT_EQ(g_heard.size(), 2u) << "nothing reaches a cancelled subscription";
  });
}

// Operations made in one step, before any reply is received, and what the
// name server got: the replies count the requests, one each.
TEST_F(NameService, RequestsFollowTheEntriesStates) {
  enum Op { kRegister, kDeregister, kSubscribe, kUnsubscribe };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    // Replies expected at the peer. Each case makes a new Peer, so its counters start at zero.
    int adds, removes, subscribes, cancels;
    bool held, subscribed;
  };
  const Case cases[] = {
      {"publish twice", {kRegister, kRegister}, 1, 0, 0, 0, true, false},
      {"withdraw while the add is outstanding", {kRegister, kDeregister}, 1, 1, 0, 0, false, false},
      {"publish again while the remove is outstanding", {kRegister, kDeregister, kRegister}, 2, 1, 0, 0, true, false},
      {"withdraw what was never published", {kDeregister}, 0, 0, 0, 0, false, false},
      {"subscribe twice", {kSubscribe, kSubscribe}, 0, 0, 1, 0, false, true},
      {"unsubscribe before the reply brings the id: the reply sends the cancel",
       {kSubscribe, kUnsubscribe},
       0,
       0,
       1,
       1,
       false,
       false},
      {"subscribe again before that reply: the reply completes the subscription",
       {kSubscribe, kUnsubscribe, kSubscribe},
       0,
       0,
       1,
       0,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the test and not once for each case, so the registry is renewed here; a
    // name or subscription left by the last case would spoil the counts below.
    registry = appmgr::NameRegistry("box");
    run([&] {
      ns = appmgr::start_name_server(registry);
      Peer peer("P");
      // Without this wait the requests would be kept back in the client, and a register followed
      // by a deregister would send nothing: 0 adds and 0 removes where the table expects 1 and 1.
      settle();  // the name server is known
      peer.act([&] {
        for (Op op : c.ops) {
          EZNS* client = peer.client();
          uint32_t r = op == kRegister     ? ezns_RegisterName(client, "svc")
                       : op == kDeregister ? ezns_DeregisterName(client, "svc")
                       : op == kSubscribe  ? ezns_SubscribeName(client, "svc", heard_added, heard_removed, 1)
                                           : ezns_UnsubscribeName(client, "svc");
          EXPECT_EQ(r, EZNS_DONE);
        }
      });
      settle();
      EXPECT_EQ(peer.received[appmgr::NS_ADD_REPLY], c.adds);
      EXPECT_EQ(peer.received[appmgr::NS_REMOVE_REPLY], c.removes);
      EXPECT_EQ(peer.received[appmgr::NS_SUBSCRIBE_REPLY], c.subscribes);
      EXPECT_EQ(peer.received[appmgr::NS_CANCEL_REPLY], c.cancels);
      EXPECT_EQ(held().size(), c.held ? 1u : 0u);
      EXPECT_EQ(subscribed().size(), c.subscribed ? 1u : 0u);

      // A subscription that stands hears a holder that comes.
      Peer holder("H");
      holder.act([&] { ezns_RegisterName(holder.client(), "svc"); });
      settle();
      // The 1 is the user number given with the subscribe operation above. In the cases where P
      // itself holds the name nobody subscribes, so nothing is heard there either.
      EXPECT_EQ(g_heard, c.subscribed ? Names{"1+svc-box H"} : Names{});
      // Cleared by hand for the next case, for the same reason as the registry.
      g_heard.clear();
    });
  }
}

TEST_F(NameService, BeforeTheNameServerExistsNothingIsSentAndAllGoesWhenItComes) {
  run([&] {
    // Both peers start with no name server to find, so their requests can only be remembered in
    // the clients.
    Peer holder("A"), subscriber("B");
    holder.act([&] {
      ezns_RegisterName(holder.client(), "kept");
      ezns_RegisterName(holder.client(), "dropped");
      ezns_DeregisterName(holder.client(), "dropped");  // never sent at all
    });
    subscriber.act([&] { ezns_SubscribeName(subscriber.client(), "kept", heard_added, heard_removed, 2); });
    settle();
    EXPECT_EQ(holder.received[appmgr::NS_ADD_REPLY], 0);
    ns = appmgr::start_name_server(registry);
    settle();
    EXPECT_EQ(held(), Names{"kept-box@A"});
    // One add for two registrations: "kept" goes out when the server appears, while "dropped" was
    // withdrawn before there was anyone to tell. That is also why no remove is answered.
    EXPECT_EQ(holder.received[appmgr::NS_ADD_REPLY], 1);
    EXPECT_EQ(holder.received[appmgr::NS_REMOVE_REPLY], 0);
    EXPECT_EQ(g_heard, Names{"2+kept-box A"});
  });
}

TEST_F(NameService, ARestartSendsEveryNameAndSubscriptionAgainExactlyOnce) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    Peer holder("A"), subscriber("B");
    holder.act([&] {
      ezns_RegisterName(holder.client(), "alpha");
      ezns_RegisterName(holder.client(), "beta");
    });
    subscriber.act([&] {
      ezns_SubscribeName(subscriber.client(), "alpha", heard_added, heard_removed, 1);
      ezns_SubscribeName(subscriber.client(), "beta", heard_added, heard_removed, 2);
    });
    settle();
    ASSERT_EQ(g_heard.size(), 2u);
    // Several rounds, because a client that hunted or sent once too often would show as growth
    // from one restart to the next.
    for (int restart = 1; restart <= 3; ++restart) {
      SCOPED_TRACE(restart);
      g_heard.clear();
      restart_name_server();
      settle();
      // Compared without sorting: the names come back in the order in which they were registered,
      // and the subscriptions likewise.
      EXPECT_EQ(held(), (Names{"alpha-box@A", "beta-box@A"}));
      EXPECT_EQ(subscribed(), (Names{"alpha-box", "beta-box"}));
      // The counters run on over the whole test: two names at the first start and two more for
      // each restart, so 4, 6 and 8 replies. A name sent twice would push the count above this.
      EXPECT_EQ(holder.received[appmgr::NS_ADD_REPLY], 2 * (restart + 1));
      EXPECT_EQ(subscriber.received[appmgr::NS_SUBSCRIBE_REPLY], 2 * (restart + 1));
      // The order in which the two callbacks come is not part of what is tested, so the lines are
      // sorted before the comparison.
      std::sort(g_heard.begin(), g_heard.end());
      EXPECT_EQ(g_heard, (Names{"1+alpha-box A", "2+beta-box A"})) << "each callback once";
    }
    holder.act([&] { ezns_DeregisterName(holder.client(), "alpha"); });
    settle();
    EXPECT_EQ(g_heard.back(), "1-alpha-box A") << "the new server's subscriptions are live";
  });
}

TEST_F(NameService, WhatIsAskedWhileTheNameServerIsDownReachesItWhenItReturns) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    Peer holder("A"), subscriber("B");
    holder.act([&] { ezns_RegisterName(holder.client(), "alpha"); });
    settle();
    // Killed without a successor, so that the requests below are made while no server exists.
    ose::kill_proc(ns);
    settle();  // both have seen it die
    holder.act([&] {
      ezns_RegisterName(holder.client(), "late");
      ezns_DeregisterName(holder.client(), "alpha");  // withdrawn with the dead server: forgotten
    });
    subscriber.act([&] { ezns_SubscribeName(subscriber.client(), "late", heard_added, heard_removed, 3); });
    settle();
    ns = appmgr::start_name_server(registry);
    settle();
    // "alpha" must not come back: the client dropped the entry when it was withdrawn, so there was
    // nothing to send again. "late" was only noted while the server was down and goes out now.
    EXPECT_EQ(held(), Names{"late-box@A"});
    EXPECT_EQ(subscribed(), Names{"late-box"});
    EXPECT_EQ(g_heard, Names{"3+late-box A"});
  });
}

TEST_F(NameService, AnUnsubscribeRightAfterARestartCancelsTheNewSubscription) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    Peer subscriber("B");
    subscriber.act([&] { ezns_SubscribeName(subscriber.client(), "svc", heard_added, heard_removed, 1); });
    settle();
    ose::kill_proc(ns);
    // Lets the client see the death before the new server starts, so the id it held is already
    // worthless when the unsubscribe comes.
    settle();
    ns = appmgr::start_name_server(registry);  // the client's hunt signal is queued now
    // The step runs after the hunt signal (the subscribe goes out) and before
    // the reply that brings the new id.
    subscriber.act([&] { ezns_UnsubscribeName(subscriber.client(), "svc"); });
    settle();
    EXPECT_TRUE(subscribed().empty()) << "the dead server's id cancels nothing at the new one";
    // Exactly one cancel, although the unsubscribe was made when no valid id was known: it waits
    // for the subscribe reply and goes out with the id which that reply brings.
    EXPECT_EQ(subscriber.received[appmgr::NS_CANCEL_REPLY], 1);
  });
}

TEST_F(NameService, TwoClientsOnOneDispatcherHuntAndAttachOnceEachPerRestart) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    // Both clients sit in one process on one dispatcher, so each hunt and attach signal reaches a
    // queue that they share. A client that acted on the other's signal would multiply the
    // requests.
    Peer both("AB", 2), holder("H");
    both.act([&] {
      ezns_RegisterName(both.client(0), "first");
      ezns_RegisterName(both.client(1), "second");
      ezns_SubscribeName(both.client(0), "third", heard_added, heard_removed, 0);
      ezns_SubscribeName(both.client(1), "fourth", heard_added, heard_removed, 1);
    });
    holder.act([&] {
      ezns_RegisterName(holder.client(), "third");
      ezns_RegisterName(holder.client(), "fourth");
    });
    settle();
    for (int restart = 1; restart <= 4; ++restart) {
      SCOPED_TRACE(restart);
      g_heard.clear();
      restart_name_server();
      settle();
      // Counted over the whole test: after the fourth restart 2 * 4 = 8 notices.
      EXPECT_EQ(both.received[EZNS_ATTACH_SIG], 2 * restart) << "one death notice per client";
      // One round more than the death notices, since each client also hunted for the first server:
      // 10 after the fourth restart.
      EXPECT_EQ(both.received[EZNS_HUNT_SIG], 2 * (restart + 1)) << "one hunt per client";
      // Two names from the shared process and two from H. The add replies below count only the
      // first two.
      EXPECT_EQ(held().size(), 4u);
      EXPECT_EQ(both.received[appmgr::NS_ADD_REPLY], 2 * (restart + 1));
      std::sort(g_heard.begin(), g_heard.end());
      EXPECT_EQ(g_heard, (Names{"0+third-box H", "1+fourth-box H"}));
    }
  });
}

// Two clients of one process ask for one name at once: each follows its own
// subscription, and a cancel by one leaves the other's notices.
TEST_F(NameService, TwoClientsOfOneProcessSubscribingToOneNameEachKeepTheirOwn) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    Peer both("AB", 2), holder("H");
    both.act([&] {
      ezns_SubscribeName(both.client(0), "shared", heard_added, heard_removed, 0);
      ezns_SubscribeName(both.client(1), "shared", heard_added, heard_removed, 1);
    });
    settle();
    // The server keeps an entry for each client and does not merge equal names; each entry has its
    // own id to cancel by.
    EXPECT_EQ(subscribed(), (Names{"shared-box", "shared-box"}));
    holder.act([&] { ezns_RegisterName(holder.client(), "shared"); });
    settle();
    std::sort(g_heard.begin(), g_heard.end());
    EXPECT_EQ(g_heard, (Names{"0+shared-box H", "1+shared-box H"}));

    // Only client 0 cancels. If the cancel went by name or by process instead of by id, client 1
    // would lose its subscription as well.
    both.act([&] { ezns_UnsubscribeName(both.client(0), "shared"); });
    settle();
    EXPECT_EQ(subscribed(), Names{"shared-box"});
    g_heard.clear();
    holder.act([&] { ezns_DeregisterName(holder.client(), "shared"); });
    settle();
    EXPECT_EQ(g_heard, Names{"1-shared-box H"}) << "the other client still hears";
  });
}

// A subscription is cancelled only by the process that holds it.
TEST_F(NameService, ACancelFromAnotherProcessIsRefused) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    Peer subscriber("S");
    subscriber.act([&] { ezns_SubscribeName(subscriber.client(), "kept", heard_added, heard_removed, 0); });
    settle();
    // Stops here if the subscription is missing, as front() on an empty list below would be
    // undefined.
    ASSERT_EQ(registry.subscriptions.size(), 1u);
    // Built by hand, with the id at offset 4, because the client library would send a cancel only
    // for its own subscriptions. The sender is the test's process and the id belongs to S.
    ose::SIGNAL* cancel = ose::alloc(8, appmgr::NS_CANCEL_REQUEST);
    ose::put32(cancel, 4, registry.subscriptions.front().id);
    ose::send(&cancel, ns);
    // A refused cancel is answered too, so the reply shows that the server has dealt with the
    // request before the registry is read.
    take(appmgr::NS_CANCEL_REPLY);
    EXPECT_EQ(subscribed(), Names{"kept-box"});
  });
}

TEST_F(NameService, TheSuffixKeepsTwoSystemsApart) {
  run([&] {
    ns = appmgr::start_name_server(registry);
    // All four use the same server and registry and ask for the same plain name; only the suffix
    // separates the pairs.
    Peer here("here"), there("there", 1, "-other"), reader("reader"), other_reader("otherReader", 1, "-other");
    here.act([&] { ezns_RegisterName(here.client(), "svc"); });
    there.act([&] { ezns_RegisterName(there.client(), "svc"); });
    reader.act([&] { ezns_SubscribeName(reader.client(), "svc", heard_added, heard_removed, 1); });
    other_reader.act([&] { ezns_SubscribeName(other_reader.client(), "svc", heard_added, heard_removed, 2); });
    settle();
    EXPECT_EQ(held(), (Names{"svc-box@here", "svc-other@there"}));
    std::sort(g_heard.begin(), g_heard.end());
    EXPECT_EQ(g_heard, (Names{"1+svc-box here", "2+svc-other there"}));
  });
}

TEST_F(NameService, TheSuffixAddedAndStripped) {
  run([&] {
    EXPECT_STREQ(kos_get_namespace_suffix(), "-box");
    // Compares the addresses and not the text: the process variable holds the very string that the
    // function returns.
    EXPECT_EQ(reinterpret_cast<const char*>(ose::get_envp(ose::current_process(), "NS_SUFFIX")),
              kos_get_namespace_suffix())
        << "learnt once, kept in the process";

    char exact[8];  // "svc" + "-box" + NUL
    // The result is the length without the terminator: 3 + 4 = 7, which fills the 8 bytes exactly.
    EXPECT_EQ(kos_add_namespace(exact, sizeof exact, "svc"), 7);
    EXPECT_STREQ(exact, "svc-box");
    char short_by_one[7] = "keep";
    EXPECT_EQ(kos_add_namespace(short_by_one, sizeof short_by_one, "svc"), -1);
    EXPECT_STREQ(short_by_one, "keep") << "nothing written";
    EXPECT_EQ(kos_add_namespace(exact, sizeof exact, nullptr), -1);

    struct Case {
      const char* name;
      const char* stripped;
    };
    // Only a suffix at the very end goes, and only when a name remains before it: "-box" alone
    // stays whole, and "svc-boxes" merely contains the suffix.
    const Case cases[] = {
        {"svc-box", "svc"}, {"-box", "-box"}, {"box", "box"}, {"svc-boxes", "svc-boxes"}, {"svc", "svc"}};
    for (const Case& c : cases) {
      char name[32];
      std::strcpy(name, c.name);
      // Strips in place and returns the pointer it was given, hence the writable copy.
      EXPECT_EQ(kos_strip_namespace(name), name);
      EXPECT_STREQ(name, c.stripped) << c.name;
    }
    EXPECT_EQ(kos_strip_namespace(nullptr), nullptr);

    const char* suffix = nullptr;
    // Starts at 1 so that the 0 expected below can only come from reading the variable.
    ose::OSADDRESS kept = 1;
    // Needs a process of its own: this one has already learnt its suffix and would return it
    // without allocating.
    spawn_here("starved", [&] {
      loadmod::heap_inject_exhaustion(1);
      suffix = kos_get_namespace_suffix();
      loadmod::heap_inject_exhaustion(0);
      kept = ose::get_envp(ose::current_process(), "NS_SUFFIX");
    });
    // The process writes into locals of this function, so it must have finished before they are
    // read or go out of scope.
    settle();
    EXPECT_STREQ(suffix, "<no-system-name>");
    EXPECT_EQ(kept, 0u) << "not kept: the next call tries again";
  });
}

TEST_F(NameService, ResultCodesAndGuardWords) {
  run([&] {
    Dispatcher* d = nullptr;
    ASSERT_EQ(dispatch_Init(&d), DISPATCH_DONE);
    EZNS* client = nullptr;
    // Null arguments are refused as bad arguments here, whereas a null client in the calls below
    // counts as an invalid one.
    EXPECT_EQ(ezns_Init(nullptr, d), EZNS_BAD_ARGUMENT);
    EXPECT_EQ(ezns_Init(&client, nullptr), EZNS_BAD_ARGUMENT);
    ASSERT_EQ(ezns_Init(&client, d), EZNS_DONE);
    EXPECT_EQ(ezns_RegisterName(client, nullptr), EZNS_BAD_ARGUMENT);
    EXPECT_EQ(ezns_RegisterName(nullptr, "svc"), EZNS_INVALID);
    EXPECT_EQ(ezns_SubscribeName(client, "svc", heard_added, nullptr, 0), EZNS_BAD_ARGUMENT);
    EXPECT_EQ(ezns_SubscribeName(client, "svc", nullptr, heard_removed, 0), EZNS_BAD_ARGUMENT);

    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(ezns_RegisterName(client, "svc"), EZNS_NO_MEMORY);
    loadmod::heap_inject_exhaustion(0);
    // The same name is accepted after the failure, so the failed call left no half-made entry
    // behind. No name server runs here; EZNS_DONE means that the name was noted.
    EXPECT_EQ(ezns_RegisterName(client, "svc"), EZNS_DONE);

    EXPECT_EQ(ezns_Cleanup(client), EZNS_DONE);
    EXPECT_EQ(ezns_RegisterName(client, "svc"), EZNS_INVALID) << "a destroyed client is refused";
    EXPECT_EQ(ezns_Cleanup(client), EZNS_INVALID);
    EXPECT_EQ(ezns_Cleanup(nullptr), EZNS_INVALID);
    // The regular order of teardown: the client first, then the dispatcher it is registered with.
    EXPECT_EQ(dispatch_Cleanup(d), DISPATCH_DONE);

    Dispatcher* gone = nullptr;
    ASSERT_EQ(dispatch_Init(&gone), DISPATCH_DONE);
    ASSERT_EQ(ezns_Init(&client, gone), EZNS_DONE);
    EXPECT_EQ(dispatch_Cleanup(gone), DISPATCH_DONE);
    // In the reverse order the client can no longer deregister its handlers. The call reports this
    // but still destroys the client, so it must not be repeated.
    EXPECT_EQ(ezns_Cleanup(client), EZNS_DEREGISTER_FAILED) << "its dispatcher went first";
    EXPECT_EQ(ezns_RegisterName(client, "svc"), EZNS_INVALID) << "destroyed all the same";
  });
}

}  // namespace
}  // namespace utils::test
