// A row read across load modules: a get of the 50-field row by a client
// module, routed by the (fake) broker module to the owner module and
// answered back, timed in the client.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main() {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/agent-bench-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "profile") << "system.name = box\ncard.0.kind = management\n"
                                    "module.appMgr.cards = 0\n"
                                    "module.fb_broker.cards = 0\nmodule.fb_broker.program = " FB_BROKER "\n"
                                    "module.bench_owner.cards = 0\nmodule.bench_owner.program = " BENCH_OWNER "\n"
                                    "module.bench_client.cards = 0\nmodule.bench_client.program = " BENCH_CLIENT "\n";
  pid_t box = fork();
  if (box == 0) {
    execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir / "profile").c_str(), "--root",
          (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  fs::path result = dir / "root" / "card0" / "ftl0" / "agent_bench.txt";
  double us = -1;
  for (int i = 0; i < 600 && us < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(result);
    if (in >> us) break;
    us = -1;
  }
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  fs::remove_all(dir);
  std::printf("get of a 50-field row from an owner in another module, through the broker: %.2f us (median)\n", us);
  return us < 0;
}
