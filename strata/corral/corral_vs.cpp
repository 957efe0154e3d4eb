// The virtual-service table: its records, the checks of a row (address
// range, the address in use in its vRouter, the broadcast address, UDP
// only for non-terminated types, the group's real services' protocol and
// encryption), its changes (a new address, vRouter or admin state takes
// the service out of the data path first) and the observer that keeps the
// address database in step with the services of every vSwitch.

#include "strata/corral/corral_vs.h"

#include <algorithm>
#include <cstring>

#include "duza/osmapi/osmapi.h"
#include "strata/corral/corral_dnlink.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vsg.h"
#include "strata/layer/layer_util.h"

namespace strata {

namespace {

// The schema's messages of the virtual-service table.
constexpr uint8_t kConfirmDelete = 3, kConfirmVipChange = 4, kDuplicateVipPort = 5, kDuplicateVipStaticNat = 6,
                  kDuplicateVipDynamicNat = 7, kDuplicateVipProxyIp = 8, kNoLimitDisableDelay = 15,
                  kDelayBeforeDisable = 16, kInvalidIpRange = 17, kDuplicateSg = 12, kDuplicateRs = 13,
                  kRsProtocolMismatch = 27, kRsEncryptionMismatch = 28, kProtocolInvalid = 31, kWeakCiphersInUse = 10,
                  kCipherProtoMismatch = 23, kSslProtoRequired = 24, kSslCipherRequired = 25, kDuplicateReqPolicy = 11,
                  kDuplicateCookiePath = 22, kFirstObjectSwitchingChanged = 32;

constexpr uint32_t kAppRtsplb = 11;

// A disable delay with this value has no end: the service is quiesced but not put in the quiesce
// queue, so no expiry takes it out of the data path.
constexpr uint32_t kUnlimitedDelay = 9999;
// The internal type whose service covers every address.
constexpr uint32_t kAppEveryAddress = 8;
// The limit is exclusive: ipRangeValid refuses a text of 32 characters and accepts one of 31.
constexpr size_t kMaxRangeText = 32;

// For the address database, which is given a null pointer and not an empty text where a service
// has no vRouter name.
const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Parses a range text (braced or not) into low and high; false when it
// does not parse.
bool parse_range(const std::string& text, uint32_t& low, uint32_t& high) {
  return parseIpAddrRange(unbraced(text).c_str(), low, high, true);
}

}  // namespace

CORRALTable::CORRALTable(Corral& corral)
    : CORRALBaseTable(corral.l_agent()), entities(&corral, this, kKindVirtualService), corral_(corral) {
  corral_.virtualServices = this;
}

CORRALTable::~CORRALTable() { corral_.virtualServices = nullptr; }

// The group id is asked for last, since the function is given the record and should find its index
// and name already set. The record belongs to the caller until addEntity takes it.
VirtServiceTableStruct* CORRALTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new VirtServiceTableStruct;
  record->index = index;
  record->name = text;
  record->groupId = corral_.getVirtualServicesGroupID(*record);
  return record;
}

// Raises the event, adds the message and flags the field, each of which can be left out: by a null
// text, by message 0, and by kFieldCount for a refusal that is not about one field. The result is
// handed back so that a check can end in one statement.
cairn::cairn_err CORRALTable::refuse(cairn::cairn_err result, unsigned field, const char* text, uint8_t answerMessage) {
  if (text) loadmod::genevent(&corral_evt_vs_config_failed, text);
  if (answerMessage) message(answerMessage);
  if (field < kFieldCount) flagField(field);
  return result;
}

// Removing a service needs confirmation in any state. A change needs it if the service is active
// and its address or port really differs: a row that repeats port 80 for a service on port 80 asks
// nothing.
cairn::cairn_err CORRALTable::checkConfirmation(VirtServiceTableStruct* record, bool removing) {
  bool asked = false;
  if (removing) {
    asked = !confirm(kConfirmDelete);
  } else if (record->flags & kEntityActive) {
    const bool moves =
        (isPresent(IPaddress_fx) && IPaddress != record->vip) || (isPresent(port_fx) && port != record->port);
    // The order keeps confirm() from being called, and the question from being put, when nothing
    // moves.
    asked = moves && !confirm(kConfirmVipChange);
  }
  if (!asked) return cairn::CAIRN_SUCCESS;
  corral_.LOGEVT(7, "expecting confirm");
  return cairn::CAIRN_CONFIRM_NEEDED;
}

// Raises an event for each reason it refuses, which is why callers give refuse() a null text:
// otherwise one fault would be reported twice.
bool CORRALTable::ipRangeValid(const std::string& text) {
  if (text.size() >= kMaxRangeText) {
    loadmod::genevent(&corral_evt_vs_config_failed, "client src range string too long");
    return false;
  }
  uint32_t low = 0, high = 0;
  if (!parse_range(text, low, high)) {
    loadmod::genevent(&corral_evt_vs_config_failed, "client src IP range invalid");
    return false;
  }
  // A range that is zero at both ends parses but names no client or address, so it is refused. A
  // zero lower end with a higher upper end passes.
  if (low == 0 && high == 0) {
    loadmod::genevent(&corral_evt_vs_config_failed, "client src IP invalid");
    return false;
  }
  if (low > high) {
    loadmod::genevent(&corral_evt_vs_config_failed, "lower client address is greater than upper");
    return false;
  }
  return true;
}

