// Reading the box profile.

#include "appmgr/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

namespace appmgr {
namespace {

const char kDefaultProfile[] = R"(# The embedded default: a small but complete box. One management card with
# its network processors, and two function cards of one slice each. Each
# card's slice is engine 0: provisioning gives a vSwitch engine 0 of a
# function card, and the virtual services place their services there.
system.name = box
system.platform = 5
system.max_slots = 8
system.time_base_rate = 100

card.0.kind = management
card.0.mac = 02:00:5e:00:00:10
# The management port's address, taken by the management vRouter's IP layer
# on its first start: an address the IP layer accepts (127.0.0.0/8 is
# reserved to it).
card.0.ip = 10.0.0.1
card.0.mask = 255.255.255.0
card.0.memory = 512M
card.0.nps = 2
card.0.part = 510002800
card.0.serial = MGT00000001
card.0.revision = E

card.1.kind = function
card.1.mac = 02:00:5e:00:00:11
card.1.memory = 256M
card.1.slice = 0
card.1.part = 510002400
card.1.serial = FNC00000001
card.1.revision = E

card.2.kind = function
card.2.mac = 02:00:5e:00:00:12
card.2.memory = 256M
card.2.slice = 0
card.2.part = 510002400
card.2.serial = FNC00000001
card.2.revision = E

# The application manager starts the processes that each module's
# "module.<name>.start" names (see appmgr/profile.h).
module.appMgr.cards = 0
module.appMgr.arena = 16M
module.bedrock.cards = 0
module.bedrock.start = evtMgr; sysLogger; rndmgr; CDBJournal
module.cairn.cards = 0
module.cairn.start = CAIRNBroker
module.kiosk.cards = 0
module.kiosk.start = cli; auth; telnetd; sshd; tftpd; tftp; ftp
module.portico.cards = 0
module.portico.start = www
module.snmp.cards = 0
module.snmp.start = trap; CAIRNSNMP
module.vigil.cards = 0
module.vigil.start = vigil
# One agent per network processor of card 0, NPs 2 and 3, before the layers
# that bind to them.
module.anvil.cards = 0
module.anvil.start = anvil at 255.2; anvil at 255.3
module.strata.cards = 0
# The management vRouter's socket layer serves the operator ports.
module.strata.start = eth; ethMgmt; ip at 0.0; sock at 0.0
# A module's arena holds all its memory: its processes' stacks, heaps and
# signal pools (64 MiB when not given). corral's and fulcrum's grow with
# each vSwitch of a hundred services (2.3 and 1.8 MiB): theirs hold a
# hundred.
module.corral.cards = 0
module.corral.arena = 272M
module.steward.cards = 0
module.tessera.cards = 0
module.tessera.start = tessera
module.fulcrum.cards = 0
module.fulcrum.arena = 224M
# roster has the application manager start the processes of the vSwitches
# and vRouters (the shared vRouter's from the start).
module.roster.cards = 0
module.roster.start = roster
module.tandem.cards = 0
module.tandem.start = tandem
module.loom.cards = 0
module.loom.start = loom
module.helm.cards = 1, 2
module.conduit.cards = 1, 2

port.telnet = 2323
port.ssh = 2222
port.http = 8080
port.https = 8443
port.snmp = 1161
port.snmp_trap = 1162
port.tftp = 6969
port.ftp = 2121
port.syslog = 5514
# The management port's UDP ends (port.ethMgmt, port.ethMgmt_peer) are
# free ports taken at the start; the ready line names them.

# The routing daemon of the management vRouter, without static routes (see
# appmgr/gated.h).
gated.0.0 =

# The management vRouter's sockets stay on the host, where the operator
# ports are.
realm.0.0.netns = no
)";

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool parse_number(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  uint64_t value = std::strtoull(text.c_str(), &end, 0);
  std::string unit = end;
  if (unit == "K")
    value <<= 10;
  else if (unit == "M")
    value <<= 20;
  else if (!unit.empty())
    return false;
  *out = value;
  return true;
}

bool parse_ipv4(const std::string& text, uint32_t* out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255)
    return false;
  *out = a << 24 | b << 16 | c << 8 | d;
  return true;
}

bool parse_mac(const std::string& text, std::array<uint8_t, 6>* out) {
  unsigned v[6];
  char tail;
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) {
    if (v[i] > 255) return false;
    (*out)[i] = uint8_t(v[i]);
  }
  return true;
}

