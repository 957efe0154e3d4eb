// Load balancing as its operator meets it in the running box: an account
// made by tools/account, the default profile with operator ports of the
// test's own, and the command lines typed over Debian's telnet.
// FirstServiceBox follows the README's walk "A first virtual service" to a
// service on this host's loopback addresses that curl reaches, holding as
// many kept-alive clients as the README says one card holds, and, as root,
// the same through tools/lab's namespaces to curl, wrk and openssl s_client
// on the client's side. LoadBalanceCliBox is the operator's road: hosts,
// real services, a health-checked group, a layer-4 and an HTTP service with
// a request policy, each shown; the back ends taken in turn, counted, one
// stopped and taken out and back; the configuration saved, the box stopped
// and started, killed and started; and what the CLI refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box_fixture.h"
#include "board/c14_slice.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "ose/test_kernel.h"

namespace corral_road_box {
namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::default_box;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;
using hw::testing::test_port;

constexpr char kUser[] = "op";
constexpr char kPassword[] = "op-secret-1";

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What a telnet session showed for each of its lines (lb_telnet.py), and
// whether it came back to the prompt after the last.
struct Typed {
  std::vector<std::pair<std::string, std::string>> shown;  // line, what followed it
  bool ended = false;
  std::string all;
  // What `line` showed (the last time it was typed); "" when it was not.
  std::string of(const std::string& line) const {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
      if (it->first == line) return it->second;
    return "";
  }
};

Typed typed(uint16_t port, const std::vector<std::string>& lines) {
  const fs::path file = fs::temp_directory_path() / ("lb_lines_" + std::to_string(::getpid()));
  std::ofstream out(file);
  for (const std::string& line : lines) out << line << "\n";
  out.close();
  Typed t;
  t.all =
      output_of("python3 " LB_TELNET " " + std::to_string(port) + " " + kUser + " " + kPassword + " " + file.string());
  fs::remove(file);
  std::pair<std::string, std::string>* at = nullptr;
  for (const std::string& line : lines_of(t.all)) {
    if (line == "@@ end") {
      t.ended = true;
    } else if (line.rfind("@@ ", 0) == 0) {
      at = &t.shown.emplace_back(line.substr(3), "");
    } else if (at) {
      at->second += line + "\n";
    }
  }
  return t;
}

// The lines of the README's walk "A first virtual service", as written.
std::vector<std::string> readme_walk() {
  const std::string readme = read_text(README_PATH);
  const size_t section = readme.find("### A first virtual service");
  const size_t block = readme.find("\n\n    enable\n", section);
  std::vector<std::string> lines;
  if (section == std::string::npos || block == std::string::npos) return lines;
  for (const std::string& line : lines_of(readme.substr(block + 2))) {
    if (line.rfind("    ", 0) != 0) break;
    lines.push_back(line.substr(4));
  }
  return lines;
}

// An HTTP server of the test answering "back end <k>", started by `shell`
// (the command's own or another namespace's); its log has a line per request,
// with the peer's address. Python's http.server ends each connection after
// its answer; nginx keeps thousands alive (ten minutes idle).
enum class Serving { closing, keptAlive };
class BackEnd {
 public:
  BackEnd(const fs::path& dir, int k, const std::string& address, uint16_t port, const std::string& launcher = "",
          Serving serving = Serving::closing)
      : dir_(dir / ("backend" + std::to_string(k))),
        k_(k),
        address_(address),
        port_(port),
        launcher_(launcher),
        serving_(serving) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "index.html") << "back end " << k << "\n";
    start();
  }
  ~BackEnd() { stop(); }
  BackEnd(const BackEnd&) = delete;
  BackEnd& operator=(const BackEnd&) = delete;

  void start() {
    const std::string command = serving_ == Serving::closing
                                    ? launcher_ + " python3 -m http.server " + std::to_string(port_) + " --bind " +
                                          address_ + " --directory " + dir_.string()
                                    : launcher_ + " nginx -c " + nginx_conf().string();
    pid_ = std::atoi(output_of("setsid " + command + " >>" + (dir_ / "log").string() + " 2>&1 & echo $!").c_str());
  }
  void stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    pid_ = 0;
  }
  // The requests it served.
  size_t served() const {
    const std::string log = read_text(dir_ / "log");
    size_t n = 0;
    for (const std::string& line : lines_of(log)) n += line.find("\"GET ") != std::string::npos;
    return n;
  }
  // Whether it logged at least `n` requests within 30 s: nginx logs a
  // request after it has sent the answer, which its client may read first.
  bool logged(size_t n) const {
    return eventually([&] { return served() >= n; }, 30);
  }
  std::string log() const { return read_text(dir_ / "log"); }
  int number() const { return k_; }

 private:
  fs::path dir_;
  int k_;
  std::string address_;
  uint16_t port_;
  std::string launcher_;
  Serving serving_;
  pid_t pid_ = 0;

  fs::path nginx_conf() const {
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf") << "daemon off;\nworker_processes 1;\n"
                                       << (::geteuid() == 0 ? "user root;\n" : "")
                                       << "worker_rlimit_nofile 40000;\npid " << d << "/nginx.pid;\nerror_log " << d
                                       << "/error.log;\nevents { worker_connections 16000; }\nhttp {\n"
                                       << "  access_log " << d << "/log;\n  client_body_temp_path " << d
                                       << "/body;\n  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d
                                       << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d
                                       << "/scgi;\n  keepalive_timeout 600s;\n  keepalive_requests 100000;\n"
                                       << "  server { listen " << address_ << ":" << port_ << "; root " << d
                                       << "; }\n}\n";
    return dir_ / "nginx.conf";
  }
};

