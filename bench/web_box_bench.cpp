// The default box's web server beside nginx-light (one worker), by turns in
// one run: a static 4 KiB page over 24 kept-alive HTTP connections (wrk,
// two threads) and full TLS handshakes, one connection each (openssl s_time
// -new). The box's server is enabled over telnet (telnet_session.py web
// enable, then tls: a 2048-bit RSA pair with a test certificate made at the
// box's key manager); nginx serves the same page with a 2048-bit RSA pair
// and self-signed certificate openssl makes (the key manager does not hand
// out its private keys), offering the versions the box offers (TLS 1.2 and
// 1.3; nginx's own default stops at 1.2), what each side's handshake settles
// printed first. Each round prints each side's pages or handshakes
// per second, the CPU seconds the serving side used (every process of the
// box, and of them the web server's module portico; nginx's master and
// worker) and the work per CPU-second, and the box's ratio to nginx; the spreads of the ratios end the run beside the
// goals (pages at least 1.0x, handshakes at least 0.9x). Then the box's table pages, by turns over the same
// connections with the operator's login: the show page of the vSwitches beside a static file of its size, and the
// modify form of a vSwitch's description posted (curl sees it answered by the redirect to the show page first)
// beside GETs of the show page; their spreads end the run, and then the lines of bench/socket_bench (the socket road
// alone, run after the box has stopped), so that a miss of the socket road shows as such. It exits 1 when a round
// failed (nothing served, an error status, socket errors), 2 when a tool is missing or a side did not start.
//
//   web_box_bench [--rounds R] [--seconds S]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "socket_road.h"
#include "spread.h"
#include "ssh_peers.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;

constexpr const char* kNginx = "/usr/sbin/nginx";
// A page of the document root that needs no login.
constexpr const char* kPage = "noFlash/page4k.htm";
constexpr int kPageBytes = 4096, kConnections = 24;

uint16_t profile_port(const std::string& profile, const std::string& name) {
  const std::string key = "\nport." + name + " = ";
  const size_t at = profile.find(key);
  return at == std::string::npos ? 0 : uint16_t(std::stoul(profile.substr(at + key.size())));
}

std::string telnet_session(uint16_t telnet, const std::string& mode, const std::string& arguments) {
  return output_of("python3 " TELNET_SESSION " " + mode + " " + std::to_string(telnet) + " " + arguments);
}

// The page both sides serve: plain text of 4 KiB in an HTML body.
void write_page(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::string page = "<html><body>\n";
  while (page.size() < kPageBytes - 15) page += "web box bench page line\n";
  page.resize(kPageBytes - 15);
  std::ofstream(file) << page << "</body></html>\n";
}

