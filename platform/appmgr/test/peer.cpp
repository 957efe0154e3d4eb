// The test load modules of the box tests. Their processes find each
// other across Linux processes and log what they see in /ftl0/<role>.log.
//
// beta runs "beta" (an echo), "app" (its 0x1802 go to "control") and
// "control". alpha hunts them, talks to them, watches them, has beta end its
// own Linux process, and hunts "beta" again once the box restarted it.
// chatty writes lines on its descriptor 2 without pause. stuck, maker, spin,
// regions, mesh, lingerer and faller: see their functions.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "appmgr/signals/mms_signals.h"
#include "appmgr/signals/process_signals.h"
#include "ose/box_channel.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "peer.h"

namespace {

constexpr ose::SIGSELECT kHunt = 0x5100;
constexpr ose::SIGSELECT kPing = 0x5000;
constexpr ose::SIGSELECT kPong = 0x5001;
constexpr ose::SIGSELECT kDie = 0x5002;
constexpr ose::SIGSELECT kLast = 0x5003;
constexpr ose::SIGSELECT kWrapped = 0x1802;
constexpr ose::SIGSELECT kSeen = 0x5004;
constexpr ose::SIGSELECT kBurstStart = 0x5010;
constexpr ose::SIGSELECT kBurst = 0x5011;
constexpr ose::SIGSELECT kBurstDone = 0x5012;
constexpr uint32_t kBurstCount = 2000;  // 2 MB of signals: more than a ring holds
const std::string kLongName = "a_process_whose_name_is_longer_than_sixty_three_bytes_" + std::string(50, 'x');

void log(const char* role, const std::string& line) {
  std::string path = std::string("/ftl0/") + role + ".log";
  int fd = ose::open(path.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

ose::SIGNAL* wait_for(ose::SIGSELECT number) {
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive(sel);
}

ose::PROCESS hunt_until_found(const char* name) {
  ose::SIGNAL* hunt = ose::alloc(4, kHunt);
  ose::hunt(name, 0, nullptr, &hunt);
  ose::SIGNAL* found = wait_for(kHunt);
  ose::PROCESS pid = ose::sender(&found);
  ose::free_buf(&found);
  return pid;
}

void beta_echo() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::PROCESS from = ose::sender(&sig);
    if (ose::get32(sig, 0) == kDie) {
      ose::free_buf(&sig);
      for (uint32_t i = 0; i < 3; ++i) {
        ose::SIGNAL* last = ose::alloc(8, kLast);
        ose::put32(last, 4, i);
        ose::send(&last, from);
      }
      std::raise(SIGKILL);  // the whole module goes at once
    }
    ose::put32(sig, 0, kPong);
    ose::send(&sig, from);
  }
}

void beta_control() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::SIGNAL* seen = ose::alloc(12, kSeen);
    ose::put32(seen, 4, ose::addressee(&sig));
    ose::put32(seen, 8, ose::get32(sig, 0));
    ose::send(&seen, ose::sender(&sig));
    ose::free_buf(&sig);
  }
}

// Keeps its whole module busy (no kernel call) while the burst comes, so the
// ring from alpha fills, then takes the burst and says whether it came whole
// and in order.
void beta_sink() {
  ose::SIGNAL* start = wait_for(kBurstStart);
  ose::PROCESS from = ose::sender(&start);
  ose::free_buf(&start);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
  }
  uint32_t in_order = 0;
  for (uint32_t i = 0; i < kBurstCount; ++i) {
    ose::SIGNAL* sig = wait_for(kBurst);
    if (ose::get32(sig, 4) == i && ose::sigsize(&sig) == 1024) ++in_order;
    ose::free_buf(&sig);
  }
  ose::SIGNAL* done = ose::alloc(8, kBurstDone);
  ose::put32(done, 4, in_order);
  ose::send(&done, from);
}

