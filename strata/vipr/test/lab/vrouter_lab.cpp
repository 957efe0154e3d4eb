// The vRouter lab: one vRouter (vSwitch 1, vRouter 1) on the standalone
// kernel in real time, with the IP layer's own engines (VRRP too) and the fake broker,
// for the box tests and for operators. Its interface lies over port eth.1.1
// of strata's Ethernet module, whose fake agent carries the port's frames
// on a TAP as the network processor would; with --port ethMgmt it lies over
// the management port instead, whose device process "ethMgmtLink" has the
// TAP (and the vRouter's routing daemon runs beside it).
//
//   vrouter_lab [--tap NAME] [--netns NAME] [--port eth|ethMgmt] [--rows FILE] [--sock]
//               [--routes ROUTES]
//
// --routes gives the vRouter's routing daemon (then also over eth) its
// static routes, written as the box profile writes them:
// "198.51.100.0/24 via 192.0.2.2; ...".
//
// With --sock the vRouter has its socket layer and socket service, and an
// application echoes TCP and UDP on port 7777; before "ready" the lab
// prints "netns <path>", the realm's namespace for nsenter --net=.
//
// The TAP (default tap0) lives in the network namespace --netns (default
// vrlab; made when absent and then removed at exit), up without addresses:
// the peer's side is the caller's to set up. The rows of FILE are applied
// in order as creates, then "ready <interface MAC>" is printed, and lines
// are read from standard input until its end or SIGTERM:
//
//   TABLE field=value ...           a create
//   modify TABLE field=value ...    a modify
//   remove TABLE field=value ...    a remove
//   get TABLE field=value ...       the row, as field=value words
//   walk TABLE                      every row, one per line
//   events                          "events" and id=count of each event raised
//
// With --sock the tables tcp, tcpConn, udp and udpConn of the realm's stack
// are there too, and
//
//   connect ADDRESS PORT via NEXTHOP   a TCP connection of the stack routed
//                                      to NEXTHOP, which sends "routed" and
//                                      prints "result <0 or errno>"
//   probe ADDRESS                      a health-check probe from one
//                                      application's raw socket: prints
//                                      "mine N" and "other N", the replies
//                                      its and another's socket took
//
// A change prints "result <code>"; a get or walk that finds nothing prints
// "result <code>" as well. Interfaces are written as their names (eth.1.1),
// addresses dotted, MACs as aa:bb:cc:dd:ee:ff, truth values true or false,
// access lists by name.
// Push messages of the owners are printed as "push <text>" as they come. A
// create of ipPing or ipTraceRt takes its session's push messages, which it
// acknowledges, until the last, whose result it prints; their line ends and
// backspaces are written as \n and \b.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_fixture.h"
#include "ose/bytes.h"
#include "appmgr/eth_mgmt_link.h"
#include "appmgr/gated.h"
#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fake_broker.h"
#include "lab_sock.h"
#include "strata/lab/vrouter_lab.h"
#include "hal/api/fake_hal_agent.h"
#include "hal/api/halapi.h"
#include "hw/frame_link.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/kernel.h"
#include "strata/eth/eth_mgmt.h"
#include "strata/eth/eth_mod.h"
#include "strata/layer/layer_descr.h"
#include "strata/vipr/vipr.h"
#include "strata/vrrp/vrrp_factory.h"
#include "utils/module_reset.h"

