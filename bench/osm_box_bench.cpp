// The subscriber manager at scale in the running box, beside its module
// harness. The box is the default one with the forwarding support of both
// function cards replaced by the stand-in slices (osm_slices) and the
// module of osm_box_bench_module.cpp, which makes the vSwitches, each with
// a share of both cards, and then in each, through the real broker, fifty
// real services, ten groups, ten request policies and the TCP-terminated
// services over them, one row after the other. corral pushes them through
// its real client to the vSwitch's OSM, which configures each service on a
// slice. The timing starts once every vSwitch's slices are reset and its
// stack is up (its vRouter's VLAN layer up and its IP layer there, as the
// layer manager logs them): a service row waits for them. The figure is
// the services configured per second, seen in the
// stand-in slices' lines "configured 1902 <index>" (a service counts once
// its index was configured as often as there are vSwitches: corral moves a
// service that comes to share a request policy into its common service
// group, configured again), from the first row asked for to the last
// service configured, and from the first request that reached a slice
// after the reset to the last service configured. Then steward is killed:
// the box starts every vSwitch's OSM again, which resets the slices, and
// corral pushes its whole configuration again, compiles and the HAL's
// pushes first, with no row to wait for; timed from the new OSMs' first
// request that reached a slice and from the replay's first push to the last
// service configured again.
//
// The baseline is the same pushes of one vSwitch through corral's real
// client (the bench as corral) into the OSM process in the test kernel,
// with the same stand-in fast paths on two slices and no box: the bare cost
// of the entries and the queues, with no wait for an acknowledgement
// between pushes. The services go to one slice, as corral's common service
// group has them. A harness round runs before and after the box, and the
// ratio is the box's rate against their mean.
//
//   osm_box_bench [<vSwitches>x<services>] [side-by-side]   (by default 5x100;
// the bench's profile starts the processes of nine vSwitches and more, the
// default profile's of four; side by side, each vSwitch's rows come from a
// process of their own, all at once, as the operators of several vSwitches
// make them)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "appmgr/name_server.h"
#include "box_fixture.h"
#include "default_box.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_standin_slice.h"
#include "duza/osmapi/osmapi.h"
#include "osm_box.h"
#include "osm_corral_client.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using Clock = std::chrono::steady_clock;

constexpr int kRealServices = 50, kGroups = 10;

// The box of the run, killed when the run is interrupted.
pid_t g_box = 0;

void interrupted(int) {
  if (g_box > 0) ::kill(g_box, SIGKILL);
  ::_exit(3);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The default box with the stand-in slices on both function cards in place
// of conduit, the benchmark's module on the system card and the system
// card's 1 GiB that more than five vSwitches ask for. The vSwitches'
// process pools are regions of the box's memory service, which lie in the
// appliance's slice of the arena with the room no module and no ring takes:
// the modules that stay idle here give it most of their 64 MiB.
std::string profile() {
  std::istringstream lines(appmgr::test::default_box());
  std::string text;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("card.0.memory", 0) == 0)
      text += "card.0.memory = 1024M\n";
    else if (line.rfind("module.conduit.", 0) != 0)
      text += line + "\n";
  for (const char* idle : {"portico", "snmp", "vigil", "tessera", "loom", "tandem"})
    text += std::string("module.") + idle + ".arena = 16M\n";
  text += "module.kiosk.arena = 32M\n";
  return text + "module.osm_slices.cards = 1, 2\nmodule.osm_slices.program = " OSM_SLICES_PROGRAM
                "\nmodule.osm_box_bench_peer.cards = 0\nmodule.osm_box_bench_peer.arena = 32M\n"
                "module.osm_box_bench_peer.program = " OSM_BOX_BENCH_PEER "\n";
}

// How many lines of `text` match `line`.
size_t count_lines(const std::string& text, const std::regex& line) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

