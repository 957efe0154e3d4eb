// The proxy-IP pool table of the vSwitch: named address ranges in one
// vRouter that client-address translation takes its source addresses from.
// A pool's addresses go to the IP layer of its vRouter (which then answers
// for them), its ranges to HAL (layer-4 pools) or to the subscriber manager
// (pools of terminated services). A changed list sends only what it adds
// and deletes; its observer keeps the pools of every vSwitch in the address
// database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_pip.h"
#include "strata/corral/corral_status.h"

namespace strata {

// The pool's addresses were sent to the IP layer.
inline constexpr uint16_t kPipSentToIpLayer = 0x2000;
// appServiceType: layer-4 pools, pools of terminated services.
inline constexpr uint8_t kPipL4 = 0, kPipTerminated = 1;

struct ProxyIPTableStruct {
  uint16_t index = 0;
  std::string name;
  uint32_t addressCount = 0;
  std::vector<PipRange> ranges;
  uint8_t vrouter = 255;  // 255: unknown
  uint16_t vSwitch = 0;   // of the vRouter
  std::string vrouterName;
  uint8_t appType = kPipL4;
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
};

class ProxyIPTableTable final : public ProxyIPTableBaseTable {
 public:
  explicit ProxyIPTableTable(Corral& corral);
  ~ProxyIPTableTable() override;
  ProxyIPTableTable(const ProxyIPTableTable&) = delete;
  ProxyIPTableTable& operator=(const ProxyIPTableTable&) = delete;

  // The entity table's hooks; the table never parks an answer.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  ProxyIPTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(ProxyIPTableStruct* record) { delete record; }
  cairn::cairn_err checkConfirmation(ProxyIPTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(ProxyIPTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(ProxyIPTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const ProxyIPTableStruct* old, ProxyIPTableStruct* record);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_pip_config_failed; }
  void configureEntity(ProxyIPTableStruct* record);
  void onRm(ProxyIPTableStruct* record);
  void resendToVipr(ProxyIPTableStruct* record, CorralDnlink& dnlink);
  void halReplay(ProxyIPTableStruct* record);

  // Whether an enabled, active real service names the pool.
  bool activeRealServiceUsingPIP(const ProxyIPTableStruct& pool) const;
  // Whether a real service naming the pool has its host in another vRouter
  // than `vrouterName` (message 4), or is used by a virtual service that
  // `appType` does not serve (message 5); the event and message are given.
  bool proxyIpPoolMismatch(const ProxyIPTableStruct& pool, const std::string& vrouterName, uint32_t appType);

  CorralEntityTable<ProxyIPTableTable, ProxyIPTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // The event, the message (0: none) and the flag of `ipRangeList` (when
  // `flag`), then `result`.
  cairn::cairn_err refuse(cairn::cairn_err result, const char* text, uint8_t number, bool flag);
  // The ranges must not be used by another object of the pool's vRouter.
  cairn::cairn_err checkRangesInUse(const ProxyIPTableStruct& record, const std::vector<PipRange>& ranges,
                                    const std::string& vrouterName);
  // The new list merged with the stored one: what it adds and deletes is
  // sent now; true when anything was.
  bool mergeRanges(ProxyIPTableStruct& record, std::vector<PipRange>& ranges);
  // The enabled real services that name the pool are configured again.
  void configureRealServices(const ProxyIPTableStruct& pool);

  Corral& corral_;
};

// The port usage of a pool, from HAL (layer-4 pools) or the subscriber
// manager.
class ProxyIPPoolStatsTable final : public CorralStatusTable<ProxyIPPoolStatsBaseTable> {
 public:
  explicit ProxyIPPoolStatsTable(Corral& corral);
  ~ProxyIPPoolStatsTable() override;

  // HAL's answer 0x11e3 and the manager's 0x212f: the waiting get is
  // answered, with zero counters when the answer failed or the pool went.
  void halStatsComplete(ose::SIGNAL* answer);
  void osmStatsComplete(ose::SIGNAL* answer);

 protected:
  cairn::cairn_err get_imp() override;

 private:
  // The seven counters from `at` of the answer when `usable`, else 0.
  void counters(const ose::SIGNAL* answer, size_t at, bool usable);
  void complete(ose::SIGNAL* answer, size_t countersAt, bool ok, bool fromOsm);
};

// The pool rows of every vSwitch, as records of kind 14 in the address
// database.
class ProxyIPTableObs final : public ProxyIPTableBaseTable {
 public:
  // Writes through `book`: the process's own observer of its vSwitch's
  // rows, or the module's of every vSwitch (`subRealm`), see
  // CorralAddressBook.
  ProxyIPTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  // The row's list read as ranges; none (with its event) when it cannot be.
  cairn::cairn_err readRanges(std::vector<corralAddrRange>& out);

  CorralAddressBook& book_;
};

}  // namespace strata
