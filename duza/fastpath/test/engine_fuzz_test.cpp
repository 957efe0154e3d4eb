// Random control streams through the FTP control and data engines, and
// random bytes through the layer-4 engine, on the slice's model over the
// TTE's kernel sockets. FTP clients send commands of random case, PORT,
// EPRT, PASV and EPSV with good, malformed, out-of-range and hostile
// arguments, over-long lines, lines cut across writes, CR without LF and
// NUL bytes, and close, reset or stay in the middle of a transfer; the FTP
// server of the test answers with random replies, 227s among them
// (malformed, out of range, naming other hosts), and opens, resets or
// stalls data connections. Layer-4 clients send random bytes and end early
// while the back ends refuse, reset, stall or echo. Nothing may stop the
// fast path, and once a client is gone no context, session, stream, proxy
// port or passive port of it is left.
//
// Seeded: ENGINE_FUZZ_SEED changes the seed, ENGINE_FUZZ_CASES the number
// of clients of each test; a failure names the seed and the client.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "duza/fastpath/fpd_engine.h"
#include "engine_road.h"
#include "hw/c14/c14.h"
#include "model_support.h"
#include "ose/kernel.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using test::EngineRoad;
using test::ftp_numbers;
using test::inet;
using test::RoadPlaces;
using test::run_address;
using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kTimeCap = 20s;  // for each of the two tests

uint32_t setting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

uint32_t below(std::mt19937& random, uint32_t bound) {
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random);
}

bool one_in(std::mt19937& random, uint32_t n) { return below(random, n) == 0; }

template <typename T, size_t N>
const T& pick(std::mt19937& random, const T (&choices)[N]) {
  return choices[below(random, N)];
}

std::string filler(std::mt19937& random, size_t bytes) {
  std::string text(bytes, 'x');
  for (char& c : text) c = char(' ' + below(random, 95));
  return text;
}

std::string random_case(std::mt19937& random, std::string word) {
  for (char& c : word) c = one_in(random, 2) ? char(std::tolower(uint8_t(c))) : char(std::toupper(uint8_t(c)));
  return word;
}

// An address's numbers as a peer may write them: well formed, or with
// leading zeros, numbers out of range, four digits, five or seven numbers,
// signs, letters or spaces.
std::string address_argument(std::mt19937& random, uint32_t address, uint16_t port) {
  std::string good = ftp_numbers(address, port);
  switch (below(random, 10)) {
    case 0:
    case 1:
    case 2: return good;
    case 3: return "0" + std::to_string(address >> 24) + ",00" + good.substr(good.find(',') + 1);
    case 4: return std::to_string(256 + below(random, 800)) + good.substr(good.find(','));
    case 5: return good + "," + std::to_string(below(random, 10000));
    case 6: return good.substr(0, good.rfind(','));
    case 7: return std::to_string(1000 + below(random, 9000)) + good.substr(good.find(','));
    case 8: return "-" + good;
    default: return " " + good.substr(0, good.find(',')) + " , x ,1,2,3,4";
  }
}

std::string line_end(std::mt19937& random) {
  static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "", "\r\r\n"};
  std::string end = pick(random, ends);
  if (one_in(random, 12)) end.insert(0, 1, '\0');
  return end;
}

// A socket of the loopback, non-blocking; closed (or reset) with it.
struct Peer {
  int fd = -1;
  std::string received;
  bool ended = false;  // the peer's FIN or reset came

  Peer() = default;
  explicit Peer(int descriptor) : fd(descriptor) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  Peer(Peer&& other) noexcept
      : fd(std::exchange(other.fd, -1)), received(std::move(other.received)), ended(other.ended) {}
  Peer& operator=(Peer&& other) noexcept {
    std::swap(fd, other.fd);
    std::swap(received, other.received);
    std::swap(ended, other.ended);
    return *this;
  }
  ~Peer() {
    if (fd >= 0) close(fd);
  }

