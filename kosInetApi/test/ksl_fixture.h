// The socket library's module tests: a kernel with a debug ring and the
// socket-service stand-in, BSD addresses, and outside programs as peers.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "kosInetApi/ksl.h"
#include "ose/test_kernel.h"

namespace utils {
class Dispatcher;
}

namespace kosInetApi::test {

using namespace ose::test;

class SocketTest : public ::testing::Test {
 protected:
  // Runs `body` as the first process of a fresh kernel on the real clock
  // (the stand-in waits for Linux sockets), with a debug ring, the card's
  // "main" and, unless told otherwise, the stand-in "kslSock:0.0" started.
  void run(const std::function<void()>& body, bool with_standin = true);

  // The debug ring's text.
  std::string ring_text() const;

  ose::KernelConfig config_ = real_clock_config();
  ose::PROCESS kslsock_ = 0;
  uint32_t ring_ = 0;
  ose::test::TempDir root_;  // the card's box root (where its dumps go): the run's own

 private:
  static ose::KernelConfig real_clock_config();
};

// Starts the "main" of `card` in the caller's block, which lies on that
// card: every card has one, whose "SystemName" ("box_<card>") gives the
// namespace suffix of the name-service clients.
void start_main(uint32_t card);

using Address = std::array<uint8_t, KSL_SOCKADDR_IN_BYTES>;

// An IPv4 socket address: length byte, family 2, port and address.
Address inet(uint32_t address, uint16_t port, uint8_t length = KSL_SOCKADDR_IN_BYTES);
inline constexpr uint32_t kLoopback = 0x7F000001;
uint16_t port_of(const Address& a);
uint32_t address_of(const Address& a);

// A socket of `type` bound to 127.0.0.1 on a port of the system's choice,
// which is stored in *port.
int bound_socket(int type, uint16_t* port);

// A new dispatcher of the calling process (destroyed with the kernel).
utils::Dispatcher* new_dispatcher();

// Hands every signal that reaches the process within 10 ms of the last one
// to the dispatcher, as a receive loop does.
void dispatch_pending(utils::Dispatcher* d);

// An outside program run in a process of its own, its output collected.
class Program {
 public:
  explicit Program(std::string command);
  // Waits until it ended (its process writes into this object).
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Waits until it ended; its standard output.
  const std::string& output();
  // What it wrote so far, while it runs on.
  const std::string& written() const { return output_; }
  int status() const { return status_; }

 private:
  std::string command_;
  std::string output_;
  int status_ = -1;
  bool noticed_ = false;  // its end's notice taken
  ose::PROCESS waiter_;
  ose::PROCESS process_ = 0;
};

}  // namespace kosInetApi::test