// Asks the address database about the values the service would have after the change: the row's
// where present, the record's otherwise. A port change alone is thus tested against the stored
// address and protocol.
cairn::cairn_err CORRALTable::checkAddressInUse(const VirtServiceTableStruct* record, uint32_t type) {
  // A service covering every address would clash with all others. The observer does not enter this
  // type in the database either.
  if (type == kAppEveryAddress) return cairn::CAIRN_SUCCESS;
  const std::string vrouterName = isPresent(vrouter_fx) && vrouter.name() ? vrouter.name() : record->vrouterName;
  uint8_t kind = 0;
  bool inUse = false;
  if (type == kAppTdlb) {
    // Starts from the stored range and lets a given one replace it. The result of the parse is not
    // tested because checkAddress has already passed this text through ipRangeValid.
    corralAddrRange range{record->rangeLow, record->rangeHigh};
    if (isPresent(ipAddressRange_fx)) parse_range(ipAddressRange, range.lower, range.upper);
    inUse = corral_.ipAddrDb.ipAddressRangeInUse(getSubscriber(), record->index, kKindVirtualService, &range, 1,
                                                 text_or_null(vrouterName), &kind);
  } else {
    inUse = corral_.ipAddrDb.ipAddressInUse(
        getSubscriber(), record->index, isPresent(IPaddress_fx) ? IPaddress : record->vip, kKindVirtualService,
        uint16_t(isPresent(port_fx) ? port : record->port), text_or_null(vrouterName),
        uint8_t(isPresent(protocol_fx) ? protocol : record->protocol), &kind);
  }
  if (!inUse) return cairn::CAIRN_SUCCESS;
  struct User {
    uint8_t kind;
    const char* text;
    uint8_t message;
  };
  // Turns the kind of the entry that holds the address into the text and message for the user.
  static constexpr User kUsers[] = {{kKindVirtualService, "Same VIP/port on another VS", kDuplicateVipPort},
                                    {kKindStaticNat, "Same VIP on Static Nat entry", kDuplicateVipStaticNat},
                                    {kKindDynamicNat, "Same VIP on Dynamic Nat entry", kDuplicateVipDynamicNat},
                                    {kKindProxyIp, "Same VIP on Proxy IP Pool entry", kDuplicateVipProxyIp}};
  for (const User& user : kUsers)
    if (user.kind == kind) return refuse(cairn::CAIRN_INVALID_FIELD, IPaddress_fx, user.text, user.message);
  // A holder of a kind not in the table still refuses the row, with the address flagged but
  // without event or message.
  return refuse(cairn::CAIRN_INVALID_FIELD, IPaddress_fx, nullptr, 0);
}

// The range text is validated first because checkAddressInUse parses it again without looking at
// the result.
cairn::cairn_err CORRALTable::checkAddress(VirtServiceTableStruct* record, uint32_t type) {
  if (isPresent(ipAddressRange_fx) && !ipRangeValid(ipAddressRange))
    return refuse(cairn::CAIRN_INVALID_FIELD, ipAddressRange_fx, nullptr, kInvalidIpRange);
  if (cairn::cairn_err rc = checkAddressInUse(record, type)) return rc;
  if (isPresent(IPaddress_fx) && (IPaddress & 0xFF) == 0xFF)
    return refuse(cairn::CAIRN_INVALID_FIELD, IPaddress_fx, "VIP is broadcast address", 0);
  if (isPresent(clientSrcIPRange_fx) && !ipRangeValid(clientSrcIPRange))
    return refuse(cairn::CAIRN_INVALID_FIELD, clientSrcIPRange_fx, nullptr, kInvalidIpRange);
  return cairn::CAIRN_SUCCESS;
}

// The group checks of a Layer 4 service, which names its group directly. Duplicates are looked for
// if the row names a group; protocol and encryption are compared with the real services of the
// group the service will have, whether given now or stored.
cairn::cairn_err CORRALTable::checkServiceGroup(VirtServiceTableStruct* record, uint32_t type, uint8_t protocol) {
  const char* groupName = isPresent(serviceGroupName_fx) ? serviceGroupName.name() : record->serviceGroup.c_str();
  const std::string groupText = groupName ? groupName : "";
  const ServiceGroupTableStruct* group =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(groupName) : nullptr;
  // The last argument is false while a row is being checked. updateEntity makes the same calls
  // with true once the record holds the new values.
  if (isPresent(serviceGroupName_fx) && corral_.checkDuplicateSGLayer4(*record, type, groupText, false))
    return refuse(cairn::CAIRN_INVALID_FIELD, serviceGroupName_fx, "SG defined in another VS", kDuplicateSg);
  if (isPresent(serviceGroupName_fx) && corral_.checkDuplicateRS(*record, groupText, type, false))
    return refuse(cairn::CAIRN_INVALID_FIELD, serviceGroupName_fx, "RealService is in another VirtualService",
                  kDuplicateRs);
  // A group that does not exist yet is no fault, so the service can be entered before its group.
  // There are then no real services to compare with.
  if (!group) return cairn::CAIRN_SUCCESS;
  if ((isPresent(serviceGroupName_fx) || isPresent(protocol_fx)) && corral_.rsProtocolMismatch(protocol, group->allRs))
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "RealService protocol does not match VirtualService",
                  kRsProtocolMismatch);
  if (isPresent(appServiceType_fx) && corral_.rsEncryptionMismatch(type, group->allRs))
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "RealService encryption does not work with this appServiceType",
                  kRsEncryptionMismatch);
  return cairn::CAIRN_SUCCESS;
}

// Works out the type and protocol the service will have and judges the whole row by them, so a row
// that changes the type is held to the new type's rules. The record is not changed, and the first
// refusal ends the check.
cairn::cairn_err CORRALTable::checkEntity(VirtServiceTableStruct* record, bool creating) {
  const uint32_t type = isPresent(appServiceType_fx) ? appServiceType : record->appServiceType;
  const auto newProtocol = uint8_t(isPresent(protocol_fx) ? protocol : record->protocol);
  // A service created disabled has no connections to run out, so a nonzero disable delay with it
  // is refused. On a later change the same combination is allowed.
  if (creating && isPresent(adminState_fx) && !adminState && isPresent(disableDelay_fx) && disableDelay != 0)
    return refuse(cairn::CAIRN_INVALID_FIELD, disableDelay_fx, nullptr, 0);
  if (cairn::cairn_err rc = checkAddress(record, type)) return rc;
  if (cairn::cairn_err rc = checkLayer7Lists()) return rc;
  if (isPresent(ftpDataPortRange_fx) && !portRangeValid(ftpDataPortRange))
    return refuse(cairn::CAIRN_INVALID_FIELD, ftpDataPortRange_fx, nullptr, 0);
  // Group ids above kMaxVsGroupId are not checked for group members of a fitting type;
  // configureEntity treats those services apart as well.
  if (isPresent(appServiceType_fx) && record->groupId <= kMaxVsGroupId)
    if (cairn::cairn_err rc = corral_.checkVsInVsGroup(record->groupId, type)) return rc;
  if (isPresent(protocol_fx) && protocol == kVsProtocolUdp && vsIsTerminatedType(type))
    return refuse(cairn::CAIRN_INVALID_FIELD, protocol_fx, "Can only use protocol UDP with non-terminated types",
                  kProtocolInvalid);
  if (vsIsSSLEnabled(type))
    if (cairn::cairn_err rc = checkSSLCipherAndProto(record)) return rc;
  // The two ways to real services part here: Layer 4 types through their one group, the others
  // through request policies. For the latter the policies are checked again on a new protocol too,
  // since each policy's group has to match it.
  if (vsIsLayer4(type)) return checkServiceGroup(record, type, newProtocol);
  if (isPresent(requestPolicyList_fx) || isPresent(protocol_fx)) return checkReqPolicyList(record, type, newProtocol);
  return cairn::CAIRN_SUCCESS;
}