  static Peer connecting(uint32_t to, uint16_t port) {
    Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in from = inet(kLoopback, 0);
    const sockaddr_in target = inet(to, port);
    if (bind(p.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        (connect(p.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS))
      p.closeNow();
    return p;
  }
  static Peer listening() {
    Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in at = inet(kLoopback, 0);
    if (bind(p.fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(p.fd, 8) != 0) p.closeNow();
    return p;
  }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t bytes = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &bytes);
    return ntohs(a.sin_port);
  }
  Peer accepted() const { return Peer(fd >= 0 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1); }
  bool open() const { return fd >= 0; }
  // What can be sent now of `bytes` from `done` on; false once the
  // connection refuses.
  bool sendSome(const std::string& bytes, size_t& done) {
    if (fd < 0) return false;
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) done += size_t(n);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN;
  }
  // Into `received` itself: the test's body runs on a small stack.
  void read() {
    constexpr size_t kPiece = 16384;
    while (fd >= 0 && !ended) {
      const size_t had = received.size();
      received.resize(had + kPiece);
      const ssize_t n = recv(fd, received.data() + had, kPiece, MSG_DONTWAIT);
      const int error = errno;
      received.resize(had + size_t(n > 0 ? n : 0));
      if (n <= 0) {
        ended = n == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != ENOTCONN);
        return;
      }
    }
  }
  void reset() {
    if (fd < 0) return;
    const linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    closeNow();
  }
  void closeNow() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Closed at random: a FIN or a reset.
  void end(std::mt19937& random) {
    if (one_in(random, 2)) reset();
    closeNow();
  }
};

// A thread of the test's peers that serves its sockets by poll until it
// is stopped: `serve` is called about every 5 ms, and each connection it
// holds is counted open until closed.
class PeerThread {
 public:
  PeerThread() = default;
  PeerThread(const PeerThread&) = delete;
  PeerThread& operator=(const PeerThread&) = delete;
  virtual ~PeerThread() = default;

  std::atomic<int> open{0};
  // What its open connections are doing, for a failure to show.
  std::string state() {
    const std::lock_guard<std::mutex> held(lock_);
    return describe();
  }

 protected:
  virtual std::string describe() const = 0;
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        {
          const std::lock_guard<std::mutex> held(lock_);
          serve();
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  void stop() {
    stop_ = true;
    thread_.join();
  }
  virtual void serve() = 0;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
};

// --- FTP.

// A 227 reply naming `address` and `port` as a server may write it, or
// malformed.
std::string passive_reply(std::mt19937& random, uint32_t address, uint16_t port) {
  static const uint32_t others[] = {0x0A010203, 0x7F000002, 0xC0A80001, 0};
  const uint32_t named = one_in(random, 4) ? pick(random, others) : address;
  switch (below(random, 8)) {
    case 0: return "227 =" + address_argument(random, named, port) + line_end(random);
    case 1: return random_case(random, "227 entering passive mode ") + address_argument(random, named, port) + "\r\n";
    case 2: return "227 Entering Passive Mode (" + ftp_numbers(named, port) + ")";  // no line end yet
    case 3: return "227-" + ftp_numbers(named, port) + "\r\n227 " + filler(random, below(random, 3000)) + "\r\n";
    case 4:
    case 5: return "227 Entering Passive Mode (" + ftp_numbers(named, port) + ").\r\n";
    default: return "227 Entering Passive Mode (" + address_argument(random, named, port) + ")." + line_end(random);
  }
}

// The FTP server behind the service, one control connection at a time:
// every line answered at random, PASV with a 227 (of a listener of its own
// or not), a PORT's address connected to at times; its data connections
// get random bytes, then a FIN, a reset, or nothing.
class FuzzFtpServer : public PeerThread {
 public:
  explicit FuzzFtpServer(uint32_t seed) : random_(seed), listener_(Peer::listening()), port(listener_.port()) {
    start();
  }
  ~FuzzFtpServer() override { stop(); }

 private:
  void serve() override {
    serveData();
    if (!control_.open()) {
      control_ = listener_.accepted();
      if (!control_.open()) return;
      ++open;
      queue("220 " + filler(random_, below(random_, 40)) + line_end(random_));
    }
    control_.read();
    for (size_t end; (end = control_.received.find('\n')) != std::string::npos || control_.received.size() > 4096;) {
      const size_t length = end == std::string::npos ? 4096 : end + 1;
      answer(control_.received.substr(0, length));
      control_.received.erase(0, length);
    }
    control_.sendSome(replies_, sent_);
    if (sent_ == replies_.size()) replies_.clear(), sent_ = 0;
    if (control_.ended) closeControl();
  }

