// The HTTP engine in the running box (http_box.h): selection, persistence
// by a query argument and by the switch's cookie, kept-alive connections,
// wrk's load with its statistics, a stopped back end, a large response and
// clients that never finish a request.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using Clock = std::chrono::steady_clock;

// How a bad peer's connection ended: what the switch sent it, and whether
// the switch closed or reset it before the deadline.
struct PeerEnd {
  std::string received;
  bool ended = false;
};

bool sendAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Reads what comes until the switch ends the connection or `until`.
PeerEnd awaitEnd(int fd, Clock::time_point until) {
  PeerEnd end;
  for (Clock::time_point now = Clock::now(); now < until && !end.ended; now = Clock::now()) {
    pollfd readable{fd, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (::poll(&readable, 1, int(wait.count()) + 1) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) end.received.append(chunk, size_t(n));
    end.ended = n <= 0;
  }
  return end;
}

// A client that never completes its request, what the switch does to it,
// and how long the switch lets it go on at least.
struct BadPeer {
  const char* what;
  std::function<PeerEnd(int fd)> act;
  Clock::duration notBefore = Clock::duration::zero();
};

const std::string kHalfRequest = "GET / HTTP/1.1\r\nHost: web\r\nX-Half: ab";
constexpr auto kPeerLimit = std::chrono::seconds(20);
// The service's long receive timer, "4_seconds", gives a client 3 s for
// each request (the slice's idle time, whole seconds of 2^(timer - 4) - 1).
const std::string kServiceTimers = "|24=4_seconds";
constexpr auto kRequestIdle = std::chrono::seconds(3);

// A slowloris: a byte of header a second, each well within any idle time
// between bytes, so that only a bound on the whole request ends it.
PeerEnd dribble(int fd) {
  const Clock::time_point until = Clock::now() + kPeerLimit;
  PeerEnd end;
  if (!sendAll(fd, "GET / HTTP/1.1\r\nHost: web\r\nX-Slow: ")) return end;
  while (!end.ended && Clock::now() < until) {
    if (!sendAll(fd, "a")) {
      end.ended = true;  // reset by the switch
      break;
    }
    const PeerEnd second = awaitEnd(fd, std::min(until, Clock::now() + std::chrono::seconds(1)));
    end.received += second.received;
    end.ended = second.ended;
  }
  return end;
}

const BadPeer kBadPeers[] = {
    {"resets mid-header",
     [](int fd) {
       PeerEnd end;
       const linger abort{1, 0};
       end.ended = sendAll(fd, kHalfRequest) && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
       return end;
     }},
    {"half-closes mid-header",
     [](int fd) {
       if (!sendAll(fd, kHalfRequest) || ::shutdown(fd, SHUT_WR) != 0) return PeerEnd{};
       return awaitEnd(fd, Clock::now() + kPeerLimit);
     }},
    {"sends a MiB of header without its blank line",
     [](int fd) {
       const timeval bounded{20, 0};
       ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
       std::string header = "GET / HTTP/1.1\r\nHost: web\r\n";
       for (int i = 0; header.size() < kBigBody; ++i)
         header += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
       sendAll(fd, header);  // the switch may close before it took it all
       return awaitEnd(fd, Clock::now() + kPeerLimit);
     }},
    {"sends its header a byte a second", dribble, kRequestIdle - std::chrono::milliseconds(500)},
};

// 300 requests, each on a connection of its own, share the three back ends
// in turn; the back ends see the client's own address.
TEST_F(HttpBox, RoundRobinGivesEachBackEndAThirdOfTheRequests) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  const std::array<size_t, kBackEnds> before = served();
  for (int i = 0; i < 300; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.body().rfind("back end ", 0), 0u) << "request " << i << ": " << answer.out;
  }
  const std::array<size_t, kBackEnds> after = servedSince(before, 300);
  for (uint32_t k = 0; k < kBackEnds; ++k) EXPECT_EQ(after[k] - before[k], 100u) << "back end " << k;
  for (const std::string& line : backEnds_[0]->requests())
    EXPECT_EQ(line.rfind(dotted(kClient) + " ", 0), 0u) << "the client's own address reaches the server: " << line;
}

