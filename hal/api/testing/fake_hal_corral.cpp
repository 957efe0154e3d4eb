// The virtual-services service of the fake agent.

#include "hal/api/fake_hal_corral.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "hal/api/fake_hal_agent.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace hal::test {
namespace {

using Handler = std::function<Outcome(FakeCorralVSwitch&, ose::SIGNAL* sig, ose::PROCESS from)>;

uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

// Whether the request holds `count` records of `size` bytes from `at`.
bool holds(ose::SIGNAL* sig, size_t at, uint32_t count, size_t size) {
  // The sum is done in 64 bits because `count` comes straight from the request. A count of
  // 0xFFFFFFFF with 8-byte records needs 34359738360 bytes and is refused, where 32-bit arithmetic
  // would wrap to a small number and pass. A count of zero passes as long as `at` lies within the
  // signal.
  return uint64_t(at) + uint64_t(count) * size <= ose::sigsize(&sig);
}

// The service of a request of `size` bytes: refused for a vSwitch the agent
// does not serve, else `handle` with that vSwitch's state.
FakeHalAgent::Service serve(FakeCorral& corral, ose::OSBUFSIZE size, Handler handle) {
  // The closure keeps a reference to `corral`, so the corral must outlive the handlers. For a
  // request of variable length, `size` is only the fixed part, and the handler itself checks the
  // rest with holds().
  return {size, [&corral, handle = std::move(handle)](ose::SIGNAL** sig, ose::PROCESS from) {
            const uint8_t subscriber = ose::get8(*sig, HalCorralHeader::kSubscriber);
            if (subscriber > HalCorralHeader::kLastSubscriber) return Outcome::failed();
            // The subscript makes an empty vSwitch on first use, so a client may add objects
            // without registering first. The range check comes before it so that a refused
            // subscriber leaves no entry behind. The handler gets the signal itself and writes its
            // results into it in place.
            return handle(corral.vSwitches[subscriber], *sig, from);
          }};
}

// A request on the object of the word at +32 in `objects`: refused when
// there is none.
template <class Objects>
FakeHalAgent::Service on_known(FakeCorral& corral, ose::OSBUFSIZE size, Objects FakeCorralVSwitch::*objects,
                               std::function<void(typename Objects::mapped_type&, ose::SIGNAL*)> change) {
  // `objects` is a pointer to member, so one body serves services, real services, NAT entries and
  // pools alike. `change` cannot refuse: once the object is found the request succeeds.
  return serve(corral, size, [objects, change](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
    auto found = (v.*objects).find(ose::get32(sig, 32));
    if (found == (v.*objects).end()) return Outcome::failed();
    change(found->second, sig);
    return Outcome{};
  });
}

// `at` is the place of the first counter only. The other three follow at +8, +16 and +24, so 32
// bytes from `at` are overwritten.
void put_counters(ose::SIGNAL* sig, size_t at, const std::array<uint64_t, 4>& counters) {
  for (size_t i = 0; i < counters.size(); ++i) ose::put64(sig, at + 8 * i, counters[i]);
}

// The records of a group add or its continuation: stored, each given a
// handle in the reply.
void add_real_services(FakeCorral& corral, FakeCorralVSwitch& v, ose::SIGNAL* sig, uint32_t sgId, size_t at,
                       uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const size_t record = at + size_t(i) * hal_real_service_s::kSize;
    // A known id is updated in place: its record and group are replaced, while its handle, enabled
    // state and counters stay. An id sent under another group therefore moves to that group.
    FakeCorralRs& rs = v.realServices[ose::get32(sig, record + hal_real_service_s::kRsId)];
    // The copy is taken before the handle is written to the reply, so the stored record keeps the
    // handle field as the client sent it.
    std::memcpy(rs.record.bytes, bytes(sig) + record, hal_real_service_s::kSize);
    rs.sgId = sgId;
    // Zero means no handle yet. The counter is shared by virtual and real services of all
    // vSwitches, so the two kinds do not get the same number: if it stands at 7, the next new
    // object of either kind gets 8.
    if (!rs.handle) rs.handle = ++corral.nextHandle;
    ose::put32(sig, record + hal_real_service_s::kHandle, rs.handle);
  }
}