// The policy list as it will be after the change. Both the check and the update take it from here,
// so they judge and store the same list. Values without a name are dropped.
std::vector<std::string> CORRALTable::requestedPolicies(const VirtServiceTableStruct* record) const {
  if (!isPresent(requestPolicyList_fx)) return record->reqPolicies;
  std::vector<std::string> names;
  for (const cairn::cairn_NamedIndex_t& value : requestPolicyList)
    if (value.name()) names.emplace_back(value.name());
  return names;
}

// Checks each listed policy in turn against other services, against the rest of the list for
// cookies, and against its group's real services. The list may come from the record, as when only
// the protocol changes, so a refusal flags no field.
cairn::cairn_err CORRALTable::checkReqPolicyList(VirtServiceTableStruct* record, uint32_t type, uint8_t protocol) {
  const std::vector<std::string> list = requestedPolicies(record);
  const auto failed = [&](const char* text, uint8_t answerMessage) {
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, text, answerMessage);
  };
  for (const std::string& listed : list) {
    const ReqPolicyTableStruct* qp = corral_.findRequestPolicy(listed);
    // A policy may be listed before it exists. It has no group or cookie to compare, so it is
    // passed over.
    if (!qp) continue;
    if (corral_.checkDuplicateQP(*record, *qp, type, false))
      return failed("RequestPolicy is in another VirtualService", kDuplicateReqPolicy);
    if (corral_.checkDuplicateSGLayer7(*record, *qp, type, false))
      return failed("ServiceGroup is in another VirtualService", kDuplicateSg);
    if (corral_.checkDuplicateRS(*record, qp->serviceGroup, type, false))
      return failed("RealService is in another VirtualService", kDuplicateRs);
    if (corral_.checkDupCookieVSChanged(list, *qp))
      return failed("cookie path and name is in another QP", kDuplicateCookiePath);
    const ServiceGroupTableStruct* group =
        corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    if (group && corral_.rsProtocolMismatch(protocol, group->allRs))
      return failed("RealService protocol does not match VirtualService", kRsProtocolMismatch);
    if (group && corral_.rsEncryptionMismatch(type, group->allRs))
      return failed("RealService protocol does not work with L4FULCRUM", kRsEncryptionMismatch);
  }
  return cairn::CAIRN_SUCCESS;
}

// Marks a policy that leaves the service, and its group, for disabling; nothing is sent here. A
// policy that another active service also uses stays as it is, and so does its group.
void CORRALTable::dropUnlistedPolicy(VirtServiceTableStruct* record, ReqPolicyTableStruct& qp) {
  if (corral_.qpInMultipleActiveVs(*record, qp)) return;
  ServiceGroupTableStruct* group =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(qp.serviceGroup.c_str()) : nullptr;
  // The group is marked if it is active and nothing else needs it: no other service, and no other
  // policy of this one. With policies p1 and p2 both on group g, dropping p1 marks p1 but not g.
  if (group && (group->flags & kEntityActive) && !corral_.sgInMultipleVs(*record, *group) &&
      !corral_.sgInAnotherQpInVs(*record, qp, group->name)) {
    corral_.LOGEVT(7, "marking SG %s for disable in unused QP %s", group->name.c_str(), qp.name.c_str());
    group->flags |= kEntityDisableRequested;
    group->disablingVs = record->index;
  }
  qp.flags |= kEntityDisableRequested;
  // Records which service gave the policy up, as the marks are dealt with when a service is
  // configured.
  qp.disablingVs = record->index;
}

// Runs in a fixed order: policies that leave are marked while the record still holds the old list,
// then the list is replaced, then the checks are repeated with true on the new one. From {a, b} to
// {b, c}, a is dropped and b and c are checked.
bool CORRALTable::updateReqPolicyList(VirtServiceTableStruct* record, uint32_t type) {
  std::vector<std::string> list = requestedPolicies(record);
  for (const std::string& old : record->reqPolicies)
    if (ReqPolicyTableStruct* qp = corral_.findRequestPolicy(old);
        qp && std::find(list.begin(), list.end(), old) == list.end())
      dropUnlistedPolicy(record, *qp);
  // Compared before the move, which empties the local list. Order counts: {b, a} for {a, b} is a
  // change, though no policy is dropped.
  const bool differs = list != record->reqPolicies;
  record->reqPolicies = std::move(list);
  for (const std::string& listed : record->reqPolicies) {
    ReqPolicyTableStruct* qp = corral_.findRequestPolicy(listed);
    if (!qp) continue;
    corral_.checkDuplicateQP(*record, *qp, type, true);
    corral_.checkDuplicateSGLayer7(*record, *qp, type, true);
    corral_.checkDuplicateRS(*record, qp->serviceGroup, type, true);
    // An RTSPLB service switches objects at the first request only.
    if (type == kAppRtsplb && !qp->firstObjectSwitching && corral_.requestPolicies) {
      // This alters the policy, not just the service, so the user is told by a message in the
      // answer.
      corral_.requestPolicies->enableFirstObjectSwitching(*qp, *record);
      record->pendingMsg = kFirstObjectSwitchingChanged;
    }
  }
  return differs;
}

// Both lists may hold up to 128 entries. An empty policy list is refused, while an empty transform
// list is allowed and clears the stored one.
cairn::cairn_err CORRALTable::checkLayer7Lists() {
  constexpr size_t kMaxLayer7List = 128;
  if (isPresent(requestPolicyList_fx) && requestPolicyList.size() > kMaxLayer7List)
    return refuse(cairn::CAIRN_INVALID_FIELD, requestPolicyList_fx, "Request Policy List too long", 0);
  if (isPresent(requestPolicyList_fx) && requestPolicyList.empty())
    return refuse(cairn::CAIRN_INVALID_FIELD, requestPolicyList_fx, "Request Policy List has no entries", 0);
  if (isPresent(requestTransformList_fx) && requestTransformList.size() > kMaxLayer7List)
    return refuse(cairn::CAIRN_INVALID_FIELD, requestTransformList_fx, "Request Transform List too long", 0);
  return cairn::CAIRN_SUCCESS;
}

