// HTTP bodies as servers and clients send them, through the HTTP virtual
// service of the running box (http_box.h): nginx's gzip answers (chunked
// to a client that accepts gzip), the chunked and until-close answers of
// the test's Python back end and its uploads, asked by curl, Python's
// http.client and wrk, checked byte for byte; requests a server could frame
// another way, sent raw; clients that never end their body; uploads behind
// "Expect: 100-continue" and without it.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPythonPort = 8081;
constexpr size_t kTenMiB = 10 << 20;

// The nginx back ends' gzip files: their names and sizes.
const std::vector<std::pair<std::string, size_t>> kGzFiles = {
    {"zero", 0}, {"one", 1}, {"sixtyfour", 64 << 10}, {"ten", kTenMiB}};

// How many times `needle` stands in `text`.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

void write_random(const fs::path& path, size_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  std::string text(bytes, '\0');
  for (char& c : text) c = char(random());
  std::ofstream(path, std::ios::binary) << text;
}

// The box of HttpBox with the test's Python back end (bodies_back_end.py)
// on back end 0's host: the service's "/py/" requests go to it (the group
// "sg2"; its uploads by a policy on their method and URI), the rest to the
// nginx back ends. The service's receive timer (4 s) bounds each gap in a
// client's request.
class HttpBodiesBox : public HttpBox {
 protected:
  void SetUp() override {
    for (const char* program : {"python3", "wrk", "sha256sum", "nc"}) {
      if (!duza::box_test::has(program)) GTEST_SKIP() << program << " is not installed";
    }
    HttpBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (uint32_t k = 0; k < kBackEnds; ++k) {
      for (uint32_t i = 0; i < kGzFiles.size(); ++i)
        write_random(backEnds_[k]->gz() / kGzFiles[i].first, kGzFiles[i].second, i);
    }
    python_ =
        std::make_unique<Child>(net_.in_servers({"python3", kScripts + "/bodies_back_end.py", dotted(kBackEnd),
                                                 std::to_string(kPythonPort), (root_.path() / "python.log").string()}),
                                (root_.path() / "python.out").string());
    ASSERT_TRUE(duza::box_test::await_server(net_, *python_, kBackEnd, kPythonPort))
        << read_text(root_.path() / "python.out");
    ASSERT_NO_FATAL_FAILURE(serve(withPythonBackEnd()));
  }
  void TearDown() override {
    python_.reset();
    HttpBox::TearDown();
  }

  // What `argv` printed, run in the client's namespace (`input` its
  // standard input).
  std::string inClient(const std::vector<std::string>& argv, const std::string& input = "") {
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    return output_of(command + (input.empty() ? "" : "< " + input));
  }
  // The requests the Python back end took, a line each.
  std::vector<std::string> pythonRequests() const { return linesOf(read_text(root_.path() / "python.log")); }
  // The first number of `table`'s row of `key` once it reached `atLeast`
  // (the fast path reports its counters on its tick); the last read else.
  size_t counter(const std::string& table, const std::string& key, size_t field, size_t atLeast) {
    size_t value = 0;
    eventually(
        [&] {
          const std::vector<size_t> numbers = numbersOf(row(table, key));
          value = numbers.size() > field ? numbers[field] : 0;
          return value >= atLeast;
        },
        30);
    return value;
  }

  // The service of HttpBox, "/py/" sent to the Python back end (its own
  // group), its receive timer 4 s.
  static ServiceRows withPythonBackEnd() {
    ServiceRows service;
    service.before =
        "create ObjectRules 0=uploads|1=URI matches \"/py/upload*\" and (METHOD is PUT or METHOD is POST)\n"
        "create ObjectRules 0=py|1=URI matches \"/py/*\"\n";
    service.beforeService = "create Real_Svc_Table 0=rs4|1=web1|2=" + std::to_string(kPythonPort) +
                            "|4=1\ncreate SG_Table 0=sg2|1=roundRobin|2=rs4\n"
                            "create RequestPolicyTable 0=qpUploads|1=forward|2=uploads|3=sg2\n"
                            "create RequestPolicyTable 0=qpPy|1=forward|2=py|3=sg2\n";
    service.policies = "qpUploads; qpPy; qp1";
    service.serviceFields = "|24=4_seconds";
    return service;
  }