// Every object of a vSwitch is dropped, its client no longer watched.
void drop(FakeCorralVSwitch& v) {
  // The detach must come before the reset, which overwrites the only copy of the attach id.
  if (v.watch) ose::detach(&v.watch);
  v = FakeCorralVSwitch{};
}

void add_registration(FakeHalAgent& agent, FakeCorral& corral) {
  agent.handlers[HalCorralRegisterSig::kNumber] =
      serve(corral, HalCorralRegisterSig::kSize, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS from) {
        // A client that asks for no attach, or is already watched, is answered with success and
        // nothing changes. Registering twice thus does not leave a second attach pending.
        if (ose::get8(sig, HalCorralRegisterSig::kAttach) != 1 || v.watched == from) return Outcome{};
        // A vSwitch watches one client at a time. When another registers, the old attach is
        // cancelled and the objects stay, now tied to the life of the new client.
        if (v.watch) ose::detach(&v.watch);
        ose::SIGNAL* attach = utils::balloc(HalCorralAttachSig::kSize, HalCorralAttachSig::kNumber);
        // The attach signal comes back when the client ends, and its handler has only this byte to
        // tell which vSwitch the client was watched for.
        ose::put8(attach, HalCorralHeader::kSubscriber, ose::get8(sig, HalCorralHeader::kSubscriber));
        v.watched = from;
        v.watch = ose::attach(&attach, from);
        return Outcome{};
      });
  agent.handlers[HalCorralDeregisterSig::kNumber] =
      serve(corral, HalCorralDeregisterSig::kSize, [](FakeCorralVSwitch& v, ose::SIGNAL*, ose::PROCESS) {
        // The emptied vSwitch stays in the map and is not added to `endedVSwitches`, unlike when a
        // watched client ends.
        drop(v);
        return Outcome{};
      });
  // The end of a watched client: its vSwitch's objects go; never answered.
  agent.handlers[HalCorralAttachSig::kNumber] = {
      HalCorralAttachSig::kSize, [&corral](ose::SIGNAL** sig, ose::PROCESS from) {
        const uint8_t subscriber = ose::get8(*sig, HalCorralHeader::kSubscriber);
        // A lookup, not a subscript, so that a late signal does not create a vSwitch.
        auto v = corral.vSwitches.find(subscriber);
        // The sender is the process that ended. If another client has taken over the vSwitch
        // since, the ids differ and its objects are left alone.
        if (v != corral.vSwitches.end() && v->second.watched == from) {
          // Zero makes drop() skip the detach, since there is no longer an attach to cancel.
          v->second.watch = 0;  // the attach has fired
          drop(v->second);
          corral.vSwitches.erase(v);
          corral.endedVSwitches.push_back(subscriber);
        }
        return Outcome::none();
      }};
}

