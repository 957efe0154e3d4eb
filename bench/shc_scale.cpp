// Health checking at scale, by hand: 1,000 real servers (one nginx-light
// listening on every target address, started here unless something listens
// already) in 10 groups of 100, probed by one probe process of the method
// through the socket service (the stand-in on Linux sockets) under the
// module's scheduler limits, for --seconds. Printed: probes per second,
// the 95th percentile of cycle lateness, CPU per probe, the most slots
// held; beside, in the same run, one thread making the same requests on
// plain Linux sockets (the floor), and the ratio; and which limit binds.
//
//   shc_scale --targets 127.1.0.0/22:8080 --method http|tcp --interval 2 --seconds 60
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_signals.h"
#include "kslsock_standin.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "spread.h"

namespace {

using namespace fulcrum;
using Clock = std::chrono::steady_clock;

// Group g covers targets g * kPerGroup up to g * kPerGroup + 99, so kTargets must stay a multiple
// of kGroups or the remainder would be in no group.
constexpr uint32_t kTargets = 1000, kGroups = 10, kPerGroup = kTargets / kGroups;

// The defaults are repeated as text in main's usage message; change both together. Addresses are
// kept in host byte order until socketAddress converts them.
struct Options {
  uint32_t first = 0x7F010000;  // 127.1.0.0
  uint32_t count = 1024;        // addresses in the prefix
  uint16_t port = 8080;
  bool http = true;
  uint32_t interval = 2;
  uint32_t seconds = 60;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--targets") {
      unsigned a, b, c, d, length, port;
      // The pattern must yield all six numbers, so a prefix without a length or port is refused.
      if (std::sscanf(value.c_str(), "%u.%u.%u.%u/%u:%u", &a, &b, &c, &d, &length, &port) != 6 || length > 32 ||
          length < 8 || port == 0 || port > 65535)
        return false;
      o->first = (a << 24) | (b << 16) | (c << 8) | d;
      // A /22 gives 1u << 10 = 1024 addresses. The case of 32 stands apart from the shift, and the
      // lower limit of 8 keeps the shift at 24 or less.
      o->count = length == 32 ? 1 : 1u << (32 - length);
      o->port = uint16_t(port);
    } else if (key == "--method") {
      if (value != "http" && value != "tcp") return false;
      o->http = value == "http";
    } else if (key == "--interval") {
      o->interval = uint32_t(std::max(1, std::atoi(value.c_str())));
    } else if (key == "--seconds") {
      o->seconds = uint32_t(std::max(1, std::atoi(value.c_str())));
    } else {
      return false;
    }
  }
  // The default /22 passes with 1024 addresses; a /23 has 512 and is refused. This is what lets
  // target() go up to kTargets - 1 without leaving the prefix.
  return o->count >= kTargets;
}

// Counts on from the first address in host byte order: with the defaults, target 999 is
// 127.1.3.231.
uint32_t target(const Options& o, uint32_t i) { return o.first + i; }

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

// A blocking connect, closed again without sending a byte. It shows that something listens, not
// that it answers HTTP.
bool accepts(uint32_t address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = socketAddress(address, port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// nginx-light on every target, in a directory of its own; its pid.
pid_t startNginx(const Options& o, const std::string& dir) {
  std::ofstream conf(dir + "/nginx.conf");
  conf << "daemon off; master_process off; worker_rlimit_nofile 8192; pid " << dir << "/nginx.pid; error_log " << dir
       << "/error.log;\nevents { worker_connections 4096; }\nhttp { access_log off; client_body_temp_path " << dir
       << "/b; proxy_temp_path " << dir << "/p; fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir
       << "/u; scgi_temp_path " << dir << "/s;\n  server {\n";
  // One listen line per target, built from the same target() that the probes use, so the server
  // and both measurements agree on the addresses.
  for (uint32_t i = 0; i < kTargets; ++i) {
    const uint32_t a = target(o, i);
    conf << "    listen " << (a >> 24) << '.' << ((a >> 16) & 0xFF) << '.' << ((a >> 8) & 0xFF) << '.' << (a & 0xFF)
         << ':' << o.port << ";\n";
  }
  conf << "    location / { return 200 \"ok\\n\"; }\n  }\n}\n";
  // Closed before the fork, so that the whole configuration is in the file when nginx reads it.
  conf.close();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The 1,000 listening sockets alone nearly fill the usual soft limit of 1024 descriptors,
    // before any connection is accepted.
    const rlimit files{8192, 8192};
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-e", (dir + "/error.log").c_str(), "-c",
            (dir + "/nginx.conf").c_str(), nullptr);
    ::_exit(127);
  }
  // Polls the last target every 20 ms for at most 20 s. The pid is returned even if nothing
  // answered by then; main tests the last target again and gives up there.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && !accepts(target(o, kTargets - 1), o.port)) ::usleep(20000);
  return pid;
}

