// The replies the query kinds fill.

#include "hal/agent/utils/np4gsx/aso_request.h"

#include "hal/agent/hal_profiler.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

namespace hal {

// Checks driver return codes and guards the reply signals that query kinds fill. A query takes its
// reply from asoReplyOf, which tests the reply's size, then tests the answer's length with
// asoAnswerHolds. The asoAdd functions come last, as they check no bounds themselves. They read a
// field, add to it and write it back, so repeated answers sum up in one reply.
bool asoSucceeded(uint32_t rc, uint32_t component, const char* failedText) {
  if (rc == hw::np4gs3::NP_RC_SUCCESS) return true;
  HALTRACE(component, HAL_LVL_ERR, failedText, rc, asoRcToText(rc));
  return false;
}

ose::SIGNAL* asoReplyOf(const SvcMod_ASO_Query_Object& q, ose::OSBUFSIZE bytes, const char* noneText,
                        uint32_t component) {
  // A separate reply signal wins; without one the request signal itself is filled.
  ose::SIGNAL* reply = q.replySig ? q.replySig : q.requestSig;
  if (!reply) {
    HALTRACE(component, HAL_LVL_ERR, "%s", noneText);
    return nullptr;
  }
  if (ose::sigsize(&reply) < bytes) {
    HALTRACE(component, HAL_LVL_ERR, "%s{0x%08X:0x%08X}: reply of %u bytes, %u needed", q.type(), q.key.first,
             q.key.second, uint32_t(ose::sigsize(&reply)), uint32_t(bytes));
    return nullptr;
  }
  return reply;
}

bool asoAnswerHolds(const SvcMod_ASO_Query_Object& q, uint32_t length, uint32_t bytes, uint32_t component) {
  if (length >= bytes) return true;
  HALTRACE(component, HAL_LVL_ERR, "%s{0x%08X:0x%08X}: answer of %u bytes, %u needed", q.type(), q.key.first,
           q.key.second, length, bytes);
  return false;
}

void asoAdd64(ose::SIGNAL* reply, uint32_t offset, uint32_t low, uint32_t high) {
  uint64_t total = ose::get64(reply, offset);
  counter64_add(low, high, total);
  ose::put64(reply, offset, total);
}

// One pair of words feeds two totals, a 64-bit byte field and a 32-bit frame field, so both are
// loaded before the add and stored after it.
void asoAdd24_40(ose::SIGNAL* reply, uint32_t bytesOffset, uint32_t framesOffset, uint32_t low, uint32_t high) {
  uint64_t bytes = ose::get64(reply, bytesOffset);
  uint32_t frames = ose::get32(reply, framesOffset);
  counter24_40_add(low, high, bytes, frames);
  ose::put64(reply, bytesOffset, bytes);
  ose::put32(reply, framesOffset, frames);
}

void asoAdd32(ose::SIGNAL* reply, uint32_t offset, uint32_t value) {
  ose::put32(reply, offset, ose::get32(reply, offset) + value);
}

}  // namespace hal