void add_virtual_services(FakeHalAgent& agent, FakeCorral& corral) {
  using Add = HalCorralVirtualServiceAddSig;
  agent.handlers[Add::kNumber] =
      serve(corral, Add::kSize, [&corral](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        const uint8_t type = ose::get8(sig, Add::kRecord + hal_virtual_service_s::kServiceType);
        // Checked before the subscript below, so a refused type leaves no half-made service.
        if (type != 0 && type != 1 && type != 2 && type != 5) return Outcome::failed();  // bad vsServiceType
        // Adding a known id again replaces its record but keeps its handle, enabled state and
        // counters.
        FakeCorralVs& vs = v.services[ose::get32(sig, Add::kRecord + hal_virtual_service_s::kVsId)];
        std::memcpy(vs.record.bytes, bytes(sig) + Add::kRecord, hal_virtual_service_s::kSize);
        if (!vs.handle) vs.handle = ++corral.nextHandle;
        ose::put32(sig, Add::kHandle, vs.handle);
        return Outcome{};
      });
  agent.handlers[HalCorralVirtualServiceEnableSig::kNumber] = on_known<std::map<uint32_t, FakeCorralVs>>(
      corral, HalCorralVirtualServiceEnableSig::kSize, &FakeCorralVSwitch::services,
      [](FakeCorralVs& vs, ose::SIGNAL*) { vs.enabled = true; });
  agent.handlers[HalCorralVirtualServiceDisableSig::kNumber] = on_known<std::map<uint32_t, FakeCorralVs>>(
      corral, HalCorralVirtualServiceDisableSig::kSize, &FakeCorralVSwitch::services,
      [](FakeCorralVs& vs, ose::SIGNAL*) { vs.enabled = false; });
  agent.handlers[HalCorralVirtualServiceDeleteSig::kNumber] =
      serve(corral, HalCorralVirtualServiceDeleteSig::kSize, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        // Deleting an unknown id succeeds, whereas enabling, disabling or querying one is refused.
        // Groups that name this service are not touched.
        v.services.erase(ose::get32(sig, HalCorralVirtualServiceDeleteSig::kVsId));
        return Outcome{};
      });
  using Query = HalCorralVirtualServiceQuerySig;
  agent.handlers[Query::kNumber] = on_known<std::map<uint32_t, FakeCorralVs>>(
      corral, Query::kSize, &FakeCorralVSwitch::services, [](FakeCorralVs& vs, ose::SIGNAL* sig) {
        // The answer is written over the request's own signal, and the record is returned as it
        // was last added.
        std::memcpy(bytes(sig) + Query::kRecord, vs.record.bytes, hal_virtual_service_s::kSize);
        put_counters(sig, Query::kPacketsOut, vs.counters);
        ose::put32(sig, Query::kOpened, vs.opened);
        ose::put32(sig, Query::kClosed, vs.closed);
      });
}