void beta() {
  ose::PROCESS sink = ose::create_process(ose::OS_PRI_PROC, "sink", beta_sink, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(sink);
  ose::PROCESS control = ose::create_process(ose::OS_PRI_PROC, "control", beta_control, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(control);
  const ose::OS_redir_entry table[] = {{2, 0}, {kWrapped, control}};
  ose::PROCESS app = ose::create_process(
      ose::OS_PRI_PROC, "app", [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, 0, table, 0, 0);
  ose::start(app);
  ose::set_env(app, "HUGE", std::string(2000, 'h').c_str());  // longer than a variable that crosses modules
  ose::PROCESS named = ose::create_process(
      ose::OS_PRI_PROC, kLongName.c_str(), [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(named);
  ose::PROCESS echo = ose::create_process(ose::OS_PRI_PROC, "beta", beta_echo, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(echo);
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the test peer's steps, one case each
void alpha() {
  const char* me = "alpha";
  ose::PROCESS beta = hunt_until_found("beta");
  log(me, "found beta, type " + std::to_string(ose::get_ptype(beta)));

  ose::SIGNAL* ping = ose::alloc(100, kPing);
  ose::put32(ping, 96, 0xABCD1234);
  ose::send(&ping, beta);
  ose::SIGNAL* pong = wait_for(kPong);
  bool intact = ose::sender(&pong) == beta && ose::addressee(&pong) == ose::current_process() &&
                ose::sigsize(&pong) == 100 && ose::get32(pong, 96) == 0xABCD1234;
  log(me, std::string("pong ") + (intact ? "intact" : "damaged"));
  ose::free_buf(&pong);

  ose::PROCESS app = hunt_until_found("app");
  ose::SIGNAL* wrapped = ose::alloc(16, kWrapped);
  ose::put32(wrapped, 12, 0x1880);
  ose::send(&wrapped, app);
  ose::SIGNAL* seen = wait_for(kSeen);
  log(me,
      std::string("0x1802 to app went to control with addressee ") + (ose::get32(seen, 4) == app ? "app" : "other"));
  ose::free_buf(&seen);

  bool set = ose::set_env(app, "FROM_ALPHA", "yes");
  char* back = ose::get_env(app, "FROM_ALPHA");
  log(me, std::string("a variable of app set ") + (set ? "yes" : "no") + ", read " + (back ? back : "none"));
  if (back) ose::free_buf(&back);

  // What does not fit a hub message is refused, never cut; a long process
  // name is seen whole.
  bool name64 = ose::set_env(app, std::string(64, 'n').c_str(), "x");
  bool value1024 = ose::set_env(app, "LONG", std::string(1024, 'v').c_str());
  bool fits = ose::set_env(app, std::string(63, 'n').c_str(), std::string(1023, 'v').c_str());
  char* whole = ose::get_env(app, std::string(63, 'n').c_str());
  char* huge = ose::get_env(app, "HUGE");
  log(me, std::string("64-byte name ") + (name64 ? "taken" : "refused") + ", 1024-byte value " +
              (value1024 ? "taken" : "refused") + ", 63 and 1023 bytes " +
              (fits && whole && std::strlen(whole) == 1023 ? "whole" : "lost") + ", 2000-byte value read " +
              (huge ? "taken" : "refused"));
  if (whole) ose::free_buf(&whole);
  if (huge) ose::free_buf(&huge);
  ose::PROCESS named = 0, cut = 0;
  ose::hunt(kLongName.c_str(), 0, &named, nullptr);
  ose::hunt(kLongName.substr(0, 63).c_str(), 0, &cut, nullptr);
  log(me, std::string("a long name ") + (named && !cut ? "found whole" : "not found whole"));

  // A module that names another module's process on its own hub channel
  // is refused: the name is not there.
  ose::box::HubName forged{{ose::box::HubType::name_add, 0}, 0, beta, 0, {}};
  std::strcpy(forged.name, "forged");
  ose::box::send_message(std::atoi(std::getenv(ose::box::kEnvHubFd)), &forged, ose::box::name_bytes(forged));
  ose::delay(50);
  ose::PROCESS found = 0;
  ose::hunt("forged", 0, &found, nullptr);
  log(me, std::string("a name for beta's process ") + (found ? "taken" : "refused"));

  // The card's "main" is the box's, in another Linux process: its variables
  // come through the hub.
  ose::PROCESS main = 0;
  if (ose::hunt("main", 0, &main, nullptr)) {
    char* name = ose::get_env(main, "SystemName");
    log(me, std::string("card main's SystemName ") + (name ? name : "none") + ", type " +
                std::to_string(ose::get_ptype(main)));
    if (name) ose::free_buf(&name);
  }

  ose::PROCESS sink = hunt_until_found("sink");
  ose::SIGNAL* start = ose::alloc(4, kBurstStart);
  ose::send(&start, sink);
  for (uint32_t i = 0; i < kBurstCount; ++i) {
    ose::SIGNAL* part = ose::alloc(1024, kBurst);
    ose::put32(part, 4, i);
    ose::send(&part, sink);
  }
  ose::SIGNAL* burst = wait_for(kBurstDone);
  log(me, "burst: " + std::to_string(ose::get32(burst, 4)) + " of " + std::to_string(kBurstCount) + " in order");
  ose::free_buf(&burst);

  ose::attach(nullptr, beta);
  ose::attach(nullptr, app);
  ose::SIGNAL* die = ose::alloc(4, kDie);
  ose::send(&die, beta);
  std::string order;
  for (int i = 0; i < 5; ++i) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::SIGSELECT n = ose::get32(sig, 0);
    order += n == kLast ? "last" + std::to_string(ose::get32(sig, 4)) : n == ose::OS_ATTACH_SIG ? "attach" : "other";
    order += i < 4 ? " " : "";
    ose::free_buf(&sig);
  }
  log(me, "after the kill: " + order);

  ose::PROCESS again = hunt_until_found("beta");
  log(me, std::string("beta is back") + (again != beta ? " with a new id" : " with its old id"));
  log(me, "done");
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}

// Writes a line on its descriptor 2 every millisecond until the box stops.
void chatty() {
  const ose::SIGSELECT end[] = {1, 0x1811};
  for (uint64_t i = 0;; ++i) {
    std::string line = "chatty line " + std::to_string(i) + "\n";
    ose::write(2, line.data(), line.size());
    if (ose::SIGNAL* sig = ose::receive_w_tmo(1, end)) {
      ose::free_buf(&sig);
      return;
    }
  }
}

// stuck: hunts for the names m0 .. m599 and says "ready"; the test then
// stops its Linux process. maker, meanwhile, makes the processes of those
// names (each ending at once), each of which the hub must tell stuck of,
// and reads a variable of stuck's process "held".
constexpr int kHeldNames = 600;

void end_with_the_box() {
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}

void stuck() {
  ose::PROCESS held = ose::create_process(
      ose::OS_PRI_PROC, "held", [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(held);
  ose::set_env(held, "V", "1");
  for (int i = 0; i < kHeldNames; ++i) {
    ose::SIGNAL* hunt = ose::alloc(4, kHunt);
    ose::hunt(("m" + std::to_string(i)).c_str(), 0, nullptr, &hunt);
  }
  log("stuck", "ready");
  end_with_the_box();
}

void maker() {
  const char* me = "maker";
  ose::PROCESS held = hunt_until_found("held");
  for (int fd; (fd = ose::open("/ftl0/go", ose::EFS_O_RDONLY, 0)) < 0;) ose::delay(20);
  using Clock = std::chrono::steady_clock;
  Clock::duration longest{};
  for (int i = 0; i < kHeldNames; ++i) {
    Clock::time_point t0 = Clock::now();
    ose::PROCESS p = ose::create_process(
        ose::OS_PRI_PROC, ("m" + std::to_string(i)).c_str(), [] { ose::receive(ose::kAnySignal); }, 0, 20, 0, 0,
        nullptr, 0, 0);
    ose::start(p);
    longest = std::max(longest, Clock::now() - t0);
    ose::kill_proc(p);  // the hub told stuck of its name already
  }
  log(me, std::string("made ") + std::to_string(kHeldNames) + ", each in " +
              (longest < std::chrono::seconds(1) ? "under" : "over") + " 1 s");
  Clock::time_point t0 = Clock::now();
  char* value = ose::get_env(held, "V");
  bool in_time = Clock::now() - t0 < std::chrono::seconds(6);
  log(me, std::string("a variable of held ") + (value ? "read" : "failed") + (in_time ? " within 6 s" : " late"));
  if (value) ose::free_buf(&value);
  log(me, "done");
  end_with_the_box();
}

// spin: says "ready"; once the test leaves the file "spin" (taken away
// again), one of its processes keeps the module busy for good, without a
// kernel call.
void spin() {
  log("spin", "ready");
  for (;;) {
    if (ose::unlink("/ftl0/spin") == 0) break;
    ose::delay(20);
  }
  for (;;) asm volatile("" ::: "memory");  // a loop the compiler keeps
}

// regions: asks the card's memory service for regions of 16 MiB until it
// refuses one or 512 MiB are granted, and logs how much it was granted.
void regions() {
  constexpr uint32_t kRegion = 16u << 20, kWanted = 512u << 20;
  const ose::PROCESS mms = hunt_until_found("ose_mms");
  uint32_t granted = 0;
  for (bool refused = false; !refused && granted < kWanted;) {
    ose::SIGNAL* ask = ose::alloc(68, appmgr::MMS_REGION_REQUEST);
    std::memset(reinterpret_cast<char*>(ask) + 4, 0, 64);
    ose::put32(ask, 16, kRegion);
    std::strcpy(reinterpret_cast<char*>(ask) + 36, "regions");
    ose::send(&ask, mms);
    static const ose::SIGSELECT kReply[] = {1, appmgr::MMS_REGION_REPLY};
    ose::SIGNAL* reply = ose::receive_w_tmo(10000, kReply);
    refused = !reply || ose::get32(reply, 4) != 0;
    if (reply) ose::free_buf(&reply);
    if (!refused) granted += kRegion;
  }
  log("regions", "granted " + std::to_string(granted >> 20) + " MiB");
  end_with_the_box();
}

// mesh: one instance a card on `cards` cards; each sends every other
// kMeshRounds signals of sizes up to the largest that crosses modules, then
// a done, and counts what came whole and in order from each.
constexpr ose::SIGSELECT kMesh = 0x5020;
constexpr ose::SIGSELECT kMeshDone = 0x5021;
constexpr uint32_t kMeshRounds = 20;
constexpr uint32_t kMeshSizes[] = {12, 1000, 70000, 128 * 1024};  // the sender's card at 4, the round last

uint32_t own_card() {
  std::string name;
  uint32_t card = 0;
  ose::get_name_and_card(ose::current_process(), &name, &card);
  return card;
}

void mesh_send(uint32_t card, uint32_t cards) {
  std::vector<ose::PROCESS> peers;
  for (uint32_t k = 0; k < cards; ++k)
    if (k != card) peers.push_back(hunt_until_found(("box_" + std::to_string(k) + "/mesh").c_str()));
  for (uint32_t round = 0; round < kMeshRounds; ++round)
    for (ose::PROCESS peer : peers) {
      uint32_t size = kMeshSizes[round % 4];
      ose::SIGNAL* sig = ose::alloc(size, kMesh);
      ose::put32(sig, 4, card);
      ose::put32(sig, size - 4, round);
      ose::send(&sig, peer);
    }
  for (ose::PROCESS peer : peers) {
    ose::SIGNAL* done = ose::alloc(8, kMeshDone);
    ose::put32(done, 4, card);
    ose::send(&done, peer);
  }
}

// The receiver is as far behind as it can be: it takes every sender's done
// first, which comes after all that sender's signals, and only then the
// signals, which all wait in its pool meanwhile.
void mesh_receive(uint32_t cards) {
  static constexpr ose::SIGSELECT kDone[] = {1, kMeshDone};
  for (uint32_t dones = 0; dones < cards - 1; ++dones) {
    ose::SIGNAL* done = ose::receive(kDone);
    ose::free_buf(&done);
  }
  std::vector<uint32_t> next(cards, 0);
  uint32_t intact = 0;
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal)) {
    uint32_t from = ose::get32(sig, 4);
    if (ose::get32(sig, 0) == kMesh && from < cards) {
      uint32_t round = next[from]++;
      intact += ose::sigsize(&sig) == kMeshSizes[round % 4] && ose::get32(sig, ose::sigsize(&sig) - 4) == round;
    }
    ose::free_buf(&sig);
  }
  log("mesh", std::to_string(intact) + " of " + std::to_string(kMeshRounds * (cards - 1)) + " whole and in order");
}

// Bytes of pool that every sender's signals take at once, each in the
// smallest class that holds it, with room for each buffer's header and end
// mark: the receiver's pool must hold them all besides its own sender's.
uint64_t mesh_pool_needed(uint32_t cards, const ose::PoolInfo& pool) {
  constexpr uint64_t kBufferOverhead = 128;
  uint64_t one_sender = kBufferOverhead;  // the done
  for (uint32_t round = 0; round < kMeshRounds; ++round) {
    auto cls = std::lower_bound(pool.sigsizes.begin(), pool.sigsizes.end(), kMeshSizes[round % 4]);
    if (cls == pool.sigsizes.end()) return UINT64_MAX;
    one_sender += *cls + kBufferOverhead;
  }
  return one_sender * cards;
}

void mesh(uint32_t cards) {
  uint32_t card = own_card();
  std::optional<ose::PoolInfo> pool = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()));
  if (!pool || pool->size < mesh_pool_needed(cards, *pool)) {
    log("mesh", "the pool cannot hold what every sender sends");
    return;
  }
  ose::start(ose::create_process(
      ose::OS_PRI_PROC, "mesh", [=] { mesh_receive(cards); }, 0, 20, 0, 0, nullptr, 0, 0));
  ose::start(ose::create_process(
      ose::OS_PRI_PROC, "mesh_tx", [=] { mesh_send(card, cards); }, 0, 20, 0, 0, nullptr, 0, 0));
  end_with_the_box();
}

// lingerer: watches beta's process and the application manager's process
// control; asked to end, it takes 500 ms (a module slow to end on a loaded
// machine), then says whether each outlived it.
void lingerer() {
  constexpr ose::SIGSELECT kAppMgrGone = 0x7E31;
  ose::PROCESS beta = hunt_until_found("beta");
  ose::PROCESS appMgr = hunt_until_found(appmgr::kProcessControlName);
  ose::SIGNAL* watch = ose::alloc(4, ose::OS_ATTACH_SIG);
  ose::attach(&watch, beta);
  watch = ose::alloc(4, kAppMgrGone);
  ose::attach(&watch, appMgr);
  log("lingerer", "watching beta");
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
  ose::delay(500);
  const auto ended_first = [](ose::SIGSELECT notice) {
    const ose::SIGSELECT gone[] = {1, notice};
    ose::SIGNAL* ended = ose::receive_w_tmo(0, gone);
    if (!ended) return false;
    ose::free_buf(&ended);
    return true;
  };
  log("lingerer", ended_first(ose::OS_ATTACH_SIG) ? "beta ended first" : "beta outlived me");
  log("lingerer",
      ended_first(kAppMgrGone) ? "the application manager ended first" : "the application manager outlived me");
}

// faller: says "ready"; asked to end, it crashes (a module whose end fails).
void faller() {
  log("faller", "ready");
  end_with_the_box();
  std::abort();
}

}  // namespace

void peer_main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "alpha") alpha();
  if (role == "beta") beta();
  if (role == "chatty") chatty();
  if (role == "stuck") stuck();
  if (role == "maker") maker();
  if (role == "spin") spin();
  if (role == "regions") regions();
  if (role == "lingerer") lingerer();
  if (role == "faller") faller();
  if (role == "mesh") mesh(uint32_t(std::atoi(argv[2])));
}
