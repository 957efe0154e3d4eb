// The VRRP management tables.

#include "strata/vrrp/vrrp_tables.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "cairn/embmgt/em_lib.h"
#include "loadmod/runtime.h"
#include "strata/vrrp/vrrp.h"
#include "strata/vrrp/vrrp_evt.h"
#include "strata/vrrp/vrrp_host.h"
#include "vrrp_schema.h"

namespace strata {
namespace {

using cairn::cairn_err;

constexpr size_t kMaxAddresses = 255;

std::vector<uint32_t> vectorOf(const std::list<uint32_t>& list) { return {list.begin(), list.end()}; }
std::list<uint32_t> listOf(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

// A codec bound to the engine.
template <class Codec>
class EngineTable : public Codec {
 public:
  EngineTable(VrrpImpl& engine, cairn::em_Lib* agent) : Codec(agent), engine_(engine) {}

 protected:
  // The answer 35 with message `number` and the offending field.
  cairn_err invalid(uint8_t number, unsigned fx) {
    this->message(number);
    this->flagField(fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // The router of (ifIndex, vrid) for get, the one after it for next.
  VrrpVirtRouter* walk(uint32_t ifIndex, uint32_t vrid, bool next) const {
    if (next) return engine_.findNextVirtualRouter(ifIndex, uint8_t(std::min<uint32_t>(vrid, 0xFF)));
    return vrid > 0xFF ? nullptr : engine_.findVirtualRouter(ifIndex, uint8_t(vrid));
  }

  VrrpImpl& engine_;
};

// A table whose get and next are one walk: `fill` answers the row of the
// key (next: the row after it).
template <class Codec>
class WalkTable : public EngineTable<Codec> {
 public:
  using EngineTable<Codec>::EngineTable;

 protected:
  cairn_err get_imp() override { return fill(false); }
  cairn_err next_imp() override { return fill(true); }
  virtual cairn_err fill(bool next) = 0;
};

// ---------------------------------------------------------------------------
// Configuration

class VirtualRouterCfg : public EngineTable<VirtualRouterConfigBaseTable> {
 public:
  using EngineTable::EngineTable;
  enum Message : uint8_t { kNoMemory = 1, kPrimaryIp = 2, kVirtualIp = 3, kNoIntf = 4, kTooMany = 5 };

 protected:
  cairn_err create_imp() override {
    if (!engine_.findInterface(loLayer)) return invalid(kNoIntf, loLayer_fx);
    if (engine_.findVirtualRouter(loLayer, uint8_t(vrid))) return cairn::CAIRN_DUPLICATE_ENTRY;
    if (cairn_err e = check_fields(); e != cairn::CAIRN_SUCCESS) return e;
    const std::vector<uint32_t> addresses = vectorOf(ipAddresses);
    if (!engine_.virtualRouterIpsOk(loLayer, addresses)) return invalid(kVirtualIp, ipAddresses_fx);
    const auto value = [&](unsigned fx, uint32_t v, uint32_t otherwise) { return isPresent(fx) ? v : otherwise; };
    auto router = std::make_unique<VrrpVirtRouter>(
        engine_, loLayer, uint8_t(vrid), addresses, value(primaryIpAddress_fx, primaryIpAddress, 0),
        uint8_t(value(priority_fx, priority, 100)), uint16_t(value(interval_fx, interval, 1)),
        value(preempt_fx, preempt, kVrrpTrue), isPresent(icmpEcho_fx) && icmpEcho);
    VrrpVirtRouter& r = *router;
    engine_.addVirtualRouter(std::move(router));
    if (r.icmpEcho) engine_.host().vipr_vrrpIcmpState(r.vrid, r.ifIndex, true);
    if (isPresent(adminState_fx) && adminState == kVrrpEnabled) engine_.startVirtualRouter(r);
    return cairn::CAIRN_SUCCESS;
  }

  // NOLINTNEXTLINE(readability-function-cognitive-complexity): the modify's steps in their order, in one place
  cairn_err modify_imp() override {
    VrrpVirtRouter* r = walk(loLayer, vrid, false);
    if (!r) return cairn::CAIRN_NO_ENTRY;
    if (cairn_err e = check_fields(); e != cairn::CAIRN_SUCCESS) return e;
    const std::vector<uint32_t> addresses = vectorOf(ipAddresses);
    if (isPresent(ipAddresses_fx)) {
      std::vector<uint32_t> fresh;
      std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(fresh),
                   [&](uint32_t a) { return !r->ipAddrInList(a); });
      if (!engine_.virtualRouterIpsOk(loLayer, fresh)) return invalid(kVirtualIp, ipAddresses_fx);
    }
    if (isPresent(adminState_fx) && adminState == kVrrpDisabled && r->adminState == kVrrpEnabled)
      engine_.stopVirtualRouter(*r);
    if (isPresent(priority_fx) || isPresent(interval_fx))
      r->setTiming(isPresent(priority_fx) ? uint8_t(priority) : r->priority,
                   isPresent(interval_fx) ? uint16_t(interval) : r->interval);
    if (isPresent(preempt_fx)) r->preempt = preempt;
    if (isPresent(icmpEcho_fx)) {
      engine_.host().vipr_vrrpIcmpState(r->vrid, r->ifIndex, icmpEcho);
      r->icmpEcho = icmpEcho;
    }
    if (isPresent(primaryIpAddress_fx) && primaryIpAddress != r->primaryIp) {
      const uint32_t old = r->primaryIp;
      r->primaryIp = primaryIpAddress;
      if (r->state == kVrrpMaster && (primaryIpAddress != 0 || old != 0)) r->masterIp = engine_.primaryOf(*r);
    }
    if (isPresent(ipAddresses_fx)) r->modifyIpAddresses(addresses);
    if (isPresent(adminState_fx) && adminState == kVrrpEnabled && r->adminState != kVrrpEnabled)
      engine_.startVirtualRouter(*r);
    return cairn::CAIRN_SUCCESS;
  }

  cairn_err remove_imp() override {
    if (vrid <= 0xFF) {
      engine_.stopVirtualRouter(loLayer, uint8_t(vrid));
      engine_.deleteVirtualRouter(loLayer, uint8_t(vrid));
    }
    return cairn::CAIRN_SUCCESS;
  }

 private:
  cairn_err check_fields() {
    if (isPresent(ipAddresses_fx) && ipAddresses.size() > kMaxAddresses) return invalid(kTooMany, ipAddresses_fx);
    if (isPresent(primaryIpAddress_fx) && primaryIpAddress != 0 && !engine_.primaryIpOk(primaryIpAddress, loLayer))
      return invalid(kPrimaryIp, primaryIpAddress_fx);
    return cairn::CAIRN_SUCCESS;
  }
};

class VrrpProtocolConfig : public EngineTable<VrrpProtocolConfigBaseTable> {
 public:
  using EngineTable::EngineTable;

 protected:
  cairn_err create_imp() override {
    if (isPresent(traps_fx)) engine_.trapsEnabled = traps;
    if (isPresent(tandemPreference_fx)) engine_.monitor.tandemPreference = uint8_t(tandemPreference);
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err modify_imp() override { return create_imp(); }
  cairn_err remove_imp() override { return cairn::CAIRN_SUCCESS; }
};

// ---------------------------------------------------------------------------
// Status and statistics

class VirtualRouterStatus : public WalkTable<VirtualRouterStatusBaseTable> {
 public:
  using WalkTable::WalkTable;

 protected:
  cairn_err fill(bool next) override {
    const VrrpVirtRouter* r = walk(loLayer, vrid, next);
    if (!r) return cairn::CAIRN_NO_ENTRY;
    set_loLayer(r->ifIndex);
    set_vrid(r->vrid);
    cairn::cairn_MacAddress_t mac;
    r->getMacAddr(mac.octets);
    set_macAddr(mac);
    set_operState(r->state + 1);
    set_ipAddrCount(int32_t(r->addresses.size()));
    set_masterIpAddr(r->masterIp);
    std::tm t{};
    t.tm_sec = r->upTime[0];
    t.tm_min = r->upTime[1];
    t.tm_hour = r->upTime[2];
    t.tm_mday = r->upTime[3];
    t.tm_mon = r->upTime[4];
    t.tm_year = r->upTime[5];
    t.tm_wday = r->upTime[6];
    t.tm_yday = r->upTime[7];
    t.tm_isdst = r->upTime[8];
    set_uptime(t);
    set_actualPriority(r->getActualPriority());
    return cairn::CAIRN_SUCCESS;
  }
};

class VirtualRouterStats : public WalkTable<VirtualRouterStatsBaseTable> {
 public:
  using WalkTable::WalkTable;

 protected:
  cairn_err fill(bool next) override {
    const VrrpVirtRouter* r = walk(loLayer, vrid, next);
    if (!r) return cairn::CAIRN_NO_ENTRY;
    const VrrpRouterCounters& c = r->counters;
    set_loLayer(r->ifIndex);
    set_vrid(r->vrid);
    set_timesMaster(c.timesMaster);
    set_adsRcvd(c.adsRcvd);
    set_adIntErrors(c.adIntErrors);
    set_authFailures(c.authFailures);
    set_ipTtlErrors(c.ipTtlErrors);
    set_priZeroPktsRcvd(c.priZeroPktsRcvd);
    set_priZeroPktsSent(c.priZeroPktsSent);
    set_invalidTypePktsRcvd(c.invalidTypePktsRcvd);
    set_addrListErrors(c.addrListErrors);
    set_invalidAuthType(c.invalidAuthType);
    set_authTypeMismatch(c.authTypeMismatch);
    set_pktLenErrors(c.pktLenErrors);
    return cairn::CAIRN_SUCCESS;
  }
};

class VrrpProtocolStatus : public EngineTable<VrrpProtocolStatusBaseTable> {
 public:
  using EngineTable::EngineTable;

 protected:
  cairn_err get_imp() override {
    set_version(2);
    set_tandemState(engine_.monitor.tandemState);
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err next_imp() override { return get_imp(); }
};

class VrrpStats : public EngineTable<VrrpStatsBaseTable> {
 public:
  using EngineTable::EngineTable;

 protected:
  cairn_err get_imp() override {
    set_checksumErrors(engine_.checksumErrors);
    set_versionMismatch(engine_.versionErrors);
    set_vrIdErrors(engine_.vridErrors);
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err next_imp() override { return get_imp(); }
};

// ---------------------------------------------------------------------------
// Associated addresses and the summary

class VrrpAssoIpAddr : public EngineTable<AssoIpAddrBaseTable> {
 public:
  using EngineTable::EngineTable;

 protected:
  cairn_err get_imp() override {
    const VrrpVirtRouter* r = walk(loLayer, vrid, false);
    return r && r->ipAddrInList(assoIpAddr) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
  }
  // In each router's list order; routers without addresses are passed by.
  cairn_err next_imp() override {
    const VrrpVirtRouter* r = walk(loLayer, vrid, false);
    uint32_t address = r ? r->findNextIpAddr(assoIpAddr) : 0;
    while (address == 0) {
      r = r ? walk(r->ifIndex, r->vrid, true) : walk(loLayer, vrid, true);
      if (!r) return cairn::CAIRN_NO_ENTRY;
      if (!r->addresses.empty()) address = r->addresses.front();
    }
    set_loLayer(r->ifIndex);
    set_vrid(r->vrid);
    set_assoIpAddr(address);
    return cairn::CAIRN_SUCCESS;
  }
  // The count travels in 8 bits: a 256th address would make every
  // advertisement's count wrong.
  cairn_err create_imp() override {
    VrrpVirtRouter* r = walk(loLayer, vrid, false);
    if (!r) return cairn::CAIRN_CMD_FAILED;
    if (r->ipAddrInList(assoIpAddr)) return cairn::CAIRN_SUCCESS;
    if (r->addresses.size() >= kMaxAddresses) return cairn::CAIRN_RESOURCE_LIMIT;
    r->addIpAddr(assoIpAddr);
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err remove_imp() override {
    if (VrrpVirtRouter* r = walk(loLayer, vrid, false)) r->removeIpAddr(assoIpAddr);
    return cairn::CAIRN_SUCCESS;
  }
};

class sysVirtualRouterStatus : public WalkTable<sysVirtualRouterStatusBaseTable> {
 public:
  using WalkTable::WalkTable;

 protected:
  cairn_err fill(bool next) override {
    const uint32_t realm = loadmod::own_realm();
    const uint32_t lower = isPresent(lowerLayer_fx) ? lowerLayer : 0;
    const uint32_t id = isPresent(vrid_fx) ? vrid : 0;
    const VrrpVirtRouter* r = nullptr;
    if (!next && vRouterID == realm) r = walk(lower, id, false);
    if (next && vRouterID < realm) r = walk(0, 0, true);
    if (next && vRouterID == realm) r = walk(lower, id, true);
    if (!r) return cairn::CAIRN_NO_ENTRY;
    set_vRouterID(realm);
    set_lowerLayer(r->ifIndex);
    set_vrid(r->vrid);
    set_vRouter(cairn::cairn_NamedIndex_t(realm, ""));
    set_priority(r->priority);
    set_actualPriority(r->getActualPriority());
    set_adminState(r->adminState);
    set_operState(r->state + 1);
    set_ipAddresses(listOf(r->addresses));
    return cairn::CAIRN_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// Registration

class Tables : public VrrpTables {
 public:
  Tables(VrrpImpl& engine, cairn::em_Lib* agent)
      : cfg(engine, agent),
        status(engine, agent),
        sysStatus(engine, agent),
        stats(engine, agent),
        vrrpStats(engine, agent),
        protoCfg(engine, agent),
        protoStatus(engine, agent),
        asso(engine, agent) {}

  // Registers and replays in their order; false after the first failure,
  // whose text is raised.
  bool regWithCairn() {
    struct Step {
      cairn::em_Table& table;
      bool replayed;
      const char* failure;
    };
    sysStatus.set_vRouterID(loadmod::own_realm());
    const Step steps[] = {
        {cfg, true, "Registration of config table with CAIRN failed"},
        {status, false, "Registration of status table with CAIRN failed"},
        {sysStatus, false, "Registration of status table with CAIRN failed"},
        {stats, false, "Registration of virtual router stats table with CAIRN failed"},
        {vrrpStats, false, "Registration of VRRP stats table with CAIRN failed"},
        {protoCfg, true, "Registration of VRRP proto cfg table with CAIRN failed"},
        {protoStatus, false, "Registration of VRRP proto status table with CAIRN failed"},
        {asso, false, "Registration of VRRP assoIpAddr table with CAIRN failed"},
    };
    for (const Step& s : steps) {
      if (s.table.registerRows() != cairn::CAIRN_SUCCESS) {
        loadmod::genevent(&vrrpevt_generic_debug, s.failure);
        return false;
      }
      cairn::cairn_Signal_t* none = nullptr;
      if (s.replayed) s.table.replay(&none);
    }
    return true;
  }

  void removeConfigRow(uint32_t ifIndex, uint8_t vrid) override {
    cfg.clearKeys();
    cfg.clearValues();
    cfg.set_loLayer(ifIndex);
    cfg.set_vrid(vrid);
    cfg.remove(cairn::kDefaultSubRealm);
  }

  VirtualRouterCfg cfg;
  VirtualRouterStatus status;
  sysVirtualRouterStatus sysStatus;
  VirtualRouterStats stats;
  VrrpStats vrrpStats;
  VrrpProtocolConfig protoCfg;
  VrrpProtocolStatus protoStatus;
  VrrpAssoIpAddr asso;
};

}  // namespace

std::unique_ptr<VrrpTables> makeVrrpTables(VrrpImpl& engine, uint32_t agentHandle) {
  auto tables = std::make_unique<Tables>(engine, cairn::em_Lib::fromHandle(agentHandle));
  if (tables->regWithCairn()) return tables;
  ose::delay(1000);
  ose::kill_proc(ose::current_process());
  return nullptr;
}

}  // namespace strata
