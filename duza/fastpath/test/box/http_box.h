// The HTTP engine's box tests' fixture: the default box with the test's
// operator module, which makes the vSwitch "h1" through the broker and the
// rows the test writes. The slice of card 1 carries the vSwitch; its TTE
// has its sockets in the card's namespace of the service topology (see
// service_netns.h), where curl in the client's namespace asks the virtual
// service and three nginx back ends answer from the servers' namespace.
// The back ends' access logs show where each request went and on which of
// their connections.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "service_netns.h"

namespace duza::http_box_test {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;
using duza::box_test::Child;
using duza::box_test::dotted;
using duza::box_test::kBackEnd;
using duza::box_test::kBackEnds;
using duza::box_test::kClient;
using duza::box_test::kVip;
using duza::box_test::ServiceNetns;
using duza::box_test::TempDir;

inline constexpr uint16_t kBackEndPort = 8080;
inline constexpr size_t kBigBody = 1 << 20;
inline constexpr size_t kSixteenKiB = 16 << 10;

// The lines of `text`.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `text` from `from` on that start with `prefix`.
inline std::vector<std::string> linesFrom(const std::string& text, const std::string& prefix, size_t from = 0) {
  std::vector<std::string> found;
  for (const std::string& line : linesOf(text.substr(std::min(from, text.size()))))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// The numbers of one row of the broker's text (" [name n n ...]").
inline std::vector<size_t> numbersOf(const std::string& row) {
  std::vector<size_t> numbers;
  std::istringstream in(row.substr(row.find(' ', 2) + 1));
  for (std::string word; in >> word;) numbers.push_back(std::strtoull(word.c_str(), nullptr, 10));
  return numbers;
}

// wrk's counts of one run.
struct WrkRun {
  std::string out;
  size_t requests = 0;  // answered in the run
  bool socketErrors = true;
  size_t bad = ~size_t(0);  // answers not a 200 of the whole body (and coding)
};

// Every answer a 200 carrying the body of the length the script's first
// argument names (and, given a second, of that Transfer-Encoding, whatever
// the case of its name: HAProxy's are small); the threads' counts summed
// at the end.
inline constexpr char kWrkScript[] = R"(local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) want = tonumber(args[1]); coding = args[2]; bad = 0 end
function coding_of(headers)
  for name, value in pairs(headers) do
    if string.lower(name) == "transfer-encoding" then return value end
  end
end
function response(status, headers, body)
  if status ~= 200 or #body ~= want or (coding and coding_of(headers) ~= coding) then bad = bad + 1 end
end
function done(summary, latency, requests)
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("bad") end
  io.write(string.format("bad %d\n", n))
end
)";

// A back end of the test: nginx in the servers' namespace at the k-th
// back-end address (0 to 2), its configuration, logs and files under `root`;
// it answers "/" with its name, "/big" with a file of kBigBody bytes,
// "/empty" with an empty one, "/sixteen" with one of kSixteenKiB,
// "/www/<name>" with the file <name> of its directory www() and
// "/gz/<name>" with the file <name> of its directory gz(), compressed for a
// client that accepts gzip (and then chunked, its length not known before
// it is sent; to an HTTP/1.0 request, until its close).
// Its access log lines: the client's address, its connection's number, the
// connection's count of requests, the request line, the status and the
// request's "X-Client" and "Referer".
class Nginx {
 public:
  Nginx(const ServiceNetns& net, const fs::path& root, uint32_t k) : root_(root / ("nginx" + std::to_string(k))) {
    fs::create_directories(root_ / "www");
    fs::create_directories(root_ / "gz");
    duza::box_test::write_pattern((root_ / "www" / "big").string(), kBigBody);
    duza::box_test::write_pattern((root_ / "www" / "empty").string(), 0);
    duza::box_test::write_pattern((root_ / "www" / "sixteen").string(), kSixteenKiB);
    const std::string r = root_.string();
    std::ofstream(root_ / "nginx.conf")
        << "daemon off;\nuser root;\nworker_processes 1;\npid " << r << "/nginx.pid;\nerror_log "
        << r
        // Room for the pooled server connections of the box and of two
        // HAProxies at once: out of room, nginx closes its idle kept-alive
        // connections, and a proxy's request just sent over one gets no
        // answer (HAProxy's 502 SH--).
        << "/error.log warn;\nworker_rlimit_nofile 8192;\nevents { worker_connections 4096; }\nhttp {\n"
        << "  log_format box '$remote_addr $connection $connection_requests \"$request\" $status "
           "\"$http_x_client\" \"$http_referer\"';\n"
        << "  access_log " << r << "/access.log box;\n"
        << "  client_body_temp_path " << r << "/body;\n  proxy_temp_path " << r << "/proxy;\n"
        << "  fastcgi_temp_path " << r << "/fastcgi;\n  uwsgi_temp_path " << r << "/uwsgi;\n"
        << "  scgi_temp_path " << r << "/scgi;\n  keepalive_requests 10000;\n"
        << "  server {\n    listen " << dotted(kBackEnd + k) << ":" << kBackEndPort << ";\n"
        << "    location = / { return 200 \"back end " << k
        << "\\n\"; }\n"
        // Its connection kept alive a second only, then closed by nginx.
        << "    location = /brief { keepalive_timeout 1; return 200 \"brief " << k << "\\n\"; }\n"
        << "    location = /big { root " << r << "/www; }\n"
        << "    location ~ ^/(empty|sixteen)$ { root " << r << "/www; }\n"
        << "    location /www/ { root " << r << "; }\n"
        << "    location /gz/ { root " << r << "; gzip on; gzip_types *; gzip_min_length 0; gzip_http_version 1.0; }\n"
        << "  }\n}\n";
    start(net);
  }

