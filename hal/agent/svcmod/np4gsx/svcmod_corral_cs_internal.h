// What the classification objects' sources share: the classifier rules
// they install, built from the policy module's rule layout.
#pragma once

#include <cstdint>

#include "hal/agent/svcmod/np4gsx/svcmod_policy_np.h"
#include "ose/bytes.h"

namespace hal::corral_internal {

using F = hal_policy_rule_fields;

// The rules' actions and descriptions, the fragment byte of a first
// fragment and of the later ones.
enum : uint32_t { kActViprRedirect = 3, kActCorral = 4 };
enum : uint32_t { kDesIp = 0, kDesUdp = 2, kDesTcp = 3 };
inline constexpr uint8_t kTcp = 6, kUdp = 17, kFirstFragment = 0x20, kLaterFragments = 0x22;

// A rule of every protocol from the sources to the destinations.
inline hal_policy_rule_s ip_rule(uint32_t sal, uint32_t sau, uint32_t dal, uint32_t dau, uint8_t frg, uint16_t pri) {
  hal_policy_rule_s r;
  uint8_t* b = r.bytes;
  ose::put32(b, F::kSal, sal);
  ose::put32(b, F::kSau, sau);
  ose::put32(b, F::kDal, dal);
  ose::put32(b, F::kDau, dau);
  b[F::kFrg] = frg;
  ose::put16(b, F::kPri, pri);
  ose::put32(b, F::kDes, kDesIp);
  b[F::kPrl] = 0;
  b[F::kPru] = 255;
  return r;
}

// The packets steered to the PCB of a subscriber's object.
inline void corral_action(hal_policy_rule_s& r, uint8_t sub, uint32_t pcbIndex, uint8_t flags) {
  ose::put32(r.bytes, F::kAct, kActCorral);
  r.bytes[F::kSub] = sub;
  ose::put16(r.bytes, F::kPcb, uint16_t(pcbIndex));
  r.bytes[F::kCFlags] = flags;
}

// The packets handed to IP forwarding, policed as the control point's.
inline void vipr_redirect_action(hal_policy_rule_s& r, uint8_t flags) {
  static constexpr uint8_t kPolice = 1;
  static constexpr uint32_t kToken = 3;
  ose::put32(r.bytes, F::kAct, kActViprRedirect);
  r.bytes[F::kPol] = kPolice;
  ose::put32(r.bytes, F::kTok, kToken);
  r.bytes[F::kVFlags] = flags;
}

}  // namespace hal::corral_internal
