// The observer of the health checker's profile table "ServerHealthCheckType"
// of the vSwitch: the layer's copy of the profiles (Corral::shcProfileMap),
// which the service groups are checked against.
#pragma once

#include "serverHealthCheck_schema.h"

namespace strata {

class Corral;
struct SHCProfile;

class corralServerHealthCheckConfigTable final : public fulcrum::ServerHealthCheckTypeBaseTable {
 public:
  explicit corralServerHealthCheckConfigTable(Corral& corral);
  ~corralServerHealthCheckConfigTable() override;

  // The broker's notices of the rows. create: 35 without a name (the key
  // flagged), 38 for a name the layer holds already (the first kept), 41
  // without memory; remove and modify: 37 for a profile not held.
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  // A LIST's members from the row: names of 65 characters or more are left
  // out.
  void updateProfileList(SHCProfile& profile);
  Corral& corral_;
};

}  // namespace strata
