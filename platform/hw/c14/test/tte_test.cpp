// The TTE on kernel sockets: connections to its listeners become sessions
// whose bytes the DLE delimits, CRSES2C connects, SESC closes, sends reach
// the socket and ENDSESSION auto streams splice. Loopback only, on ports the
// kernel picks for each test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "model_doubles.h"
#include "../model_state.h"  // what a killed module left behind: the count of the lock's takers, a round's wakes
#include "tte_peers.h"
#include "ose/kernel.h"
#include "ose/robust_lock.h"
#include "ose/test_kernel.h"
#include "tte_spec_class_vregs.h"

namespace hw::c14 {
namespace {

constexpr uint32_t kTte = 3;
// SESC word 0.
constexpr uint32_t kDiscardRxData = 1u << 17;
constexpr uint32_t kAbortSession = 1u << 11;
constexpr uint32_t kRlsSession = 1u << 10;
constexpr uint32_t kSendFin = 1u << 9;
constexpr uint32_t kNoAck = 1u << 20;

constexpr TteListener kService = {kLoopback, 0, 0x123, 7, 9, DleFraming::headerBlocks, kSubscriber};

// The model, a VI with a ring of 16 and a granted page, the TTE and a
// listener of virtual service 0x123 on a port of its own.
struct World {
  uint32_t sessions;
  uint32_t windows;
  OwnedModel owned{sessions, kSmmStreams, windows};
  C14Model* model = owned.model;
  Vi vi{model, 1, 0, 4};
  GrantedPage page{model};
  C14Tte* tte = nullptr;
  uint16_t port = 0;

  // `entries` are the model's listen entries before the TTE starts;
  // `capacity` the sessions the model holds, `windows` its windows.
  explicit World(const TteConfig& config = {}, const std::vector<TteListener>& entries = {},
                 uint32_t capacity = kDleSessions, uint32_t windows = 0)
      : sessions(capacity), windows(windows) {
    for (const TteListener& entry : entries) EXPECT_TRUE(c14_listen_add(model, entry));
    std::string error;
    tte = c14_tte_start(model, config, &error);
    EXPECT_NE(tte, nullptr) << error;
    if (tte != nullptr) {
      EXPECT_TRUE(c14_tte_listen(tte, kService, &error, &port)) << error;
    }
  }
  ~World() { c14_tte_stop(tte); }

  // Posts a GetObject buffer of 1 KiB (slot 0 to 3 of the page) and waits
  // for its object.
  std::vector<uint8_t> object(uint32_t slot) {
    post_goc(vi, page, 1024 * slot, 1024, 0x60 + slot);
    return vi.await();
  }
  // Writes `bytes` as a block and sends it to `session` with AutoFree.
  uint32_t send_block(uint32_t session, const std::string& bytes) {
    return send_written(session, write_block(bytes), uint32_t(bytes.size()));
  }
  // A block holding `bytes`.
  uint32_t write_block(const std::string& bytes) {
    std::memcpy(page.at(3072), bytes.data(), bytes.size());
    vi.send({command(4, 93, 0x1B, uint32_t(bytes.size())), 4, 1u << 8, 0}, page.address(3072),
            1u << 27 | uint32_t(bytes.size()));
    return msg_word(vi.await(), 3);
  }
  // Sends a block's `bytes` to `session` with AutoFree: its status.
  uint32_t send_written(uint32_t session, uint32_t block, uint32_t bytes) {
    vi.send({command(kTte, 11, 0x16, 0x2000), 5, session, block, 0, bytes});
    return stat_of(vi.await());
  }
  // SESC with `flags`, acknowledged: its status.
  uint32_t session_cmd(uint32_t session, uint32_t flags) {
    vi.send({kTte << 28 | 15u << 21 | flags, 6, session});
    const std::vector<uint8_t> rtn = vi.await();
    EXPECT_EQ(code_of(rtn), 15u + 32);
    return stat_of(rtn);
  }
  uint32_t held() const { return c14_sessions_held(model); }
};

uint32_t session_of(const std::vector<uint8_t>& record) { return msg_word(record, 2) & 0xFFFFF; }
uint32_t sess_stat(const std::vector<uint8_t>& gor) { return msg_word(gor, 7) >> 24 & 0xF; }

// A word of a group's TTE counter block, and a byte count (two words).
uint32_t tte_stat(C14Model* model, uint32_t group, TteStat word) {
  return ose::get32(c14_register(model, kTteStatFastCntrs + 128 * group + 4 * word, 4), 0);
}
uint64_t tte_bytes(C14Model* model, uint32_t group, TteStat highWord) {
  return uint64_t(tte_stat(model, group, highWord)) << 32 | tte_stat(model, group, TteStat(highWord + 1));
}

// CRSES2C from `from`:`fromPort` to `to`:`toPort`: virtual service 0x45,
// policy offset 6, realm 2, DLE, subscriber 5.
std::vector<uint32_t> create_session(uint32_t to, uint16_t toPort, uint32_t from = 0, uint16_t fromPort = 0) {
  return {command(kTte, 16, 0, 2u << 8 | 2), 0x77,   5u << 24 | 1u << 21 | 0x1234, 6u << 12 | 0x45, 0x9, to, from,
          uint32_t(toPort) << 16 | fromPort, 0xABCDE};
}

TEST(TteModel, AClientsRequestBecomesAnObjectAndItsResponseReachesTheSocket) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_TRUE(client.send_all(request));
    const std::vector<uint8_t> gor = w.object(0);
    ASSERT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(stat_of(gor), 0u);
    EXPECT_EQ(msg_word(gor, 3) >> 24, 0x81u) << "FirstGor, IsPassive";
    EXPECT_EQ(msg_word(gor, 4), 7u << 12) << "the listener's policy offset";
    EXPECT_EQ(msg_word(gor, 5), 0u) << "a socket's stream starts at 0";
    EXPECT_EQ(msg_word(gor, 6), uint32_t(request.size()) << 16 | 5u << 12);
    EXPECT_EQ(sess_stat(gor), kSessEstablished);
    EXPECT_EQ(msg_word(gor, 8), 9u << 24 | 0x123) << "the listener's realm and service";
    EXPECT_EQ(ose::get16(w.page.at(0), 8), port_of(client.fd())) << "remote port";
    EXPECT_EQ(ose::get16(w.page.at(0), 10), w.port) << "local port";
    EXPECT_EQ(ose::get32(w.page.at(0), 12), kLoopback);
    EXPECT_EQ(ose::get32(w.page.at(0), 16), kLoopback);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(20)), request.size()), request);
    const uint32_t session = session_of(gor);
    EXPECT_EQ(w.held(), 1u);

    const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
    EXPECT_EQ(w.send_block(session, response), 0u);
    EXPECT_EQ(client.receive(response.size()), response);
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kSendFin | kDiscardRxData | 1u << 16), 0u);
    EXPECT_EQ(client.end(), 0) << "a FIN";
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    EXPECT_EQ(w.send_block(session, response), kStatTargetSession) << "the id is gone";
    EXPECT_EQ(w.session_cmd(session, kRlsSession), kStatTargetSession);
  });
}

// A taker of the model's lock whose module was killed while it waited
// leaves its count behind: the TTE's rounds still go on.
TEST(TteModel, ALockTakersCountLeftBehindDoesNotStopTheRounds) {
  ose::test::in_kernel([] {
    World w;
    w.model->lockWanted.store(model::kLockTaker);
    Peer client = Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const std::vector<uint8_t> gor = w.object(0);
    ASSERT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(stat_of(gor), 0u);
  });
}

// A TTE killed inside its round leaves the commands rung meanwhile queued
// for the round's end, their ringers not having woken the slice's thread:
// the next TTE serves them as it starts.
TEST(TteModel, TheCommandsAKilledRoundLeftAreServedWhenTheNextTteStarts) {
  ose::test::in_kernel([] {
    OwnedModel owned{kDleSessions, kSmmStreams, 0};
    C14Model* model = owned.model;
    {
      // The card's slice thread went with the killed module too.
      ose::RobustLocked queue(&model->bellLock);
      model->serving = true;
    }
    Vi vi{model, 1, 0, 4};
    {
      ose::RobustLocked round(&model->lock);
      model::take_bells_in_round(model);
      std::thread([&] { vi.send({3u << 28 | 10u << 21, 9, 5u << 24 | 7, 0x00700000, 0xFF00000}); }).join();
    }
    EXPECT_TRUE(vi.empty()) << "queued for the round's end";
    std::string error;
    C14Tte* tte = c14_tte_start(model, {}, &error);
    ASSERT_NE(tte, nullptr) << error;
    EXPECT_FALSE(vi.empty()) << "served as the next TTE started";
    c14_tte_stop(tte);
  });
}

// The datagrams on a wake descriptor once the first came, within `ms`.
int wakes_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 ? datagrams(fd) : 0;
}

// A VI owner that waits on its own descriptor hears of a round's returns
// once the round is over, one datagram for them all.
TEST(TteModel, AnOwnerWaitingOnItsDescriptorIsWokenOnceForARoundsReturns) {
  ose::test::in_kernel([] {
    constexpr uint32_t kClients = 4;
    std::atomic<bool> held{false};
    TteConfig late;
    late.beforeRound = [&held] {
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    World w(late);
    const int wake = c14_vi_wake_descriptor(w.model, 1);
    ASSERT_GE(wake, 0);
    for (uint32_t slot = 0; slot < kClients; ++slot) post_goc(w.vi, w.page, 1024 * slot, 256, 0x60 + slot);
    held = true;
    // The clients' requests wait in their sockets while the thread is held,
    // so that one round reads them all.
    std::vector<Peer> clients;
    for (uint32_t i = 0; i < kClients; ++i) {
      clients.push_back(Peer::connect_to(w.port));
      ASSERT_TRUE(clients.back().send_all("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    }
    c14_vi_await(w.model, 1);
    held = false;
    EXPECT_EQ(wakes_within(wake, 5000), 1) << "one datagram for the round";
    close(wake);
  });
}

// A TTE killed inside its round leaves the wakes its returns owed: the
// next TTE started sends them.
TEST(TteModel, TheWakesAKilledRoundOwedGoWhenTheNextTteStarts) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    Vi vi(model, 1, 0, 4);
    const int wake = c14_vi_wake_descriptor(model, 1);
    ASSERT_GE(wake, 0);
    {
      model::ModelLocked round(model);
      model::hold_owner_wakes(model);  // and the round's thread dies
    }
    c14_vi_await(model, 1);
    vi.send({kTte << 28 | 15u << 21, 6, 0x4242});  // a SESC of no session: its return
    EXPECT_EQ(code_of(vi.await()), 15u + 32);
    EXPECT_EQ(wakes_within(wake, 0), 0) << "owed to the round's end";
    std::string error;
    C14Tte* tte = c14_tte_start(model, {}, &error);
    ASSERT_NE(tte, nullptr) << error;
    EXPECT_EQ(wakes_within(wake, 5000), 1);
    c14_tte_stop(tte);
    close(wake);
  });
}

TEST(TteModel, AKeepAliveClientsRequestsSlideThroughTheWindow) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    // Twenty requests at once, twice the window: the rest is read as the
    // parser moves on and the objects' streams are freed.
    std::string all;
    std::vector<uint32_t> starts;
    for (int i = 0; i < 20; ++i) {
      starts.push_back(uint32_t(all.size()));
      all += "GET /" + std::to_string(i) + " HTTP/1.1\r\nX: " + std::string(900, 'x') + "\r\n\r\n";
    }
    ASSERT_GT(all.size(), 2 * kDleSessionBytes);
    ASSERT_TRUE(client.send_all(all));
    for (uint32_t i = 0; i < 20; ++i) {
      const std::vector<uint8_t> gor = w.object(i % 3);
      ASSERT_EQ(stat_of(gor), 0u) << "request " << i;
      const uint32_t sn = msg_word(gor, 5);
      EXPECT_EQ(sn, starts[i]);
      const uint32_t at = 1024 * (i % 3) + (i == 0 ? kPreambleBytes : 0) + (sn & 7);
      const std::string head = "GET /" + std::to_string(i) + " ";
      EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(at)), head.size()), head);
      w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gor, 3) & 0xFFFFFF, 0, 0});
      EXPECT_EQ(stat_of(w.vi.await()), 0u);
      restart(w.vi, session_of(gor), 0);
      EXPECT_EQ(msg_word(w.vi.await(), 4), i + 1 < 20 ? starts[i + 1] : all.size()) << "CurSn behind it";
    }
  });
}

