// The test load modules of the cards' calendars (clock_peer.h).

#include "clock_peer.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

constexpr ose::SIGSELECT kFound = 0x5200;
constexpr ose::SIGSELECT kAsk = 0x5201;
constexpr ose::SIGSELECT kReady = 0x5202;
constexpr ose::SIGSELECT kAlarm = 0x5203;

int64_t host_us() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t calendar_us() {
  ose::TimePair t;
  ose::rtc_get_time(&t);
  return int64_t(t.seconds) * 1000000 + t.micros;
}

void write_file(const char* path, const std::string& text, bool append) {
  int fd =
      ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | (append ? ose::EFS_O_APPEND : ose::EFS_O_TRUNC), 0644);
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

void reader() {
  const int64_t due = calendar_us() + 10'000'000;
  const int64_t asked = host_us();
  const ose::TimePair at{uint32_t(due / 1000000), uint32_t(due % 1000000)};
  ose::SIGNAL* alarm = ose::alloc(8, kAlarm);
  ose::request_rtc_alarm(&at, 0, &alarm);
  for (;;) {
    ose::SIGNAL* sig = ose::receive_w_tmo(50, ose::kAnySignal);
    if (sig && ose::get32(sig, 0) == kAsk) {
      ose::put32(sig, 0, kReady);
      ose::send(&sig, ose::sender(&sig));
    } else if (sig) {
      char line[96];
      std::snprintf(line, sizeof line, "alarm late %lld ms, after %lld ms\n",
                    static_cast<long long>((calendar_us() - due) / 1000),
                    static_cast<long long>((host_us() - asked) / 1000));
      write_file("/ftl0/calendar.log", line, true);
      ose::free_buf(&sig);
    }
    char state[64];
    std::snprintf(state, sizeof state, "%lld %u\n", static_cast<long long>((calendar_us() - host_us()) / 1000),
                  ose::rtc_get_scale());
    write_file("/ftl0/calendar.state", state, false);
  }
}

void setter() {
  ose::SIGNAL* found = ose::alloc(4, kFound);
  ose::hunt("clock_reader", 0, nullptr, &found);
  const ose::SIGSELECT kFoundSel[] = {1, kFound};
  found = ose::receive(kFoundSel);
  ose::PROCESS reader = ose::sender(&found);
  ose::free_buf(&found);
  ose::SIGNAL* ask = ose::alloc(4, kAsk);
  ose::send(&ask, reader);
  const ose::SIGSELECT kReadySel[] = {1, kReady};
  ose::SIGNAL* ready = ose::receive(kReadySel);
  ose::free_buf(&ready);
  ose::TimePair now;
  ose::rtc_get_time(&now);
  now.seconds += 8;
  ose::rtc_set_time(&now);
  ose::rtc_set_scale(2'000'000'000);
  write_file("/ftl0/calendar.log", "set\n", true);
}

// What else comes (the application manager's signals to a module's main)
// is dropped: the module lives on.
[[noreturn]] void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace

void clock_peer_main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "reader") {
    ose::PROCESS p = ose::create_process(ose::OS_PRI_PROC, "clock_reader", reader, 0, 20, 0, 0, nullptr, 0, 0);
    ose::start(p);
  }
  if (role == "setter") setter();
  idle();
}
