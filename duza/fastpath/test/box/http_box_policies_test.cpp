// The HTTP engine's policies in the running box (http_box.h): the header
// transforms of the service and its group, a request whose framing is
// ambiguous, the sorry answers when no back end is up, and the server
// connections a pooling request policy shares between clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using duza::box_test::kCardServer;

class HttpBoxPolicies : public HttpBox {
 protected:
  // The lines back end `k` logged from `from` on.
  std::vector<std::string> requestsSince(uint32_t k, size_t from) const {
    const std::vector<std::string> lines = backEnds_[k]->requests();
    return {lines.begin() + std::min(from, lines.size()), lines.end()};
  }
  // The listen entries of the slice's services dump, one for each service
  // ("no dump" when it did not complete).
  std::vector<std::string> listenEntries() {
    const std::string dump = sliceDump("fpshell_showVS", ">> SCPI VS Dump Complete");
    if (dump.empty()) return {"no dump"};
    static const std::regex entry("Listen Entry: ([^\n]*)");
    std::vector<std::string> entries;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), entry); it != std::sregex_iterator(); ++it)
      entries.push_back((*it)[1]);
    return entries;
  }
  // A curl run for `url` whose transfer lines end in curl's exit code, its
  // response headers written to `headers`.
  Curl curlWithHeaders(const std::string& headers, const std::string& url = "/", std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-D", headers, "-w", "'\\n=%{num_connects} %{http_code} %{exitcode}\\n'"});
    return curl({url}, extra);
  }
};

// The slice's fast path holds the service's listen entry at its place,
// as its services dump shows (run through the slice card's shell daemon,
// printed into the box log); the service removed, its entry goes.
TEST_F(HttpBoxPolicies, TheSlicesServicesDumpShowsTheListenEntry) {
  ASSERT_NO_FATAL_FAILURE(serve(ServiceRows{}));
  const std::regex place(dotted(kVip) + ":80 realm:[0-9]+");
  const std::vector<std::string> entries = listenEntries();
  ASSERT_EQ(entries.size(), 1u) << box_->box_log();
  EXPECT_TRUE(std::regex_match(entries[0], place)) << entries[0];
  rows("remove CORRAL web\n");
  EXPECT_TRUE(eventually([&] { return listenEntries().empty(); }, 60)) << box_->box_log();
}

// The service's request transform inserts "X-Client" and deletes
// "Referer" before nginx sees the request; the group's response transform
// inserts "X-Switched" into the responses of status 200 before curl sees
// them, and leaves a 404 as it is.
TEST_F(HttpBoxPolicies, TheTransformsRewriteRequestAndResponseHeaders) {
  ServiceRows service;
  service.before =
      "create RequestTransformTable 0=qtHeaders|1=gets|2=X-Client: box|7=Referer\n"
      "create ObjectRules 0=oks|1=RESPONSE_CODE == 200\n"
      "create ResponseTransformTable 0=ptHeaders|1=oks|4=X-Switched: h1\n";
  service.serviceFields = "|8=qtHeaders";
  service.groupFields = "|8=ptHeaders";
  ASSERT_NO_FATAL_FAILURE(serve(service));
  const std::array<size_t, kBackEnds> before = served();
  const std::string headers = root_ / "headers";
  const Curl answer = curlWithHeaders(headers, "/", {"-e", "http://from.example/"});
  EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200 0"}) << answer.out;
  servedSince(before, 1);
  std::vector<std::string> seen;
  for (uint32_t k = 0; k < kBackEnds; ++k)
    for (const std::string& line : requestsSince(k, before[k])) seen.push_back(line);
  ASSERT_EQ(seen.size(), 1u) << answer.out;
  EXPECT_NE(seen[0].find("\"GET / HTTP/1.1\" 200 \"box\" \"-\""), std::string::npos) << seen[0];
  const std::string ok = read_text(headers);
  EXPECT_NE(ok.find("\r\nX-Switched: h1\r\n"), std::string::npos) << ok;

  const Curl missing = curlWithHeaders(headers, "/missing");
  EXPECT_EQ(missing.transfers(), std::vector<std::string>{"1 404 0"}) << missing.out;
  const std::string notFound = read_text(headers);
  EXPECT_EQ(notFound.find("\r\nX-Switched:"), std::string::npos) << notFound;
}