// A slice's line "<slice> <request>" of a request it took, and the start
// of its line of a service it configured, before the service's index.
const std::string kRequestLine = "[0-9]+\\.[0-9]+ 19[0-9a-f]{2}";
const std::regex kRequest("(^|\n)" + kRequestLine + "(?=\n)"), kRequestAlone(kRequestLine);
const std::regex kServiceConfigured("(^|\n)[0-9]+\\.[0-9]+ configured 1902 ");
// The requests of a vSwitch's reset, on each of its slices.
constexpr size_t kResetRequests = 13;

struct Figures {
  bool ok = false;
  double seconds = 0;       // from the first row asked for to the last service configured
  double pushSeconds = 0;   // from the first request after the reset to the last service configured
  size_t services = 0;      // the services configured
  size_t onSlice[2]{};      // the configures of a service seen on each slice
  double stackSeconds = 0;  // until every vSwitch's stack was up, from ready
  double rowsSeconds = 0;
  double firstRowSeconds = 0;  // until the broker took the first service row
  long rows = 0;
};

// How many of the services v1..v<services> of every one of `vSwitches`
// vSwitches the slices' logs `texts` show configured: a service counts once
// a configure of its index was seen as often as there are vSwitches (a
// slice's lines do not name the vSwitch; a service moved from one slice to
// the other, or configured again with a new group, is seen more often).
size_t services_configured(const std::vector<std::string>& texts, int vSwitches, int services) {
  std::vector<size_t> seen(size_t(services) + 1);
  for (const std::string& text : texts)
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kServiceConfigured); it != std::sregex_iterator();
         ++it) {
      const size_t index = std::strtoul(text.c_str() + it->position() + it->length(), nullptr, 10);
      if (index >= 1 && index <= size_t(services)) ++seen[index];
    }
  return size_t(std::count_if(seen.begin() + 1, seen.end(), [&](size_t n) { return n >= size_t(vSwitches); })) *
         size_t(vSwitches);
}

// Whether the box log `log` shows the stack of the vSwitch `id` up, as far
// as it comes up before a service: its vRouter's VLAN layer up and its IP
// layer in the layer manager (the IP layer comes up with corral's first
// service, which waits for it).
bool stack_up(const std::string& log, uint32_t id) {
  const std::string vSwitch = ", admin enabled, vSwitch " + std::to_string(id) + " vRouter";
  return std::regex_search(log, std::regex("\\[layerMgr\\] layer vlanMod\\.[0-9]+ up" + vSwitch)) &&
         std::regex_search(log, std::regex("\\[layerMgr\\] layer ip\\.[0-9]+ (up|down)" + vSwitch));
}

// When, from `t0`, the first request after the reset reached a slice and
// the last service was configured.
struct Progress {
  double first = 0, last = 0;
};

// Waits until no more services are configured for `quiet` seconds once
// every one is, or for `stuck` seconds however many are: `configures`
// counts the configure lines, `complete` says whether every service was
// configured.
template <class Count, class Complete, class Requests>
Progress until_configured(Count configures, Complete complete, Requests requests, Clock::time_point t0, double quiet,
                          double stuck) {
  const size_t reset = requests();
  Progress p;
  bool pushed = false;
  size_t seen = configures();
  for (Clock::time_point changed = Clock::now();; ::usleep(50000)) {
    if (!pushed && requests() > reset) pushed = true, p.first = seconds_since(t0);
    const size_t now = configures();
    if (now != seen) seen = now, p.last = seconds_since(t0), changed = Clock::now();
    if (seconds_since(changed) >= (complete() ? quiet : stuck)) break;
  }
  return p;
}

// The vSwitch ids of the pusher's "ready <vSwitches> <id> ...".
std::vector<uint32_t> ready_ids(const std::string& ready) {
  std::istringstream words(ready.substr(std::string("ready").size()));
  size_t n = 0;
  words >> n;
  std::vector<uint32_t> ids;
  for (uint32_t id = 0; ids.size() < n && words >> id;) ids.push_back(id);
  return ids;
}

// A slice log read as it grows, from its end when the reader came.
class SliceLogTail {
 public:
  explicit SliceLogTail(const fs::path& path) : in_(path) { in_.seekg(0, std::ios::end); }

