// The real-service table: its records, their checks (name keys, addresses
// in every vSwitch's vRouters, weights across the service groups, client
// address translation), their disable and quiesce, and the observer that
// keeps the address database in step with the real services of every
// vSwitch.

#include "strata/corral/corral_rs.h"

#include <utility>

#include "duza/fastpath/crc32.h"
#include "duza/fastpath/smc_hash_table.h"
#include "duza/osmapi/osmapi.h"
#include "hal/api/hal_corral_api.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_ssl.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

// The schema's messages of the real-service table.
constexpr uint8_t kNameKeyMismatch = 1, kNameKeyFailure = 2, kDuplicateHostPort = 3, kWeightsExceedLimit = 5,
                  kConfirmDelete = 6, kConfirmRipChange = 7, kDelayBeforeDisable = 8, kNoLimitDisableDelay = 9,
                  kDynamicWeightWithoutHealthCheck = 14, kRsProtocolMismatch = 15, kRsEncryptionMismatch = 16,
                  kDuplicateRs = 17, kProxyPoolNotDefined = 18, kUdpCantHaveCat = 21, kInvalidWeightWithPersistType = 4;

constexpr uint8_t kPersistSrcAddress = 3;

// A disable delay that never runs out.
constexpr uint32_t kUnlimitedDelay = 9999;

const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Whether `mask` is ones followed by zeros.
bool mask_is_contiguous(uint32_t mask) {
  while (mask & 0x80000000u) mask <<= 1;
  return mask == 0;
}

}  // namespace

Real_Svc_TableTable::Real_Svc_TableTable(Corral& corral)
    : Real_Svc_TableBaseTable(corral.l_agent()), entities(&corral, this, kKindRealService), corral_(corral) {
  corral_.realServices = this;
}

Real_Svc_TableTable::~Real_Svc_TableTable() { corral_.realServices = nullptr; }

RealServiceTableStruct* Real_Svc_TableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new RealServiceTableStruct;
  record->index = index;
  record->name = text;
  return record;
}

cairn::cairn_err Real_Svc_TableTable::refuse(cairn::cairn_err result, const char* text, uint8_t answerMessage) {
  loadmod::genevent(&corral_evt_rs_config_failed, text);
  if (answerMessage) message(answerMessage);
  return result;
}

cairn::cairn_err Real_Svc_TableTable::checkConfirmation(RealServiceTableStruct* record, bool removing) {
  const bool active = record->flags & kEntityActive;
  bool asked = false;
  if (removing) {
    asked = active && !confirm(kConfirmDelete);
  } else {
    if (isPresent(port_fx) && active && port != record->port) asked = !confirm(kConfirmRipChange);
    const char* host = hostName.name() ? hostName.name() : "";
    if (!asked && isPresent(hostName_fx) && record->hostName != host) asked = !confirm(kConfirmRipChange);
  }
  if (!asked) return cairn::CAIRN_SUCCESS;
  corral_.LOGEVT(7, "expecting confirm");
  return cairn::CAIRN_CONFIRM_NEEDED;
}

cairn::cairn_err Real_Svc_TableTable::checkName(RealServiceTableStruct* record, bool creating) {
  if (!creating) return cairn::CAIRN_SUCCESS;
  if (!isPresent(name_fx) || !isPresent(hostName_fx)) return refuse(cairn::CAIRN_NO_ENTRY, "Missing parameters", 0);
  const uint32_t key = duza::stringCRC32(record->name.c_str());
  uint16_t holder = 0;
  if (key != 0 && !corral_.rsNameKeys->find(key, holder)) {
    // Groups may name it before it exists: it must not join services of
    // different virtual-service groups.
    if (corral_.checkDuplicateRS(*record, false))
      return refuse(cairn::CAIRN_CMD_FAILED, "RS is in another VirtualService", kDuplicateRs);
    return cairn::CAIRN_SUCCESS;
  }
  loadmod::genevent(&corral_evt_rs_crc_name_clash, record->name.c_str(), int32_t(holder));
  message(kNameKeyMismatch);
  return cairn::CAIRN_CMD_FAILED;
}

