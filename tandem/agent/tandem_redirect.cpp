// The redirect-address exchange: the local map from the IP layer's rows,
// the area of every HELLO, and the peer's map from the HELLOs it sends.

#include <cstring>
#include <new>
#include <string>

#include "cairn/embmgt/em.h"
#include "ose/bytes.h"
#include "tandem/tandem_agent.h"
#include "tandem/tandem_node.h"
#include "tandem/tandem_signals.h"
#include "tandem/tandem_trace.h"

namespace tandem {
namespace {

// Exchanges redirect addresses between nodes as entries of a "vSwitch:vRouter" name and an
// address. The agent's map holds the local addresses, and a change to it sends HELLOs. To build a
// HELLO's area, getStringsLength gives the size and copyStringsToBuf fills it, with no change to
// the map in between. On the receiving side a peer resolves the names to its own indexes, updates
// its map, and notifies the services if something changed while another node is elected. The map
// can then be written into a signal.
constexpr char kVSwitchTable[] = "subscriberConfig";
constexpr char kVRouterTable[] = "realmConfig";
constexpr size_t kLocalNamePart = 63;     // characters of each name part kept
constexpr size_t kPeerNameChars = 128;    // characters of a peer's name kept
constexpr size_t kVSwitchNameChars = 65;  // the longest vSwitch part taken from the peer
constexpr size_t kNameBytes = sizeof(tandem_redirectAddr_info_t::name);

size_t entry_size(const tandem_redirectAddr_info_t& r) { return kTandemEntryOverhead + std::strlen(r.name); }

// Expands to four arguments for "%u.%u.%u.%u". The argument is evaluated four times, so it must
// have no side effects.
#define QUAD(a) (a) >> 24, (a) >> 16 & 0xff, (a) >> 8 & 0xff, (a)&0xff

}  // namespace

// ---------------------------------------------------------------------------
// The local map

bool TANDEM_Agent::addNodeRedirectAddr(uint16_t vSwitch, uint16_t vRouter, uint32_t address) {
  const uint32_t key = tandem_redirectKey(vSwitch, vRouter);
  if (auto it = redirects.find(key); it != redirects.end()) {
    // Reporting the same address again succeeds without sending HELLOs.
    if (it->second->address != address) {
      it->second->address = address;
      TANDEM_TRACE(TANDEM_DEBUG, "changing entry for %s to ipAddr 0x%x", it->second->name, address);
      sendAllHellos();
    }
    return true;
  }
  // The record enters the map only after both names are resolved. On an earlier return it is freed
  // and the map is unchanged.
  std::unique_ptr<tandem_redirectAddr_info_t> record(new (std::nothrow) tandem_redirectAddr_info_t);
  if (!record) {
    TANDEM_TRACE(TANDEM_ERR, "unable to alloc memory for redirect address 0x%x", address);
    return false;
  }
  record->vSwitch = vSwitch;
  record->vRouter = vRouter;
  record->address = address;
  const ose::PROCESS broker = cairn::em_getBrokerPid(emHandle);
  char part[64] = {};
  if (cairn::em_resolveIndex(broker, kVSwitchTable, vSwitch, 0, part) != cairn::CAIRN_SUCCESS) {
    TANDEM_TRACE(TANDEM_ERR, "unable to resolve Vswitch name for vswitch %d", vSwitch);
    return false;
  }
  std::string name = std::string(part).substr(0, kLocalNamePart) + ":";
  // Clears the vSwitch name, so that nothing of it can remain behind a shorter vRouter name.
  std::memset(part, 0, sizeof part);
  // The vRouter is looked up within its vSwitch, which is passed shifted by 8 bits: vSwitch 3
  // gives 0x300.
  if (cairn::em_resolveIndex(broker, kVRouterTable, vRouter, uint32_t(vSwitch) << 8, part) != cairn::CAIRN_SUCCESS) {
    TANDEM_TRACE(TANDEM_ERR, "unable to resolve Vrouter name for vswitch %s, vrouter %d", name.c_str(), vRouter);
    return false;
  }
  name += std::string(part).substr(0, kLocalNamePart);
  // Two parts of up to 63 characters, the ':' and the 0 byte make up to 128 bytes, which `name`
  // has to hold.
  std::memcpy(record->name, name.c_str(), name.size() + 1);
  TANDEM_TRACE(TANDEM_DEBUG, "adding entry %s, ipAddr 0x%x", record->name, address);
  redirects.emplace(key, std::move(record));
  sendAllHellos();
  return true;
}

// The pair of vSwitch and vRouter identifies the entry, so the address isn't needed to find it.
bool TANDEM_Agent::removeNodeRedirectAddr(uint16_t vSwitch, uint16_t vRouter, uint32_t) {
  auto it = redirects.find(tandem_redirectKey(vSwitch, vRouter));
  if (it == redirects.end()) {
    TANDEM_TRACE(TANDEM_ERR, "unable to find Vrouter %d to remove", vRouter);
    return false;
  }
  TANDEM_TRACE(TANDEM_DEBUG, "removing entry %s", it->second->name);
  redirects.erase(it);
  sendAllHellos();
  return true;
}

// The HELLO's length is 16 bits: the entries that would carry it past
// 65535 bytes stay out of the area.
uint16_t TANDEM_Agent::getStringsLength() const {
  size_t total = 0;
  for (const auto& [key, record] : redirects) {
    if (total + entry_size(*record) > TandemHelloMsg::kMaxArea) {
      TANDEM_TRACE(TANDEM_ERR, "no room in the HELLO for the redirect address of %s", record->name);
      // Only this entry is left out; a shorter one later in the map may still fit.
      continue;
    }
    total += entry_size(*record);
  }
  // The cast loses nothing, because the total never passes kMaxArea.
  return uint16_t(total);
}

void TANDEM_Agent::copyStringsToBuf(uint8_t* area, uint16_t length) const {
  size_t at = 0;
  for (const auto& [key, record] : redirects) {
    const size_t n = std::strlen(record->name);
    // `length` is the total from getStringsLength. An entry left out there doesn't fit here
    // either, so both calls pick the same entries and the area is filled exactly.
    if (at + kTandemEntryOverhead + n > length) continue;
    ose::put32(area, at, record->address);
    ose::put16(area, at + 4, uint16_t(n));
    // The extra byte is the terminating 0, which the receiver's walk insists on.
    std::memcpy(area + at + 6, record->name, n + 1);
    at += kTandemEntryOverhead + n;
  }
}

// ---------------------------------------------------------------------------
// The peer's map

void TANDEM_Peer::processStringsInHello(const uint8_t* area, uint16_t length) {
  // An empty area leaves the map as it is, with nothing marked or erased.
  if (length == 0) return;
  // Everything is marked stale first, the entries of this HELLO then clear the mark, and the scan
  // erases what is still stale. The area should have passed tandem_helloAreaValid: from a
  // malformed one no entry is reported, and the scan would empty the map.
  clearRedirectAddressChangeFlag();
  tandem_forEachEntry(area, length,
                      [this](uint32_t address, std::string_view name) { addPeerRedirectAddr(name, address); });
  scanRedirectAddress();
}

void TANDEM_Peer::clearRedirectAddressChangeFlag() {
  for (auto& [key, record] : redirects) record->change = kRedirectStale;
}

void TANDEM_Peer::addPeerRedirectAddr(std::string_view entryName, uint32_t address) {
  // Cuts the name at a 0 byte inside it, because the lookups below take C strings and would stop
  // there as well.
  const std::string name(entryName.substr(0, entryName.find('\0')));
  const size_t colon = name.find(':');
  if (colon > kVSwitchNameChars) {  // also without a ':' (npos)
    TANDEM_TRACE(TANDEM_ERR, "Vswitch name %s from peer is invalid", name.c_str());
    return;
  }
  // The split is at the first ':', so "a:b:c" gives the vSwitch "a" and the vRouter "b:c".
  const std::string vSwitchName = name.substr(0, colon), vRouterName = name.substr(colon + 1);
  const ose::PROCESS broker = cairn::em_getBrokerPid(agent.emHandle);
  uint32_t vSwitch = 0, vRouter = 0;
  // The sender's indexes may differ, so only names are exchanged. If a name no longer resolves,
  // its old record stays stale and the scan removes it.
  if (cairn::em_resolveName(broker, kVSwitchTable, vSwitchName.c_str(), 0, &vSwitch) != cairn::CAIRN_SUCCESS) {
    TANDEM_TRACE(TANDEM_ERR, "unable to resolve Vswitch Index for name %s", name.c_str());
    return;
  }
  if (cairn::em_resolveName(broker, kVRouterTable, vRouterName.c_str(), vSwitch << 8, &vRouter) !=
      cairn::CAIRN_SUCCESS) {
    TANDEM_TRACE(TANDEM_ERR, "unable to resolve Vrouter Index for name %s", name.c_str());
    return;
  }
  const uint32_t key = tandem_redirectKey(uint16_t(vSwitch), uint16_t(vRouter));
  if (auto it = redirects.find(key); it != redirects.end()) {
    tandem_redirectAddr_info_t& r = *it->second;
    if (r.address == address) {
      r.change = kRedirectUnchanged;
      return;
    }
    r.address = address;
    r.change = kRedirectChanged;
    TANDEM_TRACE(TANDEM_DEBUG, "changing entry for %s to ipAddr %u.%u.%u.%u", r.name, QUAD(address));
    return;
  }
  std::unique_ptr<tandem_redirectAddr_info_t> record(new (std::nothrow) tandem_redirectAddr_info_t);
  if (!record) {
    TANDEM_TRACE(TANDEM_ERR, "unable to alloc memory for redirect address %u.%u.%u.%u", QUAD(address));
    return;
  }
  // A new entry counts as changed, so the scan reports it just like a new address.
  record->change = kRedirectChanged;
  record->vSwitch = uint16_t(vSwitch);
  record->vRouter = uint16_t(vRouter);
  record->address = address;
  // Copies at most 128 characters and leaves the last byte of `name` out of the copy.
  std::memcpy(record->name, name.c_str(), std::min(name.size(), std::min(kPeerNameChars, kNameBytes - 1)));
  TANDEM_TRACE(TANDEM_DEBUG, "adding entry %s, ipAddr %u.%u.%u.%u", record->name, QUAD(address));
  redirects.emplace(key, std::move(record));
}

void TANDEM_Peer::scanRedirectAddress() {
  bool changed = false;
  for (auto it = redirects.begin(); it != redirects.end();) {
    if (it->second->change == kRedirectStale) {
      // erase returns the following element, which is why only the other path advances the
      // iterator.
      it = redirects.erase(it);
      changed = true;
      continue;
    }
    changed |= it->second->change == kRedirectChanged;
    ++it;
  }
  // One notice covers all changes of a HELLO. While the local node is the elected one nothing is
  // sent, though the map is still updated.
  if (changed && node.electedNodeId != node.id) node.redirectAddrChange();
}

// The signal must have room for kMaxEntries entries. Those beyond that are traced once and left
// out.
void TANDEM_Peer::getRedirectAddresses(ose::SIGNAL* msg) const {
  uint32_t count = 0;
  for (const auto& [key, r] : redirects) {
    if (count == TandemRedirectSig::kMaxEntries) {
      TANDEM_TRACE(TANDEM_ERR,
                   "Peer: %u, redirect address will exceed signal pool %u.%u.%u.%u for vrouter ID %u, count %d", id,
                   QUAD(r->address), r->vRouter, int(count));
      break;
    }
    // Entries are packed without gaps: the third one starts at kEntries + 2 * kEntrySize.
    const size_t at = TandemRedirectSig::kEntries + count * TandemRedirectSig::kEntrySize;
    ose::put16(msg, at + TandemRedirectSig::kEntryVSwitch, r->vSwitch);
    ose::put16(msg, at + TandemRedirectSig::kEntryVrouter, r->vRouter);
    ose::put32(msg, at + TandemRedirectSig::kEntryAddress, r->address);
    TANDEM_TRACE(TANDEM_DEBUG, "Peer: %u, got IP address %u.%u.%u.%u for vrouter ID %u", id, QUAD(r->address),
                 r->vRouter);
    ++count;
  }
  // Written last, because the number of entries is known only after the loop. An empty map gives a
  // count of 0.
  ose::put16(msg, TandemRedirectSig::kCount, uint16_t(count));
}

#undef QUAD

}  // namespace tandem