// One "key = value" line: false with a cause when the key or value is bad.
class Reader {
 public:
  explicit Reader(Profile& p) : p_(p) {}

  bool line(const std::string& key, const std::string& value, std::string* cause) {
    std::vector<std::string> parts;
    std::stringstream ss(key);
    for (std::string part; std::getline(ss, part, '.');) parts.push_back(part);
    bool ok = false;
    if (parts.size() == 2 && parts[0] == "system")
      ok = system(parts[1], value, cause);
    else if (parts.size() == 3 && parts[0] == "card")
      ok = card(parts[1], parts[2], value, cause);
    else if (parts.size() == 3 && parts[0] == "module")
      ok = module(parts[1], parts[2], value, cause);
    else if (parts.size() == 2 && parts[0] == "port")
      ok = port(parts[1], value, cause);
    else if (parts.size() >= 2 && parts[0] == "ntp")
      ok = ntp(p_.ntp, key.substr(4), value, cause);
    else if (parts.size() >= 4 && parts[0] == "card" && parts[2] == "ntp")
      ok = card_ntp(parts[1], key.substr(key.find(".ntp.") + 5), value, cause);
    else if (parts.size() == 3 && parts[0] == "gated")
      ok = gated(parts[1], parts[2], value, cause);
    else if (parts.size() == 4 && parts[0] == "realm" && parts[3] == "netns")
      ok = realm_netns(key, parts[1], parts[2], value, cause);
    else if (parts.size() == 4 && parts[0] == "np" && parts[2] == "port")
      ok = np_port(parts[1], parts[3], value, cause);
    else
      ok = fail(cause, "unknown key \"" + key + "\"");
    return ok;
  }

 private:
  static bool fail(std::string* cause, std::string text) {
    *cause = std::move(text);
    return false;
  }

  bool number(const std::string& value, uint64_t max, uint64_t* out, std::string* cause) {
    return (parse_number(value, out) && *out <= max) || fail(cause, "bad number \"" + value + "\"");
  }

  template <class T>
  bool set_number(const std::string& value, uint64_t max, T* field, std::string* cause) {
    uint64_t v;
    if (!number(value, max, &v, cause)) return false;
    *field = T(v);
    return true;
  }

  // A number that may have a sign, within 32 bits.
  static bool set_signed(const std::string& value, int32_t* field, std::string* cause) {
    const bool negative = !value.empty() && value[0] == '-';
    uint64_t magnitude;
    if (!parse_number(negative ? value.substr(1) : value, &magnitude) || magnitude > 0x7FFFFFFF)
      return fail(cause, "bad number \"" + value + "\"");
    *field = negative ? -int32_t(magnitude) : int32_t(magnitude);
    return true;
  }

  // np.<NP>.port.<id>: the link of a port of the box's NP (a port id fits
  // the 6 bits the NPs' frame headers carry it in).
  bool np_port(const std::string& np, const std::string& port, const std::string& value, std::string* cause) {
    uint64_t n, id;
    if (!number(np, 0xFF, &n, cause) || !number(port, 63, &id, cause)) return false;
    if (value.empty()) return fail(cause, "np." + np + ".port." + port + " names no link");
    p_.np_ports[{uint32_t(n), uint8_t(id)}] = value;
    return true;
  }

  bool system(const std::string& field, const std::string& value, std::string* cause) {
    if (field == "name") {
      if (value.empty() || value.find_first_of("/_ ") != std::string::npos)
        return fail(cause, "a system name has no '/', '_' or blank");
      p_.system_name = value;
      return true;
    }
    if (field == "platform") return set_number(value, 13, &p_.platform, cause);
    if (field == "max_slots") return set_number(value, 32, &p_.max_slots, cause);
    if (field == "time_base_rate") return set_number(value, 0xFFFF, &p_.time_base_rate, cause);
    return fail(cause, "unknown key \"system." + field + "\"");
  }

