// The "hal eth" menu: the selected agent's Ethernet ports listed,
// registered, removed, enabled and disabled, configured option by option,
// their counters read and their whole state dumped.

#include <cstring>
#include <iterator>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using l2l3::dec;
using l2l3::Field;
using l2l3::hex;
using l2l3::kEth;
using l2l3::Read;
using Config = HalEthIfConfigReq;
using Dump = HalEthIfDebugQueryReq;

// Shared by the port list and the port dump, so a new type needs adding only here. Codes above 2
// read "Unknown".
const char* port_type_text(uint32_t type) {
  switch (type) {
    case 0: return "Gigabit Ethernet";
    case 1: return "Fast Ethernet";
    case 2: return "OC48";
    default: return "Unknown";
  }
}

int hal_eth_menu_if_query(const menu_entry_s*, int count, char** words) {
  using Q = HalEthIfQuerySig;
  // The query has no fields to fill from the command line, hence the 0 and the empty list. The
  // last argument is the size of the reply up to its first entry, which the subtraction below
  // relies on.
  ose::SIGNAL* reply =
      l2l3::ask(kEth, {"query interface", HalEthIfQueryReq::kNumber, HalEthIfQueryReq::kSize, 0, {}, l2l3::kQueryTag},
                count, words, Q::kEntries);
  if (!reply) return 0;
  utils::fdprintf(1, "query interface succeeded\n");
  // The number of whole entries that fit in the reply as received. The loop stops at the smaller
  // of this and the reported count, so a count larger than the data cannot lead to reads past the
  // buffer.
  const uint32_t held = (ose::sigsize(&reply) - Q::kEntries) / Q::kEntrySize;
  const uint32_t ports = ose::get32(reply, Q::kCount);
  for (uint32_t i = 0; i < ports && i < held; ++i) {
    // An entry begins with three 32-bit words: the port id at +0, the type at +4 and the ifIndex
    // at +8. The step is kEntrySize, so entry 2 begins two entry sizes after kEntries.
    const size_t at = Q::kEntries + Q::kEntrySize * i;
    utils::fdprintf(1, "  port %u: portid (%u), porttype (%s), ifindex (0x%0X)\n", i, ose::get32(reply, at),
                    port_type_text(ose::get32(reply, at + 4)), ose::get32(reply, at + 8));
  }
  ose::free_buf(&reply);
  return 0;
}

// The last number in each row follows the order of the command's arguments: the port id comes
// first, in decimal, and the ifIndex second, in hex.
constexpr Field kRegFields[] = {{HalEthIfRegReq::kPortId, 4, Read::Dec, 0},
                                {HalEthIfRegReq::kIfIndex, 4, Read::Hex, 1}};
// The requests that hold the ifIndex only, in the menu's 32 bytes.
constexpr Field kIfIndexFields[] = {{HalEthIfEnableReq::kIfIndex, 4, Read::Hex, 0}};
// Used by dereg, enable and disable. The statistics and dump commands reuse the field above but
// pass the sizes of their own requests.
constexpr ose::OSBUFSIZE kIfIndexRequestSize = 32;

// Two words are required, one for each row of kRegFields. Like its neighbours it returns 0
// whatever the outcome, leaving the report to l2l3::run.
int hal_eth_menu_if_reg(const menu_entry_s*, int count, char** words) {
  l2l3::run(kEth, {"reg interface", HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, 2, kRegFields, l2l3::kRegisterTag},
            count, words);
  return 0;
}
// The ifIndex offset comes from the enable request, so this command depends on the deregister
// request having the field in the same place.
int hal_eth_menu_if_dereg(const menu_entry_s*, int count, char** words) {
  l2l3::run(kEth, {"dereg interface", HalEthIfDeregReq::kNumber, kIfIndexRequestSize, 1, kIfIndexFields}, count, words);
  return 0;
}
// Enable and disable use one request layout and differ only in the signal number, so a layout
// change affects both.
int hal_eth_menu_if_enable(const menu_entry_s*, int count, char** words) {
  l2l3::run(kEth, {"enable interface", HalEthIfEnableReq::kEnable, kIfIndexRequestSize, 1, kIfIndexFields}, count,
            words);
  return 0;
}
int hal_eth_menu_if_disable(const menu_entry_s*, int count, char** words) {
  l2l3::run(kEth, {"disable interface", HalEthIfEnableReq::kDisable, kIfIndexRequestSize, 1, kIfIndexFields}, count,
            words);
  return 0;
}

