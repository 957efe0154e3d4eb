// The slice's statistics reports to the subscriber manager: once a
// periodic tick, one report per table (and one of the proxy-IP pools when
// there are any), each from its table's cursor and within 4000 bytes,
// while at most four token-carrying reports wait for acknowledgement.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

struct fp_GlobalData;

inline constexpr ose::SIGSELECT OO_VSST = 0x1e08;
inline constexpr ose::SIGSELECT OO_QPST = 0x1e09;
inline constexpr ose::SIGSELECT OO_SGST = 0x1e0a;
inline constexpr ose::SIGSELECT OO_RSST = 0x1e0b;
inline constexpr ose::SIGSELECT OO_PRST = 0x1e12;
inline constexpr ose::SIGSELECT OO_PPST = 0x1e13;
inline constexpr ose::SIGSELECT OS_STAK = 0x1911;
inline constexpr uint32_t kStatsWindow = 4;
inline constexpr uint32_t kStatsCapacity = 4000;

struct scpistats_State {
  uint8_t started = 0;
  uint32_t countdown = 0;
  uint32_t vsCursor = 0;
  uint32_t qpCursor = 0;
  uint32_t ppCursor = 0;
  uint32_t sgCursor = 0;
  uint32_t rsCursor = 0;
  uint16_t pippCursor = 256;  // the pool after which the next report starts: from pool 0
  uint32_t nextToken = 0;
  uint32_t ackToken = 0;
  uint32_t stallCount = 0;
};

// Dispatch handler of OS_STAK (user: the global data's word); taken only
// from the known subscriber manager; the dispatcher frees it.
int scpistats_processStatsAckSignal(ose::SIGNAL* sig, uint32_t user);
// A new subscriber manager: the window starts empty.
void scpistats_osmFound(fp_GlobalData* gd);

}  // namespace duza