// The sessions' windows come from a pool: a session takes one as it is fed
// or sent bytes and gives it back once idle, so a kept-alive client holds
// none. With the pool used up a read waits, and goes on once a window
// comes back; a send to a session without one finds no room.
TEST(TteModel, TheSessionsWindowsComeFromAPoolAndAReadWaitsForOneGivenBack) {
  ose::test::in_kernel([] {
    World w({}, {}, kDleSessions, 1);
    Peer first = Peer::connect_to(w.port);
    ASSERT_TRUE(first.send_all("GET /a HTTP/1.1\r\n\r\n"));
    const std::vector<uint8_t> gorA = w.object(0);
    ASSERT_EQ(stat_of(gorA), 0u);
    const uint32_t a = session_of(gorA);
    EXPECT_EQ(c14_windows_held(w.model), 1u) << "the first client's request";

    Peer second = Peer::connect_to(w.port);
    ASSERT_TRUE(second.send_all("GET /b HTTP/1.1\r\n\r\n"));
    post_goc(w.vi, w.page, 1024, 1024, 0x61);
    ASSERT_TRUE(eventually([&] { return w.held() == 2; })) << "the second client is a session";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(w.vi.empty()) << "its request waits for a window";
    const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
    EXPECT_EQ(w.send_block(a, response), kStatBadLength) << "no window for the response";

    // The first request done (its stream freed, the parser behind it): its
    // window goes to the second client, whose request is read at once.
    w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gorA, 3) & 0xFFFFFF, 0, 0});
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    restart(w.vi, a, 0);
    w.vi.await();
    const std::vector<uint8_t> gorB = w.vi.await();
    ASSERT_EQ(stat_of(gorB), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(1024 + kPreambleBytes)), 6), "GET /b");
    const uint32_t b = session_of(gorB);
    EXPECT_NE(b, a);
    EXPECT_EQ(c14_windows_held(w.model), 1u);

    w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gorB, 3) & 0xFFFFFF, 0, 0});
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    restart(w.vi, b, 0);
    w.vi.await();
    ASSERT_TRUE(eventually([&] { return c14_windows_held(w.model) == 0; })) << "both clients idle";
    EXPECT_EQ(w.held(), 2u) << "and kept alive";
    EXPECT_EQ(w.send_block(a, response), 0u);
    EXPECT_EQ(first.receive(response.size()), response);
    EXPECT_TRUE(eventually([&] { return c14_windows_held(w.model) == 0; })) << "the response's window, once sent";
  });
}

// A pool smaller than two windows a session lets the clients' reads take
// a quarter of it: the next client's request waits while windows are free,
// which the sends to the clients admitted and the servers' reads take.
TEST(TteModel, TheClientsReadsTakeAQuarterOfASmallerPoolTheRestGoesToSendsAndServers) {
  ose::test::in_kernel([] {
    World w({}, {}, 16, 8);
    std::vector<Peer> clients;
    std::vector<std::vector<uint8_t>> gors;
    for (uint32_t i = 0; i < 3; ++i) {
      clients.push_back(Peer::connect_to(w.port));
      ASSERT_TRUE(clients.back().send_all("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n"));
      if (i < 2) gors.push_back(w.object(i));
    }
    post_goc(w.vi, w.page, 2048, 1024, 0x62);
    ASSERT_TRUE(eventually([&] { return w.held() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(w.vi.empty()) << "the third request waits";
    EXPECT_EQ(c14_windows_held(w.model), 2u) << "of 8";
    const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
    EXPECT_EQ(w.send_block(session_of(gors[0]), response), 0u) << "a send takes one of the rest";
    EXPECT_EQ(clients[0].receive(response.size()), response);

    w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gors[1], 3) & 0xFFFFFF, 0, 0});
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    restart(w.vi, session_of(gors[1]), 0);
    w.vi.await();
    const std::vector<uint8_t> third = w.vi.await();
    ASSERT_EQ(stat_of(third), 0u) << "the second client's window given back lets the third in";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(2048 + kPreambleBytes)), 6), "GET /2");
  });
}

// Kept-alive clients that ask again once answered, more of them than the
// engine takes objects at once (one GetObject buffer at a time): each
// client's request must be taken in its turn. Every request has the same
// length, so that the bytes read count them.
struct ClientsInTurn {
  World& w;
  std::vector<Peer> clients;
  std::vector<uint32_t> served;  // the clients, in the order their objects came

  static std::string request(uint32_t client) {
    char line[64];
    std::snprintf(line, sizeof line, "GET /%03u HTTP/1.1\r\n\r\n", client);
    return line;
  }
  void connect(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      clients.push_back(Peer::connect_to(w.port));
      ask(i);
    }
  }
  void ask(uint32_t client) { ASSERT_TRUE(clients[client].send_all(request(client))); }
  // Waits until `requests` requests were read in all.
  bool read(uint64_t requests) const {
    return eventually(
        [&] { return tte_bytes(w.model, kService.statGroup, kRcvByteHi) == requests * request(0).size(); });
  }
  // One object taken (its client's in `served`) into `gor`.
  void take(std::vector<uint8_t>& gor) {
    gor = w.object(0);
    ASSERT_EQ(stat_of(gor), 0u);
    const bool first = msg_word(gor, 3) >> 31 != 0;
    const uint32_t at = (first ? kPreambleBytes : 0) + (msg_word(gor, 5) & 7);
    const std::string head(reinterpret_cast<char*>(w.page.at(at)), request(0).size());
    const auto client = uint32_t(std::stoul(head.substr(5, 3)));
    ASSERT_EQ(head, request(client));
    served.push_back(client);
  }
  // The object's stream freed and its parser restarted: its client's
  // request is done.
  void free(const std::vector<uint8_t>& gor) {
    w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gor, 3) & 0xFFFFFF, 0, 0});
    ASSERT_EQ(stat_of(w.vi.await()), 0u);
    restart(w.vi, session_of(gor), 0);
    w.vi.await();
  }
  void take_one() {
    std::vector<uint8_t> gor;
    ASSERT_NO_FATAL_FAILURE(take(gor));
    ASSERT_NO_FATAL_FAILURE(free(gor));
  }
  // How many clients the first `objects` objects served, each once.
  size_t served_once(size_t objects) const {
    const std::set<uint32_t> distinct(served.begin(), served.begin() + std::min(objects, served.size()));
    return distinct.size();
  }
  std::string order() const {
    std::string text;
    for (const uint32_t client : served) text += std::to_string(client) + " ";
    return text;
  }
};

// The objects go round the clients whose requests wait, not each time to
// the first opened of them.
TEST(TteModel, KeptAliveClientsAskingAtOnceTakeTheirObjectsInTurn) {
  ose::test::in_kernel([] {
    World w;
    constexpr uint32_t kClients = 12;
    ClientsInTurn turn{w, {}, {}};
    turn.connect(kClients);
    ASSERT_TRUE(turn.read(kClients));
    for (uint32_t taken = 1; taken <= kClients; ++taken) {
      ASSERT_NO_FATAL_FAILURE(turn.take_one());
      ASSERT_NO_FATAL_FAILURE(turn.ask(turn.served.back()));
      ASSERT_TRUE(turn.read(kClients + taken)) << "the client answered asked again";
    }
    EXPECT_EQ(turn.served_once(kClients), kClients) << turn.order();
  });
}

// A window given back goes to the read that waited longest for one, not to
// the first opened of the clients waiting: with the clients' quarter of a
// pool of eight (two windows), twelve clients asking again once answered
// have their requests read in turn. So too when a client asks again before
// the engine frees its last request, which the window it holds still keeps
// (an engine delivers the answer, then frees the request it kept for a
// resend): its next request waits behind the clients in line. Read into the
// window it held, the two clients holding the clients' windows took every
// object.
TEST(TteModel, AWindowGivenBackGoesToTheClientThatWaitedLongest) {
  for (const bool askBeforeFree : {false, true}) {
    ose::test::in_kernel([askBeforeFree] {
      SCOPED_TRACE(askBeforeFree ? "asking again before its request is freed" : "asking again once it is freed");
      World w({}, {}, 64, 8);
      constexpr uint32_t kClients = 12;
      ClientsInTurn turn{w, {}, {}};
      turn.connect(kClients);
      ASSERT_TRUE(turn.read(2)) << "two windows for the clients";
      ASSERT_TRUE(eventually([&] { return c14_window_line(w.model) == kClients - 2; }))
          << "the others in line: " << c14_window_line(w.model);
      for (uint32_t taken = 1; taken <= kClients + 2; ++taken) {
        std::vector<uint8_t> gor;
        ASSERT_NO_FATAL_FAILURE(turn.take(gor));
        if (askBeforeFree) {
          ASSERT_NO_FATAL_FAILURE(turn.ask(turn.served.back()));
          ASSERT_TRUE(eventually([&] { return c14_window_line(w.model) == kClients - 1; }))
              << "client " << turn.served.back() << " asked again, in line behind the others: " << turn.order();
        }
        ASSERT_NO_FATAL_FAILURE(turn.free(gor));
        ASSERT_TRUE(turn.read(2 + taken)) << "the window given back took the next request";
        if (!askBeforeFree) {
          ASSERT_NO_FATAL_FAILURE(turn.ask(turn.served.back()));
        }
      }
      EXPECT_EQ(turn.served_once(kClients), kClients) << turn.order();
    });
  }
}

TEST(TteModel, AHalfClosedClientStillGetsItsResponse) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all("GET /a HTTP/1.1\r\n\r\n"));
    shutdown(client.fd(), SHUT_WR);
    const std::vector<uint8_t> gor = w.object(0);
    EXPECT_EQ(stat_of(gor), 0u);
    EXPECT_EQ(sess_stat(gor), kSessEstablished) << "delimited before the FIN";
    const uint32_t session = session_of(gor);
    restart(w.vi, session, 0);
    w.vi.await();
    const std::vector<uint8_t> empty = w.object(1);
    EXPECT_EQ((msg_word(empty, 3) >> 26) & 7, kEmptyObjectResult);
    EXPECT_EQ(msg_word(empty, 3) >> 30 & 1, 1u) << "LastGor";
    EXPECT_EQ(sess_stat(empty), kSessFinRcv);
    restart(w.vi, session, 0);
    EXPECT_EQ(msg_word(w.vi.await(), 3), kSessFinRcv) << "RPARSR's SessionStat";
    EXPECT_EQ(w.held(), 1u) << "held until released: the client still reads";
    EXPECT_EQ(w.send_block(session, "HTTP/1.1 200 OK\r\n\r\n"), 0u);
    EXPECT_EQ(client.receive(19), "HTTP/1.1 200 OK\r\n\r\n");
    w.vi.send({kTte << 28 | 15u << 21 | kNoAck | kRlsSession | kSendFin, 6, session});
    EXPECT_EQ(client.end(), 0);
    EXPECT_TRUE(w.vi.empty()) << "NoAck";
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

