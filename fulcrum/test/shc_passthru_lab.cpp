// The vRouter lab with the TCP pass-through probe over its vRouter's stack:
// vrouter_lab's command line and lines (run it with --sock), and
//
//   passthru MODE ADDRESS PORT via TARGET CYCLES
//
// a probe process "shcPassThru" of the vRouter's realm, given a profile of
// MODE (1 handshake, 2 echo, 3 persistent echo) towards ADDRESS:PORT, an
// interval and timeout of 1 s, and a group of the one real server TARGET:
// for each of CYCLES cycles "status <the target's status in the report>"
// ("status 0" when none came within 10 s), then "result 0". The lab plays
// the realm master and the results process; the probe ends with the line.
#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_scheduler.h"
#include "ose/ose.h"
#include "shc_probe_messages.h"
#include "strata/lab/vrouter_lab.h"

namespace fulcrum {
namespace {

struct PassThruRun {
  uint32_t mode = 0, address = 0, target = 0, cycles = 0;
  uint16_t port = 0;
} gRun;

constexpr uint32_t kGroup = 5;
constexpr uint16_t kTargetPort = 9;  // the report's key of the target

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The status of the target in a report within `ms`, or 0.
uint32_t nextStatus(ose::OSTIME ms) {
  const ose::SIGSELECT reports[] = {1, SHC_PROBE_DATA_SIG};
  ose::SIGNAL* sig = ose::receive_w_tmo(ms, reports);
  if (sig == nullptr) return 0;
  uint32_t status = 0;
  const uint32_t count = ose::sigsize(&sig) >= kShcUpdEntries ? ose::get32(sig, kShcUpdCount) : 0;
  for (uint32_t i = 0; i < count && i < kShcUpdMaxEntries; ++i) {
    const auto* e = reinterpret_cast<const uint8_t*>(sig) + kShcUpdEntries + kShcUpdEntrySize * i;
    if (ose::get32(e, kShcEntPort) == kTargetPort) status = ose::get32(e, kShcEntStatus);
  }
  ose::free_buf(&sig);
  return status;
}

// The realm master and results process of one run's probe.
void driverMain() {
  shc_SchedulerOutstanding_Clear();
  const ose::PROCESS probe =
      ose::create_process(ose::OS_PRI_PROC, "shcPassThru.100", shcPassThruEntry, 16384, 20, 0, 0, nullptr, 0, 0);
  ose::set_envp(probe, "HealthCheckResultsProcId", ose::current_process());
  ose::set_envp(probe, "RealmMasterProcId", ose::current_process());
  ose::set_envp(probe, "VAZI_REALM", strata::lab::kLabVRouter);
  ose::start(probe);
  ose::SIGNAL* profile = profileMessage("pt", kShcTypePassThru, 1, 1);
  ose::put32(profile, 12 + kShcPassThruMode, gRun.mode);
  ose::put32(profile, 12 + kShcPassThruDstAddress, gRun.address);
  ose::put32(profile, 12 + kShcPassThruDstPort, gRun.port);
  ose::put32(profile, 12 + kShcPassThruEchoStringSize, 40);
  ose::send(&profile, probe);
  ose::SIGNAL* group =
      groupMessage(kGroup, "pt", {{gRun.target, kTargetPort}}, kShcOperCreate, strata::lab::kLabVRouter);
  ose::send(&group, probe);
  for (uint32_t i = 0; i < gRun.cycles; ++i) say("status " + std::to_string(nextStatus(10000)));
  ose::kill_proc(probe);
  say("result 0");
}

bool address(const std::string& text, uint32_t* out) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

bool passThru(const std::vector<std::string>& words) {
  PassThruRun run;
  const bool read = words.size() == 7 && words[4] == "via" && address(words[2], &run.address) &&
                    address(words[5], &run.target) && std::sscanf(words[1].c_str(), "%u", &run.mode) == 1 &&
                    std::sscanf(words[6].c_str(), "%u", &run.cycles) == 1;
  unsigned port = 0;
  if (!read || std::sscanf(words[3].c_str(), "%u", &port) != 1 || port == 0 || port > 0xFFFF) {
    std::fprintf(stderr, "shc_passthru_lab: passthru MODE ADDRESS PORT via TARGET CYCLES\n");
    return false;
  }
  run.port = uint16_t(port);
  gRun = run;
  ose::start(ose::create_process(ose::OS_PRI_PROC, "shcLabDriver", driverMain, 0, 20, 0, 0, nullptr, 0, 0));
  return true;
}

}  // namespace
}  // namespace fulcrum

int main(int argc, char** argv) { return strata::lab::runLab(argc, argv, {{"passthru", fulcrum::passThru}}); }
