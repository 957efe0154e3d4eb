// The virtual-service table of the vSwitch: the addresses (or, for
// transparent device load balancing, the address range) and ports on which
// clients reach a service, its protocol and application service type and
// the service group behind it. A service reaches the data path when its
// whole chain of objects is usable (the lifecycle of corral_lifecycle.cpp);
// the observer keeps the address database in step with the services of
// every vSwitch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corral_schema.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_ssl.h"
#include "strata/corral/corral_tcb.h"

namespace strata {

inline constexpr uint8_t kVsProtocolTcp = 1, kVsProtocolUdp = 2;
// A vRouter the service names that is not known.
inline constexpr uint8_t kNoVrouter = 255;

// The reasons the complete check stopped at (the status table shows them).
enum VsFault : uint8_t {
  kFaultHalUnavailable = 0x01,
  kFaultCompile = 0x02,
  kFaultVrouterUnknown = 0x04,
  kFaultVrouterDisabled = 0x08,
  kFaultHostVrouter = 0x10,
  kFaultNoEngine = 0x20,
  kFaultVswitchDisabled = 0x40,
};

// A group id above this names no virtual-service group.
inline constexpr uint16_t kMaxVsGroupId = 1025;

// A service's key material from the key manager. The private key is wiped
// before its memory goes.
struct CorralVsKeys {
  CorralVsKeys() = default;
  CorralVsKeys(const CorralVsKeys&) = default;
  CorralVsKeys& operator=(const CorralVsKeys& other);
  ~CorralVsKeys() { wipeKey(); }
  void wipeKey();

  std::string name;  // the key pair, empty for none
  uint8_t present = 0;
  uint16_t keyBits = 0;
  std::vector<uint8_t> key, cert;
  uint32_t result = 0;  // the key manager's last result; 2 when the name does not resolve
};

struct VirtServiceTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint8_t faultBits = 0;
  uint32_t pendingMsg = 0;
  uint16_t groupId = 0;  // 65535 minus the index while in no virtual-service group
  uint8_t vrouter = kNoVrouter;
  uint16_t vrouterVSwitch = 0;
  std::string vrouterName;  // "<vSwitch>:<vRouter>"
  uint32_t vip = 0;
  uint32_t rangeLow = 0, rangeHigh = 0;  // the address range of TDLB
  uint8_t protocol = kVsProtocolTcp;
  uint16_t port = 0;
  uint32_t appServiceType = 0;
  std::string serviceGroup;
  // The layer-7 types' request policies, in their configured order, and
  // request transforms.
  std::vector<std::string> reqPolicies, reqTransforms;
  // The usable policies by precedence, for the compiler.
  std::vector<const ReqPolicyTableStruct*> sortedQp;
  uint32_t handle = 0;  // the data path's; an FTP data service's is all ones until its control's is known
  // An FTP control service's data service and its passive data ports and
  // timers.
  uint16_t ftpDataVs = 0;
  uint16_t ftpPortLow = 0, ftpPortHigh = 0;
  uint8_t ftpShortTimer = 0, ftpLongTimer = 0;
  CorralTcbSettings tcb;  // to its clients
  uint8_t noSynCookies = 1, clientFirst = 0;
  std::string hostName;
  uint32_t clientLow = 0, clientHigh = 0xFFFFFFFF;
  uint32_t synRateLimit = 0;
  uint32_t disableDelay = 0;
  uint8_t quiescing = 0;
  uint32_t persistMask = 0;
  uint8_t persistType = 0;
  uint32_t nextQp = 0;
  // The handle of its compile request while the compiler has it, else 0.
  uint32_t babelHandle = 0;
  // Where the compiler put its programs (initPolicyAddr: none yet).
  babel::BabelPolicyAddrSpace policyAddr;
  CorralEnginePair engine;  // the termination engine that carries it
  bool ownEngine = false;   // the engine was given to it, not to its virtual-service group
  uint32_t statsGroup = 0;  // the subscriber manager's statistics group
  // A push reached it while the manager still owed the answer to its add:
  // the add goes once that answer is in.
  bool osmAddOwed = false;
  // The SSL settings of the SSL types, from the row's defaults on.
  uint32_t sslProtoCount = 2;
  SslProtoSlots sslProto{kSslv3, kTlsv1};
  uint32_t cipherCount = 4;
  SslCipherSlots ciphers{0x0004, 0x0005, 0x002F, 0x000A};
  uint8_t exportCiphers = 0;
  uint8_t reneg = 1, sgcSupport = 0, resume = 0;
  CorralVsKeys keys;
};