// An address of 127.0.0.0/8 of this run's own: two boxes of two runs never
// listen on one.
std::string loopback(uint32_t last) {
  const pid_t pid = ::getpid();
  return "127." + std::to_string(16 + (pid >> 8) % 200) + "." + std::to_string(pid & 0xFF) + "." + std::to_string(last);
}

// The proxy-IP pool "pool1" of the addresses `range` ("<first>-<last>"),
// for every kind of service.
std::string pool_line(const std::string& range) {
  std::string line = "loadBalance proxyIPPool new pool1 ipRangeList {";
  line += range;
  line += "} appServiceType L4FULCRUM_ADV_OR_HTTP_OR_SSL";
  return line;
}

// The real service `name` on `host`'s `port`, its connections from the
// pool's addresses (whatever the client's).
std::string translated_real_service(const std::string& name, const std::string& host, uint16_t port) {
  std::string line = "loadBalance realService new ";
  line += name;
  line += " hostName ";
  line += host;
  line += " port ";
  line += std::to_string(port);
  line += " proxyIpPool pool1 clientAddressTranslationMask 0.0.0.0";
  return line;
}

// A client connection of this host's, held open between its requests.
class HeldClient {
 public:
  HeldClient(const std::string& address, uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval wait = {10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~HeldClient() { ::close(fd_); }
  HeldClient(const HeldClient&) = delete;
  HeldClient& operator=(const HeldClient&) = delete;

  // A kept-alive request's answer: its body, "" when the connection ended
  // (or stayed silent ten seconds) first.
  std::string ask() { return send_request() ? answer() : ""; }
  bool send_request() {
    const std::string request = "GET / HTTP/1.1\r\nHost: web\r\n\r\n";
    if (!connected_) return false;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) return true;
    endedBy_ = errno;  // a reset before the request: ECONNRESET
    return false;
  }
  // The body of the answer to the request sent; "" as ask() tells, or
  // when none came by `until`.
  std::string answer(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() +
                                                                   std::chrono::seconds(10)) {
    std::string got;
    for (;;) {
      const size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::smatch length;
        const std::string header = got.substr(0, head);
        if (!std::regex_search(header, length, std::regex("Content-Length: *([0-9]+)", std::regex::icase))) return "";
        const size_t end = head + 4 + std::stoul(length[1]);
        if (got.size() >= end) return got.substr(head + 4, end - head - 4);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) != 1) return "";
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        endedBy_ = n == 0 ? 0 : errno;
        return "";
      }
      got.append(buffer, size_t(n));
    }
  }
  // Whether the box ended the connection: a FIN or a reset waits, where a
  // kept-alive connection has nothing.
  bool ended() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }
  // How a request or its answer found the connection ended: ECONNRESET for
  // a reset, 0 for a FIN; -1 while none did.
  int ended_by() const { return endedBy_; }

 private:
  int fd_;
  bool connected_ = false;
  int endedBy_ = -1;
};

class RoadBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!output_of("command -v telnet curl python3").empty()) return;
    GTEST_SKIP() << "telnet, curl or python3 is missing";
  }

  // Starts the box on `profile` with the test's root (again: the one of
  // the box before, whose account stays), its account made first, and waits
  // for its CLI.
  void start(const std::string& profile, bool again = false) {
    box_.reset();  // a box replaced has ended: its files go, the root stays
    const size_t logged = read_text(root_ / "box.log").size();
    box_ = std::make_unique<BoxRun>(profile, std::vector<std::string>{}, appmgr::test::Output::files, root_);
    if (!again) {
      const std::string made = output_of("printf '%s\\n' '" + std::string(kPassword) +
                                         "' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                                         root_.string() + " --create --stdin op systemAdmin");
      ASSERT_NE(made.find("account \"op\" set"), std::string::npos) << made;
    }
    ASSERT_TRUE(appmgr::test::cli_ready(*box_, telnet_, 180, logged)) << why();
  }
  void TearDown() override {
    if (box_ && box_->pid() > 0) {
      EXPECT_EQ(box_->stop(30), 0) << box_->stderr_text();
    }
  }
  std::string why() const { return box_ ? box_->box_log() + box_->stderr_text() : ""; }
  // Where the box tells of the clients it refused: its log, and the debug
  // print of the function cards' forwarding processes.
  std::string refusalsTold() const {
    if (!box_) return "";
    std::string told = box_->box_log();
    for (const char* card : {"card1", "card2"}) told += read_text(box_->root() / card / "ram" / "debug.log");
    return told;
  }
  // The README's walk (its request policy with `policyFields`) over back
  // ends that keep their connections alive holds as many kept-alive clients
  // as the card's forwarding contexts (half its sessions), or as the
  // descriptor limit allows at `socketsAClient` each: each answered and none
  // ended while the others came; then each asks again, as many at once as
  // the card has windows, and every one is answered; none was refused.
  // Where the box holds the card's capacity, the clients beyond it are
  // reset (resetsTheClientsBeyondItsCapacity).
  void holdsKeptAliveClientsAndAnswersEachAgain(const std::string& policyFields, rlim_t socketsAClient);

  // The lines typed in the configuration mode, in the vSwitch `vSwitch`'s
  // mode when given; each showed no error.
  Typed configure(const std::vector<std::string>& lines, const std::string& vSwitch = "") {
    std::vector<std::string> all = {"enable", "configure"};
    if (!vSwitch.empty()) all.push_back("vSwitch " + vSwitch);
    all.insert(all.end(), lines.begin(), lines.end());
    Typed t = typed(telnet_, all);
    EXPECT_TRUE(t.ended) << t.all << why();
    for (const auto& [line, shown] : t.shown)
      EXPECT_EQ(shown.find("ERROR"), std::string::npos) << line << ":\n" << shown;
    return t;
  }
  // What `line` shows in the vSwitch's mode.
  std::string show(const std::string& line, const std::string& vSwitch) {
    return typed(telnet_, {"enable", "configure", "vSwitch " + vSwitch, line}).of(line);
  }

  // The bodies of `n` requests of curl (on this host, or by `launcher`).
  std::vector<std::string> curl(const std::string& url, int n, const std::string& launcher = "") {
    std::vector<std::string> bodies;
    const std::string command = launcher + " curl -sS -m 10 " + url;
    for (int i = 0; i < n; ++i) bodies.push_back(output_of(command));
    return bodies;
  }
  // Whether the service at `url` answers with a back end's page.
  bool answers(const std::string& url, const std::string& launcher = "") {
    return curl(url, 1, launcher)[0].rfind("back end ", 0) == 0;
  }

  // The README's walk typed as it stands (the back ends' and the service's
  // ports and the service's address made the run's own) in the default box,
  // its three back ends on this host, until the service answers (url empty
  // on a failure, told); `serving`: how the back ends serve.
  struct Walked {
    std::vector<std::unique_ptr<BackEnd>> backEnds;
    std::string vip;
    uint16_t port = 0;
    std::array<uint16_t, 3> backEndPorts{};
    std::string url;
    Typed typed;
  };
  // `policyFields` go behind the request policy's line.
  Walked walk_the_readme(Serving serving = Serving::closing, const std::string& policyFields = "") {
    Walked w;
    const std::vector<std::string> walk = readme_walk();
    EXPECT_GE(walk.size(), 10u) << "no walk in " README_PATH;
    std::array<uint16_t, 3> ports = {test_port(), test_port(), test_port()};
    w.backEndPorts = ports;
    for (int k = 0; k < 3; ++k)
      w.backEnds.push_back(std::make_unique<BackEnd>(dir_.path(), k + 1, "127.0.0.1", ports[k], "", serving));
    w.vip = loopback(10);
    w.port = test_port();
    std::vector<std::string> lines;
    const std::string serviceAt = w.vip + " port " + std::to_string(w.port);
    std::array<std::pair<std::string, std::string>, 3> backEndPorts;
    for (int k = 0; k < 3; ++k)
      backEndPorts[k] = {"port 808" + std::to_string(k + 1), "port " + std::to_string(ports[k])};
    for (std::string line : walk) {
      for (const auto& [from, to] : backEndPorts) line = replaced(line, from, to);
      if (line.rfind("loadBalance requestPolicy new ", 0) == 0) line += policyFields;
      lines.push_back(replaced(replaced(line, "127.0.0.10 port 8000", serviceAt), "127.0.0.10", w.vip));
    }
    start(default_box(telnet_));
    w.typed = typed(telnet_, lines);
    EXPECT_TRUE(w.typed.ended) << w.typed.all << why();
    for (const auto& [line, shown] : w.typed.shown)
      EXPECT_EQ(shown.find("ERROR"), std::string::npos) << line << ":\n" << shown;
    const std::string url = "http://" + w.vip + ":" + std::to_string(w.port) + "/";
    if (walk.size() >= 10u && w.typed.ended && eventually([&] { return answers(url); }, 60)) w.url = url;
    EXPECT_FALSE(w.url.empty()) << curl(url, 1)[0] << why();
    return w;
  }
  // With the card's capacity held, each client beyond it is reset at its
  // request, unanswered, and the box tells of them in a line a second at
  // most, counting them all.
  void resetsTheClientsBeyondItsCapacity(const Walked& w);

  uint16_t telnet_ = test_port();
  ose::test::TempDir dir_;
  fs::path root_ = fs::path(dir_.path()) / "root";
  std::unique_ptr<BoxRun> box_;
};

