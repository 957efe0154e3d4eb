// The driver over the NP model: the IP forwarding calls, answered as the
// NPs would, and the IP items of the ports' configuration.

#include <algorithm>
#include <cstring>

#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

// The most records one request may carry.
constexpr uint32_t kMaxRecords = 4096;
// The answer records, by call.
constexpr uint32_t kRouteDone = 16, kArpDone = 24, kRouteAnswer = 152, kArpAnswer = 48, kParmsDone = 4,
                   kCounterAnswer = 24, kGenericAnswer = 20;

// Where a call's records carry the prefix length: the entries at 4, the
// key records at 0.
bool prefix_length_at(NpddCall call, uint32_t* offset) {
  switch (call) {
    case NpddCall::ipps_add_ucForwardingEntry:
    case NpddCall::ipps_update_ucForwardingEntry: *offset = 4; return true;
    case NpddCall::ipps_delete_ucForwardingEntry:
    case NpddCall::ipps_query_ucForwardingEntry: *offset = 0; return true;
    default: return false;
  }
}

// A route's completion: realm, prefix length, address, code.
void route_done(uint8_t* a, uint16_t realm, uint16_t length, uint32_t address, uint8_t code) {
  ose::put16(a, 0, realm);
  ose::put16(a, 4, length);
  ose::put32(a, 8, address);
  a[12] = code;
}

// An ARP entry's completion: realm, interface handle, address, code.
void arp_done(uint8_t* a, const uint8_t* record, uint8_t code) {
  std::memcpy(a, record, 12);
  a[12] = code;
}

// The answer to a route query: the key asked, the entry found (prefix
// length and address at 8 and 12, its counter, out-interface and next-hop
// fields, context and flags at the entry's offsets), the code and the realm.
void route_answer(uint8_t* a, const uint8_t* key, const NpRoute* route, uint8_t code) {
  std::memcpy(a, key, 8);
  a[16] = code;
  ose::put16(a, 148, key[8]);
  if (!route) return;
  ose::put16(a, 8, route->length);
  ose::put32(a, 12, route->address);
  ose::put32(a, 20, route->noCounter);
  ose::put32(a, 24, route->counterIndex);
  ose::put32(a, 32, route->outHandle);
  ose::put32(a, 36, route->nextHop);
  ose::put16(a, 40, route->context);
  ose::put16(a, 42, route->flags);
}

// The answer to an ARP query: realm, address, code, MAC, interface handle.
void arp_answer(uint8_t* a, const uint8_t* key, const NpArp* arp, uint8_t code) {
  ose::put16(a, 0, ose::get16(key, 0));
  ose::put32(a, 4, ose::get32(key, 8));
  a[8] = code;
  if (arp) std::memcpy(a + 9, arp->mac, sizeof arp->mac);
  ose::put32(a, 16, ose::get32(key, 4));
}

uint8_t found_code(bool found) { return found ? NP_CC_SUCCESS : NP_CC_NO_ENTRY_TO_READ_OR_UPDATE; }

void put_value(uint8_t* a, uint64_t value) {
  ose::put32(a, 12, uint32_t(value >> 32));
  ose::put32(a, 16, uint32_t(value));
}

// The configuration items the forwarding reads.
constexpr uint16_t kItemUnicastMac = 9, kItemIpOpened = 14, kItemIngressContext = 21, kItemRealm = 68;
constexpr uint32_t kItemValue = 4;

}  // namespace

uint32_t NpModelDriver::ipps(const NpddRequest& request) {
  const uint32_t size = npdd_call_info(request.call).recordBytes;
  if (!request.header || !request.records || request.count == 0 || request.count > kMaxRecords ||
      request.bytes < request.count * size)
    return NP_RC_BADPARMS;
  if (uint32_t at = 0; prefix_length_at(request.call, &at))
    for (uint32_t i = 0; i < request.count; ++i)
      if (ose::get16(request.records, i * size + at) > 32) return NP_RC_IPPS_BAD_PREFIX_LENGTH;
  return eachTarget(request, [&](uint32_t np) { return ippsAnswer(np, request); });
}

