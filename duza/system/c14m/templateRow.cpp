// The template row and the TCB's initial values.
#include "duza/system/c14m/templateRow.h"

namespace duza::c14m {

Tcb tcbDefaults() {
  struct Initial {
    RegField field;
    uint32_t value;
  };
  // In the TCB's field order, so a part of a word comes after the whole
  // (IpParameters already holds the header length 5 and the TTL 64).
  static constexpr Initial kInitial[] = {
      {Tcb::IpParameters, 0x05400000},
      {Tcb::XmtRetryLimit, 8},
      {Tcb::EstRetryLimit, 3},
      {Tcb::Pd0Empty, 1},
      {Tcb::SmmStreamId, 0xFFFFFF},
      {Tcb::RcvMss, 1460},
      {Tcb::XmtMss, 1460},
      {Tcb::XmtSsThresh, 65535},
      {Tcb::RcvOrphanValid, 1},
      {Tcb::RcvWnd, 16384},
      {Tcb::XmtCwLim256, 255},
      {Tcb::RcvAdvWnd, 16384},
      {Tcb::HttpGetPiggyBack, 1},
      {Tcb::FlgSetDF, 1},
      {Tcb::FlgDisableNagle, 1},
      {Tcb::XmtTcpPush, 1},
      {Tcb::XmtRTT, 12},
      {Tcb::InitParseWithData, 1},
      {Tcb::TcbStatOffset, 1},
  };
  Tcb tcb;
  for (const Initial& initial : kInitial) tcb.set(initial.field, initial.value);
  return tcb;
}

TemplateRow::TemplateRow(uint32_t key) : tcb(tcbDefaults()), templateKey(key) {
  tcb.set(Tcb::TqPeHandleCopy, tcb.get(Tcb::TqPeHandle));
  tcb.set(Tcb::IpParametersCopy, tcb.get(Tcb::IpParameters));
}

}  // namespace duza::c14m
