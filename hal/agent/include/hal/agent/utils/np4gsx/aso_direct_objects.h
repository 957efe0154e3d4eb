// One-off commands the picocode runs on request, sent as guided frames by
// a long-lived query object that works through a queue of them one at a
// time: the software actions (a PCB-index delete when flows are flushed).
//
// A request goes to the NPs of its mask present in the table; it is done
// when every one of them answered (or none is present), and dropped when
// the driver refuses it, an NP answers it with a completion code other
// than 0, or it stays unanswered over three waits; the next one follows at
// once in each case. Nothing is answered to anyone: the module that queued
// it has answered its own request already.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

// The queue and its walk, for the kinds of queued commands.
class SvcMod_ASO_Request_Queue_Object : public SvcMod_ASO_Query_Object {
 public:
  // One queued command: the NPs that must run it.
  struct Request {
    virtual ~Request() = default;
    Request* next = nullptr;
    Request* previous = nullptr;
    bool linked = false;
    np_mask_t npMask = 0;
  };

  void timeout() override;
  void nextAction() override;
  // Drops the request in progress (whatever the code) and, outside the
  // walk of nextAction, starts the next one.
  void queryDone(uint8_t completionCode) override;
  // The NPs' answers carry nothing the agent uses.
  void queryResults(uint32_t, const uint8_t*) override {}

  // The requests queued, the one in progress first (while it is linked).
  uint32_t queued() const;

 protected:
  // One wait lasts four times the base's.
  SvcMod_ASO_Request_Queue_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
  ~SvcMod_ASO_Request_Queue_Object() override;

  // Appends a request (owned from now on); when none is in progress, it
  // starts.
  void enqueue(Request* request);
  // The texts of the kind: the trace of a dropped wait and of a request in
  // progress that is no longer queued.
  virtual const char* timeoutText() const = 0;
  virtual const char* unlinkedText() const = 0;

  Request* inProgress = nullptr;

 private:
  void dropInProgress();
  // The first queued request becomes the one in progress.
  void takeFirst();
  void unlink(Request* request);

  Request* head_ = nullptr;
  Request* tail_ = nullptr;
  bool walking_ = false;
};

// A software action: its 4-byte operand and action code.
struct SvcMod_ASO_Software_Action_Request : SvcMod_ASO_Request_Queue_Object::Request {
  uint32_t data = 0;
  uint16_t actionCode = 0;
};

class SvcMod_ASO_Software_Action_Object : public SvcMod_ASO_Request_Queue_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Software_Action_Object";
  static constexpr uint16_t kPcbIndexDelete = 178;
  static constexpr uint32_t kFrameBytes = 1500;

  SvcMod_ASO_Software_Action_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_Request_Queue_Object(table, key) {}

  // Queues the deletion of the flows of a PCB index on the NPs of the mask.
  void addPcbIndexDeleteReq(uint16_t pcbIndex, np_mask_t npMask);
  // Sends the request in progress as a guided frame to the NPs.
  bool asoQuery(np_mask_t npMask) override;

  // The request in progress, or null.
  SvcMod_ASO_Software_Action_Request* m_softwareActionRequest() const {
    return static_cast<SvcMod_ASO_Software_Action_Request*>(inProgress);
  }

 protected:
  const char* timeoutText() const override;
  const char* unlinkedText() const override;
};

using SvcMod_ASO_Software_Action_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Software_Action_Object>;

}  // namespace hal
