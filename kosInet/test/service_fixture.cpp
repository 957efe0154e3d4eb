/*
 * Gives each test a temporary root directory, a socket layer process per realm and Linux peers
 * running where that realm's sockets are. Spawned processes report through marker signals: they
 * finish their set-up, signal the process that spawned them, then loop freeing whatever arrives so
 * that they stay alive. run_service fills block_, which the namespace, peer, listener and trace
 * helpers read, so they belong inside its body.
 */
#include "service_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "appmgr/name_server.h"
#include "kosInet/kosInet.h"
#include "strata/layer/layer_util.h"

namespace kosInet::test {

namespace {
constexpr ose::SIGSELECT kStarted = 0x7E50;
constexpr ose::SIGSELECT kAppReady = 0x7E51;
}  // namespace

Service::Service() {
  char pattern[] = "/tmp/ksl-test-XXXXXX";
  root_ = mkdtemp(pattern);
  config_.root = root_;
  peers_ = root_ + "/peers";
}

Service::~Service() {
  // The file exists only once a peer was started, and holds one process id per line. It must be
  // read before remove_all deletes it with the root.
  std::system(("[ -f " + peers_ + " ] && kill $(cat " + peers_ + ") 2>/dev/null").c_str());
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void Service::run_service(const std::function<void()>& body) {
  bool finished = false;
  run(
      [&] {
        appmgr::NameRegistry registry("box");
        appmgr::start_name_server(registry);
        sock_ = start_socket_layer(0, &block_);
        body();
        finished = true;
      },
      false);
  EXPECT_TRUE(finished) << "the test's process ended before its end";
}

ose::PROCESS Service::start_socket_layer(uint32_t realm, ose::PROCESS* block) {
  const ose::PROCESS b = ose::create_block("sockLayer", 0, false, 0, false);
  // Read here and captured by value: inside the lambda the current process would be the new one.
  const ose::PROCESS waiter = ose::current_process();
  const std::string name = "sock:" + std::to_string(realm);
  const ose::PROCESS sock = spawn(
      name.c_str(), 20,
      [realm, waiter] {
        kosInetInitSockLayer(0, realm, nullptr);
        send_new(kStarted, waiter);
        for (;;) {
          ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
          ose::free_buf(&sig);
        }
      },
      b);
  take(kStarted);
  // The start signal only says that the initialisation call returned, so the service's own process
  // is polled for by name, "kslSock:0.3" for realm 3.
  EXPECT_TRUE(eventually([&] { return pid_of("kslSock:0." + std::to_string(realm)) != 0; }));
  if (block) *block = b;
  return sock;
}

std::string Service::netns() const {
  char* text = ose::get_env(block_, "REALM_NETNS");
  std::string path = text ? text : "";
  if (text) ose::free_buf(&text);
  return path;
}

std::string Service::in_realm(const std::string& command) const {
  const std::string ns = netns();
  return ns.empty() ? command : "nsenter --net=" + ns + " " + command;
}

void Service::peer(const std::string& command) {
  const std::string line = in_realm(command) + " >/dev/null 2>&1 & echo $! >> " + peers_;
  ose::blocking([&] { return std::system(line.c_str()); });
}

void Service::await_listener(uint16_t port, bool udp) const {
  // -H drops the header line, so empty output means no match. TCP port 5000 gives "ss -Hltn sport
  // = :5000".
  const std::string probe = in_realm(std::string("ss -Hl") + (udp ? "un" : "tn") + " sport = :" + std::to_string(port));
  EXPECT_TRUE(eventually([&] { return !Program(probe).output().empty(); })) << "nothing listens on " << port;
}

void Service::set_trace(int32_t level) const { strata::DBGPRINTF_SET_PRI(block_, level); }

ose::PROCESS pid_of(const std::string& name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name.c_str(), 0, &pid, nullptr) ? pid : 0;
}

std::string proxy_name(ose::PROCESS app, uint32_t realm) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", app);
  return "kslPxy:0." + std::to_string(realm) + "." + hex;
}

bool eventually(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    ose::delay(5);
  }
  // One last check, so a condition that came true during the final delay still counts.
  return done();
}

ose::PROCESS application(const std::function<void()>& body) {
  const ose::PROCESS waiter = ose::current_process();
  const ose::PROCESS app = spawn("app", ose::get_pri(waiter), [body, waiter] {
    body();
    send_new(kAppReady, waiter);
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      ose::free_buf(&sig);
    }
  });
  take(kAppReady);
  return app;
}

std::pair<int, int> local_pair() {
  using namespace kosInetApi;
  const int listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  // Port 0 lets the stack choose a free port, which getsockname then reads into `bound` for the
  // connect.
  Address a = inet(kLoopback, 0), bound{};
  EXPECT_EQ(ksl_bind(listener, a.data(), 16), 0);
  int length = 16;
  ksl_getsockname(listener, bound.data(), &length);
  EXPECT_EQ(ksl_listen(listener, 2), 0);
  const int c = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  EXPECT_EQ(ksl_connect(c, bound.data(), 16), 0);
  Address peer{};
  // The length is overwritten by each call that returns an address, so it is set again.
  length = 16;
  const int accepted = ksl_accept(listener, peer.data(), &length);
  ksl_close(listener);
  return {c, accepted};
}

// Counts directory entries, including ".", ".." and the descriptor opendir itself uses: 4 open
// descriptors give 7. Compare two results rather than reading one as an exact number.
int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace kosInet::test
