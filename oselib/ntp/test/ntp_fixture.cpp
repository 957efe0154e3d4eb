/*
 * Runs a test body inside a simulated OSE kernel, with small processes around it that play the
 * service's surroundings. run() resets the module state, sets up the log ring, an event sink, a
 * forwarding process and a fake UDP server, and then calls the body. Inside the body
 * start_service() has to come first, because it sets the service_ that the request helpers
 * address. Those helpers fill a signal, wait for its reply and mostly return the word after the
 * signal number, or 0 when no reply came. Log text, events and notices are gathered along the way
 * for the test to look at.
 */
#include "ntp_fixture.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "kslsock_standin.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "utils/module_reset.h"

namespace ntpk::test {

// Binds to port 0, so the system chooses a free one and getsockname() reads it back; *port is 0 if
// either call fails. The caller closes the descriptor.
int loopback_udp_socket(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  socklen_t l = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0)
    a.sin_port = 0;
  *port = ntohs(a.sin_port);
  return fd;
}

FakeServer::FakeServer() { fd_ = loopback_udp_socket(&port_); }

FakeServer::~FakeServer() { ::close(fd_); }

// The socket does not block, so a datagram already queued is returned at once, even with a timeout
// of 0. Otherwise the loop waits for what is left of the timeout and tries again, since waking up
// does not prove that data is there.
bool FakeServer::next(std::vector<uint8_t>* data, sockaddr_in* from, ose::OSTIME timeout) {
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    uint8_t buffer[512];
    socklen_t l = sizeof *from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &l);
    if (n >= 0) {
      data->assign(buffer, buffer + n);
      return true;
    }
    const ose::OSTICK passed = ose::get_ticks() - start;
    if (passed >= timeout) return false;
    ose::wait_fd(fd_, EPOLLIN, timeout - passed);
  }
}

void FakeServer::send(const std::vector<uint8_t>& data, const sockaddr_in& to) {
  ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

Sample newest_sample(const Peer* p) {
  // filterNext is the slot to be written next, so the newest sample lies one before it. Adding
  // kFilterSlots first keeps the unsigned subtraction from wrapping: filterNext = 0 gives the last
  // slot.
  const uint32_t slot = (p->filterNext + kFilterSlots - 1) % kFilterSlots;
  return {p->filterOffset[slot], p->filterDelay[slot], p->filterDisp[slot]};
}

std::vector<uint8_t> reply_to(const std::vector<uint8_t>& request, NtpTimestamp at, uint8_t stratum, uint8_t leap) {
  std::vector<uint8_t> r(48, 0);
  // Zero seconds stand for "now".
  if (!at.seconds) ntpGetTime(&at);
  // Leap, version 4 and mode 4 (server) in one byte: 0x24 when leap is 0.
  r[0] = uint8_t(leap << 6 | 4 << 3 | 4);
  r[1] = stratum;
  r[2] = request.size() > 2 ? request[2] : 6;
  r[3] = uint8_t(-20);
  ose::put32(r.data(), 12, 0x7F7F0101);
  ose::put32(r.data(), 16, at.seconds - 10);  // reference time
  // The request's transmit time comes back as the originate time, by which the service matches a
  // reply to its request. The request must therefore have its full 48 bytes.
  std::memcpy(r.data() + 24, request.data() + 40, 8);
  ose::put32(r.data(), 32, at.seconds);
  ose::put32(r.data(), 36, at.fraction);
  ose::put32(r.data(), 40, at.seconds);
  ose::put32(r.data(), 44, at.fraction);
  return r;
}

void NtpTest::run(const std::function<void()>& body) {
  config_.system_name = "box";
  int status = in_kernel(
      [&] {
        // These modules keep their state in globals, which would otherwise carry over from the
        // previous test in the same program.
        utils::reset_module_state();
        loadmod::reset_module_state();
        constexpr size_t kRingBytes = 1 << 20;
        ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
        board::install_board_bios(ring_, root_.path());
        ose::PROCESS main = spawn("main", 16, [] { ose::receive(ose::kAnySignal); });
        ose::set_env(main, "SystemName", "box_0");
        ose::PROCESS sink = spawn("eventMgr", 10, [this] {
          const ose::SIGSELECT events[] = {1, loadmod::EVT_SIGNAL};
          for (;;) {
            ose::SIGNAL* ev = ose::receive(events);
            const auto* b = reinterpret_cast<const char*>(ev) + loadmod::EVT_HEADER_BYTES;
            const uint32_t size = ose::sigsize(&ev);
            // The text is optional: a signal no longer than the header gives an empty string.
            // Otherwise text_length() is limited to the bytes that the signal really has.
            events_.push_back(
                {ose::get32(ev, loadmod::EVT_OFF_ID),
                 size > loadmod::EVT_HEADER_BYTES
                     ? std::string(b, ose::text_length(ev, loadmod::EVT_HEADER_BYTES, size - loadmod::EVT_HEADER_BYTES))
                     : std::string()});
            ose::free_buf(&ev);
          }
        });
        loadmod::vazi_evtmgr_pid = sink;
        // Marks the event module's set-up steps as done. The sink takes EVT_SIGNAL only and
        // answers nothing, so a set-up request to it would get no reply.
        loadmod::filter_tables_replayed = loadmod::events_registered = loadmod::default_filters_created = true;
        // Read here because inside the lambda current_process() would name the forwarding process
        // itself.
        const ose::PROCESS test = ose::current_process();
        spawn("NTP:255.0", 16, [test] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            // Passes the signal on under its original sender, so the test sees it as coming
            // straight from there.
            ose::send_w_s(&sig, ose::sender(&sig), test);
          }
        });
        FakeServer server;
        server_ = &server;
        if (with_standin_) {
          kosInetApi::test::kslsock_map_port(123, 0, remote_port_ ? remote_port_ : server.port());
          kosInetApi::test::start_kslsock();
        }
        body();
        // The server lives on this lambda's stack, so the pointer must not outlast it.
        server_ = nullptr;
      },
      config_);
  EXPECT_EQ(status, 0);
  kosInetApi::test::kslsock_close_all();
}

