/*
 * Decides whether an SNMPv1 or SNMPv2c message may run, and under which request environment. The
 * incoming ProcessMsg reads the community, has authenticate() check it and the source against the
 * community and target tables, then finds the configured user and checks that user's own address
 * rule. Only when all of this passes does it build the environment and the profile that holds it.
 * The outgoing ProcessMsg writes the community back from that profile. Each lookup opens its own
 * table iterator, and no state is kept between messages.
 */
#include "cairn/snmp/security/community.h"

#include <cstring>
#include <memory>
#include <optional>

#include "cairn/smdb/cairn_env.h"
#include "cairn/snmp/security/agent_services.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/snmp_events.h"
#include "ose/bytes.h"

namespace cairn {

namespace {

// The fields read, by table.
constexpr unsigned kCommunityName = 1;  // snmpCommunity
constexpr unsigned kTransportTag = 5;   // snmpCommunity
constexpr unsigned kTargetName = 0;     // snmpTargetAddr, and the key of snmpTargetAddrExt
constexpr unsigned kTargetAddress = 2;  // snmpTargetAddr: 6 octets
constexpr unsigned kTargetTagList = 3;  // snmpTargetAddr
constexpr unsigned kTargetMask = 1;     // snmpTargetAddrExt: 6 octets to be used
constexpr size_t kUdpAddressBytes = sizeof(UdpAddress::octet);

// Lays the source out as 6 octets, the IPv4 address in 0 to 3 and the port in 4 and 5, which is
// the layout the target addresses and masks are compared in.
UdpAddress sourceOf(const snmpTransportMap& transport) {
  UdpAddress source;
  ose::put32(source.octet, 0, transport.MsgAddress());
  ose::put16(source.octet, 4, transport.MsgPort());
  return source;
}

// Whether the tag list (RFC 3413: tags separated by blanks, tabs, carriage
// returns and line feeds) holds `tag`.
bool listsTag(const std::string& list, const std::string& tag) {
  static const char kDelimiters[] = " \t\r\n";
  for (size_t at = list.find_first_not_of(kDelimiters); at != std::string::npos;) {
    const size_t end = list.find_first_of(kDelimiters, at);
    // Compares a whole tag, not a prefix. For the list "ab abc" and the tag "abc", the first pass
    // compares "ab" and fails, the second starts at 3, finds no further delimiter and matches the
    // rest. An empty tag matches nothing, since the pieces compared are never empty.
    if (list.compare(at, end == std::string::npos ? std::string::npos : end - at, tag) == 0) return true;
    at = end == std::string::npos ? end : list.find_first_not_of(kDelimiters, end);
  }
  return false;
}

// Holds copies of the fields, so they outlive the iterator that firstTargetWith destroys when it
// returns.
struct Target {
  std::string name;
  std::string address;  // the field's octets
};

// The first target address, in table order, whose tag list holds `tag`.
std::optional<Target> firstTargetWith(const std::string& tag) {
  std::unique_ptr<smdb_iterator> targets = snmpTableIterator("snmpTargetAddr");
  while (targets && targets->next()) {
    if (listsTag(fieldText(targets->row(), kTargetTagList), tag))
      return Target{fieldText(targets->row(), kTargetName), fieldText(targets->row(), kTargetAddress)};
  }
  return std::nullopt;
}

// The target's mask when its extension row has one of exactly 6 octets.
std::optional<std::string> maskOf(const std::string& target) {
  std::unique_ptr<smdb_iterator> ext = snmpTableIterator("snmpTargetAddrExt");
  if (!ext) return std::nullopt;
  const smdb_bytes key(reinterpret_cast<const unsigned char*>(target.data()), int(target.size()), false);
  if (!ext->row().fromBytes(kTargetName, key) || !ext->get()) return std::nullopt;
  std::string mask = fieldText(ext->row(), kTargetMask);
  // A mask of another length counts as no mask, and the caller then compares all 6 octets, port
  // included.
  if (mask.size() != kUdpAddressBytes) return std::nullopt;
  return mask;
}

// Bits that are 0 in the mask are ignored: under 0xf0, octets 0x12 and 0x1f both become 0x10 and
// match. A mask whose last two octets are 0 therefore accepts any source port.
bool sameUnderMask(const std::string& address, const UdpAddress& source, const std::string& mask) {
  if (address.size() != kUdpAddressBytes) return false;
  for (size_t i = 0; i < kUdpAddressBytes; ++i) {
    // Plain char may be signed; the casts keep an octet such as 0x80 at 128 rather than -128, so
    // that it compares equal to the unsigned source octet.
    const auto m = uint8_t(mask[i]);
    if ((uint8_t(address[i]) & m) != (source.octet[i] & m)) return false;
  }
  return true;
}

// The length test must come first, because memcmp reads 6 octets from the string.
bool sameAddress(const std::string& address, const UdpAddress& source) {
  return address.size() == kUdpAddressBytes && std::memcmp(address.data(), source.octet, kUdpAddressBytes) == 0;
}

// Serves both refusals in ProcessMsg, the community's and the user's address, so the two are
// counted and reported alike.
void refuseSource(snmpStats::Type& outcome) {
  IncrementSnmpStat(snmpStats::IncomingBadCommunityNames);
  IncrementSnmpStat(snmpStats::UnKwnSecUserName);
  outcome = snmpStats::UnKwnSecUserName;
}

}  // namespace

bool snmpCommunitySecModel::authenticate(const std::string& community, const UdpAddress& source) {
  std::unique_ptr<smdb_iterator> communities = snmpTableIterator("snmpCommunity");
  while (communities && communities->next()) {
    if (fieldText(communities->row(), kCommunityName) != community) continue;
    const std::string tag = fieldText(communities->row(), kTransportTag);
    if (tag.empty()) return true;
    const std::optional<Target> target = firstTargetWith(tag);
    if (!target) return false;
    if (const std::optional<std::string> mask = maskOf(target->name))
      return sameUnderMask(target->address, source, *mask);
    if (sameAddress(target->address, source)) return true;
  }
  return false;
}

void snmpCommunitySecModel::ProcessMsg(asn1istream& in, snmpTransportMap& transport, snmpStats::Type& outcome,
                                       refp<snmpSecProfile>& sec, refp<snmpMsgProfile>&) {
  asnObj value;
  in >> value;
  // A value that decodes but has the wrong type is turned into a stream failure, so one branch
  // handles both cases.
  if (value.type() != STRING) in.setstate(asn1_stream_state::failbit);
  if (in.fail()) {
    IncrementSnmpStat(snmpStats::InAsnParseErrs);
    outcome = snmpStats::InAsnParseErrs;
    return;
  }
  // Built from pointer and length, so a zero octet inside the community does not cut it short.
  const std::string community(reinterpret_cast<const char*>(value.data()), value.length());
  if (!authenticate(community, sourceOf(transport))) {
    refuseSource(outcome);
    return;
  }
  const std::unique_ptr<smdb_iterator> user = configuredUser(value, kCommunityMethod);
  if (!user) {
    loadmod::genevent(&snmpevt_improperly_cfg_user);
    outcome = snmpStats::SilentEngineDrops;
    // This path hands back a profile although the message is dropped; the parse failure and the
    // two refusals leave sec as the caller passed it.
    sec = new snmpSecProfile;
    sec->flags = 0;
    return;
  }
  if (!srcAddressOk(transport, *user)) {
    refuseSource(outcome);
    return;
  }
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
  setupProfile(transport, *user, env, value, "community");
  // The profile takes its own reference to the environment, which therefore outlives the local
  // env.
  sec = new snmpSecProfile(asnStrObj<unsigned char, 4>(value.data(), value.length()), modelNumber,
                           snmpSecProfile::noAuthNoPriv, env.get());
}

// The profile must not be null: it is dereferenced without a test, and it is the only input the
// output depends on.
void snmpCommunitySecModel::ProcessMsg(snmpStats::Type&, const snmpSecProfile* sec, asn1ostream& out, snmpPdu*,
                                       snmpContext*) {
  out << *sec;
}

}  // namespace cairn
