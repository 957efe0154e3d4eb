// The load module of the virtual-services scale benchmark, in anvil's place
// on the default box: the fake agent "anvil" with its virtual-services
// service; a probe that notes, per vSwitch, the latest end of its corral's
// replays (the agent library's "replay done", raised once the replay that
// brings 0xa19 finished); and sixteen makers that share the vSwitches "s1" to
// "s<n>" the file "/ftl0/scale" asks for ("<vSwitches> <services>"). Each
// maker makes its vSwitches through the broker (roster has their nine
// processes started; the makers ask for them side by side) and in each,
// through the broker: hosts h1.. (ten per
// service), a real service r<i> per host (port 80), groups g<j> of ten real
// services and the L4FULCRUM services v<j> over them (TCP 80). A row that
// the vSwitch's corral answers busy (it is still starting) is asked again.
//
// The conductor writes "/ftl0/corral_scale.txt": once every row is answered
// and every service is enabled in the agent, the times to make the
// vSwitches and to configure the rows, and the rows; then, once the file
// "/ftl0/kill" exists (the driver kills corral's module once the conductor
// wrote "/ftl0/killing"), the time until every vSwitch's corral ended its
// replays again and the agent, which dropped each vSwitch's objects at its
// corral's end, has every service enabled again.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "corral_scale_tables_tables.h"
#include "evtMgr/evtmgr_signals.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "loadmod/signals/event_signals.h"
#include "mgmt_box.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "roster/vswitch_request.h"
#include "round_trips.h"
#include "sim_box.h"

namespace corral_scale {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kReplayDone = 0x290010;
// roster's state changes of its processes, written with their times to
// "/ftl0/corral_scale.events" for the one who looks into a slow run.
constexpr uint32_t kRosterStates = 0x22000f;
// corral's debug lines, written the same way to "/ftl0/corral_scale.debug"
// when the driver's root lets them leave their module.
constexpr uint32_t kDebugLine = 0x310001;
constexpr int kMakers = 16;
constexpr const char* kFigures = "/ftl0/corral_scale.txt";

// What the run asks for, read from "/ftl0/scale".
int g_vSwitches = 0, g_services = 0;

// The makers' progress: the vSwitches made (their ids, by number from 1),
// the next vSwitch to make and to configure, the makers done, the rows
// answered, the first refusal.
std::map<int, uint32_t> g_ids;
int g_nextVSwitch = 0, g_nextConfigured = 0, g_makersDone = 0;
long g_rowsMade = 0;
std::string g_refused;

// Per vSwitch id: when its corral last ended its replays; when roster last
// saw a corral process started (its create answered).
std::map<uint32_t, Clock::time_point> g_replayed;
Clock::time_point g_corralStarted;

// When the first vSwitch was asked for, when the last was answered (the
// rows are asked for from then on), when the latest row was answered.
Clock::time_point g_firstAsked, g_vSwitchesMade, g_lastRow;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

bool exists(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd >= 0) ose::close(fd);
  return fd >= 0;
}

void readScale() {
  char text[64] = {};
  const int fd = ose::open("/ftl0/scale", ose::EFS_O_RDONLY);
  if (fd < 0) return;
  ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  char* rest = nullptr;
  g_vSwitches = int(std::strtol(text, &rest, 10));
  g_services = int(std::strtol(rest, nullptr, 10));
}

void anvil_main(int, char**) {
  static const bool ported = [] {
    box_test::addSimPorts(box_test::agent(),
                          std::string(hal::kHalPortService) + ":" + std::to_string(hal::kHalPortServiceBase));
    return true;
  }();
  (void)ported;
  box_test::agent().run();
}

std::string text_at(ose::SIGNAL* sig, uint32_t at, uint32_t most) {
  const uint32_t size = ose::sigsize(&sig);
  if (size <= at) return {};
  const char* text = reinterpret_cast<const char*>(sig) + at;
  return std::string(text, ose::text_length(sig, at, std::min(most, size - at)));
}

// The texts of `sig` from `at`, its other bytes as dots.
std::string printable(ose::SIGNAL* sig, uint32_t at) {
  std::string text;
  const char* bytes = reinterpret_cast<const char*>(sig);
  for (uint32_t i = at; i < ose::sigsize(&sig); ++i) text += std::isprint(uint8_t(bytes[i])) ? bytes[i] : '.';
  return text;
}

