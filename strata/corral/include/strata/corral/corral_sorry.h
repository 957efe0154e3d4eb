// The sorry data of the vSwitch: how a layer-7 service answers a request it
// cannot serve by a policy (close, a redirect, a page, a reset). Request
// policies with the action sorry and the response policies of their groups
// name an entry; it reaches the data path only with the services that use
// it.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"

namespace strata {

// `SorryAction`.
enum CorralSorryAction : uint32_t { kSorryClose = 0, kSorryRedirect = 1, kSorryPage = 2, kSorryReset = 3 };

struct SorryDataStruct {
  uint16_t index = 0;
  std::string name;
  uint32_t action = kSorryClose;
  std::string actionString;
  uint32_t pendingMsg = 0;
  uint16_t flags = 0;
};

class SorryDataTableTable final : public SorryDataTableBaseTable {
 public:
  explicit SorryDataTableTable(Corral& corral);
  ~SorryDataTableTable() override;
  SorryDataTableTable(const SorryDataTableTable&) = delete;
  SorryDataTableTable& operator=(const SorryDataTableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  SorryDataStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(SorryDataStruct* record) { delete record; }
  // A redirect needs a URL, a page a file name; a page whose file cannot
  // be opened on the volumes is stored with a warning.
  cairn::cairn_err checkEntity(SorryDataStruct* record, bool creating);
  cairn::cairn_err updateEntity(SorryDataStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const SorryDataStruct*, SorryDataStruct* record) {
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_sd_config_failed; }
  // Every service that uses the entry is configured again; whether any
  // had work to do.
  bool configureEntity(SorryDataStruct* record);
  bool disableEntity(SorryDataStruct* record) { return configureEntity(record); }

  CorralEntityTable<SorryDataTableTable, SorryDataStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  Corral& corral_;
};

}  // namespace strata