// Reports a change in either list. It relies on updateAddress having run, since the policies are
// handled by the type stored in the record.
bool CORRALTable::updateLayer7Lists(VirtServiceTableStruct* record) {
  const auto replace = [](std::vector<std::string>& stored, const std::list<cairn::cairn_NamedIndex_t>& values) {
    std::vector<std::string> names;
    for (const cairn::cairn_NamedIndex_t& value : values)
      if (value.name()) names.emplace_back(value.name());
    // An equal list is left alone, so a row that repeats it does not mark the service as changed.
    if (names == stored) return false;
    stored = std::move(names);
    return true;
  };
  bool differs = false;
  if (isPresent(requestPolicyList_fx)) differs |= updateReqPolicyList(record, record->appServiceType);
  if (isPresent(requestTransformList_fx)) differs |= replace(record->reqTransforms, requestTransformList);
  return differs;
}

// Judges the protocols and ciphers together, as they will stand after the change, because a row
// may give one list and keep the other.
cairn::cairn_err CORRALTable::checkSSLCipherAndProto(const VirtServiceTableStruct* record) {
  if (isPresent(sslProto_fx) && sslProto.empty())
    return refuse(cairn::CAIRN_INVALID_FIELD, sslProto_fx, "SSL Proto list has no entries", kSslProtoRequired);
  // Works on copies of the stored lists, so a refused row leaves the record untouched. copy_codes
  // puts the given codes over them and returns how many count.
  SslProtoSlots protos = record->sslProto;
  const uint32_t protoCount = isPresent(sslProto_fx) ? copy_codes(sslProto, protos) : record->sslProtoCount;
  SslCipherSlots ciphers = record->ciphers;
  const uint32_t cipherCount = isPresent(sslCiphers_fx) ? copy_codes(sslCiphers, ciphers) : record->cipherCount;
  const bool exportCiphersOn =
      isPresent(ieExportCiphersSupport_fx) ? ieExportCiphersSupport : bool(record->exportCiphers);
  // The slots are a fixed array of which the first n are in use. The search ends there, as a code
  // left from a longer list must not be found.
  const auto holds = [](const auto& slots, uint32_t n, uint16_t code) {
    return std::find(slots.begin(), slots.begin() + n, code) != slots.begin() + n;
  };
  const bool tls = holds(protos, protoCount, kTlsv1);
  const bool md5Rc4 = holds(ciphers, cipherCount, kCipherRc4Md5Export) || holds(ciphers, cipherCount, kCipherRc4Md5);
  // An empty cipher list is accepted if the export ciphers are switched on, by the row or already
  // in the record.
  if (cipherCount == 0 && !exportCiphersOn)
    return refuse(cairn::CAIRN_INVALID_FIELD, sslCiphers_fx, "SSL Cipher list has no entries", kSslCipherRequired);
  // The lists fit together if the protocols include TLSv1 or the ciphers include one of the two
  // RC4-MD5 codes. A list without TLSv1 whose ciphers are all others is refused.
  if (!tls && !md5Rc4)
    return refuse(cairn::CAIRN_CMD_FAILED, kFieldCount, "SSL Cipher and Proto list mismatch", kCipherProtoMismatch);
  return cairn::CAIRN_SUCCESS;
}

// Returns whether the data path has to be told. The single settings count if their value differs,
// unlike the two lists.
bool CORRALTable::updateSsl(VirtServiceTableStruct* record) {
  bool differs = false;
  // A list given counts as a change, as the data path takes it whole.
  if (isPresent(sslProto_fx)) {
    record->sslProtoCount = copy_codes(sslProto, record->sslProto);
    differs = true;
  }
  if (isPresent(ieExportCiphersSupport_fx)) differs |= updateField(record->exportCiphers, ieExportCiphersSupport);
  if (isPresent(sslCiphers_fx)) {
    record->cipherCount = copy_codes(sslCiphers, record->ciphers);
    differs = true;
  }
  if (isPresent(reneg_fx)) differs |= updateField(record->reneg, reneg);
  if (isPresent(sgcSupport_fx)) differs |= updateField(record->sgcSupport, sgcSupport);
  if (isPresent(resume_fx)) differs |= updateField(record->resume, resume);
  return differs;
}

namespace {

// Why an SSL service's key pair gave no key: the answer's text and message.
struct KeyRefusal {
  // Compared with the result kept in the record's keys after the key was fetched.
  uint32_t status;
  const char* text;
  uint32_t message;
};
constexpr KeyRefusal kKeyRefusals[] = {
    {3, "TESSERA keypair does not contain private key", 20},
    {4, "TESSERA keypair does not contain public key or certificate", 21},
    {14, "TESSERA keypair is DSA, SSL requires RSA", 18},
    {15, "TESSERA keypair is not a certified keypair", 19},
};
// Used when the result matches no row above: a result of 14 gives the DSA text with message 18, a
// result of 5 gives this one with message 9.
constexpr KeyRefusal kKeyUndefined{0, "SSL Certificate and Key not defined", 9};
constexpr size_t kMaxKeyName = 64;

}  // namespace

// Fetches key and certificate when the name changes. Giving the same name again does not fetch
// them again. A pair without a usable key does not refuse the row: the name is kept, and an SSL
// service gets an event and a message.
bool CORRALTable::updateKey(VirtServiceTableStruct* record) {
  if (!isPresent(tesseraKeyName_fx)) return false;
  const char* given = tesseraKeyName.name() ? tesseraKeyName.name() : "";
  // Cut to 64 characters before the comparison, so an overlong name given twice equals the stored
  // one the second time and counts as unchanged.
  std::string keyName(given, strnlen(given, kMaxKeyName));
  if (keyName == record->keys.name) return false;
  record->keys.name = std::move(keyName);
  record->keys.present = corral_.corralTesseraGetKeyAndCert(record->keys.name.c_str(), *record) ? 1 : 0;
  if (vsIsSSLEnabled(record->appServiceType) && !record->keys.present) {
    const KeyRefusal* refusal = &kKeyUndefined;
    for (const KeyRefusal& r : kKeyRefusals)
      if (r.status == record->keys.result) refusal = &r;
    loadmod::genevent(&corral_evt_vs_tessera_request_failed, refusal->text);
    record->pendingMsg = refusal->message;
  }
  return true;
}

