// The realm master's probe processes and its probe list (see
// shc_realm_master.h).
#include <cstring>
#include <string>

#include "fulcrum/shc_events.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_realm_master.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "shc_config_messages.h"
#include "utils/kalloc.h"

namespace fulcrum {

namespace {

// A probe method's process: its base name, stack and attach signal.
struct ShcMethod {
  uint32_t type;
  const char* base;
  ose::OSADDRESS stack;
  uint32_t attachSig;
  const char* create;  // the create operation, for the environment's trace
};

constexpr ShcMethod kMethods[] = {
    {kShcTypeIcmp, "shcLayerThree", 4096, 3080, "CreateL3HealthCheck"},
    {kShcTypeIcmpReceive, "shcLayerThreeRcv", 4096, 3094, "CreateL3HealthCheck"},
    {4, "shcLayerFour", 4096, 3081, "CreateL4HealthCheck"},
    {5, "shcHttp", 12288, 3082, "CreateHttpHealthCheck"},
    {6, "shcFtp", 12288, 3083, "CreateFtpHealthCheck"},
    {8, "shcUDns", 12288, 3109, "CreateUDnsHealthCheck"},
    {9, "shcTDns", 12288, 3110, "CreateTDnsHealthCheck"},
    {10, "shcURadius", 8192, 3111, "CreateRadiusHealthCheck"},
    {11, "shcURaw", 12288, 3112, "CreateURawHealthCheck"},
    {12, "shcTRaw", 12288, 3113, "CreateTRawHealthCheck"},
    {13, "shcRtsp", 12288, 3117, "CreateRtspHealthCheck"},
    {14, "shcScript", 4096, 3118, "CreateScriptHealthCheck"},
    {15, "shcPop3", 12288, 3122, "CreatePop3HealthCheck"},
    {16, "shcSmtp", 12288, 3124, "CreateSmtpHealthCheck"},
    {17, "shcImap4", 12288, 3125, "CreateImap4HealthCheck"},
    {kShcTypePassThru, "shcPassThru", 12288, 3126, "CreateTPassThruHealthCheck"},
};

const ShcMethod* method(uint32_t type) {
  for (const ShcMethod& m : kMethods)
    if (m.type == type) return &m;
  return nullptr;
}

bool isTest(uint32_t group) { return group >= kShcFirstTestGroup; }

// The name of a method's process for a group: shared by the realm's groups
// or the group's own, a test's apart from the others.
std::string probeName(const ShcMethod& m, uint32_t group, uint8_t realm) {
  const std::string base = m.base, g = std::to_string(group), r = std::to_string(realm);
  if (shcEnv.procSharing != 0) return base + (isTest(group) ? ".test." : ".x.") + r;
  if (m.type == kShcTypeIcmpReceive && isTest(group)) return base + ".test." + r;
  return base + (isTest(group) ? ".test." : ".") + g + "." + r;
}

// A process of the name in sharing mode (found by hunt), else 0.
ose::PROCESS sharedProcess(const std::string& name) {
  ose::PROCESS pid = 0;
  return shcEnv.procSharing != 0 && ose::hunt(name.c_str(), 0, &pid, nullptr) ? pid : 0;
}

}  // namespace

uint32_t shcProbeTypeOfAttach(uint32_t attachSig) {
  for (const ShcMethod& m : kMethods)
    if (m.attachSig == attachSig) return m.type == kShcTypeIcmpReceive ? kShcTypeIcmp : m.type;
  return 0;
}

void ShcRealmMaster::pointAtUs(ose::PROCESS pid, bool test) const {
  ose::set_envp(pid, "HealthCheckResultsProcId", test ? ose::current_process() : results_);
  ose::set_envp(pid, "RealmMasterProcId", ose::current_process());
}

ose::PROCESS ShcRealmMaster::spawn(uint32_t type, const char* name, bool test, const char* via) {
  const ShcMethod* m = method(type);
  const ose::OSENTRYPOINT* entry = shcProcessEntry(type);
  if (m == nullptr || entry == nullptr) {
    shcTrace(kShcDbgError, "ShcRealmMaster::%s: ERROR! no probe process of type %u for '%s'\n",
             m != nullptr ? m->create : "CreateProbe", unsigned(type), name);
    return 0;
  }
  const ose::PROCESS pid = shcCreateProcess(name, *entry, m->stack, shcEnv.procPriority & 0xff);
  if (pid == 0) {  // the OS heap had no room for its stack (errorLines)
    probeNotMade(name);
    return 0;
  }
  shcProcessEnvInit(pid, via);
  pointAtUs(pid, test);
  // An individual probe serves its maker alone: the slot master ends it
  // with its realm master, whose successor makes its own.
  if (shcEnv.procSharing == 0) ose::set_envp(pid, kShcIndividualProbe, 1);
  return pid;
}

void ShcRealmMaster::probeNotMade(const char* name) {
  if (!probeNotMadeTold_) {
    loadmod::genevent(
        &fulcrumEvtRec_FulcrumWarning,
        (std::string(debugName_) + " cannot make its probe process " + name +
         ": no OS heap for it; it tries again every " + std::to_string(kShcProbeRetryMs / 1000) + " s, process ")
            .c_str(),
        unsigned(ose::current_process()));
    probeNotMadeTold_ = true;
  }
  if (probeRetrySet_) return;
  ose::SIGNAL* timer = utils::kalloc(kShcSupervisionAttachSize, SHC_PROBE_RETRY_SIG);
  if (timer == nullptr) return;
  ose::request_tmo(kShcProbeRetryMs, &timer);
  probeRetrySet_ = true;
}

void ShcRealmMaster::attachProbe(ShcProbeProcessListEntry* entry, ose::PROCESS pid, uint32_t attachSig, uint32_t group,
                                 uint8_t realm) {
  ose::SIGNAL* sig = utils::kalloc(kShcProbeAttachSize, attachSig);
  if (sig == nullptr) return;
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kShcProbeAttachSize - 4);
  ose::put32(sig, kShcProbeAttachGroup, group);
  ose::put8(sig, kShcProbeAttachRealm, realm);
  AddAttachReference(entry, ose::attach(&sig, pid));
}

