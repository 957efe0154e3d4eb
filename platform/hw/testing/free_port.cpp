#include "hw/testing/free_port.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace hw::testing {
namespace {

// The ranges ("A-B" or "A", comma- or blank-separated) a /proc file lists;
// none when it cannot be read.
std::vector<std::pair<unsigned, unsigned>> ranges_in(const char* path) {
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (char& c : text)
    if (c == ',' || c == '\t' || c == '\n') c = ' ';
  std::vector<std::pair<unsigned, unsigned>> ranges;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const size_t dash = word.find('-');
    const unsigned first = unsigned(std::stoul(word.substr(0, dash)));
    ranges.emplace_back(first, dash == std::string::npos ? first : unsigned(std::stoul(word.substr(dash + 1))));
  }
  return ranges;
}

// The ports test_port() draws from: from kLowestTestPort up, less the
// ephemeral range (two numbers in its file, one range) and the reserved ports.
std::vector<uint16_t> ports_outside_the_ephemeral_range() {
  std::vector<std::pair<unsigned, unsigned>> taken = ranges_in("/proc/sys/net/ipv4/ip_local_reserved_ports");
  const std::vector<std::pair<unsigned, unsigned>> ephemeral = ranges_in("/proc/sys/net/ipv4/ip_local_port_range");
  // Linux's default when the file cannot be read.
  taken.push_back(ephemeral.size() == 2 ? std::pair{ephemeral[0].first, ephemeral[1].first}
                                        : std::pair{32768u, 60999u});
  std::vector<uint16_t> ports;
  for (unsigned port = kLowestTestPort; port <= 65535; ++port) {
    bool inside = false;
    for (const auto& [first, last] : taken) inside = inside || (port >= first && port <= last);
    if (!inside) ports.push_back(uint16_t(port));
  }
  return ports;
}

// Whether a socket of `type` binds the port on every address (no
// SO_REUSEADDR: a connection in TIME_WAIT on it counts as taken).
bool binds(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

// The lock directory, made open to every user (with the sticky bit) when
// this process makes it.
void make_lock_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) ::chmod(dir.c_str(), 01777);
}

// The descriptor of the port's lock file, its lock taken; -1 when another
// open file of it holds the lock, or it cannot be had. flock() locks belong
// to the open file, so a port this process holds already is refused too.
int lock_port(const std::string& dir, uint16_t port) {
  const std::string path = dir + "/" + std::to_string(port);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  ::fchmod(fd, 0666);  // a lock file another user may open later
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

uint16_t test_port_among(const std::vector<uint16_t>& candidates, const std::string& lock_dir, uint16_t count) {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  if (candidates.size() < count || count == 0) return 0;
  const std::lock_guard<std::mutex> lock(mutex);
  make_lock_dir(lock_dir);
  const size_t start = std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const size_t first = (start + i) % candidates.size();
    if (first + count > candidates.size() || candidates[first + count - 1] != candidates[first] + count - 1) continue;
    std::vector<int> locks;
    for (uint16_t port = candidates[first]; locks.size() < count; ++port) {
      const int fd = lock_port(lock_dir, port);
      if (fd < 0 || !binds(SOCK_STREAM, port) || !binds(SOCK_DGRAM, port)) {
        if (fd >= 0) ::close(fd);
        break;
      }
      locks.push_back(fd);
    }
    if (locks.size() == count) return candidates[first];  // their descriptors stay open
    for (int fd : locks) ::close(fd);
  }
  return 0;
}

uint16_t test_port(uint16_t count) {
  static const std::vector<uint16_t> candidates = ports_outside_the_ephemeral_range();
  return test_port_among(candidates, kTestPortLocks, count);
}

}  // namespace hw::testing