  const std::string kScripts = HTTP_BODIES_SCRIPTS;
  std::unique_ptr<Child> python_;
};

// Chunked bodies of 0 bytes to 10 MiB from nginx (gzip) and from the
// Python back end, through curl and http.client on kept-alive connections,
// pipelined, and until-close bodies whole with their connection's end;
// chunked uploads of curl and http.client reach the back end once, whole,
// each one request of the policy on their method and URI; wrk's chunked
// answers all whole.
TEST_F(HttpBodiesBox, ChunkedAndUntilCloseBodiesReachRealClientsWhole) {
  // curl, one connection for the four files, each answer chunked.
  std::vector<std::string> urls, extra = {"--compressed", "-D", root_ / "headers"};
  for (const auto& [name, bytes] : kGzFiles) {
    urls.push_back("/gz/" + name);
    extra.insert(extra.end(), {"-o", root_ / ("got_" + name)});
  }
  const Curl answer = curl(urls, extra);
  EXPECT_EQ(answer.transfers(), (std::vector<std::string>{"1 200", "0 200", "0 200", "0 200"})) << answer.out;
  const std::string headers = read_text(root_ / "headers");
  EXPECT_EQ(count_of(headers, "\r\nTransfer-Encoding: chunked\r\n"), kGzFiles.size()) << headers;
  EXPECT_EQ(count_of(headers, "\r\nContent-Encoding: gzip\r\n"), kGzFiles.size()) << headers;
  for (const auto& [name, bytes] : kGzFiles) {
    const std::string got = read_text(root_ / ("got_" + name));
    EXPECT_EQ(got.size(), bytes) << name;
    EXPECT_TRUE(got == read_text(backEnds_[0]->gz() / name)) << name << " differs";
  }

  // http.client and a raw socket: chunked bodies kept alive and pipelined,
  // until-close bodies, a chunked upload.
  const std::string python = inClient({"python3", kScripts + "/bodies_client.py", dotted(kVip), "80"});
  std::vector<std::string> checks = linesOf(python);
  const std::vector<std::string> wanted = {"ok chunked 0 kept alive",
                                           "ok chunked 1 kept alive",
                                           "ok chunked 65536 kept alive",
                                           "ok chunked 10485760 kept alive",
                                           "ok until close 0",
                                           "ok until close 1",
                                           "ok until close 65536",
                                           "ok until close 10485760",
                                           "ok pipelined 65536",
                                           "ok pipelined 1",
                                           "ok pipelined 300000",
                                           "ok pipelined 0",
                                           "ok chunked upload"};
  EXPECT_EQ(checks, wanted) << python;

  // curl's chunked uploads (PUT from its standard input).
  const size_t uploadsBefore = counter("QP_L5_Stats", "qpUploads", 0, 1);
  write_random(root_ / "upload", kTenMiB, 77);
  std::ofstream(root_ / "small") << "hello";
  for (const std::string file : {"upload", "small"}) {
    SCOPED_TRACE(file);
    const std::string sent = root_ / file;
    const std::string got = inClient({"curl", "-sS", "-m", "30", "-T", "-", "-H", "'Transfer-Encoding: chunked'",
                                      "http://" + dotted(kVip) + "/py/upload"},
                                     sent);
    const std::string digest = output_of("sha256sum " + sent);
    EXPECT_EQ(got, std::to_string(fs::file_size(sent)) + " " + digest.substr(0, 64) + "\n");
  }
  std::vector<std::string> uploads;
  for (const std::string& line : pythonRequests())
    if (line.find(" /py/upload ") != std::string::npos) uploads.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(uploads, (std::vector<std::string>{"POST", "PUT", "PUT"})) << "each upload once";
  EXPECT_EQ(counter("QP_L5_Stats", "qpUploads", 0, uploadsBefore + 2), uploadsBefore + 2) << "one request each";

  // wrk: every answer a 200 of the whole compressed body, chunked.
  const std::string compressed = root_ / "compressed";
  curl({"/gz/sixtyfour"}, {"-H", "'Accept-Encoding: gzip'", "-o", compressed});
  const WrkRun run =
      wrk("/gz/sixtyfour", fs::file_size(compressed), 3, 8, 1, {"-H", "'Accept-Encoding: gzip'"}, "chunked");
  EXPECT_EQ(run.bad, 0u) << run.out;
  EXPECT_FALSE(run.socketErrors) << run.out;
  EXPECT_GT(run.requests, 0u) << run.out;
}