TEST(TteModel, APeerResettingMidHeaderEndsItsSessionWithAReset) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\nHost: a"));
    ASSERT_TRUE(eventually([&] { return w.held() == 1; }));
    client.reset();
    const std::vector<uint8_t> empty = w.object(0);
    EXPECT_EQ((msg_word(empty, 3) >> 26) & 7, kEmptyObjectResult) << "the half header is dropped";
    EXPECT_EQ(msg_word(empty, 3) >> 30, 3u) << "FirstGor, LastGor";
    EXPECT_EQ(sess_stat(empty), kSessReset);
    const uint32_t session = session_of(empty);
    EXPECT_EQ(w.send_block(session, "x"), kStatTargetSession) << "nothing is sent to a reset session";
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// What is sent just before an abort reaches the peer ahead of the reset:
// an FTP engine's 421 goes out with the connection's end. The send carries
// the abort itself, so the TTE finds both at once.
TEST(TteModel, BytesSentJustBeforeAnAbortReachThePeerAheadOfItsReset) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n\r\n"));
    const uint32_t session = session_of(w.object(0));
    const std::string reply = "421 Resource Unavailable. Closing control connection.\r\n";
    std::memcpy(w.page.at(3072), reply.data(), reply.size());
    w.vi.send({command(4, 93, 0x1B, uint32_t(reply.size())), 4, 1u << 8, 0}, w.page.address(3072),
              1u << 27 | uint32_t(reply.size()));
    const uint32_t block = msg_word(w.vi.await(), 3);
    w.vi.send({command(kTte, 11, 0x16, 0x2000 | kAbortSession), 5, session, block, 0, uint32_t(reply.size())});
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    EXPECT_EQ(client.receive(reply.size()), reply);
    EXPECT_EQ(client.end(), ECONNRESET) << "then the reset";
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// A client that stops reading: the engine's sends fill its socket, then
// the session's bytes, until sends find no room for a fifth of a second
// (their bytes refused, none lost); once the client reads, every byte
// taken arrives in order.
TEST(TteModel, SendsToAClientThatStopsReadingAllArriveInOrderOnceItReads) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port, 4096);
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n\r\n"));
    const uint32_t session = session_of(w.object(0));
    std::string taken;
    int refusals = 0;
    for (int i = 0; i < 8000 && refusals < 40; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%08d", i);
      const std::string chunk = number + std::string(992, char('a' + i % 26));
      const uint32_t block = w.write_block(chunk);
      // A refused block stays the engine's, to send again.
      for (refusals = 0; refusals < 40; ++refusals) {
        const uint32_t stat = w.send_written(session, block, uint32_t(chunk.size()));
        if (stat == 0) break;
        ASSERT_EQ(stat, kStatBadLength) << "the session's bytes are full";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (refusals < 40) taken += chunk;
    }
    ASSERT_EQ(refusals, 40) << "the client's socket fills";
    EXPECT_GT(taken.size(), 2 * kDleSessionBytes) << "more than the session's bytes went to the socket";
    const std::string got = client.receive(taken.size());
    EXPECT_EQ(got.size(), taken.size());
    EXPECT_TRUE(got == taken) << "in order";
    EXPECT_EQ(w.send_block(session, "and the next"), 0u) << "room again";
    EXPECT_EQ(client.receive(12), "and the next");
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// An object the engine never sent (a line it dropped or rewrote): its
// stream goes with its session's release, as the session's bytes do.
TEST(TteModel, AReleasedSessionsObjectsThatWereNeverSentLeaveNoStream) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n\r\n"));
    const std::vector<uint8_t> gor = w.object(0);
    ASSERT_EQ(stat_of(gor), 0u);
    EXPECT_EQ(c14_streams_held(w.model), 1u) << "the object's stream";
    EXPECT_EQ(w.session_cmd(session_of(gor), kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    EXPECT_EQ(c14_streams_held(w.model), 0u);
  });
}

// A listen-only session (the FTP server's active data connection) on
// loopback's `localPort` (0: one the kernel picks), and a session connected
// to a server of the test, whose accepted socket is `accepted`.
struct ListenBesideServer {
  TestServer server;
  uint32_t listen = 0, toServer = 0;
  Peer accepted;
  explicit ListenBesideServer(World& w, uint16_t localPort = 0) {
    w.vi.send({command(kTte, 16, 0, 2) | 1u << 16, 0x72, 5u << 24, 6u << 12 | 0x41, 0, kLoopback, kLoopback,
               20u << 16 | localPort, 0xABD});
    const std::vector<uint8_t> listening = w.vi.await();
    EXPECT_EQ(stat_of(listening), 0u) << "listening";
    listen = session_of(listening);
    w.vi.send(create_session(kLoopback, server.port()));
    toServer = session_of(w.vi.await());
    accepted = Peer(server.accept_one());
  }
};

// A listen-only session (the FTP server's active data connection) whose
// peer never comes: after the connect time the listen ends as a reset,
// both streams of the engine's splice complete with 20, and the session
// waits for the engine's release.
TEST(TteModel, AListenOnlySessionWhosePeerNeverComesEndsItsStreamsAfterTheConnectTime) {
  ose::test::in_kernel([] {
    World w;
    ListenBesideServer sessions(w);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const uint32_t listen = sessions.listen, toServer = sessions.toServer;
    const auto began = std::chrono::steady_clock::now();
    for (const auto& [from, to, tag] : {std::tuple{listen, toServer, 0x51u}, std::tuple{toServer, listen, 0x52u}}) {
      w.vi.send({command(kTte, 13, 0, kEndSessionAuto), tag, from, kTte << 20 | to, 0, 0});
      EXPECT_EQ(stat_of(w.vi.await()), 0u) << "the first response";
    }
    uint32_t tags = 0;
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> done = w.vi.await();
      EXPECT_EQ(code_of(done), 13u + 32);
      EXPECT_EQ(stat_of(done), kStatTargetSession);
      tags |= 1u << (msg_word(done, 1) & 0xF);
    }
    EXPECT_EQ(tags, 1u << 1 | 1u << 2) << "both directions ended";
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kConnectMs - 100));
    EXPECT_EQ(w.held(), 2u) << "the engine's until released";
    EXPECT_EQ(w.session_cmd(listen, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_EQ(w.session_cmd(toServer, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// A stream's source is watched while its target waits for its peer (the
// FTP server's active data connection): the server's bytes that come
// meanwhile wait in its socket without waking the TTE round after round,
// and reach the peer once it came.
TEST(TteModel, BytesForAListeningTargetWaitWithoutWakingTheTteUntilItsPeerComes) {
  ose::test::in_kernel([] {
    std::atomic<uint64_t> rounds{0};
    TteConfig config;
    config.beforeRound = [&rounds] { ++rounds; };
    World w(config);
    const uint16_t listenPort = hw::testing::test_port();
    ListenBesideServer sessions(w, listenPort);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const uint32_t listen = sessions.listen, toServer = sessions.toServer;
    Peer& accepted = sessions.accepted;
    w.vi.send({command(kTte, 13, 0, kEndSessionAuto), 0x52, toServer, kTte << 20 | listen, 0, 0});
    EXPECT_EQ(stat_of(w.vi.await()), 0u) << "the first response";
    const std::string greeting = "150 the server's bytes before the peer came";
    ASSERT_TRUE(accepted.send_all(greeting));
    // A watch kept on the waiting bytes wakes the TTE at once again, some
    // thousand rounds in this time; without it only the sweep's deadlines do.
    const uint64_t before = rounds.load();
    const auto window = std::chrono::milliseconds(300);
    std::this_thread::sleep_for(window);
    EXPECT_LT(rounds.load() - before, 50u) << "rounds in " << window.count() << " ms while the bytes waited";
    Peer peer = Peer::connect_to(listenPort);
    EXPECT_EQ(peer.receive(greeting.size()), greeting);
    accepted.reset();
    const std::vector<uint8_t> done = w.vi.await();
    EXPECT_EQ(code_of(done), 13u + 32);
    for (const uint32_t session : {listen, toServer})
      EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// A listener of `idleMs` beside the world's: its port (0 when it failed).
uint16_t listen_idle(World& w, uint32_t idleMs) {
  std::string error;
  uint16_t port = 0;
  EXPECT_TRUE(
      c14_tte_listen(w.tte, {kLoopback, 0, 0x124, 7, 9, DleFraming::headerBlocks, kSubscriber, idleMs}, &error, &port))
      << error;
  return port;
}

// A client whose request waits for a window is not the one that is slow:
// its idle time does not run out meanwhile.
TEST(TteModel, AClientWaitingForAWindowIsNotResetForItsIdleTime) {
  constexpr uint32_t kIdleMs = 300;
  ose::test::in_kernel([&] {
    World w({}, {}, kDleSessions, 1);
    const uint16_t port = listen_idle(w, kIdleMs);
    Peer first = Peer::connect_to(port);
    ASSERT_TRUE(first.send_all("GET /a HTTP/1.1\r\n\r\n"));
    const std::vector<uint8_t> gorA = w.object(0);
    ASSERT_EQ(stat_of(gorA), 0u);
    Peer second = Peer::connect_to(port);
    ASSERT_TRUE(second.send_all("GET /b HTTP/1.1\r\n\r\n"));
    post_goc(w.vi, w.page, 1024, 1024, 0x61);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIdleMs));
    EXPECT_TRUE(w.vi.empty()) << "the second request waits for the first's window";
    w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gorA, 3) & 0xFFFFFF, 0, 0});
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    restart(w.vi, session_of(gorA), 0);
    w.vi.await();
    const std::vector<uint8_t> gorB = w.vi.await();
    ASSERT_EQ(stat_of(gorB), 0u);
    EXPECT_EQ(sess_stat(gorB), kSessEstablished) << "not reset";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.page.at(1024 + kPreambleBytes)), 6), "GET /b");
  });
}

