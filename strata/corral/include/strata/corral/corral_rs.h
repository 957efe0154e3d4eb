// The real-service table of the vSwitch: the back-end servers, each a host
// of the host table with a port and protocol, a weight for the service
// groups that list it, a disable delay, client-address translation and the
// back-end TCP and SSL settings. A real service reaches the data path only
// through the service groups of the virtual services that use it; its
// observer keeps the address database of every vSwitch in step.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_tcb.h"

namespace strata {

inline constexpr uint16_t kRsDefaultPort = 80;
inline constexpr uint8_t kRsProtocolTcp = 1, kRsProtocolUdp = 2;

// A new record holds the row's defaults: a create brings only the fields
// its row sets.
// What a real service with SSL to its server holds from the key manager:
// the server's certificate chain and, for literal verification, its public
// key, from the key pair named by its certName.
struct CorralSslAuthPolicy {
  uint32_t result = 0;  // the key manager's last result
  uint8_t certPresent = 0;
  std::vector<uint8_t> cert;
  uint8_t publicKeyPresent = 0;
  std::vector<uint8_t> publicKey;
  uint32_t keyPairIndex = 0;  // of the certificate's row in tessera_keypairs
};

struct RealServiceTableStruct {
  uint16_t index = 0;
  std::string name;
  uint32_t nameKey = 0;  // CRC-32 of the name, its key in the name hash
  uint16_t flags = 0;
  uint32_t pendingMsg = 0;
  uint16_t sgIndex = 0;  // a group through which a service uses it without it being active there
  uint32_t ttId = 0;     // the service whose target table holds it
  uint32_t handle = 0;   // the data path's
  std::string hostName;
  uint16_t port = kRsDefaultPort;
  uint32_t ilShcThreshold = 1;
  uint32_t weight = 1;  // 0: dynamic
  uint32_t disableDelay = 0;
  uint8_t protocol = kRsProtocolTcp;
  uint32_t catMask = 0xFFFFFFFF;  // client-address translation in force unless 255.255.255.255
  std::string proxyPool;
  uint8_t bridgeMode = 0;
  std::string persistName;
  uint32_t persistKey = 0;  // 0: none
  uint8_t quiescing = 0;
  uint8_t encryption = 0;
  std::string certName;
  uint8_t certType = 1;  // literal
  CorralSslAuthPolicy sslAuth;
  uint32_t sslProtoCount = 1;
  std::array<uint16_t, 2> sslProto{0x0301};  // TLSv1
  uint32_t cipherCount = 2;
  std::array<uint16_t, 9> ciphers{0x002F, 0x000A};  // AES-128, 3DES
  uint8_t reneg = 1, resume = 1;
  uint32_t statsGroup = 0;                          // the subscriber manager's statistics group
  CorralTcbSettings tcb = kRealServiceTcbDefaults;  // to its server
};

// The flags a real service has beyond those of every entity.
inline constexpr uint16_t kRsDisableRequested = kEntityDisableRequested;  // not in use by the services that name it

inline constexpr uint32_t kRsCatMaskNone = 0xFFFFFFFF;

class Real_Svc_TableTable final : public Real_Svc_TableBaseTable {
 public:
  explicit Real_Svc_TableTable(Corral& corral);
  ~Real_Svc_TableTable() override;
  Real_Svc_TableTable(const Real_Svc_TableTable&) = delete;
  Real_Svc_TableTable& operator=(const Real_Svc_TableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  RealServiceTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(RealServiceTableStruct* record) { delete record; }
  cairn::cairn_err checkConfirmation(RealServiceTableStruct* record, bool removing);
  cairn::cairn_err checkEntity(RealServiceTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(RealServiceTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const RealServiceTableStruct* old, RealServiceTableStruct* record);
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_rs_config_failed; }
  void onAdd(RealServiceTableStruct* record);
  void onRm(RealServiceTableStruct* record);
  void configureEntity(RealServiceTableStruct* record);
  bool disableEntity(RealServiceTableStruct* record);
  bool sendOsmDelete(RealServiceTableStruct* record);
  void handleOsmDeleteComplete(RealServiceTableStruct* record);
  // The disable delay ran out: the users drop it.
  void quiesceDone(RealServiceTableStruct* record) { configureEntity(record); }

  // The disable of the data path: the subscriber manager's deactivate when
  // it holds the real service (its answer goes on), else HAL's; nowhere
  // installed, a deleting record is freed.
  void sendRealServiceDisable(RealServiceTableStruct* record);
  // The back-end certificate of a new key-pair name, and the public key as
  // a new verification type wants it; a certificate that does not come is
  // told in the answer.
  void fetchBackendCert(RealServiceTableStruct* record);
  void applyCertType(RealServiceTableStruct* record);
  // HAL's part of it: the disable, or the delete of a deleting record.
  void sendRealServiceDisableToHal(RealServiceTableStruct* record);

  CorralEntityTable<Real_Svc_TableTable, RealServiceTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }
  // A row stored by table version 1 that translated client addresses gets
  // the mask that says so now.
  cairn::cairn_err upgrade_imp() override;

 private:
  // The field checks of a create or modify, split by concern; each 0 or the
  // result of its refusal, with its event and message.
  cairn::cairn_err checkName(RealServiceTableStruct* record, bool creating);
  cairn::cairn_err checkAddress(RealServiceTableStruct* record);
  cairn::cairn_err checkTranslation(RealServiceTableStruct* record);
  cairn::cairn_err checkPersistName(RealServiceTableStruct* record);
  // The protocol and the encryption must suit the services that use the
  // real service.
  cairn::cairn_err checkServices(RealServiceTableStruct* record);
  // Whether `pred` holds for a service that uses the real service.
  template <class Pred>
  bool aServiceUsing(const RealServiceTableStruct& record, Pred pred) const;
  // The weight check over the service groups that list the real service
  // (in ascending index): a static weight must keep each group's sum of
  // static weights below 65536, a dynamic one (0) needs the group's
  // health-check profile and no service using it with source-address
  // persistence. True, with the event and message, on failure.
  bool rsWeightsInvalid(const RealServiceTableStruct& record, uint32_t newWeight);
  // A refusal: its event with `text`, and `answerMessage` (0: none) in the
  // answer.
  cairn::cairn_err refuse(cairn::cairn_err result, const char* text, uint8_t answerMessage);
  // The named pool's vRouter and type fit the host and the services.
  cairn::cairn_err checkPool(RealServiceTableStruct* record);
  // The parts of the update, each true when it changed the record: the
  // server and its translation, the back-end SSL, the TCP tuning.
  bool updateServer(RealServiceTableStruct* record);
  bool updateSsl(RealServiceTableStruct* record);
  bool updateTcb(CorralTcbSettings& tcb);
  // The persistence name changed: its key in the persistence hash follows;
  // 36 with message 2 when the hash refuses the new key.
  cairn::cairn_err updatePersistKey(RealServiceTableStruct* record);

  Corral& corral_;
};

// The real-service rows of every vSwitch, as records of kind 2 in the
// address database, with the address and vRouter of their host.
class RealServiceTableObs final : public Real_Svc_TableBaseTable {
 public:
  // Writes through `book`: the process's own observer of its vSwitch's
  // rows, or the module's of every vSwitch (`subRealm`), see
  // CorralAddressBook.
  RealServiceTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err modify_imp() override;

 private:
  CorralAddressBook& book_;
};

}  // namespace strata
