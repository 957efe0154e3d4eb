// The link-aggregation requests.

#include "hal/api/hal_lag_api.h"

#include <cstring>

#include "hal/agent/hal_signals.h"
#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "request.h"

namespace hal {
namespace {

// Where a LAG request goes: the agent, or in fake mode the caller itself.
ose::PROCESS destination(ose::PROCESS pid) { return fake_out_hal_agent ? ose::current_process() : pid; }

// Sends a built request to `to`; in fake mode as its own successful reply.
uint32_t send_lag(ose::SIGNAL** sig, ose::PROCESS to) {
  if (fake_out_hal_agent) {
    ose::put32(*sig, HalHeader::kNumber, ose::get32(*sig, HalHeader::kNumber) + 1);
    ose::put8(*sig, HalHeader::kStatus, HalHeader::kStatusOk);
  }
  return request::send(sig, to);
}

uint32_t lag_request(ose::SIGSELECT number, uint32_t lagIfIndex, ose::PROCESS pid) {
  const ose::PROCESS to = destination(pid);
  ose::SIGNAL* sig = request::make(number, HalLagReq::kSize, 0, to);
  if (!sig) return 1;
  ose::put32(sig, HalLagReq::kLagIfIndex, lagIfIndex);
  return send_lag(&sig, to);
}

uint32_t member_request(ose::SIGSELECT number, uint32_t lagIfIndex, uint32_t portIfIndex, uint16_t weight,
                        uint8_t floodPort, ose::PROCESS pid) {
  const ose::PROCESS to = destination(pid);
  ose::SIGNAL* sig = request::make(number, HalLagIfReq::kSize, 0, to);
  if (!sig) return 1;
  // The bytes the record leaves unused go as zeros.
  std::memset(reinterpret_cast<uint8_t*>(sig) + HalLagIfReq::kLagIfIndex, 0,
              HalLagIfReq::kSize - HalLagIfReq::kLagIfIndex);
  ose::put32(sig, HalLagIfReq::kLagIfIndex, lagIfIndex);
  ose::put16(sig, HalLagIfReq::kCount, 1);
  constexpr size_t m = HalLagIfReq::kMember;
  ose::put32(sig, m + hal_lag_if_member_s::kPortIfIndex, portIfIndex);
  ose::put16(sig, m + hal_lag_if_member_s::kWeight, weight);
  ose::put8(sig, m + hal_lag_if_member_s::kFloodPort, floodPort);
  return send_lag(&sig, to);
}

}  // namespace

uint32_t halapi_lag_add(uint32_t lagIfIndex, ose::PROCESS pid) { return lag_request(HalLagReq::kAdd, lagIfIndex, pid); }

uint32_t halapi_lag_rm(uint32_t lagIfIndex, ose::PROCESS pid) { return lag_request(HalLagReq::kRm, lagIfIndex, pid); }

uint32_t halapi_lag_ena(uint32_t lagIfIndex, ose::PROCESS pid) {
  return lag_request(HalLagReq::kEnable, lagIfIndex, pid);
}

uint32_t halapi_lag_dis(uint32_t lagIfIndex, ose::PROCESS pid) {
  return lag_request(HalLagReq::kDisable, lagIfIndex, pid);
}

uint32_t halapi_lag_add_if(uint32_t lagIfIndex, uint32_t portIfIndex, uint16_t weight, uint8_t floodPort,
                           ose::PROCESS pid) {
  return member_request(HalLagIfReq::kAdd, lagIfIndex, portIfIndex, weight, floodPort, pid);
}

uint32_t halapi_lag_rm_if(uint32_t lagIfIndex, uint32_t portIfIndex, ose::PROCESS pid) {
  return member_request(HalLagIfReq::kRm, lagIfIndex, portIfIndex, 0, 0, pid);
}

}  // namespace hal
