#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"

namespace hal::test {

void ShellTest::runShell(const std::function<void()>& body, uint32_t platform) {
  runAgents(
      [&] {
        ASSERT_EQ(hal_shell_init(), 1) << "registered in the module";
        body();
      },
      platform);
}

void ShellTest::runShellOnAgent(const std::function<void()>& body) {
  runAgents(
      [&] {
        const ose::PROCESS agent = startAgent(2);
        ASSERT_TRUE(ringGets("(DEVICE_STATE): Opened >> Enabled")) << ring();
        np = board::card_np_model(0);
        ASSERT_NE(np, nullptr);
        hal_pid = agent;
        body();
        send_new(AnvilStopSig::kNumber, agent, 4);
        EXPECT_TRUE(endsWithin(agent));
      },
      5, true);
}

std::string ShellTest::printed(const std::function<void()>& what) {
  constexpr ose::SIGSELECT kRan = 0x7E61;
  const ose::PROCESS waiter = ose::current_process();
  std::filesystem::create_directories(root.path() + "/ram");
  spawn("shell", 20, [&] {
    const int fd = ose::open("/ram/hal.out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
    ose::dup2(fd, 1);
    if (fd != 1) ose::close(fd);
    what();
    ose::close(1);
    send_new(kRan, waiter);
  });
  take(kRan);
  std::ifstream in(root.path() + "/ram/hal.out");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ShellTest::hal(const std::string& line) { return hal_lines({line}); }

std::string ShellTest::hal_lines(const std::vector<std::string>& lines) {
  return printed([&] {
    for (const std::string& line : lines) {
      std::vector<std::string> words{"hal"};
      std::istringstream split(line);
      for (std::string w; split >> w;) words.push_back(w);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      EXPECT_EQ(ose::shell_run_cmd(ose::shell_find_cmd("hal"), int(words.size()), argv.data()), 0);
    }
  });
}

void ScriptedShellTest::runScripted(const std::function<void()>& body, uint32_t platform) {
  runShell(
      [&] {
        strata::test::FakePeer peer("agent", [this](ose::SIGNAL** sig) {
          const ose::SIGSELECT number = ose::get32(*sig, 0);
          if (const auto build = builders.find(number); build != builders.end()) {
            ose::SIGNAL* reply = build->second(*sig);
            if (reply) ose::send(&reply, ose::sender(sig));
            ose::free_buf(sig);
            return;
          }
          const auto it = answers.find(number);
          if (it == answers.end()) {
            ose::free_buf(sig);
            return;
          }
          ose::put32(*sig, 0, number + 1);
          it->second(*sig);
          ose::send(sig, ose::sender(sig));
        });
        agent = &peer;
        hal_pid = peer.pid;
        body();
        agent = nullptr;
      },
      platform);
}

std::vector<std::vector<uint8_t>> ScriptedShellTest::got(ose::SIGSELECT number) const {
  std::vector<std::vector<uint8_t>> of;
  for (const auto& sig : agent->got)
    if (ose::get32(sig.data(), 0) == number) of.push_back(sig);
  return of;
}

void ScriptedShellTest::expect_sent(ose::SIGSELECT number, size_t size, uint32_t tag,
                                    const std::vector<Sent>& fields) const {
  const auto sent = got(number);
  ASSERT_FALSE(sent.empty()) << number;
  const std::vector<uint8_t>& sig = sent.back();
  ASSERT_EQ(sig.size(), size);
  EXPECT_EQ(ose::get32(sig.data(), HalHeader::kTag), tag);
  EXPECT_EQ(std::vector<uint8_t>(sig.begin() + HalHeader::kSize, sig.end()), request_body(sig.size(), fields));
}

void ScriptedShellTest::expect_leaves(const std::vector<LeafCase>& cases, uint32_t tag) {
  for (const LeafCase& c : cases) answers.try_emplace(c.number, [](ose::SIGNAL*) {});
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(hal(c.line), c.out);
    expect_sent(c.number, c.size, tag, c.fields);
  }
}

void ScriptedShellTest::expect_refusals(const std::vector<RefusalCase>& cases, const std::string& timeout,
                                        const std::string& failed, ose::SIGSELECT first, ose::SIGSELECT last) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::string few = c.line;
    few.erase(few.rfind(' '));
    EXPECT_EQ(hal(few), "hal: Invalid number of params " + std::to_string(c.needed - 1) + ".\n");
    EXPECT_TRUE(agent->got.empty());
    EXPECT_EQ(hal(c.line), c.what + timeout);
    agent->got.clear();
  }
  for (ose::SIGSELECT n = first; n <= last; n += 2)
    answers[n] = [](ose::SIGNAL* r) { ose::put8(r, HalHeader::kStatus, 3); };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(hal(c.line), c.what + failed);
  }
}

void fail(ose::SIGNAL* reply, uint32_t rc, uint32_t detail) {
  ose::put8(reply, HalHeader::kStatus, 1);
  ose::put32(reply, HalHeader::kReturnCode, rc);
  ose::put32(reply, HalHeader::kDetail, detail);
}

ose::SIGNAL* new_reply(ose::SIGNAL* request, ose::OSBUFSIZE size) {
  ose::SIGNAL* reply = ose::alloc(size, ose::get32(request, 0) + 1);
  auto* bytes = reinterpret_cast<uint8_t*>(reply);
  std::memset(bytes + 4, 0, size - 4);
  std::memcpy(bytes + 4, reinterpret_cast<uint8_t*>(request) + 4, HalHeader::kSize - 4);
  return reply;
}

std::vector<uint8_t> request_body(size_t size, const std::vector<Sent>& fields) {
  std::vector<uint8_t> body(size - HalHeader::kSize, 0);
  for (const Sent& f : fields)
    for (uint8_t i = 0; i < f.width; ++i) body[f.at - HalHeader::kSize + i] = uint8_t(f.value >> 8 * (f.width - 1 - i));
  return body;
}

std::string topMenuText() {
  return "------------------------------------------------\n"
         "agent\t\tAgent commands\n"
         "dbg\t\tDebug commands\n"
         "diag\t\tDiagnostics commands\n"
         "dmucfg\t\tDMU configuration command\n"
         "eth\t\tEthernet If commands\n"
         "l2am\t\tL2 Addr Mgr commands\n"
         "lag\t\tLAG commands\n"
         "mid\t\tMulticast ID commands\n"
         "plat\t\tPlatform config commands\n"
         "policy\t\tPolicy commands\n"
         "tm\t\tTraffic Mgmt commands\n"
         "vipr\t\tVIPR SVCMOD commands\n"
         "vlan\t\tVLAN SVCMOD commands\n"
         "corral\t\tCORRAL commands\n"
         "wrap\t\tWrap test commands\n";
}

}  // namespace hal::test
