// The CPU profiler: windows of its entries, the clear, its shell commands
// and their output, a failed registration, and the counter arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appmgr/dozud_registry.h"
#include "aso_fixture.h"
#include "hal/agent/hal_evt.h"
#include "hal/agent/hal_profiler.h"
#include "ose/services.h"
#include "utils/dispatch.h"

namespace hal::test {
namespace {

class HalProfiler : public AsoTest {
 protected:
  // Runs `body` with the profiler of the object process registered as the
  // agent of realm 2 (the process lives in the test's block).
  void runProfiler(const std::function<void()>& body) {
    runAso(
        [&] {
          registry = appmgr::start_dozud_registry();
          ose::set_env(process->pid, "REALM", "2");
          act([&] { profile_register(process->dispatcher); });
          ose::delay(1);
          profiler = reinterpret_cast<hal_profiler_s*>(ose::get_envp(ose::current_process(), kHalProfilerPtr));
          ASSERT_NE(profiler, nullptr);
          for (uint32_t i = 0; i < hal_profiler_s::kPaths; ++i) profiler->entries[i] = {i, 10 * i, 100 * i, 1000 + i};
          body();
          registry.reset();
        },
        true);
  }
  // The reply to a request for `wanted` entries from `first`.
  ose::SIGNAL* request(uint32_t wanted, int32_t first, ose::OSBUFSIZE size = HalProfileReq::kSize) {
    ose::SIGNAL* sig = ose::alloc(size, HalProfileReq::kNumber);
    if (size >= HalProfileReq::kSize) {
      ose::put32(sig, HalProfileReq::kWanted, wanted);
      ose::put32(sig, HalProfileReq::kFirst, uint32_t(first));
    }
    ose::send(&sig, process->pid);
    return ose::receive_w_tmo(100, Sel{HalProfileReply::kNumber});
  }
  // The lines a shell command prints, and its result.
  std::vector<std::string> runCommand(const std::string& name, int* result) {
    std::vector<std::string> lines;
    const ose::PROCESS proxy = appmgr::start_print_proxy("proxy", [&](const std::string& l) { lines.push_back(l); });
    ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
    std::string word = name;
    char* argv[] = {word.data()};
    *result = ose::shell_run_cmd(ose::shell_find_cmd(name.c_str()), 1, argv);
    ose::kill_proc(proxy);
    return lines;
  }
  std::shared_ptr<appmgr::DozudRegistry> registry;
  hal_profiler_s* profiler = nullptr;
};

uint64_t get64(ose::SIGNAL* sig, size_t at) { return uint64_t{ose::get32(sig, at)} << 32 | ose::get32(sig, at + 4); }

TEST_F(HalProfiler, ARequestGetsAWindowOfTheEntries) {
  const struct {
    uint32_t wanted;
    int32_t first;
    uint32_t count;
    int32_t next;
    ose::OSBUFSIZE size;
  } cases[] = {
      {10, 0, 10, 10, 32 + 320}, {10, 20, 8, -1, 32 + 320}, {10, -1, 0, -1, 32}, {500, 0, 28, -1, 32 + 3200},
      {5, -2, 0, -1, 32 + 160},  {5, 28, 0, -1, 32 + 160},  {0, 3, 0, 3, 32},
  };
  runProfiler([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.wanted) + " from " + std::to_string(c.first));
      ose::SIGNAL* reply = request(c.wanted, c.first);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::sigsize(&reply), c.size);
      EXPECT_EQ(ose::get32(reply, HalProfileReply::kCount), c.count);
      EXPECT_EQ(int32_t(ose::get32(reply, HalProfileReply::kNext)), c.next);
      EXPECT_EQ(get64(reply, HalProfileReply::kFrequency), profiler->frequency);
      for (uint32_t i = 0; i < c.count; ++i) {
        const size_t at = HalProfileReply::kEntries + HalProfileReply::kEntryBytes * i;
        const uint64_t path = uint64_t(c.first) + i;
        EXPECT_EQ(get64(reply, at), path);
        EXPECT_EQ(get64(reply, at + 8), 10 * path);
        EXPECT_EQ(get64(reply, at + 16), 100 * path);
        EXPECT_EQ(get64(reply, at + 24), 1000 + path);
      }
      ose::free_buf(&reply);
    }
    EXPECT_EQ(request(10, 0, 11), nullptr) << "a short request is freed";
  });
}

TEST_F(HalProfiler, AClearLeavesEveryMinimumAllOnes) {
  runProfiler([&] {
    ose::SIGNAL* clear = ose::alloc(4, kHalProfileClear);
    ose::send(&clear, process->pid);
    ose::delay(1);
    for (uint32_t i = 0; i < hal_profiler_s::kPaths; ++i) {
      EXPECT_EQ(profiler->entries[i].minimum, ~uint64_t{0}) << i;
      EXPECT_EQ(profiler->entries[i].maximum, 0u);
      EXPECT_EQ(profiler->entries[i].total, 0u);
      EXPECT_EQ(profiler->entries[i].count, 0u);
    }
    EXPECT_EQ(ose::receive_w_tmo(10, Sel{HalProfileReply::kNumber}), nullptr) << "no reply";
  });
}