// A client of a listener with an idle time must give each request within
// it: from its connect, and again from when the engine asks for its next.
// A slowloris sending a byte every 50 ms is reset, as is a keep-alive client
// that says nothing after its response; a client whose request the engine
// works on (no next asked for) waits as long as it takes.
// A client of the World's service (subscriber kSubscriber) and two of a
// listener of subscriber kSubscriber + 1, each with its request sent.
struct TwoSubscribers {
  Peer kept;
  Peer other[2];
};
std::unique_ptr<TwoSubscribers> connect_two_subscribers(World& w) {
  TteListener sixth = kService;
  sixth.vsId = 0x124;
  sixth.subscriber = kSubscriber + 1;
  std::string error;
  uint16_t sixthPort = 0;
  EXPECT_TRUE(c14_tte_listen(w.tte, sixth, &error, &sixthPort)) << error;
  auto peers = std::make_unique<TwoSubscribers>(
      TwoSubscribers{Peer::connect_to(w.port), {Peer::connect_to(sixthPort), Peer::connect_to(sixthPort)}});
  for (Peer* p : {&peers->kept, &peers->other[0], &peers->other[1]})
    EXPECT_TRUE(p->send_all("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  return peers;
}

// The sessions a forwarding process that ended left behind: those of its
// subscriber are aborted (each client reset, each slot freed), another
// subscriber's stay and are served.
TEST(TteModel, AbortingASubscribersSessionsResetsItsClientsAndLeavesTheOthers) {
  ose::test::in_kernel([] {
    World w;
    const std::unique_ptr<TwoSubscribers> peers = connect_two_subscribers(w);
    Peer& kept = peers->kept;
    Peer(&left)[2] = peers->other;
    ASSERT_TRUE(eventually([&] { return w.held() == 3; }));
    EXPECT_EQ(c14_subscriber_reset(w.model, kSubscriber + 1), 2u);
    for (Peer& p : left) EXPECT_EQ(p.end(), ECONNRESET);
    EXPECT_TRUE(eventually([&] { return w.held() == 1; }));
    EXPECT_EQ(c14_subscriber_reset(w.model, kSubscriber + 1), 0u) << "none left";
    const std::vector<uint8_t> gor = w.object(0);
    ASSERT_EQ(stat_of(gor), 0u);
    EXPECT_EQ(msg_word(gor, 8) & 0xFFFFFF, 0x123u) << "the other subscriber's session is served";
    EXPECT_EQ(w.send_block(session_of(gor), "HTTP/1.1 204 No Content\r\n\r\n"), 0u);
    EXPECT_EQ(kept.receive(27), "HTTP/1.1 204 No Content\r\n\r\n");
  });
}

// The TCB handler as the TTE's boot leaves it, enabled (Scale 0) with
// `tcbs` TCBs, the output queues at 4 MB behind 16,384 TCBs; its words.
constexpr uint64_t kTcbHandler = 0x3F44100000;
constexpr uint64_t kFailCnt = 0x8, kGrandUse = 0x18, kPeakUse = 0x1c;
void put_word(C14Model* model, uint64_t address, uint32_t value) {
  ose::put32(c14_register(model, address, 4), 0, value);
}
uint32_t word_at(C14Model* model, uint64_t address) { return ose::get32(c14_register(model, address, 4), 0); }
void boot_tcb_handler(C14Model* model, uint32_t tcbs) {
  put_word(model, kTcbHandler + 0xc, tcbs);
  put_word(model, kTcbHandler, 1);
  put_word(model, 0x3F4450004C, 1u << 22);
}
uint32_t handler(C14Model* model, uint64_t offset) { return word_at(model, kTcbHandler + offset); }
// The buffers the subscriber's four classes hold.
uint32_t class_use(C14Model* model, uint32_t subscriber) {
  uint32_t use = 0;
  for (uint32_t c = 0; c < 4; ++c) use += word_at(model, kTcbHandler + 0xc0000 + 16 * subscriber + 4 * c);
  return use;
}
// The session's TCB in TTE memory, as the engines' layout reads it.
duza::Tcb tcb_of(C14Model* model, uint32_t session) {
  duza::Tcb tcb{};
  EXPECT_TRUE(c14_read_paged_memory(model, kTteMemory + 256 * uint64_t(session), tcb.bytes, sizeof tcb.bytes));
  return tcb;
}
constexpr uint32_t kEstablished = 4;  // TcpConnState

// A connection takes a TCB of the handler as it opens, its session id the
// TCB's, which carries its subscriber, state and addresses (the engine's
// own end the source) while it lives; a client beyond the handler's TCBs
// is reset and the refusal counted; each close gives its TCB back.
TEST(TteModel, AConnectionHoldsTheTcbOfItsIdWhileItLives) {
  ose::test::in_kernel([] {
    World w;
    boot_tcb_handler(w.model, 2);
    Peer client = Peer::connect_to(w.port);
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const uint32_t passive = session_of(w.object(0));
    EXPECT_TRUE(passive == 1 || passive == 2) << passive << ": one of the handler's TCBs";
    const duza::Tcb accepted = tcb_of(w.model, passive);
    EXPECT_EQ(accepted.getTqSubscrValid(), 1u);
    EXPECT_EQ(accepted.getTqSubscr(), kSubscriber) << "the listener's subscriber";
    EXPECT_EQ(accepted.getConnState(), kEstablished);
    EXPECT_EQ(accepted.getIpSrcAddr(), kLoopback);
    EXPECT_EQ(accepted.getTcpSrcPort(), w.port);
    EXPECT_EQ(accepted.getIpDestAddr(), kLoopback);
    EXPECT_EQ(accepted.getTcpDestPort(), port_of(client.fd()));
    EXPECT_EQ(class_use(w.model, kSubscriber), 1u);
    EXPECT_EQ(handler(w.model, kGrandUse), 1u);

    TestServer server;
    w.vi.send(create_session(kLoopback, server.port()));
    const std::vector<uint8_t> made = w.vi.await();
    ASSERT_EQ(stat_of(made), 0u);
    const uint32_t active = session_of(made);
    Peer served(server.accept_one());
    ASSERT_GE(served.fd(), 0);
    EXPECT_EQ(active, 3 - passive) << "the other TCB";
    const duza::Tcb opened = tcb_of(w.model, active);
    EXPECT_EQ(opened.getTqSubscrValid(), 1u);
    EXPECT_EQ(opened.getTqSubscr(), 5u) << "its VI's subscriber";
    EXPECT_EQ(opened.getConnState(), kEstablished) << "connected";
    EXPECT_EQ(opened.getTcpDestPort(), server.port());
    EXPECT_EQ(opened.getTcpSrcPort(), port_of(served.fd(), true)) << "the port the kernel chose";
    EXPECT_EQ(handler(w.model, kGrandUse), 2u);

    Peer beyond = Peer::connect_to(w.port);
    EXPECT_EQ(beyond.end(), ECONNRESET) << "no TCB free";
    EXPECT_EQ(handler(w.model, kFailCnt), 1u);
    w.vi.send(create_session(kLoopback, server.port()));
    EXPECT_EQ(stat_of(w.vi.await()), 4u) << "NOSESSIONID";
    EXPECT_EQ(handler(w.model, kFailCnt), 2u);

    for (const uint32_t session : {passive, active})
      EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    EXPECT_EQ(handler(w.model, kGrandUse), 0u);
    EXPECT_EQ(class_use(w.model, kSubscriber), 0u);
    EXPECT_EQ(handler(w.model, kPeakUse), 2u);
    for (const uint32_t session : {passive, active}) {
      const duza::Tcb freed = tcb_of(w.model, session);
      EXPECT_EQ(freed.word(7), 0u) << session;
      EXPECT_EQ(freed.getIpSrcAddr() | freed.getTcpSrcPort(), 0u) << session;
    }
    Peer again = Peer::connect_to(w.port);
    ASSERT_TRUE(again.send_all("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    const std::vector<uint8_t> next = w.object(1);
    ASSERT_EQ(code_of(next), kGetObjR) << "a TCB free again";
    EXPECT_LE(session_of(next), 2u) << "its slot's next id is beyond the handler's TCBs: one of them";
    EXPECT_EQ(tcb_of(w.model, session_of(next)).getTqSubscrValid(), 1u);
  });
}

// A scrub's glob of one subscriber ends its live connections (each socket
// reset) and takes their TCBs back at once; their closes, which come after,
// give none back a second time, and the other subscriber's connection
// keeps its TCB and is served.
TEST(TteModel, ASubscribersGlobEndsItsLiveConnectionsAndTakesTheirTcbsBackAlone) {
  ose::test::in_kernel([] {
    World w;
    boot_tcb_handler(w.model, 16);
    const std::unique_ptr<TwoSubscribers> peers = connect_two_subscribers(w);
    Peer& kept = peers->kept;
    Peer(&ended)[2] = peers->other;
    ASSERT_TRUE(eventually([&] { return handler(w.model, kGrandUse) == 3; })) << handler(w.model, kGrandUse);
    EXPECT_EQ(class_use(w.model, kSubscriber + 1), 2u);

    w.vi.send({kTte << 28 | 10u << 21 | 0x9, 0x22, (kSubscriber + 1) << 24, 0, 0});  // GLOBC Start, SessScrub
    const std::vector<uint8_t> globbed = w.vi.await();
    EXPECT_EQ(code_of(globbed), 42u);
    EXPECT_EQ(stat_of(globbed), 0u);
    for (Peer& p : ended) EXPECT_EQ(p.end(), ECONNRESET);
    EXPECT_TRUE(eventually([&] { return w.held() == 1; }));
    EXPECT_EQ(class_use(w.model, kSubscriber + 1), 0u);
    EXPECT_EQ(class_use(w.model, kSubscriber), 1u);
    EXPECT_EQ(handler(w.model, kGrandUse), 1u) << "the globbed connections' closes gave nothing back again";
    uint32_t valid = 0;
    for (uint32_t id = 1; id <= 16; ++id) {
      const duza::Tcb tcb = tcb_of(w.model, id);
      if (tcb.getTqSubscrValid() == 0) continue;
      ++valid;
      EXPECT_EQ(tcb.getTqSubscr(), kSubscriber) << id;
    }
    EXPECT_EQ(valid, 1u) << "the kept connection's TCB alone";

    const std::vector<uint8_t> gor = w.object(0);
    ASSERT_EQ(stat_of(gor), 0u);
    EXPECT_EQ(msg_word(gor, 8) & 0xFFFFFF, 0x123u) << "the other subscriber's connection is served";
    EXPECT_EQ(w.send_block(session_of(gor), "HTTP/1.1 204 No Content\r\n\r\n"), 0u);
    EXPECT_EQ(kept.receive(27), "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_EQ(w.session_cmd(session_of(gor), kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    EXPECT_EQ(handler(w.model, kGrandUse), 0u);
    EXPECT_EQ(class_use(w.model, kSubscriber), 0u);
  });
}

TEST(TteModel, AClientThatTakesLongerThanItsIdleTimeForARequestIsReset) {
  constexpr uint32_t kIdleMs = 300;
  struct Case {
    const char* name;
    bool slowloris;  // else one request, then the engine asks for the next
  };
  for (const Case c : {Case{"a slowloris", true}, Case{"a keep-alive client gone quiet", false}}) {
    SCOPED_TRACE(c.name);
    ose::test::in_kernel([&] {
      World w;
      Peer client = Peer::connect_to(listen_idle(w, kIdleMs));
      const auto connected = Clock::now();
      std::atomic<bool> writing{c.slowloris};
      std::thread loris;
      if (c.slowloris) {
        ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n"));
        loris = std::thread([&] {
          while (writing && client.send_all("x")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
      } else {
        ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
        const std::vector<uint8_t> gor = w.object(0);
        ASSERT_EQ(stat_of(gor), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kIdleMs));
        const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
        EXPECT_EQ(w.send_block(session_of(gor), response), 0u);
        EXPECT_EQ(client.receive(response.size()), response) << "not reset while the engine works on its request";
        w.vi.send({command(4, 23, 0x0E, 0xFF), 2, msg_word(gor, 3) & 0xFFFFFF, 0, 0});
        EXPECT_EQ(stat_of(w.vi.await()), 0u);
        restart(w.vi, session_of(gor), 0);
        w.vi.await();
      }
      const auto waited = Clock::now();
      EXPECT_EQ(client.end(), ECONNRESET);
      writing = false;
      if (loris.joinable()) loris.join();
      EXPECT_GE(Clock::now() - (c.slowloris ? connected : waited), std::chrono::milliseconds(kIdleMs));
      const std::vector<uint8_t> empty = w.object(1);
      EXPECT_EQ((msg_word(empty, 3) >> 26) & 7, kEmptyObjectResult);
      EXPECT_EQ(sess_stat(empty), kSessReset) << "the engine sees a reset";
      EXPECT_EQ(w.session_cmd(session_of(empty), kRlsSession | kAbortSession | kDiscardRxData), 0u);
      EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    });
  }
}

// The same idle time bounds each gap in a client's body: a client that
// trickles its body within it is served, one that stops inside it (mid-chunk,
// short of its length) is reset once the time passed since its last byte,
// and a chunked body's scan ends as a scan error.
TEST(TteModel, AClientThatStopsInsideItsBodyIsResetAfterItsIdleTime) {
  constexpr uint32_t kIdleMs = 300;
  const struct {
    const char* name;
    std::string head;
    bool chunked;  // else 1000 bytes of body by length
  } cases[] = {
      {"mid-chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n", true},
      {"short of its length", "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ose::test::in_kernel([&] {
      World w;
      Peer client = Peer::connect_to(listen_idle(w, kIdleMs));
      ASSERT_TRUE(client.send_all(c.head));
      const std::vector<uint8_t> gor = w.object(0);
      ASSERT_EQ(stat_of(gor), 0u);
      if (c.chunked) {
        restart_scan(w.vi, session_of(gor), kScanChunked);
      } else {
        restart(w.vi, session_of(gor), 1000, false);
        EXPECT_EQ(code_of(w.vi.await()), 19u + 32);
      }
      // A byte every 50 ms for twice the idle time: served all along. The
      // idle time counts from the last byte sent (a loaded machine's sleep
      // may last longer than asked).
      const auto trickled = Clock::now() + std::chrono::milliseconds(2 * kIdleMs);
      auto stopped = Clock::now();
      while (Clock::now() < trickled) {
        ASSERT_TRUE(client.send_all("x"));
        stopped = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(client.end(), ECONNRESET);
      EXPECT_GE(Clock::now() - stopped, std::chrono::milliseconds(kIdleMs - 60)) << "reset once it said nothing";
      if (c.chunked) {
        const std::vector<uint8_t> cut = w.vi.await();
        EXPECT_EQ(code_of(cut), 19u + 32);
        EXPECT_EQ(stat_of(cut), kStatObjScanErr) << "the body never ended";
      }
      EXPECT_EQ(w.session_cmd(session_of(gor), kRlsSession | kAbortSession | kDiscardRxData), 0u);
      EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    });
  }
}

TEST(TteModel, AMebibyteOfHeaderEndsAtTheReceiveLimitAndNothingIsHeld) {
  ose::test::in_kernel([] {
    World w;
    Peer client = Peer::connect_to(w.port);
    // The mebibyte may fit the kernel's buffers: the reset then shows at the
    // next read.
    std::atomic<int> sendError{0};
    std::thread writer([&] {
      if (!client.send_all(std::string(1 << 20, 'h'))) sendError = errno;
    });
    const std::vector<uint8_t> gor = w.object(0);
    EXPECT_EQ(stat_of(gor), kStatRcvLimit);
    EXPECT_EQ(msg_word(gor, 7) & 0xFFFF, kDleSessionBytes) << "the window's worth";
    EXPECT_EQ(msg_word(gor, 6) >> 16, 1024u - 20 - 2) << "as far as the buffer took it";
    const uint32_t session = session_of(gor);
    const uint32_t stream = msg_word(gor, 3) & 0xFFFFFF;
    w.vi.send({command(4, 23, 0x0E, 0xFF), 2, stream, 0, 0});
    EXPECT_EQ(stat_of(w.vi.await()), 0u);
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    writer.join();
    const int seen = sendError != 0 ? int(sendError) : client.end();
    EXPECT_TRUE(seen == ECONNRESET || seen == EPIPE) << "the client is reset: " << seen;
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    EXPECT_EQ(c14_stream_users(w.model, stream), 0u);
    EXPECT_EQ(c14_gocs_waiting(w.model), 0u);
  });
}

TEST(TteModel, CreateSessionAnswersOkOrWhyNot) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    w.vi.send(create_session(kLoopback, server.port()));
    const std::vector<uint8_t> rtn = w.vi.await();
    ASSERT_EQ(code_of(rtn), 112u);
    EXPECT_EQ(stat_of(rtn), 0u);
    EXPECT_EQ(ose::get32(rtn.data(), 0), 0xCA11u) << "the command's own record";
    EXPECT_EQ(msg_word(rtn, 1), kTte << 28 | 0x77) << "chip and tag";
    EXPECT_EQ(msg_word(rtn, 2) >> 24, 5u) << "the subscriber";
    const uint32_t session = session_of(rtn);
    Peer accepted(server.accept_one());
    ASSERT_GE(accepted.fd(), 0);
    // The server's bytes are responses of the session's service.
    ASSERT_TRUE(accepted.send_all("HTTP/1.1 200 OK\r\n\r\n"));
    // The engine's read, with the session's own policy offset.
    w.vi.send({command(2, 19, 0x1B, 0x8000), 0x40, session, 0, 6u << 12});
    EXPECT_EQ(code_of(w.vi.await()), 19u + 32);
    const std::vector<uint8_t> gor = w.object(0);
    EXPECT_EQ(session_of(gor), session);
    EXPECT_EQ(msg_word(gor, 3) >> 24, 0x80u) << "FirstGor, not IsPassive";
    EXPECT_EQ(msg_word(gor, 4), 6u << 12);
    EXPECT_EQ(msg_word(gor, 8), 2u << 24 | 0x45);
    EXPECT_EQ(ose::get16(w.page.at(0), 8), server.port()) << "remote port";
    EXPECT_EQ(ose::get16(w.page.at(0), 10), port_of(accepted.fd(), true)) << "the port the kernel chose";
    EXPECT_EQ(w.send_block(session, "GET / HTTP/1.1\r\n\r\n"), 0u);
    EXPECT_EQ(accepted.receive(18), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_EQ(accepted.end(), ECONNRESET) << "SO_LINGER 0";

    DeadPort dead;
    w.vi.send(create_session(kLoopback, dead.port()));
    const std::vector<uint8_t> refused = w.vi.await();
    EXPECT_EQ(code_of(refused), 112u);
    EXPECT_EQ(stat_of(refused), 17u) << "NOCONNECT";
    EXPECT_TRUE(eventually([&] { return w.held() == 0; })) << "a refused session is gone";

    // Full: every session slot, then every stream.
    for (uint32_t i = 0; i < c14_session_capacity(w.model); ++i) {
      DleSessionInfo info{};
      info.session = 0x1000 + i;
      ASSERT_TRUE(c14_dle_open_session(w.model, info));
    }
    w.vi.send(create_session(kLoopback, server.port()));
    EXPECT_EQ(stat_of(w.vi.await()), 4u) << "NOSESSIONID";
    EXPECT_EQ(w.session_cmd(0x1000, kRlsSession), 0u) << "a test's session goes at once";
    uint32_t written = 0;
    for (; written <= c14_stream_capacity(w.model); ++written) {
      w.vi.send({command(4, 93, 0x1B, 1), 4, 1u << 8, 0}, w.page.address(3072), 1u << 27 | 1);
      if (stat_of(w.vi.await()) != 0) break;
    }
    ASSERT_EQ(written, c14_stream_capacity(w.model))
        << "every stream free (the released session's object's too), then taken";
    w.vi.send(create_session(kLoopback, server.port()));
    EXPECT_EQ(stat_of(w.vi.await()), 3u) << "NOSTREAMID";
  });
}

// Each connection counts in the group of its handle: a listener's accepted
// ones (passive) in the listener's, one the box opens (active) in the
// StatGroup of its CRSES2R's NsHandle; their ends as drops of the side that
// opened them, a failed connect as a failure, the bytes each way. No other
// group moves, and a group beyond the array counts nowhere.
TEST(TteModel, ConnectionsCountInTheStatisticsGroupOfTheirHandle) {
  ose::test::in_kernel([] {
    World w;
    TteListener grouped = kService;
    grouped.statGroup = 4;
    uint16_t port = 0;
    std::string error;
    ASSERT_TRUE(c14_tte_listen(w.tte, grouped, &error, &port)) << error;
    Peer client = Peer::connect_to(port);
    const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_TRUE(client.send_all(request));
    const uint32_t passive = session_of(w.object(0));
    EXPECT_EQ(tte_stat(w.model, 4, kPassiveOpens), 1u);
    EXPECT_EQ(tte_bytes(w.model, 4, kRcvByteHi), request.size());
    const std::string response = "HTTP/1.1 204 No Content\r\n\r\n";
    EXPECT_EQ(w.send_block(passive, response), 0u);
    EXPECT_EQ(client.receive(response.size()), response);
    EXPECT_TRUE(eventually([&] { return tte_bytes(w.model, 4, kSndByteHi) == response.size(); }));

    // Group 3 (NsHandle 0x3000 | template 0x234).
    TestServer server;
    std::vector<uint32_t> create = create_session(kLoopback, server.port());
    create[2] = 5u << 24 | 1u << 21 | 0x3234;
    w.vi.send(create);
    const uint32_t active = session_of(w.vi.await());
    Peer accepted(server.accept_one());
    EXPECT_EQ(tte_stat(w.model, 3, kActiveOpens), 1u);
    EXPECT_EQ(w.session_cmd(active, kRlsSession | kAbortSession | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return tte_stat(w.model, 3, kActiveDrops) == 1; }));
    EXPECT_EQ(w.session_cmd(passive, kRlsSession | kSendFin | kDiscardRxData), 0u);
    EXPECT_TRUE(eventually([&] { return tte_stat(w.model, 4, kPassiveDrops) == 1; }));

    DeadPort dead;
    create = create_session(kLoopback, dead.port());
    create[2] = 5u << 24 | 1u << 21 | 0x3234;
    w.vi.send(create);
    EXPECT_EQ(stat_of(w.vi.await()), 17u) << "NOCONNECT";
    EXPECT_EQ(tte_stat(w.model, 3, kConnFailures), 1u);
    EXPECT_EQ(tte_stat(w.model, 3, kActiveOpens), 1u) << "a failed connect opened nothing";

    // Group 200 is beyond the 128 blocks: its connection counts nowhere.
    TteListener beyond = kService;
    beyond.statGroup = 200;
    uint16_t beyondPort = 0;
    ASSERT_TRUE(c14_tte_listen(w.tte, beyond, &error, &beyondPort)) << error;
    Peer other = Peer::connect_to(beyondPort);
    ASSERT_TRUE(other.send_all(request));
    w.object(1);
    uint32_t moved = 0;
    for (uint32_t group = 0; group < kStatGroups; ++group)
      for (uint32_t word = 0; word < kTteStatWords; ++word) moved += tte_stat(w.model, group, TteStat(word)) != 0;
    EXPECT_EQ(moved, 7u) << "group 4's opens, drops and low byte words; group 3's opens, drops, failures";
  });
}

// A session's local port that one of the host's own sockets listens on (on
// every address) is one the kernel picks instead: the server is reached, from
// the session's address.
TEST(TteModel, ASessionsLocalPortTheHostListensOnGivesWayToAnother) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    TestServer host(INADDR_ANY);
    w.vi.send(create_session(kLoopback, server.port(), kLoopback, host.port()));
    const std::vector<uint8_t> rtn = w.vi.await();
    ASSERT_EQ(code_of(rtn), 112u);
    EXPECT_EQ(stat_of(rtn), 0u) << "connected";
    Peer accepted(server.accept_one());
    ASSERT_GE(accepted.fd(), 0);
    EXPECT_NE(port_of(accepted.fd(), true), host.port());
    EXPECT_EQ(w.session_cmd(session_of(rtn), kRlsSession | kAbortSession | kDiscardRxData), 0u);
  });
}

// The lines a TTE logged, each with when it came.
struct LoggedLines {
  std::mutex lock;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> lines;
  TteConfig config() {
    TteConfig c;
    c.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> held(lock);
      lines.emplace_back(std::chrono::steady_clock::now(), line);
    };
    return c;
  }
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> taken() {
    std::lock_guard<std::mutex> held(lock);
    return lines;
  }
};