// The bodies as the back ends' numbers in turn, from the first answer on:
// a rotation of 1, 2, 3 repeated.
bool in_turn(const std::vector<std::string>& bodies, const std::vector<int>& order) {
  if (bodies.empty()) return false;
  std::vector<int> got;
  for (const std::string& b : bodies) {
    if (b.rfind("back end ", 0) != 0) return false;
    got.push_back(std::atoi(b.c_str() + 9));
  }
  const auto start = std::find(order.begin(), order.end(), got[0]);
  if (start == order.end()) return false;
  size_t at = size_t(start - order.begin());
  for (int k : got) {
    if (k != order[at]) return false;
    at = (at + 1) % order.size();
  }
  return true;
}

using FirstServiceBox = RoadBox;

// The README's lines, typed as they stand (the back ends' and the service's
// ports and the service's address made the run's own), make a service on
// this host that curl reaches, each back end in turn; the box changed none
// of the host's addresses and routes.
TEST_F(FirstServiceBox, TheReadmesWalkServesClientsOfThisHost) {
  const std::string hostBefore = output_of("ip -4 addr; ip -4 route; ip -4 rule");
  const Walked w = walk_the_readme();
  ASSERT_FALSE(w.url.empty());
  const std::string& url = w.url;
  const std::vector<std::unique_ptr<BackEnd>>& backEnds = w.backEnds;
  EXPECT_NE(w.typed.of("show loadBalance summary").find("1          1          0"), std::string::npos)
      << w.typed.of("show loadBalance summary");
  const std::vector<std::string> bodies = curl(url, 6);
  EXPECT_TRUE(in_turn(bodies, {1, 2, 3})) << ::testing::PrintToString(bodies);
  for (const auto& b : backEnds) EXPECT_TRUE(b->logged(2)) << b->log();
  // Each back end saw the pool's addresses, not the client's.
  for (const auto& b : backEnds) EXPECT_NE(b->log().find("127.0.0.2"), std::string::npos) << b->log();
  EXPECT_EQ(output_of("ip -4 addr; ip -4 route; ip -4 rule"), hostBefore) << "the host's own network changed";
}

// The descriptors this process may open, its soft limit raised to its hard
// one (for its children too, the box among them).
rlim_t allow_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_max : 0;
}

// `n` clients of `address`:`port`, each asked once, sixteen at a time: the
// clients, and how many of them a back end answered.
std::pair<std::vector<std::unique_ptr<HeldClient>>, size_t> held_clients(const std::string& address, uint16_t port,
                                                                         uint32_t n) {
  std::vector<std::unique_ptr<HeldClient>> clients(n);
  std::atomic<size_t> answered{0};
  constexpr uint32_t kThreads = 16;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = t; i < n; i += kThreads) {
        clients[i] = std::make_unique<HeldClient>(address, port);
        if (clients[i]->ask().rfind("back end ", 0) == 0) answered.fetch_add(1);
      }
    });
  for (std::thread& thread : threads) thread.join();
  return {std::move(clients), answered.load()};
}

// The counts the lines of `log` give of clients refused or reset for want
// of room: how many since the engine (or the TTE) started, a line each.
std::vector<size_t> told_refusals(const std::string& log) {
  static const std::regex kTold("([0-9]+) since the (engine|TTE) started\\)");
  std::vector<size_t> counts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kTold); it != std::sregex_iterator(); ++it)
    counts.push_back(std::stoul((*it)[1]));
  return counts;
}

