// The request- and response-transform tables of the vSwitch: header lines
// inserted into or deleted from what a virtual service forwards (request
// transforms, listed by the service) or returns (response transforms,
// listed by a service group, with the rewrite of redirects), each where its
// object rule matches. A transform reaches the data path only through the
// virtual services that use it.
#pragma once

#include <cstdint>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_policies.h"

namespace strata {

struct ReqTransformTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint8_t compileState = 0;  // kCompileRejected
  uint32_t pendingMsg = 0;
  std::string objectRule;
  std::string customHeader;
  uint32_t insertSslCipher = 0;
  std::string sslCipherHeader = "X-SslClientCipher";
  uint32_t insertSrcIp = 0;
  std::string srcIpHeader = "X-IP";
  std::string deleteHeader;
};

struct RespTransformTableStruct {
  uint16_t index = 0;
  std::string name;
  uint16_t flags = 0;
  uint8_t compileState = 0;
  uint32_t pendingMsg = 0;
  std::string objectRule;
  uint8_t rewriteRedirect = 0;
  uint16_t rewritePort = 0;  // 0: every port
  std::string customHeader;
  std::string deleteHeader;
};

// What both transform tables check of their header texts: 0, or 35 with
// the field flagged (and for the custom header its message), the event
// raised with the text that says why.
class CorralHeaderChecks {
 public:
  static constexpr size_t kMaxCustomHeader = 512;
  static constexpr size_t kMaxHeaderName = 64;

  CorralHeaderChecks(cairn::em_Table& table, Corral& corral, const loadmod::EventRecord* failed)
      : table_(table), corral_(corral), failed_(failed) {}
  // A line "name: value" with a valid name, of at most 512 characters, and
  // no line break of its own: neither a control character nor the
  // four-character escape \r\n before its end.
  cairn::cairn_err customHeader(unsigned field, const std::string& text);
  // A header name of at most 64 valid characters; `label` names it in the
  // texts ("SSL Cipher Header Name"), `tooLong`, `empty` (none: the empty
  // name is valid) and `invalid` are the events' texts.
  cairn::cairn_err headerName(unsigned field, const std::string& name, const char* label, const char* tooLong,
                              const char* empty, const char* invalid);

 private:
  cairn::cairn_err refuse(unsigned field, const char* text, uint8_t answerMessage = 0);

  cairn::em_Table& table_;
  Corral& corral_;
  const loadmod::EventRecord* failed_;
};

class RequestTransformTableTable final : public RequestTransformTableBaseTable {
 public:
  explicit RequestTransformTableTable(Corral& corral);
  ~RequestTransformTableTable() override;
  RequestTransformTableTable(const RequestTransformTableTable&) = delete;
  RequestTransformTableTable& operator=(const RequestTransformTableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  ReqTransformTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(ReqTransformTableStruct* record) { delete record; }
  cairn::cairn_err checkEntity(ReqTransformTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(ReqTransformTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const ReqTransformTableStruct*, ReqTransformTableStruct* record) {
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  // A service that uses the transform has acknowledgements pending.
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_qt_config_failed; }
  // Every service that uses the transform is configured again; whether any.
  bool configureEntity(ReqTransformTableStruct* record);
  bool disableEntity(ReqTransformTableStruct* record) { return configureEntity(record); }

  CorralEntityTable<RequestTransformTableTable, ReqTransformTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  Corral& corral_;
};

class ResponseTransformTableTable final : public ResponseTransformTableBaseTable {
 public:
  explicit ResponseTransformTableTable(Corral& corral);
  ~ResponseTransformTableTable() override;
  ResponseTransformTableTable(const ResponseTransformTableTable&) = delete;
  ResponseTransformTableTable& operator=(const ResponseTransformTableTable&) = delete;

  // The entity table's hooks.
  cairn::cairn_NamedIndex_t& entityKey() { return name; }
  RespTransformTableStruct* allocEntity(const char* text, uint16_t index);
  void freeEntity(RespTransformTableStruct* record) { delete record; }
  cairn::cairn_err checkEntity(RespTransformTableStruct* record, bool creating);
  cairn::cairn_err updateEntity(RespTransformTableStruct* record, bool* changed);
  cairn::cairn_err handleEntityChanges(const RespTransformTableStruct*, RespTransformTableStruct* record) {
    configureEntity(record);
    return cairn::CAIRN_SUCCESS;
  }
  bool checkForEntityAcksPending(const char* text);
  const loadmod::EventRecord* entityCfgErrEvent() { return &corral_evt_pt_config_failed; }
  bool configureEntity(RespTransformTableStruct* record);
  bool disableEntity(RespTransformTableStruct* record) { return configureEntity(record); }

  CorralEntityTable<ResponseTransformTableTable, RespTransformTableStruct> entities;

 protected:
  cairn::cairn_err create_imp() override { return entities.create_imp(); }
  cairn::cairn_err modify_imp() override { return entities.modify_imp(); }
  cairn::cairn_err remove_imp() override { return entities.remove_imp(); }

 private:
  Corral& corral_;
};

// The transforms' status: active while its object rule exists, the
// compiler took it and an active user carries it.
using QT_operTable = CorralOperTable<QT_operBaseTable>;
using PT_operTable = CorralOperTable<PT_operBaseTable>;
template <>
cairn::cairn_err QT_operTable::get_imp();
template <>
cairn::cairn_err PT_operTable::get_imp();

}  // namespace strata