ShcProbeProcessListEntry* ShcRealmMaster::CreateProbe(uint32_t type, uint32_t serviceGroup, uint8_t realm) {
  if (type == kShcTypeIcmp) return CreateL3HealthCheck(serviceGroup, realm);
  const ShcMethod* m = method(type);
  if (m == nullptr) return nullptr;
  const std::string name = probeName(*m, serviceGroup, realm);
  const std::string via = std::string("via ShcRealmMaster::") + m->create;
  ose::PROCESS pid = sharedProcess(name);
  if (pid != 0) {
    pointAtUs(pid, isTest(serviceGroup));
  } else {
    pid = spawn(type, name.c_str(), isTest(serviceGroup), via.c_str());
    if (pid == 0) return nullptr;
    ose::start(pid);
  }
  ShcProbeProcessListEntry* entry = LookupProbeListEntry(serviceGroup, realm);
  if (entry == nullptr) entry = AddProbeListEntry(serviceGroup, realm);
  if (entry == nullptr) return nullptr;
  AddProcessIdToProbeProcessListEntry(entry, type, pid);
  attachProbe(entry, pid, m->attachSig, serviceGroup, realm);
  return entry;
}

ShcProbeProcessListEntry* ShcRealmMaster::CreateL3HealthCheck(uint32_t serviceGroup, uint8_t realm) {
  const ShcMethod& tx = *method(kShcTypeIcmp);
  const ShcMethod& rx = *method(kShcTypeIcmpReceive);
  const bool test = isTest(serviceGroup);
  const char* via = test ? "via ShcRealmMaster::CreateL3TestHealthCheck" : "via ShcRealmMaster::CreateL3HealthCheck";
  const std::string txName = probeName(tx, serviceGroup, realm), rxName = probeName(rx, serviceGroup, realm);
  ose::PROCESS sender = sharedProcess(txName), receiver = sharedProcess(rxName);
  const bool madeTx = sender == 0, madeRx = receiver == 0;
  if (madeTx) sender = spawn(kShcTypeIcmp, txName.c_str(), test, via);
  if (madeRx) receiver = spawn(kShcTypeIcmpReceive, rxName.c_str(), test, via);
  if (sender == 0 || receiver == 0) {
    if (madeTx && sender != 0) ose::kill_proc(sender);
    if (madeRx && receiver != 0) ose::kill_proc(receiver);
    return nullptr;
  }
  if (!madeTx) pointAtUs(sender, test);
  if (!madeRx) pointAtUs(receiver, test);
  ose::set_envp(sender, "LayerThreeReceiveProcId", receiver);
  ose::set_envp(receiver, "LayerThreeProcId", sender);
  if (madeTx) ose::start(sender);
  if (madeRx) ose::start(receiver);
  ShcProbeProcessListEntry* entry = LookupProbeListEntry(serviceGroup, realm);
  if (entry == nullptr) entry = AddProbeListEntry(serviceGroup, realm);
  if (entry == nullptr) return nullptr;
  AddProcessIdToProbeProcessListEntry(entry, kShcTypeIcmp, sender);
  AddProcessIdToProbeProcessListEntry(entry, kShcTypeIcmpReceive, receiver);
  attachProbe(entry, sender, tx.attachSig, serviceGroup, realm);
  attachProbe(entry, receiver, rx.attachSig, serviceGroup, realm);
  return entry;
}

