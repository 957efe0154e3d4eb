// The NTP service's module tests: a kernel on the virtual clock with a debug
// ring, the socket stand-in with port 123 carried to a fake server's port,
// an event sink, and the manager "NTP:255.0" played by the test.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "oselib/ntp/ntp.h"
#include "oselib/ntp/ntp_signals.h"
#include "ose/test_kernel.h"

namespace ntpk::test {

using namespace ose::test;

inline constexpr uint32_t kLoopback = 0x7F000001;

struct SeenEvent {
  uint32_t id;
  std::string text;
};

// The newest sample in an association's clock filter, as stored there (its
// dispersion with the precisions added), and how many it took since its
// last reset (fewer than eight).
struct Sample {
  double offset, delay, dispersion;
};
Sample newest_sample(const Peer* p);
inline uint32_t samples_of(const Peer* p) { return p->filterNext; }

// An NTP_NOTIFY the manager (the test) received: its code and text.
struct Notice {
  uint32_t code;
  std::string text;
  bool operator==(const Notice& o) const { return code == o.code && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Notice& n);
// The NTP_NOTIFY signals the manager received so far, taken from its queue.
std::vector<Notice> notices();

// A non-blocking Linux UDP socket bound to 127.0.0.1 on a port Linux chose,
// which is stored in *port.
int loopback_udp_socket(uint16_t* port);

// An NTP server of the test on a Linux UDP socket of 127.0.0.1.
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  uint16_t port() const { return port_; }
  // The next datagram within `timeout` ms of the kernel's clock: true with
  // its bytes and source.
  bool next(std::vector<uint8_t>* data, sockaddr_in* from, ose::OSTIME timeout = 20000);
  void send(const std::vector<uint8_t>& data, const sockaddr_in& to);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A server's reply to `request`: originate its transmit time, receive and
// transmit `at` (the box's clock when zero), the given stratum and leap.
std::vector<uint8_t> reply_to(const std::vector<uint8_t>& request, NtpTimestamp at = {}, uint8_t stratum = 2,
                              uint8_t leap = 0);

class NtpTest : public ::testing::Test {
 protected:
  // Runs `body` as the first process of a fresh kernel: the ring, the card's
  // "main", the event sink, the manager and the stand-in (unless told
  // otherwise) installed.
  void run(const std::function<void()>& body);

  // Creates "tq_ntp" and starts it as the manager does; the reply's word 1.
  uint32_t start_service(uint32_t useNameServer = 0, const char* name = "tq_ntp", double drift = 0,
                         uint32_t driftInterval = 0);

  // A request and its reply (null after a second); result(): its word 1,
  // the reply freed.
  ose::SIGNAL* ask_service(ose::SIGSELECT number, ose::OSBUFSIZE size,
                           const std::function<void(ose::SIGNAL*)>& fill = {});
  uint32_t result(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill = {});

  // NTP_GLOBAL_CONFIG_REQUEST set with the defaults but adminMode and debugMask.
  void configure(uint32_t adminMode, uint32_t debugMask = 0x1F, uint32_t requestTimeout = 10);
  uint32_t set_parameters(uint32_t bits);
  uint32_t add_ip(ose::SIGSELECT number, uint32_t address, uint8_t minpoll, uint8_t maxpoll, uint8_t version = 4,
                  uint32_t key = 0, bool burst = false);
  uint32_t set_key(uint32_t id, const std::string& text);

  // Waits `ms` of the kernel's clock.
  void pass(ose::OSTIME ms) { ose::delay(ms); }

  // Events of an id seen so far.
  std::vector<SeenEvent> events_of(uint32_t id) const;
  std::string ring_text() const;
  int associations() const;

  ose::KernelConfig config_ = virtual_config();
  bool with_standin_ = true;
  uint16_t remote_port_ = 0;  // where port 123 is carried; 0: the fake server's port
  ose::PROCESS service_ = 0;
  std::vector<SeenEvent> events_;
  FakeServer* server_ = nullptr;

 private:
  uint32_t ring_ = 0;
  ose::test::TempDir root_;  // the card's box root (where its dumps go): the run's own
};

}  // namespace ntpk::test
