// The OSM process: start-up, dispatch table, receive loop, tick, replay
// completion and shutdown.
#include "duza/mgmt/osm.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include "cairn/embmgt/em.h"
#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_requests.h"
#include "duza/mgmt/osm_shell.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osmcairnsl.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "loadmod/heap/heap.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/ezns.h"

namespace duza {

// Its block's pool holds, beside its stack, every request corral sends: a
// request stays until every slice has taken its work, so a whole
// configuration replay is held at once, with the SCPI requests in flight.
loadmod::pocdef oMgmtMain_pocdef = {kOsmDescriptorName,
                                    kOsmVersion,
                                    0,
                                    oMgmtMain,
                                    kOsmStackBytes,
                                    kOsmPriority,
                                    0,
                                    0,
                                    loadmod::vazi_default_sigsizes,
                                    kOsmPoolBytes,
                                    0,
                                    kOsmNameTemplate};

namespace {

// The word is the address that start_dispatcher handed to dispatch_Register with ose::toWord32;
// the handlers of osm_defaultDispatch get it back as `user`.
osm_GlobalData& global(uint32_t user) { return *ose::fromWord32<osm_GlobalData>(user); }

// A line with the terse prefix, posted at debug `level` by the caller.
duzaOstringstream& debug_line(int line) { return utilLineTerse(__FILE__, line, "", false) << oHex; }

// The mnemonics of the "Rcvd Signal" line, by the low byte of the number.
constexpr char kNoMnemonic[] = "       ";
// A name's place in its table is its number's distance from the table's base, so a name may be
// added at the end but never inserted or reordered without shifting those behind it.
constexpr const char* kScpiMnemonics[] = {"OS_SIGB", "OS_PRSN", "OS_VSCF", "OS_VSDC", "OS_VSSS", "OS_QPCF", "OS_QPDC",
                                          "OS_QPSS", "OS_SGCF", "OS_SGDC", "OS_SGSS", "OS_RSCF", "OS_RSDC", "OS_RSSS",
                                          "OS_SBCF", "OS_SBDC", "OS_CPPM", "OS_STAK", "OS_VRAD", "OS_VRDL"};
constexpr const char* kInternalMnemonics[] = {"OO_SIGB", "OO_ATCH", "OO_SRPL", "OO_TICK", "OO_VAAL", "OO_VADE",
                                              "OO_SHAL", "OO_SHDE", "OO_VSST", "OO_QPST", "OO_SGST", "OO_RSST",
                                              "OO_VSCL", "OO_QPCL", "OO_SGCL", "OO_RSCL", "OO_PUCL", "OO_PRCL",
                                              "OO_PRST", "OO_PPST", "OO_PPCL"};
constexpr const char* kRequestMnemonics[] = {"OA_SIGB", "OA_ATCH", "OA_PRST", "OA_PURG", "OA_VSAD", "OA_VSDL",
                                             "OA_VSDE", "OA_QPAD", "OA_QPDL", "OA_QPDE", "OA_SGAD", "OA_SGDL",
                                             "OA_SGDE", "OA_RSAD", "OA_RSDL", "OA_RSDE", "OA_VRAD", "OA_VRDL",
                                             "OA_PPAD", "OA_PPDL", "OA_PPDE"};

// The lower bound is tested first because the subtraction is unsigned and would wrap for a smaller
// number. With base 0x2100, number 0x2104 gives index 4, "OA_VSAD"; 0x2115 gives 21, one past the
// 21 request names, and so nullptr.
template <size_t N>
const char* mnemonic_in(const char* const (&names)[N], ose::SIGSELECT base, ose::SIGSELECT number) {
  return number >= base && number - base < N ? names[number - base] : nullptr;
}

// Tries the three number ranges in turn and takes the first name found. A number outside them gets
// seven blanks, the width of the names, so the log column stays aligned.
const char* mnemonic(ose::SIGSELECT number) {
  for (const char* name :
       {mnemonic_in(kScpiMnemonics, OS_SIGB, number), mnemonic_in(kInternalMnemonics, OO_SIGB, number),
        mnemonic_in(kRequestMnemonics, 0x2100, number)}) {
    if (name != nullptr) return name;
  }
  return kNoMnemonic;
}

// OO_PRST and OO_PPST lie outside the run from OO_VSST to OO_RSST and are tested singly. The
// answer decides three things: no "Rcvd Signal" line, the SCPI header as least size, and a slice's
// process as the required sender.
bool is_statistics(ose::SIGSELECT number) {
  return (number >= OO_VSST && number <= OO_RSST) || number == OO_PRST || number == OO_PPST;
}

// Relies on the request numbers from OA_PURG to OA_PPDE being contiguous; OA_PIPQ is named
// separately. What matches here is accepted from corral's process alone and must hold at least the
// request header.
bool is_corral_request(ose::SIGSELECT number) { return (number >= OA_PURG && number <= OA_PPDE) || number == OA_PIPQ; }

// The signals that only the process itself sends: the replay's completion
// (the management agent runs in the process), the tick (the clock sends it
// as the process's own) and the closures of its work queues.
bool is_own(ose::SIGSELECT number) {
  // The run from OO_VSCL to OO_PRCL also takes in the purge closure OO_PUCL; OO_PPCL comes after
  // the statistics numbers and needs its own test.
  return number == OO_SRPL || number == OO_TICK || (number >= OO_VSCL && number <= OO_PRCL) || number == OO_PPCL;
}

// The size below which a signal of `number` cannot be read.
ose::OSBUFSIZE least_size(ose::SIGSELECT number) {
  // These signals are read at the fixed slot and engine index offsets. OO_ATCH belongs with them
  // because osm_ScpiPresent fills in the same two words and osm_ScpiAttach reads them back.
  if ((number >= OS_SIGB && number <= OS_LAST) || number == OO_ATCH || is_statistics(number)) return kScpiHeaderSize;
  if (is_corral_request(number)) return OsmHeader::kPayload;
  return 4;
}

// Without a hunt signal the call only reports what is there now and leaves nothing pending. 0
// means not found, so a caller must rule out 0 before comparing it with a sender.
ose::PROCESS hunt_now(const char* name) {
  ose::PROCESS pid = 0;
  return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

// The fast path of the slot: the process of the slot's name on the slot's
// card, where the fast path runs (a bare hunt sees only this card).
bool from_fast_path_of_slot(uint8_t subscriber, uint32_t slot, ose::PROCESS from) {
  // The expected name is built from the slot that the signal itself states, then held against the
  // sender's real name and card. A signal that states slot 3 therefore passes only when its sender
  // runs on card 3 under slot 3's name.
  char name[32];
  std::snprintf(name, sizeof name, kFastPathNameFormat, unsigned(subscriber), unsigned(slot));
  std::string senderName;
  uint32_t card = 0;
  return from != 0 && ose::get_name_and_card(from, &senderName, &card) && card == slot && senderName == name;
}

// Compares the module, not the process: every process of that module passes.
bool from_roster(ose::PROCESS from) { return ose::module_name(ose::slot_of(from)) == "roster"; }

// The event goes out before the fatal action, so that it is recorded even if the action ends the
// process.
void raise_fatal(const loadmod::EventRecord& record) {
  loadmod::genevent(&record);
  errOsmFatalAction();
}

// Reads a key into `buffer` (`bytes` long): false when it is not set.
bool read_key(const char* key, char* buffer, uint32_t bytes) {
  // The field call takes the size by address, so it gets a copy of it.
  uint32_t length = bytes;
  return utils::cfgUtilGetField(nullptr, key, buffer, &length) == utils::CFG_UTIL_SUCCESS;
}

// The whole of `text` as a number in `base`; false for anything else.
bool parse_number(const char* text, int base, uint32_t* value) {
  // strtoul stops at the first character it can't use: `end == text` means no digits at all, and a
  // character left at `end` means trailing text. In base 16 "1f" gives 31; in base 10 "12x" is
  // refused. On failure *value keeps what it held.
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, base);
  if (end == text || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  *value = uint32_t(parsed);
  return true;
}

// The key is read as hexadecimal. When it is missing or malformed, debugBits stays as it was
// constructed and no line is printed.
void read_debug_mask(osm_GlobalData* g) {
  char text[kOsmDebugMaskBytes];
  uint32_t mask = 0;
  // The order matters: `text` has no content until read_key succeeds, and the short circuit keeps
  // parse_number away from it otherwise.
  if (!read_key(kOsmDebugMaskKey, text, sizeof text) || !parse_number(text, 16, &mask)) return;
  g->debugBits = mask;
  utils::dbgprintf("OSM: Found cfgUtil, setting osmGlobalData_p->debugBits to 0x%08x\n", g->debugBits);
}

// Bit 0 switches the process's own trace, bit 1 that of the slice registry; a mask of 3 gives
// both. osm_ScpiPresent tests bit 1 again for each slice it creates, so debugBits must be read
// before either runs.
void apply_debug_mask(osm_GlobalData* g) {
  g_debug = (g->debugBits & 1) != 0 ? kOsmTraceOn : 0;
  if ((g->debugBits & 2) != 0) {
    g->slices.trace.flag = 1;
    g->slices.trace.debug(kOsmTraceOn);
  }
}

// "errorReboot": a decimal number, 0 to stop on a fatal error; anything
// else keeps the default (kill).
void read_error_reboot(osm_GlobalData* g) {
  g->errorReboot = 1;
  char text[kOsmErrorRebootBytes];
  uint32_t value = 0;
  if (read_key(kOsmErrorRebootKey, text, sizeof text) && parse_number(text, 10, &value)) {
    // Any nonzero number is reduced to 1: "7" gives 1, "0" gives 0.
    g->errorReboot = value != 0 ? 1 : 0;
  }
}

osm_GlobalData* allocate_global_data() {
  void* block = loadmod::malloc(sizeof(osm_GlobalData));
  if (block == nullptr) return nullptr;
  // The heap hands out raw memory, so the object is constructed in place; without this the member
  // initialisers and the constructors of members such as the slice registry would not run.
  return new (block) osm_GlobalData();
}

// Both calls share `result`, so one tail reports whichever failed. This has to come before the
// name service and the management agent are set up, since both are given g->dispatcher.
void start_dispatcher(osm_GlobalData* g) {
  uint32_t result = utils::dispatch_Init(&g->dispatcher);
  if (result == utils::DISPATCH_DONE) {
    uint32_t id = 0;
    result = utils::dispatch_Register(g->dispatcher, osm_defaultDispatch, kOsmDispatchPairs, &id, ose::toWord32(g));
    if (result == utils::DISPATCH_DONE) return;
  }
  OSM_RAISE(duza_osm_unexpected_dispatch_return, result);
  errOsmFatalAction();
}

// `what` names the step that failed and travels in the event, which lets the several callers share
// one event type.
void check_ezns(uint32_t result, const char* what) {
  if (result == utils::EZNS_DONE) return;
  OSM_RAISE(duza_osm_unexpected_ezns_return, what, result);
  errOsmFatalAction();
}

// Drops a signal with its line (built by the caller) and the event.
void drop(ose::SIGNAL** sig) {
  // The caller's line must already be in oOut. The free comes last because the event still reads
  // the number out of the signal.
  handleSyslogOut(2, oOut);
  OSM_RAISE(duza_osm_unexpected_signal, ose::get32(*sig, 0));
  ose::free_buf(sig);
}

// A signal from a process other than the one its protocol names.
void refuse(ose::SIGNAL** sig) {
  debug_line(__LINE__) << "Signal 0x" << ose::get32(*sig, 0) << " from unexpected sender 0x" << ose::sender(sig)
                       << " dropped";
  drop(sig);
}

// A request shorter than its layout: no handler reads past it.
void refuse_short(ose::SIGNAL** sig) {
  // debug_line leaves the stream in hexadecimal, hence the switch to decimal before the byte
  // count.
  debug_line(__LINE__) << "Signal 0x" << ose::get32(*sig, 0) << " of " << oDec << unsigned(ose::sigsize(sig))
                       << " bytes, shorter than its layout, dropped";
  drop(sig);
}

// Takes one received signal through logging, the sender check, the layout check and its handler,
// and owns it throughout: on each path the signal is either freed or has been taken by a handler.
void dispatch(osm_GlobalData* g, ose::SIGNAL** sig) {
  // Kept in a local because the signal may be gone after the handler, or rewritten: the shutdown
  // handlers turn it into their reply and send it.
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number != OO_TICK && !is_statistics(number)) {
    debug_line(__LINE__) << "Rcvd Signal " << mnemonic(number) << " 0x" << number;
    handleSyslogOut(2, oOut);
  }
  // The sender check comes before the layout check and, inside it, the least size comes before the
  // slot is read, so no handler sees a signal shorter than that size.
  if (!osm_senderAllowed(*g, *sig)) {
    refuse(sig);
    return;
  }
  if (!osm_requestFits(*sig)) {
    refuse_short(sig);
    return;
  }
  uint8_t taken = 0;
  const uint32_t result = utils::dispatch_DispatchSignal(g->dispatcher, *sig, &taken);
  if (result == utils::DISPATCH_DONE) {
    // A handler that returns 1 has sent, kept or freed the signal; clearing the pointer stops the
    // free below from releasing it a second time. After a 0 the signal is still owned here.
    if (taken != 0) *sig = nullptr;
  } else if (result == utils::DISPATCH_NO_HANDLER) {
    OSM_RAISE(duza_osm_unexpected_signal, number);
  } else {
    OSM_RAISE(duza_osm_unexpected_dispatch_return, result);
  }
  if (*sig != nullptr) ose::free_buf(sig);
  // A response or a new request starts the next queued exchange at once.
  if (result == utils::DISPATCH_DONE) g->slices.processWorkQueues();
}

// Reads at fixed offsets without a length check; callers depend on least_size having required a
// whole SCPI header.
osm_sliceId slice_of(ose::SIGNAL* sig) { return {ose::get32(sig, kScpiSlot), ose::get32(sig, kScpiEngineIndex)}; }

// The one body of the response family: the slice of the response's slot and
// engine index, and of its sender, takes it over through `operation`.
int scpi_response(ose::SIGNAL* sig, uint32_t user, int (osmscpisl_SliceInfo::*operation)(ose::SIGNAL**)) {
  // The lookup needs the sender as well as the id, so a late response from a former process of the
  // same slot finds no slice, raises the event and is freed by dispatch.
  const osm_sliceId id = slice_of(sig);
  osmscpisl_SliceInfo* slice = global(user).slices.getSlice(id, ose::sender(&sig));
  if (slice == nullptr) {
    OSM_RAISE(duza_osm_unknown_slice, id.slot);
    return 0;
  }
  (slice->*operation)(&sig);
  // The operation gets the signal by address, and whether it nulled the pointer, not its own
  // return value, tells dispatch if the signal was taken.
  return sig == nullptr ? 1 : 0;
}

// The dispatch table needs a plain function for each number, so each use generates one that only
// binds its member function to scpi_response.
#define OSM_SCPI_RESPONSE(handler, operation) \
  int handler(ose::SIGNAL* sig, uint32_t user) { return scpi_response(sig, user, &osmscpisl_SliceInfo::operation); }

OSM_SCPI_RESPONSE(osm_ScpiConfigureVSResponse, processConfigureVSResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeconfigureVSResponse, processDeconfigureVSResponse)
OSM_SCPI_RESPONSE(osm_ScpiSetStateVSResponse, processSetStateVSResponse)
OSM_SCPI_RESPONSE(osm_ScpiConfigureQPResponse, processConfigureQPResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeconfigureQPResponse, processDeconfigureQPResponse)
OSM_SCPI_RESPONSE(osm_ScpiSetStateQPResponse, processSetStateQPResponse)
OSM_SCPI_RESPONSE(osm_ScpiConfigureSGResponse, processConfigureSGResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeconfigureSGResponse, processDeconfigureSGResponse)
OSM_SCPI_RESPONSE(osm_ScpiSetStateSGResponse, processSetStateSGResponse)
OSM_SCPI_RESPONSE(osm_ScpiConfigureRSResponse, processConfigureRSResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeconfigureRSResponse, processDeconfigureRSResponse)
OSM_SCPI_RESPONSE(osm_ScpiSetStateRSResponse, processSetStateRSResponse)
OSM_SCPI_RESPONSE(osm_ScpiConfigureSBlockResponse, processConfigureSBlockResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeconfigureSBlockResponse, processDeconfigureSBlockResponse)
OSM_SCPI_RESPONSE(osm_ScpiAddRangesPIPPResponse, processAddRangesPIPPResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeleteRangesPIPPResponse, processDeleteRangesPIPPResponse)
OSM_SCPI_RESPONSE(osm_ScpiConfigurePPResponse, processConfigurePPResponse)
OSM_SCPI_RESPONSE(osm_ScpiDeconfigurePPResponse, processDeconfigurePPResponse)
OSM_SCPI_RESPONSE(osm_ScpiSetStatePPResponse, processSetStatePPResponse)

#undef OSM_SCPI_RESPONSE

}  // namespace

// Being listed here is not enough for a new signal: one that matches no rule in osm_senderAllowed
// is accepted from any sender, and with only 4 bytes. A handler must return 1 if it took the
// signal and 0 to have it freed.
const utils::dispatch_map_s osm_defaultDispatch[] = {
    {kOsmShutdownRequest, osm_ShutdownRequest},
    {kOsmPreShutdown, osm_PreShutdownSig},
    {OO_ATCH, osm_ScpiAttach},
    {OS_PRSN, osm_ScpiPresent},
    {0x190b, osm_ScpiConfigureRSResponse},
    {0x190d, osm_ScpiSetStateRSResponse},
    {0x190c, osm_ScpiDeconfigureRSResponse},
    {0x1902, osm_ScpiConfigureVSResponse},
    {0x1904, osm_ScpiSetStateVSResponse},
    {0x1903, osm_ScpiDeconfigureVSResponse},
    {0x190e, osm_ScpiConfigureSBlockResponse},
    {0x190f, osm_ScpiDeconfigureSBlockResponse},
    {0x1908, osm_ScpiConfigureSGResponse},
    {0x190a, osm_ScpiSetStateSGResponse},
    {0x1909, osm_ScpiDeconfigureSGResponse},
    {0x1905, osm_ScpiConfigureQPResponse},
    {0x1906, osm_ScpiDeconfigureQPResponse},
    {0x1907, osm_ScpiSetStateQPResponse},
    {0x1914, osm_ScpiConfigurePPResponse},
    {0x1915, osm_ScpiDeconfigurePPResponse},
    {0x1916, osm_ScpiSetStatePPResponse},
    {0x1912, osm_ScpiAddRangesPIPPResponse},
    {0x1913, osm_ScpiDeleteRangesPIPPResponse},
    {OO_SRPL, osm_CAIRNReplayComplete},
    {OO_TICK, osm_ProcessTimerTick},
    {OO_VAAL, osmcairnsl_HandleCORRALAlive},
    {OO_VADE, osmcairnsl_HandleCORRALDead},
    {OO_SHAL, osmscpisl::shcAlive},
    {OO_SHDE, osmscpisl::shcDead},
    {OA_PURG, osmcairnsl_HandlePurge},
    {OO_PUCL, osmcairnsl_HandlePurgeClosure},
    {OA_RSAD, osmcairnsl_HandleRSAdd},
    {OA_RSDL, osmcairnsl_HandleRSDelete},
    {OA_RSDE, osmcairnsl_HandleRSDeactivate},
    {OA_SGAD, osmcairnsl_HandleSGAdd},
    {OA_SGDL, osmcairnsl_HandleSGDelete},
    {OA_SGDE, osmcairnsl_HandleSGDeactivate},
    {OA_QPAD, osmcairnsl_HandleQPAdd},
    {OA_QPDL, osmcairnsl_HandleQPDelete},
    {OA_QPDE, osmcairnsl_HandleQPDeactivate},
    {OA_PPAD, osmcairnsl_HandlePPAdd},
    {OA_PPDL, osmcairnsl_HandlePPDelete},
    {OA_PPDE, osmcairnsl_HandlePPDeactivate},
    {OA_VSAD, osmcairnsl_HandleVSAdd},
    {OA_VSDL, osmcairnsl_HandleVSDelete},
    {OA_VSDE, osmcairnsl_HandleVSDeactivate},
    {OA_VRAD, osmcairnsl_HandlePIPPRangesAdd},
    {OA_VRDL, osmcairnsl_HandlePIPPRangesDelete},
    {OA_PIPQ, osmcairnsl_HandlePIPPRangesQuery},
    {OO_VSST, osmcairnsl_HandleVSStats},
    {OO_QPST, osmcairnsl_HandleQPStats},
    {OO_PPST, osmcairnsl_HandlePPStats},
    {OO_SGST, osmcairnsl_HandleSGStats},
    {OO_RSST, osmcairnsl_HandleRSStats},
    {OO_VSCL, osmcairnsl_HandleVSClosure},
    {OO_QPCL, osmcairnsl_HandleQPClosure},
    {OO_PPCL, osmcairnsl_HandlePPClosure},
    {OO_SGCL, osmcairnsl_HandleSGClosure},
    {OO_RSCL, osmcairnsl_HandleRSClosure},
    {OO_PRCL, osmcairnsl_HandlePIPPClosure},
    {OO_PRST, osmcairnsl_HandlePIPPStats},
};
// dispatch_Register is told kOsmDispatchPairs, not the array's size; a constant too small would
// leave rows unregistered, one too large would make it read past the end.
static_assert(std::size(osm_defaultDispatch) == kOsmDispatchPairs);

// Decides from the number alone which process may send a signal, then compares that with the real
// sender. It changes nothing, and a false makes dispatch drop the signal.
bool osm_senderAllowed(const osm_GlobalData& g, ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (ose::sigsize(&sig) < least_size(number)) return false;
  const ose::PROCESS from = ose::sender(&sig);
  // Until corral's process is known corralPid is 0, and its requests are refused.
  if (is_corral_request(number)) return g.corralPid != 0 && from == g.corralPid;
  if (is_own(number)) return from == ose::current_process();
  if (number == OS_PRSN) return from_fast_path_of_slot(g.subscriber, ose::get32(sig, kScpiSlot), from);
  if (is_statistics(number)) return g.slices.isSliceProcess(from);
  // The attach on the results process comes back from that process.
  if (number == OO_SHDE) return from != 0 && from == g.slices.shcPid();
  // The name is looked up at each request, so a restarted appMgr is recognised under its new
  // process id; when none is found the request is refused.
  if (number == kOsmShutdownRequest) return from != 0 && from == hunt_now("appMgr");
  if (number == kOsmPreShutdown) return from_roster(from);
  // SCPI responses and the fast path's attach, among others, end here; their handlers compare the
  // sender with the slice's process instead.
  return true;
}

int osm_ShutdownRequest(ose::SIGNAL* sig, uint32_t /*user*/) {
  // The request's own buffer becomes the reply, sent back to whoever asked. The send takes the
  // buffer, hence the return of 1.
  ose::put32(sig, 0, kOsmShutdownDone);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

int osm_PreShutdownSig(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  std::map<osm_sliceId, osm_sliceId> ids;
  // The ids are copied out first and each slice is looked up again by id, so an id without a slice
  // is passed over.
  g.slices.getSliceList(ids);
  for (const auto& [id, same] : ids) {
    if (osmscpisl_SliceInfo* slice = g.slices.getSlice(id)) slice->cleanWorkQueue();
  }
  // From here on osm_ScpiAttach prints no warning when a fast path ends, since that is expected
  // during a shutdown.
  g.shuttingDown = 1;
  ose::put32(sig, 0, kOsmPreShutdownDone);
  ose::send(&sig, ose::sender(&sig));
  return 1;
}

// Runs when the OS returns the watch signal that osm_ScpiPresent attached, that is, when a fast
// path has ended. The shutdown flag silences only the warning; the slice is removed either way.
int osm_ScpiAttach(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  const osm_sliceId id = slice_of(sig);
  if (g.shuttingDown == 0) {
    oOut << oEndl;
    handleOut(oOut);
    utilLine(__FILE__, __LINE__, "", 0) << oHex << "%Warning: "
                                        << "Got SCPI attach signal from slot=" << oDec << id.slot
                                        << " engineIndex=" << id.engineIndex << oEndl;
    handleSliceWarn(oOut);
  }
  // An attach of an older incarnation of the fast path matches no slice.
  if (g.slices.getSlice(id, ose::sender(&sig)) != nullptr) {
    // The slice leaves the registry before the tables are told, the same order as in
    // osm_ScpiPresent.
    g.slices.removeSlice(id);
    osmcairnsl_SliceRemoved(id, &g);
  }
  return 0;
}

int osm_ScpiPresent(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  const osm_sliceId id = slice_of(sig);
  const ose::PROCESS fastPath = ose::sender(&sig);
  debug_line(__LINE__) << "Got SCPI present signal from slot=" << oDec << id.slot << " engineIndex=" << id.engineIndex;
  handleSyslogOut(1, oOut);
  loadmod::genevent(&duza_osm_slice_hello, id.slot);
  // Watch the fast path: the OS returns the signal when it ends.
  ose::SIGNAL* watch = ose::alloc(kOoAttachSize, OO_ATCH);
  // A fresh signal buffer isn't cleared, so the word is set explicitly. The slot and engine index
  // that follow are how osm_ScpiAttach will know which slice ended.
  ose::put32(watch, 4, 0);
  ose::put32(watch, kScpiSlot, id.slot);
  ose::put32(watch, kScpiEngineIndex, id.engineIndex);
  ose::attach(&watch, fastPath);
  // The same fast path announcing itself again starts its slice afresh.
  if (g.slices.getSlice(id, fastPath) != nullptr) {
    // The old slice has to go, and the tables have to hear of it, before createSlice uses the same
    // id again.
    g.slices.removeSlice(id);
    osmcairnsl_SliceRemoved(id, &g);
  }
  g.slices.createSlice(id, fastPath, (g.debugBits & 2) != 0 ? 1 : 0, &g.timer);
  // Called only once the slice exists, so the tables can find it in the registry by this id.
  osmcairnsl_SlicePresent(id, &g);
  return 0;
}

int osm_CAIRNReplayComplete(ose::SIGNAL* /*sig*/, uint32_t user) {
  osm_GlobalData& g = global(user);
  OSM_RAISE(duza_osm_cairn_replay_complete);
  // The event is raised at each completion, but the name registration is attempted from here only
  // on the first.
  if (g.replayComplete == 0) {
    g.replayComplete = 1;
    osmcairnsl_AttemptOSMNameRegistration(&g);
  }
  return 0;
}

// Advances the timers by one tick, then drains all that have expired, as one tick can expire
// several.
int osm_ProcessTimerTick(ose::SIGNAL* /*sig*/, uint32_t user) {
  osm_GlobalData& g = global(user);
  g.slices.releaseSpareWorkItems();
  g.timer.tickTimer();
  timerNode* expired = nullptr;
  while (g.timer.procNextExpiredTimer(&expired)) {
    // The cast holds only while the nodes started on g.timer are osmTimerNode objects; ownerType
    // then says whether the slice id in the node may be used.
    auto* node = static_cast<osmTimerNode*>(expired);
    if (node->ownerType != kOsmTimerOwnerSlice) {
      OSM_RAISE(duza_osm_timer_unexpected_owner_type, node->ownerType);
    } else if (osmscpisl_SliceInfo* slice = g.slices.getSlice(node->slice)) {
      // The node carries an id rather than a pointer, so a timer whose slice has since been
      // removed ends in the event below, not in a dead object.
      slice->processTimerExpiry(node);
    } else {
      OSM_RAISE(duza_osm_unknown_slice, node->slice.slot);
    }
  }
  return 0;
}

void osm_InitializePeriodicTimer(osm_GlobalData* /*g*/) {
  ose::SIGNAL* tick = ose::alloc(kOoTickSize, OO_TICK);
  // Clears the rest of the buffer word by word, starting behind the signal number at byte 0.
  for (size_t at = 4; at < kOoTickSize; at += 4) ose::put32(tick, at, 0);
  ose::TimePair when{};
  ose::rtc_get_time(&when);
  // Whole seconds only: the division drops a remainder, so 2500 ms would count as 2 seconds. After
  // the first alarm the tick repeats every kOsmTickMs.
  when.seconds += kOsmFirstTickMs / 1000;
  ose::request_rtc_alarm(&when, kOsmTickMs, &tick);
}

// Builds the process state in dependency order: settings, subscriber, dispatcher, name service,
// agent, tables, slices, tick, and the shell commands last. Signals are handled only after it
// returns, when oMgmtMain starts to receive.
osm_GlobalData* osm_Initialize() {
  osm_GlobalData* g = allocate_global_data();
  if (g == nullptr) {
    OSM_RAISE(duza_osm_failed_internal_allocate, "osm_GlobalData");
    errOsmFatalAction();
  }
  read_debug_mask(g);
  apply_debug_mask(g);
  read_error_reboot(g);
  utilLineTerse(__FILE__, __LINE__, "", false)
      << oHex << "OSM: osm_GlobalData size (bytes): " << oDec << unsigned(sizeof(osm_GlobalData));
  handleSyslogOut(1, oOut);
  // The subscriber must be known before the agent, the slice registry and the shell commands,
  // which are all given it.
  if (oasputil_getSubIdFromEnv(&g->subscriber) == 0) raise_fatal(duza_osm_failed_get_vswitch_id);
  loadmod::genevent(&duza_osm_running);
  start_dispatcher(g);
  check_ezns(utils::ezns_Init(&g->nameService, g->dispatcher), "While initializing");
  g->replayComplete = 0;
  g->corralSeen = 0;
  g->shuttingDown = 0;
  // The subscriber goes in above the low byte: subscriber 3 gives 0x300.
  g->agent = cairn::em_Init(g->dispatcher, uint32_t(g->subscriber) << 8, nullptr);
  osmcairnsl_Initialize(g);
  check_ezns(g->slices.init(g->nameService, g->subscriber, ose::toWord32(g)), "While subscribing for SHC");
  osm_InitializePeriodicTimer(g);
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  // Publishes the process id and the address of the global data in the block's environment, where
  // other code in the block can look them up. The data is never freed here, so the address holds
  // while the process runs.
  ose::set_envp(block, kOsmPidVar, ose::current_process());
  ose::set_envp(block, kOsmGlobalDataVar, reinterpret_cast<ose::OSADDRESS>(g));
  osmshell_installCmds(g->subscriber);
  return g;
}

void oMgmtMain(int argc, char** argv) {
  const uint32_t reason = loadmod::vazi_entryWord(argc, argv, 1);
  OSM_RAISE(duza_osm_started_by_lsm, reason);
  osm_GlobalData* g = osm_Initialize();
  // Never returns. Handlers run one after another in this loop, so one that blocks holds up the
  // tick and all other signals.
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    utils::dispatch_receive(g->dispatcher, &sig, nullptr, nullptr);
    // The pointer starts as null each round, and a receive that yields no signal is simply
    // repeated.
    if (sig != nullptr) dispatch(g, &sig);
  }
}

}  // namespace duza