// Warns but does not refuse. pendingMsg holds one message and this runs near the end of
// updateEntity, so the warning replaces a message set earlier in the same update.
void CORRALTable::warnOfWeakCiphers(VirtServiceTableStruct* record) {
  if (!vsIsSSLEnabled(record->appServiceType)) return;
  if ((isPresent(ieExportCiphersSupport_fx) && ieExportCiphersSupport) ||
      holdsWeakCipher(record->ciphers.data(), record->cipherCount))
    record->pendingMsg = kWeakCiphersInUse;
}

// Runs first in updateEntity, as the steps after it read the type stored here.
bool CORRALTable::updateAddress(VirtServiceTableStruct* record) {
  bool differs = false;
  if (isPresent(vrouter_fx)) {
    const uint32_t index = corral_.vrouterOf(vrouter).index;
    // The index packs both numbers: the low byte is the vRouter, the rest the vSwitch. 0x0203
    // gives vRouter 3 on vSwitch 2.
    const auto number = uint8_t(index & 0xFF);
    const auto vSwitch = uint16_t(index >> 8);
    if (number != record->vrouter || vSwitch != record->vrouterVSwitch) {
      record->vrouter = number;
      record->vrouterVSwitch = vSwitch;
      differs = true;
    }
    record->vrouterName = vrouter.name() ? vrouter.name() : "";
    corral_.LOGEVT(7, "using VirtualService vrouter - %s.%d, vswitch %d", record->vrouterName.c_str(), int(number),
                   int(vSwitch));
  }
  if (isPresent(IPaddress_fx)) differs |= updateField(record->vip, IPaddress);
  if (isPresent(ipAddressRange_fx)) {
    uint32_t low = 0, high = 0;
    // The text has passed ipRangeValid in checkEntity, so the parse is not tested again.
    parse_range(ipAddressRange, low, high);
    differs |= updateField(record->rangeLow, low);
    differs |= updateField(record->rangeHigh, high);
  }
  if (isPresent(protocol_fx)) differs |= updateField(record->protocol, protocol);
  if (isPresent(port_fx)) differs |= updateField(record->port, port);
  if (isPresent(appServiceType_fx)) differs |= updateField(record->appServiceType, appServiceType);
  return differs;
}

// Changes the group of a Layer 4 service. The old group has to be looked up and marked before the
// new name is stored, because the record is what leads to it.
bool CORRALTable::updateServiceGroup(VirtServiceTableStruct* record) {
  if (!isPresent(serviceGroupName_fx)) return false;
  const std::string newGroup = serviceGroupName.name() ? serviceGroupName.name() : "";
  if (newGroup == record->serviceGroup) return false;
  // The group it leaves goes out of the data path with the next
  // configuration, unless another active service keeps it.
  ServiceGroupTableStruct* old =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(record->serviceGroup.c_str()) : nullptr;
  if (old && !corral_.sgInMultipleVs(*record, *old)) {
    old->flags |= kEntityDisableRequested;
    old->disablingVs = record->index;
  }
  record->serviceGroup = newGroup;
  return true;
}

