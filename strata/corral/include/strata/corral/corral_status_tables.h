// The status tables of the virtual and real services and of the service
// groups: each get reads the layer's records and, where the answer lives in
// the HAL agent or the health checker's results database, waits for it in a
// wait-to-do queue. A walk of them is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "corral_schema.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_status.h"

namespace strata {

// The counters of an FTP control service, kept until its data service's
// counters come to be added.
struct FtpControlCounters {
  uint16_t control = 0;
  std::string name;
  uint64_t bytesSent = 0, bytesReceived = 0, packetsSent = 0, packetsReceived = 0;
  uint32_t opened = 0, closed = 0, current = 0;
};

class CORRAL_dynTable final : public CorralStatusTable<CORRAL_dynBaseTable> {
 public:
  explicit CORRAL_dynTable(Corral& corral) : CorralStatusTable(corral) {}
  // HAL's counters (0x11a7) for the waiting get they complete.
  void VS_dynComplete(ose::SIGNAL* reply);

 protected:
  cairn::cairn_err get_imp() override;

 private:
  // By data service: what its control's reply said.
  std::map<uint16_t, FtpControlCounters> ftpControls_;
};

class CORRAL_operTable final : public CorralStatusTable<CORRAL_operBaseTable> {
 public:
  explicit CORRAL_operTable(Corral& corral) : CorralStatusTable(corral) {}
  void VS_ShcDbQueryComplete(wtdQueueStruct& entry, const Corral::ShcAnswer& read);

 protected:
  cairn::cairn_err get_imp() override;

 private:
  // The fields a get filled before it waited, by service: another get may
  // use the table object meanwhile.
  struct Parked {
    std::optional<uint16_t> group;
    std::optional<int32_t> functionCard;
    std::optional<std::list<uint32_t>> ciphers;
  };
  void notActive(const VirtServiceTableStruct& vs);
  cairn::cairn_err active(const VirtServiceTableStruct& vs);
  void operational(uint32_t status, const char* message);
  std::map<uint16_t, Parked> parked_;
};

class CORRAL_SSL_KeyTable final : public CorralStatusTable<CORRAL_SSL_KeyBaseTable> {
 public:
  explicit CORRAL_SSL_KeyTable(Corral& corral) : CorralStatusTable(corral) {}

 protected:
  cairn::cairn_err get_imp() override;
};

// One summary get, counted over every service: the entries that wait for
// the results database refer to it, the last of them to leave answers it
// when the answers did not (a dropped entry counts inactive).
struct VsSummaryRecord {
  VsSummaryRecord(Corral& corral, ose::SIGNAL* request) : corral(corral), request(request) {}
  ~VsSummaryRecord();
  VsSummaryRecord(const VsSummaryRecord&) = delete;
  VsSummaryRecord& operator=(const VsSummaryRecord&) = delete;
  // One service counted; answers once every service is.
  void count(bool up);
  void answer();
  // A service counted is gone: 37, once.
  void fail();

  Corral& corral;
  ose::SIGNAL* request;
  uint32_t total = 0, active = 0, inactive = 0;
};

class VS_SummaryTable final : public VS_SummaryBaseTable {
 public:
  explicit VS_SummaryTable(Corral& corral) : VS_SummaryBaseTable(corral.l_agent()), corral_(corral) {}
  // The answer of one summary.
  void respond(VsSummaryRecord& summary);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }

 private:
  Corral& corral_;
};

class RS_dynTable final : public CorralStatusTable<RS_dynBaseTable> {
 public:
  explicit RS_dynTable(Corral& corral) : CorralStatusTable(corral) {}
  void RS_dynComplete(ose::SIGNAL* reply);

 protected:
  cairn::cairn_err get_imp() override;
};

class RS_operTable final : public CorralStatusTable<RS_operBaseTable> {
 public:
  explicit RS_operTable(Corral& corral) : CorralStatusTable(corral) {}
  void RS_ShcDbQueryComplete(wtdQueueStruct& entry, const Corral::ShcAnswer& read);

 protected:
  cairn::cairn_err get_imp() override;

 private:
  // The names a parked get found, by real service.
  std::map<uint16_t, std::pair<std::list<std::string>, std::optional<uint32_t>>> parked_;
};

class RS_SSL_KeyTable final : public CorralStatusTable<RS_SSL_KeyBaseTable> {
 public:
  explicit RS_SSL_KeyTable(Corral& corral) : CorralStatusTable(corral) {}

 protected:
  cairn::cairn_err get_imp() override;
};

class SG_dynTableTable final : public CorralStatusTable<SG_dynTableBaseTable> {
 public:
  explicit SG_dynTableTable(Corral& corral) : CorralStatusTable(corral) {}
  void SG_ShcDbQueryComplete(wtdQueueStruct& entry, const Corral::ShcAnswer& read);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  std::map<uint16_t, std::list<std::string>> parked_;
};

// HAL's counters replies (0x11a7, 0x11b3), taken only when `fromAgent`
// says the agent sent them, to the status tables: true when `sig` was one
// (the caller frees it).
bool handleStatusCounters(Corral& corral, ose::SIGNAL* sig, const std::function<bool()>& fromAgent);
// A results database answer for a waiting status get: true when a status
// table took it.
bool completeStatusShc(Corral& corral, wtdQueueStruct& entry, ose::SIGNAL* answer, const Corral::ShcAnswer& read);

}  // namespace strata