// Round robin is the deterministic method: it takes the back ends in turn
// and their weights, 1, 2 and 3 here, decide only whether one takes part
// (0 would leave it out), not its share.
TEST_F(HttpBox, RoundRobinTakesEachBackEndInTurnWhateverItsWeight) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin", {1, 2, 3}));
  const std::array<size_t, kBackEnds> before = served();
  std::vector<std::string> order;
  for (int i = 0; i < 90; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.body().rfind("back end ", 0), 0u) << "request " << i << ": " << answer.out;
    order.push_back(answer.body());
  }
  const std::array<size_t, kBackEnds> after = servedSince(before, 90);
  for (uint32_t k = 0; k < kBackEnds; ++k) EXPECT_EQ(after[k] - before[k], 30u) << "back end " << k;
  for (size_t i = kBackEnds; i < order.size(); ++i) EXPECT_EQ(order[i], order[i - kBackEnds]) << "request " << i;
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
  const std::array<size_t, kBackEnds> after = servedSince(before, 90);
  const size_t lightest = after[0] - before[0], heaviest = after[2] - before[2];
  EXPECT_EQ(lightest + after[1] - before[1] + heaviest, 90u);
  EXPECT_LE(lightest, 29u) << "weight 1 of 6: 15 expected";
  EXPECT_GE(heaviest, 26u) << "weight 3 of 6: 45 expected";
  EXPECT_LT(lightest, heaviest);
}

// A field-hash policy on the query argument "user" (the group's weights
// filling the hash's 65536 values): each value always reaches one back end,
// as the back ends' logs show, and the values spread over more than one.
TEST_F(HttpBox, AFieldHashKeepsEachQueryValueOnOneBackEnd) {
  ServiceRows service;
  service.weights = {21845, 21845, 21845};
  service.policyFields = "|6=fieldHash|8=user";
  ASSERT_NO_FATAL_FAILURE(serve(service));
  const std::array<size_t, kBackEnds> before = served();
  // Not a multiple of the back ends: round robin would move each value on.
  constexpr int kValues = 10, kRounds = 3;
  for (int round = 0; round < kRounds; ++round)
    for (int v = 0; v < kValues; ++v) {
      const Curl answer = curl({"/?user=u" + std::to_string(v)});
      ASSERT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << "u" << v << ": " << answer.out;
    }
  servedSince(before, kValues * kRounds);
  const std::regex asked("\"GET /\\?user=(u[0-9]+) HTTP/1.1\"");
  std::map<std::string, std::set<uint32_t>> where;
  size_t seen = 0;
  for (uint32_t k = 0; k < kBackEnds; ++k) {
    const std::vector<std::string> lines = backEnds_[k]->requests();
    for (size_t i = before[k]; i < lines.size(); ++i) {
      std::smatch value;
      ASSERT_TRUE(std::regex_search(lines[i], value, asked)) << lines[i];
      where[value[1]].insert(k);
      ++seen;
    }
  }
  EXPECT_EQ(seen, size_t(kValues * kRounds));
  EXPECT_EQ(where.size(), size_t(kValues));
  std::set<uint32_t> used;
  for (const auto& [value, backEnds] : where) {
    EXPECT_EQ(backEnds.size(), 1u) << value << " reached more than one back end";
    used.insert(backEnds.begin(), backEnds.end());
  }
  EXPECT_GT(used.size(), 1u) << "every value on one back end: the hash is not the value's";
}

