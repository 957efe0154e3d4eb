// The server and the monitor: names, one proxy per application, the
// Application List, deaths along the chain, the shell commands, the
// realm's namespace.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kosInet/kosInet.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/files.h"
#include "ose/services.h"
#include "raw_request.h"
#include "service_fixture.h"
#include "strata/layer/layer_util.h"
#include "utils/dispatch.h"

namespace kosInet::test {
namespace {

using namespace kosInetApi;
using KslServer = Service;

// The processes of `block` whose names begin with `prefix`.
std::vector<ose::PROCESS> named(ose::PROCESS block, const std::string& prefix) {
  std::vector<ose::PROCESS> found;
  for (ose::PROCESS pid : ose::get_pid_list(block)) {
    std::string name;
    uint32_t card = 0;
    if (ose::get_name_and_card(pid, &name, &card) && name.rfind(prefix, 0) == 0) found.push_back(pid);
  }
  return found;
}

bool gone(ose::PROCESS pid) { return ose::get_ptype(pid) == ose::OS_ZOOMBIE; }

int make_socket() { return ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0); }

TEST_F(KslServer, OneProxyPerApplicationUnderTheServicesNames) {
  run_service([&] {
    const ose::PROCESS monitor = pid_of("kslMon:0.0"), server = pid_of("kslSock:0.0");
    ASSERT_NE(monitor, 0u);
    ASSERT_NE(server, 0u);
    EXPECT_EQ(ose::get_bid(monitor), block_);
    EXPECT_EQ(ose::get_bid(server), block_);
    EXPECT_EQ(ose::get_pri(server), 20);
    EXPECT_TRUE(named(block_, "kslPxy").empty());

    const ose::PROCESS first = application([] {
      EXPECT_GE(make_socket(), 0);
      EXPECT_GE(make_socket(), 0);
    });
    const ose::PROCESS proxy = pid_of(proxy_name(first));
    ASSERT_NE(proxy, 0u);
    EXPECT_EQ(ose::get_bid(proxy), block_);
    EXPECT_EQ(named(block_, "kslPxy").size(), 1u) << "one proxy for both calls";
    const ose::PROCESS second = application([] { EXPECT_EQ(make_socket(), 0) << "a table of its own"; });
    EXPECT_NE(pid_of(proxy_name(second)), 0u);
    EXPECT_EQ(named(block_, "kslPxy").size(), 2u);

    // The service's name, through which a client of the name service finds
    // it (or gives up after 5 s).
    application([] {
      ose::set_env(ose::current_process(), "USE_LOCAL", "0");
      utils::Dispatcher* d = kosInetApi::test::new_dispatcher();
      EXPECT_EQ(ksl_Init(d, false, 0, 0, nullptr, nullptr, 5, nullptr, nullptr, nullptr), 0u);
      EXPECT_EQ(make_socket(), 0);
    });
  });
}

// An application's entry stays until its proxy's cleanup: a request in its
// name meanwhile still goes to the old proxy, one after it gets a new proxy.
TEST_F(KslServer, AnEntryLeavesOnlyWithItsProxysCleanup) {
  run_service([&] {
    set_trace(2);
    const ose::PROCESS server = pid_of("kslSock:0.0");
    const ose::PROCESS app = application([] { make_socket(); });
    const ose::PROCESS proxy = pid_of(proxy_name(app));
    const std::string created = "Creating application proxy " + proxy_name(app);
    ose::kill_proc(app);
    auto in_its_name = [&] {
      ose::SIGNAL* sig = ose::alloc(ksl_fixed(KSL_SOCKET), KSL_SOCKET);
      ose::send_w_s(&sig, app, server);
    };
    in_its_name();  // before the proxy's cleanup reached the server
    ASSERT_TRUE(eventually([&] { return gone(proxy); }));
    EXPECT_TRUE(eventually([&] { return ring_text().find("exited.  Detaching") != std::string::npos; }));
    std::string ring = ring_text();
    EXPECT_EQ(ring.find(created, ring.find(created) + 1), std::string::npos) << "no second proxy before the cleanup";
    EXPECT_NE(ring.find("for application (pid 0x" +
                        [&] {
                          char hex[16];
                          std::snprintf(hex, sizeof hex, "%08x", app);
                          return std::string(hex);
                        }() +
                        ") exited."),
              std::string::npos)
        << "the cleanup names the application";
    in_its_name();  // a new process of that pid
    EXPECT_TRUE(eventually([&] {
      ring = ring_text();
      return ring.find(created, ring.find(created) + 1) != std::string::npos;
    }));
  });
}

TEST_F(KslServer, AProxyThatDiesOtherwiseEndsTheService) {
  run_service([&] {
    const ose::PROCESS victim_app = application([] { make_socket(); });
    const ose::PROCESS other_app = application([] { make_socket(); });
    const ose::PROCESS victim = pid_of(proxy_name(victim_app)), other = pid_of(proxy_name(other_app));
    const ose::PROCESS server = pid_of("kslSock:0.0"), monitor = pid_of("kslMon:0.0");
    ose::kill_proc(victim);
    EXPECT_TRUE(eventually([&] { return gone(server) && gone(monitor) && gone(other); }));
    EXPECT_NE(ring_text().find("Application proxy (pid 0x"), std::string::npos);
    EXPECT_FALSE(gone(sock_)) << "the socket layer lives on";
  });
}

// The socket layer's death ends the monitor, which kills the server, whose
// death ends every proxy; the proxies close their sockets.
TEST_F(KslServer, TheSocketLayersDeathEndsTheWholeService) {
  run_service([&] {
    const int before = open_descriptors();
    const ose::PROCESS app = application([] {
      for (int i = 0; i < 3; ++i) make_socket();
    });
    const ose::PROCESS proxy = pid_of(proxy_name(app));
    const ose::PROCESS server = pid_of("kslSock:0.0"), monitor = pid_of("kslMon:0.0");
    EXPECT_GE(open_descriptors(), before + 3);
    ose::kill_proc(sock_);
    EXPECT_TRUE(eventually([&] { return gone(monitor) && gone(server) && gone(proxy); }));
    EXPECT_LE(open_descriptors(), before);
  });
}

TEST_F(KslServer, AFullApplicationListAnswersEagain) {
  kosInetSetAppListCapacity(1);
  run_service([&] {
    application([] { EXPECT_EQ(make_socket(), 0); });
    application([] {
      EXPECT_EQ(make_socket(), -1);
      EXPECT_EQ(*ksl_errno(), ose::BSD_EAGAIN);
    });
    EXPECT_NE(ring_text().find("to the Application List: List Add Operation failed - List Full."), std::string::npos);
    EXPECT_EQ(named(block_, "kslPxy").size(), 1u) << "the proxy made for the refused one is gone";
  });
  kosInetSetAppListCapacity(10000);
}

// A proxy for which the module's OS heap has no room: its application is
// refused with EAGAIN and a line, and the service lives on to serve the
// next one.
TEST_F(KslServer, AnApplicationWithoutRoomForItsProxyIsRefusedAndTheServiceServesOn) {
  run_service([&] {
    const ose::PROCESS server = pid_of("kslSock:0.0");
    application([] {
      ose::os_heap_set_limit(0);
      EXPECT_EQ(make_socket(), -1);
      EXPECT_EQ(*ksl_errno(), ose::BSD_EAGAIN);
      ose::os_heap_set_limit(SIZE_MAX);
    });
    EXPECT_FALSE(gone(server));
    EXPECT_NE(ring_text().find("No room for a proxy of app pid 0x"), std::string::npos) << ring_text();
    EXPECT_TRUE(named(block_, "kslPxy").empty());
    application([] { EXPECT_EQ(make_socket(), 0); });
    EXPECT_EQ(named(block_, "kslPxy").size(), 1u);
  });
}

// The service's own signals count only from the processes that send them:
// a stranger's are dropped, and the service serves on.
TEST_F(KslServer, SignalsOfStrangersAreDropped) {
  run_service([&] {
    const ose::PROCESS app = application([] { make_socket(); });
    const ose::PROCESS monitor = pid_of("kslMon:0.0"), server = pid_of("kslSock:0.0");
    const ose::PROCESS proxy = pid_of(proxy_name(app));
    auto naming_app = [&](ose::SIGSELECT number, ose::PROCESS to) {
      ose::SIGNAL* sig = ose::alloc(12, number);
      ose::put32(sig, KSL_APP_PID, app);
      ose::send(&sig, to);
    };
    naming_app(KSL_PROXY_CLEANUP, server);                     // not from the application's proxy
    naming_app(KSL_PROXY_ATTACH, server);                      // no proxy's death
    send_new(ose::OS_ATTACH_SIG, server);                      // nor the monitor's
    send_new(ose::OS_ATTACH_SIG, monitor);                     // nor the socket layer's
    send_new(ose::OS_ATTACH_SIG, proxy);                       // nor its application's
    send_new(KSL_PROXY_ATTACH, proxy);                         // nor the server's
    Raw(KSL_CLOSE, ksl_fixed(KSL_CLOSE)).exchange(proxy, 50);  // a request, not from its application
    ose::SIGNAL* outside = ose::alloc(8, KSL_UNIX_SIGNAL + 32);
    ose::send_w_s(&outside, app, proxy);  // a notice of no signal 1 to 31
    ose::delay(50);
    for (ose::PROCESS p : {monitor, server, proxy}) EXPECT_FALSE(gone(p)) << std::hex << p;
    const std::string ring = ring_text();
    EXPECT_NE(ring.find("not its proxy: dropped."), std::string::npos);
    EXPECT_NE(ring.find("not its application: dropped."), std::string::npos);
    EXPECT_NE(ring.find("Received unknown signal (0x00002f20)"), std::string::npos);
    application([&] { EXPECT_EQ(make_socket(), 0) << "served on"; });
    EXPECT_EQ(named(block_, "kslPxy").size(), 2u);
    ose::SIGNAL* first = ose::alloc(ksl_fixed(KSL_SOCKET), KSL_SOCKET);
    ose::send_w_s(&first, app, server);
    ose::delay(20);
    EXPECT_EQ(named(block_, "kslPxy").size(), 2u) << "the application's entry stayed";
  });
}

// What a shell command prints on its standard output and error, and its
// result.
struct Printed {
  int result;
  std::string out, err;
};
Printed run_command(const std::vector<std::string>& words) {
  Printed p{};
  const ose::PROCESS waiter = ose::current_process();
  spawn("operator", 16, [&] {
    auto slurp = [](const char* path) {
      char text[1024] = {};
      const int in = ose::open(path, ose::EFS_O_RDONLY);
      ose::read(in, text, sizeof text - 1);
      ose::close(in);
      return std::string(text);
    };
    ose::dup2(ose::open("/ram/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC), 1);
    ose::dup2(ose::open("/ram/err", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC), 2);
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    p.result = ose::shell_run_cmd(ose::shell_find_cmd(argv[0]), int(words.size()), argv.data());
    ose::close(1);
    ose::close(2);
    p.out = slurp("/ram/out");
    p.err = slurp("/ram/err");
    send_new(0x7E61, waiter);
  });
  take(0x7E61);
  return p;
}

TEST_F(KslServer, TheShellCommands) {
  run_service([&] {
    const uint32_t debug = ose::shell_find_cmd("ksldebug"), buffer = ose::shell_find_cmd("kslbuffer.0.0");
    ASSERT_NE(debug, 0u);
    ASSERT_NE(buffer, 0u);
    EXPECT_EQ(ose::shell_cmd(debug)->usage, "ksldebug <subId> <realmId> <level>");
    EXPECT_EQ(ose::shell_cmd(debug)->description, "change socket debug level.");
    EXPECT_EQ(ose::shell_cmd(buffer)->usage, "kslbuffer.0.0 ");
    EXPECT_EQ(ose::shell_cmd(buffer)->description, "Dump the KSL trace buffer.");

    Printed p = run_command({"ksldebug", "0", "0"});
    EXPECT_EQ(p.result, 20);
    EXPECT_EQ(p.out, "Number of params wrong.\n");
    EXPECT_EQ(run_command({"ksldebug", "0", "0", "2"}).result, 0);
    EXPECT_EQ(strata::DBGPRINTF_GET_PRI(block_), 2);
    EXPECT_EQ(run_command({"ksldebug", "0", "7", "3"}).result, 0) << "a realm without a server";
    EXPECT_EQ(strata::DBGPRINTF_GET_PRI(block_), 2);

    p = run_command({"kslbuffer.0.0"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.err, "index 0\n\nindex\ttag\tpid\tcallout\t\targ\n");
    EXPECT_EQ(run_command({"kslbuffer.0.0", "1a"}).err, "index 0\n\nindex\ttag\tpid\tcallout\t\targ\n");
    EXPECT_EQ(run_command({"kslbuffer.0.0", "1", "2"}).result, 20);
  });
}

// With the rights, each realm has a namespace of its own, loopback up and
// nothing else, which the host's tools enter through REALM_NETNS; where the
// card's "main" says no, the realm's sockets are the host's.
TEST_F(KslServer, EachRealmInANamespaceOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  run_service([&] {
    const std::string zero = netns();
    ASSERT_FALSE(zero.empty());
    EXPECT_NE(Program("nsenter --net=" + zero + " ip -o link show lo").output().find("LOOPBACK,UP"), std::string::npos);
    EXPECT_EQ(Program("nsenter --net=" + zero + " ip -o link | wc -l").output(), "1\n");

    const uint16_t port = test_port();
    const int listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    Address a = inet(0, port);
    ASSERT_EQ(ksl_bind(listener, a.data(), 16), 0);
    ASSERT_EQ(ksl_listen(listener, 1), 0);
    const std::string listening = "ss -Hltn sport = :" + std::to_string(port);
    EXPECT_FALSE(Program("nsenter --net=" + zero + " " + listening).output().empty());
    EXPECT_TRUE(Program(listening).output().empty()) << "not in the host's";

    ose::PROCESS three_block = 0, five_block = 0;
    start_socket_layer(3, &three_block);
    char* three = ose::get_env(three_block, "REALM_NETNS");
    ASSERT_NE(three, nullptr);
    EXPECT_NE(std::string(three), zero);
    ose::free_buf(&three);

    ose::set_env(pid_of("main"), "realm.0.5.netns", "no");
    start_socket_layer(5, &five_block);
    EXPECT_EQ(ose::get_env(five_block, "REALM_NETNS"), nullptr);
    bool on_the_host = false;
    application([&] {
      ose::set_envp(ose::current_process(), "VAZI_REALM", 5);
      const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
      ASSERT_EQ(ksl_bind(s, a.data(), 16), 0);
      ASSERT_EQ(ksl_listen(s, 1), 0);
      on_the_host = !Program(listening).output().empty();
      ksl_close(s);
    });
    EXPECT_TRUE(on_the_host);
    EXPECT_NE(pid_of("kslSock:0.5"), 0u);
    EXPECT_NE(pid_of("kslMon:0.3"), 0u);
  });
}

}  // namespace
}  // namespace kosInet::test