uint32_t NtpTest::start_service(uint32_t useNameServer, const char* name, double drift, uint32_t driftInterval) {
  service_ = spawn(name, 20, [] { ose_ntp(0, nullptr); });
  const size_t n = std::strlen(name);
  ose::SIGNAL* reply =
      ask(service_, NTP_START_REQUEST, ose::OSBUFSIZE(kStartName + n + 1), NTP_START_REPLY, [&](ose::SIGNAL* s) {
        ose::put32(s, kStartManager, ose::current_process());
        ose::put32(s, kStartUseNameServer, useNameServer);
        ose::put32(s, kStartDriftInterval, driftInterval);
        uint64_t bits;
        // Copies the bit pattern of the double into an integer, the form in which put64() can
        // store it.
        std::memcpy(&bits, &drift, sizeof bits);
        ose::put64(s, kStartDrift, bits);
        std::memcpy(reinterpret_cast<char*>(s) + kStartName, name, n + 1);
      });
  if (!reply) return 0;
  const uint32_t word = ose::get32(reply, 4);
  ose::free_buf(&reply);
  pass(10);  // the handler sets itself up
  return word;
}

ose::SIGNAL* NtpTest::ask_service(ose::SIGSELECT number, ose::OSBUFSIZE size,
                                  const std::function<void(ose::SIGNAL*)>& fill) {
  // Relies on each reply being numbered one above its request. The caller frees the signal, after
  // checking it for null.
  return ask(service_, number, size, number + 1, fill);
}

uint32_t NtpTest::result(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
  ose::SIGNAL* reply = ask_service(number, size, fill);
  if (!reply) return 0;
  const uint32_t word = ose::get32(reply, 4);
  ose::free_buf(&reply);
  return word;
}

void NtpTest::configure(uint32_t adminMode, uint32_t debugMask, uint32_t requestTimeout) {
  // Written as consecutive 32-bit words from kConfigWords on, so the position in this list decides
  // which setting a value lands in.
  const uint32_t words[] = {adminMode, debugMask, 0x13, 900, 10, 15, 60, 5, 1, requestTimeout, 10};
  ose::SIGNAL* reply = ask_service(NTP_GLOBAL_CONFIG_REQUEST, kConfigBytes, [&](ose::SIGNAL* s) {
    ose::put32(s, kConfigOperation, kConfigOperationSet);
    for (size_t i = 0; i < std::size(words); ++i) ose::put32(s, kConfigWords + 4 * i, words[i]);
  });
  ASSERT_NE(reply, nullptr);
  ose::free_buf(&reply);
}

uint32_t NtpTest::set_parameters(uint32_t bits) {
  return result(NTP_SET_PARAMETERS_REQUEST, kParametersBytes,
                [&](ose::SIGNAL* s) { ose::put32(s, kParameters, bits); });
}

uint32_t NtpTest::add_ip(ose::SIGSELECT number, uint32_t address, uint8_t minpoll, uint8_t maxpoll, uint8_t version,
                         uint32_t key, bool burst) {
  return result(number, kIpRequestBytes, [&](ose::SIGNAL* s) {
    ose::put32(s, kIpAddress, address);
    ose::put32(s, kIpKey, key);
    ose::put32(s, kIpBurst, burst);
    ose::put8(s, kIpMinPoll, minpoll);
    ose::put8(s, kIpMaxPoll, maxpoll);
    ose::put8(s, kIpVersion, version);
  });
}

uint32_t NtpTest::set_key(uint32_t id, const std::string& text) {
  // Room for a single entry: the key id, followed four bytes later by its text.
  return result(NTP_AUTH_KEYS_REQUEST, kKeys + kKeyEntryBytes, [&](ose::SIGNAL* s) {
    ose::put32(s, kKeyCount, 1);
    ose::put32(s, kKeys, id);
    ose::put_text(s, kKeys + 4, kKeyTextBytes, text.c_str());
  });
}

std::vector<SeenEvent> NtpTest::events_of(uint32_t id) const {
  std::vector<SeenEvent> seen;
  for (const SeenEvent& e : events_)
    if (e.id == id) seen.push_back(e);
  return seen;
}

std::string NtpTest::ring_text() const { return board::debug_ring_text(ring_); }

int NtpTest::associations() const {
  int n = 0;
  for (Peer* p = ntp.peerList; p; p = p->next) ++n;
  return n;
}

std::ostream& operator<<(std::ostream& os, const Notice& n) { return os << n.code << " \"" << n.text << "\""; }

// Takes the queued notices off the calling process, so a second call returns only those that have
// come since. It does not wait for more.
std::vector<Notice> notices() {
  std::vector<Notice> seen;
  const ose::SIGSELECT notify[] = {1, NTP_NOTIFY};
  while (ose::SIGNAL* n = ose::receive_w_tmo(0, notify)) {
    seen.push_back({ose::get32(n, kNotifyCode), reinterpret_cast<char*>(n) + kNotifyText});
    ose::free_buf(&n);
  }
  return seen;
}

}  // namespace ntpk::test
