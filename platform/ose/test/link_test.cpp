// The kernel in a box, against a hub of the test's own: what the box cannot
// carry (a signal or a name too large for it, a ring the box has no room
// for) and a hub that does not answer are reported with their result codes;
// a sleeping peer's doorbell rings once for the records sent until it wakes,
// and a peer on the module's processor only once the module stops;
// a ring whose news comes after its first signal still delivers it.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ose/arena.h"
#include "ose/box_channel.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace ose::test {
namespace {

using namespace box;

constexpr uint32_t kSlot = 1, kPeerSlot = 2;
constexpr PROCESS kFirstId = PROCESS(1) << 20, kPeerIds = PROCESS(2) << 20;
constexpr uint32_t kManagerSlot = 3;
constexpr PROCESS kManagerIds = PROCESS(3) << 20;
constexpr size_t kSlice = 256u << 20;  // the module's; the control blocks lie past it
constexpr uint64_t kPeerRing = arena::kBase + kSlice + kMaxModules * sizeof(ModuleControl);  // slot 2's to us

// A hub on the other end of the kernel's channel, on a thread of its own: it
// welcomes the module with one other module (slot 2, its ids from
// kPeerIds), acknowledges names, finds none, and never answers a search for
// "silent". It has no room for rings, or, `withRing`, gives the module one
// ring to the other module with a doorbell of its own. A search for "ring
// news" brings the news of the ring from the other module first; one for
// "manager news" ("manager gone") the news of the application manager's
// module (slot 3) coming up (going).
class FakeHub {
 public:
  explicit FakeHub(bool withRing = false) {
    if (withRing && ::pipe2(doorbell_ends_, O_NONBLOCK | O_CLOEXEC) != 0) doorbell_ends_[0] = doorbell_ends_[1] = -1;
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHub() {
    ::close(fds_[1]);
    thread_.join();
    ::close(fds_[0]);
    for (int end : doorbell_ends_)
      if (end >= 0) ::close(end);
    if (module_doorbell_.load() >= 0) ::close(module_doorbell_.load());
  }

  // The other module's control block.
  static ModuleControl& peer_control() { return *reinterpret_cast<ModuleControl*>(control(kPeerSlot)); }
  // The rings of the other module's doorbell since the last call.
  uint64_t rings() const {
    uint8_t bytes[64];
    const ssize_t n = ::read(doorbell_ends_[0], bytes, sizeof bytes);
    return n > 0 ? uint64_t(n) : 0;
  }

  // The module's own doorbell, given with its hello.
  int module_doorbell() const { return module_doorbell_.load(); }

  KernelConfig config() const {
    KernelConfig c = virtual_config();
    c.hub_fd = fds_[1];
    c.module_slot = kSlot;
    c.first_id = kFirstId;
    c.slice_base = arena::kBase;
    c.slice_bytes = kSlice;
    c.sigsizes = {32, 256, 4096, kMaxBoxSignal + 64};
    return c;
  }

  static uint64_t control(uint32_t slot) { return arena::kBase + kSlice + slot * sizeof(ModuleControl); }
  // The module's ring to the other module, made at its first record there;
  // it lies past the control blocks.
  static Ring* module_ring() { return reinterpret_cast<Ring*>(kRing); }

 private:
  static constexpr uint64_t kRing = arena::kBase + kSlice + 0x10000;

  void serve() {
    std::vector<uint8_t> message;
    for (int fd = -1; receive_message(fds_[0], message, &fd, true) > 0;) {
      HubHeader h;
      std::memcpy(&h, message.data(), sizeof h);
      if (fd >= 0 && h.type == HubType::hello && module_doorbell_.load() < 0)
        module_doorbell_.store(fd);
      else if (fd >= 0)
        ::close(fd);
      switch (h.type) {
        case HubType::hello: welcome(h.seq); break;
        case HubType::name_add: reply(HubAck{{HubType::ack, h.seq}, 0}); break;
        case HubType::name_find: {
          HubName n{};
          std::memcpy(&n, message.data(), std::min(message.size(), sizeof n));
          if (std::strcmp(n.name, "silent") == 0) break;
          if (std::strcmp(n.name, "ring news") == 0)
            reply(HubRing{{HubType::ring, 0}, kPeerSlot, kSlot, RingStatus::open, 0, kPeerRing, control(kSlot)});
          if (std::strcmp(n.name, "manager news") == 0)
            reply(HubModule{{HubType::module_up, 0}, kManagerSlot, kManagerIds, 0, 1, control(kManagerSlot)});
          if (std::strcmp(n.name, "manager gone") == 0)
            reply(HubModule{{HubType::module_down, 0}, kManagerSlot, kManagerIds, 0, 1, control(kManagerSlot)});
          n.h.type = HubType::found;
          n.pid = 0;
          send_message(fds_[0], &n, name_bytes(n));
          break;
        }
        case HubType::ring_open: {
          HubRing r{};
          std::memcpy(&r, message.data(), sizeof r);
          r.h.type = HubType::ring;
          if (doorbell_ends_[1] < 0) {
            r.status = RingStatus::no_room;
            reply(r);
            break;
          }
          auto* ring = new (reinterpret_cast<void*>(kRing)) Ring{};
          ring->bytes = kMinRingBytes;
          ring->from = kSlot;
          r.status = RingStatus::open;
          r.ring = kRing;
          r.control = control(kPeerSlot);
          send_message(fds_[0], &r, sizeof r, doorbell_ends_[1]);
          break;
        }
        default: break;
      }
    }
  }

  void welcome(uint32_t seq) {
    reply(HubModule{{HubType::module_up, 0}, kSlot, kFirstId, 0, 0, control(kSlot)});
    reply(HubModule{{HubType::module_up, 0}, kPeerSlot, kPeerIds, 0, 0, control(kPeerSlot)});
    reply(HubWelcome{{HubType::welcome, seq}, 2, kNoSlot});
  }

  template <class T>
  void reply(const T& message) {
    send_message(fds_[0], &message, sizeof message);
  }

  int doorbell_ends_[2] = {-1, -1};  // the other module's doorbell: read here, written by the module
  std::atomic<int> module_doorbell_{-1};
  int fds_[2];
  std::thread thread_;
};

// The errors the handler of the process that reports them sees, handled.
struct Reported {
  OSERRCODE code;
  OSERRCODE extra;
  bool operator==(const Reported&) const = default;
};
std::vector<Reported> g_reported;
OSADDRESS record(bool, OSERRCODE code, OSERRCODE extra) {
  g_reported.push_back({code, extra});
  return 1;
}

void in_box_module(const std::function<void()>& body, FakeHub& hub) {
  g_reported.clear();
  EXPECT_EQ(in_kernel(
                [&] {
                  create_error_handler(current_process(), record, 0);
                  body();
                },
                hub.config()),
            0);
}

void in_box_module(const std::function<void()>& body) {
  FakeHub hub;
  in_box_module(body, hub);
}

void send_to_peer(SIGSELECT number) {
  SIGNAL* sig = alloc(16, number);
  send(&sig, kPeerIds + 1);
}

TEST(Link, WhatTheBoxCannotCarryIsReportedAndGoesNowhere) {
  in_box_module([] {
    SIGNAL* huge = alloc(kMaxBoxSignal + 1, 0x4711);
    send(&huge, kPeerIds + 1);
    EXPECT_EQ(huge, nullptr) << "freed";
    const std::string longName(kMaxBoxName + 1, 'n');
    PROCESS named = create_process(
        OS_PRI_PROC, longName.c_str(), [] { receive(kAnySignal); }, 0, 20, 0, 0, nullptr, 0, 0);
    PROCESS found = 0;
    EXPECT_TRUE(hunt(longName.c_str(), 0, &found, nullptr)) << "found within its module";
    EXPECT_EQ(found, named);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{OSE_EBOX_LIMIT, kMaxBoxSignal + 1},
                                                 {OSE_EBOX_LIMIT, OSERRCODE(longName.size())}}));
  });
}

