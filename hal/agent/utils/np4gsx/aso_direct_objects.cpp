// The queued commands and the software actions.

#include "hal/agent/utils/np4gsx/aso_direct_objects.h"

#include <new>

#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

#define ASO_TRACE(level, ...) HALTRACE(HAL_COMP_UTIL, level, __VA_ARGS__)

namespace hal {
namespace {

constexpr uint32_t kWaitFactor = 4, kRetries = 3;

}  // namespace

SvcMod_ASO_Request_Queue_Object::SvcMod_ASO_Request_Queue_Object(SvcMod_ASO_Object_Table* table,
                                                                 const aso_object_key_t& key)
    : SvcMod_ASO_Query_Object(table, key) {
  timeoutSeconds *= kWaitFactor;
}

SvcMod_ASO_Request_Queue_Object::~SvcMod_ASO_Request_Queue_Object() {
  if (inProgress && !inProgress->linked) delete inProgress;
  while (head_) {
    Request* request = head_;
    unlink(request);
    delete request;
  }
}

uint32_t SvcMod_ASO_Request_Queue_Object::queued() const {
  uint32_t n = 0;
  for (const Request* r = head_; r; r = r->next) ++n;
  return n;
}

void SvcMod_ASO_Request_Queue_Object::unlink(Request* request) {
  (request->previous ? request->previous->next : head_) = request->next;
  (request->next ? request->next->previous : tail_) = request->previous;
  request->next = request->previous = nullptr;
  request->linked = false;
}

void SvcMod_ASO_Request_Queue_Object::enqueue(Request* request) {
  request->previous = tail_;
  (tail_ ? tail_->next : head_) = request;
  tail_ = request;
  request->linked = true;
  if (inProgress) return;
  outstanding = 0;
  nextAction();
}

void SvcMod_ASO_Request_Queue_Object::takeFirst() {
  inProgress = head_;
  pending = inProgress ? inProgress->npMask & table->npMask : 0;
}

void SvcMod_ASO_Request_Queue_Object::nextAction() {
  if (outstanding) return;
  if (!inProgress) takeFirst();
  walking_ = true;
  while (inProgress) {
    if (pending) {
      ++correlator;
      if (asoQuery(pending)) {
        outstanding = pending;
        pending = 0;
        startTimer();
        break;
      }
      ASO_TRACE(HAL_LVL_ERR, "query failed, %s{0x%08X:0x%08X}", type(), key.first, key.second);
    }
    // Sent nowhere, or done: every NP of its mask answered or none is here.
    dropInProgress();
    takeFirst();
  }
  walking_ = false;
}

void SvcMod_ASO_Request_Queue_Object::dropInProgress() {
  if (!inProgress) return;
  if (inProgress->linked)
    unlink(inProgress);
  else
    ASO_TRACE(HAL_LVL_ERR, "%s", unlinkedText());
  delete inProgress;
  inProgress = nullptr;
  pending = 0;
}

void SvcMod_ASO_Request_Queue_Object::queryDone(uint8_t) {
  dropInProgress();
  // An NP's failure ends this request only: the queue goes on.
  if (!walking_) nextAction();
}

void SvcMod_ASO_Request_Queue_Object::timeout() {
  if (!outstanding) return;
  if (++retryCount >= kRetries) {
    ASO_TRACE(HAL_LVL_ERR, timeoutText(), type(), key.first, key.second, outstanding);
    raiseRspMissing(outstanding, "Query");
    // The next request gets its three waits.
    retryCount = 0;
    outstanding = 0;
    dropInProgress();
  } else {
    pending = outstanding;
    outstanding = 0;
  }
  nextAction();
}

void SvcMod_ASO_Software_Action_Object::addPcbIndexDeleteReq(uint16_t pcbIndex, np_mask_t npMask) {
  auto* request = new (std::nothrow) SvcMod_ASO_Software_Action_Request;
  if (!request) {
    ASO_TRACE(HAL_LVL_ERR, "can't allocate softwareActionRequest");
    return;
  }
  request->data = pcbIndex;
  request->actionCode = kPcbIndexDelete;
  request->npMask = npMask;
  enqueue(request);
}

bool SvcMod_ASO_Software_Action_Object::asoQuery(np_mask_t npMask) {
  namespace npdd = hw::np4gs3;
  const SvcMod_ASO_Software_Action_Request* request = m_softwareActionRequest();
  if (!request) {
    ASO_TRACE(HAL_LVL_ERR, "m_softwareActionRequest is NULL???");
    return false;
  }
  uint8_t* rbuf = np_ss_get_Rbuf(kFrameBytes);
  if (!rbuf) {
    ASO_TRACE(HAL_LVL_ERR, "np_ss_get_Rbuf failed");
    return false;
  }
  npdd::np_msg_setup_guided_frame(rbuf, 0, 0, 4, 0);
  uint8_t operand[4];
  ose::put32(operand, 0, request->data);
  uint32_t rc = npdd::np_msg_fmt_software_action_indirect(rbuf, request->actionCode, sizeof operand, operand);
  if (rc) {
    ASO_TRACE(HAL_LVL_ERR, "np_msg_fmt_software_action_indirect error: rc: 0x%0X (%s)", rc, asoRcToText(rc));
    np_ss_ret_Rbuf(rbuf);
    return false;
  }
  npdd::np_correlator_s corr;
  npdd::np_correlator_init(&corr, correlator);
  rc = npdd::np_msg_send_to_ts(rbuf, npdd::np_req_header(table->userHandle, corr.value, npdd::NP_DEST_NP_MASK, npMask,
                                                         npdd::NP_RESPONSE_UPCALL));
  if (rc) {
    ASO_TRACE(HAL_LVL_ERR, "np_msg_send_to_ts error: rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return false;
  }
  return true;
}

const char* SvcMod_ASO_Software_Action_Object::timeoutText() const {
  return "timing-out Software_Action query, %s{0x%08X:0x%08X}, awaiting responses from 0x%04X";
}

const char* SvcMod_ASO_Software_Action_Object::unlinkedText() const {
  return "m_softwareActionRequest isn't in the list?|!!";
}

}  // namespace hal