// Transfer-Encoding beside Content-Length could frame the body two ways:
// the engine refuses the request, drops the client without an answer, and
// no back end sees it; the service goes on serving.
TEST_F(HttpBoxPolicies, ARequestFramedTwiceNeverReachesABackEnd) {
  ASSERT_NO_FATAL_FAILURE(serve(ServiceRows{}));
  const std::array<size_t, kBackEnds> before = served();
  const std::string request = root_ / "request";
  std::ofstream(request, std::ios::binary) << "GET / HTTP/1.1\r\nHost: web\r\nContent-Length: 4\r\n"
                                              "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n";
  std::string command;
  for (const std::string& word : net_.in_client({"nc", "-N", "-w", "10", dotted(kVip), "80"})) command += word + " ";
  const std::string answer = output_of(command + "< " + request);
  EXPECT_EQ(answer.find("HTTP/"), std::string::npos) << "no answer, the connection dropped: " << answer;
  EXPECT_EQ(served(), before) << answer;
  EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u);
}

// What a client gets from each sorry action of the request policy once
// every back end has stopped: curl's transfer line and a text of the
// response's headers and body ("" for none).
struct SorryCase {
  const char* what;
  const char* sorryRow;
  const char* transfer;
  const char* shows;
};
void PrintTo(const SorryCase& c, std::ostream* out) { *out << c.what; }

class HttpBoxSorry : public HttpBoxPolicies, public ::testing::WithParamInterface<SorryCase> {};

TEST_P(HttpBoxSorry, NoBackEndUpGivesThePolicysSorryAnswer) {
  const SorryCase& c = GetParam();
  ServiceRows service;
  service.before = std::string("create SorryDataTable 0=down|") + c.sorryRow + "\n";
  service.policyFields = "|5=down";
  ASSERT_NO_FATAL_FAILURE(serve(service));
  for (std::unique_ptr<Nginx>& backEnd : backEnds_) backEnd->stop();
  const std::string headers = root_ / "headers";
  const Curl answer = curlWithHeaders(headers);
  EXPECT_EQ(answer.transfers(), std::vector<std::string>{c.transfer}) << answer.out;
  EXPECT_NE((read_text(headers) + answer.out).find(c.shows), std::string::npos) << read_text(headers) << answer.out;
}

// Curl's exit code 56: the connection was reset.
INSTANTIATE_TEST_SUITE_P(Actions, HttpBoxSorry,
                         ::testing::Values(SorryCase{"close", "1=close", "1 500 0", "All Retries Attempted"},
                                           SorryCase{"redirect", "1=redirect|2=http://sorry.example/", "1 302 0",
                                                     "\r\nLocation: http://sorry.example/\r\n"},
                                           SorryCase{"reset", "1=reset", "1 000 56", ""}),
                         [](const ::testing::TestParamInfo<SorryCase>& info) { return std::string(info.param.what); });

// The real services of the pooled cases: from the proxy-IP pool, their
// long receive timer "8_seconds" letting a pooled connection idle for 7 s,
// long enough for the next client on a loaded machine and well within the
// cases' wait for the pool to empty.
const std::string kPooledRealService = "|10=pip1|25=8_seconds";

// A service whose request policy pools the server connections, from the
// proxy address of the card's server side.
ServiceRows pooled() {
  ServiceRows service;
  service.before = "create ProxyIPTable 0=pip1|1=" + dotted(kCardServer) + "-" + dotted(kCardServer) +
                   "|3=L4FULCRUM_ADV_OR_HTTP_OR_SSL\n";
  service.realServiceFields = kPooledRealService;
  service.policyFields = "|11=enabled";
  return service;
}

