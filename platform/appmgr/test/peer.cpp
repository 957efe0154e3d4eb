// The two test load modules of the box tests. Their processes find each
// other across Linux processes and log what they see in /ftl0/<role>.log.
//
// beta runs "beta" (an echo), "app" (its 0x1802 go to "control") and
// "control". alpha hunts them, talks to them, watches them, has beta end its
// own Linux process, and hunts "beta" again once the box restarted it.
// chatty writes lines on its descriptor 2 without pause.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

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
  ose::PROCESS echo = ose::create_process(ose::OS_PRI_PROC, "beta", beta_echo, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(echo);
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}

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

}  // namespace

void peer_main(int argc, char** argv) {
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "alpha") alpha();
  if (role == "beta") beta();
  if (role == "chatty") chatty();
}