TEST_F(HalProfiler, TheShellCommandsDumpAndClearTheAgentsProfile) {
  runProfiler([&] {
    char pid[16];
    std::snprintf(pid, sizeof pid, "0x%08x", process->pid);
    const struct {
      const char* name;
      std::string help;
    } commands[] = {{"hal02_profile_dump", "Dump HAL 02 CPU profile (PID: " + std::string(pid) + ")"},
                    {"hal02_profile_dump_verbose", "Dump HAL 02 verbose CPU profile (PID: " + std::string(pid) + ")"},
                    {"hal02_profile_clear", "Clear HAL 02 CPU profile counters (PID: " + std::string(pid) + ")"}};
    for (const auto& c : commands) {
      SCOPED_TRACE(c.name);
      const ose::ShellCommand* cmd = ose::shell_cmd(ose::shell_find_cmd(c.name));
      ASSERT_NE(cmd, nullptr);
      EXPECT_EQ(cmd->usage, c.name);
      EXPECT_EQ(cmd->description, c.help);
      EXPECT_EQ(cmd->options[1], 20u);
      const appmgr::DozudRegistry::Command* debug = registry->find(c.name);
      ASSERT_NE(debug, nullptr);
      EXPECT_EQ(debug->help, c.help.substr(0, 64));
    }
    int result = -1;
    std::vector<std::string> lines = runCommand("hal02_profile_dump", &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(lines.size(), 3u + 1 + 28 + 1);
    EXPECT_EQ(lines[0], "HAL CPU profile for PID " + std::string(pid) + "\n");
    EXPECT_EQ(lines[3], std::string(80, '-') + "\n");
    EXPECT_EQ(lines[4].substr(0, 40), "CHECK_COMMON_PARMS" + std::string(22, ' '));
    EXPECT_NE(lines[5].find("0x00000000000003e9"), std::string::npos) << lines[5] << ": the count of path 1";
    lines = runCommand("hal02_profile_dump_verbose", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lines.size(), 3u + 1 + 28 + 1);
    lines = runCommand("hal02_profile_clear", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(profiler->entries[5].minimum, ~uint64_t{0});
    lines = runCommand("hal02_profile_dump", &result);
    EXPECT_NE(lines[4].find("          0         0.00 0x0000000000000000"), std::string::npos) << lines[4];

    // From a block without the profiler's variables.
    ose::PROCESS block = ose::create_block("shell", 0, false, 0, false);
    std::vector<int> results;
    std::vector<std::string> printed;
    const ose::PROCESS proxy = appmgr::start_print_proxy("proxy2", [&](const std::string& l) { printed.push_back(l); });
    const ose::PROCESS test = ose::current_process();
    spawn(
        "shell", 16,
        [&] {
          ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
          for (const auto& c : commands) {
            std::string word = c.name;
            char* argv[] = {word.data()};
            results.push_back(ose::shell_run_cmd(ose::shell_find_cmd(c.name), 1, argv));
          }
          send_new(0x7E73, test, 4);
        },
        block);
    take(0x7E73);
    EXPECT_EQ(results, (std::vector<int>{20, 20, 20}));
    EXPECT_EQ(printed, std::vector<std::string>(3, "ERROR - Unable to get profiler info from env!\n"));
  });
}

TEST_F(HalProfiler, AFailedRegistrationRaisesItsEventAndStopsTheProcess) {
  runAso(
      [&] {
        const ose::PROCESS agent = spawn("agent", 20, [] { profile_init(nullptr, 2); });
        ose::delay(10);
        EXPECT_EQ(events(hal_event_id(16)), 1);
        EXPECT_EQ(last(hal_event_id(16))->text(loadmod::EVT_HEADER_BYTES), "Profiler");
        const auto pcb = ose::get_pcb(agent);
        ASSERT_TRUE(pcb.has_value());
        EXPECT_EQ(pcb->status, ose::ProcStatus::stopped);
      },
      true);
}

TEST(HalCounters, SplitCountersAddWithCarryAndWrap) {
  uint64_t t = 0xFFFFFFFF;
  counter64_add(1, 0, t);
  EXPECT_EQ(t, 0x100000000u);
  counter64_add(0xFFFFFFFF, 0xFFFFFFFF, t);
  EXPECT_EQ(t, 0xFFFFFFFFu) << "modulo 2^64";
  uint64_t bytes = 5;
  uint32_t frames = 7;
  counter24_40_add(0xFFFFFFFF, 0x00000301, bytes, frames);
  EXPECT_EQ(bytes, 5 + 0x1FFFFFFFFu);
  EXPECT_EQ(frames, 7 + 3u);
  bytes = ~uint64_t{0};
  frames = 0xFFFFFFFF;
  counter24_40_add(1, 0x00000100, bytes, frames);
  EXPECT_EQ(bytes, 0u) << "modulo 2^64";
  EXPECT_EQ(frames, 0u) << "modulo 2^32";
}

}  // namespace
}  // namespace hal::test