  void start(const ServiceNetns& net) {
    daemon_ = std::make_unique<Child>(net.in_servers({"nginx", "-c", (root_ / "nginx.conf").string()}),
                                      (root_ / "start.out").string());
  }
  // Whether it listens (false once it ended).
  bool up(const ServiceNetns& net, uint32_t k) {
    return duza::box_test::await_server(net, *daemon_, kBackEnd + k, kBackEndPort);
  }
  void stop() { daemon_.reset(); }
  bool stopped() const { return daemon_ == nullptr; }
  std::string why() const { return read_text(root_ / "start.out") + read_text(root_ / "error.log"); }
  std::vector<std::string> requests() const { return linesOf(read_text(root_ / "access.log")); }
  std::string bigBody() const { return read_text(root_ / "www" / "big"); }
  fs::path www() const { return root_ / "www"; }
  fs::path gz() const { return root_ / "gz"; }

 private:
  fs::path root_;
  std::unique_ptr<Child> daemon_;
};

// The rows of the service `service` of `type` at the virtual address and
// `port` in the default vRouter of the vSwitch `vSwitch`, over the group
// "sg1" of the back ends `members` names (each back end a host and a real
// service on the back ends' port, of the weight `weights` gives it),
// forwarded by "qp1" for every GET (the object rule "gets"). `before` comes
// first (rows the others name); the `...Fields` are added to the real
// services', the group's, the policy's and the service's rows;
// `beforeService` comes between the group's rows and the service's (rows
// that name the back ends' hosts); `policies` are the service's request
// policies.
struct ServiceRows {
  std::string type = "HTTP";
  uint16_t port = 80;
  std::string vSwitch = "h1";
  std::string service = "web";
  std::string selection = "roundRobin";
  std::array<int, kBackEnds> weights = {1, 1, 1};
  std::string members = "rs1; rs2; rs3";
  std::string before;
  std::string realServiceFields;
  std::string groupFields;
  std::string policyFields;
  std::string serviceFields;
  std::string beforeService;
  std::string policies = "qp1";

