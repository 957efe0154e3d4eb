// Remote syslog hosts for the tests, on loopback: Debian's rsyslogd with a
// configuration of its own, writing every datagram it takes as it came, and
// a socat sink that keeps the bytes of every datagram it takes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sysLogger::test {

// One datagram as rsyslogd took it.
struct Datagram {
  int facility;
  int severity;
  std::string raw;  // the bytes as they came
};

class Rsyslogd {
 public:
  // Whether the program is installed.
  static bool installed();

  // Starts it on 127.0.0.2 and a free port (TZ=UTC), and waits until it
  // takes datagrams.
  Rsyslogd();
  ~Rsyslogd();
  Rsyslogd(const Rsyslogd&) = delete;
  Rsyslogd& operator=(const Rsyslogd&) = delete;

  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }
  // Every datagram so far that holds `marker`, in arrival order.
  std::vector<Datagram> datagrams(const std::string& marker) const;

 private:
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  bool ready_ = false;
};

class UdpSink {
 public:
  // Starts "socat -u UDP4-RECV" on `address` and a free port, writing to a
  // file, and waits until it listens.
  explicit UdpSink(const char* address);
  ~UdpSink();
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }
  // The bytes of every datagram so far.
  std::string bytes() const;

 private:
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// Sends one datagram from Linux to `address`:`port`.
void send_datagram(const char* address, uint16_t port, const std::string& bytes);

}  // namespace sysLogger::test
