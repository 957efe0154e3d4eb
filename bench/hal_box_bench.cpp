// The agent's request path between two load modules of a running box: a HAL
// request answered at once by a test module in the agent, beside a bare
// signal of the same size to an echo in the agent's module and back, in the
// same run (the client module's own figures).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

}  // namespace

int main() {
  char pattern[] = "/tmp/hal-box-bench-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "profile")
      << "system.name = box\ncard.0.kind = management\n"
         "module.hal_bench_agent.cards = 0\nmodule.hal_bench_agent.program = " HAL_BENCH_AGENT
         "\n"
         "module.hal_bench_client.cards = 0\nmodule.hal_bench_client.program = " HAL_BENCH_CLIENT "\n";
  pid_t box = fork();
  if (box == 0) {
    // The box's own lines stay out of the figures.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir / "profile").c_str(), "--root",
          (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  fs::path result = dir / "root" / "card0" / "ftl0" / "hal_bench.txt";
  double bare = -1, request = -1;
  for (int i = 0; i < 600 && request < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(result);
    std::string word;
    if (!(in >> word >> bare >> word >> request)) bare = request = -1;
  }
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  fs::remove_all(dir);
  std::printf("bare 64-byte signal round trip between two load modules: %.2f us (median)\n", bare);
  std::printf("a HAL request answered by a module of the agent:        %.2f us (median)\n", request);
  std::printf("ratio: %.2f; what the agent's loop, dispatcher and module add: %.2f us\n", request / bare,
              request - bare);
  return request < 0;
}
