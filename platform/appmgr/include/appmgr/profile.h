// The box profile: what the box is made of and where its load modules run.
//
// A profile is a text of "key = value" lines; '#' starts a comment. Keys:
//
//   system.name = <text>            the system name ("<name>_<slot>" names a card)
//   system.platform = <1..13>       the platform type every card reports
//   system.max_slots = <n>          slots of the chassis
//   system.time_base_rate = <n>     time-base steps per microsecond
//   card.<slot>.kind = management | function
//   card.<slot>.mac = aa:bb:cc:dd:ee:ff
//   card.<slot>.ip = a.b.c.d        card.<slot>.mask = a.b.c.d
//   card.<slot>.memory = <bytes>    card.<slot>.nps = <n>   (network processors)
//   card.<slot>.slice = <n>         card.<slot>.unit = <n>  (its place on the function card)
//   card.<slot>.part = <9 digits>   card.<slot>.serial = <text>  card.<slot>.revision = <letter>
//   card.<slot>.stand_alone = 0|1   card.<slot>.boot_flags = <n>
//   card.<slot>.mgmt_tap = <name>   the TAP device that carries a management card's
//                                   management port when the box may make one
//                                   (CAP_NET_ADMIN); otherwise, and when not given, the
//                                   port's frames travel one per datagram between
//                                   127.0.0.1:<port.ethMgmt> (the box's end) and
//                                   127.0.0.1:<port.ethMgmt_peer>, each a free port
//                                   taken at the start when not given (the ready
//                                   line and the box log name them)
//   card.<slot>.mgmt_netns = <name>  the network namespace ("ip netns add <name>")
//                                   the management port's TAP moves into, so that
//                                   its Linux side lives there (needs CAP_SYS_ADMIN)
//   card.<slot>.calendar_offset = <seconds>  where the card's calendar starts,
//                                   from the host's (may be negative; 0 when not given)
//   card.<slot>.sblocks = <subscriber>:<units>, ...  and card.<slot>.sblock_double = 0|1:
//                                   read as before, so stored profiles load, and ignored
//                                   (with a box-log line): the control point sizes the
//                                   policy-memory blocks of the vSwitches it provisions
//   card.<slot>.c14_netns = <name>  the network namespace (/run/netns/<name>) of the
//                                   sockets of the slice's TTE (its host's when not
//                                   given); main's variable "c14.netns"
//   card.<slot>.c14_sessions = <count>  the sessions the slice's engine complex holds at
//                                   once, 1 to 1048575 (1200 over 480 windows when not
//                                   given; each takes about 1.1 KiB of the appliance's
//                                   slice of the arena, and each of the first 90 22 KiB
//                                   more for SSL)
//   card.<slot>.c14_windows = <count>  the windows of 8 KiB its sessions share (a session
//                                   holds two while it is fed and sends, none idle),
//                                   1 to 2097150 (two a session when the sessions are
//                                   given and the windows not); below two a session,
//                                   the clients' requests on their way at once are a
//                                   quarter of them, later ones waiting
//   card.<slot>.c14_streams = <count>  the streams its SMM holds at once (the objects
//                                   and written blocks in use), 1 to 1048575 (300
//                                   when not given; each takes about 4 KiB)
//   module.<name>.cards = <slot>, ...  the load module lm/<name>/ runs once on each card
//   module.<name>.arena = <bytes>   its arena: all its memory, its processes' stacks,
//                                   heaps and signal pools (64 MiB when not given)
//   module.<name>.program = <path>  its program, when not lm/<name>/<name> of the build
//   module.<name>.start = <start>; <start>; ...
//                                   what the application manager ("appMgr") starts in the
//                                   module on each of its cards, in this order. A start is
//                                   "<process> [once] [new] [held] [restarted] [critical]
//                                   [at <subscriber>.<realm>] [args <word> ...]": the process
//                                   description's name (as its LMPOC_ entry names it); once:
//                                   not started again when it dies; new: a new instance even
//                                   when the pair has one; held: created but not started;
//                                   restarted: told it was restarted; critical: its death ends
//                                   the module; at: the subscriber and realm (255.0 when not
//                                   given); args: the words it is given, to the end
//   port.<name> = <n>               a loopback port of an operator interface; each
//                                   card's "main" has it as its variable "port.<name>"
//   np.<NP>.port.<id> = <name> | <name>@<netns> | udp:<local>:<peer>
//                                   the link of port <id> (0 to 63) of the box's NP <NP>
//                                   (the NPs of the cards in the order of their slots, from
//                                   0): the TAP device <name> (moved into the network
//                                   namespace <netns> when one is named) when the box may
//                                   make one (CAP_NET_ADMIN), else UDP between two free loopback
//                                   ports; udp: the UDP link from 127.0.0.1:<local> to
//                                   127.0.0.1:<peer>. The box log names each link.
//
// The NTP manager ("NTP:255.0") of each card that starts "tq_ntp" configures
// the card's NTP service from:
//   ntp.server = <a.b.c.d> [key <n>] [prefer] [burst] [minpoll <n>] [maxpoll <n>] [version <n>]
//                                   an NTP server (one line each; poll 6 to 10, version 4
//                                   when not given)
//   ntp.lnh_server = <path> [prefer] [burst] [minpoll <n>] [maxpoll <n>]
//                                   the NTP service of another card ("<system>_<slot>/tq_ntp")
//   ntp.key.<n> = <text>            an authentication key (at most 31 characters)
//   ntp.local_clock = <stratum>     the undisciplined local clock as a source
//   ntp.parameters = <bits>         ntp.time_options = <bits>   ntp.debug_mask = <bits>
//   ntp.drift = <s/s>               the frequency correction to start from (0)
//   ntp.drift_interval = <s>        between the service's drift reports (3600; 0: none)
//   ntp.rtc_interval = <minutes>    between writes of the hardware clock (10; 0: never)
//   ntp.admin = enabled | disabled  (enabled)
//   card.<slot>.ntp.<key> = ...     the same for one card: a card that names any takes none
//                                   of the box's ntp keys
//
// The routing daemon "gatedCore:<vSwitch>.<vRouter>" of each vRouter named here runs on
// every card that runs strata (where its IP layer "ip.<vRouter>" is; appmgr/gated.h):
//   gated.<vSwitch>.<vRouter> = [<route>; <route>; ...]
//                                   its static routes (none: the value may be empty); a
//                                   route is "<a.b.c.d>/<length> via <next hop a.b.c.d>",
//                                   "<a.b.c.d>/<length> dev <ifIndex>" (an interface's lower
//                                   layer, reached without a next hop) or both; the
//                                   destination has no bits beyond its length
//
// The socket service of each vRouter opens its sockets in a network namespace of its own when
// the box has the rights (bsdsocket/init/bsd_init.h); the card's "main" carries this key as a
// variable of that name:
//   realm.<vSwitch>.<vRouter>.netns = yes | no
//                                   no: the realm's sockets are the host's (yes when not given)
//
// A key is given once; only ntp.server and ntp.lnh_server (of the box or of a
// card) take one line for each server.
// Numbers are decimal, or hexadecimal with 0x; byte counts may end in K or M.
// A function-card slice is a card of its own (its own slot), so that the
// per-slot names of its processes ("C14M.<slot>") stay apart.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace appmgr {

