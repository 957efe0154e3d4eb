// A layer-4 virtual service between network namespaces: curl in the
// client's namespace through the fast path's layer-4 engine on the
// slice's model (the TTE's sockets in the card's namespace) to nginx back
// ends, spread by the group's method and retried past a stopped one; socat
// moving 100 MiB both ways through it unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "box/box_daemons.h"
#include "box/service_netns.h"
#include "engine_road.h"

namespace duza::box_test {
namespace {

using test::EngineRoad;
using test::RoadPlaces;

RoadPlaces l4_places(const ServiceNetns& net, std::vector<test::RoadServer> servers, uint32_t retries = 0) {
  RoadPlaces p;
  p.vip = kVip;
  p.proxy = kCardServer;
  p.netns = net.card();
  p.l4Port = kServicePort;
  p.passiveLow = 40000;
  p.ftpServer = {kBackEnd, 21};
  p.l4Servers = std::move(servers);
  p.l4Retries = retries;
  p.catMask = 0;  // every client translated: the proxy address
  return p;
}

// `count` curl requests one after the other: how many each back end
// answered ("" for the requests that failed).
std::map<std::string, int> requests(EngineRoad& road, const ServiceNetns& net, const TempDir& dir, int count) {
  const std::string loop = cat("for i in $(seq ", std::to_string(count), "); do curl -s --max-time 10 http://",
                               dotted(kVip), "/ || echo; done");
  std::map<std::string, int> answered;
  if (run_through(road, net.in_client({"sh", "-c", loop}), dir / "answers") != 0) return answered;
  std::istringstream lines(read_file(dir / "answers"));
  for (std::string line; std::getline(lines, line);) ++answered[line];
  return answered;
}

class L4Box : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.made()) GTEST_SKIP() << net.why();
    for (const char* tool : {"curl", "nginx", "socat"})
      if (!has(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The three nginx back ends, listening.
  void start_back_ends() {
    for (uint32_t i = 0; i < kBackEnds; ++i) {
      nginx.push_back(start_nginx(net, dir, i));
      ASSERT_TRUE(await_server(net, *nginx.back(), kBackEnd + i, kServicePort))
          << read_file(dir / cat("nginx", std::to_string(i), "/error.log"));
    }
  }
  std::vector<test::RoadServer> back_ends() const {
    std::vector<test::RoadServer> all;
    for (uint32_t i = 0; i < kBackEnds; ++i) all.push_back({kBackEnd + i, kServicePort});
    return all;
  }

  ServiceNetns net;
  TempDir dir{"l4box"};
  std::vector<std::unique_ptr<Child>> nginx;
};

// 300 connections in turn, round robin over three back ends: a hundred
// each, and nothing left on the road.
TEST_F(L4Box, CurlConnectionsSpreadOverTheGroupsBackEndsByItsMethod) {
  start_back_ends();
  test::in_card_module([&](const auto&) {
    EngineRoad road(l4_places(net, back_ends()));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const std::map<std::string, int> answered = requests(road, net, dir, 300);
    EXPECT_EQ(answered, (std::map<std::string, int>{{"b0", 100}, {"b1", 100}, {"b2", 100}}));
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
  });
}

// A stopped back end refuses: with a retry count of 2 each of its
// connections goes to another; without retries they fail.
TEST_F(L4Box, AStoppedBackEndsConnectionsAreRetriedOnTheOthers) {
  start_back_ends();
  nginx[1].reset();
  ASSERT_FALSE(net.server_listens(kBackEnd + 1, kServicePort));
  for (const uint32_t retries : {2u, 0u}) {
    SCOPED_TRACE("retry count " + std::to_string(retries));
    test::in_card_module([&](const auto&) {
      EngineRoad road(l4_places(net, back_ends(), retries));
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      const std::map<std::string, int> answered = requests(road, net, dir, 30);
      EXPECT_EQ(answered.count("b1"), 0u);
      if (retries != 0) {
        EXPECT_EQ(answered.count(""), 0u) << "every connection answered";
        EXPECT_EQ(answered.at("b0") + answered.at("b2"), 30);
      } else {
        EXPECT_EQ(answered.at(""), 10) << "the stopped one's turns fail";
      }
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
    });
  }
}

// socat sends 100 MiB to an echoing back end and reads them back: both
// directions unchanged, the client's FIN passed on, nothing left.
TEST_F(L4Box, SocatMovesAHundredMebibytesBothWaysUnchanged) {
  constexpr uint16_t kEchoPort = 7000;
  Child echo(
      net.in_servers({"socat", "-t", "60",
                      cat("TCP-LISTEN:", std::to_string(kEchoPort), ",bind=", dotted(kBackEnd), ",reuseaddr,fork"),
                      "PIPE"}),
      dir / "echo.log");
  ASSERT_TRUE(await_server(net, echo, kBackEnd, kEchoPort)) << read_file(dir / "echo.log");
  write_pattern(dir / "source", 100u << 20);
  test::in_card_module([&](const auto&) {
    EngineRoad road(l4_places(net, {{kBackEnd, kEchoPort}}));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const std::string both = cat("OPEN:", dir / "source", "!!CREATE:", dir / "back");
    const std::string to = cat("TCP:", dotted(kVip), ":", std::to_string(kServicePort));
    ASSERT_EQ(run_through(road, net.in_client({"socat", "-t", "60", "-b", "65536", both, to}), dir / "socat.log"), 0)
        << read_file(dir / "socat.log");
    EXPECT_EQ(std::filesystem::file_size(dir / "back"), 100u << 20);
    EXPECT_TRUE(read_file(dir / "back") == read_file(dir / "source")) << "both ways byte for byte";
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
  });
}

}  // namespace
}  // namespace duza::box_test