void probe_main(int, char**) {
  ose::PROCESS evtMgr = 0;
  while (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &evtMgr, nullptr)) ose::delay(100);
  for (uint32_t id : {kReplayDone, kRosterStates, kDebugLine}) evtMgr::register_observer(evtMgr, id);
  const Clock::time_point t0 = Clock::now();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const std::string name = ose::get32(sig, 0) == evtMgr::EVT_MGR_EVENT && ose::sigsize(&sig) >= EVT_HEADER_BYTES
                                 ? text_at(sig, EVT_OFF_NAME, 20)
                                 : "";
    const uint32_t id = name.empty() ? 0 : ose::get32(sig, EVT_OFF_ID);
    if (id == kRosterStates) {
      box_test::log(std::to_string(long(ms_since(t0))) + " " + printable(sig, EVT_HEADER_BYTES) + "\n",
                    "/ftl0/corral_scale.events");
      // "State change (<old> -> <new>) for <entry>:...": a state's name
      // takes 16 bytes.
      if (text_at(sig, EVT_HEADER_BYTES + 16, 16) == "STARTED" && text_at(sig, EVT_HEADER_BYTES + 32, 32) == "corral")
        g_corralStarted = Clock::now();
    } else if (name.rfind("corral.", 0) == 0 && id == kDebugLine) {
      box_test::log(std::to_string(long(ms_since(t0))) + " " + name + " " + printable(sig, EVT_HEADER_BYTES) + "\n",
                    "/ftl0/corral_scale.debug");
    } else if (name.rfind("corral.", 0) == 0 && id == kReplayDone) {
      g_replayed[uint32_t(std::strtoul(name.c_str() + std::strlen("corral."), nullptr, 10))] = Clock::now();
    }
    ose::free_buf(&sig);
  }
}

// The services the agent holds, over every vSwitch: corral enables a
// service by adding it to the agent.
int enabledServices() {
  size_t n = 0;
  for (const auto& [id, vSwitch] : box_test::agent().corral.vSwitches) n += vSwitch.services.size();
  return int(n);
}

// Notes the first refusal: of the row `row` of the vSwitch `vSwitch`.
// The vSwitches whose corral has fewer services in the agent than asked,
// as "<id>:<services>" each.
std::string shortVSwitches() {
  std::string text;
  for (const auto& [n, id] : g_ids) {
    const auto& held = box_test::agent().corral.vSwitches;
    const auto found = held.find(uint8_t(id));
    const size_t services = found == held.end() ? 0 : found->second.services.size();
    if (services < size_t(g_services)) text += " " + std::to_string(id) + ":" + std::to_string(services);
  }
  return text;
}

void refuse(const std::string& vSwitch, const std::string& row, cairn::cairn_err code) {
  if (!g_refused.empty()) return;
  g_refused = vSwitch;
  g_refused += " ";
  g_refused += row;
  g_refused += " ";
  g_refused += std::to_string(code);
}

// The vSwitch `name` made through the broker, asked again while roster does
// not serve it yet: its id, 0 when refused.
uint32_t makeVSwitch(const std::string& name) {
  for (int tries = 0; tries < 600; ++tries, ose::delay(200)) {
    const uint32_t answer =
        roster::box_test::vSwitchRequest(cairn::CAIRN_CREATE, name, cairn::cairn_NamedIndex_t::kNoIndex);
    if ((answer & 0xFF) == 0) return answer >> 8;
  }
  refuse(name, "itself", cairn::CAIRN_APP_UNAVAILABLE);
  return 0;
}