// The model holds the sessions its configuration names: beyond them
// CRSES2C is NOSESSIONID and a client is reset, counted, and told of in a
// line a second at most. A freed slot is taken again under a new id, so
// that a command to the old id finds no session.
TEST(TteModel, TheModelHoldsTheSessionsItsConfigurationNamesAndAFreedSlotGivesANewId) {
  ose::test::in_kernel([] {
    EXPECT_EQ(c14_create({9, 2, 1 << 16, 0}), nullptr);
    EXPECT_EQ(c14_create({9, 2, 1 << 16, kMaxDleSessions + 1}), nullptr);
    LoggedLines logged;
    World w(logged.config(), {}, 3);
    ASSERT_EQ(c14_session_capacity(w.model), 3u);
    TestServer server;
    std::vector<uint32_t> ids;
    std::vector<Peer> servers;
    for (int i = 0; i < 3; ++i) {
      w.vi.send(create_session(kLoopback, server.port()));
      const std::vector<uint8_t> rtn = w.vi.await();
      ASSERT_EQ(stat_of(rtn), 0u);
      ids.push_back(session_of(rtn));
      servers.emplace_back(server.accept_one());
    }
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 3u) << "three ids";
    w.vi.send(create_session(kLoopback, server.port()));
    EXPECT_EQ(stat_of(w.vi.await()), 4u) << "NOSESSIONID";
    Peer refused = Peer::connect_to(w.port);
    EXPECT_EQ(refused.end(), ECONNRESET) << "a client beyond the capacity";
    EXPECT_EQ(c14_tte_clients_refused(w.tte), 1u);
    ASSERT_TRUE(eventually([&] { return !logged.taken().empty(); }));
    EXPECT_EQ(logged.taken()[0].second, "1 client reset: all 3 sessions of the slice taken (1 since the TTE started)");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Peer::connect_to(w.port).end(), ECONNRESET) << "client " << i;
    EXPECT_EQ(c14_tte_clients_refused(w.tte), 4u);
    ASSERT_TRUE(eventually([&] {
      const auto lines = logged.taken();
      return lines.back().second.find("(4 since the TTE started)") != std::string::npos;
    })) << logged.taken().back().second;
    const auto lines = logged.taken();
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_GE(lines[i].first - lines[i - 1].first, std::chrono::milliseconds(990)) << "a line a second at most";

    EXPECT_EQ(w.session_cmd(ids[0], kRlsSession | kAbortSession), 0u);
    ASSERT_TRUE(eventually([&] { return w.held() == 2; }));
    w.vi.send(create_session(kLoopback, server.port()));
    const std::vector<uint8_t> again = w.vi.await();
    ASSERT_EQ(stat_of(again), 0u) << "the freed slot taken again";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), session_of(again)), 0) << "under a new id";
    EXPECT_EQ(w.session_cmd(ids[0], kRlsSession), 20u) << "the released id names no session";
    EXPECT_EQ(w.held(), 3u);
  });
}

