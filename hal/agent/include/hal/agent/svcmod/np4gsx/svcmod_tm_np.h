// The traffic-management service module (TM): the NPs' traffic manager.
// Every agent gives its own NP the TM attributes; the traffic-management
// master adds the five control-point policers on every NP and publishes
// "ANVIL_TM". Per (subscriber, port): an ingress policer with a token of
// the port's NP and a block of egress flow queues, both pointed at by the
// subscriber's rows of the NP tables 132 (IPT) and 133 (EFT). Global
// policers (the virtual-service module's, by direct calls) take tokens
// shared by all NPs.
//
// The master also sets the NPs' flow control (free queues, target-NP
// queues) and discard-probability tables, and changes them on request. Any
// agent answers the counters of a port's flow queue, of a policer (its
// byte counts from the traffic manager, then its frame and byte counts
// from counter set 32) and of the target-NP queues, summed over the NPs
// asked.
//
// A flow-queue add of more than 8 categories is refused (the EFT entry
// keeps count - 1 in 3 bits), a failed add gives its block, record and
// objects back, and a refused policer modification keeps its object.
//
// Everything runs in the agent process, one event at a time. Traces go to
// SM_TM.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hal/agent/utils/np4gsx/aso_tems_objects.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hal {

// A port of a subscriber.
struct hal_subscriber_tm_key_t {
  uint8_t subscriber = 0;
  uint32_t ifIndex = 0;
};
struct ltSubscriberTm {
  bool operator()(const hal_subscriber_tm_key_t& a, const hal_subscriber_tm_key_t& b) const {
    return a.subscriber != b.subscriber ? a.subscriber < b.subscriber : a.ifIndex < b.ifIndex;
  }
};

// What a port of a subscriber has: its policer's token and its block of
// flow queues (all ones: none), on its NP and port.
struct SvcMod_Subscriber_Tm {
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  uint32_t policerToken = kNone;
  uint32_t flowQBase = kNone;
  uint8_t flowQCount = 0;
  uint16_t targetBlade = 0;
  uint32_t targetPort = 0;
  bool empty() const { return policerToken == kNone && flowQBase == kNone; }
};