  // NOLINTNEXTLINE(readability-function-cognitive-complexity): one line per key
  bool card(const std::string& slot_text, const std::string& field, const std::string& value, std::string* cause) {
    uint64_t slot;
    if (!number(slot_text, 31, &slot, cause)) return false;
    Card& c = p_.cards[uint32_t(slot)];
    c.slot = uint32_t(slot);
    if (field == "kind") {
      if (value == "management") return c.kind = Card::Kind::management, true;
      if (value == "function") return c.kind = Card::Kind::function, true;
      return fail(cause, "a card's kind is management or function");
    }
    if (field == "mac") return parse_mac(value, &c.mac) || fail(cause, "bad MAC address \"" + value + "\"");
    if (field == "ip") return parse_ipv4(value, &c.ip) || fail(cause, "bad address \"" + value + "\"");
    if (field == "mask") return parse_ipv4(value, &c.mask) || fail(cause, "bad mask \"" + value + "\"");
    if (field == "memory") return set_number(value, 0xFFFFFFFF, &c.memory, cause);
    if (field == "nps") return set_number(value, 8, &c.nps, cause);
    if (field == "slice") return set_number(value, 255, &c.slice, cause);
    if (field == "unit") return set_number(value, 3, &c.unit, cause);
    if (field == "boot_flags") return set_number(value, 255, &c.boot_flags, cause);
    if (field == "stand_alone") return set_number(value, 1, &c.stand_alone, cause);
    if (field == "calendar_offset") return set_signed(value, &c.calendar_offset, cause);
    if (field == "sblocks") return sblocks(value, &c.sblocks, cause);
    if (field == "sblock_double") return set_number(value, 1, &c.sblock_double, cause);
    if (field == "part") {
      if (value.size() != 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return fail(cause, "a part number is nine digits");
      c.part = value;
      return true;
    }
    if (field == "mgmt_tap") {
      if (value.empty() || value.size() > 15) return fail(cause, "a TAP name has 1 to 15 characters");
      c.mgmt_tap = value;
      return true;
    }
    if (field == "mgmt_netns") {
      // The link checks its characters when it opens the TAP.
      if (value.empty() || value.size() > 64) return fail(cause, "a namespace name has 1 to 64 characters");
      c.mgmt_netns = value;
      return true;
    }
    if (field == "c14_netns") {
      // A name of /run/netns: no path of another directory.
      const bool plain = value != "." && value != ".." &&
                         value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                             std::string::npos;
      if (value.empty() || value.size() > 64 || !plain)
        return fail(cause, "a namespace name has 1 to 64 letters, digits, '.', '-' or '_'");
      c.c14_netns = value;
      return true;
    }
    if (field == "c14_sessions" || field == "c14_streams" || field == "c14_windows") {
      uint32_t& count = field == "c14_sessions"  ? c.c14_sessions
                        : field == "c14_streams" ? c.c14_streams
                                                 : c.c14_windows;
      if (!set_number(value, field == "c14_windows" ? 0x1FFFFE : 0xFFFFF, &count, cause)) return false;
      return count > 0 || fail(cause, "an engine complex holds at least one of its " + field.substr(4));
    }
    if (field == "serial") {
      if (value.size() > 11) return fail(cause, "a serial number has at most 11 characters");
      c.serial = value;
      return true;
    }
    if (field == "revision") {
      if (value.size() != 1 || value[0] < 'A' || value[0] > 'Z') return fail(cause, "a revision is one letter");
      c.revision = value[0];
      return true;
    }
    return fail(cause, "unknown key \"card." + slot_text + "." + field + "\"");
  }

  // "<subscriber>:<units>, ...": a subscriber once, at least one unit.
  bool sblocks(const std::string& value, std::map<uint8_t, uint32_t>* out, std::string* cause) {
    std::stringstream list(value);
    for (std::string item; std::getline(list, item, ',');) {
      const size_t colon = item.find(':');
      if (colon == std::string::npos) return fail(cause, "a policy-memory block is <subscriber>:<units>");
      uint8_t subscriber;
      uint32_t units;
      if (!set_number(trim(item.substr(0, colon)), 255, &subscriber, cause) ||
          !set_number(trim(item.substr(colon + 1)), 0xFFFF, &units, cause))
        return false;
      if (units == 0) return fail(cause, "a policy-memory block has at least one unit");
      if (!out->emplace(subscriber, units).second)
        return fail(cause, "subscriber " + std::to_string(subscriber) + " named twice");
    }
    return true;
  }

  bool module(const std::string& name, const std::string& field, const std::string& value, std::string* cause) {
    auto it = std::find_if(p_.modules.begin(), p_.modules.end(), [&](const Module& m) { return m.name == name; });
    if (it == p_.modules.end()) {
      p_.modules.emplace_back().name = name;
      it = p_.modules.end() - 1;
    }
    if (field == "cards") {
      it->cards.clear();
      std::stringstream list(value);
      for (std::string slot; std::getline(list, slot, ',');) {
        uint64_t n;
        if (!number(trim(slot), 31, &n, cause)) return false;
        it->cards.push_back(uint32_t(n));
      }
      return !it->cards.empty() || fail(cause, "a module runs on at least one card");
    }
    if (field == "arena") return set_number(value, 0x40000000, &it->arena, cause);
    if (field == "program") {
      if (value.empty()) return fail(cause, "an empty program");
      it->program = value;
      return true;
    }
    if (field == "start") return starts(*it, value, cause);
    return fail(cause, "unknown key \"module." + name + "." + field + "\"");
  }

  // "<start>; <start>; ...".
  bool starts(Module& m, const std::string& value, std::string* cause) {
    m.starts.clear();
    std::stringstream list(value);
    for (std::string text; std::getline(list, text, ';');) {
      Start s;
      if (!start(trim(text), &s, cause)) return false;
      m.starts.push_back(std::move(s));
    }
    return !m.starts.empty() || fail(cause, "a start names a process");
  }

  // "<process> [once] [new] [held] [restarted] [critical] [at S.R] [args ...]".
  static bool start(const std::string& text, Start* s, std::string* cause) {
    constexpr size_t kMaxProcessName = 35;  // the start request's field
    std::stringstream words(text);
    if (!(words >> s->process)) return fail(cause, "a start names a process");
    if (s->process.size() > kMaxProcessName) return fail(cause, "a process name has at most 35 characters");
    for (std::string w; words >> w;) {
      if (w == "args") {
        for (std::string arg; words >> arg;) s->args.push_back(arg);
        break;
      }
      if (w == "at") {
        if (!at(words, s, cause)) return false;
        continue;
      }
      bool* flag = option(w, s);
      if (!flag) return fail(cause, "unknown start option \"" + w + "\"");
      *flag = true;
    }
    return true;
  }

  // "ntp.<field> = value" of the box (`field` without "ntp."), or of a card.
  bool ntp(NtpConfig& c, const std::string& field, const std::string& value, std::string* cause) {
    if (field == "server" || field == "lnh_server") {
      NtpServer s;
      if (!ntp_server(value, field == "lnh_server", &s, cause)) return false;
      c.servers.push_back(s);
      return true;
    }
    if (field.rfind("key.", 0) == 0) {
      uint32_t id;
      if (!set_number(field.substr(4), 0xFFFFFFFF, &id, cause)) return false;
      if (!id || value.empty() || value.size() > 31 || value.find_first_of(" \t") != std::string::npos)
        return fail(cause, "a key has a number above 0 and a text of 1 to 31 characters without blanks");
      c.keys[id] = value;
      return true;
    }
    if (field == "admin") {
      if (value != "enabled" && value != "disabled") return fail(cause, "ntp.admin is enabled or disabled");
      c.enabled = value == "enabled";
      return true;
    }
    if (field == "drift") {
      char* end = nullptr;
      c.drift = std::strtod(value.c_str(), &end);
      return (!value.empty() && !*end) || fail(cause, "bad number \"" + value + "\"");
    }
    if (field == "local_clock") return set_number(value, 15, &c.local_clock, cause);
    if (field == "parameters") return set_number(value, 0xFF, &c.parameters, cause);
    if (field == "time_options") return set_number(value, 0xFFFFFFFF, &c.time_options, cause);
    if (field == "debug_mask") return set_number(value, 0x1F, &c.debug_mask, cause);
    if (field == "drift_interval") return set_number(value, 0xFFFFFFFF, &c.drift_interval, cause);
    if (field == "rtc_interval") return set_number(value, 0xFFFFFFFF, &c.rtc_interval, cause);
    return fail(cause, "unknown key \"ntp." + field + "\"");
  }

  // "<source> [key <n>] [prefer] [burst] [minpoll <n>] [maxpoll <n>] [version <n>]": the source
  // an address, or a path for a link-handler server, which takes no key or version.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity): the words of a server line, one case each
  bool ntp_server(const std::string& value, bool lnh, NtpServer* s, std::string* cause) {
    std::stringstream words(value);
    std::string source;
    if (!(words >> source)) return fail(cause, "a server names its source");
    if (lnh)
      s->path = source;
    else if (!parse_ipv4(source, &s->address))
      return fail(cause, "bad address \"" + source + "\"");
    for (std::string w; words >> w;) {
      if (w == "prefer" || w == "burst") {
        (w == "prefer" ? s->prefer : s->burst) = true;
        continue;
      }
      std::string n;
      if (!(words >> n)) return fail(cause, "\"" + w + "\" takes a number");
      bool ok = w == "minpoll"           ? set_number(n, 17, &s->minpoll, cause)
                : w == "maxpoll"         ? set_number(n, 17, &s->maxpoll, cause)
                : w == "key" && !lnh     ? set_number(n, 0xFFFFFFFF, &s->key, cause)
                : w == "version" && !lnh ? set_number(n, 4, &s->version, cause)
                                         : fail(cause, "unknown server option \"" + w + "\"");
      if (!ok) return false;
    }
    return true;
  }

  bool card_ntp(const std::string& slot_text, const std::string& field, const std::string& value, std::string* cause) {
    uint64_t slot;
    return number(slot_text, 31, &slot, cause) && ntp(p_.card_ntp[uint32_t(slot)], field, value, cause);
  }

  // The "<subscriber>.<realm>" after "at".
  static bool at(std::stringstream& words, Start* s, std::string* cause) {
    unsigned subscriber, realm;
    char tail;
    std::string pair;
    if (!(words >> pair) || std::sscanf(pair.c_str(), "%u.%u%c", &subscriber, &realm, &tail) != 2 || subscriber > 255 ||
        realm > 255)
      return fail(cause, "\"at\" takes <subscriber>.<realm>, each 0-255");
    s->subscriber = uint8_t(subscriber);
    s->realm = uint8_t(realm);
    return true;
  }

  // The flag a start option sets; null for an unknown option.
  static bool* option(const std::string& w, Start* s) {
    return w == "once"        ? &s->once
           : w == "new"       ? &s->new_instance
           : w == "held"      ? &s->held
           : w == "restarted" ? &s->restarted
           : w == "critical"  ? &s->critical
                              : nullptr;
  }

  // "realm.<vSwitch>.<vRouter>.netns = yes | no", kept under its key.
  bool realm_netns(const std::string& key, const std::string& vSwitch, const std::string& vRouter,
                   const std::string& value, std::string* cause) {
    uint8_t vs, vr;
    if (!set_number(vSwitch, 255, &vs, cause) || !set_number(vRouter, 255, &vr, cause)) return false;
    if (value != "yes" && value != "no") return fail(cause, "\"" + key + "\" is yes or no, not \"" + value + "\"");
    p_.realm_netns["realm." + std::to_string(vs) + "." + std::to_string(vr) + ".netns"] = value;
    return true;
  }

  // "gated.<vSwitch>.<vRouter> = <route>; ...".
  bool gated(const std::string& vSwitch, const std::string& vRouter, const std::string& value, std::string* cause) {
    RoutedVrouter v;
    if (!set_number(vSwitch, 255, &v.vSwitch, cause) || !set_number(vRouter, 255, &v.vRouter, cause)) return false;
    std::stringstream list(value);
    for (std::string text; std::getline(list, text, ';');) {
      if (trim(text).empty()) continue;
      if (!static_route(trim(text), &v.routes.emplace_back(), cause)) return false;
    }
    auto same = [&](const RoutedVrouter& r) { return r.vSwitch == v.vSwitch && r.vRouter == v.vRouter; };
    if (std::any_of(p_.routed.begin(), p_.routed.end(), same))
      return fail(cause, "the routes of vRouter " + std::to_string(v.vSwitch) + "." + std::to_string(v.vRouter) +
                             " were given already");
    p_.routed.push_back(std::move(v));
    return true;
  }

  // "<a.b.c.d>/<length> [via <a.b.c.d>] [dev <ifIndex>]", with a next hop or an ifIndex.
  bool static_route(const std::string& text, StaticRoute* r, std::string* cause) {
    std::stringstream words(text);
    std::string prefix;
    words >> prefix;
    const size_t slash = prefix.find('/');
    uint64_t length;
    if (slash == std::string::npos || !parse_ipv4(prefix.substr(0, slash), &r->destination) ||
        !parse_number(prefix.substr(slash + 1), &length) || length > 32)
      return fail(cause, "a route starts with <a.b.c.d>/<length>, not \"" + prefix + "\"");
    r->mask = length ? ~uint32_t(0) << (32 - length) : 0;
    if (r->destination & ~r->mask)
      return fail(cause, "the destination of \"" + prefix + "\" has bits beyond its length");
    for (std::string w, arg; words >> w;) {
      if (!(words >> arg)) return fail(cause, "\"" + w + "\" takes a value");
      bool ok = w == "via"   ? parse_ipv4(arg, &r->next_hop) || fail(cause, "bad address \"" + arg + "\"")
                : w == "dev" ? set_number(arg, 0xFFFFFFFF, &r->if_index, cause)
                             : fail(cause, "unknown route option \"" + w + "\"");
      if (!ok) return false;
    }
    return r->next_hop || r->if_index || fail(cause, "a route names a next hop (via) or an ifIndex (dev)");
  }

  bool port(const std::string& name, const std::string& value, std::string* cause) {
    return set_number(value, 65535, &p_.ports[name], cause);
  }

  Profile& p_;
};

// The application manager finds each module's control process by its name,
// so in a box it runs no two modules may share that name: it would start the
// one in the other's place, without a word.
bool control_names_apart(const Profile& p, std::string* error) {
  const auto manager = [](const Module& m) { return m.name == kAppMgrModule; };
  if (std::none_of(p.modules.begin(), p.modules.end(), manager)) return true;
  std::map<std::string, const Module*> by_control;
  for (const Module& m : p.modules) {
    const std::string control = control_process_name(m.name);
    auto [first, fresh] = by_control.emplace(control, &m);
    if (!fresh)
      return *error = "modules " + first->second->name + " and " + m.name + " share the control process name \"" +
                      control + "\": module names must differ in their first 10 characters",
             false;
  }
  return true;
}

// Every module runs on a card the profile has.
bool check(const Profile& p, std::string* error) {
  if (p.system_name.empty()) return *error = "the profile names no system (system.name)", false;
  for (const Module& m : p.modules) {
    if (m.cards.empty()) return *error = "module " + m.name + " names no card (module." + m.name + ".cards)", false;
    for (uint32_t slot : m.cards)
      if (!p.card(slot))
        return *error = "module " + m.name + " runs on card " + std::to_string(slot) + ", which the profile lacks",
               false;
  }
  return control_names_apart(p, error);
}

}  // namespace