// What goes wrong with the TTE's descriptors in a process allowed only a
// few more than it opened ("" when nothing): the start's line tells the
// limit, a client beyond the descriptors is reset (not left in the backlog
// while the thread spins on it), counted and told of, and once descriptors
// are free again a client becomes a session.
std::string descriptor_limit_faults() {
  std::string wrong;
  ose::test::in_kernel([&] {
    const auto opened = rlim_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
    const rlimit few{opened + 32, opened + 32};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
      wrong = "setrlimit";
      return;
    }
    LoggedLines logged;
    World w(logged.config(), {}, 3);
    const std::string limit = std::to_string(few.rlim_max);
    const auto told = [&](const std::string& line) {
      return eventually([&] {
        for (const auto& [when, text] : logged.taken())
          if (text == line) return true;
        return false;
      });
    };
    if (!told("the process may open " + limit +
              " descriptors, fewer than the 259 of its 3 sessions: connections beyond them are reset (raise the "
              "hard limit, ulimit -Hn, before the box starts)"))
      wrong += "no line of the limit at the start\n";
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    close(fillers.back());
    fillers.pop_back();
    Peer beyond = Peer::connect_to(w.port);
    if (beyond.end() != ECONNRESET) wrong += "the client beyond the descriptors was not reset\n";
    if (!told("1 client reset: no descriptor free (the process may open " + limit + ") (1 since the TTE started)"))
      wrong += "no line of the client reset\n";
    for (const int fd : fillers) close(fd);
    Peer served = Peer::connect_to(w.port);
    if (!eventually([&] { return w.held() == 1; })) wrong += "the next client is no session\n";
    if (c14_tte_clients_refused(w.tte) != 0) wrong += "counted among the clients beyond the sessions\n";
  });
  return wrong;
}

// The limit is lowered in a child of the test's own (the process could not
// raise it again).
TEST(TteModelDeathTest, AClientBeyondTheProcesssDescriptorsIsResetAndTold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string wrong = descriptor_limit_faults();
        if (::write(STDERR_FILENO, wrong.data(), wrong.size()) < 0) std::_Exit(2);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Every client of a busy service is a session, up to the model's capacity
// (more than the two sessions of each of 64 connections), none reset.
TEST(TteModel, AsManyClientsAtOnceAsTheModelHoldsAreEachASession) {
  ose::test::in_kernel([] {
    World w;
    const uint32_t capacity = c14_session_capacity(w.model);
    std::vector<Peer> clients;
    for (uint32_t i = 0; i < capacity; ++i) clients.push_back(Peer::connect_to(w.port));
    EXPECT_TRUE(eventually([&] { return w.held() == capacity; })) << w.held() << " sessions";
    size_t ended = 0;
    for (const Peer& client : clients) {
      pollfd p{client.fd(), POLLIN, 0};
      ended += poll(&p, 1, 0) != 0 ? 1 : 0;
    }
    EXPECT_EQ(ended, 0u) << "clients reset";
  });
}

// A burst of clients beyond a thousand, connecting while the TTE's thread
// is held (as on a loaded machine), is each connected at once, queued by the
// kernel, and each becomes a session once the thread goes on: none waits
// for its SYN's retry.
TEST(TteModel, ABurstOfClientsWhileTheThreadIsBusyIsQueuedNotDropped) {
  constexpr uint32_t kBurst = 3000;
  uint32_t hostQueue = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> hostQueue;
  if (hostQueue < kBurst) GTEST_SKIP() << "the host queues " << hostQueue << " connections a listener (somaxconn)";
  // The clients' sockets and the sessions'.
  const uint64_t descriptors = ose::raise_descriptor_limit();
  if (descriptors < 2 * kBurst + 300) GTEST_SKIP() << "the process may open " << descriptors << " descriptors";
  ose::test::in_kernel([&] {
    std::atomic<bool> held{false};
    TteConfig late;
    late.beforeRound = [&held] {
      while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    World w(late, {}, kBurst + 8, 64);
    held = true;
    std::vector<int> clients;
    for (uint32_t i = 0; i < kBurst; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const sockaddr_in to = inet(kLoopback, w.port);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
        ADD_FAILURE() << "connect: " << std::strerror(errno);
      clients.push_back(fd);
    }
    // A connect the kernel queued is writable; one whose SYN it dropped
    // waits for the retry, which finds the queue as full while the thread
    // is held.
    const auto connected = [&] {
      return uint32_t(std::count_if(clients.begin(), clients.end(), [](int fd) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t bytes = sizeof error;
        return poll(&p, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &bytes) == 0 && error == 0;
      }));
    };
    EXPECT_TRUE(eventually([&] { return connected() == kBurst; })) << connected() << " of " << kBurst << " connected";
    held = false;
    EXPECT_TRUE(eventually([&] { return w.held() == kBurst; })) << w.held() << " sessions";
    EXPECT_EQ(c14_tte_clients_refused(w.tte), 0u);
    for (const int fd : clients) close(fd);
  });
}

TEST(TteModel, WithoutATteCreateSessionIsNoConnect) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    {
      Vi vi(model, 1, 0, 4);
      TestServer server;
      vi.send(create_session(kLoopback, server.port()));
      const std::vector<uint8_t> rtn = vi.await();
      EXPECT_EQ(code_of(rtn), 112u);
      EXPECT_EQ(stat_of(rtn), 17u);
      EXPECT_EQ(c14_sessions_held(model), 0u);
    }
    c14_destroy(model);
  });
}

// The namespace is a name of /run/netns, never a path elsewhere; one that
// does not exist is no TTE either.
TEST(TteModel, ANamespaceIsANameOfRunNetns) {
  ose::test::in_kernel([] {
    C14Model* model = c14_create({9, 2, 1 << 16});
    ASSERT_NE(model, nullptr);
    const std::string none = "c14tte-none-" + std::to_string(getpid());
    const std::pair<std::string, std::string> cases[] = {
        {"../../proc/self/ns/net", "\"../../proc/self/ns/net\" is no namespace name"},
        {"..", "\"..\" is no namespace name"},
        {none, "/run/netns/" + none + ": No such file or directory"},
    };
    for (const auto& [netns, why] : cases) {
      std::string error;
      EXPECT_EQ(c14_tte_start(model, {netns}, &error), nullptr) << netns;
      EXPECT_EQ(error, why);
    }
    c14_destroy(model);
  });
}