// ---------------------------------------------------------------------------
// Configuration

enum class Value { Byte, Word, Mac, Unread, Mirrored };
// One row drives three steps of the config command: name is matched against the typed word, at and
// value tell store where and how to write, and bit marks the item as present in the request and as
// failed in the reply.
struct Option {
  const char* name;
  size_t at;
  Value value;
  uint32_t bit;
  const char* failed;  // the failed-option report's line
};
// Sent for the operator's record: the agent does not act on it.
constexpr uint32_t kRemoteFaultItem = 0x1000;
// In the failed-option report's order; eth_tte has no field.
constexpr Option kOptions[] = {
    {"duplex", Config::kDuplex, Value::Byte, Config::kDuplexItem, "  duplex failed\n"},
    {"pmac", Config::kPortMac, Value::Mac, Config::kPortMacItem, "  port mac failed\n"},
    {"rmac", Config::kRouterMac, Value::Mac, Config::kRouterMacItem, "  rtr mac failed\n"},
    {"pause", Config::kHonorPause, Value::Byte, Config::kPauseItem, "  pause failed\n"},
    {"jumbo", Config::kJumbo, Value::Byte, Config::kJumboItem, "  jumbo failed\n"},
    {"autoneg", Config::kAutoneg, Value::Byte, Config::kAutonegItem, "  autoneg failed\n"},
    {"speed", Config::kSpeed, Value::Byte, Config::kSpeedItem, "  speed failed\n"},
    {"mode", Config::kMode, Value::Byte, Config::kModeItem, "  mode failed\n"},
    {"brouter", Config::kBrouter, Value::Byte, Config::kBrouterItem, "  brouter failed\n"},
    {"sa_lkp", Config::kSaLookup, Value::Byte, Config::kSaLookupItem, "  sa lkup failed\n"},
    {"sa_lkp_flt", Config::kSaLookupFilter, Value::Byte, Config::kSaLookupFilterItem, "  sa lkp filter failed\n"},
    {"ing_flt", Config::kIngressFilter, Value::Byte, Config::kIngressFilterItem, "  ing filter failed\n"},
    {"rem_fault", Config::kRemoteFault, Value::Byte, kRemoteFaultItem, "  rem fault failed\n"},
    {"priority", Config::kUntaggedPriority, Value::Byte, Config::kPriorityItem, "  priority failed\n"},
    {"def_vlan", Config::kDefaultVlan, Value::Word, Config::kDefaultVlanItem, "  def vlan failed\n"},
    {"ignore", Config::kIgnoreVlanTag, Value::Byte, Config::kIgnoreItem, "  ignore tag failed\n"},
    {"eth_tte", 0, Value::Unread, Config::kEthTteItem, "  ethernet TTE failed\n"},
    {"observing", Config::kObserving, Value::Byte, Config::kObservingItem, "  observing port failed\n"},
    {"mirrored", Config::kObservingIfIndex, Value::Mirrored, Config::kMirroredItem, "  mirrored port failed\n"},
};
// Duplex, pause and autoneg are always sent, as 0 unless given.
constexpr uint32_t kAlwaysSent = Config::kDuplexItem | Config::kPauseItem | Config::kAutonegItem;

// Writes one value in the form its option asks for. It does not touch the item mask; the caller
// adds the option's bit after this returns.
void store(ose::SIGNAL* sig, const Option& option, const char* word) {
  switch (option.value) {
    // Just the low 8 bits of the number are kept, so the value is not limited to the 0 or 1 shown
    // in the help.
    case Value::Byte: ose::put8(sig, option.at, uint8_t(dec(word))); break;
    case Value::Word: ose::put32(sig, option.at, dec(word)); break;
    // The address is converted straight into the signal, with no temporary copy, so option.at must
    // have room for a whole MAC address.
    case Value::Mac: char_to_macaddr(word, reinterpret_cast<uint8_t*>(sig) + option.at); break;
    // There is no field to write. The option still takes a value word on the command line, but
    // only its bit reaches the agent.
    case Value::Unread: break;
    case Value::Mirrored: {
      // One word sets three fields: a nonzero observer ifIndex is stored and turns on mirroring in
      // both directions, while 0 clears the index and both flags.
      const uint32_t observer = hex(word);
      ose::put32(sig, option.at, observer);
      ose::put8(sig, Config::kMirrorTx, observer != 0);
      ose::put8(sig, Config::kMirrorRx, observer != 0);
      break;
    }
  }
}