// The box's web server enabled for both schemes with a key of its key
// manager, and the page in its document root.
bool enable_box_server(const BoxRun& box, uint16_t telnet, uint16_t http, uint16_t https) {
  if (output_of("printf 'op-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                box.root().string() + " --create --stdin op systemAdmin")
          .find("set\n") == std::string::npos)
    return false;
  if (!eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) return false;
  if (telnet_session(telnet, "web", "enable") != "OK\n") return false;
  const std::string made = telnet_session(telnet, "web", "tls " + (box.root() / "webKey.pem").string());
  if (made != "OK\n") {
    std::fprintf(stderr, "the box's key: %s", made.c_str());
    return false;
  }
  write_page(box.root() / "card0" / "ftl0" / "www" / kPage);
  return eventually([&] { return hw::testing::tcp_listening(http) && hw::testing::tcp_listening(https); }, 60);
}

// nginx-light with one worker in `dir`, on ports of its own.
class Nginx {
 public:
  Nginx(const fs::path& dir, uint16_t http, uint16_t https) {
    write_page(dir / "www" / kPage);
    output_of("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout " +
              (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string());
    std::ofstream(dir / "nginx.conf") << "worker_processes 1;\ndaemon off;\npid " << (dir / "nginx.pid").string()
                                      << ";\nerror_log " << (dir / "error.log").string()
                                      << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                                      << "  server {\n    listen 127.0.0.1:" << http
                                      << ";\n    listen 127.0.0.1:" << https << " ssl;\n"
                                      << "    ssl_certificate " << (dir / "cert.pem").string()
                                      << ";\n    ssl_certificate_key " << (dir / "key.pem").string()
                                      << ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
                                      << "    ssl_session_cache off;\n    ssl_session_tickets off;\n"
                                      << "    root " << (dir / "www").string() << ";\n  }\n}\n";
    pid_ = fork();
    if (pid_ == 0) {
      execl(kNginx, kNginx, "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), nullptr);
      _exit(127);
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  // The master and its worker.
  std::vector<pid_t> processes() const {
    std::vector<pid_t> pids{pid_};
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    for (pid_t child; children >> child;) pids.push_back(child);
    return pids;
  }

 private:
  pid_t pid_ = -1;
};

struct Side {
  const char* name;
  uint16_t http, https;
  std::function<std::vector<pid_t>()> processes;
  std::function<std::vector<pid_t>()> server;  // the web server's own of them
};

struct Figure {
  double work = 0, seconds = 0, cpu = 0, serverCpu = 0;
  bool failed = true;
  double per_cpu() const { return cpu > 0 ? work / cpu : 0; }
};

double number_after(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::atof(m[1].str().c_str()) : 0;
}

// `command`'s output and the work it did by `parse`, with the CPU seconds
// the side used meanwhile.
Figure measure(const Side& side, const std::string& command,
               const std::function<bool(const std::string&, Figure&)>& parse) {
  Figure f;
  const double cpu0 = bench::cpu_seconds(side.processes()), server0 = bench::cpu_seconds(side.server());
  const auto t0 = std::chrono::steady_clock::now();
  const std::string out = output_of(command);
  f.seconds = bench::seconds_since(t0);
  f.cpu = bench::cpu_seconds(side.processes()) - cpu0;
  f.serverCpu = bench::cpu_seconds(side.server()) - server0;
  f.failed = !parse(out, f) || f.work <= 0;
  if (f.failed) std::fprintf(stderr, "%s: %s\n", side.name, out.c_str());
  return f;
}

// wrk's requests of `path` (with `options`), none answered with an error
// status (wrk counts 4xx and 5xx alone, as "Non-2xx or 3xx responses").
Figure requests(const Side& side, int seconds, const std::string& path, const std::string& options = "") {
  return measure(side,
                 "wrk -t2 -c" + std::to_string(kConnections) + " -d" + std::to_string(seconds) + "s " + options +
                     " 'http://127.0.0.1:" + std::to_string(side.http) + path + "'",
                 [&](const std::string& out, Figure& f) {
                   f.work = number_after(out, R"((\d+) requests in)");
                   return out.find("Non-2xx") == std::string::npos && out.find("Socket errors") == std::string::npos;
                 });
}

Figure pages(const Side& side, int seconds) { return requests(side, seconds, std::string("/") + kPage); }

Figure handshakes(const Side& side, int seconds) {
  return measure(side,
                 "openssl s_time -connect 127.0.0.1:" + std::to_string(side.https) + " -new -time " +
                     std::to_string(seconds) + " -www /" + kPage,
                 [&](const std::string& out, Figure& f) {
                   f.work = number_after(out, R"((\d+) connections in [0-9.]+s)");
                   return f.work > 0;
                 });
}

void print(const char* what, const Side& side, const Figure& f) {
  std::printf("  %-10s %-5s %8.0f in %5.2f s: %8.1f/s, CPU %6.2f s (server %5.2f s), %8.1f per CPU-second%s\n", what,
              side.name, f.work, f.seconds, f.seconds > 0 ? f.work / f.seconds : 0, f.cpu, f.serverCpu, f.per_cpu(),
              f.failed ? ", FAILED" : "");
}

// Whether both schemes of `side` answer the page with 200.
bool serves_page(const Side& side) {
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(side.http) + "/" + kPage,
                                 "https://127.0.0.1:" + std::to_string(side.https) + "/" + kPage}) {
    const std::string answer = output_of("curl -s -k -i -m 20 " + url);
    if (answer.rfind("HTTP/1.1 200", 0) != 0) {
      std::fprintf(stderr, "%s answers %s with: %s\n", side.name, url.c_str(), answer.substr(0, 300).c_str());
      return false;
    }
  }
  return true;
}

// What a handshake of `side` settles (the version, the suite, the key
// exchange's group), on one line: both sides are to do the same work.
std::string handshake_terms(const Side& side) {
  const std::string out =
      output_of("openssl s_client -connect 127.0.0.1:" + std::to_string(side.https) + " -brief </dev/null 2>&1");
  std::string terms;
  for (const char* key : {"Protocol version: ", "Ciphersuite: ", "Server Temp Key: ", "Negotiated TLS1.3 group: "}) {
    const size_t at = out.find(key);
    if (at == std::string::npos) continue;
    const size_t from = at + std::strlen(key);
    terms += (terms.empty() ? "" : ", ") + out.substr(from, out.find('\n', from) - from);
  }
  return terms.empty() ? "(no handshake)" : terms;
}

int compare(const Side (&sides)[2], int rounds, int seconds) {
  std::vector<double> pageRatios, handshakeRatios;
  bool failed = false;
  if (!serves_page(sides[0]) || !serves_page(sides[1])) return 2;
  for (const Side& side : sides) std::printf("  %-5s handshakes: %s\n", side.name, handshake_terms(side).c_str());
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d\n", round);
    Figure p[2], h[2];
    for (int s = 0; s < 2; ++s) print("pages", sides[s], p[s] = pages(sides[s], seconds));
    for (int s = 0; s < 2; ++s) print("handshakes", sides[s], h[s] = handshakes(sides[s], seconds));
    for (const Figure* f : {&p[0], &p[1], &h[0], &h[1]}) failed = failed || f->failed;
    if (p[1].per_cpu() > 0) pageRatios.push_back(p[0].per_cpu() / p[1].per_cpu());
    if (h[1].per_cpu() > 0) handshakeRatios.push_back(h[0].per_cpu() / h[1].per_cpu());
    std::printf("  box/nginx per CPU-second: pages %.2fx, handshakes %.2fx\n",
                pageRatios.empty() ? 0 : pageRatios.back(), handshakeRatios.empty() ? 0 : handshakeRatios.back());
    std::fflush(stdout);
  }
  bench::print_spread("pages per CPU-second, box/nginx (goal >= 1.0x):", pageRatios, 52, 5, 2);
  bench::print_spread("handshakes per CPU-second, box/nginx (goal >= 0.9x):", handshakeRatios, 52, 5, 2);
  return failed ? 1 : 0;
}

// The operator's login, as wrk and curl send it (op:op-secret-1).
constexpr const char* kLogin = "Authorization: Basic b3A6b3Atc2VjcmV0LTE=";
constexpr const char* kShowPage = "/cgi/action?cmd=vSwitch&sid=S1";
constexpr const char* kSameSizePage = "noFlash/show_size.htm";
constexpr const char* kModifyForm = "cmd=vSwitch&sid=S1&act=commitModify&rid=shop1&fid=2&fv=Main+shop&ov=First+shop";

// What curl gets of `path` of the box with the login (and `options`).
std::string box_answer(const Side& side, const std::string& path, const std::string& options = "") {
  return output_of("curl -s -i -m 20 -H '" + std::string(kLogin) + "' " + options +
                   " 'http://127.0.0.1:" + std::to_string(side.http) + path + "'");
}

// The body of an HTTP answer.
std::string body_of(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// A vSwitch for the show page and the form, a static file of the show
// page's size beside it, and wrk's script that posts the form. False when
// the box does not answer as the rounds expect.
bool prepare_table_pages(const Side& side, const BoxRun& box, uint16_t telnet, const fs::path& postScript) {
  if (telnet_session(telnet, "web", "vswitch shop1") != "OK\n") return false;
  const std::string show = box_answer(side, kShowPage);
  if (show.rfind("HTTP/1.1 200", 0) != 0 || body_of(show).find("shop1") == std::string::npos) {
    std::fprintf(stderr, "the show page: %s\n", show.substr(0, 600).c_str());
    return false;
  }
  const std::string page = body_of(show);
  std::ofstream(box.root() / "card0" / "ftl0" / "www" / kSameSizePage) << std::string(page.size(), 'x');
  std::ofstream(postScript) << "wrk.method = \"POST\"\nwrk.body = \"" << kModifyForm
                            << "\"\nwrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n";
  const std::string posted = box_answer(side, "/cgi/action", std::string("--data-raw '") + kModifyForm + "'");
  if (posted.rfind("HTTP/1.1 302", 0) != 0) {
    std::fprintf(stderr, "the modify form: %s\n", posted.substr(0, 600).c_str());
    return false;
  }
  std::printf("table pages: the show page of %zu bytes\n", page.size());
  return true;
}

int compare_table_pages(const Side& box, const BoxRun& run, uint16_t telnet, int rounds, int seconds) {
  const fs::path postScript = run.root() / "modify_form.lua";
  if (!prepare_table_pages(box, run, telnet, postScript)) return 1;
  const std::string login = std::string("-H '") + kLogin + "'";
  std::vector<double> showRatios, formRatios;
  bool failed = false;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("table pages, round %d\n", round);
    const Figure same = requests(box, seconds, std::string("/") + kSameSizePage, login);
    print("same size", box, same);
    const Figure show = requests(box, seconds, kShowPage, login);
    print("show page", box, show);
    const Figure form = requests(box, seconds, "/cgi/action", login + " -s " + postScript.string());
    print("form post", box, form);
    failed = failed || same.failed || show.failed || form.failed;
    if (same.per_cpu() > 0) showRatios.push_back(show.per_cpu() / same.per_cpu());
    if (show.per_cpu() > 0) formRatios.push_back(form.per_cpu() / show.per_cpu());
    std::printf("  per CPU-second: show page/static file %.2fx, form post/show page %.2fx\n",
                showRatios.empty() ? 0 : showRatios.back(), formRatios.empty() ? 0 : formRatios.back());
    std::fflush(stdout);
  }
  bench::print_spread("show page per CPU-second / static file of its size:", showRatios, 52, 5, 2);
  bench::print_spread("form posts per CPU-second / show page GETs:", formRatios, 52, 5, 2);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  for (const char* tool : {kNginx, "/usr/bin/wrk", "/usr/bin/openssl"})
    if (access(tool, X_OK) != 0) {
      std::fprintf(stderr, "no %s (tools/setup installs nginx-light, wrk and openssl)\n", tool);
      return 2;
    }
  std::printf("web server: a 4 KiB page and TLS handshakes (%d rounds of %d s), load %s\n", rounds, seconds,
              bench::load_average().c_str());
  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = appmgr::test::default_box(telnet);
  const uint16_t http = profile_port(profile, "http"), https = profile_port(profile, "https");
  BoxRun box(profile);
  if (!enable_box_server(box, telnet, http, https)) {
    std::fprintf(stderr, "the box's web server did not start: %s\n", box.box_log().c_str());
    return 2;
  }
  char pattern[] = "/tmp/web-box-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  // nginx's worker runs as another user and reads the page.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  int status = 2;
  {
    const uint16_t nginxHttp = hw::testing::test_port(), nginxHttps = hw::testing::test_port();
    Nginx nginx(dir, nginxHttp, nginxHttps);
    if (eventually([&] { return hw::testing::tcp_listening(nginxHttp) && hw::testing::tcp_listening(nginxHttps); },
                   30)) {
      const Side sides[2] = {
          {"box", http, https,
           [&] {
             std::vector<pid_t> pids = box.module_pids();
             pids.push_back(box.pid());
             return pids;
           },
           [&] { return std::vector<pid_t>{box.module_pid("portico")}; }},
          {"nginx", nginxHttp, nginxHttps, [&] { return nginx.processes(); }, [&] { return nginx.processes(); }}};
      status = compare(sides, rounds, seconds);
      const int tables = compare_table_pages(sides[0], box, telnet, rounds, seconds);
      status = status ? status : tables;
    } else {
      std::fprintf(stderr, "nginx did not start\n");
    }
  }
  fs::remove_all(dir);
  box.stop(30);
  if (status == 0) bench::print_socket_road(SOCKET_BENCH, "realm's sockets");
  return status;
}
