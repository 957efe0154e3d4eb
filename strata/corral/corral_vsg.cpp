// The virtual-service group table: its records, the checks of a group's
// list (its length, a service in another group, a service leaving while it
// shares objects, non-terminated services and differing protocols), the
// services configured again as they enter or leave the group, and the
// group's removal, which releases its termination engine.

#include "strata/corral/corral_vsg.h"

#include <utility>

#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The schema's messages of the group table.
constexpr uint8_t kConfirmDelete = 1, kDuplicateVs = 2, kNonTerminatedMember = 3, kProtocolMismatch = 4,
                  kDeleteSharedEntity = 5, kModifySharedEntity = 6;

// A null result means either an empty source or a failed copy, so a caller that must tell them
// apart also checks whether the source was null, as updateEntity does.
_corralNameList* copy_list(const _corralNameList* list) {
  _corralNameList* copy = nullptr;
  return list ? createJoinedList(copy, list, nullptr) : nullptr;
}

}  // namespace

// The name list is duplicated node by node because each record frees its own; sharing the pointer
// would free it twice. The engine is copied as it stands.
VsGroupTableStruct::VsGroupTableStruct(const VsGroupTableStruct& other)
    : index(other.index),
      name(other.name),
      flags(other.flags),
      pendingMsg(other.pendingMsg),
      services(copy_list(other.services)),
      serviceCount(other.serviceCount),
      engine(other.engine),
      sslCapable(other.sslCapable) {}

// The self-check matters because the next step frees this record's list, which would also be the
// source's. Afterwards the source holds no list, so the nodes keep a single owner.
VsGroupTableStruct& VsGroupTableStruct::operator=(VsGroupTableStruct&& other) noexcept {
  if (this == &other) return *this;
  freeNameList(services);
  index = other.index;
  name = std::move(other.name);
  flags = other.flags;
  pendingMsg = other.pendingMsg;
  services = std::exchange(other.services, nullptr);
  serviceCount = other.serviceCount;
  engine = other.engine;
  sslCapable = other.sslCapable;
  return *this;
}

// The table registers itself with the Corral, and the destructor clears that pointer again, so the
// Corral must outlive the table.
vsGroupTable::vsGroupTable(Corral& corral)
    : VSGroupBaseTable(corral.l_agent()), entities(&corral, this, kKindVsGroup), corral_(corral) {
  corral_.vsGroups = this;
}

vsGroupTable::~vsGroupTable() { corral_.vsGroups = nullptr; }

// Returns null both when the service table doesn't exist and when the name is unknown. A group may
// name services that have not been created yet, so callers skip a null; a non-null result also
// proves that corral_.virtualServices is set.
VirtServiceTableStruct* vsGroupTable::service(const char* text) const {
  return corral_.virtualServices ? corral_.virtualServices->entities.findEntity(text) : nullptr;
}

VsGroupTableStruct* vsGroupTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new VsGroupTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

// An answerMessage of 0 logs the event without sending a schema message. The services field is
// flagged only for CAIRN_INVALID_FIELD, so a refused removal, which passes CAIRN_CMD_FAILED,
// leaves it unflagged.
cairn::cairn_err vsGroupTable::refuse(const loadmod::EventRecord& event, const char* text, uint8_t answerMessage,
                                      cairn::cairn_err result) {
  loadmod::genevent(&event, text);
  if (answerMessage) message(answerMessage);
  if (result == cairn::CAIRN_INVALID_FIELD) flagField(virtualServices_fx);
  return result;
}

// Only a removal is checked. Confirmation comes first, so the shared-entity refusal appears only
// once the user has confirmed; a single member that shares entities blocks the whole removal.
cairn::cairn_err vsGroupTable::checkConfirmation(VsGroupTableStruct* record, bool removing) {
  if (!removing) return cairn::CAIRN_SUCCESS;
  if (!confirm(kConfirmDelete)) {
    corral_.LOGEVT(7, "expecting confirm");
    return cairn::CAIRN_CONFIRM_NEEDED;
  }
  for (const _corralNameList* node = record->services; node; node = node->next) {
    const VirtServiceTableStruct* vs = service(node->name.c_str());
    if (vs && corral_.vsEntitiesShared(*vs))
      return refuse(corral_evt_vsg_config_failed, "cannot delete, entities are shared", kDeleteSharedEntity,
                    cairn::CAIRN_CMD_FAILED);
  }
  return cairn::CAIRN_SUCCESS;
}

// Checks the proposed list against the other groups and against the record's current list,
// stopping at the first refusal. The record itself is skipped in the first loop, or keeping a
// present member would count as a duplicate.
cairn::cairn_err vsGroupTable::checkList(const VsGroupTableStruct* record, const _corralNameList* list) {
  for (const auto& [index, other] : entities.records()) {
    if (other == record) continue;
    for (const _corralNameList* node = list; node; node = node->next)
      if (findNameInList(node->name.c_str(), other->services))
        return refuse(corral_evt_vs_config_failed, "VirtualService is in another VSGroup", kDuplicateVs);
  }
  // Only members missing from the new list are tested, so a service that shares entities may stay
  // in the group but not leave it.
  for (const _corralNameList* node = record->services; node; node = node->next) {
    if (findNameInList(node->name.c_str(), list)) continue;
    const VirtServiceTableStruct* vs = service(node->name.c_str());
    if (vs && corral_.vsEntitiesShared(*vs))
      return refuse(corral_evt_vsg_config_failed, "cannot remove vs, entities are shared", kModifySharedEntity);
  }
  // Comparing neighbours is enough, since equal protocols carry along the chain. Names without a
  // service leave previous untouched: for TCP, unknown, UDP, the UDP entry is still compared with
  // the TCP one and refused.
  const VirtServiceTableStruct* previous = nullptr;
  for (const _corralNameList* node = list; node; node = node->next) {
    const VirtServiceTableStruct* vs = service(node->name.c_str());
    if (!vs) continue;  // it joins when it is created
    if (!vsIsTerminatedType(vs->appServiceType))
      return refuse(corral_evt_vsg_config_failed, "VSGroup list cannot contain non-terminated VS entries",
                    kNonTerminatedMember);
    if (previous && vs->protocol != previous->protocol)
      return refuse(corral_evt_vsg_config_failed, "VSGroup list entries have protocol mismatch", kProtocolMismatch);
    previous = vs;
  }
  return cairn::CAIRN_SUCCESS;
}