// User plus system time so far, in seconds. One value means little by itself: callers subtract a
// reading taken before the work. `who` decides whether the whole process or just the calling
// thread is counted.
double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone.
double percentile95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // With 100 values this is index 95, the 96th smallest; with 20 it is index 19, the largest; with
  // one it is that value.
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Filled by both measurements. floor() leaves latencyUs, latenessMs and most at their empty
// values, and main prints those for ours() alone. latencyUs is a mean, in microseconds.
struct Figures {
  uint64_t probes = 0, up = 0;
  double seconds = 0, cpu = 0, latencyUs = 0;
  std::vector<double> latenessMs;
  uint32_t most = 0;
};

// The probe process's config: the profile and the 10 groups.
ose::SIGNAL* profileMessage(const Options& o) {
  ose::SIGNAL* sig = ose::alloc(632, RM_PROBE_CFG_UPDATE);
  // Starts at byte 4 because the first four hold the signal number that alloc has set; 4 + 628
  // covers the 632 bytes.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 628);
  ose::put32(sig, 8, kShcOperCreate);
  // groupMessage writes this same name into every group; change the two together.
  ose::put_text(sig, 12 + kShcProfileName, kShcProfileNameWidth, "scale");
  ose::put32(sig, 12 + kShcProfileType, o.http ? kShcTypeHttp : kShcTypeTcp);
  ose::put32(sig, 12 + kShcProfileInterval, o.interval);
  // Never longer than the interval: an interval of 1 gives a timeout of 1, an interval of 5 gives
  // 2.
  ose::put32(sig, 12 + kShcProfileTimeout, std::min(o.interval, 2u));
  ose::put_text(sig, 12 + kShcProfileRequest, kShcProfileRequestWidth, "GET /");
  ose::put32(sig, 12 + kShcProfileMode, kShcHttpCheckResponseCodes);
  return sig;
}

ose::SIGNAL* groupMessage(const Options& o, uint32_t g) {
  // For 100 servers this is 164 + 9200 + 108 = 9472 bytes: a head, one 92-byte entry per server
  // and a tail that stays zero.
  const uint32_t size = 164 + 92 * kPerGroup + 108;
  ose::SIGNAL* sig = ose::alloc(size, RM_PROBE_CFG_UPDATE);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, 4, 1000);
  ose::put32(sig, 8, kShcOperCreate);
  ose::put32(sig, 16, kPerGroup);
  // Group numbers run from 1 to 10. Reports carry a group number too, and takeReport keeps its
  // arrival times by it.
  ose::put32(sig, 24, g + 1);
  ose::put_text(sig, 32, 65, ("scale" + std::to_string(g)).c_str());
  ose::put_text(sig, 97, 66, "scale");
  for (uint32_t i = 0; i < kPerGroup; ++i) {
    uint8_t* rs = reinterpret_cast<uint8_t*>(sig) + 164 + 92 * i;
    ose::put32(rs, kShcRealServiceId, i + 1);
    // Server ids start again at 1 in each group, but addresses do not repeat: group 3, entry 5 is
    // target 305, 127.1.1.49.
    ose::put32(rs, kShcRealServiceAddress, target(o, g * kPerGroup + i));
    ose::put16(rs, kShcRealServicePort, o.port);
  }
  return sig;
}

// One report's figures: its probes, those up, their latencies, and the
// lateness of its group's cycle against the one before.
void takeReport(ose::SIGNAL* sig, const Options& o, Figures* f, std::map<uint32_t, Clock::time_point>* last,
                uint64_t* latencySum) {
  // Read before the entries are walked, so that the walk does not add to the lateness.
  const auto now = Clock::now();
  const uint32_t group = ose::get32(sig, kShcUpdGroup), count = ose::get32(sig, kShcUpdCount);
  // Bounded by the message's capacity as well as by its count, so the reads stay inside the entry
  // array.
  for (uint32_t i = 0; i < count && i < kShcUpdMaxEntries; ++i) {
    const auto* e = reinterpret_cast<const uint8_t*>(sig) + kShcUpdEntries + kShcUpdEntrySize * i;
    f->up += ose::get32(e, kShcEntStatus) == kShcStatusUp ? 1 : 0;
    *latencySum += ose::get32(e, kShcEntLatency);
  }
  f->probes += count;
  // A group's first report only sets its start time. After that, with an interval of 2 s, a report
  // 2013 ms after the previous one is 13 ms late; an early one gives a negative value.
  if (auto seen = last->find(group); seen != last->end())
    f->latenessMs.push_back(std::chrono::duration<double, std::milli>(now - seen->second).count() -
                            1000.0 * o.interval);
  (*last)[group] = now;
}

