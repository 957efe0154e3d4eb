// The key-pair observer: www watches the key manager's table of key pairs
// (tessera_keypairs) for the pair its configuration names as the HTTPS
// server's key, installing it when it comes or changes and dropping it when
// it goes.
#pragma once

#include "cairn/embmgt/em_lib.h"
#include "keypairs_schema.h"

namespace allegro {

// The observer's registration: every vSwitch's pairs, seen from the system.
inline constexpr uint32_t kKeyPairsSubRealm = 0xFE01;

class keypairsTable : public tessera_keypairsBaseTable {
 public:
  explicit keypairsTable(cairn::em_Lib* agent) : tessera_keypairsBaseTable(agent, cairn::OBSERVER, kKeyPairsSubRealm) {}

 protected:
  // A pair of the configured name: its index kept, and installed when the
  // server runs enabled.
  cairn::cairn_err create_imp() override;
  // The configured pair changed: installed again (the old key dropped
  // first) when the server is enabled, else its index kept.
  cairn::cairn_err modify_imp() override;
  // The configured pair went: the key dropped, certState 2.
  cairn::cairn_err remove_imp() override;
};

}  // namespace allegro