void RoadBox::holdsKeptAliveClientsAndAnswersEachAgain(const std::string& policyFields, rlim_t socketsAClient) {
  constexpr uint32_t kContexts = board::kCardC14Sessions / 2;
  static_assert(kContexts >= 10000);
  // Requests at once, as many as the card's windows (a quarter of them
  // carry clients' requests; the rest wait in the sockets).
  constexpr size_t kAtOnce = board::kCardC14Windows;
  // Beside the clients' sockets (and their servers'): the TTE's own, the
  // module's, the test's, and the server connections a request opens
  // while the one it leaves (round robin) still closes, or a pool's.
  constexpr rlim_t kBeside = 512 + kAtOnce;
  const rlim_t descriptors = allow_descriptors();
  const uint32_t held =
      uint32_t(std::min<rlim_t>(kContexts, descriptors > 2 * kBeside ? (descriptors - kBeside) / socketsAClient : 0));
  if (held < 1000) GTEST_SKIP() << "a descriptor limit of " << descriptors << " holds too few clients";
  if (held < kContexts)
    std::printf("the descriptor limit %u lets the box hold %u clients\n", unsigned(descriptors), held);
  const Walked w = walk_the_readme(Serving::keptAlive, policyFields);
  ASSERT_FALSE(w.url.empty());
  auto [clients, answered] = held_clients(w.vip, w.port, held);
  ASSERT_EQ(answered, size_t(held)) << "of the clients' first requests\n" << why();
  size_t ended = 0;
  for (const auto& client : clients) ended += client->ended() ? 1 : 0;
  EXPECT_EQ(ended, 0u) << "kept-alive clients ended";
  answered = 0;
  for (size_t first = 0; first < clients.size(); first += kAtOnce) {
    const size_t end = std::min(clients.size(), first + kAtOnce);
    for (size_t i = first; i < end; ++i) EXPECT_TRUE(clients[i]->send_request());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t i = first; i < end; ++i) answered += clients[i]->answer(until).rfind("back end ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(answered, size_t(held)) << "of the requests of every client, a thousand at once\n" << why();
  EXPECT_EQ(box_->box_log().find(" reset: "), std::string::npos) << why();
  EXPECT_TRUE(told_refusals(refusalsTold()).empty()) << refusalsTold();
  size_t toBackEnds = 0;
  for (uint16_t port : w.backEndPorts)
    toBackEnds +=
        std::stoul(output_of("ss -Htn state established '( dport = :" + std::to_string(port) + " )' | wc -l"));
  if (socketsAClient == 1) {
    EXPECT_LT(toBackEnds, held / 4) << "the clients share the pooled connections";
  } else {
    EXPECT_GE(toBackEnds, held) << "each client its own";
  }
  if (held < kContexts) {
    std::printf("the clients beyond the capacity not asked: the descriptor limit holds fewer\n");
    return;
  }
  resetsTheClientsBeyondItsCapacity(w);
}

void RoadBox::resetsTheClientsBeyondItsCapacity(const Walked& w) {
  constexpr size_t kBeyond = 8;
  std::vector<std::unique_ptr<HeldClient>> beyond;
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < kBeyond; ++i) {
    beyond.push_back(std::make_unique<HeldClient>(w.vip, w.port));
    EXPECT_EQ(beyond.back()->ask(), "") << "client " << i << " beyond the capacity answered";
    EXPECT_EQ(beyond.back()->ended_by(), ECONNRESET) << "client " << i << " beyond the capacity";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(eventually([&] { return !told_refusals(refusalsTold()).empty(); }, 10))
      << "no line told of the clients beyond the capacity\n"
      << why();
  // One more once the line's second has passed (the line was told before
  // the test saw it, so this wait is no race): the engine's next line, which
  // a refusal brings, counts every client refused so far.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  HeldClient last(w.vip, w.port);
  EXPECT_EQ(last.ask(), "");
  EXPECT_EQ(last.ended_by(), ECONNRESET) << "the last client beyond the capacity";
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<size_t> told = told_refusals(refusalsTold());
        return !told.empty() && told.back() == kBeyond + 1;
      },
      10))
      << refusalsTold();
  const std::vector<size_t> told = told_refusals(refusalsTold());
  EXPECT_LE(told.size(), size_t(seconds) + 2) << "a line a second at most, over " << seconds << " s\n"
                                              << refusalsTold();
}

// The default box as the README tells it: each client holds its server
// connection too, so the card's TTE needs 20,000 descriptors and more
// (where the hard limit allows fewer, the box holds as many as it allows).
TEST_F(FirstServiceBox, TheDefaultBoxHoldsTenThousandKeptAliveClientsAndAnswersEachAgain) {
  holdsKeptAliveClientsAndAnswersEachAgain("", 2);
}

// The same with the request policy's pooled server connections: the
// clients' requests share a few connections to each back end, and a
// client takes one descriptor.
TEST_F(FirstServiceBox, PooledServerConnectionsCarryTenThousandKeptAliveClientsAskingAThousandAtOnce) {
  holdsKeptAliveClientsAndAnswersEachAgain(" usePooledConnections enabled", 1);
}

// A lab of tools/lab: its namespaces made and removed again.
class Lab {
 public:
  explicit Lab(std::string name) : name_(std::move(name)) {
    lines_ = output_of(std::string(LAB_SCRIPT) + " up " + name_ + " 2>&1");
  }
  ~Lab() { output_of(std::string(LAB_SCRIPT) + " down " + name_ + " 2>&1"); }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;
  // The profile lines it printed; "" when it could not be made.
  std::string profile() const {
    std::string profile;
    for (const std::string& line : lines_of(lines_))
      if (line.rfind("card.", 0) == 0) profile += line + "\n";
    return profile;
  }
  const std::string& said() const { return lines_; }
  std::string in(const std::string& side) const { return std::string(LAB_SCRIPT) + " exec " + name_ + " " + side; }

 private:
  std::string name_;
  std::string lines_;
};

// Without the privilege tools/lab needs, one line says which and nothing is
// made.
TEST_F(FirstServiceBox, TheLabWithoutRootSaysWhatItNeeds) {
  if (!output_of("command -v setpriv >/dev/null || echo none").empty()) GTEST_SKIP() << "setpriv is missing";
  const std::string name = "nolab" + std::to_string(::getpid());
  const std::string said = output_of("setpriv --reuid=65534 --regid=65534 --clear-groups " LAB_SCRIPT " up " + name +
                                     " 2>&1"
                                     "; echo status $?");
  EXPECT_NE(said.find("needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN); nothing was made"), std::string::npos) << said;
  EXPECT_NE(said.find("status 1"), std::string::npos) << said;
  EXPECT_EQ(output_of("ip netns list | grep -c '^" + name + "-' || true"), "0\n");
}

