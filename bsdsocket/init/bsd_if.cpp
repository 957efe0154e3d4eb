// The stack's interfaces on Linux: eth1, a TUN in the realm's namespace,
// its address and default route (over rtnetlink), its reader, the flows
// whose datagrams are marked, and the choice of source addresses.

#include "bsdsocket/init/bsd_if.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "bsdsocket/init/bsd_init.h"
#include "ose/bytes.h"
#include "strata/layer/layer_util.h"

namespace bsdsocket {

// Gives the realm's sockets an interface to the IP layer below. What the kernel sends out of the
// TUN is read by a process of its own, looked up in the flow table for its marks and handed to the
// socket layer object; what arrives from below is written into the TUN. Addresses and the default
// route are changed by rtnetlink requests built on the stack. Socket calls record a flow under its
// addresses and ports, and the reader finds it again by the same key taken from the datagram's
// headers. TUN descriptor, counters, flow table and address epoch all live in the one BsdStack.
struct BsdFlows {
  struct Marks {
    bool dontRoute;
    uint32_t routeTo;
    bool released = false;  // its socket is closed: it goes at its time
    ose::OSTICK since = 0;  // when it was released
  };
  // Both ends of the table build keys in host order, with the realm's side as local.
  std::map<BsdFlowKey, Marks> byKey;
  // An entry outlives a re-recorded or forgotten key, so it proves nothing by itself:
  // sweep_released compares its time with the one in byKey before it erases.
  std::deque<std::pair<ose::OSTICK, BsdFlowKey>> released;  // oldest first
};

namespace {

constexpr char kEth[] = "eth1";
constexpr int kMtu = 1500;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr ose::OSERRCODE kBadName = 0x5100005, kNoInterface = 0x5100006;
constexpr uint8_t kTcp = 6, kUdp = 17;

ose::PROCESS own_block() { return ose::get_bid(ose::current_process()); }

// Allocated at first use, so the result is never null; the counters then stay with the stack.
BsdIfCounters* counters_of(BsdStack* stack) {
  if (!stack->if_counters) stack->if_counters = new BsdIfCounters;
  return stack->if_counters;
}

// The interface name the stack knows, checked: "eth" or "lo".
bool is_eth(const char* name) {
  // False means "lo", for which the callers do nothing. Another name is reported as a fatal error.
  if (std::strcmp(name, "eth") == 0) return true;
  if (std::strcmp(name, "lo") != 0) ose::error(ose::OSE_FATAL | kBadName);
  return false;
}

// --- rtnetlink, in the realm's namespace

struct NetlinkRequest {
  nlmsghdr header;
  union {
    ifaddrmsg address;
    rtmsg route;
  };
  // Room for attributes, which are placed by nlmsg_len and not by this field: after the 8-byte
  // ifaddrmsg they start inside the union, whose size is the 12 bytes of rtmsg.
  uint8_t attributes[64];
};

// Appends a 32-bit attribute at the aligned end of the message and grows nlmsg_len past it, so the
// header's length must be set first. An address request starts at 16 + 8 = 24 bytes; its two
// attributes of 8 bytes each bring it to 32 and then 40. The room is not checked here.
void put_attribute(NetlinkRequest* r, uint16_t type, uint32_t value) {
  auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<uint8_t*>(r) + NLMSG_ALIGN(r->header.nlmsg_len));
  a->rta_type = type;
  a->rta_len = RTA_LENGTH(sizeof value);
  std::memcpy(RTA_DATA(a), &value, sizeof value);
  r->header.nlmsg_len = NLMSG_ALIGN(r->header.nlmsg_len) + RTA_ALIGN(a->rta_len);
}

// Sends the request and reads its acknowledgement: 0 or the kernel's errno.
int netlink(const BsdStack* stack, NetlinkRequest* r) {
  const int fd = bsd_realm_socket(stack, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (fd < 0) return errno;
  // With NLM_F_ACK the kernel answers a success too, as an NLMSG_ERROR message whose error is 0.
  r->header.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  int error = ::send(fd, r, r->header.nlmsg_len, 0) < 0 ? errno : 0;
  // The kernel answers inside the send: the acknowledgement is there now.
  pollfd ready{fd, POLLIN, 0};
  uint8_t answer[512];
  if (!error && ::poll(&ready, 1, 1000) == 1) {
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    // The kernel gives the error as a negative errno, hence the sign change below.
    if (n >= ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) && h->nlmsg_type == NLMSG_ERROR)
      error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
  } else if (!error) {
    error = ETIMEDOUT;
  }
  ::close(fd);
  return error;
}

// Zero means there is no interface, as the kernel's indexes start at 1. The query needs a socket
// of the realm, since the name is looked up in the socket's namespace.
int eth_index(const BsdStack* stack) {
  if (stack->tun < 0) return 0;
  const int s = bsd_realm_socket(stack, AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kEth, IFNAMSIZ - 1);
  const int index = ::ioctl(s, SIOCGIFINDEX, &ifr) == 0 ? ifr.ifr_ifindex : 0;
  ::close(s);
  return index;
}

// Adds or removes `address`/32 on eth1.
int change_address(const BsdStack* stack, uint16_t type, uint32_t address) {
  NetlinkRequest r{};
  r.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  r.header.nlmsg_type = type;
  // With these flags, adding an address that eth1 already holds succeeds instead of failing with
  // EEXIST.
  if (type == RTM_NEWADDR) r.header.nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
  r.address.ifa_family = AF_INET;
  r.address.ifa_prefixlen = 32;
  r.address.ifa_index = uint32_t(eth_index(stack));
  if (!r.address.ifa_index) return ENODEV;
  put_attribute(&r, IFA_LOCAL, htonl(address));
  // The same value as IFA_LOCAL: the address has no separate peer.
  put_attribute(&r, IFA_ADDRESS, htonl(address));
  return netlink(stack, &r);
}

// Adds or removes the route to everything: the zeroed rtm_dst_len and the absence of a destination
// attribute make it the default one.
int change_default_route(const BsdStack* stack, uint16_t type, uint32_t source) {
  NetlinkRequest r{};
  r.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  r.header.nlmsg_type = type;
  if (type == RTM_NEWROUTE) r.header.nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
  r.route.rtm_family = AF_INET;
  r.route.rtm_table = RT_TABLE_MAIN;
  r.route.rtm_protocol = RTPROT_BOOT;
  r.route.rtm_scope = RT_SCOPE_LINK;  // no gateway: every destination lies behind the IP layer
  r.route.rtm_type = RTN_UNICAST;
  const int index = eth_index(stack);
  if (!index) return ENODEV;
  put_attribute(&r, RTA_OIF, uint32_t(index));
  // The source of datagrams whose socket is bound to no address. The kernel takes only an address
  // it holds, so bsdIfCreate must have added it before bsdRtAddDf is called.
  put_attribute(&r, RTA_PREFSRC, htonl(source));
  return netlink(stack, &r);
}

// --- eth1

bool set_up(const BsdStack* stack) {
  const int s = bsd_realm_socket(stack, AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kEth, IFNAMSIZ - 1);
  ifr.ifr_mtu = kMtu;
  // ifr_mtu and ifr_flags share a union, so the MTU has to be set before the flags are read into
  // it. The flags are read first so that setting IFF_UP keeps the others.
  bool ok = ::ioctl(s, SIOCSIFMTU, &ifr) == 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// The TUN eth1 of the realm's namespace, without packet information and
// without offloads (the kernel completes every checksum it sends).
int open_tun(const BsdStack* stack) {
  // The TUN belongs to the namespace the thread is in when it opens the device. From here on each
  // path must reach bsd_leave_realm, so failures below only set fd to -1.
  if (!bsd_enter_realm(stack)) return -1;
  // Non-blocking, because the reader reads until nothing is left and then goes back to its wait.
  int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, kEth, IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (fd >= 0 && ::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    ::close(fd);
    fd = -1;
  }
  // The stack is IPv4's: eth1 sends nothing of IPv6 (its knob is the
  // namespace's of the thread that opens it).
  const int knob = ::open("/proc/sys/net/ipv6/conf/eth1/disable_ipv6", O_WRONLY | O_CLOEXEC);
  if (knob >= 0) {
    if (::write(knob, "1", 1) != 1) strata::DBGPRINTF(3, "bsdIfCreate: IPv6 of %s stays on.\n", kEth);
    ::close(knob);
  }
  bsd_leave_realm(stack);
  return fd;
}

void tun_reader_main();

// Without a TUN, stack->tun stays negative and the next bsdIfCreate tries again. A failure to
// bring the interface up is only logged, and the reader is started all the same.
bool make_eth(BsdStack* stack) {
  stack->tun = open_tun(stack);
  if (stack->tun < 0) {
    strata::DBGPRINTF(5, "bsdIfCreate: no TUN %s in realm %u: %s.\n", kEth, stack->realm, std::strerror(errno));
    return false;
  }
  if (!set_up(stack)) strata::DBGPRINTF(5, "bsdIfCreate: %s of realm %u not up.\n", kEth, stack->realm);
  const std::string name = "sockTun:0." + std::to_string(stack->realm);
  stack->tun_reader =
      ose::create_process(ose::OS_PRI_PROC, name.c_str(), tun_reader_main, 4096, 20, 0, 0, nullptr, 0, 0);
  // Set before the start, as the reader takes it from its environment first of all.
  ose::set_envp(stack->tun_reader, "PARENT_PID", ose::current_process());
  ose::start(stack->tun_reader);
  return true;
}

// --- The reader: what the kernel sends out of eth1 goes down.

void send_down(BsdStack* stack, const uint8_t* datagram, uint32_t length) {
  BsdIfCounters* c = counters_of(stack);
  BsdSockLayer* sock = bsd_sock_layer();
  uint32_t flags = 0, routeTo = 0;
  // The shortest IPv4 header has 20 bytes. Other IP versions, and datagrams that come while no
  // socket layer object is published, count as dropped.
  if (length < 20 || (datagram[0] >> 4) != 4 || !sock) {
    ++c->out_dropped;
    return;
  }
  // Leaves both values at 0 when the datagram belongs to no recorded flow.
  bsd_flow_marks(datagram, length, &flags, &routeTo);
  if (sock->bsd_output(datagram, length, flags, routeTo))
    ++c->out;
  else
    ++c->out_dropped;
}

// Reads eth1 for ever; the death of the process that made it (the socket
// layer's) ends it.
void tun_reader_main() {
  const auto parent = ose::PROCESS(ose::get_envp(ose::current_process(), "PARENT_PID"));
  // The attach signal comes when the parent dies, and it wakes the wait below.
  ose::attach(nullptr, parent);
  BsdStack* stack = bsd_stack();
  static const ose::SIGSELECT kDeath[] = {1, ose::OS_ATTACH_SIG};
  // An IPv4 datagram has at most 65535 bytes, so none is cut short.
  static uint8_t buffer[65536];  // the reader is the only one of its module that reads into it
  for (;;) {
    const uint32_t seen = ose::wait_fd(stack->tun, EPOLLIN, kDeath, ose::OS_NO_TIMEOUT);
    if (seen & ose::OS_FD_SIGNAL) {
      ose::SIGNAL* death = ose::receive(kDeath);
      ose::free_buf(&death);
      ose::kill_proc(ose::current_process());
    }
    // Each read gives one whole datagram. The loop ends when the TUN is empty and read fails with
    // EAGAIN.
    for (ssize_t n; (n = ::read(stack->tun, buffer, sizeof buffer)) > 0;) send_down(stack, buffer, uint32_t(n));
  }
}

}  // namespace

// The process's own environment goes before its block's. Null when neither names the object.
BsdSockLayer* bsd_sock_layer() {
  ose::OSADDRESS p = ose::get_envp(ose::current_process(), "SOCK_OBJ");
  if (!p) p = ose::get_envp(own_block(), "SOCK_OBJ");
  return reinterpret_cast<BsdSockLayer*>(p);
}

BsdIfCounters* bsd_if_counters() {
  BsdStack* stack = bsd_stack();
  return stack ? counters_of(stack) : nullptr;
}

void bsdIfCreate(uint32_t address, const char* name) {
  BsdStack* stack = bsd_stack();
  if (!is_eth(name) || !stack || stack->netns < 0) return;
  if (stack->tun < 0 && !make_eth(stack)) return;
  if (const int error = change_address(stack, RTM_NEWADDR, address))
    strata::DBGPRINTF(5, "bsdIfCreate: address 0x%x on %s: %s.\n", address, kEth, std::strerror(error));
  // Counted up even if the change failed: it makes send_source_of probe again whether the
  // namespace holds the source asked for.
  ++stack->address_epoch;
}

void bsdIfDelete(uint32_t address, const char* name) {
  BsdStack* stack = bsd_stack();
  if (!is_eth(name) || !stack || stack->netns < 0) return;
  // Removing an address before eth1 was ever made is fatal, unlike the kernel's refusal of the
  // removal, which is ignored.
  if (stack->tun < 0) ose::error(ose::OSE_FATAL | kNoInterface);
  change_address(stack, RTM_DELADDR, address);
  ++stack->address_epoch;
}

bool bsdRtAddDf(uint32_t address) {
  BsdStack* stack = bsd_stack();
  // With no namespace of the realm's own there is no route to change, and that counts as success.
  if (!stack || stack->netns < 0) return true;
  return change_default_route(stack, RTM_NEWROUTE, address) == 0;
}

bool bsdRtRemDf(uint32_t address) {
  BsdStack* stack = bsd_stack();
  if (!stack || stack->netns < 0) return true;
  const int error = change_default_route(stack, RTM_DELROUTE, address);
  // The address's removal may have taken the route with it.
  return error == 0 || error == ESRCH;
}

bool bsdIfInput(const void* datagram, int length) {
  BsdStack* stack = bsd_stack();
  if (!stack) return false;
  BsdIfCounters* c = counters_of(stack);
  // A TUN takes one datagram per write, so a count other than the length means it was not
  // delivered.
  if (stack->tun < 0 || length <= 0 || ::write(stack->tun, datagram, size_t(length)) != length) {
    ++c->in_dropped;
    return false;
  }
  ++c->in;
  return true;
}

bool bsd_looks_up_sources() {
  const BsdStack* stack = bsd_stack();
  return stack && stack->netns >= 0 && bsd_sock_layer();
}

// Takes and gives host order. Zero means no source is known, which bind_source turns into
// ENETUNREACH.
uint32_t bsdLookupSrc(uint32_t destination) {
  if (destination == kLoopback) return uint32_t(ose::get_envp(own_block(), "ACTIVE_ADDR"));
  BsdSockLayer* sock = bsd_sock_layer();
  return sock ? sock->bsd_saLookup(destination) : 0;
}

// --- Flows

namespace {

// Released flows whose time is up are forgotten, unless a flow of the same
// key was recorded since.
void sweep_released(BsdFlows* flows) {
  const ose::OSTICK now = ose::get_ticks();
  // The oldest stands in front, so the sweep can stop at the first one whose time is not up.
  while (!flows->released.empty() && ose::OSTICK(now - flows->released.front().first) >= kBsdFlowLingerMs) {
    // These refer into the front entry, so the pop has to come last.
    const auto& [since, key] = flows->released.front();
    const auto found = flows->byKey.find(key);
    // Suppose a key released at tick 1000 is recorded anew and released again at 1500. The entry
    // of 1000 then finds since = 1500 and leaves the flow, which goes with its second entry.
    if (found != flows->byKey.end() && found->second.released && found->second.since == since)
      flows->byKey.erase(found);
    flows->released.pop_front();
  }
}

}  // namespace

void bsd_flow_record(const BsdFlowKey& key, bool dontRoute, uint32_t routeTo) {
  BsdStack* stack = bsd_stack();
  if (!stack) return;
  // A flow without marks is not stored: recording it removes what an earlier flow left under the
  // same key.
  if (!dontRoute && !routeTo) return bsd_flow_forget(key);
  if (!stack->flows) stack->flows = new BsdFlows;
  sweep_released(stack->flows);
  // The fresh value also resets released, so a key used again no longer waits to be forgotten.
  stack->flows->byKey[key] = {dontRoute, routeTo};
}

// Keeps the marks for kBsdFlowLingerMs after a close, so that datagrams the kernel still sends for
// the connection find them.
void bsd_flow_release(const BsdFlowKey& key) {
  BsdStack* stack = bsd_stack();
  if (!stack || !stack->flows) return;
  sweep_released(stack->flows);
  const auto found = stack->flows->byKey.find(key);
  if (found == stack->flows->byKey.end()) return;
  found->second.released = true;
  found->second.since = ose::get_ticks();
  // Must carry the same tick as the flow's since, or the sweep would never erase it.
  stack->flows->released.emplace_back(found->second.since, key);
}

// While this holds, bsd_connect records even an unmarked connection, since its key could match a
// closed one's and inherit the marks. Flows past their time count until the next sweep.
bool bsd_flows_released() {
  const BsdStack* stack = bsd_stack();
  return stack && stack->flows && !stack->flows->released.empty();
}

void bsd_flow_forget(const BsdFlowKey& key) {
  BsdStack* stack = bsd_stack();
  // A queue entry for the key may remain; the sweep finds no flow for it and just drops it.
  if (stack && stack->flows) stack->flows->byKey.erase(key);
}

bool bsd_flow_key_of(int fd, const BsdFlowKey* remote, BsdFlowKey* key) {
  sockaddr_in local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  int protocol = 0, type = 0;
  socklen_t protocolLength = sizeof protocol, typeLength = sizeof type;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocolLength) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0)
    return false;
  // Without a given remote the socket must be connected, else it has no flow.
  if (!remote && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
  const bool raw = type == SOCK_RAW;
  key->protocol = uint8_t(protocol);
  key->local = ntohl(local.sin_addr.s_addr);
  // A socket bound to no address is keyed by the active one, so that the key can match the source
  // in its datagrams.
  if (!key->local) key->local = uint32_t(ose::get_envp(own_block(), "ACTIVE_ADDR"));
  // Raw sockets get port 0 on both sides, as bsd_flow_marks reads ports for TCP and UDP only.
  key->local_port = raw ? 0 : ntohs(local.sin_port);
  key->remote = remote ? remote->remote : ntohl(peer.sin_addr.s_addr);
  key->remote_port = raw ? 0 : remote ? remote->remote_port : ntohs(peer.sin_port);
  return true;
}