class SvcMod_TM_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 12, kBlades = 16;
  static constexpr uint32_t kFirstGlobalToken = 5, kGlobalTokens = 512, kFirstPortToken = 517, kPortTokens = 507;
  static constexpr uint32_t kFirstQueue = 107, kQueues = 1941, kMaxCategories = 8;
  static constexpr uint16_t kIptTable = 132, kEftTable = 133;

  explicit SvcMod_TM_NP(AnvilNP* agent);
  ~SvcMod_TM_NP() override;

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  // The requests, each taking the signal over.
  bool handleFlowQAddReqSig(ose::SIGNAL** sig);
  bool handleFlowQRmReqSig(ose::SIGNAL** sig);
  bool handlePolicerAddReqSig(ose::SIGNAL** sig);
  bool handlePolicerRmReqSig(ose::SIGNAL** sig);
  bool handleCpPolicerModReqSig(ose::SIGNAL** sig);
  bool handleFcGlobalConfigReqSig(ose::SIGNAL** sig);
  bool handleFcEgressFqConfigReqSig(ose::SIGNAL** sig);
  bool handleFcIngressFqConfigReqSig(ose::SIGNAL** sig);
  bool handleFcNpqConfigReqSig(ose::SIGNAL** sig);
  bool handleFlowQStatsReqSig(ose::SIGNAL** sig);
  bool handlePolicerStatsReqSig(ose::SIGNAL** sig);
  bool handleNpQStatsReqSig(ose::SIGNAL** sig);

  // Policers: 1 on success, 0 on failure (traced). `parms` is a 20-byte
  // hal_tm_policer_parms_s. A global policer lives on every NP under
  // {token, 0}, a port's on its NP under {token, blade}.
  uint32_t addPolicer(uint8_t global, uint16_t targetBlade, const uint8_t* parms, uint32_t* token);
  uint32_t modifyPolicer(uint8_t global, uint16_t targetBlade, const uint8_t* parms, uint32_t token);
  uint32_t removePolicer(uint8_t global, uint16_t targetBlade, uint32_t token);
  // The port's entry of the subscriber's IPT or EFT row rewritten on the
  // port's NP: 0, or 10 without the row's object.
  uint32_t setIngressPolicerEntry(uint8_t subscriber, const SvcMod_Subscriber_Tm* port);
  uint32_t setEgressFlowQEntry(uint8_t subscriber, const SvcMod_Subscriber_Tm* port);

  // The driver's answers. 0.
  uint32_t tems_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t msg_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t mms_upcall(const hw::np4gs3::np_upcall_s& upcall);

  void registerService();
  void deregisterService();

  uint32_t temsHandle = 0, msgHandle = 0, mmsHandle = 0;
  SvcMod_ASO_TmAttr_Object_Table attrTable;
  SvcMod_ASO_FlowQ_Object_Table flowQTable;
  std::unique_ptr<SvcMod_Index_Block_Pool> flowQPools[kBlades];
  SvcMod_ASO_Policer_Object_Table policerTable;
  std::unique_ptr<SvcMod_Index_Pool> portPolicerPools[kBlades];
  SvcMod_Index_Pool globalPolicerPool{kFirstGlobalToken};
  std::map<hal_subscriber_tm_key_t, SvcMod_Subscriber_Tm, ltSubscriberTm> portRecords;
  SvcMod_ASO_TmCounterQuery_Object_Table counterQueryTable;
  // The policers' counter-set reads that follow their counter queries.
  SvcMod_ASO_CounterSetQuery_Object_Table counterSetTable;
  SvcMod_ASO_FcConfig_Object_Table fcTable;
  SvcMod_ASO_DptConfig_Object_Table dptTable;
  SvcMod_ASO_SubTm_Object_Table iptTable;
  SvcMod_ASO_SubTm_Object_Table eftTable;
  uint8_t registered = 0;

 private:
  // The attribute records of the own NP (4 of 20 bytes).
  uint8_t attributes_[80] = {};
  uint32_t configureTmAttributes();
  uint32_t addCpPolicers();
  // The master's flow control and discard-probability tables: 1, or 0
  // (traced).
  uint32_t configureFc();
  uint32_t configureDpt();
  // One flow-control object's record set and added on every NP.
  bool setFc(uint32_t kind, uint32_t subKey, const uint8_t* record);
  void fcUpcall(const hw::np4gs3::np_upcall_s& upcall);
  // A flow queue's or policer's answer, and a counter query's.
  void objectUpcall(const hw::np4gs3::np_upcall_s& upcall);
  void counterUpcall(const hw::np4gs3::np_upcall_s& upcall);
  // Starts the counter query of a request (kept by it): false when one of
  // the key runs (answered status 1, return code 1).
  bool startCounterQuery(ose::SIGNAL** sig, uint32_t token, uint32_t second, uint8_t reset, np_mask_t nps);
  // The port's record (made when missing, `create`), its blade and port
  // filled in; null (traced) without one.
  SvcMod_Subscriber_Tm* portRecord(uint8_t subscriber, uint32_t ifIndex, bool create);
  void dropIfEmpty(uint8_t subscriber, uint32_t ifIndex);
  // The port's flow queues removed and their block given back.
  void releaseFlowQueues(SvcMod_Subscriber_Tm* port);
  SvcMod_ASO_Policer_Object* policerObject(uint8_t global, uint16_t targetBlade, uint32_t token);
  bool answer(ose::SIGNAL** sig, bool ok);
  uint32_t setRowEntry(SvcMod_ASO_SubTm_Object_Table& table, uint16_t tableNumber, uint8_t subscriber,
                       const SvcMod_Subscriber_Tm* port, bool policer);
};

}  // namespace hal
