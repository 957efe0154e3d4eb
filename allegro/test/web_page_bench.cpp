// The web server's pages per CPU-second beside nginx-light's: wrk, keep-alive
// over 24 connections, asks "www" for a 1 KiB page of the stand-in page
// generator (www on the socket-service stand-in, as in the module tests:
// until the page generators of the management server exist, no box serves a
// page) and nginx-light with one worker for a file of the same size, by
// turns in one run. Each round prints both sides' requests per second, CPU
// seconds and requests per CPU-second, and their ratio; the ratios' min,
// median and max end the run, beside the goal of at least 0.5x. The server's
// side is this program (the kernel, www, its request processes and the
// stand-in); nginx's is its one process. Each side runs on a CPU of its own
// and wrk on others. A round that served nothing, answered other than 200 or
// saw socket errors fails the run.
//
// web_page_bench [--rounds N] [--seconds S] [--connections C (24)]

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

constexpr int kPageBytes = 1024, kConnections = 24;
int rounds = 3, seconds = 5, connections = kConnections;

double cpu_seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

// The CPUs this program may run on.
std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// "a,b,..." of `cpus` from `first` on, for taskset.
std::string cpu_list(const std::vector<int>& cpus, size_t first) {
  std::string list;
  for (size_t i = first; i < cpus.size(); ++i) list += (list.empty() ? "" : ",") + std::to_string(cpus[i]);
  return list;
}

// Runs `argv` to its end; its standard output and its CPU seconds.
struct Ran {
  std::string out;
  double cpu = 0;
  int status = -1;
};
Ran run_to_end(const std::vector<std::string>& argv) {
  return ose::blocking([&] {
    Ran ran;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return ran;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    rusage u{};
    ::wait4(pid, &ran.status, 0, &u);
    ran.cpu = cpu_seconds(u);
    return ran;
  });
}

// One side's round: requests per second, the server's CPU seconds, and why
// it failed ("" when it did not).
struct Side {
  double perSecond = 0, requests = 0, cpu = 0;
  std::string failure;
  double perCpu() const { return cpu > 0 ? requests / cpu : 0; }
};

double wrk_figure(const std::string& out, const char* pattern) {
  std::smatch m;
  return std::regex_search(out, m, std::regex(pattern)) ? std::stod(m[1]) : -1;
}

// wrk on the CPUs `cpus` against `url` (with `header` when not empty).
Side wrk_side(const std::string& cpus, const std::string& url, const std::string& header) {
  std::vector<std::string> argv{"taskset", "-c",
                                cpus,      "wrk",
                                "-t",      std::to_string(std::min(2, connections)),
                                "-c",      std::to_string(connections),
                                "-d",      std::to_string(seconds) + "s"};
  if (!header.empty()) argv.insert(argv.end(), {"-H", header});
  argv.push_back(url);
  const Ran ran = run_to_end(argv);
  Side side;
  side.requests = wrk_figure(ran.out, R"(([0-9]+) requests in)");
  side.perSecond = wrk_figure(ran.out, R"(Requests/sec:\s*([0-9.]+))");
  if (ran.status != 0 || side.requests <= 0 || side.perSecond <= 0)
    side.failure = "served nothing: " + ran.out;
  else if (ran.out.find("Non-2xx") != std::string::npos || ran.out.find("Socket errors") != std::string::npos)
    side.failure = "errors: " + ran.out;
  return side;
}

// nginx-light with one worker on CPU `cpu`, serving a file of kPageBytes
// from `dir` on `port` of 127.0.0.1; its pid.
pid_t start_nginx(const std::string& dir, uint16_t port, int cpu) {
  std::ofstream(dir + "/page.html") << std::string(kPageBytes, 'b');
  std::ofstream(dir + "/nginx.conf")
      << "daemon off; master_process off; worker_processes 1; pid " << dir << "/nginx.pid;\nerror_log " << dir
      << "/error.log;\nevents { worker_connections 256; }\nhttp { access_log off; client_body_temp_path " << dir
      << "/b; proxy_temp_path " << dir << "/p; fastcgi_temp_path " << dir << "/f; uwsgi_temp_path " << dir
      << "/u; scgi_temp_path " << dir << "/s;\n  server { listen 127.0.0.1:" << port << "; root " << dir
      << "; location / { } }\n}\n";
  return ose::blocking([&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      ::sched_setaffinity(0, sizeof set, &set);
      ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-e", (dir + "/error.log").c_str(), "-c",
              (dir + "/nginx.conf").c_str(), nullptr);
      ::_exit(127);
    }
    return pid;
  });
}

