// What the benchmarks of the event raiser (trap_raiser) share on the host:
// a bench module in the box profile, the rounds asked of the raiser through
// the box's flash volume, and the report of its lines
// "<side> <events sent> <events taken> <seconds>" (the sides "trap" and
// "bare" alternating, the first round the warm-up).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"

namespace bench::raiser {

// Tells why `bench` failed, with the box's log and standard error when a box
// ran; 1, the benchmark's exit code.
inline int fail(const char* bench, const std::string& why, const appmgr::test::BoxRun* box = nullptr) {
  std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
  if (box)
    std::fprintf(stderr, "the box's log:\n%s\nits standard error:\n%s\n", box->box_log().substr(0, 6000).c_str(),
                 box->stderr_text().substr(0, 2000).c_str());
  return 1;
}

// A fresh root named `name` under the temporary directory, with its flash
// volume and op's account (systemAdmin), made by the account tool `script`
// running `program`.
inline std::filesystem::path box_root(const std::string& name, const std::string& program, const std::string& script) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "card0" / "ftl0");
  appmgr::test::output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" + program + " " + script + " --root " +
                          root.string() + " --create --stdin op systemAdmin");
  return root;
}

// "--events N" and "--rounds R" of the command line into `events` and
// `rounds` (each kept when not given); false unless N >= 256 and R >= 1.
inline bool read_arguments(int argc, char** argv, int& events, int& rounds) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--events") events = std::atoi(argv[i + 1]);
    if (name == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  return events >= 256 && rounds >= 1;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The profile lines of the bench module `module` (card 0, an arena of 32 MB)
// running `program`.
inline std::string module_lines(const std::string& module, const std::string& program) {
  return "module." + module + ".cards = 0\nmodule." + module + ".arena = 32M\nmodule." + module +
         ".program = " + program + "\n";
}

// Asks the raiser for `rounds` rounds after the warm-up, `events` events a
// side each, `pauseMs` after each side's round, and waits up to `seconds`
// for its last line; its lines, or empty when it did not finish (or failed:
// the lines are printed).
inline std::string run_rounds(const std::filesystem::path& root, int rounds, int events, int pauseMs = 0,
                              int seconds = 1800) {
  const std::filesystem::path flash = root / "card0" / "ftl0";
  std::ofstream(flash / "trapbench.go") << rounds + 1 << " " << events << " " << pauseMs << "\n";
  std::string lines;
  const bool done = appmgr::test::eventually(
      [&] {
        std::ifstream in(flash / "trapbench.out");
        lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return lines.find("done\n") != std::string::npos || lines.find("failed") != std::string::npos;
      },
      seconds);
  if (done && lines.find("failed") == std::string::npos) return lines;
  std::fprintf(stderr, "the raiser's rounds did not end: %s\n", lines.c_str());
  return "";
}

struct Figures {
  double trap = 0, bare = 0;  // the medians of each side's events per second
  double ratio = 0;           // the median of the rounds' ratios trap / bare
  bool lost = false;          // a side took fewer events than were sent
};

// Prints each round's two rates (the warm-up apart from the figures) and
// the medians, `trap` and `bare` naming the sides.
inline Figures report_rounds(const std::string& lines, const char* trap, const char* bare) {
  std::map<std::string, std::vector<double>> rates;
  std::vector<double> ratios;
  Figures figures;
  std::istringstream in(lines);
  std::printf("round  side  events/s (events sent, taken, seconds)\n");
  for (int line = 0;; ++line) {
    std::string side;
    long sent = 0, taken = 0;
    double seconds = 0;
    if (!(in >> side) || side == "done" || !(in >> sent >> taken >> seconds)) break;
    figures.lost = figures.lost || taken != sent;
    const double rate = seconds > 0 ? double(taken) / seconds : 0;
    const int round = line / 2;
    std::printf("%5s  %-4s  %10.0f (%ld, %ld, %.3f)\n", round ? std::to_string(round).c_str() : "warm", side.c_str(),
                rate, sent, taken, seconds);
    if (round == 0) continue;
    rates[side].push_back(rate);
    if (line % 2 == 1) {
      const double t = rates["trap"].back(), b = rates["bare"].back();
      ratios.push_back(b > 0 ? t / b : 0);
    }
  }
  figures.trap = median(rates["trap"]);
  figures.bare = median(rates["bare"]);
  figures.ratio = median(ratios);
  std::printf("median events per second: %s %.0f, %s %.0f\n", trap, figures.trap, bare, figures.bare);
  std::printf("ratio %s / %s, median of the rounds' ratios: %.3f (goal: at least 0.9: %s)\n", trap, bare, figures.ratio,
              figures.ratio >= 0.9 ? "met" : "missed");
  return figures;
}

}  // namespace bench::raiser