void add_groups(FakeHalAgent& agent, FakeCorral& corral) {
  using Add = HalCorralServiceGroupAddSig;
  agent.handlers
      [Add::kNumber] = serve(corral, Add::kBase, [&corral](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
    const uint32_t count = ose::get32(sig, Add::kCount);
    // Checked before anything is stored, so a refused add leaves neither a group nor some of its
    // real services.
    if (!holds(sig, Add::kRecords, count, hal_real_service_s::kSize)) return Outcome::failed();
    const uint32_t sgId = ose::get32(sig, Add::kSgId);
    // The group is complete only when the request is marked as the last. A group of 30 sent as 20
    // and 10 is incomplete after the add and complete after a continuation with `kLast` 1. Adding
    // a known group replaces these fields but leaves its earlier real services in place.
    v.groups[sgId] = {ose::get32(sig, Add::kVsId), ose::get8(sig, Add::kServiceType), ose::get8(sig, Add::kLast) == 1};
    add_real_services(corral, v, sig, sgId, Add::kRecords, count);
    return Outcome{};
  });
  using More = HalCorralRealServiceAddSig;
  agent.handlers[More::kNumber] =
      serve(corral, More::kRecords, [&corral](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        const uint32_t count = ose::get32(sig, More::kCount);
        auto group = v.groups.find(ose::get32(sig, More::kSgId));
        // A continuation needs a group that was added before. Both checks come before `complete`
        // changes, so a refused one leaves the group as it was.
        if (group == v.groups.end() || !holds(sig, More::kRecords, count, hal_real_service_s::kSize))
          return Outcome::failed();
        group->second.complete = ose::get8(sig, More::kLast) == 1;
        add_real_services(corral, v, sig, group->first, More::kRecords, count);
        return Outcome{};
      });
  agent.handlers[HalCorralServiceGroupDeleteSig::kNumber] =
      serve(corral, HalCorralServiceGroupDeleteSig::kSize, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        const uint32_t sgId = ose::get32(sig, HalCorralServiceGroupDeleteSig::kSgId);
        v.groups.erase(sgId);
        // Real services are kept per vSwitch, not inside their group, so they have to be swept out
        // by the group id that add_real_services() last gave them.
        std::erase_if(v.realServices, [sgId](const auto& rs) { return rs.second.sgId == sgId; });
        return Outcome{};
      });
  agent.handlers[HalCorralRealServiceEnableSig::kNumber] = on_known<std::map<uint32_t, FakeCorralRs>>(
      corral, HalCorralRealServiceEnableSig::kSize, &FakeCorralVSwitch::realServices,
      [](FakeCorralRs& rs, ose::SIGNAL*) { rs.enabled = true; });
  agent.handlers[HalCorralRealServiceDisableSig::kNumber] = on_known<std::map<uint32_t, FakeCorralRs>>(
      corral, HalCorralRealServiceDisableSig::kSize, &FakeCorralVSwitch::realServices,
      [](FakeCorralRs& rs, ose::SIGNAL*) { rs.enabled = false; });
  using Delete = HalCorralRealServiceDeleteSig;
  agent.handlers[Delete::kNumber] =
      serve(corral, Delete::size(1), [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        const uint32_t count = ose::get32(sig, Delete::kCount);
        // Ids are 4 bytes each, so three of them need 12 bytes from `kRsIds`. Nothing is erased
        // unless all of them fit; unknown ids are then passed over.
        if (!holds(sig, Delete::kRsIds, count, 4)) return Outcome::failed();
        for (uint32_t i = 0; i < count; ++i) v.realServices.erase(ose::get32(sig, Delete::kRsIds + 4 * size_t(i)));
        return Outcome{};
      });
  using Query = HalCorralRealServiceQuerySig;
  agent.handlers[Query::kNumber] = on_known<std::map<uint32_t, FakeCorralRs>>(
      corral, Query::kSize, &FakeCorralVSwitch::realServices, [](FakeCorralRs& rs, ose::SIGNAL* sig) {
        std::memcpy(bytes(sig) + Query::kRecord, rs.record.bytes, hal_real_service_s::kSize);
        put_counters(sig, Query::kPacketsOut, rs.counters);
        ose::put32(sig, Query::kOpened, rs.opened);
        ose::put32(sig, Query::kClosed, rs.closed);
      });
  using Table = HalCorralTargetTableWriteSig;
  agent.handlers[Table::kNumber] =
      serve(corral, Table::kBase, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        const uint32_t count = ose::get32(sig, Table::kCount);
        if (!holds(sig, Table::kEntries, count, hal_RSInfo_s::kSize)) return Outcome::failed();
        const uint8_t* entries = bytes(sig) + Table::kEntries;
        // The write replaces the whole table as raw bytes. A count of zero leaves an empty table
        // under its id, not a missing one.
        v.targetTables[ose::get32(sig, Table::kTableId)].assign(entries, entries + size_t(count) * hal_RSInfo_s::kSize);
        return Outcome{};
      });
}

// The enable, disable and delete of one kind of NAT entry.
void add_nat_states(FakeHalAgent& agent, FakeCorral& corral, std::map<uint32_t, FakeCorralNat> FakeCorralVSwitch::*map,
                    ose::SIGSELECT enable, ose::SIGSELECT disable, ose::SIGSELECT remove) {
  for (const ose::SIGSELECT n : {enable, disable}) {
    // Both signals share one closure, told apart by the captured number: it sets true for `enable`
    // and false for `disable`. The request layout of `HalCorralSnatReq` is used for static and
    // dynamic entries alike.
    agent.handlers[n] = on_known<std::map<uint32_t, FakeCorralNat>>(
        corral, HalCorralSnatReq::kSize, map, [n, enable](FakeCorralNat& e, ose::SIGNAL*) { e.enabled = n == enable; });
  }
  agent.handlers[remove] =
      serve(corral, HalCorralSnatReq::kSize, [map](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        (v.*map).erase(ose::get32(sig, 32));
        return Outcome{};
      });
}

