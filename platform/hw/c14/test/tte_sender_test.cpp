// The TTE's sender: sends made on a thread of their own, whose outcomes
// come back to the TTE, and sockets the TTE lets go while a send is on its
// way.
#include "../tte_sender.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hw::c14 {
namespace {

// A connected stream socket pair, closed at the end.
struct Pair {
  int ends[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~Pair() {
    for (const int end : ends)
      if (end >= 0) close(end);
  }
  // What the peer end reads until the other end's close, or within a second.
  std::string read_to_end() {
    std::string got;
    char buffer[256];
    for (;;) {
      pollfd p{ends[1], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) return got + "<no end>";
      const ssize_t n = read(ends[1], buffer, sizeof buffer);
      if (n <= 0) return got;
      got.append(buffer, size_t(n));
    }
  }
  // What the peer end holds now.
  std::string waiting() {
    char buffer[256];
    const ssize_t n = recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
  }
};

// The TTE's side: the wakes counted; a gate, while shut, holds the
// sender's thread in its wake (after a batch, before the next).
struct Tte {
  std::mutex lock;
  std::condition_variable changed;
  int wakes = 0;
  bool gateShut = false;

  void wake() {
    std::unique_lock<std::mutex> held(lock);
    ++wakes;
    changed.notify_all();
    changed.wait(held, [this] { return !gateShut; });
  }
  bool await_wakes(int count) {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, std::chrono::seconds(5), [&] { return wakes >= count; });
  }
  void open_gate() {
    std::lock_guard<std::mutex> held(lock);
    gateShut = false;
    changed.notify_all();
  }
};

struct Taken {
  uint32_t slot;
  TteSender::Outcome outcome;
};

std::vector<Taken> take(TteSender& sender) {
  std::vector<Taken> taken;
  sender.take_done([&](uint32_t slot, const TteSender::Outcome& outcome) { taken.push_back({slot, outcome}); });
  return taken;
}

const uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(TteSender, ASendsBytesReachThePeerAndItsOutcomeComesOnceTheSlotIsFreeAgain) {
  Tte tte;
  // Two threads: slots 2 and 3 are each one's.
  TteSender sender(4, 2, [&] { tte.wake(); });
  Pair two, three;
  const std::string hello = "hello", bye = "bye";
  sender.send(2, two.ends[0], bytes_of(hello), uint32_t(hello.size()));
  sender.send(3, three.ends[0], bytes_of(bye), uint32_t(bye.size()));
  EXPECT_TRUE(sender.busy(2));
  EXPECT_FALSE(sender.busy(1));
  EXPECT_FALSE(sender.idle());
  std::vector<Taken> taken;
  for (int wakes = 1; taken.size() < 2 && tte.await_wakes(wakes); ++wakes)
    for (const Taken& t : take(sender)) taken.push_back(t);
  ASSERT_EQ(taken.size(), 2u);
  std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.slot < b.slot; });
  EXPECT_EQ(taken[0].slot, 2u);
  EXPECT_FALSE(taken[0].outcome.orphaned);
  EXPECT_EQ(taken[0].outcome.asked, 5u);
  EXPECT_EQ(taken[0].outcome.sent, 5);
  EXPECT_EQ(taken[1].slot, 3u);
  EXPECT_EQ(taken[1].outcome.sent, 3);
  EXPECT_FALSE(sender.busy(2));
  EXPECT_TRUE(sender.idle());
  EXPECT_TRUE(take(sender).empty()) << "each outcome once";
  EXPECT_EQ(two.waiting(), hello);
  EXPECT_EQ(three.waiting(), bye);
}

// The TTE lets go of a socket whose send waits in the queue: the bytes go
// to it, and it ends only once they went, when the TTE takes the outcome;
// until then its number is not the kernel's to hand out again.
TEST(TteSender, ASocketLetGoWhileItsSendWaitsEndsAfterTheBytesAndKeepsItsNumberUntilThen) {
  Tte tte;
  TteSender sender(4, 1, [&] { tte.wake(); });
  tte.gateShut = true;
  Pair first;
  Pair letGo;
  const std::string one = "first";
  sender.send(0, first.ends[0], bytes_of(one), uint32_t(one.size()));
  ASSERT_TRUE(tte.await_wakes(1)) << "the sender's thread waits at the gate";
  ASSERT_EQ(take(sender).size(), 1u);
  const std::string last = "last words";
  sender.send(1, letGo.ends[0], bytes_of(last), uint32_t(last.size()));
  sender.orphan(1, false);
  const int number = letGo.ends[0];
  letGo.ends[0] = -1;  // the sender's now
  Pair other;
  EXPECT_NE(other.ends[0], number);
  EXPECT_NE(other.ends[1], number);
  tte.open_gate();
  ASSERT_TRUE(tte.await_wakes(2));
  EXPECT_EQ(letGo.waiting(), last);
  const std::vector<Taken> taken = take(sender);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].slot, 1u);
  EXPECT_TRUE(taken[0].outcome.orphaned);
  EXPECT_EQ(letGo.read_to_end(), "") << "closed once its outcome was taken";
  EXPECT_EQ(other.waiting(), "");
}

// The sender stops only once what it was given went: a send queued while
// its thread is held, and the stop asked before the thread goes on; a
// socket let go meanwhile is closed after its bytes.
TEST(TteSender, SendsQueuedAtTheStopAreMadeAndSocketsLetGoClosedAfterThem) {
  Tte tte;
  tte.gateShut = true;
  Pair pair, letGo;
  const std::string first = "first ", words = "before the stop", its = "its words";
  std::thread opener;
  {
    TteSender sender(3, 1, [&] { tte.wake(); });
    sender.send(0, pair.ends[0], bytes_of(first), uint32_t(first.size()));
    ASSERT_TRUE(tte.await_wakes(1));
    sender.send(1, pair.ends[0], bytes_of(words), uint32_t(words.size()));
    sender.send(2, letGo.ends[0], bytes_of(its), uint32_t(its.size()));
    sender.orphan(2, false);
    letGo.ends[0] = -1;
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      tte.open_gate();
    });
  }
  opener.join();
  EXPECT_EQ(pair.waiting(), first + words);
  EXPECT_EQ(letGo.read_to_end(), its);
}

}  // namespace
}  // namespace hw::c14