NpModelDriver::Answer NpModelDriver::ippsAnswer(uint32_t np, const NpddRequest& request) {
  NpDevice* device = devices_[np];
  const uint32_t size = npdd_call_info(request.call).recordBytes;
  const uint16_t count = uint16_t(request.count);
  uint8_t code = NP_CC_SUCCESS;
  // An update only replaces an entry the NP holds.
  const bool update =
      request.call == NpddCall::ipps_update_ucForwardingEntry || request.call == NpddCall::ipps_update_arpEntry;
  // Each record answered at `bytes` per record; the first failure is the
  // upcall's code.
  auto each = [&](uint32_t bytes, auto&& fill) {
    std::vector<uint8_t> data(size_t(bytes) * count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t c = fill(request.records + i * size, data.data() + i * bytes);
      if (code == NP_CC_SUCCESS) code = c;
    }
    return Answer(std::move(data), count, code);
  };
  switch (request.call) {
    case NpddCall::ipps_add_ucForwardingEntry:
    case NpddCall::ipps_update_ucForwardingEntry:
      return each(kRouteDone, [&](const uint8_t* r, uint8_t* a) {
        const uint8_t c = np_ipps_add_route(device, np_ipps_route_of(r), update);
        route_done(a, ose::get16(r, 0), ose::get16(r, 4), ose::get32(r, 8), c);
        return c;
      });
    case NpddCall::ipps_delete_ucForwardingEntry:
      return each(kRouteDone, [&](const uint8_t* r, uint8_t* a) {
        const uint8_t c = np_ipps_delete_route(device, r[8], ose::get32(r, 4), uint8_t(ose::get16(r, 0)));
        route_done(a, r[8], ose::get16(r, 0), ose::get32(r, 4), c);
        return c;
      });
    case NpddCall::ipps_query_ucForwardingEntry:
      return each(kRouteAnswer, [&](const uint8_t* r, uint8_t* a) {
        NpRoute route;
        // The NP looks the key up as it routes: the entry found may have
        // a shorter prefix than the key.
        const bool found = np_ipps_lookup(device, r[8], ose::get32(r, 4), &route, uint8_t(ose::get16(r, 0)));
        const uint8_t c = found_code(found);
        route_answer(a, r, found ? &route : nullptr, c);
        return c;
      });
    case NpddCall::ipps_add_arpEntry:
    case NpddCall::ipps_update_arpEntry:
      return each(kArpDone, [&](const uint8_t* r, uint8_t* a) {
        const uint8_t c = np_ipps_add_arp(device, np_ipps_arp_of(r), update);
        arp_done(a, r, c);
        return c;
      });
    case NpddCall::ipps_delete_arpEntry:
      return each(kArpDone, [&](const uint8_t* r, uint8_t* a) {
        const uint8_t c = np_ipps_delete_arp(device, ose::get16(r, 0), ose::get32(r, 4), ose::get32(r, 8));
        arp_done(a, r, c);
        return c;
      });
    case NpddCall::ipps_query_arpEntry:
      return each(kArpAnswer, [&](const uint8_t* r, uint8_t* a) {
        NpArp arp;
        const bool found = np_ipps_find_arp(device, ose::get16(r, 0), ose::get32(r, 4), ose::get32(r, 8), &arp);
        const uint8_t c = found_code(found);
        arp_answer(a, r, found ? &arp : nullptr, c);
        return c;
      });
    case NpddCall::ipps_configure_forwardingParms:
      np_ipps_set_parms(device, request.records, request.count);
      return Answer(std::vector<uint8_t>(kParmsDone, 0), 1, NP_CC_SUCCESS);
    case NpddCall::ipps_query_counterValues:
      return each(kCounterAnswer, [&](const uint8_t* r, uint8_t* a) {
        uint64_t value = 0;
        const bool known = np_ipps_counter(device, ose::get16(r, 0), ose::get32(r, 4), r[8] != 0, &value);
        a[0] = known ? uint8_t(NP_CC_SUCCESS) : uint8_t(NP_CC_FAIL);
        ose::put16(a, 2, ose::get16(r, 0));
        ose::put32(a, 8, ose::get32(r, 4));
        put_value(a, value);
        // A counter the NP lacks is skipped by its status, not a failure.
        return uint8_t(NP_CC_SUCCESS);
      });
    default:  // ipps_query_genericCounterValues
      return each(kGenericAnswer, [&](const uint8_t* r, uint8_t* a) {
        a[1] = r[5];
        ose::put32(a, 4, ose::get32(r, 0));
        put_value(a, np_ipps_route_packets(device, ose::get32(r, 0), r[4] != 0));
        return uint8_t(NP_CC_SUCCESS);
      });
  }
}

namespace {

// The IP items of an interface's configuration into its record: router
// MAC, realm, IP open, ingress context.
void apply_ip_items(NpIpPort* ip, const uint8_t* items, uint32_t bytes) {
  for (uint32_t at = 0; at + kItemValue <= bytes;) {
    const uint16_t type = ose::get16(items, at), length = ose::get16(items, at + 2);
    if (length < kItemValue || at + length > bytes) break;
    const uint8_t* value = items + at + kItemValue;
    const uint32_t valueBytes = length - kItemValue;
    if (type == kItemUnicastMac && valueBytes >= sizeof ip->mac) std::memcpy(ip->mac, value, sizeof ip->mac);
    if (type == kItemRealm && valueBytes >= 1) ip->realm = value[0];
    if (type == kItemIpOpened && valueBytes >= 1) ip->ipOpened = value[0] == 1;
    if (type == kItemIngressContext && valueBytes >= 2) ip->context = ose::get16(value, 0);
    at += length;
  }
}

}  // namespace

void NpModelDriver::configurePort(uint32_t handle, const PortInterface& itf, const uint8_t* items, uint32_t bytes) {
  NpDevice* device = devices_[itf.np];
  if (!itf.ownsPort) return;
  NpIpPort ip = np_ipps_port(device, itf.port);
  // A reset of the NP empties its ports' records, not the driver's
  // interfaces: the next configuration of the port's interface brings its
  // record back. A newer interface of the port keeps the port.
  if (ip.valid && ip.handle != handle) return;
  if (!ip.valid) ip = {.valid = true, .handle = handle};
  apply_ip_items(&ip, items, bytes);
  np_ipps_set_port(device, itf.port, ip);
}

void NpModelDriver::configureVlan(uint32_t handle, const PortInterface& itf, const uint8_t* items, uint32_t bytes,
                                  const std::vector<uint32_t>& nps) {
  for (const uint32_t np : nps) {
    NpIpPort ip = np_ipps_vlan(devices_[np], itf.vlanId);
    if (!ip.valid || ip.handle != handle) ip = {.valid = true, .handle = handle};
    apply_ip_items(&ip, items, bytes);
    np_ipps_set_vlan(devices_[np], itf.vlanId, ip);
  }
}

void NpModelDriver::forgetVlan(uint32_t handle, const PortInterface& itf) {
  for (NpDevice* device : devices_)
    if (device && np_ipps_vlan(device, itf.vlanId).handle == handle) np_ipps_set_vlan(device, itf.vlanId, {});
}

}  // namespace hw::np4gs3