struct Card {
  uint32_t slot = 0;
  enum class Kind { management, function } kind = Kind::management;
  std::array<uint8_t, 6> mac{};
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t memory = 0;
  uint32_t nps = 0;
  uint8_t slice = 0;
  uint8_t unit = 0;
  std::string part;
  std::string serial;
  char revision = 'A';
  bool stand_alone = false;
  uint8_t boot_flags = 0;
  std::string mgmt_tap;
  std::string mgmt_netns;
  int32_t calendar_offset = 0;          // seconds
  std::map<uint8_t, uint32_t> sblocks;  // subscriber: most units of its policy-memory block
  bool sblock_double = false;
  std::string c14_netns;
  uint32_t c14_sessions = 0;  // 0: the model's default
  uint32_t c14_streams = 0;   // 0: the model's default
  uint32_t c14_windows = 0;   // 0: the card's default, or two a session named
};

// One process the application manager starts (module.<name>.start).
struct Start {
  std::string process;
  bool once = false;
  bool new_instance = false;
  bool held = false;
  bool restarted = false;
  bool critical = false;
  uint8_t subscriber = 255;
  uint8_t realm = 0;
  std::vector<std::string> args;
};

// A time source of a card's NTP service (ntp.server, ntp.lnh_server).
struct NtpServer {
  uint32_t address = 0;  // an IPv4 server, when `path` is empty
  std::string path;      // the link-handler path of another card's NTP service
  uint32_t key = 0;
  bool prefer = false;
  bool burst = false;
  uint8_t minpoll = 6;
  uint8_t maxpoll = 10;
  uint8_t version = 4;
};

