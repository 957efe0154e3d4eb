// The TCP tuning of a service's connections (the virtual service's to its
// clients, the real service's to its server), as the rows set it, and how a
// row's fields reach a record. The push hands the tuning on to the
// subscriber manager as the service's TCP template.
#pragma once

#include <cstdint>

#include "strata/corral/corral_entity.h"

namespace strata {

// The receive timers are log2 of the time in eighths of a second (0: none;
// 9: 32 seconds); the retransmit time is in units of 125 ms; the stream
// limit is log2 of its multiple of the receive window. A new record holds
// the virtual-service row's defaults.
struct CorralTcbSettings {
  uint32_t templateKey = 0;
  uint8_t valid = 0;  // set by every update
  uint8_t shortRxTimer = 9, longRxTimer = 10;
  uint32_t ipTos = 0;
  uint8_t xmtRetryLimit = 4, estRetryLimit = 4;
  uint32_t rcvWnd = 20480, xmtRtt = 12;
  uint8_t smmStreamLimit = 0, estShortTimeout = 1, rcvWndDisabled = 0;
  uint32_t rcvMss = 1460, xmtMss = 1460;
  uint8_t enableHttpMode = 0, initParseWithData = 0, httpGetPiggyBack = 0, rxUseLongTime = 0;
};

// The real-service row's defaults: 16 and 64 seconds, 750 ms, the GET with
// the handshake and the long receive time.
inline constexpr CorralTcbSettings kRealServiceTcbDefaults{
    .shortRxTimer = 8, .longRxTimer = 10, .xmtRtt = 6, .httpGetPiggyBack = 1, .rxUseLongTime = 1};

// Copies the tuning fields both service tables' rows share into the
// record; true when that changed a field. Every update sets the record's
// TCB parameters.
template <class Row>
bool updateTcbSettings(const Row& row, CorralTcbSettings& tcb) {
  bool differs = false;
  if (row.isPresent(Row::TcbTemplateKey_fx)) differs |= updateField(tcb.templateKey, row.TcbTemplateKey);
  if (row.isPresent(Row::IpTos_fx)) differs |= updateField(tcb.ipTos, row.IpTos);
  if (row.isPresent(Row::XmtRetryLimit_fx)) differs |= updateField(tcb.xmtRetryLimit, row.XmtRetryLimit);
  if (row.isPresent(Row::EstRetryLimit_fx)) differs |= updateField(tcb.estRetryLimit, row.EstRetryLimit);
  if (row.isPresent(Row::ShortRxTimer_fx)) differs |= updateField(tcb.shortRxTimer, row.ShortRxTimer);
  if (row.isPresent(Row::LongRxTimer_fx)) differs |= updateField(tcb.longRxTimer, row.LongRxTimer);
  if (row.isPresent(Row::RcvWnd_fx)) differs |= updateField(tcb.rcvWnd, row.RcvWnd);
  if (row.isPresent(Row::XmtRTT_fx)) differs |= updateField(tcb.xmtRtt, row.XmtRTT);
  if (row.isPresent(Row::SmmStreamLimit_fx)) differs |= updateField(tcb.smmStreamLimit, row.SmmStreamLimit);
  if (row.isPresent(Row::EstShortTimeout_fx)) differs |= updateField(tcb.estShortTimeout, row.EstShortTimeout);
  if (row.isPresent(Row::RcvWndDisabled_fx)) differs |= updateField(tcb.rcvWndDisabled, row.RcvWndDisabled);
  if (row.isPresent(Row::RcvMss_fx)) differs |= updateField(tcb.rcvMss, row.RcvMss);
  if (row.isPresent(Row::XmtMss_fx)) differs |= updateField(tcb.xmtMss, row.XmtMss);
  if (row.isPresent(Row::EnableHttpMode_fx)) differs |= updateField(tcb.enableHttpMode, row.EnableHttpMode);
  if (row.isPresent(Row::RxUseLongTime_fx)) differs |= updateField(tcb.rxUseLongTime, row.RxUseLongTime);
  tcb.valid = 1;
  return differs;
}

}  // namespace strata