TEST(Link, ARingTheBoxHasNoRoomForIsReportedWithTheModulesSlot) {
  in_box_module([] {
    SIGNAL* sig = alloc(16, 0x4712);
    send(&sig, kPeerIds + 1);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{OSE_ENO_RING, kPeerSlot}}));
  });
}

// The first record to find the peer asleep rings its doorbell and marks it
// woken; the records behind it until it sleeps again ring nothing.
TEST(Link, ASleepingPeersDoorbellRingsOnceForTheRecordsSentUntilItWakes) {
  FakeHub hub(true);
  ModuleControl& peer = FakeHub::peer_control();
  in_box_module(
      [&] {
        peer.ready.store(0);
        peer.sleeping.store(1);
        for (SIGSELECT n = 1; n <= 3; ++n) send_to_peer(0x4720 + n);
        EXPECT_EQ(hub.rings(), 1u);
        EXPECT_EQ(peer.sleeping.load(), 0u);
        EXPECT_EQ(peer.ready.load(), uint64_t{1} << kSlot);
        send_to_peer(0x4724);  // awake: no ring
        EXPECT_EQ(hub.rings(), 0u);
        peer.sleeping.store(1);  // asleep again
        send_to_peer(0x4725);
        EXPECT_EQ(hub.rings(), 1u);
        EXPECT_TRUE(g_reported.empty());
      },
      hub);
}