TEST(TteModel, ATteKilledWithItsProcessLeavesTheModelToTheNextWithItsSessionsReset) {
  ose::test::in_kernel([] {
    OwnedModel owned;
    C14Model* model = owned.model;
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    pid_t child = -1;
    // Forked on a thread's own stack: a fiber's lies in the arena, which the
    // child shares (so the child writes nothing there but the model).
    std::thread([&] {
      const pid_t forked = fork();
      if (forked != 0) {
        child = forked;
        return;
      }
      C14Tte* tte = c14_tte_start(model, {});
      uint16_t port = 0;
      if (tte != nullptr) c14_tte_listen(tte, kService, nullptr, &port);
      if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
      for (;;) pause();
    }).join();
    ASSERT_GT(child, 0);
    // The child never outlives the test.
    struct Reaper {
      pid_t& pid;
      ~Reaper() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    } reaper{child};
    uint16_t port = 0;
    pollfd p{ports[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(read(ports[0], &port, sizeof port), ssize_t(sizeof port));
    close(ports[0]);
    close(ports[1]);
    ASSERT_NE(port, 0);
    std::string error;
    EXPECT_EQ(c14_tte_start(model, {}, &error), nullptr) << "a living process's TTE keeps the model";
    EXPECT_EQ(error, "a TTE serves the model already");
    Peer client = Peer::connect_to(port);
    EXPECT_TRUE(eventually([&] { return c14_sessions_held(model) == 1; }));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    child = 0;

    C14Tte* tte = c14_tte_start(model, {}, &error);
    ASSERT_NE(tte, nullptr) << error;
    {
      Vi vi(model, 1, 0, 4);
      GrantedPage page(model);
      post_goc(vi, page, 0, 1024, 1);
      const std::vector<uint8_t> empty = vi.await();
      EXPECT_EQ((msg_word(empty, 3) >> 26) & 7, kEmptyObjectResult) << "its socket went with the process";
      EXPECT_EQ(sess_stat(empty), kSessReset);
      vi.send({kTte << 28 | 15u << 21 | kRlsSession | kAbortSession, 6, session_of(empty)});
      EXPECT_EQ(stat_of(vi.await()), 0u);
      EXPECT_TRUE(eventually([&] { return c14_sessions_held(model) == 0; }));
    }
    c14_tte_stop(tte);
  });
}

// A pattern that shows a byte lost, doubled or moved.
std::string pattern(size_t bytes, uint32_t seed) {
  std::string s(bytes, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

// A client of the listener and a server of the test joined as the layer-4
// engine joins them: the client's session restarted behind its request, a
// server session connected, and an ENDSESSION auto stream each way (0x31
// the client's, 0x32 the server's), both acknowledged.
struct Joined {
  Peer client, accepted;
  uint32_t passive = 0, active = 0;
};

// With `clientEndsFirst` the client's FIN comes behind its request and the
// model has read it (its empty object went out) before the streams begin;
// the streams' returns are then the caller's (the first stream may end
// before the second is acknowledged).
void join(World& w, TestServer& server, Joined& j, int clientReceiveBuffer = 0, bool clientEndsFirst = false) {
  j.client = Peer::connect_to(w.port, clientReceiveBuffer);
  const std::string connect = "CONNECT b:80 HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(j.client.send_all(connect));
  j.passive = session_of(w.object(0));
  restart(w.vi, j.passive, 0);
  const uint32_t behind = msg_word(w.vi.await(), 4);
  EXPECT_EQ(behind, connect.size()) << "CurSn behind the request";
  if (clientEndsFirst) {
    shutdown(j.client.fd(), SHUT_WR);
    const std::vector<uint8_t> empty = w.object(1);
    ASSERT_EQ((msg_word(empty, 3) >> 26) & 7, kEmptyObjectResult);
    ASSERT_EQ(sess_stat(empty), kSessFinRcv);
  }
  w.vi.send(create_session(kLoopback, server.port()));
  const std::vector<uint8_t> created = w.vi.await();
  ASSERT_EQ(stat_of(created), 0u);
  j.active = session_of(created);
  j.accepted = Peer(server.accept_one());
  ASSERT_GE(j.accepted.fd(), 0);
  // AckOnAsDone, ENDSESSION, AutoFree, AutoDecUse; the client's from
  // behind its request, the server's from its start.
  const uint32_t word0 = command(kTte, 13, 0x8, 2u << 14 | 1u << 13 | 1u << 12);
  w.vi.send({word0, 0x31, j.passive, kTte << 20 | j.active, behind, behind});
  w.vi.send({word0, 0x32, j.active, kTte << 20 | j.passive, 0, 0});
  for (int i = 0; i < (clientEndsFirst ? 0 : 2); ++i) {
    const std::vector<uint8_t> first = w.vi.await();
    EXPECT_EQ(code_of(first), 13u + 32);
    EXPECT_EQ(stat_of(first), 0u);
    EXPECT_EQ(ose::get32(first.data(), 16) & 0xF000, 0x8000u) << "AckResp0";
  }
}

TEST(TteModel, EndSessionAutoStreamsSpliceTenMebibytesBothWaysUnchanged) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    Joined j;
    join(w, server, j);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Peer& client = j.client;
    Peer& accepted = j.accepted;
    const uint32_t passive = j.passive, active = j.active;
    const std::string up = pattern(10 << 20, 1);
    const std::string down = pattern(10 << 20, 2);
    std::string atServer, atClient;
    std::thread clientSide([&] {
      std::thread reader([&] { atClient = client.receive(down.size()); });
      client.send_all(up);
      shutdown(client.fd(), SHUT_WR);
      reader.join();
    });
    std::thread serverSide([&] {
      std::thread reader([&] { atServer = accepted.receive(up.size()); });
      accepted.send_all(down);
      reader.join();
    });
    // The client's FIN ends the first direction; as the engine does, the
    // server's session is closed with FIN, which the server sees after all.
    const std::vector<uint8_t> upDone = w.vi.await();
    EXPECT_EQ(msg_word(upDone, 1) & 0xFF, 0x31u);
    EXPECT_EQ(stat_of(upDone), 0u);
    EXPECT_EQ(ose::get32(upDone.data(), 16) & 0xF000, 0x4000u) << "AckResp1";
    serverSide.join();
    EXPECT_EQ(atServer.size(), up.size());
    EXPECT_TRUE(atServer == up) << "the client's bytes unchanged";
    EXPECT_EQ(w.session_cmd(active, kRlsSession | kSendFin), 0u);
    EXPECT_EQ(accepted.end(), 0) << "the server's side gets its FIN";
    shutdown(accepted.fd(), SHUT_WR);
    const std::vector<uint8_t> downDone = w.vi.await();
    EXPECT_EQ(msg_word(downDone, 1) & 0xFF, 0x32u);
    EXPECT_EQ(stat_of(downDone), 0u);
    clientSide.join();
    EXPECT_EQ(atClient.size(), down.size());
    EXPECT_TRUE(atClient == down) << "the server's bytes unchanged";
    EXPECT_EQ(w.session_cmd(passive, kRlsSession | kSendFin), 0u);
    EXPECT_EQ(client.end(), 0);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
    // Spliced or through the windows, each byte counts once each way: the
    // client's in the listener's group 0, the server's in the NsHandle's 1.
    const uint64_t connect = std::string("CONNECT b:80 HTTP/1.1\r\n\r\n").size();
    EXPECT_EQ(tte_bytes(w.model, 0, kRcvByteHi), connect + up.size());
    EXPECT_EQ(tte_bytes(w.model, 1, kSndByteHi), up.size());
    EXPECT_EQ(tte_bytes(w.model, 1, kRcvByteHi), down.size());
    EXPECT_EQ(tte_bytes(w.model, 0, kSndByteHi), down.size());
  });
}

// A client that ended before its stream began (its FIN read with its
// request): the stream still ends, with the FIN passed on, and the other
// direction runs on.
TEST(TteModel, AnEndSessionAutoStreamFromAClientThatEndedBeforeItBeganEnds) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    Joined j;
    join(w, server, j, 0, true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Both streams acknowledged (AckResp0), the client's ended (AckResp1),
    // in whatever order.
    std::multiset<std::pair<uint32_t, uint32_t>> returns;
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t> r = w.vi.await();
      EXPECT_EQ(stat_of(r), 0u);
      returns.insert({msg_word(r, 1) & 0xFF, ose::get32(r.data(), 16) & 0xF000});
    }
    EXPECT_EQ(returns, (std::multiset<std::pair<uint32_t, uint32_t>>{{0x31, 0x8000}, {0x31, 0x4000}, {0x32, 0x8000}}));
    EXPECT_EQ(w.session_cmd(j.active, kRlsSession | kSendFin), 0u);
    EXPECT_EQ(j.accepted.end(), 0) << "the server's side gets its FIN";
    const std::string down = "the server's last words";
    ASSERT_TRUE(j.accepted.send_all(down));
    shutdown(j.accepted.fd(), SHUT_WR);
    const std::vector<uint8_t> downDone = w.vi.await();
    EXPECT_EQ(msg_word(downDone, 1) & 0xFF, 0x32u);
    EXPECT_EQ(stat_of(downDone), 0u);
    EXPECT_EQ(j.client.receive(down.size()), down);
    EXPECT_EQ(w.session_cmd(j.passive, kRlsSession | kSendFin), 0u);
    EXPECT_EQ(j.client.end(), 0);
    EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
  });
}

// Sends from `peer` without blocking until its socket takes nothing more
// for a fifth of a second (ten seconds at most): every buffer on the way
// is full. The bytes it sent.
size_t fill_toward(Peer& peer) {
  const int flags = fcntl(peer.fd(), F_GETFL);
  fcntl(peer.fd(), F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(65536, 'x');
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto lastProgress = Clock::now();
  size_t sent = 0;
  while (Clock::now() < deadline && Clock::now() - lastProgress < std::chrono::milliseconds(200)) {
    if (const ssize_t n = ::send(peer.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL); n > 0) {
      sent += size_t(n);
      lastProgress = Clock::now();
    } else {
      pollfd p{peer.fd(), POLLOUT, 0};
      poll(&p, 1, 20);
    }
  }
  fcntl(peer.fd(), F_SETFL, flags);
  return sent;
}

// Both streams' completions awaited, both sessions released.
void end_joined(World& w, const Joined& j) {
  std::set<uint32_t> ended;
  for (int i = 0; i < 2; ++i) ended.insert(msg_word(w.vi.await(), 1) & 0xFF);
  EXPECT_EQ(ended, (std::set<uint32_t>{0x31, 0x32})) << "both streams complete";
  for (const uint32_t session : {j.passive, j.active})
    EXPECT_EQ(w.session_cmd(session, kRlsSession | kAbortSession | kDiscardRxData), 0u);
  EXPECT_TRUE(eventually([&] { return w.held() == 0; }));
}

// The process's own socket (the TTE's) whose peer is loopback's `port`:
// -1 when none is.
int own_socket_toward(uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t bytes = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &bytes) == 0 && peer.sin_family == AF_INET &&
        ntohl(peer.sin_addr.s_addr) == kLoopback && ntohs(peer.sin_port) == port)
      return fd;
  }
  return -1;
}

// Both sockets of a spliced connection send what they are given at once
// (TCP_NODELAY): a short answer is not held back for the peer's ACK.
TEST(TteModel, BothSocketsOfAConnectionSendWithoutDelay) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    Joined j;
    join(w, server, j);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const auto& [side, peerPort] :
         {std::pair{"the client's", port_of(j.client.fd())}, {"the server's", server.port()}}) {
      const int fd = own_socket_toward(peerPort);
      ASSERT_GE(fd, 0) << side;
      int noDelay = 0;
      socklen_t bytes = sizeof noDelay;
      ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &bytes), 0) << side;
      EXPECT_EQ(noDelay, 1) << side;
    }
    j.client.reset();
    j.accepted.reset();
    end_joined(w, j);
  });
}

// An ended stream's pipe is kept for the next only when empty: a client
// reset while the server's bytes fill its pipe leaves none of them to the
// next connection.
TEST(TteModel, TheNextConnectionGetsOnlyItsOwnBytesAfterOneResetWithItsPipeFull) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    {
      Joined first;
      // Small buffers at both ends: the pipe fills soon.
      join(w, server, first, 4096);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      const int sendBuffer = 4096;
      setsockopt(first.accepted.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
      fill_toward(first.accepted);
      first.client.reset();
      end_joined(w, first);
    }
    // The next connections take the kept pipes.
    for (int round = 0; round < 2; ++round) {
      Joined next;
      join(w, server, next);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      // A pipe kept with bytes would give them first, either way.
      const std::string up = "the client's own request " + std::to_string(round);
      const std::string down = "the server's own answer " + std::to_string(round);
      ASSERT_TRUE(next.client.send_all(up));
      ASSERT_TRUE(next.accepted.send_all(down));
      EXPECT_EQ(next.accepted.receive(up.size()), up) << "round " << round;
      EXPECT_EQ(next.client.receive(down.size()), down) << "round " << round;
      shutdown(next.client.fd(), SHUT_WR);
      shutdown(next.accepted.fd(), SHUT_WR);
      end_joined(w, next);
    }
  });
}

// The server's bytes wait in the pipe while the client's socket is full:
// the client's socket is watched for room though no work came to its
// session, and every byte arrives once the client reads.
TEST(TteModel, BytesHeldInThePipeForAFullClientAllArriveOnceItReads) {
  ose::test::in_kernel([] {
    World w;
    TestServer server;
    Joined j;
    join(w, server, j, 4096);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const size_t sent = fill_toward(j.accepted);
    ASSERT_GT(sent, 0u);
    const std::string got = j.client.receive(sent);
    EXPECT_EQ(got.size(), sent);
    EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
    shutdown(j.client.fd(), SHUT_WR);
    shutdown(j.accepted.fd(), SHUT_WR);
    end_joined(w, j);
  });
}

