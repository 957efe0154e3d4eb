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