// The other module, played by a thread: each record the module sends it
// is answered at once with a signal of kAnswer in its ring to the module,
// and the module's doorbell rung when it sleeps, until stop().
class AnsweringPeer {
 public:
  static constexpr SIGSELECT kAnswer = 0x4730;
  AnsweringPeer(const FakeHub& hub, PROCESS to) : hub_(hub), to_(to) {
    std::memset(static_cast<void*>(FakeHub::module_ring()), 0, sizeof(Ring));  // none of an earlier test
    ring_->head = 0;
    ring_->tail = 0;
    ring_->bytes = 4096;  // a multiple of a record's 32 bytes: none wraps
    ring_->from = kPeerSlot;
    thread_ = std::thread([this] { serve(); });
  }
  ~AnsweringPeer() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    Ring* from_module = module_ring();
    while (!stop_.load()) {
      const uint64_t tail = from_module ? from_module->tail.load() : 0;
      if (!from_module || from_module->head.load() == tail) {
        from_module = module_ring();
        std::this_thread::yield();
        continue;
      }
      from_module->head.store(tail);
      answer();
    }
  }
  // The module's ring to this peer, once the hub made it.
  static Ring* module_ring() {
    Ring* ring = FakeHub::module_ring();
    return ring->from == kSlot ? ring : nullptr;
  }
  void answer() {
    constexpr uint32_t kSigBytes = 8;
    const RecordHeader header{uint32_t(sizeof(RecordHeader) + sizeof(RecordSignal) + kSigBytes), RecordType::signal};
    const uint64_t at = ring_->tail.load() % ring_->bytes;
    const RecordSignal record{kPeerIds + 1, to_, kSigBytes, to_};
    std::memcpy(ring_->data + at, &header, sizeof header);
    std::memcpy(ring_->data + at + sizeof header, &record, sizeof record);
    put32(ring_->data + at + sizeof header + sizeof record, 0, kAnswer);
    ring_->tail.fetch_add(header.bytes);
    ModuleControl& own = *reinterpret_cast<ModuleControl*>(FakeHub::control(kSlot));
    own.ready.fetch_or(uint64_t{1} << kPeerSlot);
    if (own.sleeping.load() && own.sleeping.exchange(0)) {
      const uint8_t ring = 1;
      EXPECT_EQ(::write(hub_.module_doorbell(), &ring, 1), 1);
    }
  }

  const FakeHub& hub_;
  PROCESS to_;
  Ring* ring_ = reinterpret_cast<Ring*>(kPeerRing);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A module in lock-step with a peer comes to share its processor with it;
