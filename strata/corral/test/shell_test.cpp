// The debug commands: the records they print, the private key never among
// them, and the command run in the layer's block while the layer is held
// still; outside the block, the error line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "appmgr/signals/dozud_signals.h"
#include "l4_fixture.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "strata/corral/corral_shell.h"

namespace strata::test {
namespace {

std::string printed;

int capture(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed += line;
  return n;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CorralShell : public CorralL4Services {
 protected:
  // An HTTPS service's key material: a key that must never be printed and a
  // certificate of 20 bytes.
  static void giveKeys(VirtServiceTableStruct& vs) {
    vs.appServiceType = 6;
    vs.keys.name = "kp";
    vs.keys.present = 1;
    vs.keys.keyBits = 1024;
    vs.keys.key = {0xC0, 0xFF, 0xEE, 0x42};
    vs.keys.cert.clear();
    for (uint8_t i = 0; i < 20; ++i) vs.keys.cert.push_back(uint8_t(0xA0 + i));
  }
  std::string dumpVs(CorralProcess& process) {
    printed.clear();
    process.act([&] { dumpVSInfo(*process.corral, capture); });
    return printed;
  }
};

TEST_F(CorralShell, TheRecordsOfVirtualServices) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"web", 5}), 0u);
    process.act([&] {
      vs(process, 5)->appServiceType = 5;
      vs(process, 5)->reqPolicies = {"qp1", "qp2"};
    });
    std::string out = dumpVs(process);
    EXPECT_TRUE(contains(out, "   -= Virtual Service (5) =-\n   Name                    : web\n")) << out;
    EXPECT_TRUE(contains(out, "   IP Address              : 10.00.01.100\n")) << out;
    EXPECT_TRUE(contains(out, "   Request Policies     : qp1  qp2  \n")) << out;
    EXPECT_FALSE(contains(out, "SSL Parameters")) << "HTTP: no SSL part";
    EXPECT_FALSE(contains(out, "Virtual Service End")) << "and no end line";

    process.act([&] { giveKeys(*vs(process, 5)); });
    out = dumpVs(process);
    EXPECT_TRUE(contains(out, "     TESSERA Key Name              : kp\n")) << out;
    EXPECT_TRUE(contains(out, "     Key Length                : 4\n")) << out;
    EXPECT_TRUE(contains(out, "     Private Key               : (scrubbed)\n")) << out;
    EXPECT_FALSE(contains(out, "c0 ff ee")) << "the key itself never";
    EXPECT_TRUE(contains(out,
                         "     Certificate Length        : 20\n"
                         "\n           a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af "
                         "\n           b0 b1 b2 b3 \n"))
        << out;
    EXPECT_TRUE(contains(out, "     ciphers[02]                : Unknown Cipher (0x002f)\n")) << out;
    EXPECT_TRUE(contains(out, "     ciphers[00]                : TLS_CIPHERS_RSA_WITH_RC4_128_MD5\n")) << out;
    EXPECT_TRUE(contains(out, "     protocols[00]              : 3.0\n")) << out;
    EXPECT_TRUE(contains(out, "   -= Virtual Service End (5) =-\n\n")) << out;

    // A real service without SSL, and one with its certificate.
    printed.clear();
    process.act([&] {
      RealServiceTableStruct* rs = process.corral->realServices->entities.findEntity(uint16_t(2));
      rs->encryption = 1;
      rs->certName = "cert";
      rs->sslAuth.certPresent = 1;
      rs->sslAuth.cert = {1, 2};
      dumpRSInfo(*process.corral, capture);
    });
    EXPECT_TRUE(contains(printed, "   -= Real Service (1) =-\n")) << printed;
    EXPECT_TRUE(contains(printed, "         SSL not configured\n")) << printed;
    EXPECT_TRUE(contains(printed, "     TESSERA Cert Name              : cert\n")) << printed;
    EXPECT_TRUE(contains(printed, "\n           01 02 \n")) << printed;
    EXPECT_TRUE(contains(printed, "   -= Real Service End (2) =-\n\n")) << printed;
  });
}

// The command as the shell runs it: in the layer's block it prints through
// the print proxy while the layer's process stands stopped, and starts it
// again; outside it, the error line and 20.
TEST_F(CorralShell, TheCommandHoldsTheLayerStill) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"web", 5}), 0u);
    corralshell_installCmds(kTestVSwitch);
    const uint32_t showVs = ose::shell_find_cmd("S3_corralshell_showVS");
    ASSERT_NE(showVs, 0u);
    ASSERT_NE(ose::shell_find_cmd("S3_corralshell_showRS"), 0u);

    // The proxy: every line, with whether the layer stood stopped meanwhile.
    std::string lines;
    bool layerRan = false;
    const ose::PROCESS proxy = ose::create_process(
        ose::OS_PRI_PROC, "corralShellProxy",
        [&] {
          for (;;) {
            const ose::SIGSELECT selection[] = {1, appmgr::DOZUD_PRINT};
            ose::SIGNAL* sig = ose::receive(selection);
            lines += reinterpret_cast<const char*>(sig) + appmgr::kDozudText;
            const auto pcb = ose::get_pcb(process.pid);
            if (!pcb || pcb->status != ose::ProcStatus::stopped) layerRan = true;
            ose::send(&sig, ose::sender(&sig));
          }
        },
        0, 20, 0, 0, nullptr, 0, 0);
    ose::start(proxy);

    // Runs the command from a process of `block` (0: the test's own).
    const auto run = [&](ose::PROCESS block) {
      int result = -1;
      bool done = false;
      const ose::PROCESS shell = ose::create_process(
          ose::OS_PRI_PROC, "corralShellRun",
          [&] {
            ose::set_env(ose::current_process(), "DOZUD_PRINT_PROXY_PID", std::to_string(proxy).c_str());
            char name[] = "S3_corralshell_showVS";
            char* argv[] = {name, nullptr};
            result = ose::shell_run_cmd(showVs, 1, argv);
            done = true;
          },
          0, 21, 0, block, nullptr, 0, 0);
      ose::start(shell);
      EXPECT_TRUE(await([&] { return done; }));
      return result;
    };
    EXPECT_EQ(run(0), 20);
    EXPECT_EQ(lines, "ERROR - Unable to get CORRAL info from env!\n");

    lines.clear();
    layerRan = false;
    const ose::PROCESS block = ose::create_block("corralShellBlock", 0, false, 0, false);
    ose::set_envp(block, "CORRAL_PTR", ose::OSADDRESS(process.corral));
    ose::set_envp(block, "CORRAL_PID", ose::OSADDRESS(process.pid));
    EXPECT_EQ(run(block), 0);
    EXPECT_TRUE(contains(lines, "   Name                    : web\n")) << lines;
    EXPECT_FALSE(layerRan) << "the layer stood still for every line";
    const auto pcb = ose::get_pcb(process.pid);
    ASSERT_TRUE(pcb.has_value());
    EXPECT_NE(pcb->status, ose::ProcStatus::stopped) << "started again";
    // It answers as before.
    EXPECT_EQ(setAdmin("web", 5, false), 0u);
    ose::kill_proc(proxy);
    ose::kill_proc(block);
  });
}

}  // namespace
}  // namespace strata::test