// A request without the services field passes untouched. When the field is present it must hold 1
// to kMaxServices names, so an update cannot empty a group.
cairn::cairn_err vsGroupTable::checkEntity(VsGroupTableStruct* record, bool) {
  if (!isPresent(virtualServices_fx)) return cairn::CAIRN_SUCCESS;
  if (virtualServices.size() > kMaxServices)
    return refuse(corral_evt_vsg_config_failed, "virtual service list too long", 0);
  if (virtualServices.empty()) return refuse(corral_evt_vsg_config_failed, "virtual service list has no entries", 0);
  // The list as the update will make it, from a copy: the request stays as
  // it came.
  std::list<cairn::cairn_NamedIndex_t> values = virtualServices;
  _corralNameList* list = nullptr;
  uint32_t count = 0;
  if (!updateNameList(list, count, values, nullptr)) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "checkEntity", unsigned(__LINE__));
    flagField(virtualServices_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  // The result is held so that the temporary list is freed on refusal as well as on success.
  const cairn::cairn_err rc = checkList(record, list);
  freeNameList(list);
  return rc;
}

// Gives the service a group id counted down from 65535 by its own index, so index 7 gets 65528 and
// services with different indexes don't end up sharing one. The service is then configured again
// with the new id in place.
void vsGroupTable::leaveGroup(const std::string& text) {
  VirtServiceTableStruct* vs = service(text.c_str());
  if (!vs) return;
  vs->groupId = uint16_t(65535 - vs->index);
  corral_.virtualServices->configureEntity(vs);
}

cairn::cairn_err vsGroupTable::updateEntity(VsGroupTableStruct* record, bool* changed) {
  if (changed) *changed = false;
  if (!isPresent(virtualServices_fx)) return cairn::CAIRN_SUCCESS;
  // updateNameList changes the record's list in place, so the former members must be copied first
  // to find out who left.
  _corralNameList* old = copy_list(record->services);
  bool differs = false;
  // A null copy is a failure only if the record had a list. In that case the update is not
  // attempted and the record keeps its members.
  if ((record->services && !old) ||
      !updateNameList(record->services, record->serviceCount, virtualServices, &differs)) {
    freeNameList(old);
    loadmod::genevent(&corral_evt_mem_alloc_error, "updateEntity", unsigned(__LINE__));
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  // With old members a, b, c and new members b, d, this loop detaches a and c. The newcomer d is
  // not handled here but in configureEntity, which goes through the whole new list.
  if (differs) {
    for (const _corralNameList* node = old; node; node = node->next)
      if (!findNameInList(node->name.c_str(), record->services)) leaveGroup(node->name);
    if (changed) *changed = true;
  }
  freeNameList(old);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err vsGroupTable::handleEntityChanges(const VsGroupTableStruct*, VsGroupTableStruct* record) {
  configureEntity(record);
  return cairn::CAIRN_SUCCESS;
}

// The Corral processes the group before its services are configured, and every existing member is
// configured again, not just new ones. Names without a service are passed over.
bool vsGroupTable::configureEntity(VsGroupTableStruct* record) {
  corral_.setVirtualServicesGroup(*record);
  for (const _corralNameList* node = record->services; node; node = node->next)
    if (VirtServiceTableStruct* vs = service(node->name.c_str())) corral_.virtualServices->configureEntity(vs);
  return true;
}

// The engine is released before the members leave. The record keeps its list throughout, because
// the final check walks it; true means that a member still awaits an acknowledgement.
bool vsGroupTable::disableEntity(VsGroupTableStruct* record) {
  corral_.removeGroupFromServiceEngine(record->engine, record->name.c_str());
  for (const _corralNameList* node = record->services; node; node = node->next) leaveGroup(node->name);
  return checkForEntityAcksPending(record->name.c_str());
}

// Tells whether a fellow member of the named service's group is still waiting, judged by its
// kEntityWaiting flag. The service itself is skipped, so its own wait doesn't count; a service in
// no group gives false.
bool vsGroupTable::otherVsInGroupHasAcksPending(const char* text) {
  for (const auto& [index, record] : entities.records()) {
    if (!findNameInList(text, record->services)) continue;
    for (const _corralNameList* node = record->services; node; node = node->next) {
      if (node->name == text) continue;
      const VirtServiceTableStruct* other = service(node->name.c_str());
      if (!other || !(other->flags & kEntityWaiting)) continue;
      corral_.LOGEVT(7, "VS %s, in same vsGroup as %s waiting for ACK", node->name.c_str(), text);
      return true;
    }
  }
  return false;
}

// An unknown group gives false, the same answer as a group with nothing pending. One waiting
// member is enough for true.
bool vsGroupTable::checkForEntityAcksPending(const char* text) {
  const VsGroupTableStruct* record = entities.findEntity(text);
  if (!record) return false;
  for (const _corralNameList* node = record->services; node; node = node->next)
    if (service(node->name.c_str()) && corral_.virtualServices->checkForEntityAcksPending(node->name.c_str()))
      return true;
  return false;
}

}  // namespace strata