  std::string describe() const override {
    std::string text = control_.open() ? "control open" : "no control";
    for (const DataConnection& d : data_)
      text += "; data " + std::to_string(d.sent) + " of " + std::to_string(d.bytes.size()) + " sent, ending " +
              std::to_string(d.ending) + (d.peer.ended ? ", peer ended" : "");
    return text;
  }

  void queue(const std::string& reply) { replies_ += reply; }

  void answer(const std::string& line) {
    std::string verb = line.substr(0, 4);
    for (char& c : verb) c = char(std::toupper(uint8_t(c)));
    const uint32_t how = below(random_, 40);
    if (how == 0) return control_.reset(), closeControl();
    if (how == 1) return control_.closeNow(), closeControl();
    if (verb == "PASV" || how == 2) {
      if (!passive_.open()) passive_ = Peer::listening();
      queue(passive_reply(random_, kLoopback, passive_.port()));
    } else if (verb == "PORT" && one_in(random_, 3) == false) {
      connectTo(line);
      queue("200 PORT ok\r\n");
    } else if (how < 6) {
      queue(filler(random_, 1 + below(random_, one_in(random_, 3) ? 70000 : 300)) + line_end(random_));
    } else if (how < 8) {
      queue("230-" + filler(random_, 20) + "\r\n230 ok\r\n");
    } else {
      static const char* const replies[] = {"200 ok\r\n",
                                            "331 pw\r\n",
                                            "150 here\r\n",
                                            "226 done\r\n",
                                            "229 Entering Extended Passive Mode (|||2021|)\r\n",
                                            "421 bye\r\n"};
      queue(pick(random_, replies));
    }
  }

  // The PORT line's address as the engine rewrote it.
  void connectTo(const std::string& line) {
    unsigned n[6] = {};
    if (std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) return;
    Peer data = Peer::connecting(n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3], uint16_t(n[4] << 8 | n[5]));
    if (data.open()) keepData(std::move(data));
  }

  void keepData(Peer data) {
    ++open;
    data_.push_back({std::move(data), filler(random_, below(random_, 4) == 0 ? 200000 : below(random_, 3000)), 0,
                     below(random_, 3)});
  }

