// The process object of the virtual-services layer.

#include "strata/babel/babel_handles.h"
#include "strata/corral/corral.h"

#include "cairn/embmgt/em_table.h"
#include "duza/fastpath/smc_hash_table.h"

#include <cstdarg>
#include <cstdio>

#include "hal/api/hal_corral_api.h"
#include "hal/api/halapi.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_shell.h"
#include "strata/layer/layer_descr.h"
#include "tandem/tandem_api.h"
#include "utils/dispatch.h"

namespace strata {

namespace {

// Indexed directly by kind number, so the order of the rows is part of the meaning: kind 1 reads
// the "Host" row. Row 0 has empty names and doubles as the answer for unknown kinds.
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

// An out-of-range kind falls back to row 0, so callers get a valid reference and see empty names
// instead of reading past the table.
const CorralKindInfo& corral_kind_info(uint16_t kind) { return kKinds[kind < kKindCount ? kind : 0]; }

Corral::Corral(uint8_t vSwitch, utils::Dispatcher* dispatcher, utils::EZNS* ezns)
    : Layer(LayerDescr::ld_find(kCorral), vSwitch, vSwitch, 0, dispatcher, ezns), ipAddrDb(vSwitch) {
  if (hal::halapi_test_fake() == 0) {
    l_halWanted = 1;
    return;
  }
  // Fake mode: the agent is not hunted; without one the layer counts as
  // registered.
  hal::halapi_init(&l_halPid);
  if (l_halPid)
    l_initHal();
  else
    l_halRegistered = true;
}

Corral::~Corral() {
  LOGEVT(7, "deleted");
  // The downlinks trace their end through the Corral: they go while it is
  // whole, before the framework's part ends.
  l_removeDownlinks();
  deRegisterForTANDEMCallbacks(1);
  babel::babel_releaseHandle(babelLayerHandle);
  // Reset by hand in this order, not left to the member destructors, so that the tables end while
  // the dispatchers and the TANDEM handle below still exist.
  for (Table* table :
       {&hostTable, &realSvcTable, &sgTable, &objectRulesTable, &reqPolicyTable, &respPolicyTable, &reqTransformTable,
        &respTransformTable, &vsTable, &cookieTable, &sorryDataTable, &dnatTable, &pipTable, &snatTable})
    table->reset();
  purgeWtdQueue();
  if (l_halPid) hal::halapi_corral_deregister(l_vSwitch(), l_halPid);
  if (tandemHandle) tandem::tandem_cleanup(tandemHandle);
  // A dispatcher can be null here: corralBabelCommInit, for one, clears its pointer when
  // dispatch_Init fails.
  for (utils::Dispatcher* d :
       {cairnDispatch, osmDispatch, shcDispatch, tesseraDispatch, babelDispatch, appMgrDispatch, tandemDispatch})
    if (d) utils::dispatch_Cleanup(d);
}

namespace {

// Whether the process was started for a vSwitch.
bool has_vswitch() {
  // Only the presence of the variable counts, not its value; the returned text is a buffer that
  // has to be given back.
  char* text = ose::get_env(ose::current_process(), "VAZI_SUBSCRIBER");
  if (!text) return false;
  ose::free_buf(&text);
  return true;
}

}  // namespace

void corral_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  // Without a vSwitch or a readable environment the process stops itself before any Corral is
  // built.
  if (!has_vswitch() || !Layer::l_getEnv(standalone, vSwitch, vRouter, slot)) {
    ose::stop(ose::current_process());
    return;
  }
  // On the process's stack, which lies in the arena: the dispatchers hand
  // its address to their entries.
  Corral corral(vSwitch);
  // Published before l_main() so that the pointer can be found in the block's environment while
  // the layer runs. It refers to this stack frame and is valid only as long as corral_main has not
  // returned.
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  ose::set_envp(block, "CORRAL_PTR", ose::OSADDRESS(&corral));
  ose::set_envp(block, "CORRAL_PID", ose::OSADDRESS(ose::current_process()));
  corralshell_installCmds(vSwitch);
  corral.l_main();
}

// Priority 7 goes out as the debug event and 8 as the trace event; other priorities are dropped
// before any formatting. Text beyond 199 characters is cut, and the result is 1 in every case.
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

// The table is kept as a plain pointer, and a kind outside the range is ignored silently.
void Corral::setEntityKind(uint16_t kind, CorralEntityKind* table) {
  if (kind < kKindCount) entityKinds_[kind] = table;
}

}  // namespace strata