  // The whole lines written since the last call.
  std::vector<std::string> lines() {
    char chunk[65536];
    in_.clear();
    while (in_.read(chunk, sizeof chunk) || in_.gcount() > 0) {
      partial_.append(chunk, size_t(in_.gcount()));
      if (in_.eof()) break;
    }
    in_.clear();
    std::vector<std::string> whole;
    size_t from = 0;
    for (size_t end; (end = partial_.find('\n', from)) != std::string::npos; from = end + 1)
      whole.push_back(partial_.substr(from, end - from));
    partial_.erase(0, from);
    return whole;
  }

 private:
  std::ifstream in_;
  std::string partial_;
};

bool is_request(const std::string& line) { return std::regex_match(line, kRequestAlone); }

// The service index of a slice's line of a service it configured, else 0.
size_t configured_index(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, kServiceConfigured)) return 0;
  return std::strtoul(line.c_str() + m.position() + m.length(), nullptr, 10);
}

// What the slices' lines of a replay tell, line by line: when the first
// request came, when the first push past the vSwitches' resets came, and
// which services every vSwitch has configured again.
struct ReplayTally {
  ReplayTally(int vSwitches, int services)
      : vSwitches(size_t(vSwitches)), resets(size_t(vSwitches) * kResetRequests), seen(size_t(services) + 1) {}

  void take(int slice, const std::string& line, double at, Figures& f) {
    if (is_request(line)) {
      if (first < 0) first = at;
      if (++requests[slice] == resets + 1 && firstPush < 0) firstPush = at;
    }
    const size_t index = configured_index(line);
    if (index < 1 || index >= seen.size()) return;
    ++f.onSlice[slice];
    last = at;
    if (++seen[index] == vSwitches) ++complete;
  }

  const size_t vSwitches, resets;
  std::vector<size_t> seen;
  size_t requests[2]{};
  size_t complete = 0;
  double first = -1, firstPush = -1, last = 0;
};

// The configuration pushed again: steward killed, the box starts it and
// every vSwitch's OSM again, each resets its slices and presents itself, and corral replays every service it holds,
// with nothing to wait for from the broker. From the first request that
// reached a slice after the kill (the resets, corral's compiles and its
// pushes to the HAL included), and from the replay's first push (a slice's
// first request past its resets), to the last service configured again,
// the slices' logs read every millisecond; `sinceKill` when that request came.
Figures replay_after_restart(BoxRun& box, int vSwitches, int services, double& sinceKill) {
  Figures f;
  SliceLogTail tails[2] = {SliceLogTail(box.root() / "card1" / "ftl0" / "slices.log"),
                           SliceLogTail(box.root() / "card2" / "ftl0" / "slices.log")};
  const pid_t steward = box.module_pid("steward");
  if (steward <= 0 || ::kill(steward, SIGKILL) != 0) {
    std::printf("replay: no steward to kill\n");
    return f;
  }
  const Clock::time_point t0 = Clock::now();
  ReplayTally tally(vSwitches, services);
  while (tally.complete < size_t(services) && seconds_since(t0) < 180) {
    ::usleep(1000);
    for (int slice = 0; slice < 2; ++slice)
      for (const std::string& line : tails[slice].lines()) tally.take(slice, line, seconds_since(t0), f);
  }
  f.services = tally.complete * size_t(vSwitches);
  sinceKill = tally.first;
  f.seconds = tally.last - tally.first;
  f.pushSeconds = tally.last - tally.firstPush;
  f.ok = tally.complete == size_t(services);
  if (!f.ok) std::printf("replay: %zu of %d services configured again in 180 s\n", tally.complete, services);
  return f;
}