class CORRALTable final : public CORRALBaseTable {
 public:
  explicit CORRALTable(Corral& corral);
  ~CORRALTable() override;
  CORRALTable(const CORRALTable&) = delete;
  CORRALTable& operator=(const CORRALTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  VirtServiceTableStruct* allocEntity(const char* text, uint16_t index);
  // A record that goes while the compiler has it takes its handle along,
  // so that a late answer finds nothing.
  void freeEntity(VirtServiceTableStruct* record) {
    babel::babel_releaseHandle(record->babelHandle);
    delete record;
  }
  cairn::cairn_err checkConfirmation(VirtServiceTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(VirtServiceTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(VirtServiceTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const VirtServiceTableStruct* old, VirtServiceTableStruct* record);
  // The service, its group, the group's real services at the subscriber
  // manager, or another service of its virtual-service group (which the
  // name need not have joined yet) wait for acknowledgements.
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_vs_config_failed; }
  void onAdd(VirtServiceTableStruct* record);
  void onRm(VirtServiceTableStruct* record);
  // An FTP control service brings its data service; when that fails the
  // control goes again.
  cairn::cairn_err afterAdd(VirtServiceTableStruct* record);
  // Enables the service in the data path when it is complete, takes it out
  // when it is not; true when it did either.
  bool configureEntity(VirtServiceTableStruct* record);
  bool disableEntity(VirtServiceTableStruct* record);
  // The disable delay ran out.
  void quiesceDone(VirtServiceTableStruct* record);
  void resendToVipr(VirtServiceTableStruct* record, CorralDnlink& dnlink);
  void halReplay(VirtServiceTableStruct* record) { configureEntity(record); }
  // The subscriber manager's delete, after its deactivate; its answer has
  // the service deleted in HAL.
  bool sendOsmDelete(VirtServiceTableStruct* record);
  void handleOsmDeleteComplete(VirtServiceTableStruct* record);

  // Whether `text` is a valid address range ("a-b" or "a/mask").
  static bool ipRangeValid(const std::string& text);
  // Whether `text` is a port range "low-high" of 1 to 11 characters, low
  // not above high.
  static bool portRangeValid(const std::string& text);
  // The index of an FTP control service's data service.
  static constexpr uint16_t kFtpDataIndexOffset = 512;

  CorralEntityTable<CORRALTable, VirtServiceTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  // A refusal: its event with `text` (none: no event), `answerMessage` (0:
  // none) in the answer, `field` flagged (kFieldCount: none); `result`.
  cairn::cairn_err refuse(cairn::cairn_err result, unsigned field, const char* text, uint8_t answerMessage);
  // The address checks: the range's form, the address in use in the
  // vRouter, the broadcast address.
  cairn::cairn_err checkAddress(VirtServiceTableStruct* record, uint32_t type);
  // The service group's real services must serve the protocol and the
  // encryption of the service.
  cairn::cairn_err checkServiceGroup(VirtServiceTableStruct* record, uint32_t type, uint8_t protocol);
  // The SSL lists as they will be: a protocol and a cipher (or the export
  // ciphers), and TLSv1 or an MD5 RC4 cipher among them.
  cairn::cairn_err checkSSLCipherAndProto(const VirtServiceTableStruct* record);
  // The SSL fields: whether any differed.
  bool updateSsl(VirtServiceTableStruct* record);
  // A new key-pair name: its key and certificate fetched; an SSL service
  // without them is told why in the answer. Whether the name changed.
  bool updateKey(VirtServiceTableStruct* record);
  // The TCP tuning and the SYN-cookie and client-first flags. Parsing with
  // the first data needs a protocol the client opens: a change of it makes
  // the service client-first unless the row says otherwise.
  bool updateTcb(VirtServiceTableStruct* record);
  // An SSL service offering weak ciphers is told so in the answer.
  void warnOfWeakCiphers(VirtServiceTableStruct* record);
  cairn::cairn_err checkAddressInUse(const VirtServiceTableStruct* record, uint32_t type);
  bool updateAddress(VirtServiceTableStruct* record);
  // A new group: the old one is marked for disable unless another active
  // service uses it. True when it changed.
  bool updateServiceGroup(VirtServiceTableStruct* record);
  // The lists' sizes: at most 128 names, and a request-policy list given
  // is not empty.
  cairn::cairn_err checkLayer7Lists();
  // The request's request-policy and request-transform lists: whether
  // either differed.
  bool updateLayer7Lists(VirtServiceTableStruct* record);
  // The data service "<name>_FTPD" of an FTP control service, filled from
  // the control's create.
  cairn::cairn_err createFtpDataVs(VirtServiceTableStruct* control);
  // An FTP control's change reaches its data service, whose type and port
  // stay.
  void followControl(const VirtServiceTableStruct& control);
  // The request's FTP data ports and timers: whether any differed.
  bool updateFtpData(VirtServiceTableStruct* record);
  // The request's list of request policies, else the record's.
  std::vector<std::string> requestedPolicies(const VirtServiceTableStruct* record) const;
  // The policies of the list as the service would list them: sharing
  // across virtual-service groups (a layer-4 user of a policy's group
  // refused), duplicate cookies, the groups' real services' protocol and
  // encryption; 0 or 36 with its message.
  cairn::cairn_err checkReqPolicyList(VirtServiceTableStruct* record, uint32_t type, uint8_t protocol);
  // A policy the service stops listing is asked to drop out, with its
  // group unless another user keeps it.
  void dropUnlistedPolicy(VirtServiceTableStruct* record, ReqPolicyTableStruct& qp);
  // The new list stored, the sharing services put into common groups, and
  // the policies of an RTSPLB service switching at the first object;
  // whether the list differed.
  bool updateReqPolicyList(VirtServiceTableStruct* record, uint32_t type);
  // The parts of a change: the service enabled now (a new vRouter, the
  // push again), disabled now (quiesced with a delay), or still disabled
  // with a new delay while it quiesces.
  void applyEnabled(const VirtServiceTableStruct* old, VirtServiceTableStruct* record);
  void applyDisable(VirtServiceTableStruct* record);
  void applyNewDelay(const VirtServiceTableStruct* old, VirtServiceTableStruct* record);
  // The group, or one of its real services at the subscriber manager, waits.
  bool groupHasAcksPending(const ServiceGroupTableStruct& group) const;

  Corral& corral_;
};

// The virtual-service rows of every vSwitch, as records of kind 8 in the
// address database.
class CORRALTableObs final : public CORRALBaseTable {
 public:
  // Writes through `book`: the process's own observer of its vSwitch's
  // rows, or the module's of every vSwitch (`subRealm`), see
  // CorralAddressBook.
  CORRALTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  CorralAddressBook& book_;
};

}  // namespace strata