// What a card's NTP manager configures the card's NTP service with.
struct NtpConfig {
  std::vector<NtpServer> servers;
  std::map<uint32_t, std::string> keys;
  uint8_t local_clock = 0;  // the local clock's stratum; 0: none
  uint32_t parameters = 0;
  uint32_t time_options = 0x13;
  uint32_t debug_mask = 3;
  double drift = 0;
  uint32_t drift_interval = 3600;
  uint32_t rtc_interval = 10;
  bool enabled = true;
};

// A static route of a vRouter's routing daemon.
struct StaticRoute {
  uint32_t destination = 0;
  uint32_t mask = 0;
  uint32_t next_hop = 0;  // 0: none, the route leaves by `if_index`
  uint32_t if_index = 0;  // the lower layer's ifIndex; 0: the one the next hop lies behind
};

// A vRouter whose routing daemon the box runs (gated.<vSwitch>.<vRouter>).
struct RoutedVrouter {
  uint8_t vSwitch = 0;
  uint8_t vRouter = 0;
  std::vector<StaticRoute> routes;
};

struct Module {
  std::string name;
  std::vector<uint32_t> cards;
  uint64_t arena = 64u << 20;
  std::string program;  // empty: lm/<name>/<name>
  std::vector<Start> starts;
};

struct Profile {
  std::string text;  // as it was read
  std::string system_name;
  uint32_t platform = 0;
  uint32_t max_slots = 0;
  uint32_t time_base_rate = 0;
  std::map<uint32_t, Card> cards;  // by slot
  std::vector<Module> modules;     // in the order the profile names them
  std::map<std::string, uint16_t> ports;
  NtpConfig ntp;                           // the box's ntp keys
  std::map<uint32_t, NtpConfig> card_ntp;  // cards with ntp keys of their own
  std::vector<RoutedVrouter> routed;       // in the order the profile names them
  // realm.<vSwitch>.<vRouter>.netns by its key, "yes" or "no"
  std::map<std::string, std::string> realm_netns;
  // np.<NP>.port.<id> by {NP, port id}: the port's link
  std::map<std::pair<uint32_t, uint8_t>, std::string> np_ports;

  const Card* card(uint32_t slot) const;
  const NtpConfig& ntp_of(uint32_t slot) const;
};

// Reads a profile text. On failure returns none and a one-line message in
// *error that names the line and the cause.
std::optional<Profile> parse_profile(const std::string& text, std::string* error);

// The profile the box runs on when it is given none.
const std::string& default_profile_text();

// The application manager's load module, and the environment variable in
// which the box hands it the profile's text.
inline constexpr char kAppMgrModule[] = "appMgr";
inline constexpr char kProfileEnv[] = "APPMGR_PROFILE";

// The name of `module`'s control process: "VAZI:<module>", cut to the 15
// characters the application manager's start signal carries. Two modules of
// one box whose names begin with the same 10 characters would share it.
std::string control_process_name(const std::string& module);

}  // namespace appmgr
