// The sorry-data table: the checks of an entry's action string, the page's
// file opened through the OS file layer (confined to the volumes), and the
// services that use an entry.

#include "strata/corral/corral_sorry.h"

#include "ose/files.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The schema's messages.
constexpr uint8_t kSorryUrlRequired = 1, kSorryPageRequired = 2, kSorryPageDoesNotExist = 3;

}  // namespace

bool Corral::sorryDataExists(const std::string& name) const {
  const SorryDataStruct* entry = sorryData && !name.empty() ? sorryData->entities.findEntity(name.c_str()) : nullptr;
  return entry && !(entry->flags & kEntityDeleting);
}

bool Corral::vsUsesSorryData(const VirtServiceTableStruct& vs, const std::string& entry) const {
  if (vsIsLayer4(vs.appServiceType)) return false;
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    if (!qp) continue;
    if (qp->sorryData == entry) return true;
    const ServiceGroupTableStruct* group =
        serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    for (const _corralNameList* node = group ? group->ppList : nullptr; node && responsePolicies; node = node->next)
      if (const RespPolicyTableStruct* pp = responsePolicies->entities.findEntity(node->name.c_str());
          pp && pp->sorryData == entry)
        return true;
  }
  return false;
}

SorryDataTableTable::SorryDataTableTable(Corral& corral)
    : SorryDataTableBaseTable(corral.l_agent()), entities(&corral, this, kKindSorryData), corral_(corral) {
  corral_.sorryData = this;
}

SorryDataTableTable::~SorryDataTableTable() { corral_.sorryData = nullptr; }

SorryDataStruct* SorryDataTableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new SorryDataStruct;
  record->index = index;
  record->name = text;
  return record;
}

cairn::cairn_err SorryDataTableTable::checkEntity(SorryDataStruct* record, bool) {
  const uint32_t kind = isPresent(action_fx) ? action : record->action;
  const bool hasString = isPresent(actionString_fx) && !actionString.empty();
  const auto refuse = [&](const char* text, uint8_t answerMessage) {
    loadmod::genevent(&corral_evt_sd_config_failed, text);
    message(answerMessage);
    flagField(actionString_fx);
    return cairn::CAIRN_INVALID_FIELD;
  };
  if (kind == kSorryRedirect && !hasString) return refuse("SorryString not set to valid URL", kSorryUrlRequired);
  if (kind != kSorryPage) return cairn::CAIRN_SUCCESS;
  if (!hasString) return refuse("SorryString not set to valid Filename", kSorryPageRequired);
  // Through the OS file layer: a page lies on one of the volumes, no other
  // file of the host is looked at.
  const int fd = ose::open(actionString.c_str(), ose::EFS_O_RDONLY);
  if (fd >= 0) {
    ose::close(fd);
    return cairn::CAIRN_SUCCESS;
  }
  loadmod::genevent(&corral_evt_sd_config_failed, "SorryString Filename cannot be opened");
  record->pendingMsg = kSorryPageDoesNotExist;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err SorryDataTableTable::updateEntity(SorryDataStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(action_fx)) record->action = action;
  if (isPresent(actionString_fx)) updateString(record->actionString, actionString, &differs);
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

bool SorryDataTableTable::checkForEntityAcksPending(const char* text) {
  const std::string entry = text ? text : "";
  return corral_users_have_acks_pending(corral_, [&](const auto& vs) { return corral_.vsUsesSorryData(vs, entry); });
}

bool SorryDataTableTable::configureEntity(SorryDataStruct* record) {
  bool work = false;
  corral_for_each_user(
      corral_, [&](const auto& vs) { return corral_.vsUsesSorryData(vs, record->name); },
      [&](auto& vs) { work |= corral_.virtualServices->configureEntity(&vs); });
  return work;
}

}  // namespace strata
