// The stack's statistics on the socket service's developer commands: the
// lines and widths of the printers, Linux's counters of the realm's
// namespace in them, the mbuf geometry and maxima.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "ose/files.h"
#include "ose/services.h"
#include "sock_fixture.h"

namespace strata::test {
namespace {

struct Printed {
  int result = 0;
  std::string out;
};

// Runs a shell command as an operator process does, its standard output in
// a file of /ram.
Printed runCommand(const std::vector<std::string>& words) {
  Printed p;
  const ose::PROCESS waiter = ose::current_process();
  spawn("operator", 16, [&] {
    ose::dup2(ose::open("/ram/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC), 1);
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    p.result = ose::shell_run_cmd(ose::shell_find_cmd(argv[0]), int(words.size()), argv.data());
    ose::close(1);
    const int in = ose::open("/ram/out", ose::EFS_O_RDONLY);
    char text[4096];
    for (ssize_t n; (n = ose::read(in, text, sizeof text)) > 0;) p.out.append(text, size_t(n));
    ose::close(in);
    send_new(0x7E62, waiter);
  });
  take(0x7E62);
  return p;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class StackStats : public SockTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the realm's namespace needs root";
  }
  // Linux's counter `name` of `group` in the realm's /proc/net/snmp.
  long long linuxCounter(const std::string& group, const std::string& name) const {
    const std::vector<std::string> snmp = lines(inRealm("cat /proc/net/snmp"));
    for (size_t i = 0; i + 1 < snmp.size(); ++i) {
      if (snmp[i].rfind(group + ":", 0) != 0) continue;
      std::istringstream names(snmp[i].substr(group.size() + 1)), values(snmp[i + 1].substr(group.size() + 1));
      std::string n;
      long long v = 0;
      while (names >> n && values >> v)
        if (n == name) return v;
    }
    return -1;
  }
};

// Each printer: its line count, the column its values start at, a line
// with the value Linux gives.
TEST_F(StackStats, ThePrintersKeepTheirLinesAndWidthsWithLinuxsCounters) {
  struct Case {
    const char* command;
    size_t lines, width;
    size_t line;
    const char* label;
    const char* group;
    const char* counter;
  };
  const Case cases[] = {
      {"kslipstats.0.1", 28, 49, 0, "total packets received", "Ip", "InReceives"},
      {"ksltcpstats.0.1", 62, 35, 0, "connections initiated", "Tcp", "ActiveOpens"},
      {"ksludpstats.0.1", 10, 49, 8, "total output packets", "Udp", "OutDatagrams"},
  };
  run([&] {
    start();
    for (const Case& c : cases) {
      const Printed p = runCommand({c.command});
      EXPECT_EQ(p.result, 0);
      const std::vector<std::string> got = lines(p.out);
      ASSERT_EQ(got.size(), c.lines) << c.command << "\n" << p.out;
      // Every label is shorter than the column: periods up to it, then
      // the value.
      const std::regex value("-?[0-9]+\\.");
      for (const std::string& l : got) {
        ASSERT_GT(l.size(), c.width) << l;
        EXPECT_EQ(l[c.width - 1], '.') << l;
        EXPECT_TRUE(std::regex_match(l.substr(c.width), value)) << l;
      }
      std::string label = c.label;
      label.append(c.width - label.size(), '.');
      EXPECT_EQ(got[c.line], label + std::to_string(linuxCounter(c.group, c.counter)) + ".");
    }
  });
}

TEST_F(StackStats, TheMbufStatisticsShowTheGeometryAndTheMaxima) {
  run([&] {
    start();
    const std::vector<std::string> before = lines(runCommand({"kslmbufstats.0.1"}).out);
    ASSERT_EQ(before.size(), 27u);
    EXPECT_EQ(before[0], "MBUF statistics");
    EXPECT_EQ(before[2], "mbuf type MT_FREE (free list)......................0.");
    EXPECT_EQ(before[18], "length of an mbuf 2048.");
    EXPECT_EQ(before[20], "min length of data to allocate a cluster 2001.");
    EXPECT_EQ(before[22], "length of data in a header mbuf 2000.");
    EXPECT_EQ(before[23], "Maximum number of mbuf clusters available 10.");
    EXPECT_EQ(before[24], "Maximum number of mbufs available 10000.");
    EXPECT_EQ(runCommand({"kslmaxnmbclusters.0.1", "20"}).result, 0);
    EXPECT_EQ(runCommand({"kslmaxmbufs.0.1", "5000"}).result, 0);
    const std::vector<std::string> after = lines(runCommand({"kslmbufstats.0.1"}).out);
    EXPECT_EQ(after[23], "Maximum number of mbuf clusters available 20.");
    EXPECT_EQ(after[24], "Maximum number of mbufs available 5000.");
    const Printed wrong = runCommand({"kslmaxmbufs.0.1", "1", "2"});
    EXPECT_EQ(wrong.result, 20);
    EXPECT_EQ(wrong.out, "Number of params wrong.\n");
    runCommand({"kslmaxnmbclusters.0.1", "10"});
    runCommand({"kslmaxmbufs.0.1", "10000"});
  });
}

}  // namespace
}  // namespace strata::test