// Ours: one probe process of the method with the 10 groups, the main
// process its realm master and results process.
Figures ours(const Options& o) {
  Figures f;
  ose::KernelConfig config;
  config.name = "shc_scale";
  ose::run(config, "shc_scale", [&] {
    // This process only waits for signals; it is created to carry the SystemName variable, which
    // is set before it starts.
    ose::PROCESS main = ose::create_process(
        ose::OS_PRI_PROC, "main", [] { ose::receive(ose::kAnySignal); }, 4096, 16, 0, 0, nullptr, 0, 0);
    ose::set_env(main, "SystemName", "box_0");
    ose::start(main);
    kosInetApi::test::start_kslsock(0);
    // Clears the scheduler's count of held slots before the probe process starts, as the sampling
    // below reads that count.
    shc_SchedulerOutstanding_Clear();
    const ose::PROCESS probe =
        ose::create_process(ose::OS_PRI_PROC, o.http ? "shcHttp.100" : "shcLayerFour.100",
                            o.http ? shcHttpEntry : shcLayerFourEntry, 65536, 20, 0, 0, nullptr, 0, 0);
    // Both variables are set between create and start, so the probe process has them from its
    // first instruction. They point reports and realm traffic at the process running this code.
    ose::set_envp(probe, "HealthCheckResultsProcId", ose::current_process());
    ose::set_envp(probe, "RealmMasterProcId", ose::current_process());
    ose::start(probe);
    // The profile goes ahead of the groups because they refer to it by name.
    ose::SIGNAL* profile = profileMessage(o);
    ose::send(&profile, probe);
    for (uint32_t g = 0; g < kGroups; ++g) {
      ose::SIGNAL* group = groupMessage(o, g);
      ose::send(&group, probe);
    }
    static const ose::SIGSELECT kReports[] = {1, SHC_PROBE_DATA_SIG};
    std::map<uint32_t, Clock::time_point> last;
    // Counted from the end of the first cycle: the first alarm comes an
    // interval after the groups.
    while (ose::SIGNAL* first = ose::receive_w_tmo(1000 * (o.interval + 5), kReports)) {
      // This report seeds the lateness of its own group but is not counted as probes. The other
      // groups get their start time from their first counted report.
      last[ose::get32(first, kShcUpdGroup)] = Clock::now();
      ose::free_buf(&first);
      break;
    }
    // Covers every thread of this process, this sampling loop included. nginx is a separate
    // process, so its CPU time is not in the figure.
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now(), end = start + std::chrono::seconds(o.seconds);
    uint64_t latencySum = 0;
    while (Clock::now() < end) {
      uint32_t total = 0;
      // Sampled once per turn, and the 1 ms receive timeout keeps turns coming when no report
      // arrives. A peak between two samples goes unseen, so `most` is the highest value sampled.
      shc_SchedulerOutstanding_Calc(nullptr, &total, nullptr);
      f.most = std::max(f.most, total);
      ose::SIGNAL* sig = ose::receive_w_tmo(1, kReports);
      if (sig == nullptr) continue;
      takeReport(sig, o, &f, &last, &latencySum);
      ose::free_buf(&sig);
    }
    // Uses the time really elapsed, since the last turn can end after `end`. Time and CPU are both
    // read before the teardown, which therefore costs the figures nothing.
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    f.latencyUs = f.probes ? double(latencySum) / double(f.probes) : 0;
    // The probe process is stopped before the sockets it uses are closed, and the kernel goes
    // last.
    ose::kill_proc(probe);
    kosInetApi::test::kslsock_close_all();
    ose::shutdown(0);
  });
  return f;
}