Figures run_box(int vSwitches, int services, bool sideBySide, Figures& replayed, double& replayAfter) {
  Figures f;
  BoxRun box{profile()};
  g_box = box.pid();
  const fs::path ftl0 = box.root() / "card0" / "ftl0";
  fs::create_directories(ftl0);
  std::ofstream(ftl0 / "scale.new") << vSwitches << " " << services << " " << (sideBySide ? 1 : 0) << "\n";
  fs::rename(ftl0 / "scale.new", ftl0 / "scale");
  const auto figures = [&] { return box.volume_file(0, "osm_bench.txt"); };
  const auto slices = [&](int card) { return box.volume_file(card, "slices.log"); };
  const auto why = [&] {
    return figures() + "\n" + slices(1).substr(0, 2000) + slices(2).substr(0, 2000) + box.box_log().substr(0, 4000);
  };
  if (!eventually([&] { return figures().rfind("ready", 0) == 0 || figures().rfind("refused", 0) == 0; }, 900) ||
      figures().rfind("ready", 0) != 0) {
    std::printf("the box is not ready: %s\n", why().c_str());
    return f;
  }
  // Every vSwitch's slices announced and reset, and its stack up, before
  // the rows: a service row waits for its vSwitch's corral and vRouter.
  const Clock::time_point ready = Clock::now();
  const std::vector<uint32_t> ids = ready_ids(figures());
  const size_t resets = size_t(vSwitches) * kResetRequests;
  if (!eventually(
          [&] { return count_lines(slices(1), kRequest) >= resets && count_lines(slices(2), kRequest) >= resets; },
          300)) {
    std::printf("the slices are not reset: %s\n", why().c_str());
    return f;
  }
  if (ids.size() != size_t(vSwitches) || !eventually(
                                             [&] {
                                               const std::string log = box.box_log();
                                               return std::all_of(ids.begin(), ids.end(),
                                                                  [&](uint32_t id) { return stack_up(log, id); });
                                             },
                                             300)) {
    std::printf("the vSwitches' stacks are not up: %s\n", why().c_str());
    return f;
  }
  f.stackSeconds = seconds_since(ready);
  std::ofstream(ftl0 / "go") << "go\n";
  const Clock::time_point t0 = Clock::now();
  const auto configures = [&] {
    return count_lines(slices(1), kServiceConfigured) + count_lines(slices(2), kServiceConfigured);
  };
  const size_t expected = size_t(vSwitches) * services;
  const auto configured = [&] { return services_configured({slices(1), slices(2)}, vSwitches, services); };
  const auto requests = [&] { return count_lines(slices(1), kRequest) + count_lines(slices(2), kRequest); };
  const Progress p = until_configured(
      configures, [&] { return configured() >= expected; }, requests, t0, 5, 30);
  f.seconds = p.last;
  f.pushSeconds = p.last - p.first;
  f.services = configured();
  f.onSlice[0] = count_lines(slices(1), kServiceConfigured);
  f.onSlice[1] = count_lines(slices(2), kServiceConfigured);
  std::smatch m;
  const std::string done = figures();
  if (std::regex_search(done, m, std::regex("^rows ([0-9]+) ([0-9.]+) ([0-9.]+)")))
    f.rows = std::stol(m[1]), f.rowsSeconds = std::stod(m[2]) / 1000, f.firstRowSeconds = std::stod(m[3]) / 1000;
  else
    std::printf("the rows were not all made: %s\n", done.c_str());
  f.ok = f.rows > 0 && f.services >= expected;
  if (!f.ok) std::printf("short of services: %zu of %zu configured, nothing more for 30 s\n", f.services, expected);
  if (f.ok) replayed = replay_after_restart(box, vSwitches, services, replayAfter);
  const int stopped = box.stop(60);
  if (stopped != 0) std::printf("the box stopped with %d\n", stopped);
  f.ok = f.ok && stopped == 0;
  g_box = 0;
  return f;
}

// What the harness's stand-in slices 1.0 and 2.0 got: requests, and
// services configured.
std::atomic<size_t> g_requests[2], g_configured[2];