  void serveData() {
    for (Peer p = passive_.accepted(); p.open(); p = passive_.accepted()) keepData(std::move(p));
    for (auto it = data_.begin(); it != data_.end();) {
      DataConnection& d = *it;
      d.peer.read();
      d.peer.received.clear();
      const bool refused = !d.peer.sendSome(d.bytes, d.sent);
      if (refused || d.peer.ended || (d.sent == d.bytes.size() && d.ending != 2)) {
        if (d.ending == 1) d.peer.reset();
        d.peer.closeNow();
        --open;
        it = data_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void closeControl() {
    if (control_.open() || control_.ended) control_.closeNow();
    control_ = Peer();
    passive_.closeNow();
    replies_.clear();
    sent_ = 0;
    --open;
  }

  struct DataConnection {
    Peer peer;
    std::string bytes;
    size_t sent;
    uint32_t ending;  // 0 a FIN once sent, 1 a reset, 2 open until the peer ends
  };

  std::mt19937 random_;
  Peer listener_;
  Peer control_;
  Peer passive_;
  std::string replies_;
  size_t sent_ = 0;
  std::vector<DataConnection> data_;

 public:
  uint16_t port;
};

// One command line of a client whose own listener is at `listenPort`.
std::string command(std::mt19937& random, uint16_t listenPort) {
  static const char* const verbs[] = {"USER anonymous", "PASS guest", "PASV", "EPSV", "EPSV ALL", "LIST",
                                      "RETR file",      "STOR file",  "NOOP", "ABOR", "TYPE I",   "QUIT"};
  static const uint32_t hosts[] = {kLoopback, kLoopback, 0x0A000005, 0x7F000002, 0};
  switch (below(random, 8)) {
    case 0:
    case 1: {
      const uint16_t port = one_in(random, 5) ? uint16_t(below(random, 1024)) : listenPort;
      static const std::string gaps[] = {" ", "  ", "", std::string(" \0", 2)};
      return random_case(random, "port") + pick(random, gaps) + address_argument(random, pick(random, hosts), port) +
             line_end(random);
    }
    case 2: return random_case(random, "eprt") + " |1|127.0.0.1|" + std::to_string(listenPort) + "|" + line_end(random);
    case 3: return std::string(8192 + below(random, 70000), 'p') + (one_in(random, 2) ? "\r\n" : "");
    case 4: return filler(random, below(random, 200)) + line_end(random);
    case 5: return random_case(random, "PASV") + line_end(random);
    default: return random_case(random, pick(random, verbs)) + line_end(random);
  }
}

// The engine's 227s to the client: the addresses they name.
std::vector<std::pair<uint32_t, uint16_t>> passive_addresses(const std::string& replies, size_t& seen) {
  std::vector<std::pair<uint32_t, uint16_t>> found;
  for (size_t at; (at = replies.find("227 Entering Passive Mode (", seen)) != std::string::npos;) {
    seen = at + 1;
    unsigned n[6] = {};
    if (std::sscanf(replies.c_str() + at + 27, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 6)
      found.emplace_back(n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3], uint16_t(n[4] << 8 | n[5]));
  }
  return found;
}

// What the FTP clients of a run got: 227s the engine rewrote to the
// virtual address, and data connections.
struct FtpTally {
  uint32_t passiveReplies = 0;
  uint32_t dataConnections = 0;
};

// Sends `stream` in random pieces, serving the client's data connections
// while it waits, until the peer takes no more: the bytes it took.
template <typename Serve>
size_t send_in_pieces(EngineRoad& road, std::mt19937& random, Peer& control, const std::string& stream,
                      const Serve& serve) {
  size_t sent = 0;
  while (sent < stream.size() && control.open() && !control.ended) {
    const std::string piece = stream.substr(sent, 1 + below(random, one_in(random, 2) ? 8 : 9000));
    size_t done = 0;
    road.until(
        [&] {
          serve();
          return !control.sendSome(piece, done) || done == piece.size();
        },
        200ms);
    sent += done;
    if (done < piece.size()) break;
    if (one_in(random, 3)) road.until([] { return false; }, std::chrono::milliseconds(below(random, 30)));
  }
  return sent;
}

// The first bytes of a line stream, its control characters escaped.
std::string printable_start(const std::string& stream) {
  std::string shown;
  for (char c : stream.substr(0, 200))
    shown += std::isprint(uint8_t(c)) ? std::string(1, c) : "\\x" + std::to_string(uint8_t(c));
  return shown;
}

// One FTP client: a stream of lines sent in random pieces while the
// replies are read, passive addresses connected to and active connections
// taken; then a FIN, a reset, a close or a while of staying, its data
// connections closed or reset on the way. Answers what it did.
std::string one_ftp_client(EngineRoad& road, std::mt19937& random, FtpTally& tally) {
  Peer control = Peer::connecting(road.places.vip, road.ftpPort);
  Peer listener = Peer::listening();
  std::vector<Peer> data;
  // Half the clients ask for a passive transfer before anything can end
  // their connection.
  std::string stream = one_in(random, 2) ? random_case(random, "PASV") + "\r\n" : "";
  for (uint32_t n = 1 + below(random, 8); n > 0; --n) stream += command(random, listener.port());
  size_t seen = 0;
  const auto serveData = [&] {
    control.read();
    for (const auto& [address, port] : passive_addresses(control.received, seen)) {
      tally.passiveReplies += address == road.places.vip ? 1 : 0;
      if (!one_in(random, 4)) data.push_back(Peer::connecting(address, port));
    }
    for (Peer p = listener.accepted(); p.open(); p = listener.accepted()) data.push_back(std::move(p));
    for (Peer& d : data) {
      d.read();
      if (d.open() && one_in(random, 30)) d.end(random);
    }
  };
  const size_t sent = send_in_pieces(road, random, control, stream, serveData);
  static const char* const endings[] = {"FIN", "reset", "close", "stays a while"};
  const uint32_t ending = below(random, 4);
  if (ending == 0) shutdown(control.fd, SHUT_WR);
  if (ending == 1) control.reset();
  if (ending == 2) control.closeNow();
  road.until(
      [&] {
        serveData();
        return false;
      },
      std::chrono::milliseconds(20 + below(random, 300)));
  tally.dataConnections += uint32_t(data.size());
  for (Peer& d : data) d.end(random);
  control.end(random);
  return std::to_string(sent) + " of " + std::to_string(stream.size()) + " bytes sent, then " + endings[ending] + ", " +
         std::to_string(data.size()) + " data connections; began " + printable_start(stream) + "; replies began " +
         control.received.substr(0, 120);
}

// --- Layer 4.

// The layer-4 group's back ends: one that refuses (nothing listens on its
// port), one that resets after a read, one that stalls (never reads) and
// one that echoes, then closes at random.
class FuzzL4Servers : public PeerThread {
 public:
  enum Kind : uint32_t { kResets, kStalls, kEchoes, kKinds };
  explicit FuzzL4Servers(uint32_t seed) : random_(seed) {
    for (Peer& l : listeners_) l = Peer::listening();
    Peer closed = Peer::listening();
    refusedPort = closed.port();
    start();
  }
  ~FuzzL4Servers() override { stop(); }

  std::vector<test::RoadServer> servers() const {
    std::vector<test::RoadServer> s{{kLoopback, refusedPort}};
    for (const Peer& l : listeners_) s.push_back({kLoopback, l.port()});
    return s;
  }
  uint16_t refusedPort = 0;

 private:
  struct Connection {
    Peer peer;
    Kind kind;
    std::string echo;
    size_t sent;
  };

  void serve() override {
    for (uint32_t kind = 0; kind < kKinds; ++kind) {
      for (Peer p = listeners_[kind].accepted(); p.open(); p = listeners_[kind].accepted()) {
        ++open;
        connections_.push_back({std::move(p), Kind(kind), "", 0});
      }
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (step(*it)) {
        ++it;
      } else {
        it->peer.closeNow();
        --open;
        it = connections_.erase(it);
      }
    }
  }

  std::string describe() const override {
    std::string text;
    for (const Connection& c : connections_) text += "kind " + std::to_string(c.kind) + "; ";
    return text;
  }

  // False once the connection is to end.
  bool step(Connection& c) {
    if (c.kind == kStalls) {
      pollfd p{c.peer.fd, POLLRDHUP, 0};
      return poll(&p, 1, 0) == 0;
    }
    c.peer.read();
    if (c.kind == kResets && !c.peer.received.empty()) {
      if (one_in(random_, 3)) c.peer.reset();
      return one_in(random_, 4);
    }
    c.echo += c.peer.received;
    c.peer.received.clear();
    if (!c.peer.sendSome(c.echo, c.sent)) return false;
    if (c.sent == c.echo.size()) c.echo.clear(), c.sent = 0;
    if (c.kind == kEchoes && one_in(random_, 2000)) return false;
    return !c.peer.ended;
  }

  std::mt19937 random_;
  Peer listeners_[kKinds];
  std::vector<Connection> connections_;
};

// One layer-4 client: random bytes in random pieces, then a FIN, a reset,
// a close at once or a while of reading before its close.
std::string one_l4_client(EngineRoad& road, std::mt19937& random) {
  Peer client = Peer::connecting(road.places.vip, road.l4Port);
  const std::string bytes = filler(random, one_in(random, 4) ? below(random, 400000) : below(random, 2000));
  const size_t cut = one_in(random, 3) ? below(random, uint32_t(bytes.size()) + 1) : bytes.size();
  size_t sent = 0;
  road.until(
      [&] {
        client.read();
        client.received.clear();
        return !client.sendSome(bytes.substr(0, cut), sent) || sent == cut || client.ended;
      },
      std::chrono::milliseconds(50 + below(random, 400)));
  static const char* const endings[] = {"FIN", "reset", "close", "reads a while"};
  const uint32_t ending = below(random, 4);
  if (ending == 0) shutdown(client.fd, SHUT_WR);
  if (ending == 1) client.reset();
  if (ending == 2) client.closeNow();
  road.until(
      [&] {
        client.read();
        client.received.clear();
        return client.ended;
      },
      std::chrono::milliseconds(below(random, 300)));
  client.end(random);
  return std::to_string(sent) + " of " + std::to_string(bytes.size()) + " bytes sent, then " + endings[ending];
}

// --- The runs.

uint32_t passive_ports_in_use(const EngineRoad& road) {
  test::g_scpi_printed.clear();
  road.gd->tables.getVS(test::kRoadDataVs)->portMgr.dump(test::scpi_capture);
  return uint32_t(std::count(test::g_scpi_printed.begin(), test::g_scpi_printed.end(), '\n'));
}

std::string registry_dump(const EngineRoad& road) {
  test::g_scpi_printed.clear();
  const uint32_t count = road.gd->contextRegistry.dump(test::scpi_capture);
  return std::to_string(count) + " registered\n" + test::g_scpi_printed;
}

// Runs `client` `cases` times (within the time cap), each time waiting
// until nothing of it is left: the passive timer of a 227 nobody used runs
// out on the virtual clock.
template <typename OneClient>
void run_clients(EngineRoad& road, PeerThread& servers, const char* seedName, OneClient oneClient) {
  const uint32_t seed = setting("ENGINE_FUZZ_SEED", 20270101);
  const uint32_t cases = setting("ENGINE_FUZZ_CASES", 60);
  SCOPED_TRACE(std::string("ENGINE_FUZZ_SEED=") + std::to_string(seed));
  std::mt19937 random(seed ^ uint32_t(std::hash<std::string>{}(seedName)));
  const uint32_t streams = hw::c14::c14_streams_held(road.slice.model());
  const auto released = [&] {
    return road.allReleased() && passive_ports_in_use(road) == 0 &&
           hw::c14::c14_streams_held(road.slice.model()) == streams && servers.open == 0;
  };
  const auto until = std::chrono::steady_clock::now() + kTimeCap;
  uint32_t clients = 0;
  for (uint32_t i = 0; i < cases && std::chrono::steady_clock::now() < until; ++i, ++clients) {
    const std::string told = oneClient(road, random);
    road.until(released, 2s);
    ose::clock_advance(kFpdPassiveTimeoutUsec / 1000 + 1000);
    ASSERT_TRUE(road.until(released, 10s))
        << seedName << " client " << i << ": " << told << "\n"
        << road.state() << ", passive ports " << passive_ports_in_use(road) << ", streams "
        << hw::c14::c14_streams_held(road.slice.model()) << " (" << streams << " before), server connections "
        << servers.open << " (" << servers.state() << ")\n"
        << registry_dump(road);
  }
  // Commands may fail under the peers (a send to a session just reset);
  // none may misuse the chip.
  EXPECT_EQ(std::string(hw::c14::c14_model_fault(road.slice.model())), "");
  std::printf("seed %u: %u %s clients\n", seed, clients, seedName);
}

RoadPlaces fuzz_places(uint16_t ftpServer, const std::vector<test::RoadServer>& l4Servers) {
  RoadPlaces p;
  p.vip = run_address(2);
  p.proxy = run_address(3);
  p.passiveLow = 31000;
  p.passivePorts = 4;
  p.ftpServer = {kLoopback, ftpServer};
  p.l4Servers = l4Servers;
  p.l4Retries = 2;
  return p;
}

TEST(EngineFuzz, RandomFtpControlStreamsLeaveNoContextSessionStreamOrPort) {
  test::in_card_module([](const auto&) {
    FuzzFtpServer server(setting("ENGINE_FUZZ_SEED", 20270101) ^ 0xF7Fu);
    EngineRoad road(fuzz_places(server.port, {{kLoopback, server.port}}));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    FtpTally tally;
    run_clients(road, server, "FTP",
                [&](EngineRoad& r, std::mt19937& random) { return one_ftp_client(r, random, tally); });
    EXPECT_GT(tally.passiveReplies, 0u) << "some 227s were rewritten";
    EXPECT_GT(tally.dataConnections, 0u);
    std::printf("%u rewritten 227s, %u data connections\n", tally.passiveReplies, tally.dataConnections);
  });
}

TEST(EngineFuzz, RandomLayerFourClientsAgainstRefusingResettingAndStallingBackEndsLeaveNothing) {
  test::in_card_module([](const auto&) {
    FuzzL4Servers servers(setting("ENGINE_FUZZ_SEED", 20270101) ^ 0x14u);
    FuzzFtpServer ftp(1);
    EngineRoad road(fuzz_places(ftp.port, servers.servers()));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    run_clients(road, servers, "layer-4", one_l4_client);
  });
}

}  // namespace
}  // namespace duza
