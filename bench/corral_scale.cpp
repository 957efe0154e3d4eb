// Virtual services at scale, run by hand: in the default box with the fake
// agent in anvil's place, vSwitches made through roster and, in each, hosts,
// real services, groups of ten and L4FULCRUM services created through the
// real broker by sixteen client processes (corral_scale_module.cpp). For each
// scale it prints the time to configure the rows and the rows per second,
// the time until every service is enabled in the agent, and, after corral's
// module is killed, the time until every vSwitch's corral has ended its
// replays (0xa19 sent) and every service is enabled in the agent again; the
// resident sizes of corral's and the broker's modules (of corral, the part
// in the box's arena apart) and corral's per vSwitch. The time per row of
// each scale is set beside the first's, the replay's time and what corral's
// memory grew by with each vSwitch beyond the first scale's beside ten
// vSwitches': the ratios stay near 1 when nothing grows with the rows
// already made or with the square of the vSwitches. The profile has the
// arenas README.md gives a box of a hundred vSwitches.
//
//   corral_scale [--debug] [--set <key>=<value> ...] [<vSwitches>x<services> ...]
//
// --debug keeps each run's root, with roster's state changes and corral's
// debug lines in card 0's "/ftl0/corral_scale.events" and ".debug"; --set
// changes a key of the profile (an empty value takes it out).
// Each vSwitch gets ten hosts and real services per service and a group per
// service; without scales the run takes 1x100, 10x100, 50x100 and 100x100.

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/ktc_parser.h"
#include "appmgr/profile.h"
#include "box_fixture.h"
#include "default_box.h"
#include "ose/arena.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;

// The box of the run, killed when the run is interrupted.
pid_t g_box = 0;

void interrupted(int) {
  if (g_box > 0) ::kill(g_box, SIGKILL);
  ::_exit(3);
}

struct Scale {
  int vSwitches = 0, services = 0;
};

// The arenas README.md gives a box of a hundred vSwitches of a hundred
// services each ("A box of a hundred vSwitches"), beside the default
// profile's own for corral and fulcrum.
const std::map<std::string, std::string> kHundredVSwitches = {
    {"module.strata.arena", "320M"},  {"module.steward.arena", "224M"}, {"module.cairn.arena", "160M"},
    {"module.bedrock.arena", "160M"}, {"module.appMgr.arena", "48M"},   {"module.roster.arena", "32M"},
    {"module.kiosk.arena", "48M"},    {"module.portico.arena", "16M"},  {"module.snmp.arena", "16M"},
    {"module.vigil.arena", "16M"},    {"module.tessera.arena", "16M"},  {"module.loom.arena", "16M"},
    {"module.tandem.arena", "16M"},   {"module.helm.arena", "16M"},     {"module.conduit.arena", "16M"},
};

// The default profile with the benchmark's module in anvil's place, without
// the operator's terminals (their ports are the machine's), with the
// system card's 1 GiB that more than five vSwitches ask for, the arenas of
// kHundredVSwitches and then `settings` ("<key>=<value>"; an empty value
// takes the key out): each replaces the default's line of its key, or is
// added.
std::string profile(const std::vector<std::string>& settings) {
  std::map<std::string, std::string> set = kHundredVSwitches;
  set["card.0.memory"] = "1024M";
  set["module.anvil.start"] = "";
  set["module.kiosk.start"] = "";
  set["module.anvil.arena"] = "64M";
  set["module.anvil.program"] = CORRAL_SCALE_PEER;
  for (const std::string& s : settings) set[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
  std::istringstream lines(appmgr::default_profile_text());
  std::string text, given;
  for (std::string line; std::getline(lines, line);) {
    const auto key = set.find(line.substr(0, line.find_first_of(" =")));
    if (key == set.end() || !key->second.empty()) text += line + "\n";
  }
  for (const auto& [key, value] : set)
    if (!value.empty()) given.append(key).append(" = ").append(value).append("\n");
  return appmgr::test::with_lines(text, given);
}

// A root whose flash lets the agent library's end of replays and roster's
// state changes leave their modules for the probe, and with `debug`
// corral's debug lines; it asks for `scale`.
fs::path makeRoot(const Scale& scale, bool debug) {
  char pattern[] = "/tmp/corral-scale-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "card0" / "ftl0");
  std::ofstream(root / "card0" / "ftl0" / "cfgUtil")
      << appmgr::kKtcParserFilterKeys
      << "FILTER_PROFILE_1 \"corralScale 62\"\n"
         "FILTER_RULE_1 \"corralScale 100 1 0 8 290010\"\n"
         "FILTER_RULE_2 \"corralScale 101 1 0 8 22000f\"\n"
      << (debug ? "FILTER_RULE_3 \"corralScale 102 1 0 8 310001\"\n" : "");
  std::ofstream(root / "card0" / "ftl0" / "scale") << scale.vSwitches << " " << scale.services << "\n";
  return root;
}

// The figures "<word> <value>" the module wrote so far.
std::map<std::string, double> figures(const BoxRun& box) {
  std::istringstream in(box.volume_file(0, "corral_scale.txt"));
  std::map<std::string, double> found;
  std::string word;
  double value;
  while (in >> word >> value) found[word] = value;
  return found;
}

// The resident kilobytes of the Linux process `pid`: all, and the part in
// the box's arena (its shared mapping).
std::pair<long, long> residentKb(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  long all = 0, arena = 0;
  bool inArena = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.find('-') != std::string::npos && line.find(' ') > line.find('-') && std::isxdigit(line[0])) {
      const unsigned long start = std::stoul(line.substr(0, line.find('-')), nullptr, 16);
      inArena = start >= ose::arena::kBase && start < ose::arena::kBase + ose::arena::kMaxSize;
    } else if (line.rfind("Rss:", 0) == 0) {
      const long kb = std::atol(line.c_str() + 4);
      all += kb;
      if (inArena) arena += kb;
    }
  }
  return {all, arena};
}

