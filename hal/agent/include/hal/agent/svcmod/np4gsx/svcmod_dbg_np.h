// The debug service module (DBG): the NP's memories read and written
// through the driver's debug services, walks of the trees' leaves, reads
// of tree-search memory directly or through a table, and the picocode's event trace: its
// configuration written into the trace's entry 0, and its entries polled
// into the agent's trace, a burst drained one answer after another.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hal/agent/svcmod.h"
#include "hal/agent/utils/np4gsx/aso_tms_objects.h"
#include "hw/np4gs3/npdd.h"
#include "loadmod/heap/memory.h"
#include "ose/ose.h"

namespace hal {

class SvcMod_DBG_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 6;
  static constexpr uint32_t kEventEntryBytes = 64, kLastTraceEntry = 1023;

  // Reads the trace's poll period and masks from the configuration keys.
  explicit SvcMod_DBG_NP(AnvilNP* agent);
  ~SvcMod_DBG_NP() override;

  int init() override;
  int cleanup() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }
  // The object tables follow the NPs; the own NP gets the trace's
  // configuration.
  void addNp(np_mask_t npMask) override;
  void removeNp(np_mask_t npMask) override;

  bool handleMemReadSig(ose::SIGNAL** sig);
  bool handleMemWriteSig(ose::SIGNAL** sig);
  bool handleEventTraceSig(ose::SIGNAL** sig);
  bool handleTableWalkSig(ose::SIGNAL** sig);
  bool handleTsmReadDirectSig(ose::SIGNAL** sig);
  bool handleTsmReadIndirectSig(ose::SIGNAL** sig);

  uint32_t dbgs_upcall(const hw::np4gs3::np_upcall_s& upcall);
  uint32_t msg_upcall(const hw::np4gs3::np_upcall_s& upcall);
  // The poll timer fired: the next entry read, the timer started again.
  void eventTraceTimeout();

  uint32_t pollPeriodMs() const { return m_npEventTracePeriod; }
  uint32_t nextTraceEntry() const { return m_npNextTraceEntry; }
  const uint32_t* traceMasks() const { return m_npTraceMask; }

  SvcMod_ASO_TableWalk_Object_Table tableWalks;
  SvcMod_ASO_TmsReadDirect_Object_Table directReads;
  SvcMod_ASO_TmsReadIndirect_Object_Table indirectReads;

 private:
  bool memoryRequest(ose::SIGNAL** sig, bool write);
  // The memory reads and writes waiting for their answer, by correlator.
  ose::SIGNAL* takePending(uint32_t correlator);
  void answerMemRead(const hw::np4gs3::np_upcall_s& upcall);
  // A read of tree-search memory on one NP by the request's local flag;
  // refused while one of its kind is in progress, else the request kept by
  // the read.
  np_mask_t requestedNp(ose::SIGNAL* sig, size_t localAt, size_t npAt) const;
  bool refuseRead(ose::SIGNAL** sig);
  static bool startRead(SvcMod_ASO_Query_Object* read, ose::SIGNAL** sig, np_mask_t np);
  // A guided-frame response to the query of its kind in progress.
  template <class Table>
  void toQuery(Table& table, const char* text, const hw::np4gs3::np_upcall_s& upcall);
  // The trace: its configuration written, an entry read or cleared.
  void writeTraceConfig();
  void readTraceEntry();
  void traceEntryRead(const hw::np4gs3::np_upcall_s& upcall);
  void traceEvent(uint32_t sourceNp) const;
  bool guidedCommand(uint8_t code, uint16_t entry, uint16_t offset, uint8_t size, uint8_t* data);
  void startTraceTimer();
  bool ownNpActive() const;

  _np_timer_s* m_npEventTraceTimer = nullptr;
  uint32_t m_npNextTraceEntry = 1;
  uint32_t m_npEventTracePeriod = 0;  // ms; 0: no polling
  uint32_t m_npTraceMask[4] = {};
  uint32_t m_dbgsHandle = 0;
  uint32_t m_msgHandle = 0;
  // What the guided commands name by arena address: the event-trace
  // reads' target, and the trace's configuration written.
  struct Buffers : loadmod::ArenaObject {
    uint8_t event[kEventEntryBytes] = {};
    uint8_t config[16] = {};
  };
  Buffers* m_buffers = nullptr;
  // The memory requests the debug services have not answered, by
  // correlator, oldest first (a few at a time: no node a request).
  std::vector<std::pair<uint32_t, ose::SIGNAL*>> m_pending;
  uint32_t m_lastCorrelator = 0;
};

}  // namespace hal