// Needs the descriptor still open and connected, as the key is read from the socket itself.
void bsd_flow_forget_socket(int fd) {
  BsdFlowKey key{};
  if (bsd_flow_key_of(fd, nullptr, &key)) bsd_flow_forget(key);
}

void bsd_flow_release_socket(int fd) {
  BsdFlowKey key{};
  if (bsd_flow_key_of(fd, nullptr, &key)) bsd_flow_release(key);
}

uint32_t isKestraneProbePacket(const uint8_t* ip, uint32_t length) {
  static constexpr char kText[] = "Kestrane Networks ICMP Health Check Probe   ";
  constexpr uint32_t kTextLength = sizeof kText - 1, kOwner = 36, kFrom = 40;
  // The owner's word sits at offset 36 and the text begins at 40 or later, so with its 44
  // characters a probe has at least 84 bytes. Protocol 1 is ICMP.
  if (length < kFrom + kTextLength || ip[9] != 1) return 0;
  const uint8_t* end = ip + length;
  const auto* found = std::search(ip + kFrom, end, kText, kText + kTextLength);
  return found == end ? 0 : ose::get32(ip, kOwner);
}

bool bsd_flow_marks(const uint8_t* ip, uint32_t length, uint32_t* flags, uint32_t* routeTo) {
  const BsdStack* stack = bsd_stack();
  // Most of the work is saved here while no flow is marked. On false the outputs are left
  // untouched, so the caller sets them beforehand.
  if (!stack || !stack->flows || stack->flows->byKey.empty() || length < 20) return false;
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
  const size_t header = size_t(ip[0] & 0x0F) * 4;
  // The datagram is an outgoing one, so its source at offset 12 is the local side and its
  // destination at 16 the remote.
  BsdFlowKey key{ip[9], ose::get32(ip, 12), 0, ose::get32(ip, 16), 0};
  const bool ported = key.protocol == kTcp || key.protocol == kUdp;
  // Both TCP and UDP begin with source and destination port, at 20 and 22 after a header without
  // options. A datagram too short for them keeps port 0.
  if (ported && length >= header + 4) {
    key.local_port = ose::get16(ip, header);
    key.remote_port = ose::get16(ip, header + 2);
  }
  const auto found = stack->flows->byKey.find(key);
  if (found == stack->flows->byKey.end()) return false;
  *flags = found->second.dontRoute ? kBsdDontRoute : 0;
  *routeTo = found->second.routeTo;
  return true;
}

}  // namespace bsdsocket