// Whether the box ended (it refused its profile, or failed).
bool ended(const BoxRun& box) {
  int status = 0;
  return ::waitpid(box.pid(), &status, WNOHANG) == box.pid();
}

struct Run {
  bool ok = false;
  double vSwitchesMs = 0, configuredMs = 0, rows = 0, activeMs = 0, restartedMs = 0, replayedMs = 0, activeAgainMs = 0;
  std::pair<long, long> corral, broker, corralAfter;
};

void printMemory(const char* when, const Run& run, const Scale& scale, std::pair<long, long> corral) {
  std::printf(
      "  %s: corral resident %.1f MiB (%.1f in the arena, %.1f of its own), %.1f KiB per vSwitch; broker %.1f MiB\n",
      when, corral.first / 1024.0, corral.second / 1024.0, (corral.first - corral.second) / 1024.0,
      double(corral.first) / scale.vSwitches, run.broker.first / 1024.0);
}

// With `debug`, the root is kept for a look into the run.
Run runScale(const Scale& scale, const std::vector<std::string>& settings, bool debug) {
  const fs::path root = makeRoot(scale, debug);
  if (debug) std::printf("%dx%d: the root %s is kept\n", scale.vSwitches, scale.services, root.c_str());
  Run run;
  {
    BoxRun box{profile(settings), {}, appmgr::test::Output::files, root};
    g_box = box.pid();
    // No more than an hour per phase.
    const bool configured = eventually(
        [&] {
          if (ended(box)) return true;
          const auto f = figures(box);
          return f.count("active") || box.volume_file(0, "corral_scale.txt").rfind("refused", 0) == 0;
        },
        3600);
    const auto f = figures(box);
    if (!configured || !f.count("active")) {
      std::printf("%dx%d: not configured: %s\n", scale.vSwitches, scale.services,
                  box.volume_file(0, "corral_scale.txt").c_str());
      std::fputs(box.stderr_text().substr(0, 4000).c_str(), stdout);
      if (!debug) fs::remove_all(root);
      return run;
    }
    run.vSwitchesMs = f.at("vswitches_ms");
    run.configuredMs = f.at("configured_ms");
    run.rows = f.at("rows");
    run.activeMs = f.at("active_ms");
    run.corral = residentKb(box.module_pid("corral"));
    run.broker = residentKb(box.module_pid("cairn"));
    std::ofstream(root / "card0" / "ftl0" / "kill") << "go\n";
    eventually([&] { return fs::exists(root / "card0" / "ftl0" / "killing"); }, 60);
    ::kill(box.module_pid("corral"), SIGKILL);
    const bool again = eventually([&] { return ended(box) || figures(box).count("active_again"); }, 3600) &&
                       figures(box).count("active_again");
    const auto g = figures(box);
    run.restartedMs = again ? g.at("restarted_ms") : -1;
    run.replayedMs = again ? g.at("replayed_ms") : -1;
    run.activeAgainMs = again ? g.at("active_again_ms") : -1;
    run.corralAfter = residentKb(box.module_pid("corral"));
    run.ok = again && f.at("active") == double(scale.vSwitches) * scale.services;
    if (f.at("active") != double(scale.vSwitches) * scale.services)
      std::printf("vSwitches short of services in the agent (id:services):%s",
                  box.volume_file(0, "corral_scale.short").c_str());
    if (!run.ok)
      std::printf("%dx%d: services enabled %.0f, after the kill %.0f, replays ended %.0f\n", scale.vSwitches,
                  scale.services, f.at("active"), g.count("active_again") ? g.at("active_again") : -1,
                  g.count("replayed") ? g.at("replayed") : -1);
  }
  if (!debug) fs::remove_all(root);
  return run;
}