// How a connect to `address`:`port` ends: 0 connected, else its errno.
int connect_error(uint32_t address, uint16_t port) {
  Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in to = inet(address, port);
  return ::connect(p.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
}

// The listen entries once none waits for the TTE any longer.
std::vector<ListenStatus> settled_listens(C14Model* model) {
  EXPECT_TRUE(eventually([&] {
    for (const ListenStatus& l : c14_listens(model))
      if (l.state == ListenState::waiting) return false;
    return true;
  })) << "the TTE takes every entry";
  return c14_listens(model);
}

// A request on a connection to an entry's port reaches the DLE as an object
// of the entry's service and realm.
void expect_service(World& w, uint16_t port, uint32_t realmAndService, uint32_t slot) {
  Peer client = Peer::connect_to(port);
  ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n\r\n"));
  std::vector<uint8_t> gor = w.object(slot);
  // A probe of a closing listener (connect_error) the TTE still accepted
  // gives the empty object of its close first: released, not counted.
  while (code_of(gor) == kGetObjR && ose::get16(w.page.at(1024 * slot), 8) != port_of(client.fd()) &&
         (msg_word(gor, 3) >> 30 & 1) != 0) {
    EXPECT_EQ(w.session_cmd(session_of(gor), kRlsSession | kAbortSession | kDiscardRxData), 0u);
    gor = w.object(slot);
  }
  ASSERT_EQ(code_of(gor), kGetObjR);
  EXPECT_EQ(msg_word(gor, 8), realmAndService) << "the entry's realm and service";
  EXPECT_EQ(msg_word(gor, 4), 2u << 12) << "the entry's policy offset";
  // Released as the engine ends it: a session left open would hand its
  // client's close to the next object buffer.
  EXPECT_EQ(w.session_cmd(session_of(gor), kRlsSession | kAbortSession | kDiscardRxData), 0u);
}

// Whether a socket of the test with SO_REUSEPORT binds `port` of the
// loopback address too.
bool shares_port(uint16_t port) {
  Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  setsockopt(p.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  const sockaddr_in at = inet(kLoopback, port);
  return bind(p.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

// A service's port is shared with SO_REUSEPORT (the slices carrying it); a
// port the kernel picked is no one else's, so that a second TTE (another
// run's) is never given its connections.
TEST(TteModel, OnlyANamedPortIsShared) {
  ose::test::in_kernel([] {
    World w;
    EXPECT_FALSE(shares_port(w.port)) << "the kernel's pick";
    const uint16_t named = DeadPort().port();  // a port the kernel gave out, free again
    std::string error;
    ASSERT_TRUE(c14_tte_listen(w.tte, {kLoopback, named, 0x125, 7, 9, DleFraming::headerBlocks, kSubscriber}, &error))
        << error;
    EXPECT_TRUE(shares_port(named)) << "a service's port";
  });
}

TEST(TteModel, TheTteListensOnTheModelsListenEntriesAsTheyComeAndGo) {
  ose::test::in_kernel([] {
    const TteListener early = {kLoopback, 0, 0x201, 2, 3, DleFraming::headerBlocks, kSubscriber};
    World w({}, {early});
    std::vector<ListenStatus> listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 1u);
    EXPECT_EQ(listens[0].state, ListenState::listening) << listens[0].note;
    EXPECT_EQ(listens[0].note, "") << "a local address needs no route";
    const uint16_t earlyPort = listens[0].bound;
    expect_service(w, earlyPort, 3u << 24 | 0x201, 0);

    // An entry added while the TTE runs; the same address and port twice is
    // refused, port 0 never.
    EXPECT_TRUE(c14_listen_add(w.model, {kLoopback, 0, 0x202, 2, 4, DleFraming::headerBlocks, kSubscriber}));
    listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 2u);
    ASSERT_EQ(listens[1].state, ListenState::listening) << listens[1].note;
    const uint16_t latePort = listens[1].bound;
    expect_service(w, latePort, 4u << 24 | 0x202, 1);
    EXPECT_FALSE(c14_listen_add(w.model, {kLoopback, latePort, 0x203, 2, 4, DleFraming::headerBlocks, kSubscriber}));
    EXPECT_TRUE(c14_listen_remove(w.model, kLoopback, 0)) << "the first of port 0";
    EXPECT_TRUE(eventually([&] { return connect_error(kLoopback, earlyPort) == ECONNREFUSED; }))
        << "its listener closed";
    expect_service(w, latePort, 4u << 24 | 0x202, 2);
    EXPECT_FALSE(c14_listen_remove(w.model, kLoopback, earlyPort)) << "no entry has that port";

    // A port another socket holds without SO_REUSEPORT fails with why; an
    // address of no interface listens (IP_FREEBIND), without a route on the
    // host. Its port is the kernel's pick: a fixed one another program of
    // the machine may hold on the wildcard address.
    TestServer holder;
    EXPECT_TRUE(
        c14_listen_add(w.model, {kLoopback, holder.port(), 0x204, 2, 4, DleFraming::headerBlocks, kSubscriber}));
    EXPECT_TRUE(c14_listen_add(w.model, {0xC0000263, 0, 0x205, 2, 4, DleFraming::headerBlocks, kSubscriber}));
    listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 3u);
    EXPECT_EQ(listens[1].state, ListenState::failed);
    EXPECT_EQ(listens[1].note, "listen: Address already in use");
    EXPECT_EQ(listens[2].state, ListenState::listening) << listens[2].note;
    EXPECT_EQ(listens[2].note, "no local route for 192.0.2.99: the sockets are in the host's namespace");

    // A TTE started again listens on every entry once more.
    c14_tte_stop(w.tte);
    w.tte = nullptr;
    for (const ListenStatus& l : c14_listens(w.model)) EXPECT_EQ(l.state, ListenState::waiting);
    EXPECT_EQ(connect_error(kLoopback, latePort), ECONNREFUSED);
    std::string error;
    w.tte = c14_tte_start(w.model, {}, &error);
    ASSERT_NE(w.tte, nullptr) << error;
    listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 3u);
    EXPECT_EQ(listens[0].state, ListenState::listening);
    expect_service(w, listens[0].bound, 4u << 24 | 0x202, 3);

    uint32_t added = 0;
    while (c14_listen_add(w.model, {kLoopback, 0, 0x206, 2, 4, DleFraming::headerBlocks, kSubscriber})) ++added;
    EXPECT_EQ(added, kListenEntries - 3) << "a full table refuses";
  });
}

// A loopback socket bound to `port` without SO_REUSEPORT, listening (-1
// when the port is taken).
int hold_port(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = inet(kLoopback, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && listen(fd, 1) == 0) return fd;
  close(fd);
  return -1;
}

// An entry of a range (an FTP data service's passive ports) listens on each
// of its ports or on none; no other entry takes one of them.
TEST(TteModel, AListenEntryOfARangeListensOnEachOfItsPortsOrOnNone) {
  ose::test::in_kernel([] {
    World w;
    const uint16_t first = hw::testing::test_port(4);
    ASSERT_NE(first, 0);
    const auto range = [&](uint16_t port, uint16_t last, uint32_t vs = 0x207) {
      return TteListener{kLoopback, port, vs, 2, 4, DleFraming::headerBlocks, kSubscriber, 0, last};
    };
    ASSERT_TRUE(c14_listen_add(w.model, range(first, first + 3)));
    const struct {
      TteListener listener;
      const char* why;
    } refused[] = {
        {range(first + 2, 0), "a port of the range"},
        {range(first - 1, first), "a range ending in it"},
        {range(first + 3, first + 9), "a range starting in it"},
        {range(1, uint16_t(1 + kListenRangePorts)), "wider than a listener takes"},
        {range(200, 100), "ending below its first port"},
        {range(0, 100), "a range of the kernel's pick"},
    };
    for (const auto& r : refused) EXPECT_FALSE(c14_listen_add(w.model, r.listener)) << r.why;
    std::vector<ListenStatus> listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 1u);
    EXPECT_EQ(listens[0].state, ListenState::listening) << listens[0].note;
    EXPECT_EQ(listens[0].bound, first);
    expect_service(w, first, 4u << 24 | 0x207, 0);
    expect_service(w, first + 3, 4u << 24 | 0x207, 1);

    // One port of a second range held by another socket: none of it listens.
    const uint16_t other = hw::testing::test_port(3);
    ASSERT_NE(other, 0);
    const int holder = hold_port(other + 2);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(c14_listen_add(w.model, range(other, other + 2, 0x208)));
    listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 2u);
    EXPECT_EQ(listens[1].state, ListenState::failed);
    EXPECT_EQ(listens[1].note, "listen: Address already in use");
    EXPECT_EQ(connect_error(kLoopback, other), ECONNREFUSED) << "its first port closed again";
    close(holder);

    EXPECT_TRUE(c14_listen_remove(w.model, kLoopback, first));
    EXPECT_TRUE(eventually([&] { return connect_error(kLoopback, first + 3) == ECONNREFUSED; }))
        << "every listener of the range closed";
    EXPECT_EQ(connect_error(kLoopback, first), ECONNREFUSED);
  });
}

// Runs `body` on a thread that entered the namespace `name`: the sockets it
// makes are the namespace's.
template <typename Body>
void in_netns(const std::string& name, Body body) {
  std::thread([&] {
    const int ns = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) close(ns);
    if (entered) {
      body();
    } else {
      ADD_FAILURE() << "cannot enter " << name;
    }
  }).join();
}

TEST(TteModel, TheSocketsLiveInTheProfilesNamespaceAndConnectFromAddressesNotTheirs) {
  ose::test::in_kernel([] {
    hw::testing::TestNetns ns("c14tte");
    if (!ns.made()) GTEST_SKIP() << "no network namespace: " << ns.why();
    // 10.99.0.2 is the namespace's; 10.99.0.1 is not, but what is sent to it
    // from there is taken locally (the route of a transparent proxy).
    ASSERT_EQ(ns.run("sh -c 'ip link set lo up && ip addr add 10.99.0.2/32 dev lo && "
                     "ip route add local 10.99.0.1/32 dev lo table 100 && ip rule add from 10.99.0.2 lookup 100'"),
              0);
    World w(TteConfig{ns.name()});
    ASSERT_NE(w.tte, nullptr);
    {
      Peer outside(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const sockaddr_in to = inet(kLoopback, w.port);
      EXPECT_NE(connect(outside.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
          << "the listener is not the host's";
    }
    Peer client;
    in_netns(ns.name(), [&] { client = Peer::connect_to(w.port); });
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(code_of(w.object(0)), kGetObjR) << "a connection inside the namespace";

    std::unique_ptr<TestServer> server;
    in_netns(ns.name(), [&] { server = std::make_unique<TestServer>(0x0A630002); });
    // The first connect from the address learns it is not the namespace's,
    // the next takes IP_TRANSPARENT at once.
    for (const uint16_t port : {40001, 40002}) {
      w.vi.send(create_session(0x0A630002, server->port(), 0x0A630001, port));
      const std::vector<uint8_t> created = w.vi.await();
      EXPECT_EQ(stat_of(created), 0u) << "IP_TRANSPARENT, from port " << port;
      Peer accepted(server->accept_one());
      ASSERT_GE(accepted.fd(), 0);
      sockaddr_in peer{};
      socklen_t bytes = sizeof peer;
      getpeername(accepted.fd(), reinterpret_cast<sockaddr*>(&peer), &bytes);
      EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x0A630001u) << "the server sees the address asked for";
      EXPECT_EQ(ntohs(peer.sin_port), port);
    }

    // No answer to the SYN (sent to a neighbour nobody is): NOCONNECT at the
    // time-out.
    ASSERT_EQ(ns.run("sh -c 'ip link add v0 type veth peer name v1 && ip addr add 10.98.0.1/24 dev v0 && "
                     "ip link set v0 up && ip link set v1 up && "
                     "ip neigh add 10.98.0.2 lladdr 02:00:00:00:00:02 dev v0 nud permanent'"),
              0);
    const auto asked = Clock::now();
    w.vi.send(create_session(0x0A620002, 80));
    const std::vector<uint8_t> silent = w.vi.await();
    EXPECT_EQ(code_of(silent), 112u);
    EXPECT_EQ(stat_of(silent), 17u) << "NOCONNECT";
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(kConnectMs));
  });
}

TEST(TteModel, AListenEntryOfAnAddressNotLocalGetsALocalRouteInTheProfilesNamespace) {
  ose::test::in_kernel([] {
    hw::testing::TestNetns ns("c14lsn");
    if (!ns.made()) GTEST_SKIP() << "no network namespace: " << ns.why();
    ASSERT_EQ(ns.run("ip link set lo up"), 0);
    constexpr uint32_t kVip = 0x0A610005;  // 10.97.0.5, on no interface
    World w(TteConfig{ns.name()}, {{kVip, 8080, 0x301, 2, 5, DleFraming::headerBlocks, kSubscriber},
                                   {kLoopback, 8081, 0x302, 2, 5, DleFraming::headerBlocks, kSubscriber}});
    const std::vector<ListenStatus> listens = settled_listens(w.model);
    ASSERT_EQ(listens.size(), 2u);
    EXPECT_EQ(listens[0].state, ListenState::listening) << listens[0].note;
    EXPECT_EQ(listens[0].note, "local route for 10.97.0.5");
    EXPECT_EQ(listens[1].note, "") << "a local address gets none";
    EXPECT_EQ(ns.run("sh -c 'ip route show table local | grep -q \"^local 10.97.0.5 dev lo\"'"), 0);
    Peer client;
    in_netns(ns.name(), [&] {
      client = Peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      const sockaddr_in to = inet(kVip, 8080);
      EXPECT_EQ(connect(client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
          << "the route takes the address locally: " << std::strerror(errno);
    });
    ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\n\r\n"));
    const std::vector<uint8_t> gor = w.object(0);
    ASSERT_EQ(code_of(gor), kGetObjR);
    EXPECT_EQ(msg_word(gor, 8), 5u << 24 | 0x301);
    EXPECT_EQ(ose::get32(w.page.at(0), 16), kVip) << "local address";
  });
}

}  // namespace
}  // namespace hw::c14