// With pooled connections, clients one after the other, each on a
// connection of its own, share the back end's connections from the proxy
// address; idle, they close.
TEST_F(HttpBoxPolicies, PooledServerConnectionsServeOneClientAfterTheOther) {
  ServiceRows service = pooled();
  service.members = "rs1";
  ASSERT_NO_FATAL_FAILURE(serve(service));
  const std::array<size_t, kBackEnds> before = served();
  constexpr int kClients = 8;
  for (int i = 0; i < kClients; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << "client " << i << ": " << answer.out;
  }
  servedSince(before, kClients);
  const std::vector<std::string> lines = requestsSince(0, before[0]);
  ASSERT_EQ(lines.size(), size_t(kClients));
  std::set<std::string> connections;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(dotted(kCardServer) + " ", 0), 0u) << "from the proxy address: " << line;
    connections.insert(line.substr(0, line.find(' ', line.find(' ') + 1)));
  }
  EXPECT_LE(connections.size(), 2u) << "at most a pooled connection and one made while it aged out";
  std::string command;
  for (const std::string& word :
       net_.in_servers({"ss", "-Htn", "state", "established", "'( sport = :" + std::to_string(kBackEndPort) + " )'"}))
    command += word + " ";
  EXPECT_TRUE(eventually([&] { return output_of(command).empty(); }, 30)) << output_of(command);
}

// With pooled connections, 1,000 requests over 50 client connections at
// once are all answered, reaching the back ends from the proxy address over
// no more server connections than the clients need; a client after them
// takes a pooled one (its request not the first on it); idle, they close.
TEST_F(HttpBoxPolicies, PooledServerConnectionsServeManyClients) {
  const ServiceRows service = pooled();
  ASSERT_NO_FATAL_FAILURE(serve(service));
  const std::array<size_t, kBackEnds> before = served();
  constexpr int kClients = 50, kEach = 20;
  std::string urls;
  for (int i = 0; i < kEach; ++i) urls += " -o /dev/null http://" + dotted(kVip) + "/";
  std::string command;
  for (const std::string& word :
       net_.in_client({"sh", "-c",
                       "'for i in $(seq " + std::to_string(kClients) + "); do curl -sS -m 60 -w \"%{http_code} " +
                           "%{num_connects}\\n\"" + urls + " & done; wait'"}))
    command += word + " ";
  std::vector<std::string> others;
  // Each curl connects for its first transfer; a transfer after it that
  // connected again found its connection ended (curl sends again a request
  // whose connection ended without an answer).
  size_t answered = 0, connects = 0;
  for (const std::string& transfer : linesOf(output_of(command))) {
    if (transfer.rfind("200 ", 0) == 0) {
      ++answered;
      connects += std::stoul(transfer.substr(4));
    } else {
      others.push_back(transfer);
    }
  }
  EXPECT_EQ(answered, size_t(kClients * kEach)) << testing::PrintToString(others);
  const std::array<size_t, kBackEnds> beforeNext = servedSince(before, answered);
  const Curl next = curl({"/"});
  ASSERT_EQ(next.transfers(), std::vector<std::string>{"1 200"}) << next.out;
  servedSince(beforeNext, 1);
  std::set<std::string> connections;
  size_t requests = 0, nextsCount = 0;
  for (uint32_t k = 0; k < kBackEnds; ++k) {
    const std::vector<std::string> lines = requestsSince(k, before[k]);
    for (size_t i = 0; i < lines.size(); ++i) {
      ++requests;
      EXPECT_EQ(lines[i].rfind(dotted(kCardServer) + " ", 0), 0u) << "from the proxy address: " << lines[i];
      std::istringstream words(lines[i]);
      std::string address, connection;
      size_t count = 0;
      words >> address >> connection >> count;
      connections.insert(std::to_string(k) + ":" + connection);
      if (before[k] + i >= beforeNext[k]) nextsCount = count;
    }
  }
  // One request more than asked: curl's (a connection ended under it, the
  // service received more than the clients asked) or the box's (its real
  // services sent more than the service received).
  EXPECT_EQ(requests, size_t(kClients * kEach + 1))
      << int64_t(connects) - kClients << " transfers connected again; the statistics (the service's received, the "
      << "real services' sent), settled:\n"
      << settled().text;
  // No connection a request: a pooled one idle past the pool's idle time
  // is closed, and another is made when the clients need it again.
  EXPECT_LE(connections.size(), size_t(2 * kClients));
  EXPECT_GT(nextsCount, 1u) << "the next client's request went over a pooled connection";
  std::string established;
  for (const std::string& word :
       net_.in_servers({"ss", "-Htn", "state", "established", "'( sport = :" + std::to_string(kBackEndPort) + " )'"}))
    established += word + " ";
  EXPECT_TRUE(eventually([&] { return output_of(established).empty(); }, 30)) << output_of(established);
}

}  // namespace