void add_nat(FakeHalAgent& agent, FakeCorral& corral) {
  using Snat = HalCorralSnatAddSig;
  agent.handlers[Snat::kNumber] = serve(corral, Snat::kSize, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
    const uint8_t* record = bytes(sig) + Snat::kRecord;
    // Only the record is replaced, so an entry added again keeps its enabled state and counters.
    v.staticNat[ose::get32(sig, Snat::kId)].record.assign(record, record + hal_static_nat_s::kSize);
    return Outcome{};
  });
  using Dnat = HalCorralDnatAddSig;
  agent.handlers[Dnat::kNumber] = serve(corral, Dnat::kBase, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
    const uint32_t count = ose::get32(sig, Dnat::kCount);
    if (!holds(sig, Dnat::kSubnets, count, hal_dnat_subnet_s::kSize)) return Outcome::failed();
    const uint8_t* record = bytes(sig) + Dnat::kRecord;
    const uint8_t* end = bytes(sig) + Dnat::kSubnets + size_t(count) * hal_dnat_subnet_s::kSize;
    // The fixed record and its subnets are stored as one run of bytes, from `kRecord` to the end
    // of the last subnet, so the record's length varies with the count.
    v.dynamicNat[ose::get32(sig, Dnat::kRecord + hal_dynamic_nat_s::kId)].record.assign(record, end);
    return Outcome{};
  });
  add_nat_states(agent, corral, &FakeCorralVSwitch::staticNat, HalCorralSnatReq::kEnable, HalCorralSnatReq::kDisable,
                 HalCorralSnatReq::kDelete);
  add_nat_states(agent, corral, &FakeCorralVSwitch::dynamicNat, HalCorralDnatReq::kEnable, HalCorralDnatReq::kDisable,
                 HalCorralDnatReq::kDelete);
  using SnatQuery = HalCorralSnatQuerySig;
  agent.handlers[SnatQuery::kNumber] = on_known<std::map<uint32_t, FakeCorralNat>>(
      corral, SnatQuery::kSize, &FakeCorralVSwitch::staticNat,
      [](FakeCorralNat& e, ose::SIGNAL* sig) { put_counters(sig, SnatQuery::kPacketsIn, e.counters); });
  using DnatQuery = HalCorralDnatQuerySig;
  agent.handlers[DnatQuery::kNumber] = on_known<std::map<uint32_t, FakeCorralNat>>(
      corral, DnatQuery::kSize, &FakeCorralVSwitch::dynamicNat, [](FakeCorralNat& e, ose::SIGNAL* sig) {
        ose::put32(sig, DnatQuery::kFoundId, ose::get32(sig, DnatQuery::kId));
        put_counters(sig, DnatQuery::kPacketsOut, e.counters);
      });
}

