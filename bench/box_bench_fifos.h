// What the box benchmarks share with their "ping" module: the FIFOs in the
// card's flash volume through which a benchmark asks for a block of round
// trips between ping and pong (bench::kRounds of round_trips.h) and ping
// answers with its time. A benchmark makes the FIFOs before the box starts,
// so that ping finds them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace bench {

inline constexpr const char* kBoxGoFifo = "box_bench.go";      // a byte per block asked
inline constexpr const char* kBoxDoneFifo = "box_bench.done";  // "<us per round trip>\n" per block

// The benchmark's end of the FIFOs.
class PingBlocks {
 public:
  // Makes the FIFOs in `volume`, the card's "/ftl0" under the box root.
  explicit PingBlocks(const std::filesystem::path& volume) : volume_(volume) {
    std::filesystem::create_directories(volume);
    mkfifo((volume / kBoxGoFifo).c_str(), 0600);
    mkfifo((volume / kBoxDoneFifo).c_str(), 0600);
  }
  ~PingBlocks() {
    if (asks_ >= 0) ::close(asks_);
    if (answers_ >= 0) ::close(answers_);
  }
  PingBlocks(const PingBlocks&) = delete;
  PingBlocks& operator=(const PingBlocks&) = delete;

  // Waits up to a minute for ping to open its ends (it opens "go" first,
  // then "done"); whether it did.
  bool open() {
    for (int i = 0; i < 600 && asks_ < 0; ++i) {
      asks_ = ::open((volume_ / kBoxGoFifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (asks_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (asks_ >= 0) answers_ = ::open((volume_ / kBoxDoneFifo).c_str(), O_RDONLY | O_CLOEXEC);
    return answers_ >= 0;
  }

  // Microseconds per round trip over a block that ping ran; -1 when it did
  // not answer within a minute.
  double block_us() {
    if (::write(asks_, "g", 1) != 1) return -1;
    std::string line;
    for (char c = 0; c != '\n';) {
      pollfd ready{answers_, POLLIN, 0};
      if (::poll(&ready, 1, 60000) != 1 || ::read(answers_, &c, 1) != 1) return -1;
      line += c;
    }
    return std::strtod(line.c_str(), nullptr);
  }

 private:
  std::filesystem::path volume_;
  int asks_ = -1, answers_ = -1;
};

}  // namespace bench