// Writes the row into the record, which for an existing service comes before handleEntityChanges
// compares it with the old one. Address, type and group go first because later steps read them
// from the record. Returns success, as the refusals belong to checkEntity.
cairn::cairn_err CORRALTable::updateEntity(VirtServiceTableStruct* record, bool* changed) {
  bool differs = updateAddress(record);
  differs |= updateServiceGroup(record);
  // A new service is enabled unless its row says otherwise.
  const bool enabled = isPresent(adminState_fx) ? adminState : (changed ? (record->flags & kEntityEnabled) : true);
  if (enabled != bool(record->flags & kEntityEnabled)) {
    // The two states are known to differ, so flipping the bit sets the wanted one.
    record->flags ^= kEntityEnabled;
    differs = true;
  }
  if (isPresent(synRateLimit_fx)) differs |= updateField(record->synRateLimit, synRateLimit);
  if (isPresent(hostname_fx)) differs |= updateField(record->hostName, hostname);
  if (isPresent(disableDelay_fx)) differs |= updateField(record->disableDelay, disableDelay);
  if (isPresent(clientSrcIPRange_fx)) {
    uint32_t low = 0, high = 0;
    parse_range(clientSrcIPRange, low, high);
    differs |= updateField(record->clientLow, low);
    differs |= updateField(record->clientHigh, high);
  }
  if (isPresent(persistType_fx)) differs |= updateField(record->persistType, persistType);
  if (isPresent(srcAddressPersistMask_fx)) differs |= updateField(record->persistMask, srcAddressPersistMask);
  differs |= updateSsl(record);
  differs |= updateKey(record);
  differs |= updateFtpData(record);
  differs |= updateTcb(record);
  differs |= updateLayer7Lists(record);
  // Uses the group and type from the record, both stored by now, so a row that gives one of them
  // is combined with the other's current value.
  if (isPresent(serviceGroupName_fx) || isPresent(appServiceType_fx))
    corral_.updateLoadBalanceType(*record, record->serviceGroup, record->appServiceType);
  if (isPresent(serviceGroupName_fx)) {
    corral_.checkDuplicateSGLayer4(*record, record->appServiceType, record->serviceGroup, true);
    corral_.checkDuplicateRS(*record, record->serviceGroup, record->appServiceType, true);
  }
  warnOfWeakCiphers(record);
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

// Applies the row to an FTP service's data service as well. The row is still in the table's
// fields, so updateEntity can run a second time on the other record.
void CORRALTable::followControl(const VirtServiceTableStruct& control) {
  VirtServiceTableStruct* data = entities.findEntity(control.ftpDataVs);
  if (!data) {
    loadmod::genevent(&corral_evt_vs_config_failed, "FTP Data VS does not exist");
    return;
  }
  // The control's change, except what makes the data service its own: its
  // type and port.
  const uint32_t type = data->appServiceType;
  const uint16_t port = data->port;
  // This writes the control's type and port over the data service's if the row has them; the saved
  // values are put back right after.
  updateEntity(data, nullptr);
  data->appServiceType = type;
  data->port = port;
  data->ftpShortTimer = control.ftpShortTimer;
  data->ftpLongTimer = control.ftpLongTimer;
}

// Brings the data path in line with a changed record; `old` holds the values from before. A move
// first takes the service out under its old address. After that the admin state decides: enabled,
// newly disabled, or still draining with a new delay. Other changes to a disabled service send
// nothing.
cairn::cairn_err CORRALTable::handleEntityChanges(const VirtServiceTableStruct* old, VirtServiceTableStruct* record) {
  if (record->appServiceType == kAppFtp || record->appServiceType == kAppSslFtp) followControl(*record);
  const bool moved = (isPresent(IPaddress_fx) && old->vip != record->vip) ||
                     (isPresent(port_fx) && old->port != record->port) ||
                     (isPresent(appServiceType_fx) && old->appServiceType != record->appServiceType);
  if (moved) {
    // The record already has the new address, so the route is withdrawn with the old vRouter and
    // address.
    if (old->vip != record->vip) corral_.rmPolRtFromVIPR(*record, old->vrouter, old->vip);
    corral_.sendVirtServiceDisable(*record);
    if (checkForEntityAcksPending(record->name.c_str())) {
      // The disable is on its way and the new values must wait for its acknowledgement. The flag
      // notes that the service is to be enabled again, and the steps below are skipped.
      record->flags |= kEntityDisabledForChange;
      corral_.LOGEVT(7, "Reenable VirtualService %s after disable", record->name.c_str());
      return cairn::CAIRN_SUCCESS;
    }
  }
  const bool enabled = record->flags & kEntityEnabled, wasEnabled = old->flags & kEntityEnabled;
  if (enabled)
    applyEnabled(old, record);
  else if (wasEnabled)
    applyDisable(record);
  else if (isPresent(disableDelay_fx) && record->quiescing)
    applyNewDelay(old, record);
  return cairn::CAIRN_SUCCESS;
}

// Configures an enabled service after undoing what its former state left behind: a running quiesce
// and a route in another vRouter.
void CORRALTable::applyEnabled(const VirtServiceTableStruct* old, VirtServiceTableStruct* record) {
  // Enabling a draining service calls the drain off. Left in the queue, it would later be disabled
  // although it is enabled again.
  if (!(old->flags & kEntityEnabled) && record->quiescing) {
    corral_.removeFromQuiesceQueue(kKindVirtualService, record->index);
    record->quiescing = 0;
  }
  if (old->vrouter != record->vrouter) {
    corral_.rmPolRtFromVIPR(*record, old->vrouter, record->vip);
    if (record->vrouter != kNoVrouter) corral_.makeDownLink(record->vrouter);
  }
  // An active service without a vRouter cannot be reached, so it is disabled in the HAL and the
  // fault bit records why.
  if (record->vrouter == kNoVrouter && (record->flags & kEntityActive)) {
    corral_.sendVSDisableToHal(*record, true);
    record->faultBits |= kFaultVrouterUnknown;
  }
  // Nothing is sent while an acknowledgement is outstanding for the service, its groups or its
  // virtual-service group.
  if (!checkForEntityAcksPending(record->name.c_str())) configureEntity(record);
}

// Takes a service out at once if its delay is 0, otherwise lets it drain. A delay of 30 puts it in
// the quiesce queue, which ends in quiesceDone; 9999 quiesces it without queueing.
void CORRALTable::applyDisable(VirtServiceTableStruct* record) {
  if (record->disableDelay != 0) {
    record->quiescing = 1;
    corral_.sendVSQuiesce(*record);
    // The answer may wait for the agent: the message goes with it.
    if (record->disableDelay == kUnlimitedDelay) {
      record->pendingMsg = kNoLimitDisableDelay;
    } else {
      record->pendingMsg = kDelayBeforeDisable;
      corral_.addToQuiesceQueue(kKindVirtualService, record->index);
    }
    // A draining service no longer counts as active, so a new address for it needs no confirmation
    // in checkConfirmation.
    record->flags &= ~kEntityActive;
  } else {
    corral_.sendVirtServiceDisable(*record);
  }
}

// Changes the delay of a service that is already draining. From 30 to 0 it is disabled now, from
// 30 to 9999 it leaves the queue, and from 9999 to 30 it enters it. From 30 to 60 nothing is done
// here, as it is queued already.
void CORRALTable::applyNewDelay(const VirtServiceTableStruct* old, VirtServiceTableStruct* record) {
  if (record->disableDelay == 0) {
    record->quiescing = 0;
    corral_.sendVirtServiceDisable(*record);
  } else if (record->disableDelay == kUnlimitedDelay) {
    corral_.removeFromQuiesceQueue(kKindVirtualService, record->index);
  } else if (old->disableDelay == kUnlimitedDelay) {
    corral_.addToQuiesceQueue(kKindVirtualService, record->index);
  }
}

// Looks for an outstanding acknowledgement in everything the service depends on: itself, its FTP
// data service, its groups and their real services, and last the other members of its
// virtual-service group. An unknown name goes straight to that last test.
bool CORRALTable::checkForEntityAcksPending(const char* text) {
  if (const VirtServiceTableStruct* record = entities.findEntity(text)) {
    if (record->flags & kEntityWaiting) return true;
    // An ftpDataVs of 0 means the service has no data service.
    if (const VirtServiceTableStruct* data = record->ftpDataVs ? entities.findEntity(record->ftpDataVs) : nullptr;
        data && (data->flags & kEntityWaiting)) {
      corral_.LOGEVT(7, "VirtualService FTP data %s waiting for ACK, %d", data->name.c_str(), int(data->flags));
      return true;
    }
    for (const ServiceGroupTableStruct* group = corral_.findNextSGInVS(*record, nullptr); group;
         group = corral_.findNextSGInVS(*record, group))
      if (groupHasAcksPending(*group)) return true;
  }
  // Services of one virtual-service group share the data path's state:
  // none is changed while another of them waits.
  return corral_.vsGroups && corral_.vsGroups->otherVsInGroupHasAcksPending(text);
}

// A group waits on the OSM or the HAL, but a real service is tested for the OSM alone. Without the
// real-service table the group's own flags decide.
bool CORRALTable::groupHasAcksPending(const ServiceGroupTableStruct& group) const {
  if (group.flags & (kEntityWaitOsm | kEntityWaitHal)) {
    corral_.LOGEVT(7, "ServiceGroup %s waiting for ACK, %d", group.name.c_str(), int(group.flags));
    return true;
  }
  if (!corral_.realServices) return false;
  for (const _corralNameList* node = group.allRs; node; node = node->next) {
    const RealServiceTableStruct* rs = corral_.realServices->entities.findEntity(node->name.c_str());
    if (rs && (rs->flags & kEntityWaitOsm)) {
      corral_.LOGEVT(7, "RealService %s waiting for OSM ACK", rs->name.c_str());
      return true;
    }
  }
  return false;
}

// Prepares the down link of the service's vRouter. A service without one is still added;
// configureEntity makes the link once the service is complete.
void CORRALTable::onAdd(VirtServiceTableStruct* record) {
  if (record->vrouter == kNoVrouter) {
    corral_.LOGEVT(7, "Invalid vrouter, did not make downlink for %s", record->name.c_str());
    return;
  }
  corral_.makeDownLink(record->vrouter);
}

// Withdraws the route if there is a vRouter to withdraw it from. An FTP control takes its data
// service along, since that one was created for it and has no row of its own.
void CORRALTable::onRm(VirtServiceTableStruct* record) {
  if (record->vrouter < kNoVrouter) corral_.rmPolRtFromVIPR(*record, record->vrouter, record->vip);
  if (record->appServiceType == kAppFtp || record->appServiceType == kAppSslFtp)
    if (VirtServiceTableStruct* data = entities.findEntity(record->ftpDataVs)) entities.rmEntity(data);
}

bool CORRALTable::portRangeValid(const std::string& text) {
  const size_t dash = text.find('-');
  // Eleven characters are the longest range, as in 65535-65535: five digits, the dash and five
  // digits.
  if (text.empty() || text.size() > 11 || dash == std::string::npos) return false;
  const auto port = [&](size_t from, size_t to) {
    return uint16_t(std::strtoul(text.substr(from, to).c_str(), nullptr, 10));
  };
  // The ends may be equal but not reversed. For 1024-2048 the dash is at 4, so the first four
  // characters give 1024 and the rest 2048; 2048-1024 is refused.
  return port(0, dash) <= port(dash + 1, std::string::npos);
}

// Stores the TCP settings and reports whether one differed.
bool CORRALTable::updateTcb(VirtServiceTableStruct* record) {
  bool differs = updateTcbSettings(*this, record->tcb);
  if (isPresent(InitParseWithData_fx) && updateField(record->tcb.initParseWithData, InitParseWithData)) {
    differs = true;
    if (!isPresent(clientFirstProtocol_fx)) {
      // A change of InitParseWithData brings clientFirstProtocol with it unless the row gives that
      // itself. The value is put into the row and marked present, so the normal update below
      // stores it, and so does the second pass for an FTP data service.
      clientFirstProtocol = true;
      setPresent(clientFirstProtocol_fx);
    }
  }
  if (isPresent(disableSynCookies_fx)) differs |= updateField(record->noSynCookies, disableSynCookies);
  if (isPresent(clientFirstProtocol_fx)) differs |= updateField(record->clientFirst, clientFirstProtocol);
  return differs;
}

bool CORRALTable::updateFtpData(VirtServiceTableStruct* record) {
  bool differs = false;
  if (isPresent(ftpDataPortRange_fx)) {
    const std::string text = ftpDataPortRange.substr(0, 11);
    // Both uses of min keep substr within the text. Without a dash the position is the text's
    // length, so 20 would give low 20 and high 0, and no exception is thrown; portRangeValid has
    // refused such a text before.
    const size_t dash = std::min(text.find('-'), text.size());
    const auto low = uint16_t(std::strtoul(text.substr(0, dash).c_str(), nullptr, 10));
    const auto high = uint16_t(std::strtoul(text.substr(std::min(dash + 1, text.size())).c_str(), nullptr, 10));
    if (low != record->ftpPortLow || high != record->ftpPortHigh) {
      record->ftpPortLow = low;
      record->ftpPortHigh = high;
      corral_.LOGEVT(7, "ftpDataPortRange set to %d-%d", int(low), int(high));
      differs = true;
    }
  }
  if (isPresent(ftpDataShortRxTimer_fx)) differs |= updateField(record->ftpShortTimer, ftpDataShortRxTimer);
  if (isPresent(ftpDataLongRxTimer_fx)) differs |= updateField(record->ftpLongTimer, ftpDataLongRxTimer);
  return differs;
}

// Makes the second service an FTP service needs for its data connections, from the same row as the
// control. Until addEntity succeeds the new record is owned here and freed on each failure.
cairn::cairn_err CORRALTable::createFtpDataVs(VirtServiceTableStruct* control) {
  const std::string name = (control->name + "_FTPD").substr(0, 69);
  // The offset puts data services in an index range apart from their controls', so the index can
  // be derived without a search.
  const auto index = uint16_t(control->index + kFtpDataIndexOffset);
  corral_.LOGEVT(7, "Creating data VirtualService for FTP VS %s", name.c_str());
  VirtServiceTableStruct* data = allocEntity(name.c_str(), index);
  data->groupId = control->groupId;
  // Marks a data service that is not to be configured by itself: configureEntity returns at once
  // while the handle has this value.
  data->handle = 0xFFFFFFFF;
  if (cairn::cairn_err rc = updateEntity(data, nullptr)) {
    freeEntity(data);
    return rc;
  }
  const bool ssl = control->appServiceType == kAppSslFtp;
  // Set after updateEntity, which has just written the control's type and port from the row into
  // this record.
  data->appServiceType = ssl ? kAppSslFtpData : kAppFtpData;
  data->port = ssl ? 995 : 20;
  data->ftpShortTimer = control->ftpShortTimer;
  data->ftpLongTimer = control->ftpLongTimer;
  if (!entities.addEntity(data)) {
    loadmod::genevent(&corral_evt_vs_config_failed, "Error adding Virtual Service");
    freeEntity(data);
    return cairn::CAIRN_DUPLICATE_ENTRY;
  }
  // Linked once the data service is in the table, so the control does not point to a record that
  // was freed.
  control->ftpDataVs = index;
  loadmod::genevent(&corral_evt_config_success, "Virtual Service", name.c_str(), unsigned(corral_.l_vSwitch()));
  return cairn::CAIRN_SUCCESS;
}

// Completes an FTP service after its own record was added; other types need nothing more.
cairn::cairn_err CORRALTable::afterAdd(VirtServiceTableStruct* record) {
  if (record->appServiceType != kAppFtp && record->appServiceType != kAppSslFtp) return cairn::CAIRN_SUCCESS;
  const cairn::cairn_err rc = createFtpDataVs(record);
  if (rc == cairn::CAIRN_SUCCESS) return rc;
  // The event and the log read the name, so they come before the record is removed.
  loadmod::genevent(&corral_evt_ftp_data_vs_config_failed, record->name.c_str());
  corral_.LOGEVT(7, "Failure creating data VS for FTP VS %s", record->name.c_str());
  // The broker does not store a refused create: the control goes too.
  entities.rmEntity(record);
  return rc;
}

// Answers whether something was sent to the data path. A complete service is enabled, an
// incomplete one that is active is disabled, and an incomplete inactive one just has its marked
// groups and policies disabled, which answers false.
bool CORRALTable::configureEntity(VirtServiceTableStruct* record) {
  // A data service follows its control service into the data path.
  if ((record->appServiceType == kAppFtpData || record->appServiceType == kAppSslFtpData) &&
      record->handle == 0xFFFFFFFF)
    return false;
  corral_.LOGEVT(7, "Configuring Virtual Service %s, ID %d", record->name.c_str(), int(record->index));
  if (corral_.checkVirtualServiceComplete(*record)) {
    // The push gives it an engine again.
    if (record->groupId > kMaxVsGroupId) corral_.removeFromServiceEngine(*record);
    // The link to the vRouter is made before the enable, which needs a way to send the service's
    // route there.
    corral_.makeDownLink(record->vrouter);
    corral_.sendVirtServiceEnable(*record);
    return true;
  }
  if (record->flags & kEntityActive) {
    corral_.sendVirtServiceDisable(*record);
    return true;
  }
  corral_.disableMarkedSGandQP(*record);
  return false;
}

// Begins a removal. The answer false means the service is in neither the HAL nor the OSM, so there
// is nothing to take out. The deleting flag is set before the disable so that it is in place for
// whatever the send sets off.
bool CORRALTable::disableEntity(VirtServiceTableStruct* record) {
  if (!(record->flags & (kEntityInHal | kEntityInOsm))) return false;
  record->flags |= kEntityDeleting;
  corral_.sendVirtServiceDisable(*record);
  return true;
}

// Answers true if the OSM call gave a nonzero value; without OSM data no call is made and the
// answer is false.
bool CORRALTable::sendOsmDelete(VirtServiceTableStruct* record) {
  return corral_.osmData && duza::osmapi_DeleteVS(corral_.osmData, record->index) != 0;
}

// Second half of a delete: the OSM has let go of the service, so its wait flag is cleared and the
// HAL is told next.
void CORRALTable::handleOsmDeleteComplete(VirtServiceTableStruct* record) {
  corral_.LOGEVT(7, "OSM Delete VS %d ACK", int(record->index));
  record->flags &= ~kEntityWaitOsm;
  corral_.sendVSDeleteToHal(*record);
}

// The delay has run out, so the service gets the disable that applyDisable sends at once for a
// delay of 0.
void CORRALTable::quiesceDone(VirtServiceTableStruct* record) { corral_.sendVirtServiceDisable(*record); }

// Renews the route of one service over one down link. Services of other vRouters and those neither
// active nor waiting are passed over; an installed route is changed and not added twice.
void CORRALTable::resendToVipr(VirtServiceTableStruct* record, CorralDnlink& dnlink) {
  if (record->vrouter != dnlink.vrouter() || !(record->flags & (kEntityActive | kEntityWaitHal | kEntityWaitOsm)))
    return;
  if (record->flags & kEntityRouteInstalled)
    corral_.changeDstPolRtToVIPR(*record);
  else
    corral_.sendDstPolRtToVIPR(*record);
}

// ---------------------------------------------------------------------------
// The observer

CORRALTableObs::CORRALTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm)
    : CORRALBaseTable(agent, cairn::OBSERVER, subRealm), book_(book) {}