// Ends nginx; its CPU seconds.
double stop_nginx(pid_t pid) {
  return ose::blocking([pid] {
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    return cpu_seconds(u);
  });
}

void print_side(int round, const char* who, const Side& s) {
  std::printf("  round %d %-12s %9.1f req/s, %6.2f CPU-s, %9.1f req/CPU-s%s%s\n", round, who, s.perSecond, s.cpu,
              s.perCpu(), s.failure.empty() ? "" : ", FAILED: ", s.failure.c_str());
}

class WebPageBench : public WwwTest {};

TEST_F(WebPageBench, APageOfTheStandInGeneratorBesideNginxServingAFile) {
  const std::vector<int> cpus = usable_cpus();
  ASSERT_GE(cpus.size(), 3u) << "the server, nginx and wrk need a CPU each";
  // This program (the server's side) on the first CPU, nginx on the second,
  // wrk on the rest.
  cpu_set_t own;
  CPU_ZERO(&own);
  CPU_SET(cpus[0], &own);
  ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
  const std::string client_cpus = cpu_list(cpus, 2);

  with_www(SavedConfig{}, [&] {
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    const std::string page =
        "http://127.0.0.1:" + std::to_string(saved_.httpPort) + "/cgi/big?n=" + std::to_string(kPageBytes);
    ASSERT_NE(curl(page + " -u op:pw").find("200 OK"), std::string::npos);
    ose::test::TempDir nginx_dir;
    const uint16_t nginx_port = test_port();
    const std::string file = "http://127.0.0.1:" + std::to_string(nginx_port) + "/page.html";

    std::vector<double> ratios;
    std::string failures;
    std::printf("a 1 KiB page, keep-alive, %d connections, %d s a side and round\n", connections, seconds);
    for (int r = 1; r <= rounds; ++r) {
      const double before = own_cpu_seconds();
      Side www = wrk_side(client_cpus, page, "Authorization: Basic b3A6cHc=");
      www.cpu = own_cpu_seconds() - before;

      const pid_t nginx = start_nginx(nginx_dir.path(), nginx_port, cpus[1]);
      Side peer;
      if (eventually([&] { return listening(nginx_port); }, 20))
        peer = wrk_side(client_cpus, file, "");
      else
        peer.failure = "nginx did not start";
      peer.cpu = stop_nginx(nginx);

      print_side(r, "www", www);
      print_side(r, "nginx-light", peer);
      for (const auto& [who, side] : {std::pair{"www", &www}, std::pair{"nginx-light", &peer}})
        if (!side->failure.empty()) failures += "round " + std::to_string(r) + ", " + who + ": " + side->failure;
      if (www.failure.empty() && peer.failure.empty() && peer.perCpu() > 0) {
        ratios.push_back(www.perCpu() / peer.perCpu());
        std::printf("  round %d ratio: req/CPU-s %.2f, req/s %.3f\n", r, ratios.back(),
                    peer.perSecond > 0 ? www.perSecond / peer.perSecond : 0);
      }
      std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
      std::printf("req/CPU-s ratio www/nginx-light: min %.2f, median %.2f, max %.2f x (goal: at least 0.5x)\n",
                  ratios.front(), ratios[ratios.size() / 2], ratios.back());
    EXPECT_EQ(failures, "");
  });
}

}  // namespace
}  // namespace allegro::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds")
      allegro::test::rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--seconds")
      allegro::test::seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--connections")
      allegro::test::connections = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "usage: web_page_bench [--rounds N] [--seconds S] [--connections C]\n");
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