  std::string text() const {
    using duza::box_test::cat;
    std::string rows =
        "create serviceEngineBandwidthResource 0=functionCard1|2=10|3=100\ncreate ObjectRules 0=gets|1=METHOD is "
        "GET\n" +
        before;
    for (uint32_t k = 0; k < kBackEnds; ++k) {
      const std::string n = std::to_string(k + 1);
      rows += cat("create Host_Table 0=web", n, "|1=", dotted(kBackEnd + k), "\n");
      rows += cat("create Real_Svc_Table 0=rs", n, "|1=web", n, "|2=", std::to_string(kBackEndPort),
                  "|4=", std::to_string(weights[k]), realServiceFields, "\n");
    }
    return rows + cat("create SG_Table 0=sg1|1=", selection, "|2=", members, groupFields,
                      "\ncreate RequestPolicyTable 0=qp1|1=forward|2=gets|3=sg1", policyFields, "\n", beforeService,
                      "create CORRAL 0=", service, "|1=", type, "|2=", vSwitch, ":default|3=", dotted(kVip),
                      "|5=TCP|6=", std::to_string(port), "|7=", policies, serviceFields, "\n");
  }
};

// The default box whose slice of card 1 runs its control point "C14M.1"
// with its TTE's sockets in the namespace `netns`, and the operator module
// on the management card and on the slice's; `modules` adds to it.
inline std::string profile(const std::string& netns, const std::string& modules = "") {
  std::string text;
  for (const std::string& line : linesOf(appmgr::test::default_box()))
    if (line.rfind("module.helm.", 0) != 0) text += line + "\n";
  const std::string slice =
      appmgr::test::with_lines(text, "module.helm.cards = 1\ncard.1.sblocks = 1:2\ncard.1.c14_netns = " + netns +
                                         "\nmodule.http_box_peer.cards = 0, 1\nmodule.http_box_peer.arena = 16M\n"
                                         "module.http_box_peer.program = " HTTP_BOX_PEER_PROGRAM "\n");
  // A fixture's modules may take the place of the default's.
  return appmgr::test::with_lines(slice, modules);
}

// What one curl run printed: the bodies, and after each transfer its line
// "=<new connections> <status>".
struct Curl {
  std::string out;
  // The transfers' lines, without their "=".
  std::vector<std::string> transfers() const {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(out))
      if (line.rfind('=', 0) == 0) found.push_back(line.substr(1));
    return found;
  }
  // The first body.
  std::string body() const { return out.substr(0, out.find("\n=")); }
};

// What the broker shows of the statistics: the virtual service's objects
// received from its clients, the real services' objects sent to their
// servers and received from them, in the order of the back ends.
struct Statistics {
  std::string text;  // the rows as the broker showed them
  size_t clientReceived = 0;
  std::array<size_t, kBackEnds> serverSent{}, serverReceived{};
  size_t sent() const { return serverSent[0] + serverSent[1] + serverSent[2]; }
  size_t received() const { return serverReceived[0] + serverReceived[1] + serverReceived[2]; }
};

class HttpBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.made()) GTEST_SKIP() << "no network namespaces here: " << net_.why();
    for (const char* program : {"nginx", "curl"}) {
      if (!duza::box_test::has(program)) GTEST_SKIP() << program << " is not installed";
    }
    for (uint32_t k = 0; k < kBackEnds; ++k) {
      backEnds_[k] = std::make_unique<Nginx>(net_, root_.path(), k);
      ASSERT_TRUE(backEnds_[k]->up(net_, k)) << backEnds_[k]->why();
    }
    box_ = std::make_unique<BoxRun>(profile(net_.card(), modules()), std::vector<std::string>{},
                                    appmgr::test::Output::files, boxRoot());
    ASSERT_TRUE(eventually([&] { return !linesFrom(log(), "osm ").empty(); }, 150)) << why();
    ASSERT_NE(linesFrom(log(), "osm ")[0], "osm 0") << why();
  }
  void TearDown() override {
    if (box_) {
      EXPECT_EQ(box_->stop(30), 0) << box_->stderr_text();
    }
  }

  // What a fixture of its own adds to the box's profile.
  virtual std::string modules() const { return ""; }
  // The box's root, prepared by a fixture of its own (none: the box's own).
  virtual fs::path boxRoot() { return {}; }
  // A box root whose card 1 starts with `lines` in its cfgUtil (a trace
  // or debug level of the control point).
  fs::path rootWithCard1Config(const std::string& lines) {
    fs::path root = root_.path() / "box";
    fs::create_directories(root / "card1" / "ftl0");
    std::ofstream(root / "card1" / "ftl0" / "cfgUtil") << lines;
    return root;
  }

  // The operator module's log on `card`.
  std::string log(uint32_t card = 0) const { return box_->volume_file(card, "http.log"); }
  std::string why() const {
    return log() + read_text(box_->root() / "card0" / "ram" / "appMgr.log") + box_->box_log() + box_->stderr_text();
  }

  // The lines `rows` run by the operator module on `card`, each answered 0.
  void rows(const std::string& lines, uint32_t card = 0) {
    const size_t from = log(card).size();
    hand(lines, card);
    for (const std::string& line : linesOf(lines)) {
      const std::string answer = answerSince(line, card, from);
      ASSERT_FALSE(answer.empty()) << line << ": no answer\n" << why();
      EXPECT_EQ(answer, "0") << line << "\n" << why();
    }
  }
  // The operator module on `card` given the lines `lines` to run.
  void hand(const std::string& lines, uint32_t card) {
    const fs::path file = box_->root() / ("card" + std::to_string(card)) / "ftl0" / "rows";
    std::ofstream(file.string() + ".new") << lines;
    fs::rename(file.string() + ".new", file);
  }
  // The answer the operator module on `card` logged for `line` after offset
  // `from` of its log; "" when none came within two minutes.
  std::string answerSince(const std::string& line, uint32_t card, size_t from) const {
    eventually([&] { return !linesFrom(log(card), line + " ", from).empty(); }, 120);
    const std::vector<std::string> answers = linesFrom(log(card), line + " ", from);
    return answers.empty() ? "" : answers[0].substr(line.size() + 1);
  }

  // The slice's shell command `command` ("S<vSwitch>_<command>") run
  // through the slice card's shell daemon: whether it started. The fast
  // path registers its commands once it runs, which on a busy machine may
  // be after the service's rows are made: until then the daemon answers
  // that it has no such command, and the caller asks again. Any other
  // answer fails the test.
  bool sliceShell(const std::string& command) {
    static const std::string kNoSuchCommand = "2";  // the shell daemon's ENOENT
    const std::string line = "shell S" + linesFrom(log(), "osm ")[0].substr(4) + "_" + command;
    const size_t from = log(1).size();
    hand(line + "\n", 1);
    const std::string answer = answerSince(line, 1, from);
    EXPECT_TRUE(answer == "0" || answer == kNoSuchCommand) << line << ": " << answer << "\n" << why();
    return answer == "0";
  }

  // The service of `service`'s rows, made and answering through the slice,
  // the back end's line of the answered request logged: a test counts the
  // back ends' requests from there.
  void serve(const ServiceRows& service) {
    rows(service.text());
    const std::array<size_t, kBackEnds> before = served();
    ASSERT_TRUE(eventually([&] { return curl({"/"}).body().rfind("back end ", 0) == 0; }, 60))
        << curl({"/"}).out << why();
    servedSince(before, 1);
  }
  void serve(const std::string& selection, const std::array<int, kBackEnds>& weights = {1, 1, 1}) {
    ServiceRows service;
    service.selection = selection;
    service.weights = weights;
    serve(service);
  }

  // One curl run in the client's namespace asking the virtual service for
  // `urls` (on one connection while it can), `extra` among its arguments
  // after the fixture's own `clientOptions_`.
  Curl curl(const std::vector<std::string>& urls, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"curl", "-sS", "-m", "10", "-w", "'\\n=%{num_connects} %{http_code}\\n'"};
    argv.insert(argv.end(), clientOptions_.begin(), clientOptions_.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& url : urls) argv.push_back(service_ + url);
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    return {output_of(command)};
  }

  // What the slice's fast path prints for its shell command `command`
  // (run by sliceShell into the box log) through the line that starts with
  // `last`; "" when the command is not there yet or the dump did not reach
  // its end.
  std::string sliceDump(const std::string& command, const std::string& last) {
    const size_t from = box_->box_log().size();
    if (!sliceShell(command)) return "";
    const std::string dump = box_->box_log_until(from, last);
    const size_t lineEnd = dump.find('\n', std::min(dump.find(last), dump.size()));
    return lineEnd == std::string::npos ? "" : dump.substr(0, lineEnd + 1);
  }

  // The broker's row of `table` that `key` names (" [<fields>]"), read
  // through the operator module.
  std::string row(const std::string& table, const std::string& key) {
    const std::string line = "row " + table + " " + key;
    const size_t from = log().size();
    std::ofstream(box_->root() / "card0" / "ftl0" / "rows.new") << line << "\n";
    fs::rename(box_->root() / "card0" / "ftl0" / "rows.new", box_->root() / "card0" / "ftl0" / "rows");
    eventually([&] { return !linesFrom(log(), line, from).empty(); }, 60);
    const std::vector<std::string> found = linesFrom(log(), line, from);
    return found.empty() ? "" : found[0].substr(line.size());
  }

  // wrk's `connections` on `threads` threads for `seconds` asking for
  // `path`, whose body has `bytes` bytes, `check` among the script's
  // arguments behind it and `options` among wrk's.
  WrkRun wrk(const std::string& path, size_t bytes, int seconds, int connections = 64, int threads = 4,
             const std::vector<std::string>& options = {}, const std::string& check = "") {
    std::ofstream(root_ / "check.lua") << kWrkScript;
    std::vector<std::string> argv = {"wrk",
                                     "-c",
                                     std::to_string(connections),
                                     "-t",
                                     std::to_string(threads),
                                     "-d",
                                     std::to_string(seconds) + "s",
                                     "-s",
                                     root_ / "check.lua"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"http://" + dotted(kVip) + path, "--", std::to_string(bytes), check});
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    WrkRun run{output_of(command)};
    std::smatch m;
    if (std::regex_search(run.out, m, std::regex(R"(([0-9]+) requests in)"))) run.requests = std::stoull(m[1]);
    run.socketErrors = run.out.find("Socket errors") != std::string::npos;
    if (std::regex_search(run.out, m, std::regex(R"(bad ([0-9]+))"))) run.bad = std::stoull(m[1]);
    return run;
  }

  // The engine contexts the slice's registry holds (its contexts dump's
  // count); -1 when the dump did not come.
  int activeContexts() {
    static const std::regex count("Active Contexts = ([0-9]+)\n");
    const std::string dump = sliceDump("fpshell_showAllContexts", "Active Contexts = ");
    std::smatch found;
    return std::regex_search(dump, found, count) ? std::stoi(found[1]) : -1;
  }

  Statistics statistics() {
    Statistics s;
    s.text = row("VS_L5_Stats", "web");
    const std::vector<size_t> service = numbersOf(s.text);
    if (service.size() > 2) s.clientReceived = service[2];
    for (uint32_t k = 0; k < kBackEnds; ++k) {
      const std::string text = row("RS_L5_Stats", "rs" + std::to_string(k + 1));
      s.text += "\n" + text;
      const std::vector<size_t> server = numbersOf(text);
      if (server.size() > 2) {
        s.serverSent[k] = server[1];
        s.serverReceived[k] = server[2];
      }
    }
    return s;
  }
  // The statistics once two reads in a row agree and every request the
  // real services sent was answered (the fast path reports them on its
  // tick).
  Statistics settled() {
    Statistics s, last;
    eventually(
        [&] {
          s = statistics();
          const bool same = s.text == last.text;
          last = s;
          return same && s.serverReceived == s.serverSent;
        },
        60);
    return s;
  }

  // The requests each back end logged.
  std::array<size_t, kBackEnds> served() const {
    std::array<size_t, kBackEnds> counts{};
    for (uint32_t k = 0; k < kBackEnds; ++k) counts[k] = backEnds_[k]->requests().size();
    return counts;
  }
  // The requests each back end logged, once those after `before` add up to
  // `answered` (or 30 s passed): nginx logs a request after it has sent the
  // answer, which its client may read first on a busy machine.
  std::array<size_t, kBackEnds> servedSince(const std::array<size_t, kBackEnds>& before, size_t answered) const {
    std::array<size_t, kBackEnds> counts{};
    eventually(
        [&] {
          counts = served();
          size_t logged = 0;
          for (uint32_t k = 0; k < kBackEnds; ++k) logged += counts[k] - before[k];
          return logged >= answered;
        },
        30);
    return counts;
  }

  ServiceNetns net_;
  TempDir root_{"http_box_"};
  std::array<std::unique_ptr<Nginx>, kBackEnds> backEnds_;
  std::unique_ptr<BoxRun> box_;
  // Where curl asks the service, and the options of its protocol.
  std::string service_ = "http://" + dotted(kVip);
  std::vector<std::string> clientOptions_;
};

}  // namespace duza::http_box_test