// As root, tools/lab's namespaces: the walk with the lab's addresses serves
// curl, wrk and openssl s_client on the client's side, and the lab goes
// again with the test.
TEST_F(FirstServiceBox, TheLabsNamespacesServeTheClientsSide) {
  if (::geteuid() != 0) GTEST_SKIP() << "tools/lab needs root";
  if (!output_of("command -v wrk openssl >/dev/null || echo none").empty()) GTEST_SKIP() << "wrk or openssl is missing";
  Lab lab("lab" + std::to_string(::getpid()));
  ASSERT_FALSE(lab.profile().empty()) << lab.said();
  std::vector<std::unique_ptr<BackEnd>> backEnds;
  for (int k = 0; k < 3; ++k)
    backEnds.push_back(
        std::make_unique<BackEnd>(dir_.path(), k + 1, "10.201.2." + std::to_string(k + 2), 8080, lab.in("servers")));
  // The TLS side: openssl's server behind a service that leaves the bytes
  // to it (TCP-terminated layer 4), with a certificate of the test's.
  const fs::path dir = dir_.path();
  output_of("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=lab -keyout " + (dir / "key.pem").string() +
            " -out " + (dir / "cert.pem").string());
  // Ended with the test, also when an assertion ends it early: a server
  // left behind would outlive the suite and hold what the suite's runner
  // gave it.
  struct EndsWithTheTest {
    pid_t pid;
    ~EndsWithTheTest() {
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } const tls{
      std::atoi(output_of("setsid " + lab.in("servers") + " openssl s_server -accept 10.201.2.2:4433 -www -cert " +
                          (dir / "cert.pem").string() + " -key " + (dir / "key.pem").string() + " >" +
                          (dir / "tls.log").string() + " 2>&1 & echo $!")
                    .c_str())};
  start(default_box(telnet_) + lab.profile());
  configure({"vSwitch new lab1", "vSwitch lab1", "resource serviceBandwidth new functionCard1 absoluteMaxPercent 100",
             "loadBalance host new be1 ipAddress 10.201.2.2", "loadBalance host new be2 ipAddress 10.201.2.3",
             "loadBalance host new be3 ipAddress 10.201.2.4", pool_line("10.201.2.1-10.201.2.1"),
             translated_real_service("rs1", "be1", 8080), translated_real_service("rs2", "be2", 8080),
             translated_real_service("rs3", "be3", 8080),
             "loadBalance serviceGroup new sg1 loadBalanceType roundRobin cfgRealServices {rs1 rs2 rs3}",
             "loadBalance objectRule new gets predicate {METHOD is GET}",
             "loadBalance requestPolicy new qp1 action forward objectRule gets serviceGroupName sg1",
             std::string("loadBalance virtualService new web appServiceType HTTP ipAddress 10.201.3.100") +
                 " requestPolicyList qp1 vRouter lab1:default",
             translated_real_service("tls1", "be1", 4433),
             "loadBalance serviceGroup new sgtls loadBalanceType roundRobin cfgRealServices {tls1}",
             std::string("loadBalance virtualService new tls appServiceType L4FULCRUM_ADV ipAddress 10.201.3.101") +
                 " port 443 serviceGroupName sgtls vRouter lab1:default"});
  const std::string url = "http://10.201.3.100/";
  const std::string client = lab.in("client");
  ASSERT_TRUE(eventually([&] { return answers(url, client); }, 60)) << curl(url, 1, client)[0] << why();
  EXPECT_TRUE(in_turn(curl(url, 6, client), {1, 2, 3}));
  const std::string wrk = output_of(client + " wrk -t1 -c8 -d2s " + url);
  EXPECT_NE(wrk.find("requests in"), std::string::npos) << wrk;
  EXPECT_EQ(wrk.find("Non-2xx"), std::string::npos) << wrk;
  EXPECT_EQ(wrk.find("Socket errors"), std::string::npos) << wrk;
  ASSERT_TRUE(eventually(
      [&] {
        return output_of("echo | " + client + " openssl s_client -connect 10.201.3.101:443")
                   .find("BEGIN CERTIFICATE") != std::string::npos;
      },
      30))
      << output_of("echo | " + client + " openssl s_client -connect 10.201.3.101:443") << read_text(dir / "tls.log");
}

using LoadBalanceCliBox = RoadBox;

// The operator's road over telnet in the default box. The vSwitch's
// vRouter keeps the host's sockets, where the health checks reach the back
// ends of this host.
TEST_F(LoadBalanceCliBox, TheOperatorsRoadFromTheFirstHostToTrafficThatOutlivesRestarts) {
  const std::string profile = default_box(telnet_) + "realm.0.4.netns = no\n";
  std::vector<std::unique_ptr<BackEnd>> backEnds;
  const uint16_t port = test_port(), l4Port = test_port(), servicePort = test_port();
  for (int k = 0; k < 3; ++k) backEnds.push_back(std::make_unique<BackEnd>(dir_.path(), k + 1, loopback(k + 1), port));
  const std::string vip = loopback(10), url = "http://" + vip + ":" + std::to_string(servicePort) + "/";
  start(profile);
  std::vector<std::string> lines = {
      "vSwitch new lb1", "vSwitch lb1", "resource serviceBandwidth new functionCard1 absoluteMaxPercent 100",
      pool_line("127.0.0.20-127.0.0.21"), "loadBalance healthCheckProfile new tcp1 type TCP interval 3"};
  for (int k = 1; k <= 3; ++k) {
    const std::string host = "h" + std::to_string(k);
    lines.push_back(std::string("loadBalance host new ").append(host).append(" ipAddress ").append(loopback(k)));
    lines.push_back(translated_real_service("rs" + std::to_string(k), host, port));
    // The layer-4 service's own (a real service serves one kind of service).
    lines.push_back(std::string("loadBalance realService new l4")
                        .append(host)
                        .append(" hostName ")
                        .append(host)
                        .append(" port " + std::to_string(l4Port)));
  }
  lines.insert(
      lines.end(),
      {"loadBalance serviceGroup new sg1 loadBalanceType roundRobin cfgRealServices {rs1 rs2 rs3} healthName tcp1",
       "loadBalance serviceGroup new sgl4 loadBalanceType weightedHash cfgRealServices {l4h1 l4h2 l4h3}",
       "loadBalance objectRule new gets predicate {METHOD is GET}",
       "loadBalance requestPolicy new qp1 action forward objectRule gets serviceGroupName sg1",
       "loadBalance virtualService new l4 appServiceType L4FULCRUM ipAddress " + loopback(11) +
           " serviceGroupName sgl4 vRouter lb1:default",
       "loadBalance virtualService new web appServiceType HTTP ipAddress " + vip + " port " +
           std::to_string(servicePort) + " requestPolicyList qp1 vRouter lb1:default"});
  std::vector<std::string> made(lines.begin() + 1, lines.end());
  ASSERT_TRUE(configure(lines).ended);
  ASSERT_TRUE(eventually([&] { return answers(url); }, 90)) << curl(url, 1)[0] << why();

  // What each show tells.
  const struct {
    const char* line;
    std::vector<std::string> texts;
  } shows[] = {
      {"show loadBalance host", {"h1 ", "h2 ", "h3 ", loopback(1), "lb1:"}},
      {"show loadBalance realService", {"rs1 ", "l4h3 ", "active"}},
      {"show loadBalance serviceGroup", {"sg1 ", "roundRobin", "tcp1", "sgl4 ", "weightedHash"}},
      {"show loadBalance virtualService", {"web ", "HTTP", "l4 ", "L4FULCRUM", vip}},
      {"show loadBalance requestPolicy", {"qp1 ", "forward", "gets", "sg1"}},
      {"show loadBalance objectRule", {"METHOD is GET"}},
      {"show loadBalance summary", {"Total Virtual Services", "2 "}},
  };
  for (const auto& s : shows) {
    const std::string shown = show(s.line, "lb1");
    for (const std::string& text : s.texts) EXPECT_NE(shown.find(text), std::string::npos) << s.line << ":\n" << shown;
  }

  // The back ends in turn, each request in its access log, counted by the
  // statistics views.
  EXPECT_TRUE(in_turn(curl(url, 6), {1, 2, 3}));
  for (const auto& b : backEnds) EXPECT_TRUE(b->logged(2)) << b->log();
  // The statistics rows follow the slices' counters a while after the requests.
  std::string vsStats, rsStats;
  EXPECT_TRUE(eventually(
      [&] {
        vsStats = show("show loadBalance virtualService statistics", "lb1");
        std::smatch objects;
        return std::regex_search(vsStats, objects, std::regex("clientObjectsReceived +([0-9]+)")) &&
               std::stoi(objects[1]) >= 6;
      },
      60))
      << vsStats;
  EXPECT_TRUE(eventually(
      [&] {
        rsStats = show("show loadBalance realService statistics", "lb1");
        return std::regex_search(rsStats, std::regex("serverObjectsSent +[1-9]"));
      },
      60))
      << rsStats;

  // A back end stopped: its health check takes it out and it is shown down;
  // started again, it comes back.
  backEnds[1]->stop();
  const auto rs2 = [&] {
    std::smatch m;
    const std::string shown = show("show loadBalance realService rs2", "lb1");
    return std::regex_search(shown, m, std::regex("rs2 .* ([a-z]+)\n")) ? m[1].str() : shown;
  };
  ASSERT_TRUE(eventually([&] { return rs2() == "unavailable"; }, 60)) << rs2();
  for (const std::string& body : curl(url, 4)) EXPECT_TRUE(body == "back end 1\n" || body == "back end 3\n") << body;
  backEnds[1]->start();
  ASSERT_TRUE(eventually([&] { return rs2() == "active"; }, 60)) << rs2();
  ASSERT_TRUE(eventually([&] { return in_turn(curl(url, 3), {1, 2, 3}); }, 30));

  // Saved, the box stopped and started: all of it is there and serves.
  const Typed saved = typed(telnet_, {"enable", "saveCfg"});
  ASSERT_TRUE(saved.ended) << saved.all;
  ASSERT_EQ(box_->stop(30), 0) << box_->stderr_text();
  start(profile, true);
  const auto configured = [&] {
    const std::string shown =
        show("show loadBalance virtualService", "lb1") + show("show loadBalance realService", "lb1");
    return shown.find("web ") != std::string::npos && shown.find("l4 ") != std::string::npos &&
           shown.find("l4h3 ") != std::string::npos;
  };
  EXPECT_TRUE(eventually(configured, 120)) << show("show loadBalance virtualService", "lb1") << why();
  ASSERT_TRUE(eventually([&] { return answers(url); }, 90))
      << curl(url, 1)[0] << show("show loadBalance virtualService web verbose", "lb1") << why();
  EXPECT_TRUE(in_turn(curl(url, 3), {1, 2, 3}));

  // The same after the appliance was killed.
  ::kill(box_->pid(), SIGKILL);
  box_->wait(30);
  start(profile, true);
  EXPECT_TRUE(eventually(configured, 120)) << show("show loadBalance virtualService", "lb1") << why();
  ASSERT_TRUE(eventually([&] { return answers(url); }, 90)) << curl(url, 1)[0] << why();
  EXPECT_TRUE(in_turn(curl(url, 3), {1, 2, 3}));
}

// What the CLI refuses, each with a clear line and nothing made; what the
// table stores incomplete, its show tells; a service's type stays; a group
// a service uses is deleted only when the operator says so.
TEST_F(LoadBalanceCliBox, BadInputIsRefusedOrShownIncomplete) {
  start(default_box(telnet_));
  configure({"vSwitch new bad1", "vSwitch bad1", "resource serviceBandwidth new functionCard1 absoluteMaxPercent 100",
             "loadBalance host new h1 ipAddress " + loopback(1),
             "loadBalance realService new rs1 hostName h1 port 8080",
             "loadBalance serviceGroup new sg1 loadBalanceType roundRobin cfgRealServices {rs1}",
             "loadBalance objectRule new gets predicate {METHOD is GET}",
             "loadBalance requestPolicy new qp1 action forward objectRule gets serviceGroupName sg1",
             "loadBalance virtualService new web appServiceType HTTP ipAddress " + loopback(10) +
                 " requestPolicyList qp1 vRouter bad1:default"});
  const std::string longName(80, 'x');
  const struct {
    std::string line, refusal;
  } refused[] = {
      {"loadBalance virtualService new v1 appServiceType HTTP ipAddress 300.1.1.1 requestPolicyList qp1",
       "ERROR: \"300.1.1.1\" is an invalid value for field \"ipAddress\""},
      {"loadBalance virtualService new v2 appServiceType HTTP ipAddress " + loopback(12) +
           " port 70000 requestPolicyList qp1",
       "ERROR: \"70000\" is an invalid value for field \"port\""},
      {"loadBalance realService new rs9 hostName h1 port 0", "ERROR: \"0\" is an invalid value for field \"port\""},
      {"loadBalance host new " + longName + " ipAddress " + loopback(5), "is an invalid value for field \"name\""},
      {"loadBalance virtualService new web appServiceType L4FULCRUM",
       "ERROR: Field \"appServiceType\" is not modifiable"},
      {"loadBalance host new h2 ipAddress " + loopback(1),
       "ERROR: creation failed: Cannot configure two hosts with the same IP address and"},
  };
  std::vector<std::string> lines = {"enable", "configure", "vSwitch bad1"};
  for (const auto& r : refused) lines.push_back(r.line);
  lines.insert(lines.end(),
               {"loadBalance virtualService new nogroup appServiceType L4FULCRUM ipAddress " + loopback(13) +
                    " serviceGroupName nosuch vRouter bad1:default",
                "loadBalance virtualService new nokey appServiceType HTTPS ipAddress " + loopback(14) +
                    " requestPolicyList qp1 vRouter bad1:default",
                "show loadBalance virtualService verbose", "show loadBalance host",
                "no loadBalance serviceGroup sg1 <<n", "show loadBalance serviceGroup",
                "no loadBalance serviceGroup sg1", "show loadBalance serviceGroup", "show loadBalance requestPolicy"});
  const Typed t = typed(telnet_, lines);
  ASSERT_TRUE(t.ended) << t.all << why();
  for (const auto& r : refused)
    EXPECT_NE(t.of(r.line).find(r.refusal), std::string::npos) << r.line << ":\n" << t.of(r.line);
  const std::string services = t.of("show loadBalance virtualService verbose");
  for (const char* absent : {"v1\n", "v2\n"})
    EXPECT_EQ(services.find(std::string("Name                  ") + absent), std::string::npos);
  EXPECT_NE(services.find("Service Group not configured"), std::string::npos) << services;
  EXPECT_NE(services.find("SSL certificate unavailable"), std::string::npos) << services;
  EXPECT_NE(services.find("Type                  HTTP\n"), std::string::npos) << "web's type stays:\n" << services;
  EXPECT_EQ(t.of("show loadBalance host").find("h2 "), std::string::npos) << t.of("show loadBalance host");
  // The question, and its answer: no keeps the group, yes takes it away.
  EXPECT_NE(t.of("no loadBalance serviceGroup sg1").find("Delete service group \"sg1\"? (y or n)"), std::string::npos)
      << t.all;
  EXPECT_NE(t.shown[t.shown.size() - 4].second.find("sg1 "), std::string::npos) << "kept after no:\n" << t.all;
  EXPECT_EQ(t.shown[t.shown.size() - 2].second.find("sg1 "), std::string::npos) << "gone after yes:\n" << t.all;
}

}  // namespace
}  // namespace corral_road_box