cairn::cairn_err Real_Svc_TableTable::checkAddress(RealServiceTableStruct* record) {
  if (!isPresent(hostName_fx) && !isPresent(port_fx) && !isPresent(protocol_fx)) return cairn::CAIRN_SUCCESS;
  const char* hostText = isPresent(hostName_fx) ? hostName.name() : record->hostName.c_str();
  const HostTableStruct* host = corral_.hosts ? corral_.hosts->entities.findEntity(hostText) : nullptr;
  if (!host) return cairn::CAIRN_SUCCESS;
  const auto newPort = uint16_t(isPresent(port_fx) ? port : record->port);
  const auto newProtocol = uint8_t(isPresent(protocol_fx) ? protocol : record->protocol);
  if (!corral_.ipAddrDb.ipAddressInUse(corral_.l_vSwitch(), record->index, host->address, kKindRealService, newPort,
                                       text_or_null(host->vrouterName), newProtocol, nullptr))
    return cairn::CAIRN_SUCCESS;
  return refuse(cairn::CAIRN_CMD_FAILED, "IP address/vrouter/port/protocol defined on another RS", kDuplicateHostPort);
}

cairn::cairn_err Real_Svc_TableTable::checkTranslation(RealServiceTableStruct* record) {
  if (isPresent(clientAddressTranslationMask_fx) && !mask_is_contiguous(clientAddressTranslationMask)) {
    flagField(clientAddressTranslationMask_fx);
    return refuse(cairn::CAIRN_INVALID_FIELD, "Client Address Translation Mask does not have contiguous 1's and 0's",
                  0);
  }
  const uint32_t mask = isPresent(clientAddressTranslationMask_fx) ? clientAddressTranslationMask : record->catMask;
  if (mask == kRsCatMaskNone) return cairn::CAIRN_SUCCESS;
  const char* pool = isPresent(proxyIpPool_fx) ? proxyIpPool.name() : record->proxyPool.c_str();
  if (!pool || !*pool)
    return refuse(cairn::CAIRN_CMD_FAILED, "ProxyIpPool not defined and clientAddressTranslation enabled",
                  kProxyPoolNotDefined);
  const auto newProtocol = uint8_t(isPresent(protocol_fx) ? protocol : record->protocol);
  if (newProtocol == kRsProtocolUdp)
    return refuse(cairn::CAIRN_CMD_FAILED, "clientAddressTranslation cannot be enabled over UDP", kUdpCantHaveCat);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Real_Svc_TableTable::checkPool(RealServiceTableStruct* record) {
  const char* hostText = isPresent(hostName_fx) ? hostName.name() : record->hostName.c_str();
  const char* text = nullptr;
  uint8_t number = 0;
  if (!corral_.proxyIpPoolMismatch(*record, hostText ? hostText : "", proxyIpPool.name() ? proxyIpPool.name() : "",
                                   text, number))
    return cairn::CAIRN_SUCCESS;
  return refuse(cairn::CAIRN_CMD_FAILED, text, number);
}

cairn::cairn_err Real_Svc_TableTable::checkPersistName(RealServiceTableStruct* record) {
  if (!isPresent(persistName_fx) || persistName.empty() || persistName == record->persistName)
    return cairn::CAIRN_SUCCESS;
  const uint32_t key = duza::stringCRC32(persistName.c_str());
  uint16_t holder = 0;
  if (key != 0 && !corral_.rsPersistKeys->find(key, holder)) return cairn::CAIRN_SUCCESS;
  loadmod::genevent(&corral_evt_rs_crc_name_clash, persistName.c_str(), int32_t(holder));
  message(kNameKeyMismatch);
  return cairn::CAIRN_CMD_FAILED;
}

template <class Pred>
bool Real_Svc_TableTable::aServiceUsing(const RealServiceTableStruct& record, Pred pred) const {
  for (VirtServiceTableStruct* vs = corral_.findNextVirtService(0); vs; vs = corral_.findNextVirtService(vs->index))
    if (corral_.vsUsesRealService(*vs, record.name.c_str()) && pred(*vs)) return true;
  return false;
}

bool Real_Svc_TableTable::rsWeightsInvalid(const RealServiceTableStruct& record, uint32_t newWeight) {
  const SG_TableTable* groups = corral_.serviceGroups;
  if (!groups) return false;
  for (const auto& [index, group] : groups->entities.records()) {
    if (!findNameInList(record.name.c_str(), group->allRs)) continue;
    if (newWeight == 0) {
      if (group->healthName.empty()) {
        refuse(cairn::CAIRN_INVALID_FIELD, "RS weight is dynamic and no healthCheck defined",
               kDynamicWeightWithoutHealthCheck);
        return true;
      }
      continue;
    }
    // The full 32-bit weight counts: a sum in 64 bits cannot wrap.
    uint64_t sum = newWeight;
    for (const _corralNameList* node = group->allRs; node; node = node->next) {
      if (node->name == record.name) continue;
      if (const RealServiceTableStruct* other = entities.findEntity(node->name.c_str())) sum += other->weight;
    }
    if (sum > 65535) {
      refuse(cairn::CAIRN_INVALID_FIELD, "RS weights exceed limit for SG", kWeightsExceedLimit);
      return true;
    }
  }
  // Source-address persistence needs weights that stay put.
  if (newWeight == 0 && aServiceUsing(record, [](const VirtServiceTableStruct& vs) {
        return vsIsLayer4(vs.appServiceType) && vs.persistType == kPersistSrcAddress;
      })) {
    refuse(cairn::CAIRN_INVALID_FIELD, "RS weight is dynamic for persistType of srcAddress",
           kInvalidWeightWithPersistType);
    return true;
  }
  return false;
}

cairn::cairn_err Real_Svc_TableTable::checkServices(RealServiceTableStruct* record) {
  if (isPresent(protocol_fx) &&
      aServiceUsing(*record, [this](const VirtServiceTableStruct& vs) { return vs.protocol != protocol; })) {
    flagField(protocol_fx);
    return refuse(cairn::CAIRN_INVALID_FIELD, "Protocol mismatch between Real Service and Virtual Service",
                  kRsProtocolMismatch);
  }
  if (isPresent(encryption_fx) && encryption == 1 &&
      aServiceUsing(*record, [](const VirtServiceTableStruct& vs) { return !vsIsTerminatedType(vs.appServiceType); })) {
    flagField(encryption_fx);
    return refuse(cairn::CAIRN_INVALID_FIELD, "Cannot use SSL encryption with nonTerminated services",
                  kRsEncryptionMismatch);
  }
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Real_Svc_TableTable::checkEntity(RealServiceTableStruct* record, bool creating) {
  cairn::cairn_err rc = checkName(record, creating);
  if (rc == cairn::CAIRN_SUCCESS) rc = checkAddress(record);
  if (rc == cairn::CAIRN_SUCCESS && isPresent(weight_fx) && rsWeightsInvalid(*record, weight)) {
    flagField(weight_fx);
    rc = cairn::CAIRN_INVALID_FIELD;
  }
  if (rc == cairn::CAIRN_SUCCESS) rc = checkServices(record);
  if (rc == cairn::CAIRN_SUCCESS) rc = checkTranslation(record);
  if (rc == cairn::CAIRN_SUCCESS && isPresent(proxyIpPool_fx)) rc = checkPool(record);
  if (rc == cairn::CAIRN_SUCCESS) rc = checkPersistName(record);
  return rc;
}

bool Real_Svc_TableTable::updateServer(RealServiceTableStruct* record) {
  bool differs = false;
  if (isPresent(hostName_fx)) differs |= updateField(record->hostName, hostName.name() ? hostName.name() : "");
  if (isPresent(port_fx)) differs |= updateField(record->port, port);
  if (isPresent(ilSHCFailureRateThreshold_fx))
    differs |= updateField(record->ilShcThreshold, ilSHCFailureRateThreshold);
  if (isPresent(weight_fx)) differs |= updateField(record->weight, weight);
  if (isPresent(disableDelay_fx)) differs |= updateField(record->disableDelay, disableDelay);
  if (isPresent(protocol_fx)) differs |= updateField(record->protocol, protocol);
  if (isPresent(clientAddressTranslationMask_fx)) differs |= updateField(record->catMask, clientAddressTranslationMask);
  if (isPresent(proxyIpPool_fx))
    differs |= updateField(record->proxyPool, proxyIpPool.name() ? proxyIpPool.name() : "");
  if (isPresent(bridgeMode_fx)) differs |= updateField(record->bridgeMode, bridgeMode);
  return differs;
}

namespace {

// Why a real service's key pair gave no certificate: the answer's text and
// message.
struct CertRefusal {
  uint32_t status;
  const char* text;
  uint32_t message;
};
constexpr CertRefusal kCertRefusals[] = {
    {4, "TESSERA keypair does not contain public key or certificate", 13},
    {14, "TESSERA keypair is DSA, SSL requires RSA", 11},
    {15, "TESSERA keypair is not a certified keypair", 12},
};
constexpr CertRefusal kCertUndefined{0, "SSL Certificate and Key not defined", 10};
constexpr uint8_t kCertLiteral = 1;

}  // namespace

void Real_Svc_TableTable::fetchBackendCert(RealServiceTableStruct* record) {
  corral_.corralTesseraGetBackendCert(*record);
  if (record->sslAuth.certPresent) return;
  const CertRefusal* refusal = &kCertUndefined;
  for (const CertRefusal& r : kCertRefusals)
    if (r.status == record->sslAuth.result) refusal = &r;
  loadmod::genevent(&corral_evt_rs_tessera_request_failed, refusal->text);
  record->pendingMsg = refusal->message;
}

void Real_Svc_TableTable::applyCertType(RealServiceTableStruct* record) {
  if (record->sslAuth.certPresent && record->certType == kCertLiteral) {
    if (!record->sslAuth.publicKeyPresent) corral_.corralTesseraGetPublicKey(*record);
    return;
  }
  record->sslAuth.publicKey.clear();
  record->sslAuth.publicKeyPresent = 0;
}

bool Real_Svc_TableTable::updateSsl(RealServiceTableStruct* record) {
  bool differs = false;
  if (isPresent(encryption_fx)) differs |= updateField(record->encryption, encryption);
  const bool newType = isPresent(certType_fx) && updateField(record->certType, certType);
  if (isPresent(certName_fx) &&
      updateField(record->certName, std::string(certName.name() ? certName.name() : "").substr(0, 64))) {
    fetchBackendCert(record);
    differs = true;
  } else if (newType) {
    applyCertType(record);
  }
  differs |= newType;
  if (isPresent(sslProto_fx)) {
    std::array<uint16_t, 2> codes{};
    const uint32_t count = copy_codes(sslProto, codes);
    differs |= updateField(record->sslProtoCount, count);
    differs |= updateField(record->sslProto, codes);
  }
  if (isPresent(sslCiphers_fx)) {
    std::array<uint16_t, 9> codes{};
    const uint32_t count = copy_codes(sslCiphers, codes);
    differs |= updateField(record->cipherCount, count);
    differs |= updateField(record->ciphers, codes);
  }
  if (isPresent(reneg_fx)) differs |= updateField(record->reneg, reneg);
  if (isPresent(resume_fx)) differs |= updateField(record->resume, resume);
  return differs;
}

bool Real_Svc_TableTable::updateTcb(CorralTcbSettings& tcb) {
  bool differs = updateTcbSettings(*this, tcb);
  if (isPresent(HttpGetPiggyBack_fx)) differs |= updateField(tcb.httpGetPiggyBack, HttpGetPiggyBack);
  return differs;
}

cairn::cairn_err Real_Svc_TableTable::updatePersistKey(RealServiceTableStruct* record) {
  if (record->persistKey) corral_.rsPersistKeys->remove(record->persistKey);
  record->persistKey = 0;
  record->persistName = persistName;
  if (persistName.empty()) return cairn::CAIRN_SUCCESS;
  const uint32_t key = duza::stringCRC32(persistName.c_str());
  corral_.LOGEVT(7, "Generated CRC key for RS Persistence %s = 0x%x", persistName.c_str(), unsigned(key));
  if (corral_.rsPersistKeys->insert(key, record->index)) {
    record->persistKey = key;
    return cairn::CAIRN_SUCCESS;
  }
  message(kNameKeyFailure);
  loadmod::genevent(&corral_evt_rs_crc_name_add_failed, persistName.c_str());
  return cairn::CAIRN_CMD_FAILED;
}

cairn::cairn_err Real_Svc_TableTable::updateEntity(RealServiceTableStruct* record, bool* changed) {
  bool differs = false;
  // A new real service is enabled unless its row says otherwise.
  const bool enabled = isPresent(adminState_fx) ? adminState : (changed ? (record->flags & kEntityEnabled) : true);
  if (enabled != bool(record->flags & kEntityEnabled)) {
    record->flags ^= kEntityEnabled;
    differs = true;
  }
  differs |= updateServer(record);
  differs |= updateSsl(record);
  differs |= updateTcb(record->tcb);
  cairn::cairn_err rc = cairn::CAIRN_SUCCESS;
  if (isPresent(persistName_fx) && persistName != record->persistName) {
    differs = true;
    rc = updatePersistKey(record);
  }
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return rc;
}

cairn::cairn_err Real_Svc_TableTable::handleEntityChanges(const RealServiceTableStruct* old,
                                                          RealServiceTableStruct* record) {
  const bool enabled = record->flags & kEntityEnabled;
  const bool wasEnabled = old->flags & kEntityEnabled;
  if (enabled) {
    if (!wasEnabled && record->quiescing) {
      corral_.removeFromQuiesceQueue(kKindRealService, record->index);
      record->quiescing = 0;
    }
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  if (wasEnabled) {
    if (record->disableDelay == 0) {
      configureEntity(record);
    } else {
      record->quiescing = 1;
      corral_.sendRSQuiesce(*record);
      if (record->disableDelay != kUnlimitedDelay) {
        corral_.addToQuiesceQueue(kKindRealService, record->index);
        record->pendingMsg = kDelayBeforeDisable;
      } else {
        record->pendingMsg = kNoLimitDisableDelay;
      }
    }
    record->flags &= ~kEntityActive;
    return cairn::CAIRN_SUCCESS;
  }
  // Still disabled: only a new delay of a quiescing real service counts.
  if (!isPresent(disableDelay_fx) || isPresent(adminState_fx) || !record->quiescing) return cairn::CAIRN_SUCCESS;
  if (record->disableDelay == 0) {
    corral_.removeFromQuiesceQueue(kKindRealService, record->index);
    record->quiescing = 0;
    configureEntity(record);
  } else if (record->disableDelay == kUnlimitedDelay) {
    corral_.removeFromQuiesceQueue(kKindRealService, record->index);
  } else if (old->disableDelay == kUnlimitedDelay) {
    corral_.addToQuiesceQueue(kKindRealService, record->index);
  }
  return cairn::CAIRN_SUCCESS;
}

bool Real_Svc_TableTable::checkForEntityAcksPending(const char* text) {
  const RealServiceTableStruct* record = entities.findEntity(text);
  if (record && (record->flags & (kEntityWaitOsm | kEntityWaitHal))) {
    corral_.LOGEVT(7, "RealService %s waiting for ACK", text);
    return true;
  }
  SG_TableTable* groups = corral_.serviceGroups;
  if (!groups || !text) return false;
  for (const auto& [index, group] : groups->entities.records())
    if (findNameInList(text, group->allRs) && groups->checkForEntityAcksPending(group->name.c_str())) return true;
  return false;
}

void Real_Svc_TableTable::onAdd(RealServiceTableStruct* record) {
  record->nameKey = duza::stringCRC32(record->name.c_str());
  corral_.LOGEVT(7, "Generated CRC key for RealService %s, id %d = %u", record->name.c_str(), int(record->index),
                 unsigned(record->nameKey));
  if (!corral_.rsNameKeys->insert(record->nameKey, record->index)) {
    record->nameKey = 0;
    message(kNameKeyFailure);
    loadmod::genevent(&corral_evt_rs_crc_name_add_failed, record->name.c_str());
  }
  // The services that now share it go into a common group.
  corral_.checkDuplicateRS(*record, true);
}

void Real_Svc_TableTable::onRm(RealServiceTableStruct* record) {
  if (record->nameKey) corral_.rsNameKeys->remove(record->nameKey);
  if (record->persistKey) corral_.rsPersistKeys->remove(record->persistKey);
  record->nameKey = record->persistKey = 0;
}

void Real_Svc_TableTable::configureEntity(RealServiceTableStruct* record) {
  if (corral_.reconfigureUsersOfRealService(record->name.c_str())) return;
  // No virtual service carries the real service: it is wanted by none and
  // active in none.
  record->flags |= kRsDisableRequested;
  record->flags &= ~kEntityActive;
}

bool Real_Svc_TableTable::disableEntity(RealServiceTableStruct* record) {
  record->flags &= ~kEntityEnabled;
  configureEntity(record);
  sendRealServiceDisable(record);
  return true;
}

void Real_Svc_TableTable::sendRealServiceDisable(RealServiceTableStruct* record) {
  if (record->flags & kEntityInOsm) {
    corral_.sendRSDisableToOSM(*record);
    return;
  }
  sendRealServiceDisableToHal(record);
}

void Real_Svc_TableTable::sendRealServiceDisableToHal(RealServiceTableStruct* record) {
  if (record->flags & kEntityInHal) {
    if (record->flags & kEntityWaitHal) return;
    const char* name = record->name.c_str();
    const uint8_t vSwitch = corral_.l_vSwitch();
    if (record->flags & kEntityDeleting) {
      if (corral_.registeredWithHal() && hal::halapi_corral_delete_rs(vSwitch, record->index, corral_.halPid()) == 0) {
        record->flags |= kEntityWaitHal;
        corral_.LOGEVT(7, "Real Service %s Delete to HAL", name);
      } else {
        corral_.LOGEVT(7, "Real Service %s Delete to HAL FAILED", name);
        // Nothing will answer for it (a lost agent held nothing a new one
        // has): it goes now, or it would hold its name and index for good.
        entities.unmapAndFreeEntity(record);
      }
    } else if (corral_.registeredWithHal() &&
               hal::halapi_corral_disable_rs(vSwitch, record->index, 0, 1, corral_.halPid()) == 0) {
      record->flags &= ~kEntityWaitHal;
      corral_.LOGEVT(7, "Real Service %s Disable to HAL", name);
    } else {
      corral_.LOGEVT(7, "Real Service %s Disable to HAL FAILED", name);
    }
    return;
  }
  if (record->flags & kEntityDeleting) entities.unmapAndFreeEntity(record);
}

bool Real_Svc_TableTable::sendOsmDelete(RealServiceTableStruct* record) {
  return corral_.osmData && duza::osmapi_DeleteRS(corral_.osmData, record->index) != 0;
}

void Real_Svc_TableTable::handleOsmDeleteComplete(RealServiceTableStruct* record) {
  corral_.LOGEVT(7, "OSM Delete RS %d ACK", int(record->index));
  record->flags &= ~kEntityWaitOsm;
  sendRealServiceDisableToHal(record);
}

cairn::cairn_err Real_Svc_TableTable::upgrade_imp() {
  if (cdb_table_version() == 1 && isPresent(clientAddressTranslation_fx) && clientAddressTranslation)
    set_clientAddressTranslationMask(0);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The observer

RealServiceTableObs::RealServiceTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm)
    : Real_Svc_TableBaseTable(agent, cairn::OBSERVER, subRealm), book_(book) {}

cairn::cairn_err RealServiceTableObs::create_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* host = db.getIpAddressDbEntry(getSubscriber(), kKindHost, uint16_t(hostName.index));
  const char* vrouter = host && host->vrouter ? host->vrouter->c_str() : nullptr;
  // A row without port or protocol has their defaults, as its record.
  const auto rowPort = uint16_t(isPresent(port_fx) ? port : kRsDefaultPort);
  const auto rowProtocol = uint8_t(isPresent(protocol_fx) ? protocol : kRsProtocolTcp);
  db.addToIpAddressDatabase(getSubscriber(), kKindRealService, uint16_t(name.index), host ? host->address : 0, rowPort,
                            rowProtocol, vrouter, {}, hostName.name());
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err RealServiceTableObs::remove_imp() {
  book_.removeIpAddressDbEntry(getSubscriber(), kKindRealService, uint16_t(name.index));
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err RealServiceTableObs::modify_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* found = db.getIpAddressDbEntry(getSubscriber(), kKindRealService, uint16_t(name.index));
  if (!found) return cairn::CAIRN_NO_ENTRY;
  corralIpAddrMgmtStruct record = *found;
  if (isPresent(hostName_fx)) {
    const corralIpAddrMgmtStruct* host = db.getIpAddressDbEntry(getSubscriber(), kKindHost, uint16_t(hostName.index));
    record.address = host ? host->address : 0;
    record.vrouter = host ? host->vrouter : std::nullopt;
    record.hostName = hostName.name() ? std::optional<std::string>(hostName.name()) : std::nullopt;
  }
  if (isPresent(port_fx)) record.port = uint16_t(port);
  if (isPresent(protocol_fx)) record.protocol = uint8_t(protocol);
  db.addToIpAddressDatabase(record.subscriber, kKindRealService, record.index, record.address, record.port,
                            record.protocol, record.vrouter ? record.vrouter->c_str() : nullptr, {},
                            record.hostName ? record.hostName->c_str() : nullptr);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