// A switch-managed cookie: a request without it is placed by round robin
// and its response sets "SID" to "0x" and eight hexadecimal digits, the
// profile's path behind; a request sending the cookie stays on that back
// end and gets no new cookie.
TEST_F(HttpBox, ASwitchCookieKeepsItsClientOnItsBackEnd) {
  ServiceRows service;
  service.before = "create CookiePersistence 0=smc|1=SID\n";
  service.policyFields = "|6=switchCookie|7=smc";
  ASSERT_NO_FATAL_FAILURE(serve(service));
  const std::string headers = root_ / "headers";
  const std::regex setCookie("\r\nSet-Cookie: SID=(0x[0-9a-f]{8}); path=/\r\n");
  std::map<std::string, std::string> backEndOf;  // cookie -> body
  for (uint32_t k = 0; k < kBackEnds; ++k) {
    const Curl first = curl({"/"}, {"-D", headers});
    ASSERT_EQ(first.transfers(), std::vector<std::string>{"1 200"}) << first.out;
    const std::string text = read_text(headers);
    std::smatch cookie;
    ASSERT_TRUE(std::regex_search(text, cookie, setCookie)) << text;
    backEndOf[cookie[1]] = first.body();
  }
  EXPECT_EQ(backEndOf.size(), size_t(kBackEnds)) << "one cookie for each back end";
  for (int round = 0; round < 4; ++round)
    for (const auto& [cookie, body] : backEndOf) {
      const Curl again = curl({"/"}, {"-D", headers, "-b", "SID=" + cookie});
      EXPECT_EQ(again.body(), body) << "cookie " << cookie << ", round " << round;
      const std::string text = read_text(headers);
      EXPECT_EQ(text.find("Set-Cookie:"), std::string::npos) << "a cookie hit sets none: " << text;
    }
}

// Clients that never complete a request: one resetting, one half-closing,
// one sending a MiB of header without its blank line (more than the session
// window holds), one sending its header a byte a second (which only the
// service's receive timer ends, once its time is up). The switch ends each
// within the bound, no back end sees a request, no context stays in the
// slice's registry, and the service serves on.
TEST_F(HttpBox, ClientsThatNeverFinishARequestLeaveNothingBehind) {
  ServiceRows service;
  service.serviceFields = kServiceTimers;
  ASSERT_NO_FATAL_FAILURE(serve(service));
  ASSERT_TRUE(eventually([&] { return activeContexts() == 0; }, 30)) << box_->box_log();
  const std::array<size_t, kBackEnds> before = served();
  for (const BadPeer& peer : kBadPeers) {
    SCOPED_TRACE(peer.what);
    const int fd = net_.client_connected(kVip, 80);
    ASSERT_GE(fd, 0);
    const Clock::time_point connected = Clock::now();
    const PeerEnd end = peer.act(fd);
    const Clock::duration lasted = Clock::now() - connected;
    ::close(fd);
    EXPECT_TRUE(end.ended) << "still open after " << kPeerLimit.count() << " s";
    EXPECT_GE(lasted, peer.notBefore) << "ended before its time was up";
    EXPECT_EQ(end.received.find("HTTP/"), std::string::npos) << end.received;
    EXPECT_TRUE(eventually([&] { return activeContexts() == 0; }, 30)) << box_->box_log();
  }
  EXPECT_EQ(served(), before);
  EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u);
}

// Five URLs in one curl run go over one client connection, which the
// engine keeps on one server connection.
TEST_F(HttpBox, KeptAliveRequestsShareOneClientAndOneServerConnection) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  const std::array<size_t, kBackEnds> before = served();
  const Curl answer = curl({"/", "/", "/", "/", "/"});
  EXPECT_EQ(answer.transfers(), (std::vector<std::string>{"1 200", "0 200", "0 200", "0 200", "0 200"})) << answer.out;
  servedSince(before, 5);
  std::vector<std::string> connections;
  for (uint32_t k = 0; k < kBackEnds; ++k) {
    const std::vector<std::string> lines = backEnds_[k]->requests();
    for (size_t i = before[k]; i < lines.size(); ++i)
      connections.push_back(std::to_string(k) + ":" + lines[i].substr(0, lines[i].find(' ', lines[i].find(' ') + 1)));
  }
  ASSERT_EQ(connections.size(), 5u) << answer.out;
  for (const std::string& connection : connections) EXPECT_EQ(connection, connections[0]);
}

