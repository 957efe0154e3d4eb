// The process object of the virtual-services layer.

#include "strata/corral/corral.h"

#include <cstdarg>
#include <cstdio>

#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"
#include "strata/layer/layer_descr.h"

namespace strata {

namespace {

const CorralKindInfo kKinds[kKindCount] = {
    {"", "", false},
    {"Host", "Host", true},
    {"Real Service", "RS", false},
    {"Service Group", "SG", false},
    {"Request Policy", "QP", false},
    {"Request Transform", "QT", true},
    {"Response Policy", "PP", false},
    {"Response Transform", "PT", true},
    {"Virtual Service", "VS", false},
    {"Object Rule", "OR", true},
    {"Cookie Persistence", "CP", true},
    {"VS Group", "VSG", true},
    {"Static NAT", "SN", false},
    {"Dynamic NAT", "DN", false},
    {"Proxy IP Pool", "PIP", false},
    {"Sorry Data", "SD", true},
    {"NamespacePrecedence", "NP", false},
    {"HttpHeader", "HH", false},
    {"HttpRegularExpression", "HRE", false},
    {"HttpParsedVariable", "HPV", false},
    {"HttpParsedList", "HPL", false},
    {"HttpDerivedVariable", "HDV", false},
};

}  // namespace

const CorralKindInfo& corral_kind_info(uint16_t kind) { return kKinds[kind < kKindCount ? kind : 0]; }

Corral::Corral(uint8_t vSwitch, utils::Dispatcher* dispatcher, utils::EZNS* ezns)
    : Layer(LayerDescr::ld_find(kCorral), vSwitch, vSwitch, 0, dispatcher, ezns) {}

Corral::~Corral() = default;

int Corral::LOGEVT(int priority, const char* format, ...) {
  if (priority != 7 && priority != 8) return 1;
  char text[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  loadmod::genevent(priority == 7 ? &corral_evt_debug_msg : &corral_evt_trace_msg, text);
  return 1;
}

int Corral::l_rxCtl(ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != kCorralTimerTick) return Layer::l_rxCtl(sig);
  // Only the time-out server's tick, which comes with this process as its
  // sender.
  if (ose::sender(sig) != ose::current_process() || !tickRunning) {
    LOGEVT(7, "Tick from 0x%x dropped", unsigned(ose::sender(sig)));
    ose::free_buf(sig);
    return kHandled;
  }
  ose::free_buf(sig);
  handleTimerTick();
  checkEntityPendingQueue();
  return kHandled;
}

void Corral::setEntityKind(uint16_t kind, CorralEntityKind* table) {
  if (kind < kKindCount) entityKinds_[kind] = table;
}

}  // namespace strata