std::string address(int net, int i) {
  return "10." + std::to_string(net) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// The answer to the request `make` sends through the broker, sent again
// while the vSwitch's process answers that it is busy (still starting).
template <class Make>
cairn::cairn_err whenServed(Make make) {
  cairn::cairn_err code;
  for (int tries = 0; (code = make()) == cairn::CAIRN_APP_BUSY && tries < 600; ++tries) ose::delay(100);
  return code;
}

// The rows of one vSwitch, through the broker; false at the first refusal.
bool configure(const std::string& vSwitch, uint32_t id) {
  const cairn::refp<cairn::cairn_env> in = box_test::inSubRealm(id << 8);
  const int realServices = g_services * 10;
  for (int i = 1; i <= realServices; ++i) {
    const std::string host = "h" + std::to_string(i), ip = address(1, i);
    const cairn::cairn_err code = whenServed([&] {
      return box_test::createRow(tables::smdb_table__Host_Table, in.get(), {host.c_str(), ip.c_str()});
    });
    if (code != cairn::CAIRN_SUCCESS) return refuse(vSwitch, host, code), false;
    ++g_rowsMade, g_lastRow = Clock::now();
  }
  for (int i = 1; i <= realServices; ++i) {
    const std::string rs = "r" + std::to_string(i), host = "h" + std::to_string(i);
    const cairn::cairn_err code = whenServed([&] {
      return box_test::createRow(tables::smdb_table__Real_Svc_Table, in.get(), {rs.c_str(), host.c_str(), "80"});
    });
    if (code != cairn::CAIRN_SUCCESS) return refuse(vSwitch, rs, code), false;
    ++g_rowsMade, g_lastRow = Clock::now();
  }
  const std::string vRouter = vSwitch + ":default";
  for (int j = 1; j <= g_services; ++j) {
    std::string members;
    for (int i = 10 * (j - 1) + 1; i <= 10 * j; ++i) members += (members.empty() ? "r" : "; r") + std::to_string(i);
    const std::string group = "g" + std::to_string(j), vs = "v" + std::to_string(j), vip = address(2, j);
    cairn::cairn_err code = whenServed([&] {
      return box_test::createRow(tables::smdb_table__SG_Table, in.get(),
                                 {group.c_str(), "weightedHash", members.c_str()});
    });
    if (code != cairn::CAIRN_SUCCESS) return refuse(vSwitch, group, code), false;
    ++g_rowsMade, g_lastRow = Clock::now();
    code = whenServed([&] {
      return box_test::createFields(tables::smdb_table__CORRAL, in.get(),
                                    {{0, vs.c_str()},
                                     {1, "L4FULCRUM"},
                                     {2, vRouter.c_str()},
                                     {3, vip.c_str()},
                                     {5, "TCP"},
                                     {6, "80"},
                                     {9, group.c_str()}});
    });
    if (code != cairn::CAIRN_SUCCESS) return refuse(vSwitch, vs, code), false;
    ++g_rowsMade, g_lastRow = Clock::now();
  }
  return true;
}

void maker_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  // The broker builds the vSwitches' table when a request first names it,
  // which teaches the module its id.
  while (cairn::box_test::first_row(tables::smdb_table__subscriberConfig) == cairn::CAIRN_NO_TABLE) ose::delay(200);
  while (g_vSwitches == 0) ose::delay(100);
  // First every vSwitch, then their rows: the two are timed apart. The
  // makers ask for the vSwitches side by side: roster answers each once its
  // processes run (one the broker answers busy is asked again).
  if (g_firstAsked == Clock::time_point{}) g_firstAsked = Clock::now();
  while (g_refused.empty() && g_nextVSwitch < g_vSwitches) {
    const int n = ++g_nextVSwitch;
    const uint32_t id = makeVSwitch("s" + std::to_string(n));
    if (id == 0) break;
    g_ids[n] = id;
    if (g_ids.size() == size_t(g_vSwitches)) g_vSwitchesMade = Clock::now();
  }
  while (g_refused.empty() && g_ids.size() < size_t(g_vSwitches)) ose::delay(20);
  while (g_refused.empty() && g_nextConfigured < g_vSwitches) {
    const int n = ++g_nextConfigured;
    if (!configure("s" + std::to_string(n), g_ids[n])) break;
  }
  ++g_makersDone;
  box_test::idle();
}

// Waits until `done` holds, for `seconds` at most: whether it came.
template <class Done>
bool awaitFor(int seconds, Done done) {
  for (const Clock::time_point t0 = Clock::now(); !done(); ose::delay(20))
    if (ms_since(t0) > seconds * 1000.0) return false;
  return true;
}

