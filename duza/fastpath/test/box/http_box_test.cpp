// The HTTP engine in the running box (http_box.h): selection, kept-alive
// connections, a stopped back end and a large response.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words

// 300 requests, each on a connection of its own, share the three back ends
// in turn; the back ends see the client's own address.
TEST_F(HttpBox, RoundRobinGivesEachBackEndAThirdOfTheRequests) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  const std::array<size_t, kBackEnds> before = served();
  for (int i = 0; i < 300; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.body().rfind("back end ", 0), 0u) << "request " << i << ": " << answer.out;
  }
  const std::array<size_t, kBackEnds> after = served();
  for (uint32_t k = 0; k < kBackEnds; ++k) EXPECT_EQ(after[k] - before[k], 100u) << "back end " << k;
  for (const std::string& line : backEnds_[0]->requests())
    EXPECT_EQ(line.rfind(dotted(kClient) + " ", 0), 0u) << "the client's own address reaches the server: " << line;
}

// Weights 1, 2 and 3 under weighted random selection: each back end's share
// near its weight's (the draw is random: bounds of four standard deviations
// of 90 draws).
TEST_F(HttpBox, WeightedRandomSharesFollowTheWeights) {
  ASSERT_NO_FATAL_FAILURE(serve("weightedRandom", {1, 2, 3}));
  const std::array<size_t, kBackEnds> before = served();
  for (int i = 0; i < 90; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.body().rfind("back end ", 0), 0u) << "request " << i << ": " << answer.out;
  }
  const std::array<size_t, kBackEnds> after = served();
  const size_t lightest = after[0] - before[0], heaviest = after[2] - before[2];
  EXPECT_EQ(lightest + after[1] - before[1] + heaviest, 90u);
  EXPECT_LE(lightest, 29u) << "weight 1 of 6: 15 expected";
  EXPECT_GE(heaviest, 26u) << "weight 3 of 6: 45 expected";
  EXPECT_LT(lightest, heaviest);
}

// Five URLs in one curl run go over one client connection, which the
// engine keeps on one server connection.
TEST_F(HttpBox, KeptAliveRequestsShareOneClientAndOneServerConnection) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  std::array<size_t, kBackEnds> before = served();
  const Curl answer = curl({"/", "/", "/", "/", "/"});
  EXPECT_EQ(answer.transfers(), (std::vector<std::string>{"1 200", "0 200", "0 200", "0 200", "0 200"})) << answer.out;
  std::vector<std::string> connections;
  for (uint32_t k = 0; k < kBackEnds; ++k) {
    const std::vector<std::string> lines = backEnds_[k]->requests();
    for (size_t i = before[k]; i < lines.size(); ++i)
      connections.push_back(std::to_string(k) + ":" + lines[i].substr(0, lines[i].find(' ', lines[i].find(' ') + 1)));
  }
  ASSERT_EQ(connections.size(), 5u) << answer.out;
  for (const std::string& connection : connections) EXPECT_EQ(connection, connections[0]);
}

// A back end stopped, its requests go to the others (its refused connects
// retried) and no client sees an error.
TEST_F(HttpBox, AStoppedBackEndsRequestsGoToTheOthers) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  backEnds_[1]->stop();
  const std::array<size_t, kBackEnds> before = served();
  for (int i = 0; i < 30; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << "request " << i << ": " << answer.out;
    EXPECT_NE(answer.body(), "back end 1\n") << "request " << i;
  }
  const std::array<size_t, kBackEnds> after = served();
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[0] - before[0] + after[2] - before[2], 30u);
  EXPECT_GT(after[0] - before[0], 0u);
  EXPECT_GT(after[2] - before[2], 0u);
}

// A response of a MiB comes to the client byte for byte.
TEST_F(HttpBox, ALargeResponseArrivesByteForByte) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  for (int i = 0; i < 3; ++i) {
    const std::string file = root_ / ("big" + std::to_string(i));
    const Curl answer = curl({"/big"}, {"-o", file});
    EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << answer.out;
    const std::string body = read_text(file);
    EXPECT_EQ(body.size(), kBigBody);
    EXPECT_TRUE(body == backEnds_[0]->bigBody()) << "request " << i << " differs";
  }
}

}  // namespace