// Compares whole names, which keeps "sa_lkp" and "sa_lkp_flt" apart. The pointer returned is into
// the static table and needs no release; null means an unknown option.
const Option* option_named(const char* word) {
  for (const Option& option : kOptions)
    if (std::strcmp(option.name, word) == 0) return &option;
  return nullptr;
}

// This text is separate from kOptions, so an option added to the table has to be added here by
// hand. The help is in its own order, because the table's order is that of the failure report.
void print_config_help() {
  static constexpr const char* kLines[] = {
      "config <ifIndex> [<option> [<value>]] ...\n",
      " options      value\n",
      " -------      -----\n",
      " autoneg      0|1\n",
      " brouter      0|1\n",
      " def_vlan     <VLAN ID>\n",
      " duplex       0|1\n",
      " eth_tte      1\n",
      " jumbo        0|1\n",
      " ignore       0|1\n",
      " ing_flt      0|1\n",
      " mirrored     0|<observingifIndex>\n",
      " mode         0|1\n",
      " observing    0|1\n",
      " pause        0|1\n",
      " pmac         <mac address>\n",
      " priority     <default priority>\n",
      " rem_fault    0|1\n",
      " rmac         <mac address>\n",
      " sa_lkp       0|1\n",
      " sa_lkp_flt   0|1\n",
      " speed        0|1\n",
  };
  for (const char* line : kLines) utils::fdprintf(1, "%s", line);
}

int hal_eth_menu_if_config(const menu_entry_s*, int count, char** words) {
  // Must come before words[0] is read, which needs at least one word.
  if (!l2l3::enough(kEth, count, 1)) return 0;
  // Handled before a request is allocated, so this path has nothing to free. It also means that
  // "help" is not tried as an ifIndex.
  if (std::strcmp(words[0], "help") == 0) {
    print_config_help();
    return 0;
  }
  ose::SIGNAL* sig = l2l3::request(kEth, Config::kNumber, Config::kSize, l2l3::kTag);
  if (!sig) return 0;
  ose::put32(sig, Config::kIfIndex, hex(words[0]));
  // The mask starts with the three items that go out in every request. Changing just the speed
  // therefore also sends duplex, pause and autoneg, so an operator who wants them kept has to give
  // them again.
  uint32_t valid = kAlwaysSent;
  // Takes the words after the ifIndex in pairs. For "10 speed 1 mode 0" count is 5, and i is 1 for
  // speed and 3 for mode. An option at the end with no value is not looked at.
  for (int i = 1; i < count - 1; i += 2) {
    const Option* option = option_named(words[i]);
    if (!option) {
      utils::fdprintf(1, "invalid arg %s.\n", words[i]);
      // One unknown name cancels the complete request, including options already stored. It has
      // not been sent yet, so it must be freed here.
      ose::free_buf(&sig);
      return 0;
    }
    store(sig, *option, words[i + 1]);
    // An option given twice sets the same bit again and overwrites its field, so the last value is
    // the one sent.
    valid |= option->bit;
  }
  // Written after the loop, when the mask is complete. A field stored without its bit here would
  // not be marked as present in the request.
  ose::put32(sig, Config::kItems, valid);
  // The request is passed on by address, and the paths after this one free only the reply.
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "config interface failed: receive timeout\n");
    return 0;
  }
  if (const uint8_t status = ose::get8(reply, HalHeader::kStatus); status != HalHeader::kStatusOk) {
    utils::fdprintf(1, "config interface failed: rc = %u\n", status);
    // The mask of failed items takes four bytes, so it is read only if the reply extends that far.
    // For a shorter refusal it counts as 0, and just the return code is printed.
    const uint32_t failed =
        ose::sigsize(&reply) >= Config::kFailedItems + 4 ? ose::get32(reply, Config::kFailedItems) : 0;
    // Prints a line for each failed item in table order. If the mask holds the speed and mode
    // bits, the speed line comes first and the mode line second.
    for (const Option& option : kOptions)
      if (failed & option.bit) utils::fdprintf(1, "%s", option.failed);
  } else {
    utils::fdprintf(1, "config interface succeeded\n");
  }
  ose::free_buf(&reply);
  return 0;
}