// The stand-in fast paths of slices 1.0 and 2.0, each on its card with its
// own name server, as in the box.
void start_standin_slices(duza::test::OsmBox& box, const duza::osmTte_t (&ttes)[2]) {
  for (int i = 0; i < 2; ++i) {
    g_requests[i] = g_configured[i] = 0;
    const ose::PROCESS card = ose::test::start_card_block(i == 0 ? "card1" : "card2", ttes[i].slot, "sys");
    ose::set_env(card, "VAZI_SUBSCRIBER", "5");
    const duza::osmTte_t tte = ttes[i];
    const ose::PROCESS fastPath = ose::create_process(
        ose::OS_PRI_PROC, i == 0 ? "RD.5.1" : "RD.5.2",
        [i, tte, &box] {
          appmgr::start_name_server(box.registry());
          duza::test::run_standin_fast_path(
              5, tte.slot, tte.engine,
              [i](const std::string& note) {
                if (note.rfind("configured 1902 ", 0) == 0) ++g_configured[i];
                if (note.size() == 4 && note.rfind("19", 0) == 0) ++g_requests[i];
              },
              [] { return false; }, 0, [](uint32_t, const std::string&) {});
        },
        16384, 20, 0, card, nullptr, 0, 0);
    ose::start(fastPath);
  }
}

// Corral's adds of one vSwitch: the real services, the groups with their
// request policies, then `services` services on card 2's slice, where
// corral's common service group of services that share request policies
// has them.
void push_rows(duza::test::CorralClient& corral, int services, const duza::osmTte_t (&ttes)[2]) {
  using namespace duza;
  babelPolicyAddrSpace_t noProgram;
  for (uint32_t space = 0; space < 4; ++space) ose::put32(noProgram.bytes, 4 + 8 * space, kOsmNoSegment);
  for (uint16_t i = 1; i <= kRealServices; ++i)
    osmapi_AddRS(corral.g, i, 1, 0x0a010101, uint16_t(8000 + i), 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr,
                 nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr);
  constexpr uint16_t kPerGroup = kRealServices / kGroups;
  for (uint16_t j = 1; j <= kGroups; ++j) {
    uint16_t members[kPerGroup];
    for (uint16_t k = 0; k < kPerGroup; ++k) members[k] = uint16_t(kPerGroup * (j - 1) + k + 1);
    const osmRsList_t list{kPerGroup, members};
    osmapi_AddSG(corral.g, j, 0, nullptr, 0, &noProgram, &list, 0, 0);
    osmapi_AddQP(corral.g, j, 1, j, 0, nullptr, 0, 0, 0);
  }
  for (int k = 1; k <= services; ++k) {
    const uint32_t policy = uint32_t((k - 1) % kGroups + 1);
    osmapi_AddVS(corral.g, uint32_t(k), 1, 1, 6, &policy, 1, &policy, 1, &noProgram, nullptr, uint32_t(k), 1, &ttes[1],
                 1, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr);
  }
}

// The same pushes of one vSwitch as corral makes them, through its real
// client into the OSM process of the test kernel with a stand-in fast path
// on slices 1.0 and 2.0; the services on slice 2.0.
Figures harness_round(int services) {
  Figures f;
  duza::test::OsmBox::run("errorReboot \"0\"\n", "5", [&](duza::test::OsmBox& box) {
    box.until(duza::duza_osm_cairn_replay_complete.id);
    duza::test::CorralClient corral(5);
    if (!corral.pump_until([&] { return duza::osmapi_IsOsmPresent(corral.g); }))
      return (void)std::printf("harness: OSM.5 never came\n");
    const duza::osmTte_t ttes[2] = {{1, 0}, {2, 0}};
    start_standin_slices(box, ttes);
    if (!corral.pump_until([&] { return g_requests[0] >= kResetRequests && g_requests[1] >= kResetRequests; }, 10000))
      return (void)std::printf("harness: the slices were not reset (%zu and %zu requests)\n", g_requests[0].load(),
                               g_requests[1].load());
    const Clock::time_point t0 = Clock::now();
    push_rows(corral, services, ttes);
    if (!corral.pump_until([&] { return g_configured[0] + g_configured[1] >= size_t(services); }, 600000))
      return (void)std::printf("harness: %zu and %zu services configured\n", g_configured[0].load(),
                               g_configured[1].load());
    f.seconds = seconds_since(t0);
    f.onSlice[0] = g_configured[0];
    f.onSlice[1] = g_configured[1];
    f.services = f.onSlice[0] + f.onSlice[1];
    f.ok = true;
  });
  return f;
}