ShcProbeProcessListEntry* ShcRealmMaster::AddProbeListEntry(uint32_t serviceGroup, uint8_t realm) {
  auto* entry = static_cast<ShcProbeProcessListEntry*>(shc_bmalloc(sizeof(ShcProbeProcessListEntry)));
  if (entry == nullptr) return nullptr;
  std::memset(static_cast<void*>(entry), 0, sizeof *entry);
  entry->serviceGroup = serviceGroup;
  entry->realm = realm;
  entry->prev = probeListTail_;
  (probeListTail_ != nullptr ? probeListTail_->next : probeListHead_) = entry;
  probeListTail_ = entry;
  return entry;
}

ShcProbeProcessListEntry* ShcRealmMaster::LookupProbeListEntry(uint32_t serviceGroup, uint8_t) const {
  for (ShcProbeProcessListEntry* e = probeListHead_; e != nullptr; e = e->next)
    if (e->serviceGroup == serviceGroup) return e;
  return nullptr;
}

int ShcRealmMaster::RemoveProbeListEntry(uint32_t serviceGroup, uint8_t realm) {
  ShcProbeProcessListEntry* entry = LookupProbeListEntry(serviceGroup, realm);
  if (entry == nullptr) return 0;
  (entry->prev != nullptr ? entry->prev->next : probeListHead_) = entry->next;
  (entry->next != nullptr ? entry->next->prev : probeListTail_) = entry->prev;
  utils::bfree(entry);
  return 1;
}

void ShcRealmMaster::AddProcessIdToProbeProcessListEntry(ShcProbeProcessListEntry* entry, uint32_t type,
                                                         ose::PROCESS pid) {
  for (auto& slot : entry->processes) {
    if (slot.pid != 0) continue;
    slot.pid = pid;
    slot.type = type;
    return;
  }
}

ose::PROCESS ShcRealmMaster::LookupProbeByTypeInProbeListEntry(uint32_t type, const ShcProbeProcessListEntry* entry) {
  if (entry == nullptr) return 0;
  for (const auto& slot : entry->processes)
    if (slot.pid != 0 && slot.type == type) return slot.pid;
  return 0;
}

void ShcRealmMaster::AddAttachReference(ShcProbeProcessListEntry* entry, ose::OSATTREF reference) {
  for (ose::OSATTREF& slot : entry->attachments) {
    if (slot != 0) continue;
    slot = reference;
    return;
  }
}

void ShcRealmMaster::AddProfileNameToProbeProcessEntry(ShcProbeProcessListEntry* entry, const char* name) {
  shcTrace(kShcDbgTrace, "ShcRealmMaster::AddProfileNameToProbeProcessEntry: adding '%s'\n", name);
  for (char* slot : entry->profileNames) {
    if (slot[0] != '\0') continue;
    ose::put_text(slot, 0, kShcProbeNameBytes, name);
    break;
  }
  shcTrace(kShcDbgTrace, "ShcRealmMaster::AddProfileNameToProbeProcessEntry: Finished...\n");
  for (int i = 0; i < kShcProbeSlots; ++i)
    shcTrace(kShcDbgTrace, "ShcRealmMaster::AddProfileNameToProbeProcessEntry: ent-%d - %s\n", i,
             entry->profileNames[i]);
}

bool ShcRealmMaster::shcProcIdStillInUse(ose::PROCESS pid, const ShcProbeProcessListEntry* except) const {
  for (const ShcProbeProcessListEntry* e = probeListHead_; e != nullptr; e = e->next) {
    if (e == except) continue;
    for (const auto& slot : e->processes)
      if (slot.pid == pid) return true;
  }
  return false;
}