// The floor: the same requests, one at a time, on plain Linux sockets.
Figures floor(const Options& o) {
  Figures f;
  const std::string request = "GET / HTTP/1.0\r\nHOST: 127.0.0.1\r\n\r\n";
  // Counts the calling thread alone, which does all the work of this loop.
  const double cpu0 = cpuSeconds(RUSAGE_THREAD);
  // At most 10 s, even when --seconds asks for more: the default 60 gives a floor of 10 s.
  const auto start = Clock::now(), end = start + std::chrono::seconds(std::min(o.seconds, 10u));
  for (uint32_t i = 0; Clock::now() < end; i = (i + 1) % kTargets) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = socketAddress(target(o, i), o.port);
    bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (up && o.http) {
      char answer[512];
      // In "HTTP/1.1 200 OK" the status starts at byte 9, so more than 12 received bytes guarantee
      // that the three compared are there. For tcp the connect alone decides.
      up = ::send(fd, request.data(), request.size(), 0) == ssize_t(request.size()) &&
           ::recv(fd, answer, sizeof answer, 0) > 12 && std::strncmp(answer + 9, "200", 3) == 0;
    }
    ::close(fd);
    // Failed requests count as probes too; the printed "up" figure shows how many succeeded.
    ++f.probes;
    f.up += up ? 1 : 0;
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: shc_scale [--targets A.B.C.D/LEN:PORT] [--method http|tcp] [--interval S] [--seconds S]\n"
                 "       (at least %u addresses; default 127.1.0.0/22:8080, http, 2, 60)\n",
                 kTargets);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Stays -1 when the targets were already served. Both kills test for a positive pid, because
  // kill with -1 would signal every process the user may signal.
  pid_t nginx = -1;
  std::string dir;
  if (!accepts(target(o, 0), o.port)) {
    // An array and not a string literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/shc-scale-XXXXXX";
    dir = ::mkdtemp(pattern);
    nginx = startNginx(o, dir);
  }
  // Catches an nginx that did not start as well as an existing listener that covers the first
  // target but not the last.
  if (!accepts(target(o, kTargets - 1), o.port)) {
    std::fprintf(stderr, "shc_scale: nothing answers on the targets (is nginx-light installed?)\n");
    if (nginx > 0) ::kill(nginx, SIGKILL);
    return 1;
  }
  std::printf("shc_scale: %s, %u targets in %u groups of %u, interval %u s, %u s; load %s\n", o.http ? "http" : "tcp",
              kTargets, kGroups, kPerGroup, o.interval, o.seconds, bench::load_average().c_str());
  // The two measurements run one after the other, so neither takes processor time from the other.
  const Figures bare = floor(o);
  const Figures probe = ours(o);
  const double bareRate = double(bare.probes) / bare.seconds, rate = double(probe.probes) / probe.seconds;
  // Microseconds per probe: 0.5 CPU seconds over 10,000 probes is 50 us.
  const double bareCpu = bare.probes ? 1e6 * bare.cpu / double(bare.probes) : 0;
  const double cpu = probe.probes ? 1e6 * probe.cpu / double(probe.probes) : 0;
  std::printf("  floor (one thread, plain Linux sockets): %.0f probes/s, %.1f us CPU per probe, %llu of %llu up\n",
              bareRate, bareCpu, static_cast<unsigned long long>(bare.up),
              static_cast<unsigned long long>(bare.probes));
  std::printf(
      "  ours (probe process, socket service):  %.0f probes/s (%.0f offered), cycle lateness p95 %.1f ms, %.1f us "
      "CPU per probe (probe and socket service), %llu of %llu up, at most %u slots held, mean latency %.0f us\n",
      rate, double(kTargets) / o.interval, percentile95(probe.latenessMs), cpu,
      static_cast<unsigned long long>(probe.up), static_cast<unsigned long long>(probe.probes), probe.most,
      probe.latencyUs);
  std::printf("  ratio ours/floor: probes/s %.2f, CPU per probe %.2f\n", bareRate > 0 ? rate / bareRate : 0,
              bareCpu > 0 ? cpu / bareCpu : 0);
  // With every slot busy, 12 probes of the mean latency bound the rate; the
  // probe process and the socket service share one processor, so their CPU
  // per probe bounds it as well. The lower bound binds at saturation.
  const double slotBound = probe.latencyUs > 0 ? 12e6 / probe.latencyUs : 0;
  // At 50 us per probe one processor allows 20,000 probes per second; a mean latency of 600 us
  // gives the same bound for 12 slots.
  const double cpuBound = cpu > 0 ? 1e6 / cpu : 0;
  // With an interval of 2 s the offered load is 500 probes per second, and it counts as met from
  // 475.
  const bool offeredMet = rate >= 0.95 * double(kTargets) / o.interval;
  std::printf("  bounds: 12 slots of %.0f us allow %.0f probes/s; %.1f us CPU per probe allows %.0f probes/s\n",
              probe.latencyUs, slotBound, cpu, cpuBound);
  std::printf("  binds: %s%s\n",
              cpuBound < slotBound ? "the socket service's round trips" : "the 12 probes on the wire",
              offeredMet ? " at saturation (the offered load is met)" : "");
  // Only a server started here is stopped. Waiting for its exit comes before the removal, so it no
  // longer writes into the directory being deleted.
  if (nginx > 0) {
    ::kill(nginx, SIGKILL);
    ::waitpid(nginx, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ose::check_leaks_at_the_end();
  return 0;
}
