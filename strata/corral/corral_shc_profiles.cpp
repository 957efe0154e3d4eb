// The health-check profiles of the vSwitch: the observer of the health
// checker's profile rows, the layer's copy of them, and what a profile that
// comes, changes or goes does to the groups and services that name it.

#include <cstring>
#include <new>

#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_shc.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

constexpr uint16_t kShcTypeList = 7;
constexpr size_t kMaxMemberName = 64;
constexpr uint32_t kDuplicateProfile = 0x30000;

}  // namespace

// ---------------------------------------------------------------------------
// The profiles

uint32_t Corral::addSHCProfile(CorralHeapPtr<SHCProfile> profile) {
  if (findSHCProfile(profile->name.c_str())) return kDuplicateProfile;
  LOGEVT(7, "adding SHC profile %s %d", profile->name.c_str(), int(profile->index));
  const uint16_t index = profile->index;
  shcProfileMap[index] = std::move(profile);
  return 0;
}

SHCProfile* Corral::findSHCProfile(const char* name) {
  if (!name) return nullptr;
  for (auto& [index, profile] : shcProfileMap)
    if (profile->name == name) return profile.get();
  return nullptr;
}

void Corral::rmSHCProfile(const SHCProfile& profile) {
  for (auto it = shcProfileMap.begin(); it != shcProfileMap.end(); ++it)
    if (it->second->name == profile.name) {
      shcProfileMap.erase(it);
      return;
    }
}

bool Corral::shcProfileIsValid(const char* name) {
  if (!name) return false;
  if (!*name) return true;
  const SHCProfile* profile = findSHCProfile(name);
  if (!profile) return false;
  if (profile->type != kShcTypeList) return true;
  for (const std::string& member : profile->members) {
    if (findSHCProfile(member.c_str())) continue;
    LOGEVT(7, "SHC list member %s not defined in profile %s", member.c_str(), name);
    return false;
  }
  return true;
}

void Corral::shcProfileChangeCheck(const char* name) {
  if (!virtualServices) return;
  if (!shcProfileIsValid(name))
    for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index))
      for (ServiceGroupTableStruct* group = findNextSGInVS(*vs, nullptr); group; group = findNextSGInVS(*vs, group)) {
        if (group->healthName != name) continue;
        LOGEVT(7, "Marking sg %s for disable", group->name.c_str());
        group->flags |= kEntityDisableRequested;
        group->disablingVs = vs->index;
      }
  // A service configured again may go: the walk goes on from its index.
  for (uint16_t next = 0; VirtServiceTableStruct* vs = findNextVirtService(next);) {
    next = vs->index;
    const ServiceGroupTableStruct* group = findNextSGInVS(*vs, nullptr);
    while (group && group->healthName != name) group = findNextSGInVS(*vs, group);
    if (!group) continue;
    LOGEVT(7, "Found SG %s using SHC %s", group->name.c_str(), name);
    if (!virtualServices->checkForEntityAcksPending(vs->name.c_str())) {
      LOGEVT(7, "changing VS %d due to new SHC profile", int(vs->index));
      virtualServices->configureEntity(vs);
    } else if (!(vs->flags & kEntityDisabledForChange)) {
      LOGEVT(7, "configuring VS %s after ACKs received", vs->name.c_str());
      vs->flags |= kEntityDisabledForChange;
      addToEntityPendingQueue(nullptr, kKindVirtualService, vs->index, vs->name.c_str(), 0, 0);
    }
  }
}

void Corral::shcListChangeCheck(const SHCProfile* profile, const char* name) {
  if (!name) return;
  // The checks configure services, which reads the map: the names first.
  std::vector<std::string> lists;
  for (const auto& [index, other] : shcProfileMap) {
    if (other.get() == profile || other->type != kShcTypeList) continue;
    for (const std::string& member : other->members)
      if (member == name) {
        lists.push_back(other->name);
        break;
      }
  }
  for (const std::string& list : lists) shcProfileChangeCheck(list.c_str());
}

// ---------------------------------------------------------------------------
// The observer

corralServerHealthCheckConfigTable::corralServerHealthCheckConfigTable(Corral& corral)
    : ServerHealthCheckTypeBaseTable(corral.l_agent(), cairn::OBSERVER, cairn::kDefaultSubRealm), corral_(corral) {}

corralServerHealthCheckConfigTable::~corralServerHealthCheckConfigTable() = default;

void corralServerHealthCheckConfigTable::updateProfileList(SHCProfile& profile) {
  profile.members.clear();
  for (const cairn::cairn_NamedIndex_t& member : profileList) {
    const char* text = member.name();
    if (text && std::strlen(text) <= kMaxMemberName) profile.members.emplace_back(text);
  }
}

cairn::cairn_err corralServerHealthCheckConfigTable::create_imp() {
  const char* text = name.name();
  if (!text || !*text) {
    flagField(name_fx);
    return cairn::CAIRN_INVALID_FIELD;
  }
  void* block = loadmod::malloc(sizeof(SHCProfile));
  if (!block) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "create_imp", unsigned(__LINE__));
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  CorralHeapPtr<SHCProfile> profile(new (block) SHCProfile);
  profile->name = text;
  profile->index = uint16_t(name.index);
  profile->type = uint16_t(type);
  if (profile->type == kShcTypeList) updateProfileList(*profile);
  if (corral_.addSHCProfile(std::move(profile)) != 0) {
    loadmod::genevent(&corral_evt_se_config_failed, "Duplicate SHC Profile create attempt");
    return cairn::CAIRN_DUPLICATE_ENTRY;
  }
  loadmod::genevent(&corral_evt_config_success, "SHC Profile", "SHC", unsigned(corral_.l_vSwitch()));
  const SHCProfile* added = corral_.findSHCProfile(text);
  corral_.shcProfileChangeCheck(text);
  corral_.shcListChangeCheck(added, text);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralServerHealthCheckConfigTable::remove_imp() {
  const SHCProfile* profile = corral_.findSHCProfile(name.name());
  if (!profile) {
    corral_.LOGEVT(7, "Could not find SHC profile");
    return cairn::CAIRN_NO_ENTRY;
  }
  // The profile goes with its name: the checks take a copy.
  const std::string text = profile->name;
  corral_.rmSHCProfile(*profile);
  corral_.shcProfileChangeCheck(text.c_str());
  corral_.shcListChangeCheck(nullptr, text.c_str());
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralServerHealthCheckConfigTable::modify_imp() {
  SHCProfile* profile = corral_.findSHCProfile(name.name());
  if (!profile) {
    corral_.LOGEVT(7, "Could not find SHC profile");
    return cairn::CAIRN_NO_ENTRY;
  }
  if (profile->type == kShcTypeList && isPresent(profileList_fx)) {
    corral_.LOGEVT(7, "updating SHC profile %s with list entries", profile->name.c_str());
    updateProfileList(*profile);
  }
  const std::string text = profile->name;
  corral_.shcProfileChangeCheck(text.c_str());
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
