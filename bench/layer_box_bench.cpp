// The protocol layers' hop between two load modules of a running box: a
// 1500-byte frame from a port layer of one module through its uplink to an
// IP layer of another, answered with a small signal, beside a bare
// 1600-byte signal to an echo there and back, in the same run (the modules'
// own figures, written by the port).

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
  char pattern[] = "/tmp/layer-box-bench-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  std::ofstream(dir / "profile")
      << "system.name = box\ncard.0.kind = management\n"
         "module.layer_bench_high.cards = 0\nmodule.layer_bench_high.program = " LAYER_BENCH_HIGH
         "\n"
         "module.layer_bench_low.cards = 0\nmodule.layer_bench_low.program = " LAYER_BENCH_LOW "\n";
  pid_t box = fork();
  if (box == 0) {
    // The box's own lines stay out of the figures.
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(APPLIANCE_PROGRAM, APPLIANCE_PROGRAM, "--profile", (dir / "profile").c_str(), "--root",
          (dir / "root").c_str(), nullptr);
    _exit(127);
  }
  fs::path result = dir / "root" / "card0" / "ftl0" / "layer_bench.txt";
  double bare = -1, hop = -1;
  for (int i = 0; i < 600 && hop < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(result);
    std::string word;
    if (!(in >> word >> bare >> word >> hop)) bare = hop = -1;
  }
  ::kill(box, SIGTERM);
  waitpid(box, nullptr, 0);
  fs::remove_all(dir);
  std::printf("bare 1600-byte signal round trip between two load modules: %.2f us (median)\n", bare);
  std::printf("a frame's layer hop to the other module, answered bare:   %.2f us (median)\n", hop);
  std::printf("what the layer path adds to the bare signal's way there:   %.2f us\n", hop - bare);
  return hop < 0;
}