namespace strata::lab {
namespace {

struct Options {
  std::string tap = "tap0";
  std::string netns = "vrlab";
  bool mgmtPort = false;
  std::string rows;
  bool sock = false;
  std::string routes;  // the routing daemon's static routes
};

constexpr uint8_t kVSwitch = kLabVSwitch, kVRouter = kLabVRouter;
constexpr uint32_t kEthPort = 0x81010000;   // eth.1.1
constexpr uint32_t kMgmtPort = 0x71000000;  // ethMgmt.1
constexpr uint32_t kFirstPortId = 100;      // the agent's id of eth.1.1

// --- The tables the lab knows, their fields in order (tag 256 on)

// kAddresses: a list of addresses, written comma-separated, sent as its
// count and then one value per address.
enum class Kind { kIfName, kAddress, kMac, kBool, kU32, kU64, kText, kName, kAddresses };
struct Field {
  const char* name;
  Kind kind;
};
struct Table {
  const char* name;
  std::vector<Field> fields;
  size_t keys = 0;  // the leading fields that are keys
};

std::vector<Field> fieldsOf(std::initializer_list<std::pair<const char*, Kind>> fields) {
  std::vector<Field> out;
  for (auto [name, kind] : fields) out.push_back({name, kind});
  return out;
}

std::vector<Field> counters(std::initializer_list<const char*> names, Kind kind = Kind::kU32) {
  std::vector<Field> out;
  for (const char* n : names) out.push_back({n, kind});
  return out;
}

const std::vector<Table>& tables() {
  static const std::vector<Table> all = {
      {"ipCfg",
       {{"forwarding", Kind::kBool},
        {"ttl", Kind::kU32},
        {"tcpResponderAdminState", Kind::kBool},
        {"tcpResponderReceivePort", Kind::kU32}}},
      {"ipIfAdd", {{"loLayer", Kind::kIfName}}, 1},
      {"ipIfStatus", {{"loLayer", Kind::kIfName}, {"ipIfIndex", Kind::kIfName}}, 1},
      {"ipIfAddr",
       {{"loLayer", Kind::kIfName},
        {"ipAddr", Kind::kAddress},
        {"netMask", Kind::kAddress},
        {"redirectTraffic", Kind::kBool}},
       2},
      {"ip_arp_dynamic",
       {{"loLayer", Kind::kIfName},
        {"netAddr", Kind::kAddress},
        {"physAddr", Kind::kMac},
        {"typeSnmp", Kind::kU32},
        {"type", Kind::kU32}},
       2},
      {"ip_arp_static", {{"loLayer", Kind::kIfName}, {"netAddr", Kind::kAddress}, {"physAddr", Kind::kMac}}, 2},
      {"ip_arp_stats",
       [] {
         std::vector<Field> f = {{"loLayer", Kind::kIfName}};
         for (const Field& c : counters({"entries", "agedOut", "outRequests", "inTotal", "inRequests", "inReplies",
                                         "inDiscards", "inLearned", "queOverflow"}))
           f.push_back(c);
         return f;
       }(),
       1},
      {"ip_arp_settings",
       {{"agingTimeout", Kind::kU32},
        {"retryCount", Kind::kU32},
        {"requestTimeout", Kind::kU32},
        {"checkForDuplicateMacs", Kind::kBool}}},
      {"arp_flush", {{"loLayer", Kind::kIfName}, {"ipAddress", Kind::kAddress}}},
      {"VirtualRouterConfig",
       {{"loLayer", Kind::kIfName},
        {"vrid", Kind::kU32},
        {"ipAddresses", Kind::kAddresses},
        {"adminState", Kind::kU32},
        {"priority", Kind::kU32},
        {"interval", Kind::kU32},
        {"preempt", Kind::kU32},
        {"primaryIpAddress", Kind::kAddress},
        {"authType", Kind::kU32},
        {"authKey", Kind::kMac},  // stored bytes, unused: six are enough
        {"protocol", Kind::kU32},
        {"icmpEcho", Kind::kBool}},
       2},
      {"VirtualRouterStatus",
       {{"loLayer", Kind::kIfName},
        {"vrid", Kind::kU32},
        {"macAddr", Kind::kMac},
        {"operState", Kind::kU32},
        {"ipAddrCount", Kind::kU32},
        {"masterIpAddr", Kind::kAddress}},
       2},
      {"VrrpProtocolConfig", {{"traps", Kind::kU32}, {"tandemPreference", Kind::kU32}}},
      {"icmp_cfg", counters({"replyToEchos", "sendDestUnreachs", "sendTimeExceeds", "sendParamProbs", "replyToMasks"},
                            Kind::kBool)},
      {"icmp_stats",
       counters({"IcmpInMsgs",         "IcmpInErrors",         "IcmpInDestUnreachs",  "IcmpInTimeExcds",
                 "IcmpInParamProbs",   "IcmpInSrcQuenchs",     "IcmpInRedirects",     "IcmpInEchos",
                 "IcmpInEchoReps",     "IcmpInTimestamps",     "IcmpInTimestampReps", "IcmpInAddrMasks",
                 "IcmpInAddrMaskReps", "IcmpInRtrAdverts",     "IcmpInRtrSolicits",   "IcmpOutMsgs",
                 "IcmpOutErrors",      "IcmpOutDestUnreachs",  "IcmpOutTimeExcds",    "IcmpOutParamProbs",
                 "IcmpOutSrcQuenchs",  "IcmpOutRedirects",     "IcmpOutEchos",        "IcmpOutEchoReps",
                 "IcmpOutTimestamps",  "IcmpOutTimestampReps", "IcmpOutAddrMasks",    "IcmpOutAddrMaskReps",
                 "IcmpOutRtrAdverts",  "IcmpOutRtrSolicits"})},
      {"if_cfg", fieldsOf({{"ifIndex", Kind::kIfName}, {"adminStatus", Kind::kBool}, {"eventFilter", Kind::kU32}}), 1},
      // The command-line ping and traceroute (pattern unused).
      {"ipPing", fieldsOf({{"host", Kind::kAddress},
                           {"count", Kind::kU32},
                           {"size", Kind::kU32},
                           {"incrSize", Kind::kU32},
                           {"timeout", Kind::kU32},
                           {"ttl", Kind::kU32},
                           {"tos", Kind::kU32},
                           {"dontFrag", Kind::kBool},
                           {"validate", Kind::kBool},
                           {"pattern", Kind::kText},
                           {"srcAddr", Kind::kAddress}})},
      {"ipTraceRt", fieldsOf({{"host", Kind::kAddress},
                              {"srcAddr", Kind::kAddress},
                              {"timeout", Kind::kU32},
                              {"count", Kind::kU32},
                              {"minTTL", Kind::kU32},
                              {"maxTTL", Kind::kU32},
                              {"port", Kind::kU32},
                              {"size", Kind::kU32}})},
      {"ip_acl_cfg", fieldsOf({{"IpAclName", Kind::kName}, {"IpAclMode", Kind::kBool}, {"IpAclDescr", Kind::kText}}),
       1},
      {"ip_acl_status", fieldsOf({{"IpAclName", Kind::kName}, {"IpAclState", Kind::kU32}, {"IpAclIfs", Kind::kText}}),
       1},
      {"ip_acl_rule_cfg",
       fieldsOf({{"IpAclName", Kind::kName},
                 {"IpAclRuleIndex", Kind::kU32},
                 {"IpAclRuleAction", Kind::kU32},
                 {"IpAclRuleProto", Kind::kU32},
                 {"IpAclRuleSrcAddrs", Kind::kText},
                 {"IpAclRuleDstAddrs", Kind::kText},
                 {"IpAclRulePayloadByte1Value", Kind::kU32},
                 {"IpAclRulePayloadByte1Mask", Kind::kU32},
                 {"IpAclRulePayloadByte2Value", Kind::kU32},
                 {"IpAclRulePayloadByte2Mask", Kind::kU32},
                 {"IpAclRuleIcmpType", Kind::kU32},
                 {"IpAclRuleUdpSrcPort", Kind::kU32},
                 {"IpAclRuleUdpDstPort", Kind::kU32},
                 {"IpAclRuleTcpSrcPort", Kind::kU32},
                 {"IpAclRuleTcpDstPort", Kind::kU32},
                 {"IpAclRuleSrcPorts", Kind::kText},
                 {"IpAclRuleDstPorts", Kind::kText},
                 {"IpAclRuleDescr", Kind::kText},
                 {"IpAclRuleSummary", Kind::kText},
                 {"IpAclRuleTcpEstablished", Kind::kBool},
                 {"IpAclRuleActionNextHop", Kind::kAddress}}),
       2},
      {"ip_acl_rule_status",
       fieldsOf({{"IpAclName", Kind::kName},
                 {"IpAclRuleIndex", Kind::kU32},
                 {"IpAclRuleSummary", Kind::kText},
                 {"IpAclRuleHits", Kind::kU64},
                 {"IpAclRuleOverlappedBy", Kind::kU32}}),
       2},
      {"ip_if_acl_cfg",
       fieldsOf({{"IpInterface", Kind::kIfName}, {"IpIfAclDir", Kind::kU32}, {"IpIfAclName", Kind::kName}}), 2},
      {"ip_if_acl_status",
       fieldsOf({{"IpInterface", Kind::kIfName},
                 {"IpIfAclDir", Kind::kU32},
                 {"IpIfAclState", Kind::kU32},
                 {"IpIfAclHits", Kind::kU64}}),
       2},
      {"ip_if_acl_rule_status",
       fieldsOf({{"IpInterface", Kind::kIfName},
                 {"IpIfAclDir", Kind::kU32},
                 {"IpIfAclRuleIndex", Kind::kU32},
                 {"IpIfAclName", Kind::kName},
                 {"IpIfAclRuleHits", Kind::kU64}}),
       3},
      // The realm's stack, with --sock.
      {"tcp",
       counters({"rtoAlgorithm", "rtoMin", "rtoMax", "maxConn", "activeOpens", "passiveOpens", "attemptFails",
                 "estabResets", "currEstab", "inSegs", "outSegs", "retransSegs", "inErrs", "outRsts", "noPorts"})},
      {"tcpConn",
       fieldsOf({{"localAddress", Kind::kAddress},
                 {"localPort", Kind::kU32},
                 {"remoteAddress", Kind::kAddress},
                 {"remotePort", Kind::kU32},
                 {"state", Kind::kU32}}),
       4},
      {"udp", counters({"inDatagrams", "noPorts", "inErrors", "outDatagrams"})},
      {"udpConn", fieldsOf({{"localAddress", Kind::kAddress}, {"localPort", Kind::kU32}}), 2},
  };
  return all;
}

const Table* tableNamed(const std::string& name) {
  for (const Table& t : tables())
    if (name == t.name) return &t;
  return nullptr;
}

// A value's text as the field's bytes in a request; none when it does not
// read as the kind.
std::optional<std::vector<uint8_t>> encode(Kind kind, const std::string& text) {
  const auto word = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    ose::put32(b.data(), 0, v);
    return b;
  };
  switch (kind) {
    case Kind::kIfName: {
      const LayerIfIndex index = LayerDescr::ld_parseIfName(text.c_str());
      if (index.word == 0xFFFFFFFF) return std::nullopt;
      return word(index.word);
    }
    case Kind::kAddress: {
      in_addr a{};
      if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
      return word(ntohl(a.s_addr));
    }
    case Kind::kMac: {
      unsigned o[6];
      if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]) != 6)
        return std::nullopt;
      std::vector<uint8_t> b(6);
      for (int i = 0; i < 6; ++i) b[i] = uint8_t(o[i]);
      return b;
    }
    case Kind::kBool:
      if (text != "true" && text != "false") return std::nullopt;
      return std::vector<uint8_t>{uint8_t(text == "true")};
    case Kind::kText: {
      std::vector<uint8_t> b(text.begin(), text.end());
      b.push_back(0);
      return b;
    }
    case Kind::kName: {
      // No index of its own: the owner goes by the name.
      std::vector<uint8_t> b = word(0xFFFFFFFF);
      b.insert(b.end(), text.begin(), text.end());
      b.push_back(0);
      return b;
    }
    case Kind::kAddresses: {
      std::vector<uint8_t> b = word(0);
      std::istringstream list(text);
      for (std::string one; std::getline(list, one, ',');) {
        std::optional<std::vector<uint8_t>> address = encode(Kind::kAddress, one);
        if (!address) return std::nullopt;
        b.insert(b.end(), address->begin(), address->end());
      }
      ose::put32(b.data(), 0, uint32_t(b.size() / 4 - 1));
      return b;
    }
    case Kind::kU32:
    case Kind::kU64: {
      char* end = nullptr;
      const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
      if (text.empty() || *end) return std::nullopt;
      if (kind == Kind::kU32) return word(uint32_t(v));
      std::vector<uint8_t> b(8);
      ose::put64(b.data(), 0, v);
      return b;
    }
  }
  return std::nullopt;
}

