// The engine's driver program (test/engine_driver_main.cpp) against
// net-snmp's tools: the bulk-walk table walked in every version, its
// secrets never printed, and every datagram of a v3 exchange (reports
// included) decoded by tshark without a malformed field.

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "bulk_walk.h"
#include "net_snmp_peer.h"

namespace cairn::snmp_test {
namespace {

using namespace std::chrono_literals;

const char kCommunity[] = "walk-c0mmunity";
const char kPassword[] = "not-maplesyrup";

// The table's lines a tool printed: not those of its own set-up
// ("Created directory") or packet dumps, nor the end of the MIB view that
// follows the last row (the table is the last object of the driver's MIB).
std::string printed(const std::string& output) {
  std::istringstream in(output);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kBulkWalkTable, 0) == 0 && line.find("No more variables left in this MIB View") == std::string::npos)
      kept += line + "\n";
  return kept;
}

// The datagrams of a tool's -d dump ("Sending N bytes to ..." or
// "Received N byte packet from ...", then lines "0000: 30 3E ..." of at
// most 16 bytes, their text after), as text2pcap reads them: each packet's
// direction ("O" sent, "I" received) and its bytes in lines "000000 30 3e".
struct Dump {
  std::string text;
  int packets = 0;
};
Dump datagramsOf(const std::string& output) {
  Dump d;
  std::istringstream in(output);
  size_t left = 0, offset = 0;
  for (std::string line; std::getline(in, line);) {
    size_t bytes = 0;
    char word[16] = {};
    if (std::sscanf(line.c_str(), "%15s %zu", word, &bytes) == 2 &&
        (std::string(word) == "Sending" || std::string(word) == "Received")) {
      d.text += word[0] == 'S' ? "O\n" : "I\n";
      left = bytes;
      offset = 0;
      ++d.packets;
      continue;
    }
    if (left == 0 || line.size() < 6 || line[4] != ':') continue;
    std::istringstream hex(line.substr(5));
    char lineOffset[8];
    std::snprintf(lineOffset, sizeof lineOffset, "%06zx", offset);
    d.text += lineOffset;
    for (std::string byte; left > 0 && hex >> byte;) {
      d.text += " " + byte;
      --left;
      if (++offset % 16 == 0) break;
    }
    d.text += "\n";
  }
  return d;
}

class SnmpEngineDriver : public ::testing::Test {
 protected:
  // Starts the driver with `rows` rows on a port it binds itself; false
  // when it did not say it serves.
  bool start(int rows) {
    const std::string secrets =
        dir_.write("secrets", std::string("community ") + kCommunity + "\npassword " + kPassword + "\n");
    driver_ = std::make_unique<Program>(std::vector<std::string>{SNMP_ENGINE_DRIVER, "--port", "0", "--rows",
                                                                 std::to_string(rows), "--secrets", secrets});
    port_ = servedPort(*driver_, 60s);
    return port_ != 0;
  }
  std::string tool(std::vector<std::string> argv) {
    argv.insert(argv.end(), {"-r1", "-t5", "-m", "", "udp:127.0.0.1:" + std::to_string(port_), kBulkWalkTable});
    Program p(argv, netSnmpEnvironment(dir_.path()));
    p.wait(120s);
    return p.output();
  }
  // The driver's output once it ended.
  std::string stopped() {
    driver_->stop();
    return driver_->output();
  }

  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<Program> driver_;
};

const std::vector<std::string> kAuthPriv = {"-v3", "-l",      "authPriv", "-u",  "u3", "-a",     "SHA",
                                            "-A",  kPassword, "-x",       "DES", "-X", kPassword};

TEST_F(SnmpEngineDriver, WalksTheTableInEveryVersionAndNeverPrintsItsSecrets) {
  if (const std::string m = missing({"snmpbulkwalk", "snmpwalk"}); !m.empty()) GTEST_SKIP() << m;
  ASSERT_TRUE(start(30)) << driver_->output();
  std::vector<std::string> bulkAuthPriv = {"snmpbulkwalk", "-Cr25", "-Oqn"};
  bulkAuthPriv.insert(bulkAuthPriv.end(), kAuthPriv.begin(), kAuthPriv.end());
  const std::vector<std::vector<std::string>> walks = {
      {"snmpbulkwalk", "-Cr25", "-Oqn", "-v2c", "-c", kCommunity},
      {"snmpwalk", "-Oqn", "-v1", "-c", kCommunity},
      {"snmpbulkwalk", "-Cr25", "-Oqn", "-v3", "-l", "authNoPriv", "-u", "u1", "-a", "MD5", "-A", kPassword},
      bulkAuthPriv,
  };
  for (const std::vector<std::string>& w : walks) {
    SCOPED_TRACE(w[3] + " " + w.back());
    const std::string out = tool(w);
    EXPECT_EQ(printed(out), bulkWalkLines(30)) << out;
  }
  EXPECT_EQ(printed(tool({"snmpbulkwalk", "-Oqn", "-v2c", "-c", "public"})), "") << "an unknown community";
  const std::string own = stopped();
  EXPECT_EQ(own.find(kCommunity), std::string::npos) << own;
  EXPECT_EQ(own.find(kPassword), std::string::npos) << own;
}