// it then rings the peer's doorbell only when it stops, with its sleep, not
// at each record, so that the peer, woken, cannot take the processor before
// the module has sent what it has and gone to sleep.
TEST(Link, APairedModuleRingsThePeerBesideItOnlyWhenItStops) {
  FakeHub hub(true);
  // On a thread of its own: the pairing pins the thread that runs the kernel.
  std::thread([&] {
    in_box_module(
        [&] {
          ModuleControl& own = *reinterpret_cast<ModuleControl*>(FakeHub::control(kSlot));
          ModuleControl& peer = FakeHub::peer_control();
          own.pinned_cpu.store(-1);  // as the hub leaves them
          peer.pinned_cpu.store(-1);
          PROCESS found = 0;
          EXPECT_FALSE(hunt("ring news", 0, &found, nullptr));  // the peer's ring to the module
          AnsweringPeer answering(hub, current_process());
          const SIGSELECT answers[] = {1, AnsweringPeer::kAnswer};
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (own.pinned_cpu.load() < 0 && std::chrono::steady_clock::now() < deadline) {
            send_to_peer(0x4731);
            SIGNAL* answer = receive_w_tmo(1000, answers);
            ASSERT_NE(answer, nullptr);
            free_buf(&answer);
          }
          answering.stop();
          ASSERT_GE(own.pinned_cpu.load(), 0) << "the exchanges never paired the module";
          peer.pinned_cpu.store(own.pinned_cpu.load());  // the peer joined it
          hub.rings();
          peer.sleeping.store(1);
          send_to_peer(0x4732);
          send_to_peer(0x4733);
          EXPECT_EQ(hub.rings(), 0u) << "the peer beside it woken before the module stopped";
          EXPECT_EQ(peer.ready.load() & (uint64_t{1} << kSlot), uint64_t{1} << kSlot);
          delay(1);  // the module stops
          EXPECT_EQ(hub.rings(), 1u);
          EXPECT_EQ(peer.sleeping.load(), 0u);
        },
        hub);
  }).join();
}

// The other module writes a signal into its ring and rings before the hub's
// news of the ring reached this module (it waited in the hub's queue): the
// signal is taken once the news came.
TEST(Link, ASignalInARingAnnouncedLateArrives) {
  in_box_module([] {
    constexpr SIGSELECT kLate = 0x4713;
    auto* ring = reinterpret_cast<Ring*>(kPeerRing);
    ring->head = 0;
    ring->bytes = 4096;
    ring->from = kPeerSlot;
    const uint32_t sigbytes = 8;
    RecordHeader header{uint32_t(sizeof(RecordHeader) + sizeof(RecordSignal) + sigbytes), RecordType::signal};
    RecordSignal record{kPeerIds + 1, current_process(), sigbytes, current_process()};
    std::memcpy(ring->data, &header, sizeof header);
    std::memcpy(ring->data + sizeof header, &record, sizeof record);
    put32(ring->data + sizeof header + sizeof record, 0, kLate);
    ring->tail = header.bytes;
    reinterpret_cast<ModuleControl*>(FakeHub::control(kSlot))->ready.fetch_or(uint64_t{1} << kPeerSlot);
    delay(1);  // the kernel sees the ring ready, and no news of it yet
    PROCESS found = 0;
    EXPECT_FALSE(hunt("ring news", 0, &found, nullptr));
    const SIGSELECT late[] = {1, kLate};
    SIGNAL* sig = receive_w_tmo(1000, late);
    ASSERT_NE(sig, nullptr) << "the signal stays in the ring";
    EXPECT_EQ(sender(&sig), kPeerIds + 1);
    free_buf(&sig);
  });
}

// Welcomed before the application manager's module came (the box started
// it later, or it is starting again), the module learns its slot from the
// hub's news: until then a start it asks for is refused as a stranger's.
TEST(Link, TheManagersSlotComesWithTheNewsOfItsModule) {
  in_box_module([] {
    EXPECT_EQ(manager_slot(), kNoSlot) << "the welcome named none";
    PROCESS found = 0;
    EXPECT_FALSE(hunt("manager news", 0, &found, nullptr));
    EXPECT_EQ(manager_slot(), kManagerSlot);
    EXPECT_EQ(slot_of(kManagerIds + 1), kManagerSlot);
    EXPECT_FALSE(hunt("manager gone", 0, &found, nullptr));
    for (int i = 0; i < 1000 && manager_slot() != kNoSlot; ++i) delay(1);  // the news waits for the poll
    EXPECT_EQ(manager_slot(), kNoSlot);
  });
}

// A hub call waits 10 s of real time for its answer, then fails.
TEST(Link, AHubCallUnansweredFor10SecondsFails) {
  in_box_module([] {
    const auto t0 = std::chrono::steady_clock::now();
    PROCESS found = 0;
    EXPECT_FALSE(hunt("silent", 0, &found, nullptr));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(g_reported, (std::vector<Reported>{{OSE_EHUB_TIMEOUT, OSERRCODE(HubType::name_find)}}));
  });
}

}  // namespace
}  // namespace ose::test