// ---------------------------------------------------------------------------
// Counters and the port dump

// One leaf of the counters: its request, the heading of its reply and the
// counters' names in their order from +32, right-aligned in `width`.
void show_counters(ose::SIGSELECT number, ose::OSBUFSIZE size, const char* heading, const char* const* names,
                   size_t counters, int width, int count, char** words) {
  // The size passed last covers the counters' offset plus 4 bytes for each name, which is what the
  // loop below reads. A names list longer than the agent's record would therefore ask for more
  // than the reply holds.
  ose::SIGNAL* reply = l2l3::ask(kEth, {"query interface", number, size, 1, kIfIndexFields}, count, words,
                                 ose::OSBUFSIZE(HalEthIfQueryRxStatsSig::kCounters + 4 * counters));
  if (!reply) return;
  // The heading serves as the format string and must contain exactly one conversion for a 32-bit
  // value, the ifIndex. The index is read at the receive request's offset for both kinds of
  // statistics.
  utils::fdprintf(1, heading, ose::get32(reply, HalEthIfQueryRxStatsReq::kIfIndex));
  utils::fdprintf(1, "---------------------------------------\n");
  // Names and counters are paired by position alone, so inserting or removing a name shifts the
  // label of every counter after it.
  for (size_t i = 0; i < counters; ++i)
    utils::fdprintf(1, "%*s: %u\n", width, names[i], ose::get32(reply, HalEthIfQueryRxStatsSig::kCounters + 4 * i));
  ose::free_buf(&reply);
}

int hal_eth_menu_if_rstats(const menu_entry_s*, int count, char** words) {
  // 21 names, so the counters take 84 bytes of the reply. The width of 12 passed below is the
  // length of the longest name, r_pause_time.
  static constexpr const char* kNames[] = {
      "r_short", "r_fragment", "r_s64",    "r_s127",       "r_s255",    "r_s511",      "r_s1023",
      "r_s1518", "r_long",     "r_jabber", "r_bad_crc",    "r_unicast", "r_broadcast", "r_multicast",
      "r_total", "r_error",    "r_pause",  "r_pause_time", "r_octet",   "r_overrun",   "r_jumbo",
  };
  show_counters(HalEthIfQueryRxStatsReq::kNumber, HalEthIfQueryRxStatsReq::kSize,
                "Receive statistics for interface 0x%08X:\n", kNames, std::size(kNames), 12, count, words);
  return 0;
}

int hal_eth_menu_if_xstats(const menu_entry_s*, int count, char** words) {
  // 24 names, so the counters take 96 bytes. Names such as x_coll_single have 13 letters, hence a
  // column one wider than for the receive counters.
  static constexpr const char* kNames[] = {
      "x_short",       "x_runt",       "x_s64",       "x_s127",     "x_s255",        "x_s511",
      "x_s1023",       "x_s1518",      "x_long",      "x_jabber",   "x_x_coll_late", "x_coll_total",
      "x_coll_single", "x_coll_multi", "x_deferral",  "x_underrun", "x_bad_crc",     "x_coll_excess",
      "x_unicast",     "x_broadcast",  "x_multicast", "x_octet",    "x_jumbo",       "x_abort",
  };
  show_counters(HalEthIfQueryTxStatsReq::kNumber, HalEthIfQueryTxStatsReq::kSize,
                "Transmit statistics for interface 0x%08X:\n", kNames, std::size(kNames), 13, count, words);
  return 0;
}

// Only 1 counts as enabled; any other value, not just 0, prints as "Disabled".
const char* enabled(uint8_t value) { return value == 1 ? "Enabled" : "Disabled"; }