std::string decode(Kind kind, const std::vector<uint8_t>& v) {
  char text[64] = "";
  switch (kind) {
    case Kind::kIfName: {
      if (v.size() < 4) break;
      std::unique_ptr<char[]> name = LayerDescr::ld_allocIfName({ose::get32(v.data(), 0)});
      return name ? name.get() : "";
    }
    case Kind::kAddress:
      if (v.size() < 4) break;
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
      break;
    case Kind::kMac:
      if (v.size() < 6) break;
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", v[0], v[1], v[2], v[3], v[4], v[5]);
      break;
    case Kind::kBool: return !v.empty() && v[0] ? "true" : "false";
    case Kind::kU32:
      if (v.size() >= 4) std::snprintf(text, sizeof text, "%u", ose::get32(v.data(), 0));
      break;
    case Kind::kU64:
      if (v.size() >= 8) std::snprintf(text, sizeof text, "%llu", (unsigned long long)ose::get64(v.data(), 0));
      break;
    case Kind::kText:
      return std::string(reinterpret_cast<const char*>(v.data()),
                         strnlen(reinterpret_cast<const char*>(v.data()), v.size()));
    case Kind::kName:
      if (v.size() <= 4) break;
      return std::string(reinterpret_cast<const char*>(v.data()) + 4,
                         strnlen(reinterpret_cast<const char*>(v.data()) + 4, v.size() - 4));
    case Kind::kAddresses: break;  // only written
  }
  return text;
}