void ShcRealmMaster::KillAllProbesInProcessListEntry(ShcProbeProcessListEntry* entry, ose::PROCESS keep) {
  for (int i = 0; i < kShcProbeSlots && entry->attachments[i] != 0; ++i) {
    const ose::PROCESS old = entry->processes[i].pid;
    if (old == keep) continue;
    ose::detach(&entry->attachments[i]);
    entry->processes[i].pid = keep;
    if (old == 0) continue;
    // An aggregate's HTTP process fills several slots of its entry: only
    // other entries keep a shared process alive.
    if (shcEnv.procSharing != 0 && shcProcIdStillInUse(old, entry)) {
      shcTrace(kShcDbgInfo,
               "ShcRealmMaster::KillAllProbesInProcessListEntry: proc-share ON, NOT killing proc %08x, still in use\n",
               unsigned(old));
      continue;
    }
    shcTrace(kShcDbgInfo, "ShcRealmMaster::KillAllProbesInProcessListEntry: proc-share %s, killing proc %08x\n",
             shcEnv.procSharing != 0 ? "ON" : "OFF", unsigned(old));
    ose::kill_proc(old);
  }
}

int ShcRealmMaster::DelSgAllProbesInProcessListEntry(const uint8_t* rawGroup) {
  const ShcProbeProcessListEntry* entry =
      rawGroup != nullptr ? LookupProbeListEntry(ose::get32(shcRawGroup(rawGroup), kShcGroupId), 0) : nullptr;
  if (entry == nullptr) {
    shcTrace(kShcDbgError, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: no group or no probes\n");
    return -1;
  }
  int sent = 0;
  for (const auto& slot : entry->processes) {
    if (slot.pid == 0) continue;
    ose::SIGNAL* message = shcGroupForm(shcRawGroup(rawGroup), RM_PROBE_CFG_UPDATE, kShcOperDelete);
    if (message == nullptr) continue;
    shcTrace(kShcDbgInfo, "ShcRealmMaster::DelSgAllProbesInProcessListEntry: DELete sent to %08x\n",
             unsigned(slot.pid));
    ose::send(&message, slot.pid);
    ++sent;
  }
  return sent;
}

void ShcRealmMaster::tearDown(uint32_t serviceGroup) {
  ShcProbeProcessListEntry* entry = LookupProbeListEntry(serviceGroup, 0);
  if (entry == nullptr) return;
  KillAllProbesInProcessListEntry(entry, 0);
  RemoveProbeListEntry(serviceGroup, 0);
}

int ShcRealmMaster::shcAllProbesSuspend() { return shcAllProbesSetPollingMode(HC_REALMMASTER_PROBE_SUSPEND); }
int ShcRealmMaster::shcAllProbesResume() { return shcAllProbesSetPollingMode(HC_REALMMASTER_PROBE_RESUME); }

int ShcRealmMaster::shcAllProbesSetPollingMode(uint32_t mode) {
  constexpr int kWaits = 30;
  constexpr ose::OSTIME kWait = 1000;
  const char* text = mode == HC_REALMMASTER_PROBE_ABORT     ? "Abort"
                     : mode == HC_REALMMASTER_PROBE_SUSPEND ? "Suspend"
                                                            : "Resume";
  const ose::SIGSELECT answer[] = {1, mode};
  for (const ShcProbeProcessListEntry* e = probeListHead_; e != nullptr; e = e->next) {
    for (const auto& slot : e->processes) {
      if (slot.pid == 0) continue;
      ose::SIGNAL* sig = utils::kalloc(kShcPollingModeSize, mode);
      if (sig == nullptr) {
        shcTrace(kShcDbgError, "ShcRealmMaster::shcAllProbesSetPollingMode: NULL alloc error\n");
        continue;
      }
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kShcPollingModeSize - 4);
      ose::put32(sig, kShcPollingModeRealm, e->realm);
      ose::put32(sig, kShcPollingModeGroup, e->serviceGroup);
      ose::put_text(sig, kShcPollingModeText, 26, text);
      ose::send(&sig, slot.pid);
      for (int wait = 1; wait <= kWaits; ++wait) {
        if (ose::SIGNAL* reply = ose::receive_w_tmo(kWait, answer)) {
          ose::free_buf(&reply);
          break;
        }
        shcTrace(kShcDbgError, "ShcRealmMaster::shcAllProbesSetPollingMode: still waiting for reply %d\n", wait);
      }
    }
  }
  return 1;
}

}  // namespace fulcrum