// Prints six bytes in the order they are stored. The label width of 23 matches the other lines of
// the port block, so the colons line up.
void print_mac(const char* label, const uint8_t* mac) {
  utils::fdprintf(1, "%23s: (%02X:%02X:%02X:%02X:%02X:%02X)\n", label, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// The codes are an enumeration, not a rate: 0, 1 and 2 stand for 10, 100 and 1000 Mb/s.
const char* speed_text(uint8_t speed) {
  switch (speed) {
    case 0: return "10 Mb/s";
    case 1: return "100 Mb/s";
    case 2: return "1 Gb/s";
    default: return "UNKN";
  }
}

// Describes the IP encapsulation field of a port block; codes above 3 print as "UNKN".
const char* encaps_text(uint8_t encaps) {
  switch (encaps) {
    case 0: return "EII";
    case 1: return "SAP";
    case 2: return "SNAP";
    case 3: return "Eth-attached TTE";
    default: return "UNKN";
  }
}

// One block of settings of the port dump, at `base` of the reply.
void print_port_block(ose::SIGNAL* reply, size_t base) {
  // The Dump offsets used below are relative to this pointer, which is why one function can print
  // both blocks of the reply.
  const auto* b = reinterpret_cast<const uint8_t*>(reply) + base;
  // The three lambdas differ in form only: text in brackets, a number in brackets and a bare
  // number. All right-align the label in 23 columns.
  const auto line = [](const char* label, const char* text) { utils::fdprintf(1, "%23s: (%s)\n", label, text); };
  const auto number = [](const char* label, uint32_t value) { utils::fdprintf(1, "%23s: (%u)\n", label, value); };
  const auto bare = [](const char* label, uint32_t value) { utils::fdprintf(1, "%23s: %u\n", label, value); };
  line("Duplex", b[Dump::kDuplex] == 1 ? "Full" : "Half");
  print_mac("Port MAC", b + Dump::kPortMac);
  print_mac("Router MAC", b + Dump::kRouterMac);
  line("Honor Pause", enabled(b[Dump::kHonorPause]));
  line("Jumbo Frame", enabled(b[Dump::kJumbo]));
  line("Autoneg", enabled(b[Dump::kAutoneg]));
  line("Speed", speed_text(b[Dump::kSpeed]));
  // Tests for 0, unlike the enabled lines, so any nonzero mode is shown as loopback.
  line("Mode", b[Dump::kMode] == 0 ? "Normal" : "Loopback");
  const uint16_t context = ose::get16(b, Dump::kIngressContext);
  // The same value is printed twice, in hex and in decimal, so a context of 16 appears as
  // 0x0010:16.
  utils::fdprintf(1, "%23s: (0x%04X:%u)\n", "Ingress Context", context, context);
  bare("Unicast Queue Base", ose::get32(b, Dump::kUnicastQBase));
  bare("Unicast Max Queue Index", ose::get32(b, Dump::kUnicastMaxQ));
  bare("Multicast Queue Base", ose::get32(b, Dump::kMulticastQBase));
  bare("Mcast Max Queue Index", ose::get32(b, Dump::kMulticastMaxQ));
  line("IP Enabled", enabled(b[Dump::kIpEnable]));
  line("IP IF Encaps", encaps_text(b[Dump::kIpEncaps]));
  number("IP MTU", ose::get32(b, Dump::kIpMtu));
  number("IP Realm", ose::get32(b, Dump::kIpRealm));
  number("IP Subscriber", b[Dump::kIpSubscriber]);
  utils::fdprintf(1, "%23s: (0x%04X)\n", "VRRP active mask", ose::get32(b, Dump::kVrrpMask));
  line("Brouter Enabled", enabled(b[Dump::kBrouter]));
  line("SA Lkp Enabled", enabled(b[Dump::kSaLookup]));
  // Describes what happens to a frame whose source address lookup fails, so it is a choice between
  // two actions and not an on or off setting.
  line("SA Lkp Fail Action", b[Dump::kSaLookupFilter] == 1 ? "Filter" : "Forward");
  line("Ingress Flt Enabled", enabled(b[Dump::kIngressFilter]));
  number("Untagged Priority", b[Dump::kUntaggedPriority]);
  number("Default VLAN", ose::get32(b, Dump::kDefaultVlan));
  line("Ignore VLAN tag Enabled", enabled(b[Dump::kIgnoreVlanTag]));
  line("Observing Port Enable", enabled(b[Dump::kObserving]));
  line("Mirrored TX Port Enable", enabled(b[Dump::kMirrorTx]));
  line("Mirrored RX Port Enable", enabled(b[Dump::kMirrorRx]));
  utils::fdprintf(1, "%23s: 0x%08X\n", "Observing Port", ose::get32(b, Dump::kObservingIfIndex));
}

const char* port_state_text(uint32_t state) {
  // The position is the state code: 2 gives "Enabled" and 5 gives "Disabling". The size check
  // turns 6 and above into "Unknown" instead of reading past the table.
  static constexpr const char* kStates[] = {"Down", "Unregistered", "Enabled", "Disabled", "Enabling", "Disabling"};
  return state < std::size(kStates) ? kStates[state] : "Unknown";
}

const char* dmu_text(uint32_t dmu) {
  // Indexed by the DMU id in the same way, with 0 for DMU_A and 3 for DMU_D.
  static constexpr const char* kDmus[] = {"DMU_A", "DMU_B", "DMU_C", "DMU_D"};
  return dmu < std::size(kDmus) ? kDmus[dmu] : "Unknown";
}

int hal_eth_menu_if_dbgquery(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "invalid number of args");
    return 0;
  }
  // Dump::kSize is given both as the request's size and as the last argument, the size of the
  // reply, because the fixed offsets read below reach through both port blocks.
  ose::SIGNAL* reply =
      l2l3::ask(kEth, {"debug query interface", Dump::kNumber, Dump::kSize, 1, kIfIndexFields, l2l3::kQueryTag}, count,
                words, Dump::kSize);
  if (!reply) return 0;
  // Kept in a variable because it is printed twice, in hex and in decimal.
  const uint32_t handle = ose::get32(reply, Dump::kIfHandle);
  utils::fdprintf(1, "debug query interface succeeded:\n-------------------------------------\n");
  utils::fdprintf(1, "Port ID: (%u)\nDMU: (%s)\nSubport: (%u)\nNP:  (%u)\nIfIndex: (0x%08X)\nIfHandle: (0x%08X:%u)\n",
                  ose::get32(reply, Dump::kPortId), dmu_text(ose::get32(reply, Dump::kDmuId)),
                  ose::get32(reply, Dump::kPortNumber), ose::get32(reply, Dump::kTargetBlade),
                  ose::get32(reply, Dump::kQueryIfIndex), handle, handle);
  utils::fdprintf(1, "Port Type: (%s)\nPort State: (%s)\n", port_type_text(ose::get32(reply, Dump::kPortType)),
                  port_state_text(ose::get32(reply, Dump::kIfState)));
  constexpr const char* kRule = "========================================\n";
  utils::fdprintf(1, "Admin Configuration:\n%s", kRule);
  // The requested and the applied settings are printed with the same labels in the same order, so
  // a difference between the configuration and the port's actual operation can be found line by
  // line.
  print_port_block(reply, Dump::kRequested);
  utils::fdprintf(1, "Oper Configuration:\n%s", kRule);
  print_port_block(reply, Dump::kApplied);
  // Freed after both blocks are printed, since print_port_block reads directly from the reply and
  // copies nothing.
  ose::free_buf(&reply);
  return 0;
}