// --- Requests through the broker

class Lab {
 public:
  Lab(const Options& o, std::string root, std::vector<LabCommand> commands)
      : options_(o), root_(std::move(root)), commands_(std::move(commands)) {}
  // The kernel's first process: the box, the rows, the lines; its end ends
  // the kernel.
  void main(int stopFd);

 private:
  // The box, the rows and the interface up, then "ready": false when the
  // lab could not come up (told on stderr).
  bool startUp();
  // The lines of standard input until its end or SIGTERM (`stopFd`).
  void serve(int stopFd);
  // False when the lab's profile does not read (told on stderr).
  bool startBox();
  void startEthPort();
  void startMgmtPort();
  // The vRouter's routing daemon with the profile's static routes.
  void startGated();
  void startIp();
  // The TAP's side in the namespace up, without addresses: the peer's to
  // give. Waits for the TAP to reach the namespace.
  void tapUp();
  // Whether the IP layer's tables are registered, the last of them within
  // 20 s.
  bool awaitTables();
  // The interface over the lab's lower layer, up: its MAC, or none.
  std::optional<LcmMac> awaitInterface();
  // Runs one line: false at a line the lab cannot read (told on stderr).
  bool command(const std::string& line);
  // "connect ADDRESS PORT via NEXTHOP" of the socket side.
  bool connect(const std::vector<std::string>& words);
  // The row request `op` of `table` with `words`, its answer.
  struct Answer {
    uint32_t result = 0xFFFFFFFF;
    std::map<uint32_t, std::vector<uint8_t>> fields;
  };
  Answer ask(ose::SIGSELECT op, const Table& table, const std::vector<std::string>& words);
  Answer ask(ose::SIGSELECT op, const Table& table, const std::map<uint32_t, std::vector<uint8_t>>& fields);
  void printRow(const Table& table, const Answer& a) const;
  // Prints a session's push message and acknowledges it: whether it was
  // the last, whose result is then the answer's.
  static bool acknowledgePush(ose::SIGNAL** sig, Answer& answer);
  // The texts of another push message, each as "push <text>".
  static void sayPushTexts(const std::map<uint32_t, std::vector<uint8_t>>& fields);
  // What a signal is to a session's request: its last push (done), another
  // push or the answer that messages follow (taken), or other.
  enum class SessionStep { done, taken, other };
  static SessionStep sessionStep(ose::SIGNAL** sig, Answer& answer, uint32_t requestId);
  // The counts of the events the lab got ("events").
  void sayEvents();
  // Prints every row of `table`, then the result that ended the walk.
  void walk(const Table& table);
  static void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  Options options_;
  std::string root_;
  std::vector<LabCommand> commands_;  // the lines of the lab's user
  appmgr::NameRegistry registry_{"lab"};
  cairn::test::FakeBroker broker_;
  std::unique_ptr<hal::test::FakeHalAgent> agent_;
  appmgr::Profile profile_;  // the platform's, for as long as the box runs
  Vipr* ip_ = nullptr;
  uint32_t lower_ = 0;
  std::map<uint32_t, int> events_;  // raised, by id
  uint32_t nextRequest_ = 1;
};

void Lab::main(int stopFd) {
  if (!startUp()) return;
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  serve(stopFd);
}

