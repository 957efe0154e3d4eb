// The realm's stack: its namespace, its sockets' birth there, its memory.

#include "bsdsocket/init/bsd_init.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bsdsocket/init/bsd_proc.h"
#include "loadmod/heap/heap.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "strata/layer/layer_util.h"

namespace bsdsocket {

uint32_t bsdHeapAllocFail = 0;

namespace {

constexpr char kStackVariable[] = "BSD_STACK";
constexpr char kThreadNetns[] = "/proc/thread-self/ns/net";

ose::PROCESS own_block() { return ose::get_bid(ose::current_process()); }

// A text variable of the caller's block as a number; 0 when absent.
uint32_t block_number(const char* name) {
  char* text = ose::get_env(own_block(), name);
  if (!text) return 0;
  const uint32_t n = uint32_t(std::strtoul(text, nullptr, 10));
  ose::free_buf(&text);
  return n;
}

// Whether the card's "main" leaves the realm its namespace: its variable
// "realm.0.<realm>.netns" is not "no".
bool profile_wants_namespace(uint32_t realm) {
  ose::PROCESS main = 0;
  if (!ose::hunt("main", 0, &main, nullptr)) return true;
  const std::string key = "realm.0." + std::to_string(realm) + ".netns";
  char* text = ose::get_env(main, key.c_str());
  if (!text) return true;
  const bool no = std::strcmp(text, "no") == 0;
  ose::free_buf(&text);
  return !no;
}

// Loopback of the namespace the thread is in, up.
bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return up;
}

// Moves the scheduler thread back to the module's namespace. Failing would
// leave every later socket of the module in the realm's: not survivable.
void back_home(const BsdStack* stack) {
  if (::setns(stack->host_netns, CLONE_NEWNET) != 0)
    ose::assertion_failed("setns back to the module's network namespace", __FILE__, __LINE__);
}

enum class Made { own, host, failed };

// A namespace of the realm's own, with loopback up, kept by an open
// descriptor of it; the thread comes back to the module's. Without the
// rights: the host's.
Made make_namespace(BsdStack* stack) {
  stack->host_netns = ::open(kThreadNetns, O_RDONLY | O_CLOEXEC);
  if (stack->host_netns < 0) return Made::failed;
  if (::unshare(CLONE_NEWNET) != 0) {
    const bool no_rights = errno == EPERM;
    ::close(stack->host_netns);
    stack->host_netns = -1;
    return no_rights ? Made::host : Made::failed;
  }
  stack->netns = ::open(kThreadNetns, O_RDONLY | O_CLOEXEC);
  const bool up = loopback_up();
  back_home(stack);
  if (stack->netns >= 0 && up) return Made::own;
  if (stack->netns >= 0) ::close(stack->netns);
  ::close(stack->host_netns);
  stack->netns = stack->host_netns = -1;
  return Made::failed;
}

// Where the realm's namespace lies for the tools of the host.
void publish_namespace(const BsdStack* stack) {
  const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(stack->netns);
  ose::set_env(own_block(), "REALM_NETNS", path.c_str());
}

}  // namespace

void* bsdmalloc(size_t size) {
  void* p = loadmod::calloc(1, size);
  if (!p) ++bsdHeapAllocFail;
  return p;
}

void bsdfree(void* p) { loadmod::free(p); }

BsdStack* bsd_stack() { return reinterpret_cast<BsdStack*>(ose::get_envp(ose::current_process(), kStackVariable)); }

bool bsdInit() {
  if (bsd_stack()) return true;
  auto* stack = static_cast<BsdStack*>(bsdmalloc(sizeof(BsdStack)));
  if (!stack) return false;
  stack->realm = block_number("REALM");
  stack->maxfiles = kBsdMaxFiles;
  stack->host_netns = stack->netns = -1;
  stack->tun = -1;
  // A realm with sockets of many applications needs more than the usual
  // 1024 descriptors of the module.
  ose::raise_descriptor_limit();
  Made made = Made::host;
  if (!profile_wants_namespace(stack->realm)) {
    strata::DBGPRINTF(3, "BSD Socket layer in realm %u: the host's network namespace, as the profile says.\n",
                      stack->realm);
  } else {
    made = make_namespace(stack);
    if (made == Made::host)
      strata::DBGPRINTF(4, "BSD Socket layer in realm %u: the host's network namespace, without the rights.\n",
                        stack->realm);
  }
  if (made == Made::failed) {
    bsdfree(stack);
    return false;
  }
  if (made == Made::own) publish_namespace(stack);
  ose::set_envp(own_block(), kStackVariable, reinterpret_cast<ose::OSADDRESS>(stack));
  return true;
}

bool bsd_enter_realm(const BsdStack* stack) { return stack->netns >= 0 && ::setns(stack->netns, CLONE_NEWNET) == 0; }

void bsd_leave_realm(const BsdStack* stack) {
  const int error = errno;
  back_home(stack);
  errno = error;
}

int bsd_realm_socket(const BsdStack* stack, int domain, int type, int protocol) {
  const int flags = SOCK_NONBLOCK | SOCK_CLOEXEC;
  if (stack->netns < 0) return ::socket(domain, type | flags, protocol);
  if (!bsd_enter_realm(stack)) return -1;
  const int fd = ::socket(domain, type | flags, protocol);
  bsd_leave_realm(stack);
  return fd;
}

}  // namespace bsdsocket