// A back end that closes a kept-alive connection on its own (nginx's
// keep-alive timeout, a second for /brief) while its client's connection to
// the switch stays open: Python's HTTP client asks again on that connection
// after the close, and the request goes to the back end on a new connection
// and is answered, not cut.
TEST_F(HttpBox, ARequestAfterTheBackEndClosedItsKeptConnectionIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  const std::array<size_t, kBackEnds> before = served();
  const std::string script =
      "import http.client, time\n"
      "c = http.client.HTTPConnection(\"" +
      dotted(kVip) +
      "\", 80, timeout=10)\n"
      "for path, pause in ((\"/brief\", 2.5), (\"/\", 0)):\n"
      "  c.request(\"GET\", path)\n"
      "  r = c.getresponse()\n"
      "  print(r.status, r.read().decode().strip())\n"
      "  time.sleep(pause)\n";
  std::string command;
  for (const std::string& word : net_.in_client({"python3", "-c", "'" + script + "'", "2>&1"})) command += word + " ";
  const std::string out = output_of(command);
  const std::vector<std::string> answers = linesOf(out);
  ASSERT_EQ(answers.size(), 2u) << out << why();
  servedSince(before, 2);
  const std::string backEnd = answers[0].substr(answers[0].size() - 1);
  EXPECT_EQ(answers[0], "200 brief " + backEnd) << out;
  EXPECT_EQ(answers[1], "200 back end " + backEnd) << "the same back end, on a new connection: " << out;
  // The back end saw both, each on a connection of its own.
  const std::vector<std::string> lines = backEnds_[std::stoul(backEnd)]->requests();
  ASSERT_EQ(lines.size(), before[std::stoul(backEnd)] + 2) << out;
  const auto connection = [](const std::string& line) { return line.substr(0, line.find(' ', line.find(' ') + 1)); };
  EXPECT_NE(connection(lines[lines.size() - 2]), connection(lines.back()));
  EXPECT_NE(lines[lines.size() - 2].find("GET /brief"), std::string::npos) << lines[lines.size() - 2];
  EXPECT_NE(lines.back().find("GET / "), std::string::npos) << lines.back();
}

class HttpBoxWrk : public HttpBox {};

// wrk's 64 kept-alive connections with empty and 16 KiB bodies: no socket
// error, every answer a 200 of the whole body, and the statistics count
// wrk's requests: the real services' objects sent and received, and the
// virtual service's received objects, rise by wrk's count, and by no more
// than the requests in flight when wrk's time ended (at most one a
// connection: those its connections' close overtook).
TEST_F(HttpBoxWrk, WrkRunsWithoutAnErrorAndTheStatisticsCountItsRequests) {
  ASSERT_NO_FATAL_FAILURE(serve("roundRobin"));
  for (const auto& [path, bytes] : {std::pair<const char*, size_t>{"/empty", 0}, {"/sixteen", kSixteenKiB}}) {
    SCOPED_TRACE(path);
    const Statistics before = settled();
    const std::array<size_t, kBackEnds> loggedBefore = served();
    const WrkRun run = wrk(path, bytes, 10);
    EXPECT_FALSE(run.socketErrors) << run.out;
    EXPECT_EQ(run.bad, 0u) << run.out;
    ASSERT_GT(run.requests, 0u) << run.out;
    const Statistics after = settled();
    const std::array<size_t, kBackEnds> logged = served();
    EXPECT_EQ(after.serverReceived, after.serverSent) << after.text;
    const size_t forwarded = after.sent() - before.sent();
    const size_t reached = logged[0] + logged[1] + logged[2] - loggedBefore[0] - loggedBefore[1] - loggedBefore[2];
    const size_t received = after.clientReceived - before.clientReceived;
    EXPECT_GE(forwarded, run.requests) << run.out << after.text;
    EXPECT_GE(reached, forwarded) << after.text;
    EXPECT_LE(reached, run.requests + 64) << run.out;
    EXPECT_GE(received, reached) << after.text;
    EXPECT_LE(received, run.requests + 64) << run.out << after.text;
    for (uint32_t k = 0; k < kBackEnds; ++k) EXPECT_GT(after.serverSent[k], before.serverSent[k]) << "back end " << k;
  }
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
  const std::array<size_t, kBackEnds> after = servedSince(before, 30);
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