bool Lab::startUp() {
  if (!startBox()) return false;
  options_.mgmtPort ? startMgmtPort() : startEthPort();
  if (options_.mgmtPort || !options_.routes.empty()) startGated();
  tapUp();
  startIp();
  if (options_.sock) say("netns " + startSocketSide(kVSwitch, kVRouter));
  if (!awaitTables()) {
    std::fprintf(stderr, "vrouter_lab: the IP layer never registered its tables\n");
    return false;
  }
  ask(cairn::CAIRN_CREATE, *tableNamed("ipIfAdd"),
      std::vector<std::string>{"loLayer=" + std::string(options_.mgmtPort ? "ethMgmt.1" : "eth.1.1")});
  if (!options_.rows.empty()) {
    std::ifstream rows(options_.rows);
    for (std::string line; std::getline(rows, line);)
      if (!line.empty() && line[0] != '#') command(line);
  }
  const std::optional<LcmMac> mac = awaitInterface();
  if (!mac) {
    std::fprintf(stderr, "vrouter_lab: the interface never came up\n");
    return false;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac->octets[0], mac->octets[1], mac->octets[2],
                mac->octets[3], mac->octets[4], mac->octets[5]);
  say(std::string("ready ") + text);
  return true;
}

void Lab::serve(int stopFd) {
  std::string pending;
  for (;;) {
    if (ose::wait_fd(stopFd, EPOLLIN, 0)) return;
    if (!ose::wait_fd(0, EPOLLIN, 200)) continue;
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) continue;
    pending.append(buf, size_t(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      command(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
}

bool Lab::startBox() {
  utils::reset_module_state();
  loadmod::reset_module_state();
  hal::halapi_reset_module_state();
  constexpr size_t kRingBytes = 64 * 1024;
  const uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
  board::install_board_bios(ring, root_);
  ose::PROCESS block = ose::create_block("card0", 0, false, 0, false);
  ose::set_block_card(block, 0);
  ose::set_env(block, "SystemName", "lab_0");
  ose::start(ose::create_process(
      ose::OS_PRI_PROC, "main", [] { ose::receive(ose::kAnySignal); }, 0, 16, 0, block, nullptr, 0, 0));
  appmgr::start_name_server(registry_);
  std::string error;
  std::string text = appmgr::default_profile_text();
  const auto replace = [&](const std::string& from, const std::string& to) {
    if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  };
  // The management port serves a vRouter other than 0 on platform 3 only.
  replace("system.platform = 5", options_.mgmtPort ? "system.platform = 3" : "system.platform = 1");
  text += "gated." + std::to_string(kVSwitch) + "." + std::to_string(kVRouter) + " = " + options_.routes + "\n";
  std::optional<appmgr::Profile> parsed = appmgr::parse_profile(text, &error);
  if (!parsed) {
    std::fprintf(stderr, "vrouter_lab: %s\n", error.c_str());
    return false;
  }
  profile_ = std::move(*parsed);
  appmgr::start_platproc(profile_, *profile_.card(0), root_);
  // The events are counted by id, for the command "events".
  const ose::PROCESS sink = ose::create_process(
      ose::OS_PRI_PROC, "eventMgr",
      [this] {
        const ose::SIGSELECT any[] = {0};
        for (;;) {
          ose::SIGNAL* ev = ose::receive(any);
          if (ose::sigsize(&ev) >= loadmod::EVT_OFF_ID + 4) ++events_[ose::get32(ev, loadmod::EVT_OFF_ID)];
          ose::free_buf(&ev);
        }
      },
      0, 10, 0, 0, nullptr, 0, 0);
  ose::start(sink);
  loadmod::vazi_evtmgr_pid = sink;
  loadmod::events_registered = loadmod::filter_tables_replayed = loadmod::default_filters_created = true;
  // The interface tables' rows are any vRouter's, the IP tables' their
  // vRouter's (level 2).
  broker_.declare("if_cfg", 1, true, 3);
  broker_.declare("if_stack_cfg", 2, true, 3);
  for (const char* t : {"ipIfAdd", "ipIfCfg", "ipRedirectTraffic"}) broker_.declare(t, 1, true, 2);
  for (const char* t : {"ipIfAddr", "ip_arp_static"}) broker_.declare(t, 2, true, 2);
  for (const char* t : {"ipCfg", "ip_arp_settings", "icmp_cfg"}) broker_.declare(t, 0, true, 2);
  cairn::test::FakeTable& lists = broker_.declare("ip_acl_cfg", 1, true, 2);
  lists.named = lists.byName = true;
  lists.low = 1;
  lists.high = 100;
  broker_.declare("ip_acl_rule_cfg", 2, true, 2).byName = true;
  broker_.declare("ip_if_acl_cfg", 2, true, 2);
  broker_.declare("VirtualRouterConfig", 2, true, 2);
  broker_.declare("VrrpProtocolConfig", 0, true, 2);
  broker_.declare("dot3PortConfig", 1, true);
  broker_.declare("portBandwidthResource", 1, true, 1);
  broker_.declare("PortRtrMACConfig", 1, true);
  broker_.declare("PortMirrorConfig", 1, true);
  broker_.start();
  viprInstallShare(&vrrpEngineFactory());
  return true;
}

void Lab::startEthPort() {
  agent_ = std::make_unique<hal::test::FakeHalAgent>();
  agent_->name = "anvil:255.1";
  agent_->services = {"ANVIL_PORT_NP:2", hal::kHalL2L3Service, hal::kHalPolicyService};
  for (uint32_t id = kFirstPortId; id < kFirstPortId + 22; ++id) agent_->addPort(id);
  agent_->start();
  ose::PROCESS module = ose::create_process(
      ose::OS_PRI_PROC, "eth.1",
      [] {
        EthMod self(1, 0, 0);
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::start(module);
  for (int i = 0; i < 200 && !agent_->ports[kFirstPortId].ifIndex; ++i) ose::delay(50);
  std::string error;
  std::shared_ptr<hw::FrameLink> link = hw::FrameLink::open_tap(options_.tap, &error, options_.netns);
  if (!link) {
    std::fprintf(stderr, "vrouter_lab: %s\n", error.c_str());
    return;
  }
  agent_->bindFrames(kEthPort, link);
  // The port's link is up: the TAP carries its frames whatever Linux does.
  const hal::test::FakePort& port = agent_->ports[kFirstPortId];
  agent_->sendLinkNotice(port.owner, kEthPort, 1, port.duplex, port.speed);
  lower_ = kEthPort;
}

void Lab::startMgmtPort() {
  appmgr::EthMgmtLinkConfig device;
  device.tap = options_.tap;
  device.netns = options_.netns;
  appmgr::start_eth_mgmt_link(device);
  ose::PROCESS port = ose::create_process(
      ose::OS_PRI_PROC, "ethMgmt.1",
      [] {
        const uint8_t bytes[6] = {0x02, 0x1B, 0xBB, 0x00, 0x01, 0x01};
        EthMgmt self(makeLayerId(kEthMgmt, 0x100), 0, 0, EthMac(bytes));
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  ose::start(port);
  // The agent is there for its policy service: the port's traffic is the
  // port's own.
  agent_ = std::make_unique<hal::test::FakeHalAgent>();
  agent_->name = "anvil:255.1";
  agent_->services = {hal::kHalL2L3Service, hal::kHalPolicyService};
  agent_->start();
  lower_ = kMgmtPort;
}

void Lab::startGated() {
  appmgr::GatedConfig gated;
  gated.vSwitch = kVSwitch;
  gated.vRouter = kVRouter;
  for (const appmgr::RoutedVrouter& v : profile_.routed)
    if (v.vSwitch == kVSwitch && v.vRouter == kVRouter) gated.routes = v.routes;
  appmgr::start_gated(gated);
}

void Lab::tapUp() {
  const std::string in = "ip netns exec " + options_.netns + " ";
  for (int i = 0; i < 100; ++i) {
    if (std::system((in + "ip link show dev " + options_.tap + " >/dev/null 2>&1").c_str()) == 0) {
      std::system((in + "sysctl -qw net.ipv6.conf." + options_.tap + ".disable_ipv6=1").c_str());
      std::system((in + "ip link set dev " + options_.tap + " up").c_str());
      return;
    }
    ose::delay(50);
  }
  std::fprintf(stderr, "vrouter_lab: the TAP never reached the namespace\n");
}

void Lab::startIp() {
  const ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "ip.1",
      [this] {
        Vipr self(kVSwitch, kVRouter);
        ip_ = &self;
        self.l_main();
      },
      0, 16, 0, 0, nullptr, 0, 0);
  for (auto [key, value] : {std::pair{"VAZI_SUBSCRIBER", "1"}, std::pair{"VAZI_REALM", "1"},
                            std::pair{"LAYER_MGR", "1"}, std::pair{"SLOT", "1"}})
    ose::set_env(pid, key, value);
  ose::start(pid);
  ose::delay(200);
}

bool Lab::awaitTables() {
  for (int i = 0; i < 400; ++i) {
    const cairn::test::FakeTable* last = broker_.table("icmp_stats");
    for (const cairn::test::FakeRegistration& r : broker_.registrations)
      if (last && r.table == last->id) return true;
    ose::delay(50);
  }
  return false;
}

std::optional<LcmMac> Lab::awaitInterface() {
  for (int i = 0; i < 400; ++i) {
    // The lab runs only while the layer waits: its objects hold still.
    auto* lif = ip_ ? static_cast<ViprDnlink*>(ip_->l_findIfConn({lower_})) : nullptr;
    if (lif && lif->lif_getState() == kUp && !lif->vdl_sourceMac().isZero()) return lif->vdl_sourceMac();
    ose::delay(50);
  }
  return std::nullopt;
}

Lab::Answer Lab::ask(ose::SIGSELECT op, const Table& table, const std::vector<std::string>& words) {
  std::map<uint32_t, std::vector<uint8_t>> fields;
  for (const std::string& word : words) {
    const size_t eq = word.find('=');
    bool known = false;
    for (size_t i = 0; eq != std::string::npos && i < table.fields.size(); ++i) {
      if (word.compare(0, eq, table.fields[i].name) != 0 || eq != std::strlen(table.fields[i].name)) continue;
      std::optional<std::vector<uint8_t>> bytes = encode(table.fields[i].kind, word.substr(eq + 1));
      if (!bytes) break;
      fields[uint32_t(256 + i)] = std::move(*bytes);
      known = true;
    }
    if (!known) {
      std::fprintf(stderr, "vrouter_lab: %s has no field %s\n", table.name, word.c_str());
      return {};
    }
  }
  return ask(op, table, fields);
}

// Writes `fields` of `table` (an address list one value after the other).
void putFields(cairn::cairn_SignalBuffer& b, const Table& table,
               const std::map<uint32_t, std::vector<uint8_t>>& fields) {
  for (const auto& [tag, bytes] : fields) {
    b.putTag(tag);
    if (table.fields[tag - 256].kind != Kind::kAddresses) {
      b.put(uint32_t(bytes.size()), bytes.data());
      continue;
    }
    for (size_t at = 0; at < bytes.size(); at += 4) b.put(4, bytes.data() + at);
  }
}

void Lab::sayPushTexts(const std::map<uint32_t, std::vector<uint8_t>>& fields) {
  for (const auto& [tag, bytes] : fields)
    if (!bytes.empty())
      say("push " + std::string(reinterpret_cast<const char*>(bytes.data()),
                                strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// The fields of an answer's area, by tag.
std::map<uint32_t, std::vector<uint8_t>> areaFields(ose::SIGNAL* sig) {
  const uint8_t* area = reinterpret_cast<const uint8_t*>(sig) + cairn::kArea;
  const uint32_t length = std::min<uint32_t>(ose::get32(sig, cairn::kAreaLength), ose::sigsize(&sig) - cairn::kArea);
  std::map<uint32_t, std::vector<uint8_t>> got;
  for (uint32_t at = 0; at + 8 <= length;) {
    const uint32_t tag = ose::get32(area, at) & 0xFFFFFF;
    const uint32_t n = std::min(ose::get32(area, at + 4), length - at - 8);
    got[tag] = std::vector<uint8_t>(area + at + 8, area + at + 8 + n);
    at += 8 + ((n + 3) & ~3u);
  }
  return got;
}

Lab::SessionStep Lab::sessionStep(ose::SIGNAL** sig, Answer& answer, uint32_t requestId) {
  if (ose::get32(*sig, 0) == cairn::CAIRN_APPPUSHMSG)
    return acknowledgePush(sig, answer) ? SessionStep::done : SessionStep::taken;
  // The answer that messages follow.
  if (ose::get32(*sig, cairn::kRequestId) == requestId &&
      ose::get32(*sig, cairn::kResult) == cairn::CAIRN_APP_MESSAGES) {
    ose::free_buf(sig);
    return SessionStep::taken;
  }
  return SessionStep::other;
}

bool Lab::acknowledgePush(ose::SIGNAL** sig, Answer& answer) {
  // The text at +88, its line ends and backspaces written as \n and \b.
  constexpr size_t kLast = 72, kAbort = 73, kText = 88;
  const char* bytes = reinterpret_cast<const char*>(*sig);
  std::string text;
  for (size_t at = kText; at < ose::sigsize(sig) && bytes[at]; ++at)
    text += bytes[at] == '\n' ? std::string("\\n") : bytes[at] == '\b' ? std::string("\\b") : std::string(1, bytes[at]);
  say("push " + text);
  const bool last = ose::get8(*sig, kLast) != 0;
  if (last) answer.result = ose::get32(*sig, cairn::kResult);
  ose::put8(*sig, kAbort, 0);
  ose::put8(*sig, kLast, 0);
  ose::send(sig, ose::sender(sig));
  return last;
}

Lab::Answer Lab::ask(ose::SIGSELECT op, const Table& table, const std::map<uint32_t, std::vector<uint8_t>>& fields) {
  uint32_t id = 0;
  if (cairn::test::FakeTable* t = broker_.table(table.name)) id = t->id;
  const uint32_t requestId = nextRequest_++;
  // The sessions' lines come as push messages, which the lab acknowledges.
  const bool session = std::strcmp(table.name, "ipPing") == 0 || std::strcmp(table.name, "ipTraceRt") == 0;
  const uint16_t flags = session ? cairn::CAIRN_FLAG_PUSH : 0;
  cairn::cairn_Signal_t* request =
      cairn::test::make_request({op, id, uint32_t(kVSwitch) << 8 | kVRouter, flags, cairn::CAIRN_SIG_VERSION, requestId,
                                 [&](cairn::cairn_SignalBuffer& b) { putFields(b, table, fields); }});
  cairn::cairn_send(&request, broker_.pid());
  Answer answer;
  const ose::SIGSELECT wanted[] = {2, cairn::CAIRN_RESPONSE, cairn::CAIRN_APPPUSHMSG};
  for (ose::SIGNAL* sig; (sig = ose::receive_w_tmo(session ? 60000 : 5000, wanted));) {
    if (session) {
      const SessionStep step = sessionStep(&sig, answer, requestId);
      if (step == SessionStep::done) break;
      if (step == SessionStep::taken) continue;
    }
    std::map<uint32_t, std::vector<uint8_t>> got = areaFields(sig);
    const bool push = ose::get32(sig, 0) == cairn::CAIRN_APPPUSHMSG;
    const bool mine = ose::get32(sig, cairn::kRequestId) == requestId;
    if (push) {
      sayPushTexts(got);
    } else if (mine) {
      answer.result = ose::get32(sig, cairn::kResult);
      answer.fields = std::move(got);
    }
    ose::free_buf(&sig);
    if (!push && mine) break;
  }
  return answer;
}

void Lab::printRow(const Table& table, const Answer& a) const {
  std::string line;
  for (size_t i = 0; i < table.fields.size(); ++i) {
    auto it = a.fields.find(uint32_t(256 + i));
    if (it == a.fields.end()) continue;
    if (!line.empty()) line += ' ';
    line += std::string(table.fields[i].name) + "=" + decode(table.fields[i].kind, it->second);
  }
  say(line);
}

void Lab::sayEvents() {
  std::string counts = "events";
  char id[16];
  for (auto [number, n] : events_) {
    std::snprintf(id, sizeof id, " 0x%x=", number);
    counts += id + std::to_string(n);
  }
  say(counts);
}

void Lab::walk(const Table& table) {
  // From zero keys: each answer's keys ask for the next row.
  std::map<uint32_t, std::vector<uint8_t>> keys;
  for (size_t k = 0; k < table.keys; ++k) keys[uint32_t(256 + k)] = std::vector<uint8_t>(4, 0);
  for (int i = 0; i < 100000; ++i) {
    const Answer a = ask(cairn::CAIRN_NEXT, table, keys);
    if (a.result != 0) {
      say("result " + std::to_string(a.result));
      return;
    }
    printRow(table, a);
    // A table without keys has one row.
    if (!table.keys) return;
    keys.clear();
    for (size_t k = 0; k < table.keys; ++k)
      if (auto f = a.fields.find(uint32_t(256 + k)); f != a.fields.end()) keys[f->first] = f->second;
  }
}

bool Lab::command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return true;
  for (const LabCommand& c : commands_)
    if (words[0] == c.word) return c.run(words);
  if (words[0] == "connect") return connect(words);
  if (words[0] == "probe" && words.size() == 2 && options_.sock) {
    if (const auto address = encode(Kind::kAddress, words[1])) {
      probeFrom(kVRouter, ose::get32(address->data(), 0));
      return true;
    }
  }
  if (words[0] == "events") {
    sayEvents();
    return true;
  }
  ose::SIGSELECT op = cairn::CAIRN_CREATE;
  const std::string verb = words[0];
  if (verb == "modify") op = cairn::CAIRN_MODIFY;
  if (verb == "remove") op = cairn::CAIRN_DELETE;
  if (verb == "get") op = cairn::CAIRN_GET;
  if (verb == "walk") op = cairn::CAIRN_NEXT;
  if (op != cairn::CAIRN_CREATE) words.erase(words.begin());
  const Table* table = words.empty() ? nullptr : tableNamed(words[0]);
  if (!table) {
    std::fprintf(stderr, "vrouter_lab: no table in: %s\n", line.c_str());
    return false;
  }
  words.erase(words.begin());
  if (op == cairn::CAIRN_NEXT) {
    walk(*table);
    return true;
  }
  const Answer a = ask(op, *table, words);
  if (op == cairn::CAIRN_GET && a.result == 0)
    printRow(*table, a);
  else
    say("result " + std::to_string(a.result));
  return a.result == 0;
}

bool Lab::connect(const std::vector<std::string>& words) {
  const auto address = words.size() == 5 && words[3] == "via" ? encode(Kind::kAddress, words[1]) : std::nullopt;
  const auto port = address ? encode(Kind::kU32, words[2]) : std::nullopt;
  const auto nextHop = port ? encode(Kind::kAddress, words[4]) : std::nullopt;
  if (!options_.sock || !nextHop) {
    std::fprintf(stderr, "vrouter_lab: not a connect of the socket side: %s\n", words[0].c_str());
    return false;
  }
  connectRouteTo(kVRouter, ose::get32(address->data(), 0), uint16_t(ose::get32(port->data(), 0)),
                 ose::get32(nextHop->data(), 0));
  return true;
}

// The namespace, made when it is not there: whether the lab made it.
bool ensureNetns(const std::string& name) {
  if (std::system(("ip netns list 2>/dev/null | grep -qw '^" + name + "'").c_str()) == 0) return false;
  return std::system(("ip netns add " + name).c_str()) == 0;
}

}  // namespace

int runLab(int argc, char** argv, std::vector<LabCommand> commands) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = i + 1 < argc;
    if (a == "--tap" && valued) {
      options.tap = argv[++i];
    } else if (a == "--netns" && valued) {
      options.netns = argv[++i];
    } else if (a == "--rows" && valued) {
      options.rows = argv[++i];
    } else if (a == "--routes" && valued) {
      options.routes = argv[++i];
    } else if (a == "--sock") {
      options.sock = true;
    } else if (a == "--port" && valued) {
      const std::string port = argv[++i];
      if (port != "eth" && port != "ethMgmt") {
        std::fprintf(stderr, "vrouter_lab: --port eth or ethMgmt\n");
        return 2;
      }
      options.mgmtPort = port == "ethMgmt";
    } else {
      std::fprintf(stderr,
                   "usage: vrouter_lab [--tap NAME] [--netns NAME] [--port eth|ethMgmt] [--rows FILE] [--sock] "
                   "[--routes ROUTES]\n");
      return 2;
    }
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "vrouter_lab: the TAP and its namespace need CAP_NET_ADMIN\n");
    return 2;
  }
  const bool made = ensureNetns(options.netns);
  // SIGTERM ends the lab through a descriptor its first process waits on.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  const int stopFd = ::signalfd(-1, &term, SFD_NONBLOCK | SFD_CLOEXEC);
  ose::KernelConfig config;
  config.name = "lab";
  config.system_name = "lab";
  config.virtual_clock = false;
  config.arena_bytes = 256u << 20;
  char root[] = "/tmp/vrouter_labXXXXXX";
  if (!::mkdtemp(root)) return 1;
  config.root = root;
  Lab lab(options, root, std::move(commands));
  const int status = ose::run(config, "lab", [&] { lab.main(stopFd); });
  if (made) std::system(("ip netns del " + options.netns).c_str());
  std::system((std::string("rm -rf ") + root).c_str());
  return status;
}

}  // namespace strata::lab