// Enters a new service in the address database so that later rows can be checked against it.
// Absent fields get defaults here, as there is no record to take them from: type kAppL4Fulcrum and
// protocol TCP.
cairn::cairn_err CORRALTableObs::create_imp() {
  const uint32_t type = isPresent(appServiceType_fx) ? appServiceType : kAppL4Fulcrum;
  if (type == kAppEveryAddress) return cairn::CAIRN_SUCCESS;
  std::vector<corralAddrRange> ranges;
  uint32_t address = IPaddress;
  if (type == kAppTdlb) {
    corralAddrRange range;
    // A range that does not parse gives no entry, and the observer still answers success.
    if (!parse_range(ipAddressRange, range.lower, range.upper)) return cairn::CAIRN_SUCCESS;
    ranges.push_back(range);
    // A kAppTdlb service is entered by its range alone, with address, port and protocol all 0.
    // This matches checkAddressInUse, which asks by range for that type.
    address = 0;
  }
  book_.addToIpAddressDatabase(getSubscriber(), kKindVirtualService, uint16_t(name.index), address,
                               uint16_t(type == kAppTdlb ? 0 : port),
                               uint8_t(type == kAppTdlb         ? 0
                                       : isPresent(protocol_fx) ? protocol
                                                                : kVsProtocolTcp),
                               vrouter.name(), std::move(ranges), nullptr);
  return cairn::CAIRN_SUCCESS;
}