// Submenu of "stats"; both handlers end in show_counters and differ in the request, the heading
// and the list of names.
const menu_entry_s halEthStatsMenu[] = {
    {"rcv", nullptr, "<ifindex:hex>; receive stats", hal_eth_menu_if_rstats},
    {"xmit", nullptr, "<ifindex:hex>; transmit stats", hal_eth_menu_if_xstats},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// "stats" is the one entry with a submenu instead of a handler. The help texts show the number
// base of each argument: the port id is read in decimal and the ifIndex in hex.
const menu_entry_s halEthMenu[] = {
    {"query", nullptr, "query what ethernet ports are on this agent", hal_eth_menu_if_query},
    {"reg", nullptr, "<portid:dec> <ifindex:hex>; register interface", hal_eth_menu_if_reg},
    {"dereg", nullptr, "<ifindex:hex>; dereg interface", hal_eth_menu_if_dereg},
    {"config", nullptr, "<ifindex:hex> [<option> [<value>]] ...; configure interface, use 'config help' for help",
     hal_eth_menu_if_config},
    {"disable", nullptr, "<ifindex:hex>; disable interface", hal_eth_menu_if_disable},
    {"enable", nullptr, "<ifindex:hex>; enable interface", hal_eth_menu_if_enable},
    {"stats", halEthStatsMenu, "interface statistics", nullptr},
    {"dbgquery", nullptr, "<ifindex:hex>; get debug info about port", hal_eth_menu_if_dbgquery},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
