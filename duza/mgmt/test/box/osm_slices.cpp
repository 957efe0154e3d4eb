// The subscriber manager's stand-in for the forwarding support in the box, a
// test module: its "SCP", which roster has started on a slice for each
// vSwitch given a share of it, runs the slice's stand-in fast path
// "RD.<vSwitch>.<slot>", which announces the slice to the vSwitch's OSM and
// answers every request, holding its answers while "/ftl0/hold" exists on
// the slice's card. The fast path's lines, "<slot>.<engine index> <line>",
// go to "/ftl0/slices.log" there; once the test writes "/ftl0/end_slice"
// there, the fast path is ended ("<slot>.<engine index> ended") and its SCP
// stays. The statistics records that the test writes into "/ftl0/report"
// there, one a line ("<report number in hex> <tag> <word> ..."), are sent
// by the fast path as one report of each number, in the order of their
// first lines, and the file is removed. Each program segment the fast path
// fetches from the policy compiler is written whole into
// "/ftl0/<handle as eight hex digits>.tcl" there. The fast path, SCP's
// child as the forwarding support's is, registers the command
// "S<vSwitch>_standin_showSlice" with its card's shell daemon, which prints
// "stand-in slice <slot>.<engine index> of vSwitch <vSwitch>" where the
// fast path prints (SCP's output, the box log); SCP runs each line the test
// writes into "/ftl0/shell" there through that daemon ("shell <line>
// <status>").

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "box_calls.h"
#include "duza/mgmt/osm_standin_slice.h"
#include "duza/system/util/oasputil.h"
#include "loadmod/lmdef.h"
#include "osm_names.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "sim_box.h"
#include "utils/app.h"
#include "utils/dispatch.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"
#include "utils/shell.h"

namespace osm_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/slices.log"); }

// The fast path's lines, "<slice> <line>", through a descriptor of its own
// that stays open (its death closes it): it writes several lines a request,
// and opening and closing the log for each was most of a slice's own work.
std::function<void(const std::string&)> slice_log(const std::string& slice) {
  auto fd = std::make_shared<int>(-1);
  return [slice, fd](const std::string& line) {
    if (*fd < 0) *fd = ose::open("/ftl0/slices.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
    const std::string text = slice + " " + line + "\n";
    ose::write(*fd, text.data(), text.size());
  };
}

bool exists(const char* path) {
  ose::Stat st;
  return ose::stat(path, &st) == 0;
}

// Whether the file `path` holds exactly `text`.
bool holds(const char* path, const std::string& text) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  std::string held(text.size() + 1, '\0');  // a byte more: a longer file is not the text
  ssize_t got = 0;
  for (ssize_t n; got < ssize_t(held.size()) && (n = ose::read(fd, held.data() + got, held.size() - size_t(got))) > 0;)
    got += n;
  ose::close(fd);
  return got == ssize_t(text.size()) && held.compare(0, text.size(), text) == 0;
}

// The program segment `handle` fetched whole, into its file; the same
// program fetched again (its service configured again) leaves the file as
// it is: truncating a file that holds data costs its write-back at close.
void keep_program(uint32_t handle, const std::string& program) {
  char path[32];
  std::snprintf(path, sizeof path, "/ftl0/%08x.tcl", unsigned(handle));
  if (holds(path, program)) return;
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  if (fd < 0) return log(std::string("cannot write ") + path);
  if (ose::write(fd, program.data(), program.size()) != ssize_t(program.size())) log(std::string("short ") + path);
  ose::close(fd);
}

// The reports of the records in `text`, in the order of their first lines.
std::vector<ose::SIGNAL*> reports_of(const std::string& text, uint32_t slot, uint32_t engineIndex) {
  std::vector<ose::SIGSELECT> order;
  std::map<ose::SIGSELECT, std::vector<duza::test::StatsRecord>> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    ose::SIGSELECT number = 0;
    duza::test::StatsRecord record{};
    if (!(fields >> std::hex >> number >> std::dec >> record.tag)) continue;
    for (uint32_t word = 0; fields >> word;) record.words.push_back(word);
    if (records.count(number) == 0) order.push_back(number);
    records[number].push_back(record);
  }
  std::vector<ose::SIGNAL*> reports;
  for (ose::SIGSELECT number : order)
    reports.push_back(duza::test::stats_report(number, slot, engineIndex, records[number]));
  return reports;
}

// Hands the reports of "/ftl0/report", if it is there, to the fast path.
void send_reports(ose::PROCESS fastPath, uint32_t slot, uint32_t engineIndex) {
  for (ose::SIGNAL* report : reports_of(take_file("/ftl0/report"), slot, engineIndex)) ose::send(&report, fastPath);
}

// What the slice's command shows: the slice and its vSwitch, set once SCP
// knows them (a module runs the SCP of one vSwitch in the box tests).
std::string g_shown;

int show_slice(int, char**) {
  utils::fdprintf(1, "%s\n", g_shown.c_str());
  return 0;
}

// Runs every line of "/ftl0/shell" through the card's shell daemon and
// removes the file.
void run_shell_commands() {
  std::istringstream lines(take_file("/ftl0/shell"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) log("shell " + line + " " + std::to_string(cairn::box_test::run_shell_command(line.c_str())));
}

void scp_main(int, char**) {
  uint8_t subscriber = 0;
  if (duza::oasputil_getSubIdFromEnv(&subscriber) == 0) {
    log("no vSwitch");
    box_test::idle();
  }
  const uint32_t slot = duza::oasputil_GetSlotId();
  const uint32_t engineIndex = utils::platGetSlice(utils::platGetInfoWait());
  const std::string slice = std::to_string(slot) + "." + std::to_string(engineIndex);
  const ose::PROCESS scp = ose::current_process();
  char name[32];
  std::snprintf(name, sizeof name, "RD.%u.%u", unsigned(subscriber), unsigned(slot));
  g_shown = "stand-in slice " + slice + " of vSwitch " + std::to_string(subscriber);
  // The fast path is SCP's child, as the forwarding support's is, and
  // registers the slice's command.
  utils::Dispatcher* dispatcher = nullptr;
  utils::Application* application = nullptr;
  if (utils::dispatch_Init(&dispatcher) != 0 || utils::app_Init(dispatcher, &application) != 0) {
    log("no application");
    box_test::idle();
  }
  const ose::PROCESS fastPath = utils::app_SpawnChild(
      application, ose::OS_PRI_PROC, name,
      [=] {
        const std::string command = "S" + std::to_string(subscriber) + "_standin_showSlice";
        utils::shell_add_cmd_bindProxy(command.c_str(), command.c_str(), "Show the stand-in slice", show_slice, "pid",
                                       0, 0, 0);
        duza::test::run_standin_fast_path(
            subscriber, slot, engineIndex, slice_log(slice), [] { return exists("/ftl0/hold"); }, scp, keep_program);
      },
      16384, 20, 0, 0, nullptr, 0, 0, utils::APP_CALLBACK, nullptr);
  ose::set_env(fastPath, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
  ose::set_env(fastPath, "VAZI_REALM", "0");
  ose::start(fastPath);
  while (!exists("/ftl0/end_slice")) {
    send_reports(fastPath, slot, engineIndex);
    run_shell_commands();
    ose::delay(200);
  }
  ose::kill_proc(fastPath);
  log(slice + " ended");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(scp_main, VAZI_ANCHOR_ADDRESS + 0x30, "SCP", "1.0", 0, scp_main, 32768, 20, 0, 0x40000,
            vazi_default_sigsizes, 0, 0, "SCP.%s.%l");

}  // namespace osm_box