// What a raw client's connection came to: the bytes it got and whether
// it ended within `limit`, and when.
struct RawEnd {
  std::string received;
  bool ended = false;
  Clock::duration after{};
};

RawEnd until_end(int fd, std::chrono::seconds limit) {
  RawEnd end;
  const Clock::time_point from = Clock::now();
  timeval step{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
  char buffer[4096];
  while (Clock::now() - from < limit) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      end.received.append(buffer, size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      end.ended = true;
      break;
    }
  }
  end.after = Clock::now() - from;
  ::close(fd);
  return end;
}

// Requests a server could frame another way than the engine, each sent raw
// with a request smuggled behind it: the connection ends without an
// answer, each is counted among the service's client read failures, and no
// back end logs any of it.
TEST_F(HttpBodiesBox, ARequestAServerCouldFrameAnotherWayReachesNoBackEnd) {
  const std::string post = "POST /py/upload HTTP/1.1\r\nHost: web\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string smuggled = "GET /py/chunked/5/1 HTTP/1.1\r\nHost: web\r\n\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Content-Length beside Transfer-Encoding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"a coding behind chunked", post + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n"},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n0\r\n\r\n"},
      {"two Content-Lengths", post + "Content-Length: 5\r\nContent-Length: 44\r\n\r\nhello"},
      {"a chunk size not hex", chunked + "zz\r\nhello\r\n0\r\n\r\n"},
      {"a chunk size too long", chunked + "10000000000000000005\r\nhello\r\n0\r\n\r\n"},
      {"a negative chunk size", chunked + "-5\r\nhello\r\n0\r\n\r\n"},
      {"a bare LF ending a chunk size", chunked + "5\nhello\r\n0\r\n\r\n"},
      {"a chunk header beyond its limit", chunked + "5;" + std::string(960, 'e') + "\r\nhello\r\n0\r\n\r\n"},
  };
  const size_t failuresBefore = counter("VS_L5_Stats", "web", 4, 0);
  const std::array<size_t, kBackEnds> servedBefore = served();
  const size_t pythonBefore = pythonRequests().size();
  for (const auto& [what, request] : cases) {
    SCOPED_TRACE(what);
    const int fd = net_.client_connected(kVip, 80);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, (request + smuggled).data(), request.size() + smuggled.size(), MSG_NOSIGNAL),
              ssize_t(request.size() + smuggled.size()));
    const RawEnd end = until_end(fd, std::chrono::seconds(10));
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.received, "") << "no answer";
  }
  EXPECT_EQ(counter("VS_L5_Stats", "web", 4, failuresBefore + cases.size()), failuresBefore + cases.size());
  EXPECT_EQ(pythonRequests().size(), pythonBefore) << "nothing reached the Python back end";
  EXPECT_EQ(served(), servedBefore) << "nor nginx";
  EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u);
}