void conductor_main(int, char**) {
  while (g_vSwitches == 0) {
    readScale();
    if (g_vSwitches == 0) ose::delay(100);
  }
  const int services = g_vSwitches * g_services;
  const long rows = long(g_vSwitches) * g_services * (10 + 10 + 1 + 1);
  const Clock::time_point t0 = Clock::now();
  // The progress, every 5 s, for the one who watches a long run.
  for (Clock::time_point told = t0; g_makersDone < kMakers; ose::delay(20))
    if (ms_since(told) >= 5000) {
      told = Clock::now();
      bench::write_figures("/ftl0/corral_scale.progress",
                           std::to_string(long(ms_since(t0))) + " ms: " + std::to_string(g_ids.size()) +
                               " vSwitches made, " + std::to_string(g_rowsMade) + " rows, " +
                               std::to_string(enabledServices()) + " services enabled\n");
    }
  const auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  const double vSwitchesMs = ms(g_firstAsked, g_vSwitchesMade), configured = ms(g_vSwitchesMade, g_lastRow);
  if (!g_refused.empty()) return bench::write_figures(kFigures, "refused " + g_refused + "\n"), box_test::idle();
  const bool pushed = awaitFor(120, [&] { return enabledServices() == services; });
  const double active = ms_since(g_vSwitchesMade);
  char text[400];
  std::snprintf(text, sizeof text, "vswitches_ms %.1f\nconfigured_ms %.1f\nrows %ld\nactive_ms %.1f\nactive %d\n",
                vSwitchesMs, configured, rows, active, pushed ? services : enabledServices());
  std::string figures = text;
  if (!pushed) bench::write_figures("/ftl0/corral_scale.short", shortVSwitches() + "\n");
  bench::write_figures(kFigures, figures);

  while (!exists("/ftl0/kill")) ose::delay(50);
  const Clock::time_point killed = Clock::now();
  const size_t ended = box_test::agent().corral.endedVSwitches.size();
  bench::write_figures("/ftl0/killing", "go\n");
  const auto replayedAgain = [&] {
    if (g_replayed.size() < size_t(g_vSwitches)) return false;
    for (const auto& [id, when] : g_replayed)
      if (when < killed) return false;
    return true;
  };
  const bool replayed = awaitFor(3600, replayedAgain);
  const double replayMs = ms_since(killed);
  const double restartMs = std::chrono::duration<double, std::milli>(g_corralStarted - killed).count();
  // Each vSwitch's objects go from the agent when its corral's end is seen;
  // only then do the enabled services count as pushed again.
  const bool again = awaitFor(3600, [&] {
    return box_test::agent().corral.endedVSwitches.size() >= ended + size_t(g_vSwitches) &&
           enabledServices() == services;
  });
  std::snprintf(text, sizeof text,
                "restarted_ms %.1f\nreplayed_ms %.1f\nreplayed %d\nactive_again_ms %.1f\nactive_again %d\n", restartMs,
                replayed ? replayMs : -1.0, int(g_replayed.size()), again ? ms_since(killed) : -1.0, enabledServices());
  bench::write_figures(kFigures, figures + text);
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(anvil_main, At(1), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(probe_main, At(2), "probe", "1.0", 0, probe_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(conductor_main, At(3), "conductor", "1.0", 0, conductor_main, 16384, 20, 0, 65536, vazi_default_sigsizes,
            65536, 0, "%p");
#define CORRAL_SCALE_MAKER(n)                                                                                      \
  VAZI_POCDEF(maker##n, At(4 + (n)), "maker" #n, "1.0", 0, maker_main, 32768, 20, 0, 65536, vazi_default_sigsizes, \
              65536, 0, "%p")
CORRAL_SCALE_MAKER(0);
CORRAL_SCALE_MAKER(1);
CORRAL_SCALE_MAKER(2);
CORRAL_SCALE_MAKER(3);
CORRAL_SCALE_MAKER(4);
CORRAL_SCALE_MAKER(5);
CORRAL_SCALE_MAKER(6);
CORRAL_SCALE_MAKER(7);
CORRAL_SCALE_MAKER(8);
CORRAL_SCALE_MAKER(9);
CORRAL_SCALE_MAKER(10);
CORRAL_SCALE_MAKER(11);
CORRAL_SCALE_MAKER(12);
CORRAL_SCALE_MAKER(13);
CORRAL_SCALE_MAKER(14);
CORRAL_SCALE_MAKER(15);

}  // namespace corral_scale