// The command line's options and scales; false, with the usage printed,
// for one it does not take.
bool parseArguments(int argc, char** argv, std::vector<std::string>& settings, bool& debug,
                    std::vector<Scale>& scales) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--debug") {
      debug = true;
      continue;
    }
    if (arg == "--set" && i + 1 < argc && std::string(argv[i + 1]).find('=') != std::string::npos) {
      settings.push_back(argv[++i]);
      continue;
    }
    Scale s;
    if (std::sscanf(arg.c_str(), "%dx%d", &s.vSwitches, &s.services) != 2 || s.vSwitches < 1 || s.services < 1) {
      std::fprintf(stderr, "usage: corral_scale [--debug] [--set <key>=<value> ...] [<vSwitches>x<services> ...]\n");
      return false;
    }
    scales.push_back(s);
  }
  if (scales.empty()) scales = {{1, 100}, {10, 100}, {50, 100}, {100, 100}};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Each scale's lines as they come: a full run takes long.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGINT, interrupted);
  ::signal(SIGTERM, interrupted);
  std::vector<std::string> settings;
  bool debug = false;
  std::vector<Scale> scales;
  if (!parseArguments(argc, argv, settings, debug, scales)) return 2;
  // The time per row set beside the first scale's; the replay's time and
  // what corral's memory grew by with each vSwitch beyond the first scale's
  // beside those of the scale of ten vSwitches (the first that has them
  // when none has ten). The growth leaves out what the module holds for no
  // vSwitch, which the resident size per vSwitch spreads over them.
  double firstUsPerRow = 0, tenReplayMs = 0, tenGrowthKb = 0;
  long firstKb = 0;
  int firstVSwitches = 0, failed = 0;
  for (const Scale& scale : scales) {
    const Run run = runScale(scale, settings, debug);
    if (run.rows == 0) {
      ++failed;
      continue;
    }
    const double usPerRow = run.configuredMs * 1000 / run.rows;
    const double replayMs = (run.replayedMs - run.restartedMs) / scale.vSwitches;
    if (firstUsPerRow == 0) {
      firstUsPerRow = usPerRow;
      firstKb = run.corralAfter.first;
      firstVSwitches = scale.vSwitches;
    }
    const int added = scale.vSwitches - firstVSwitches;
    const double growthKb = added > 0 ? double(run.corralAfter.first - firstKb) / added : 0;
    if (tenReplayMs == 0 || scale.vSwitches == 10) tenReplayMs = replayMs;
    if (added > 0 && (tenGrowthKb == 0 || scale.vSwitches == 10)) tenGrowthKb = growthKb;
    std::printf("%d vSwitches made in %.1f s\n", scale.vSwitches, run.vSwitchesMs / 1000);
    std::printf(
        "%d vSwitches x %d services (%.0f rows): configured in %.1f s, %.0f rows/s, %.1f us per row "
        "(ratio to the first scale %.2f); every service enabled in the agent at %.1f s\n",
        scale.vSwitches, scale.services, run.rows, run.configuredMs / 1000, run.rows * 1000 / run.configuredMs,
        usPerRow, usPerRow / firstUsPerRow, run.activeMs / 1000);
    std::printf(
        "  corral's module killed: the last corral started again at %.1f s; every corral's replays ended at %.1f s "
        "(%.1f s after, %.0f ms per vSwitch, ratio to ten vSwitches' %.2f), every service in the agent again at "
        "%.1f s (%.1f s after)\n",
        run.restartedMs / 1000, run.replayedMs / 1000, (run.replayedMs - run.restartedMs) / 1000, replayMs,
        replayMs / tenReplayMs, run.activeAgainMs / 1000, (run.activeAgainMs - run.restartedMs) / 1000);
    printMemory("configured", run, scale, run.corral);
    printMemory("replayed", run, scale, run.corralAfter);
    if (added > 0)
      std::printf(
          "  corral's memory grew by %.1f KiB per vSwitch beyond the first scale's %d, ratio to ten "
          "vSwitches' %.2f\n",
          growthKb, firstVSwitches, growthKb / tenGrowthKb);
    failed += !run.ok;
  }
  return failed != 0;
}
