// The realm master hands every profile and service-group change on to the
// probe processes and the results process (see shc_realm_master.h and
// shc_config_messages.h).
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_realm_master.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "shc_config_messages.h"
#include "utils/kalloc.h"

namespace fulcrum {

namespace {

// Names in a LIST beyond the fifth are ignored by the code that reads them through
// RetrieveProfileEntry.
constexpr int kMaxChildren = 5;
constexpr size_t kChildNameBytes = 64;
// A LIST's parents are handled before it; rules keep lists from nesting,
// the bound keeps a cycle from recursing for ever.
constexpr int kMaxParentDepth = 8;

std::string textAt(const uint8_t* at, size_t off, size_t width) {
  return std::string(reinterpret_cast<const char*>(at) + off, ose::text_length(at, off, width));
}
std::string profileName(const uint8_t* record) { return textAt(record, kShcProfileName, kShcProfileNameWidth); }
uint32_t profileType(const uint8_t* record) { return ose::get32(record, kShcProfileType); }
uint32_t profileAction(const uint8_t* record) { return ose::get32(record, kShcProfileAction); }
// A deleted profile is known by the action stored in its record, so the record must still be
// readable while the deletion is handed on.
bool deleted(const uint8_t* record) { return profileAction(record) == kShcOperDelete; }
std::string groupProfile(const uint8_t* group) { return textAt(group, kShcGroupProfileName, kShcGroupNameWidth); }
// Test groups get their probes like other groups, but the results process is not told about them.
bool isTest(uint32_t group) { return group >= kShcFirstTestGroup; }

// The signal number is the first word, so a copied message can go out under another number without
// being rebuilt.
void renumber(ose::SIGNAL* message, uint32_t number) { ose::put32(message, 0, number); }

// The original stays with the caller. The copy needs no null check, since shcCopySig ends the
// process when it cannot make one.
ose::SIGNAL* copyOf(ose::SIGNAL* message) { return shcCopySig(message, ose::sigsize(&message)); }

// A method whose processes are made by their create operation alone.
bool plainMethod(uint32_t type) {
  // Both CreateCheckForProfile and SendConfigMessage ask this. Apart from ICMP and LIST, which
  // they handle themselves, a probe type missing here gets neither a process nor its messages.
  return type == 4 || type == 5 || type == 6 || (type >= 8 && type <= 17) || type == kShcTypePassThru;
}

}  // namespace

// Wraps a copy of the record in a message, with the action given by the caller and not the one in
// the record. Returns null when no buffer is available. Otherwise the caller owns the signal.
ose::SIGNAL* shcProfileForm(const uint8_t* record, uint32_t number, uint32_t action) {
  ose::SIGNAL* sig = utils::kalloc(kShcProfileFormSize, number);
  if (sig == nullptr) return nullptr;
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memset(bytes + 4, 0, kShcProfileFormSize - 4);
  ose::put32(sig, kShcMsgForm, kShcProfileForm);
  ose::put32(sig, kShcMsgAction, action);
  std::memcpy(bytes + kShcMsgBody, record, kShcProfileSize);
  // The links point into the master's own list and mean nothing to the receiver.
  ose::put32(sig, kShcMsgBody + kShcProfileNext, 0);
  ose::put32(sig, kShcMsgBody + kShcProfilePrev, 0);
  return sig;
}

// Carries this one record and not those chained to it, so callers that need the chain walk it
// themselves.
ose::SIGNAL* shcGroupForm(const uint8_t* group, uint32_t number, uint32_t action) {
  const uint32_t n = ose::get32(group, kShcGroupNumEntries);
  const uint32_t body = kShcGroupEntries + kShcRealServiceSize * n;
  // kShcGroupFormBase has to cover the message head and the group's fixed part, or the copy below
  // would run past the buffer. The services add kShcRealServiceSize apiece.
  const uint32_t size = kShcGroupFormBase + kShcRealServiceSize * n;
  ose::SIGNAL* sig = utils::kalloc(size, number);
  if (sig == nullptr) return nullptr;
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memset(bytes + 4, 0, size - 4);
  ose::put32(sig, kShcMsgForm, kShcGroupForm);
  ose::put32(sig, kShcMsgAction, action);
  std::memcpy(bytes + kShcMsgBody, group, body);
  return sig;
}

// Takes over the message in every case: null is ignored, a process id of 0 frees it, anything else
// sends it. That is why callers can pass the result of a form or a lookup without checking it.
void ShcRealmMaster::send(ose::SIGNAL* message, ose::PROCESS pid) const {
  if (message == nullptr) return;
  if (pid == 0) return ose::free_buf(&message);
  ose::send(&message, pid);
}

// An action of 0 means the one stored in the record. The return value of 1 says only that there
// was a record, not that a message went out.
int ShcRealmMaster::SendProfileMessage(const uint8_t* record, ose::PROCESS pid, uint32_t action) {
  if (record == nullptr) {
    shcTrace(kShcDbgError, "ShcRealmMaster::SendProfileMessage: NULL raw Entry ptr\n");
    return 0;
  }
  send(shcProfileForm(record, RM_PROBE_CFG_UPDATE, action != 0 ? action : profileAction(record)), pid);
  return 1;
}

void ShcRealmMaster::HandleProfileConfigUpdate(const uint8_t* record) { handleProfileUpdate(record, 0); }

// Handles a LIST before the child that changed. Suppose LIST L names profile H and only L is used
// by a group: a change to H first tears down and rebuilds the probes of L's groups, then H itself,
// used by no group directly, goes to the results process alone.
void ShcRealmMaster::handleProfileUpdate(const uint8_t* record, int depth) {
  const std::string name = profileName(record);
  const uint8_t* parent = profiles_->FindParentProfile(nullptr, name.c_str());
  // A LIST that names itself would be handled again and again, so it is treated as having no
  // parent.
  if (parent == record) {
    shcTrace(kShcDbgSigTrace,
             "ShcRealmMaster::HandleProfileConfigUpdate: prof: '%s' Parent/Profile lookup ERROR! %08x %08x parent: "
             "'%s'\n",
             name.c_str(), 0u, 0u, profileName(parent).c_str());
    parent = nullptr;
  }
  if (parent != nullptr && depth < kMaxParentDepth) {
    handleProfileUpdate(parent, depth + 1);
    // Sent after the parent's own update, so the deletion is the last thing the results process
    // hears about the LIST.
    if (deleted(record)) SendProfileMessage(parent, results_, kShcOperDelete);
  }
  // Every group of the profile loses its probes when the profile goes (or
  // a list changes): probes left to one of them would poll with a profile
  // that no longer exists.
  bool used = false;
  // Null starts the search, and passing the previous hit continues it.
  for (const uint8_t* raw = groups_.SearchForServiceGroup(nullptr, name.c_str()); raw != nullptr;
       raw = groups_.SearchForServiceGroup(raw, name.c_str())) {
    used = true;
    const uint32_t id = ose::get32(shcRawGroup(raw), kShcGroupId);
    // A changed profile that is not a LIST keeps its processes and is only sent the new settings.
    if ((deleted(record) || profileType(record) == kShcTypeList) && LookupProbeListEntry(id, 0) != nullptr) {
      DelSgAllProbesInProcessListEntry(raw);
      tearDown(id);
    }
  }
  // A LIST with a child that is not configured yet gets no probes. Like a deleted or unused
  // profile, it goes to the results process only.
  if (used && !deleted(record) && (profileType(record) != kShcTypeList || AreAllChildProfilesPresent(record) != 0)) {
    CreateProfileMessage(record, true);
    return;
  }
  SendProfileMessage(record, results_, 0);
}

// Tells the results process first, then the probes of the groups that use the profile. Those
// probes may have been created just now, so the groups are sent after it when propagate is set.
void ShcRealmMaster::CreateProfileMessage(const uint8_t* record, bool propagate) {
  send(shcProfileForm(record, RM_DB_CFG_UPDATE, profileAction(record)), results_);
  if (ose::SIGNAL* message = shcProfileForm(record, RM_PROBE_CFG_UPDATE, profileAction(record)))
    FindOrCreateProbeToReceiveProfileMessage(message, profileType(record));
  if (!deleted(record) && propagate) PropagateServiceGroups(profileType(record), profileName(record).c_str());
}

// Sends to the probes of one entry instead of looking for groups. The probe side is told to create
// whatever the record's action is. With a null entry only the results process hears of the
// profile.
void ShcRealmMaster::CreateProfileMessage(const uint8_t* record, ShcProbeProcessListEntry* entry) {
  send(shcProfileForm(record, RM_DB_CFG_UPDATE, profileAction(record)), results_);
  ose::SIGNAL* message = shcProfileForm(record, RM_PROBE_CFG_UPDATE, kShcOperCreate);
  if (message == nullptr) return;
  if (entry == nullptr) return ose::free_buf(&message);
  const uint32_t type = profileType(record);
  if (type == kShcTypeIcmp) {
    // ICMP has a second, receiving process. It gets a copy because send gives the message away.
    send(copyOf(message), LookupProbeByTypeInProbeListEntry(kShcTypeIcmpReceive, entry));
  } else if (type == kShcTypeList) {
    // Takes over the message, hence the return before the last send.
    SendMessageToAnAggregateProbe(message, kShcProfileForm, entry);
    return;
  }
  send(message, LookupProbeByTypeInProbeListEntry(type, entry));
}

// Applies one changed entry at a call. The list is cleared afterwards because applyGroupChange
// still reads the entry.
void ShcRealmMaster::HandleGroupConfigUpdate() {
  if (const uint8_t* raw = groups_.ServeChangedEntriesList()) applyGroupChange(raw);
  groups_.ClearList();
}

// Works on a copy, so the caller can still send the message to a probe under its first number.
void ShcRealmMaster::sendToResultsAs(ose::SIGNAL* message, uint32_t number) const {
  ose::SIGNAL* toResults = copyOf(message);
  renumber(toResults, number);
  send(toResults, results_);
}

// Added services take a short path that leaves the processes running. For other changes, old
// probes are removed if they no longer suit, then the group and its profile are sent out again.
void ShcRealmMaster::applyGroupChange(const uint8_t* raw) {
  const uint8_t* group = shcRawGroup(raw);
  const uint32_t id = ose::get32(group, kShcGroupId);
  const uint32_t action = ose::get32(raw, kShcRawAction);
  const bool test = isTest(id);
  const std::string profileOf = groupProfile(group);
  const ShcProbeProcessListEntry* entry = LookupProbeListEntry(id, 0);
  const uint8_t* profile = profiles_->SearchForProfile(nullptr, profileOf.c_str());

  if (action == kShcOperAddRs && profile != nullptr) {
    // Sends just the record that follows the group's own in the chain. Without one there is
    // nothing to send.
    const uint8_t* added = shcGroupChain(group);
    ose::SIGNAL* message = added != nullptr ? shcGroupForm(added, RM_PROBE_CFG_UPDATE, kShcOperAddRs) : nullptr;
    if (message == nullptr) return;
    if (!test) sendToResultsAs(message, RM_DB_CFG_UPDATE);
    FindOrCreateProbeToReceiveGroupMessage(message, profileType(profile));
    return;
  }

  // Probes are rebuilt when the group is deleted, when it names another profile than the one its
  // probes were made under, or when that profile has changed its type. A group moved from profile
  // A to B finds "A" in slot 0 and so loses its old probes.
  const bool rebuild = action == kShcOperDelete || (entry != nullptr && profileOf != entry->profileNames[0]) ||
                       (entry != nullptr && profile != nullptr && entry->checkType != profileType(profile));
  // Keeps the results process from hearing of the same change twice, as a rebuild already tells
  // it.
  bool groupSent = false;
  if (rebuild) {
    if (entry != nullptr) {
      DelSgAllProbesInProcessListEntry(raw);
      // The entry pointer must not be used from here on. The code below looks it up again.
      tearDown(id);
    }
    if (!test) {
      send(shcGroupForm(group, RM_DB_CFG_UPDATE, action), results_);
      groupSent = true;
    }
  }
  profile = profiles_->SearchForProfile(nullptr, profileOf.c_str());
  // A group may arrive before its profile. It gets no probes now, and handleProfileUpdate finds it
  // by name once the profile is configured.
  if (profile == nullptr) return;
  if (profileType(profile) == kShcTypeNone) {
    shcTrace(kShcDbgSigTrace, "ShcRealmMaster::HandleGroupConfigUpdate: profile name: '%s', of type %d is NOT polled\n",
             profileOf.c_str(), int(kShcTypeNone));
    // With a null entry this tells the results process and no probe.
    CreateProfileMessage(profile, static_cast<ShcProbeProcessListEntry*>(nullptr));
    if (!groupSent && !test) send(shcGroupForm(group, RM_DB_CFG_UPDATE, action), results_);
    return;
  }
  ose::SIGNAL* message = shcGroupForm(group, RM_PROBE_CFG_UPDATE, action);
  if (message == nullptr) return;
  if (!groupSent && !test) sendToResultsAs(message, RM_DB_CFG_UPDATE);
  // A deleted group gets no new probes, but the profile is still sent to the results process
  // below.
  if (action != kShcOperDelete) configureGroupProbes(group, profile, message);
  CreateProfileMessage(profile, LookupProbeListEntry(id, 0));
  ose::free_buf(&message);
}

// Only copies are sent, so the message stays with the caller. Both callers follow up with
// CreateProfileMessage, which completes the last pair: a group with two chained records goes out
// three times, with the profile after each.
void ShcRealmMaster::configureGroupProbes(const uint8_t* group, const uint8_t* profile, ose::SIGNAL* message) {
  // The group, and once more for each record of real services added since
  // its add, each time followed by the profile.
  const uint32_t id = ose::get32(group, kShcGroupId);
  FindOrCreateProbeToReceiveGroupMessage(copyOf(message), profileType(profile));
  for (const uint8_t* c = shcGroupChain(group); c != nullptr; c = shcGroupChain(c)) {
    CreateProfileMessage(profile, LookupProbeListEntry(id, 0));
    FindOrCreateProbeToReceiveGroupMessage(copyOf(message), profileType(profile));
  }
}

// Takes over the message and returns how many groups were served. Missing probes are made on the
// way.
int ShcRealmMaster::FindOrCreateProbeToReceiveProfileMessage(ose::SIGNAL* message, uint32_t type) {
  const auto* body = reinterpret_cast<const uint8_t*>(message) + kShcMsgBody;
  const std::string name = profileName(body);
  const uint8_t* record = profiles_->SearchForProfile(nullptr, name.c_str());
  // The fallback points into the message, which is therefore freed only after the loop.
  if (record == nullptr) record = body;
  const uint8_t* parent = nullptr;
  std::string served = name;
  // A profile that no group uses directly may still be polled as a child, so the groups of its
  // parent LIST are served instead.
  if (groups_.SearchForServiceGroup(nullptr, name.c_str()) == nullptr) {
    parent = profiles_->FindParentProfile(nullptr, name.c_str());
    if (parent != nullptr) served = profileName(parent);
  }
  int groups = 0;
  for (const uint8_t* raw = groups_.SearchForServiceGroup(nullptr, served.c_str()); raw != nullptr;
       raw = groups_.SearchForServiceGroup(raw, served.c_str())) {
    ++groups;
    // Setting the priority the process already has lets others of that priority run, so a walk
    // over many groups does not hold them up.
    ose::set_pri(ose::get_pri(ose::current_process()));
    const uint32_t id = ose::get32(shcRawGroup(raw), kShcGroupId);
    const uint8_t realm = ose::get8(shcRawGroup(raw), kShcGroupDefaultVrouter);
    // For a child the parent's record is used, so the whole LIST gets its probes and not just the
    // child that changed.
    if (LookupProbeListEntry(id, realm) == nullptr) CreateCheckForProfile(id, realm, parent ? parent : record);
    SendConfigMessage(parent ? kShcTypeList : type, kShcProfileForm, parent ? parent : record,
                      LookupProbeListEntry(id, realm), copyOf(message));
  }
  ose::free_buf(&message);
  return groups;
}

// Takes over the message and accepts either form, handing a profile to the method above. For a
// group the answer is 1 even if its profile is unknown and nothing was sent.
int ShcRealmMaster::FindOrCreateProbeToReceiveGroupMessage(ose::SIGNAL* message, uint32_t type) {
  if (message == nullptr) return 0;
  if (ose::get32(message, kShcMsgForm) != kShcGroupForm) {
    const int served = FindOrCreateProbeToReceiveProfileMessage(message, type);
    if (served == 0)
      shcTrace(kShcDbgInfo,
               "\nShcRealmMaster::FindOrCreateProbeToReceiveGroupMessage: Error! nogroup, should we still forward a "
               "profile??");
    return served != 0 ? 1 : 0;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(message);
  const uint32_t id = ose::get32(message, kShcMsgGroupId);
  const uint8_t realm = ose::get8(message, kShcMsgRealm);
  const std::string name = textAt(bytes, kShcMsgProfileName, kShcGroupNameWidth + 1);
  if (const uint8_t* profile = profiles_->SearchForProfile(nullptr, name.c_str())) {
    if (LookupProbeListEntry(id, realm) == nullptr) CreateCheckForProfile(id, realm, profile);
    // CreateCheckForProfile returns nothing, so this second lookup shows whether the probes were
    // made.
    if (ShcProbeProcessListEntry* entry = LookupProbeListEntry(id, realm))
      SendConfigMessage(type, kShcGroupForm, profile, entry, copyOf(message));
  }
  ose::free_buf(&message);
  return 1;
}

// Takes over the message, and each branch passes it on or frees it. The process is looked up by
// the record's type, while the type argument picks the branch and can name the results process
// instead.
void ShcRealmMaster::SendConfigMessage(uint32_t type, uint32_t form, const uint8_t* record,
                                       ShcProbeProcessListEntry* entry, ose::SIGNAL* message) {
  if (message == nullptr) return;
  const ose::PROCESS probe =
      type == kShcTypeResults ? results_ : LookupProbeByTypeInProbeListEntry(profileType(record), entry);
  if (type == kShcTypeIcmp) {
    send(copyOf(message), LookupProbeByTypeInProbeListEntry(kShcTypeIcmpReceive, entry));
    send(message, probe);
  } else if (plainMethod(type) || type == kShcTypeResults) {
    send(message, probe);
  } else if (type == kShcTypeList) {
    SendMessageToAnAggregateProbe(message, form, entry);
  } else {
    shcTrace(kShcDbgError,
             "\nShcRealmMaster::SendConfigMessage: _DefaultCase_ directed to forward command to unknown probe type "
             "%d\n",
             int(type));
    ose::free_buf(&message);
  }
}

// Sends a LIST's message to the processes in its entry. For a profile, the message is only a
// trigger: each used slot is sent its own profile from the store, if it is there.
int ShcRealmMaster::SendMessageToAnAggregateProbe(ose::SIGNAL* message, uint32_t form,
                                                  ShcProbeProcessListEntry* entry) {
  if (entry == nullptr) {
    ose::free_buf(&message);
    return 0;
  }
  for (int i = 0; i < kShcProbeSlots; ++i) {
    const auto& slot = entry->processes[i];
    // Skips an empty slot without ending the loop, so later slots are still served.
    if (slot.type == 0) continue;
    const uint8_t* named = profiles_->SearchForProfile(nullptr, entry->profileNames[i]);
    if (form == kShcGroupForm) {
      ose::SIGNAL* copy = copyOf(message);
      // A process of its own must see the group under its child's name. Two slots with processes 7
      // and 9 differ, so the second is renamed; if both hold 7, it keeps the name in the message.
      // Slot 0 has no slot before it and is renamed unless its profile is HTTP.
      const bool rename =
          i == 0 ? named == nullptr || profileType(named) != kShcTypeHttp : slot.pid != entry->processes[i - 1].pid;
      if (rename) ose::put_text(copy, kShcMsgProfileName, kShcGroupNameWidth + 1, entry->profileNames[i]);
      send(copy, slot.pid);
    } else if (named != nullptr) {
      SendProfileMessage(named, slot.pid, 0);
    }
  }
  ose::free_buf(&message);
  return 1;
}

// Sends the groups of a profile to the results process and the probes. As with profile messages, a
// name used by no group is replaced by its parent LIST.
void ShcRealmMaster::PropagateServiceGroups(uint32_t type, const char* name) {
  std::string served = name;
  if (groups_.SearchForServiceGroup(nullptr, name) == nullptr) {
    const uint8_t* parent = profiles_->FindParentProfile(nullptr, name);
    if (parent != nullptr) served = profileName(parent);
  }
  for (const uint8_t* raw = groups_.SearchForServiceGroup(nullptr, served.c_str()); raw != nullptr;
       raw = groups_.SearchForServiceGroup(raw, served.c_str())) {
    ose::set_pri(ose::get_pri(ose::current_process()));
    const uint8_t* group = shcRawGroup(raw);
    const bool test = isTest(ose::get32(group, kShcGroupId));
    const bool groupDeleted = ose::get32(raw, kShcRawAction) == kShcOperDelete;
    bool first = true;
    // The first record goes out as a create and chained ones as added services; a deleted group
    // sends its first record only. Clearing first in the loop header also covers the continue, so
    // after a failed allocation the next record is not taken for the first.
    for (const uint8_t* g = group; g != nullptr && (first || !groupDeleted); g = shcGroupChain(g), first = false) {
      ose::SIGNAL* message = shcGroupForm(g, RM_PROBE_CFG_UPDATE, first ? kShcOperCreate : kShcOperAddRs);
      if (message == nullptr) continue;
      // Must come before the next call, which takes over the message.
      if (!test) sendToResultsAs(message, RM_DB_CFG_UPDATE);
      FindOrCreateProbeToReceiveGroupMessage(message, type);
    }
  }
}

// Sends the stored settings out again for one type of process, each profile ahead of its group.
// For the results process the profile's type does not matter.
void ShcRealmMaster::ReplayConfigToProbe(uint32_t type) {
  for (const uint8_t* raw = groups_.head(); raw != nullptr; raw = shcRawGroupNext(raw)) {
    ose::set_pri(ose::get_pri(ose::current_process()));
    const uint8_t* group = shcRawGroup(raw);
    // The results process never hears of a test's temporary group.
    if (type == kShcTypeResults && isTest(ose::get32(group, kShcGroupId))) continue;
    const uint8_t* profile = profiles_->SearchForProfile(nullptr, groupProfile(group).c_str());
    if (profile == nullptr || (profileType(profile) != type && type != kShcTypeResults)) continue;
    if (ose::SIGNAL* m = shcProfileForm(profile, RM_PROBE_CFG_UPDATE, profileAction(profile)))
      FindOrCreateProbeToReceiveProfileMessage(m, type);
    if (type == kShcTypeResults && profileType(profile) == kShcTypeList) ReplayListChildrenToResults(profile);
    // The results process is sent groups under its own message number, while its profiles above
    // keep the probe number.
    const uint32_t number = type == kShcTypeResults ? RM_DB_CFG_UPDATE : RM_PROBE_CFG_UPDATE;
    if (ose::SIGNAL* m = shcGroupForm(group, number, ose::get32(raw, kShcRawAction)))
      FindOrCreateProbeToReceiveGroupMessage(m, type);
  }
}

void ShcRealmMaster::makeUnmadeProbes(ose::SIGNAL* sig) {
  // The sender has to be read before the signal is freed. Only a signal this process sent to
  // itself counts.
  const bool own = ose::sender(&sig) == ose::current_process();
  ose::free_buf(&sig);
  if (!own || !probeRetrySet_) return;
  // Cleared before the loop so that the test at the end can tell whether it was set again
  // meanwhile.
  probeRetrySet_ = false;
  // Each group without its probes is configured as when it was added, the
  // results process left out (it heard of the group then).
  for (const uint8_t* raw = groups_.head(); raw != nullptr; raw = shcRawGroupNext(raw)) {
    ose::set_pri(ose::get_pri(ose::current_process()));
    const uint8_t* group = shcRawGroup(raw);
    const uint32_t id = ose::get32(group, kShcGroupId);
    // Deleted groups need no probes, and groups that have an entry were already served.
    if (ose::get32(raw, kShcRawAction) == kShcOperDelete || LookupProbeListEntry(id, 0) != nullptr) continue;
    const uint8_t* profile = profiles_->SearchForProfile(nullptr, groupProfile(group).c_str());
    if (profile == nullptr || profileType(profile) == kShcTypeNone) continue;
    // Sent as a create whatever change the group last saw, since there are no probes yet that
    // could know it.
    ose::SIGNAL* message = shcGroupForm(group, RM_PROBE_CFG_UPDATE, kShcOperCreate);
    if (message == nullptr) continue;
    configureGroupProbes(group, profile, message);
    CreateProfileMessage(profile, LookupProbeListEntry(id, 0));
    ose::free_buf(&message);
  }
  // Every group probed again: a later failure is told again.
  if (!probeRetrySet_) probeNotMadeTold_ = false;
}

// Makes the processes for one group and realm but sends them nothing. Callers look the entry up
// afterwards to see whether it worked.
void ShcRealmMaster::CreateCheckForProfile(uint32_t serviceGroup, uint8_t realm, const uint8_t* record) {
  const uint32_t type = profileType(record);
  const std::string name = profileName(record);
  if (type == kShcTypeList) return CreateAggregateCheck(serviceGroup, realm, record);
  if (type == kShcTypeIcmp || plainMethod(type)) {
    ShcProbeProcessListEntry* entry = CreateProbe(type, serviceGroup, realm);
    if (entry == nullptr) return;
    AddProfileNameToProbeProcessEntry(entry, name.c_str());
    // Names and processes share slot numbers. ICMP has two processes, so its name is entered twice
    // to keep them in step.
    if (type == kShcTypeIcmp) AddProfileNameToProbeProcessEntry(entry, name.c_str());
    return;
  }
  shcTrace(kShcDbgError,
           "ShcRealmMaster::CreateCheckForProfile: ERROR! _Default_ svcgrp: %d, realm: %d, UnKnown-type: %d, name: "
           "%s\n",
           int(serviceGroup), int(realm), int(type), name.c_str());
}

// Copies the word at a position from 1 to 5 into out, which needs 64 bytes. It returns 1 with an
// empty out when the list is shorter, so callers test the first character. An index outside the
// range returns 0 and leaves out untouched.
int ShcRealmMaster::RetrieveProfileEntry(int index, const char* profileList, char* out) {
  if (index < 1 || index > kMaxChildren) return 0;
  out[0] = '\0';
  std::istringstream words(profileList != nullptr ? profileList : "");
  int at = 0;
  for (std::string word; words >> word && at < kMaxChildren;) {
    // Words that do not start with a letter or digit take up no position: in "web - dns" the
    // second entry is "dns".
    if (std::isalnum(static_cast<unsigned char>(word[0])) == 0) continue;
    if (++at != index) continue;
    ose::put_text(out, 0, kChildNameBytes, word.c_str());
    break;
  }
  return 1;
}

namespace {

std::string profileList(const uint8_t* record) { return textAt(record, kShcProfileRequest, kShcProfileRequestWidth); }

}  // namespace

int ShcRealmMaster::AreAllChildProfilesPresent(const uint8_t* record) const {
  const std::string list = profileList(record);
  for (int i = 1; i <= kMaxChildren; ++i) {
    char child[kChildNameBytes];
    RetrieveProfileEntry(i, list.c_str(), child);
    // Positions past the end of the list come back empty and do not count as missing.
    if (child[0] != '\0' && profiles_->SearchForProfile(nullptr, child) == nullptr) return 0;
  }
  return 1;
}

// The results process judges a LIST's reports by its children's methods: a
// new one hears the children's profiles too.
void ShcRealmMaster::ReplayListChildrenToResults(const uint8_t* list) {
  const std::string names = profileList(list);
  for (int i = 1; i <= kMaxChildren; ++i) {
    char child[kChildNameBytes];
    RetrieveProfileEntry(i, names.c_str(), child);
    const uint8_t* record = child[0] != '\0' ? profiles_->SearchForProfile(nullptr, child) : nullptr;
    // The action of 0 sends each child with the one in its own record.
    if (record != nullptr) SendProfileMessage(record, results_, 0);
  }
}

// Children of one type share a single process, while mixed children get their own. Children that
// are not configured are left out either way.
void ShcRealmMaster::CreateAggregateCheck(uint32_t serviceGroup, uint8_t realm, const uint8_t* record) {
  const std::string list = profileList(record);
  std::istringstream words(list);
  std::string first;
  words >> first;
  // The first word must start with a letter or digit; it is not skipped here as
  // RetrieveProfileEntry would do.
  if (first.empty() || std::isalnum(static_cast<unsigned char>(first[0])) == 0) {
    shcTrace(kShcDbgError, "ShcRealmMaster::CreateAggregateCheck: '%s' lists no first profile\n",
             profileName(record).c_str());
    return;
  }
  const uint8_t* children[kMaxChildren] = {};
  for (int i = 0; i < kMaxChildren; ++i) {
    char child[kChildNameBytes];
    RetrieveProfileEntry(i + 1, list.c_str(), child);
    if (child[0] != '\0') children[i] = profiles_->SearchForProfile(nullptr, child);
  }
  // Stands in for the first child's type if that child is missing. A second child of type HTTP
  // then still counts as alike, any other type does not.
  uint32_t common = kShcTypeHttp;
  if (children[0] != nullptr) {
    common = profileType(children[0]);
  } else {
    shcTrace(kShcDbgError,
             "ShcRealmMaster::CreateAggregateCheck: probe1 NOT Found assuming HTTP for now, so we can try to "
             "continue!\n");
  }
  bool alike = true;
  for (int i = 1; i < kMaxChildren; ++i) alike &= children[i] == nullptr || profileType(children[i]) == common;
  if (alike) {
    ShcProbeProcessListEntry* entry = CreateProbe(kShcTypeHttp, serviceGroup, realm);
    if (entry == nullptr) return;
    // The LIST's own name goes in first, ahead of its children. applyGroupChange compares that
    // slot with the group's profile name.
    AddProfileNameToProbeProcessEntry(entry, profileName(record).c_str());
    const ose::PROCESS http = LookupProbeByTypeInProbeListEntry(kShcTypeHttp, entry);
    for (const uint8_t* child : children) {
      if (child == nullptr) continue;
      AddProfileNameToProbeProcessEntry(entry, profileName(child).c_str());
      // Gives the child's slot the same process id as the slot before it, which is what
      // SendMessageToAnAggregateProbe looks at when it decides on renaming.
      AddProcessIdToProbeProcessListEntry(entry, kShcTypeList, http);
    }
  } else {
    for (const uint8_t* child : children)
      if (child != nullptr) CreateCheckForProfile(serviceGroup, realm, child);
  }
  // Set last and for both ways of building. applyGroupChange compares this with the profile's
  // type, so without it a later change to the group would look like a change of type and rebuild
  // the probes.
  if (ShcProbeProcessListEntry* entry = LookupProbeListEntry(serviceGroup, realm)) entry->checkType = kShcTypeList;
}

}  // namespace fulcrum