// Services that cover every address have no entry, yet the call is made for them too, as the row's
// type is not looked at.
cairn::cairn_err CORRALTableObs::remove_imp() {
  book_.removeIpAddressDbEntry(getSubscriber(), kKindVirtualService, uint16_t(name.index));
  return cairn::CAIRN_SUCCESS;
}

// Changes an entry by copying it, putting the row's fields over the copy and adding it again under
// the same subscriber, kind and index. Fields not in the row keep their stored values.
cairn::cairn_err CORRALTableObs::modify_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* found =
      db.getIpAddressDbEntry(getSubscriber(), kKindVirtualService, uint16_t(name.index));
  if (!found) return cairn::CAIRN_NO_ENTRY;
  // A copy, because the found entry is const and the add is given the complete values, including
  // the ranges moved out of it.
  corralIpAddrMgmtStruct record = *found;
  if (isPresent(IPaddress_fx)) record.address = IPaddress;
  if (isPresent(port_fx)) record.port = uint16_t(port);
  if (isPresent(protocol_fx)) record.protocol = uint8_t(protocol);
  // A vRouter without a name empties the stored one, and the add below then passes a null pointer
  // for it.
  if (isPresent(vrouter_fx))
    record.vrouter = vrouter.name() ? std::optional<std::string>(vrouter.name()) : std::nullopt;
  db.addToIpAddressDatabase(record.subscriber, kKindVirtualService, record.index, record.address, record.port,
                            record.protocol, record.vrouter ? record.vrouter->c_str() : nullptr,
                            std::move(record.ranges), nullptr);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