TEST_F(SnmpEngineDriver, RefusesIncompleteSecrets) {
  const std::string file = dir_.write("secrets", std::string("community ") + kCommunity + "\n");
  Program p({SNMP_ENGINE_DRIVER, "--port", std::to_string(freeUdpPort()), "--secrets", file});
  EXPECT_EQ(p.wait(60s), 2);
  EXPECT_NE(p.output().find("usage: snmp_engine_driver"), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find(kCommunity), std::string::npos) << p.output();
}

// The v3 walk's datagrams (discovery reports, the encrypted requests and
// answers) and a wrong password's report, as tshark decodes them.
TEST_F(SnmpEngineDriver, TsharkDecodesEveryV3DatagramAndReport) {
  if (const std::string m = missing({"snmpbulkwalk", "snmpget", "tshark", "text2pcap"}); !m.empty()) GTEST_SKIP() << m;
  ASSERT_TRUE(start(30)) << driver_->output();
  std::vector<std::string> walk = {"snmpbulkwalk", "-d", "-Cr25", "-Oqn"};
  walk.insert(walk.end(), kAuthPriv.begin(), kAuthPriv.end());
  const std::string walked = tool(walk);
  ASSERT_EQ(printed(walked), bulkWalkLines(30)) << walked;
  const std::string refused =
      tool({"snmpget", "-d", "-v3", "-l", "authNoPriv", "-u", "u1", "-a", "MD5", "-A", "maplesirup"});
  ASSERT_NE(refused.find("Authentication failure"), std::string::npos) << refused;

  const Dump dump = datagramsOf(walked + refused);
  // The walk: two discovery exchanges' worth of reports at least, then
  // 60 bindings in three requests and answers (25 each) and the end.
  ASSERT_GE(dump.packets, 10) << walked;
  const std::string hex = dir_.write("datagrams.txt", dump.text);
  const std::string pcap = dir_.path() + "/datagrams.pcap";
  Program convert({"text2pcap", "-q", "-D", "-u", "40000,161", hex, pcap});
  ASSERT_EQ(convert.wait(60s), 0) << convert.output();
  Program decode({"tshark", "-n", "-r", pcap, "-V", "-o", "snmp.display_oid:TRUE"},
                 {"HOME=" + dir_.path(), "WIRESHARK_CONFIG_DIR=" + dir_.path()});
  ASSERT_EQ(decode.wait(120s), 0) << decode.output();
  const std::string& decoded = decode.output();

  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = decoded.find(what); at != std::string::npos; at = decoded.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Simple Network Management Protocol"), dump.packets) << decoded.substr(0, 4000);
  EXPECT_EQ(count("msgVersion: snmpv3 (3)"), dump.packets);
  EXPECT_EQ(count("Malformed"), 0) << decoded.substr(0, 4000);
  EXPECT_EQ(count("[Expert Info (Error"), 0);
  // The reports of the discovery (unknown engine ID, then the time
  // window) and of the wrong digest are plain text; the walk's answers
  // are encrypted.
  EXPECT_GE(count("report"), 3);
  EXPECT_NE(decoded.find("1.3.6.1.6.3.15.1.1.4.0"), std::string::npos) << "usmStatsUnknownEngineIDs";
  EXPECT_NE(decoded.find("1.3.6.1.6.3.15.1.1.5.0"), std::string::npos) << "usmStatsWrongDigests";
  EXPECT_GE(count("encryptedPDU"), 6);
  EXPECT_NE(decoded.find("msgAuthoritativeEngineID: 80007ed903"), std::string::npos) << decoded.substr(0, 4000);
}

}  // namespace
}  // namespace cairn::snmp_test
