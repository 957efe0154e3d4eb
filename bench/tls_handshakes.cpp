// Full TLS handshakes against one server: `tls_handshakes <address> <port>
// <seconds> <connections> [<most>]` keeps <connections> non-blocking
// connections in one epoll loop, each a full TLS 1.0 handshake with
// AES128-SHA (no session id offered, no tickets), closed as soon as it is
// done and replaced by a new one, for <seconds> or until <most> handshakes
// are done. Each ends with the client's close_notify and a close, the
// client's side keeping the TIME_WAIT (a benchmark lets its namespace reuse
// them). It prints "handshakes <n> failures <n> seconds <s> per_second <r>" and,
// when any failed, the first failure's reason. The server's certificate
// is not verified: the client's side of the handshake stays as cheap as it
// can be, so that the server's decides the rate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  sockaddr_in to{};
  double seconds = 0;
  int connections = 0;
  long most = 0;  // handshakes; 0: no limit
};

bool parse(int argc, char** argv, Options& options) {
  if (argc != 5 && argc != 6) return false;
  options.to.sin_family = AF_INET;
  options.to.sin_port = htons(uint16_t(std::atoi(argv[2])));
  options.seconds = std::atof(argv[3]);
  options.connections = std::atoi(argv[4]);
  if (argc == 6 && (options.most = std::atol(argv[5])) <= 0) return false;
  return inet_pton(AF_INET, argv[1], &options.to.sin_addr) == 1 && options.to.sin_port != 0 && options.seconds > 0 &&
         options.connections > 0;
}

SSL_CTX* tls10_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_set_cipher_list(ctx, "AES128-SHA@SECLEVEL=0") != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// One client connection: its socket and, once connected, its TLS state.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
};

class Loop {
 public:
  Loop(const Options& options, SSL_CTX* ctx) : options_(options), ctx_(ctx), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~Loop() { ::close(epoll_); }

  void run() {
    connections_.resize(size_t(options_.connections));
    for (size_t i = 0; i < connections_.size(); ++i) open(i);
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
    std::vector<epoll_event> events(connections_.size());
    while (Clock::now() < end && (options_.most == 0 || handshakes_ < options_.most)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // A connection whose connect failed at once is tried again after 10 ms.
      const int wait = closed_.empty() ? int(left) + 1 : 10;
      const int n = epoll_wait(epoll_, events.data(), int(events.size()), wait);
      for (int e = 0; e < n; ++e) step(events[size_t(e)].data.u64);
      if (n == 0) reopenClosed();
    }
    for (Connection& c : connections_) close(c);
  }

  long handshakes() const { return handshakes_; }
  long failures() const { return failures_; }
  const std::string& firstFailure() const { return firstFailure_; }

 private:
  // A new connection's non-blocking connect; its handshake starts once
  // the socket is writable.
  void open(size_t i) {
    Connection& c = connections_[i];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int rc = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&options_.to), sizeof options_.to);
    if (rc != 0 && errno != EINPROGRESS) {
      count_failure(std::string("connect: ") + std::strerror(errno));
      close(c);
      closed_.push_back(i);
      return;
    }
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, c.fd);
    SSL_set_connect_state(c.ssl);
    epoll_event event{EPOLLOUT, {.u64 = i}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
  }

  void reopenClosed() {
    std::vector<size_t> closed;
    closed.swap(closed_);
    for (size_t i : closed) open(i);
  }

  // The handshake of connection `i` taken on; a finished or failed one is
  // closed and replaced.
  void step(size_t i) {
    Connection& c = connections_[i];
    const int rc = SSL_do_handshake(c.ssl);
    if (rc == 1) {
      ++handshakes_;
      SSL_shutdown(c.ssl);  // its close_notify, not waiting for the server's
    } else {
      const int error = SSL_get_error(c.ssl, rc);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        epoll_event event{error == SSL_ERROR_WANT_READ ? uint32_t(EPOLLIN) : uint32_t(EPOLLOUT), {.u64 = i}};
        epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
        return;
      }
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      count_failure(error == SSL_ERROR_SYSCALL ? std::string("handshake: ") + std::strerror(errno) : reason);
    }
    close(c);
    if (options_.most == 0 || handshakes_ < options_.most) open(i);
  }

  void count_failure(const std::string& why) {
    ++failures_;
    if (firstFailure_.empty()) firstFailure_ = why;
    ERR_clear_error();
  }

  static void close(Connection& c) {
    if (c.ssl != nullptr) SSL_free(c.ssl);
    if (c.fd >= 0) ::close(c.fd);
    c = {};
  }

  const Options& options_;
  SSL_CTX* ctx_;
  int epoll_;
  std::vector<Connection> connections_;
  std::vector<size_t> closed_;  // whose connect failed at once
  long handshakes_ = 0, failures_ = 0;
  std::string firstFailure_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: tls_handshakes <IPv4 address> <port> <seconds> <connections> [<most>]\n");
    return 2;
  }
  SSL_CTX* ctx = tls10_context();
  if (ctx == nullptr) {
    std::fprintf(stderr, "tls_handshakes: no TLS 1.0 context with AES128-SHA here\n");
    return 1;
  }
  Loop loop(options, ctx);
  const Clock::time_point start = Clock::now();
  loop.run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("handshakes %ld failures %ld seconds %.2f per_second %.1f\n", loop.handshakes(), loop.failures(), seconds,
              double(loop.handshakes()) / seconds);
  if (!loop.firstFailure().empty()) std::printf("first failure: %s\n", loop.firstFailure().c_str());
  SSL_CTX_free(ctx);
  return 0;
}