const Card* Profile::card(uint32_t slot) const {
  auto it = cards.find(slot);
  return it == cards.end() ? nullptr : &it->second;
}

const NtpConfig& Profile::ntp_of(uint32_t slot) const {
  auto it = card_ntp.find(slot);
  return it == card_ntp.end() ? ntp : it->second;
}

// Keys that name one item of a list on each of their lines.
bool is_list_key(const std::string& key) {
  for (const char* list : {"ntp.server", "ntp.lnh_server"})
    if (key == list ||
        (key.rfind("card.", 0) == 0 && key.size() > std::strlen(list) + 1 &&
         key.compare(key.size() - std::strlen(list) - 1, std::string::npos, "." + std::string(list)) == 0))
      return true;
  return false;
}

std::optional<Profile> parse_profile(const std::string& text, std::string* error) {
  Profile p;
  p.text = text;
  Reader reader(p);
  std::stringstream lines(text);
  std::map<std::string, int> seen;  // each key's line
  int number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    ++number;
    std::string line = trim(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    std::string cause;
    const std::string key = eq == std::string::npos ? "" : trim(line.substr(0, eq));
    if (eq == std::string::npos)
      cause = "no '=' in \"" + line + "\"";
    else if (auto [first, fresh] = seen.emplace(key, number); !fresh && !is_list_key(key))
      cause = "the key \"" + key + "\" was given on line " + std::to_string(first->second) + " already";
    else
      reader.line(key, trim(line.substr(eq + 1)), &cause);
    if (!cause.empty()) {
      *error = "profile line " + std::to_string(number) + ": " + cause;
      return std::nullopt;
    }
  }
  if (!check(p, error)) return std::nullopt;
  return p;
}

std::string control_process_name(const std::string& module) {
  constexpr size_t kControlNameChars = 15;
  return ("VAZI:" + module).substr(0, kControlNameChars);
}

const std::string& default_profile_text() {
  static const std::string text = kDefaultProfile;
  return text;
}

}  // namespace appmgr