// Clients that never end their body: a chunk header longer than the
// scan's limit is a scan error at once; a body whose last chunk never
// comes and a client stopped inside a chunk end by the receive timer,
// each counted. Meanwhile the service serves other clients; the back end
// never answers the cut uploads.
TEST_F(HttpBodiesBox, ClientsThatNeverEndTheirBodyEndAndOthersAreServed) {
  const std::string chunked = "POST /py/upload HTTP/1.1\r\nHost: web\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* what;
    std::string sent;
    Clock::duration notBefore;
  } cases[] = {
      {"a chunk header beyond its limit", chunked + "5;" + std::string(2000, 'e'), Clock::duration::zero()},
      {"no last chunk", chunked + "5\r\nhello\r\n", std::chrono::seconds(2)},
      {"stopped inside a chunk", chunked + "400\r\nabc", std::chrono::seconds(2)},
  };
  const size_t failuresBefore = counter("VS_L5_Stats", "web", 4, 0);
  const size_t pythonBefore = pythonRequests().size();
  std::vector<std::thread> clients;
  std::vector<RawEnd> ends(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int fd = net_.client_connected(kVip, 80);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, cases[i].sent.data(), cases[i].sent.size(), MSG_NOSIGNAL), ssize_t(cases[i].sent.size()));
    clients.emplace_back([&ends, i, fd] { ends[i] = until_end(fd, std::chrono::seconds(30)); });
  }
  for (int i = 0; i < 5; ++i) {
    const Curl answer = curl({"/"});
    EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << "meanwhile, request " << i << answer.out;
  }
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(ends[i].ended) << "still open after 30 s";
    EXPECT_GE(ends[i].after, cases[i].notBefore);
    EXPECT_EQ(ends[i].received, "");
  }
  EXPECT_EQ(counter("VS_L5_Stats", "web", 4, failuresBefore + std::size(cases)), failuresBefore + std::size(cases));
  EXPECT_EQ(pythonRequests().size(), pythonBefore) << "no cut upload was answered";
}

// curl's uploads of a file (Content-Length), 5 MiB and 64 MiB, with
// "Expect: 100-continue" (curl's own for bodies beyond 1 MiB) and without:
// the back end's interim "100 Continue" reaches curl, which then sends the
// body; each arrives whole at the back end (its length and SHA-256 in the
// answer), once; curl waits up to 30 s for the interim answer, so that a
// lost one would show as a failed or late upload, not as curl's own
// second's wait.
class HttpExpectBox : public HttpBodiesBox {};

TEST_F(HttpExpectBox, UploadsWithAndWithoutExpectArriveWholeAndTheInterimAnswerReachesCurl) {
  const struct {
    const char* file;
    size_t bytes;
  } files[] = {{"five", 5 << 20}, {"sixtyfour", 64 << 20}};
  const size_t pythonBefore = pythonRequests().size();
  size_t uploads = 0;
  for (const auto& [file, bytes] : files) {
    const std::string sent = root_ / file;
    write_random(sent, bytes, uint32_t(bytes));
    const std::string digest = output_of("sha256sum " + sent).substr(0, 64);
    for (const bool expect : {true, false}) {
      SCOPED_TRACE(std::string(file) + (expect ? " with Expect" : " without Expect"));
      const std::string trace = root_ / "trace";
      const std::string got =
          inClient({"curl", "-sS", "-v", "--stderr", trace, "-m", "60", "--expect100-timeout", "30", "-T", sent, "-H",
                    expect ? "'Expect: 100-continue'" : "'Expect:'", "http://" + dotted(kVip) + "/py/upload"});
      ++uploads;
      EXPECT_EQ(got, std::to_string(bytes) + " " + digest + "\n") << read_text(trace).substr(0, 4000);
      const std::string verbose = read_text(trace);
      EXPECT_EQ(verbose.find("> Expect: 100-continue") != std::string::npos, expect) << verbose.substr(0, 4000);
      EXPECT_EQ(verbose.find("< HTTP/1.1 100 Continue") != std::string::npos, expect) << verbose.substr(0, 4000);
    }
  }
  std::vector<std::string> logged;
  for (size_t i = pythonBefore; i < pythonRequests().size(); ++i) logged.push_back(pythonRequests()[i]);
  ASSERT_EQ(logged.size(), uploads) << "each upload once";
  for (size_t i = 0; i < logged.size(); ++i)
    EXPECT_NE(logged[i].find(std::to_string(files[i / 2].bytes) + " "), std::string::npos) << logged[i];
  EXPECT_EQ(curl({"/"}).body().rfind("back end ", 0), 0u) << "and the service serves on";
}

}  // namespace
