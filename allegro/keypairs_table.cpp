// The key-pair observer.

#include "allegro/keypairs_table.h"

#include <cstring>

#include "allegro/server_control_block.h"
#include "allegro/server_key.h"

namespace allegro {

namespace {

// The control block when the row is the configured pair, else null (rows
// of other names are not www's business).
ServerControlBlock* configured_pair(const cairn::cairn_NamedIndex_t& key) {
  ServerControlBlock* block = ktcsDataPtr();
  const char* name = key.name() ? key.name() : "";
  return block && std::strcmp(name, block->serverKeyName) == 0 ? block : nullptr;
}

int32_t index_of(const cairn::cairn_NamedIndex_t& key) {
  return key.index == cairn::cairn_NamedIndex_t::kNoIndex ? -1 : int32_t(key.index);
}

}  // namespace

cairn::cairn_err keypairsTable::create_imp() {
  ServerControlBlock* block = configured_pair(key_id);
  if (!block) return cairn::CAIRN_SUCCESS;
  const int32_t index = index_of(key_id);
  if (index == -1) return cairn::CAIRN_SUCCESS;
  block->serverKeyIndex = index;
  if (block->loopState != kStarting && block->adminState == kAdminEnabled) tqImportCertAndKey();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err keypairsTable::modify_imp() {
  ServerControlBlock* block = configured_pair(key_id);
  if (!block) return cairn::CAIRN_SUCCESS;
  if (block->adminState != kAdminEnabled) {
    block->serverKeyIndex = index_of(key_id);
    return cairn::CAIRN_SUCCESS;
  }
  if (block->certState == kCertValid) tqResetSslKey();
  tqImportCertAndKey();
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err keypairsTable::remove_imp() {
  ServerControlBlock* block = configured_pair(key_id);
  if (!block) return cairn::CAIRN_SUCCESS;
  tqResetSslKey();
  block->serverKeyIndex = -1;
  block->certState = kCertInvalid;
  return cairn::CAIRN_SUCCESS;
}

}  // namespace allegro
