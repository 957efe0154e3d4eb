// The read of one counter set of the driver's counter management (CMS) on
// the NPs, summed into the fields of the HAL reply that asked for it:
// statistics of virtual and real services, address translation, proxy-IP
// pools, policers and picocode counters. Statistics spread over several
// counter blocks hand the same request on to the read of the next block
// before the reply leaves. Traces go to UTIL.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

class SvcMod_CORRAL_NP;

// Keyed {counter block id, counter set index}. The request is the HAL
// request of the module's handler, renumbered to its reply with the fields
// the answers are added to cleared; a counter reset holds none.
class SvcMod_ASO_CounterSetQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_CounterSetQuery_Object";
  // Blocks: three per PCB index, the picocode counters, the proxy-IP
  // endpoints (by EPT index).
  static constexpr uint32_t kServiceBlock1 = 28, kServiceBlock2 = 29, kServiceBlock3 = 30, kPicoBlock = 31,
                            kEndpointBlock = 33;
  static constexpr ose::SIGSELECT kVirtualServiceReply = 4519, kRealServiceReply = 4531, kDnatReply = 4553,
                                  kSnatReply = 4563, kPicoReply = 4543, kPolicerReply = 4715, kPipReply = 4579;
  static constexpr uint32_t kMaxCounters = 16;

  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
  // Hands a multi-block statistic on to its next block, else answers.
  void queryDone(uint8_t completionCode) override;

  SvcMod_CORRAL_NP* module = nullptr;  // for proxy-IP chains
  uint8_t realm = 0;
  uint32_t pipId = 0;
  uint32_t endpointPosition = 0;  // of the next EPT to read
  uint8_t readAndClear = 0;
  uint8_t readWholeSet = 1;
  uint32_t counterCount = 0;

 private:
  ose::SIGSELECT replyNumber() const;
  // The follow-on read of {block, index}: false when it cannot be made.
  bool handOn(uint32_t block, uint32_t index, uint32_t count);
};

using SvcMod_ASO_CounterSetQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_CounterSetQuery_Object>;

}  // namespace hal