// A harness round in a process of its own, as each test of the harness
// has its fresh kernel.
Figures harness(int services) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const Figures f = harness_round(services);
    (void)!::write(pipe[1], &f, sizeof f);
    ::_exit(0);
  }
  ::close(pipe[1]);
  Figures f;
  if (::read(pipe[0], &f, sizeof f) != sizeof f) f = {};
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return f;
}

double rate(size_t services, double seconds) { return seconds > 0 ? double(services) / seconds : 0; }

// `f` timed from its first push (or request) that reached a slice.
Figures from_first_push(Figures f) {
  f.seconds = f.pushSeconds;
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf("%s: %zu services configured in %.2f s, %.0f per second (configures seen on slice 1.0: %zu; 2.0: %zu)\n",
              what, f.services, f.seconds, rate(f.services, f.seconds), f.onSlice[0], f.onSlice[1]);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGINT, interrupted);
  ::signal(SIGTERM, interrupted);
  int vSwitches = 5, services = 100;
  const bool sideBySide = argc > 1 && std::string(argv[argc - 1]) == "side-by-side";
  const int scaleArgs = argc - 1 - (sideBySide ? 1 : 0);
  if (scaleArgs > 1 || (scaleArgs == 1 && (std::sscanf(argv[1], "%dx%d", &vSwitches, &services) != 2 || vSwitches < 1 ||
                                           vSwitches > 16 || services < 1))) {
    std::fprintf(stderr, "usage: osm_box_bench [<vSwitches (1 to 16)>x<services>] [side-by-side]\n");
    return 2;
  }
  std::printf("%d vSwitches x %d services, %d real services and %d groups each, on two stand-in slices%s\n", vSwitches,
              services, kRealServices, kGroups,
              sideBySide ? ", each vSwitch's rows from a process of their own, side by side" : "");
  const Figures before = harness(services);
  print("harness (one vSwitch, no box), before", before);
  Figures replayed;
  double replayAfter = 0;
  const Figures box = run_box(vSwitches, services, sideBySide, replayed, replayAfter);
  if (box.rows > 0)
    std::printf(
        "box: every vSwitch's stack up %.2f s after ready; %ld rows asked for through the broker in %.2f s, the "
        "first service row taken after %.2f s\n",
        box.stackSeconds, box.rows, box.rowsSeconds, box.firstRowSeconds);
  print("box, from the first row asked for", box);
  if (box.rows > 0) print("box, from the first push that reached a slice", from_first_push(box));
  if (replayed.services > 0) {
    std::printf("box, steward killed: the first request of its new OSMs reached a slice after %.2f s\n", replayAfter);
    print("box, replayed, from that request", replayed);
    print("box, replayed, from its first push after the slices' resets", from_first_push(replayed));
  }
  const Figures after = harness(services);
  print("harness (one vSwitch, no box), after", after);
  if (!before.ok || !after.ok || box.rows == 0) return 1;
  const double bare = (rate(services, before.seconds) + rate(services, after.seconds)) / 2;
  const size_t configured = box.services;
  for (const auto& [from, count, seconds] :
       {std::tuple{"the first row asked for", configured, box.seconds},
        std::tuple{"the first push that reached a slice", configured, box.pushSeconds},
        std::tuple{"the replay's first request", replayed.services, replayed.seconds},
        std::tuple{"the replay's first push", replayed.services, replayed.pushSeconds}}) {
    const double boxRate = rate(count, seconds);
    std::printf("ratio, from %s: the box's %.0f services/s to the harness's %.0f: %.3f (goal at least 0.333)%s\n", from,
                boxRate, bare, boxRate / bare, box.ok ? "" : ", of the services that were configured");
  }
  return box.ok && replayed.ok ? 0 : 1;
}