void add_pools_and_groups(FakeHalAgent& agent, FakeCorral& corral) {
  // The ranges of an add or delete, refused when the request does not hold
  // them or one of them is upside down.
  const auto ranges = [](ose::SIGNAL* sig, size_t countAt, std::vector<hal_pip_range_s>& out) {
    const uint32_t count = ose::get32(sig, countAt);
    if (!holds(sig, HalCorralPipAddSig::kRanges, count, hal_pip_range_s::kSize)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      hal_pip_range_s r;
      std::memcpy(r.bytes, bytes(sig) + HalCorralPipAddSig::kRanges + size_t(i) * r.kSize, r.kSize);
      // Equal bounds are accepted and stand for a single address.
      if (ose::get32(r.bytes, r.kLower) > ose::get32(r.bytes, r.kUpper)) return false;
      out.push_back(r);
    }
    return true;
  };
  agent.handlers[HalCorralPipAddSig::kNumber] =
      serve(corral, HalCorralPipAddSig::kBase, [ranges](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        std::vector<hal_pip_range_s> added;
        if (!ranges(sig, HalCorralPipAddSig::kCount, added)) return Outcome::failed();
        // The pool is looked up only after all ranges have passed, so a refused add neither
        // creates nor changes one. Ranges are appended without a check for overlap or repeats.
        std::vector<hal_pip_range_s>& pool = v.pools[ose::get32(sig, HalCorralPipAddSig::kPoolId)].ranges;
        pool.insert(pool.end(), added.begin(), added.end());
        return Outcome{};
      });
  agent.handlers[HalCorralPipDeleteSig::kNumber] =
      serve(corral, HalCorralPipDeleteSig::kBase, [ranges](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        std::vector<hal_pip_range_s> gone;
        auto pool = v.pools.find(ose::get32(sig, HalCorralPipDeleteSig::kPoolId));
        if (pool == v.pools.end() || !ranges(sig, HalCorralPipDeleteSig::kCount, gone)) return Outcome::failed();
        // A range goes only if its bytes match a given one exactly. Deleting 12 to 15 does not cut
        // a stored 10 to 20, while a range stored twice loses both copies.
        std::erase_if(pool->second.ranges, [&gone](const hal_pip_range_s& r) {
          return std::any_of(gone.begin(), gone.end(),
                             [&r](const hal_pip_range_s& g) { return std::memcmp(g.bytes, r.bytes, r.kSize) == 0; });
        });
        // A pool without ranges is removed, so a later query or delete on it is refused. `pool` is
        // not valid after this.
        if (pool->second.ranges.empty()) v.pools.erase(pool);
        return Outcome{};
      });
  using Query = HalCorralPipQuerySig;
  agent.handlers[Query::kNumber] = on_known<std::map<uint32_t, FakeCorralPool>>(
      corral, Query::kSize, &FakeCorralVSwitch::pools, [](FakeCorralPool& pool, ose::SIGNAL* sig) {
        uint32_t addresses = 0;
        for (const hal_pip_range_s& r : pool.ranges)
          addresses += ose::get32(r.bytes, r.kUpper) - ose::get32(r.bytes, r.kLower) + 1;
        ose::put32(sig, Query::kCounters, addresses);
        // The address count takes the first 4-byte slot, so `ports[0]` goes to +4, `ports[1]` to
        // +8 and so on.
        for (size_t i = 0; i < pool.ports.size(); ++i) ose::put32(sig, Query::kCounters + 4 * (i + 1), pool.ports[i]);
      });
  using Rg = HalCorralRgAddSig;
  agent.handlers[Rg::kNumber] = serve(corral, Rg::kBase, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
    const uint32_t count = ose::get32(sig, Rg::kCount);
    if (!holds(sig, Rg::kEntries, count, hal_rg_entry_s::kSize)) return Outcome::failed();
    std::vector<uint8_t>& group = v.redundancyGroups[ose::get32(sig, Rg::kRgId)];
    // A group is stored flat, with the mode in byte 0 and the 8-byte entries after it, so three
    // entries take 25 bytes. The assign also clears what an earlier add left.
    group.assign(1, ose::get8(sig, Rg::kMode));
    group.insert(group.end(), bytes(sig) + Rg::kEntries, bytes(sig) + Rg::kEntries + size_t(count) * 8);
    return Outcome{};
  });
  agent.handlers[HalCorralRgDeleteSig::kNumber] =
      serve(corral, HalCorralRgDeleteSig::kSize, [](FakeCorralVSwitch& v, ose::SIGNAL* sig, ose::PROCESS) {
        v.redundancyGroups.erase(ose::get32(sig, HalCorralRgDeleteSig::kRgId));
        return Outcome{};
      });
}

}  // namespace

// The handlers keep references to `agent.corral`, so the agent must stay at the same address while
// they are in use. The five calls only fill the handler table and do not depend on each other's
// state.
void add_corral_service(FakeHalAgent& agent) {
  add_registration(agent, agent.corral);
  add_virtual_services(agent, agent.corral);
  add_groups(agent, agent.corral);
  add_nat(agent, agent.corral);
  add_pools_and_groups(agent, agent.corral);
}

}  // namespace hal::test
