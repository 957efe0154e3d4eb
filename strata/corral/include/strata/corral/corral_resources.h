// The resources of the vSwitch that the provisioning component owns and the
// virtual-services layer observes: the vRouters of every vSwitch with their
// administrative states, and the administrative state of this vSwitch. A
// change reconfigures every object of the vSwitch that depends on it.
#pragma once

#include <cstdint>
#include <map>

#include "strata/corral/corral.h"
#include "switchProvisioning_schema.h"

namespace strata {

// A service engine of this vSwitch: the termination engine of a function
// card that the operator gave it.
struct ServiceEngine {
  uint32_t slot = 0;
  uint32_t engine = 0;  // always 0
  uint8_t users = 0;    // virtual services and groups assigned to it
  uint8_t sslCapable = 0;
};

// What a virtual service or a group stores of its engine.
struct CorralEnginePair {
  uint16_t slot = 0;
  uint16_t engine = 0;
  bool operator==(const CorralEnginePair&) const = default;
};

// The service engines of this vSwitch, by slot << 16 | engine; every walk
// goes in that order.
class corralServiceEngineBandwidthResourceTable final : public roster::serviceEngineBandwidthResourceBaseTable {
 public:
  explicit corralServiceEngineBandwidthResourceTable(Corral& corral);

  ServiceEngine* findServiceEngine(uint32_t key);
  // Whether `pred` holds for an engine; the walk stops at the first.
  template <class A1, class A2>
  bool applyPredicate(bool (*pred)(Corral*, ServiceEngine*, A1, A2), A1 a1, A2 a2) {
    for (auto& [key, engine] : engines_)
      if (pred(&corral_, &engine, a1, a2)) return true;
    return false;
  }
  const std::map<uint32_t, ServiceEngine>& engines() const { return engines_; }

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  static uint32_t key(uint32_t slot, uint32_t engine) { return slot << 16 | engine; }
  bool ownRow() const { return getSubscriber() == corral_.l_vSwitch(); }

  Corral& corral_;
  std::map<uint32_t, ServiceEngine> engines_;
};

// A vRouter of some vSwitch.
struct VrouterStruct {
  uint32_t vSwitch = 0;
  uint32_t vRouter = 0;
  uint8_t admin = 0;  // 1 enabled
};

// The vRouters of every vSwitch, by (vSwitch << 16) + vRouter.
class corralRealmConfigTable final : public roster::realmConfigBaseTable {
 public:
  explicit corralRealmConfigTable(Corral& corral);

  // The record of (vSwitch, vRouter), or none.
  VrouterStruct* findVrouter(uint32_t vSwitch, uint32_t vRouter);
  size_t size() const { return vrouters_.size(); }

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  static uint32_t key(uint32_t vSwitch, uint32_t vRouter) { return (vSwitch & 0xFFFF) << 16 | (vRouter & 0xFFFF); }
  // Whether the request's row names a vRouter at all; otherwise 35.
  bool validKey() const;
  // The request's row is this vSwitch's vRouter "default".
  bool ownDefault() const;

  Corral& corral_;
  std::map<uint32_t, VrouterStruct> vrouters_;
};

// This vSwitch's administrative state; it keeps no records.
class corralSubscriberConfigTable final : public roster::subscriberConfigBaseTable {
 public:
  explicit corralSubscriberConfigTable(Corral& corral);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err modify_imp() override;

 private:
  Corral& corral_;
};

}  // namespace strata
