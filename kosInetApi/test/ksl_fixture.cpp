#include "ksl_fixture.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "dispatch_loop.h"
#include "kslsock_standin.h"
#include "ose/arena.h"
#include "utils/dispatch.h"
#include "utils/module_reset.h"

namespace kosInetApi::test {

namespace {
constexpr ose::SIGSELECT kProgramDone = 0x7E20;
}

ose::KernelConfig SocketTest::real_clock_config() {
  ose::KernelConfig config = virtual_config();
  config.virtual_clock = false;
  return config;
}

void SocketTest::run(const std::function<void()>& body, bool with_standin) {
  int status = in_kernel(
      [&] {
        utils::reset_module_state();
        constexpr size_t kRingBytes = 64 * 1024;
        ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
        board::install_board_bios(ring_, root_.path());
        start_main(0);
        kslsock_ = with_standin ? start_kslsock() : 0;
        body();
      },
      config_);
  EXPECT_EQ(status, 0);
  kslsock_close_all();
}

void start_main(uint32_t card) {
  ose::PROCESS main = spawn("main", 16, [] { ose::receive(ose::kAnySignal); });
  ose::set_env(main, "SystemName", ("box_" + std::to_string(card)).c_str());
}

std::string SocketTest::ring_text() const { return board::debug_ring_text(ring_); }

Address inet(uint32_t address, uint16_t port, uint8_t length) {
  Address a{};
  a[0] = length;
  a[1] = BSD_AF_INET;
  ose::put16(a.data(), 2, port);
  ose::put32(a.data(), 4, address);
  return a;
}

uint16_t port_of(const Address& a) { return ose::get16(a.data(), 2); }
uint32_t address_of(const Address& a) { return ose::get32(a.data(), 4); }

int bound_socket(int type, uint16_t* port) {
  int s = ksl_socket(BSD_AF_INET, type, 0);
  EXPECT_GE(s, 0);
  Address a = inet(kLoopback, 0);
  EXPECT_EQ(ksl_bind(s, a.data(), int(a.size())), 0);
  Address got{};
  int len = int(got.size());
  EXPECT_EQ(ksl_getsockname(s, got.data(), &len), 0);
  *port = port_of(got);
  return s;
}

utils::Dispatcher* new_dispatcher() {
  utils::Dispatcher* d = nullptr;
  EXPECT_EQ(utils::dispatch_Init(&d), utils::DISPATCH_DONE);
  return d;
}

void dispatch_pending(utils::Dispatcher* d) { loadmod::test::dispatch_pending(d, 10); }

Program::Program(std::string command) : command_(std::move(command)), waiter_(ose::current_process()) {
  // Only the start and the end take a worker thread: the kernel has a few,
  // and programs that run a while (a browser waiting for its answer) would
  // hold them from the processes under test.
  process_ = spawn("program", ose::get_pri(waiter_), [this] {
    FILE* f = ose::blocking([this] { return ::popen(command_.c_str(), "r"); });
    if (!f) {
      send_new(kProgramDone, waiter_);
      return;
    }
    char buffer[4096];
    for (;;) {
      ose::wait_fd(::fileno(f), EPOLLIN);
      const ssize_t n = ::read(::fileno(f), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output_.append(buffer, size_t(n));
    }
    status_ = ose::blocking([f] { return ::pclose(f); });
    send_new(kProgramDone, waiter_);
  });
}

// Its own notice: with several programs running, another's may come first.
const std::string& Program::output() {
  if (!noticed_) {
    ose::SIGNAL* sig = ose::receive_from(ose::OS_NO_TIMEOUT, Sel{kProgramDone}, process_);
    ose::free_buf(&sig);
    noticed_ = true;
  }
  return output_;
}

Program::~Program() { output(); }

}  // namespace kosInetApi::test
