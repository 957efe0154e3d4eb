// The TCB template manager: the pool, its requests and releases, the scrub.
#include "duza/system/c14m/tcbMgr.h"

#include <cstdio>
#include <new>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/c14mgr_c14status.h"
#include "duza/system/c14m_debug.h"
#include "hw/api/c14_commands.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace duza::c14m {

// Hands out TCB templates from a fixed pool to the VIs of each vSwitch, takes them back, and
// answers requests to read a TCB. An entry goes from kFree through kInstalling, kAllocated and
// kPendingFree back to kFree; its one link sits on the free list or on its vSwitch's list, and
// noFree_ and inUse have to move with it. alloc_ picks the entry and the vSwitch's TcbSubMgr
// writes the image, so a successful answer leaves later, from templateInitialized. init must run
// before the phase transitions, which publish the manager, fill the pool and register the
// handlers, in that order.
int32_t TcbMgr::s_debugLevel = 0;
// The static handlers and the read callback have no object of their own and reach the manager
// through this pointer. It is set at PRE_PHASE_1, well before C14MGR_UP registers the handlers
// that use it.
TcbMgr* tcbMgr_p = nullptr;

namespace {

// The stream is left in hex, so numbers in these traces are hexadecimal, with or without a 0x
// before them.
duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0) << oHex; }

constexpr utils::dispatch_map_s kTcbMgrDispatch[] = {
    {kTcbTemplateAlloc, TcbMgr::tcbMgrAllocHandler},
    {kTcbTemplateFree, TcbMgr::tcbMgrFreeHandler},
    {kC14mTcbReadRequest, TcbMgr::c14ReadTcb},
};
// Both signals share one handler, which tells them apart by signal number after it has checked the
// row manager's handle.
constexpr utils::dispatch_map_s kTcbSubMgrDispatch[] = {
    {kTcbSubMgrRegister, TcbMgr::tcbSubMgrSignal},
    {kTcbSubMgrReplayClosure, TcbMgr::tcbSubMgrSignal},
};
// One TCB read takes 8 commands, each answered with 8 words (32 bytes), so the buffer holds 8 * 32
// = 256 bytes.
constexpr uint32_t kReadSlots = 8, kReadSlotBytes = 32;
// A row manager's handle: the vSwitch in bits 0-7, the generation above.
constexpr uint32_t kHandleVSwitchBits = 0xFF;

// The owner is the entry address given to dbl_ll_InitLink, so whatever a list hands back can be
// cast straight to an Entry.
TcbMgr::Entry* entryOf(void* owner) { return static_cast<TcbMgr::Entry*>(owner); }

}  // namespace

// Each link stores the address of its own entry, so entries_ must keep its size and place for as
// long as the lists are in use.
TcbMgr::TcbMgr()
    : entries_(kTemplates), subs_(kVSwitches), subMgrs_(kVSwitches), c14ReadBuffer_(kReadSlots * kReadSlotBytes) {
  dbl_ll_InitList(&freeList_);
  for (uint32_t h = 0; h < kTemplates; ++h) dbl_ll_InitLink(&entries_[h].link, &entries_[h]);
  for (SubRecord& sub : subs_) dbl_ll_InitList(&sub.templates);
}

TcbMgr::~TcbMgr() {
  if (tcbMgr_p == this) tcbMgr_p = nullptr;
  // A request is still held here when a TCB read was begun and not all its answers have come; the
  // manager owns it until the reply is sent.
  if (c14TcbRead_p_ != nullptr) ose::free_buf(&c14TcbRead_p_);
  // An installation still answering must not reach the manager any more.
  for (Entry& e : entries_) {
    if (e.installing != nullptr) e.installing->manager = nullptr;
  }
}

// Ties the manager's start to the control point's phases; states not named here need nothing from
// it.
void TcbMgr::phaseTransition(c14mgr_State state) {
  switch (state) {
    case C14MGR_PRE_PHASE_1: tcbMgr_p = this; break;
    // The order matters: setNoProvisioned stores base_ and noProvisioned_, from which writeZero
    // then takes the start and length of the template memory to clear. providerVi_ must already
    // have been set by init.
    case C14MGR_PRE_PHASE_3: {
      if (s_debugLevel >= 1)
        handleOut(line(__LINE__) << "Get TTE template parameters from C14Cfg and provision template manager." << oEndl);
      const C14CfgTte& tte = C14Cfg::c14.tte;
      setNoProvisioned(tte.numTcbs, tte.templateBase, tte.templateSessionIdOffset);
      C14AccVi(providerVi_).writeZero(base_, noProvisioned_ * kTemplateBytes);
      break;
    }
    case C14MGR_PHASE_3: header.closure(CLOSURE_TCB_MGR); break;
    case C14MGR_UP: {
      uint32_t id = 0;
      // The count passed has to match the number of entries in kTcbMgrDispatch.
      const uint32_t result = utils::dispatch_Register(header.dispatcher, kTcbMgrDispatch, 3, &id, 0);
      if (result != utils::DISPATCH_DONE) {
        C14M_RAISE(c14m_unexpected_dispatch_return, result);
        C14MgrErrHandler::errSliceFatal();
      }
      break;
    }
    default: break;
  }
}

// Brings the manager back to an empty pool: no templates provisioned, none free, no row managers.
// setNoProvisioned fills it again later.
void TcbMgr::init(BmTable* owner, C14Vi* providerVi) {
  int32_t level = -1;
  c14m_readDebugKey("C14M_TCBMGR_DEBUG", &level);  // traces what it found
  // A level still negative after the read counts as 0, which turns the traces off.
  s_debugLevel = level < 0 ? 0 : level;
  owner_ = owner;
  noProvisioned_ = noFree_ = peakInUse_ = 0;
  // Row managers go first, so that their rows are withdrawn while the rest of the manager's state
  // still stands.
  for (uint32_t v = 0; v < kVSwitches; ++v) dropSubMgr(uint8_t(v));
  dbl_ll_InitList(&freeList_);
  for (uint32_t h = 0; h < kTemplates; ++h) {
    entries_[h] = Entry{};
    // Assigning a fresh Entry wipes the link too, so it has to be given its owner again before it
    // can go on a list.
    dbl_ll_InitLink(&entries_[h].link, &entries_[h]);
  }
  for (uint32_t v = 0; v < kInitVSwitches; ++v) {
    subs_[v] = SubRecord{};
    dbl_ll_InitList(&subs_[v].templates);
  }
  providerVi_ = providerVi;
}

// Fills the free list with handles 0 to count - 1 in ascending order. It adds to noFree_ and to
// the list instead of replacing them, so init must have emptied both before.
void TcbMgr::setNoProvisioned(uint32_t count, Address base, uint32_t sessionIdOffset) {
  noProvisioned_ = count;
  base_ = base;
  sessionIdOffset_ = sessionIdOffset;
  if (s_debugLevel >= 1) {
    char address[16];
    // The address is printed as 40 bits: two hex digits for bits 32-39, then eight for the low
    // word.
    std::snprintf(address, sizeof address, "%02x%08x", unsigned(base >> 32 & 0xFF), unsigned(base));
    handleOut(line(__LINE__) << "TcbMgr::setNoProvisioned no templates=" << count << " base address=0x" << address
                             << " session Id offset=" << sessionIdOffset << oEndl);
  }
  for (uint32_t h = 0; h < count; ++h) {
    Entry& e = entries_[h];
    e.handle = h;
    e.state = kFree;
    e.vSwitch = 0;
    e.viNumber = 0;
    e.templateKey = 0;
    // Templates lie back to back, so handle 3 starts 3 * kTemplateBytes past base. The cast widens
    // the product to Address before it is added.
    e.address = base + Address(kTemplateBytes) * h;
    dbl_ll_AddLinkToTail(&freeList_, &e.link);
    ++noFree_;
  }
}

// Makes the vSwitch's row manager; a second call while one exists changes nothing. Registering its
// rows is put off to a signal that the process sends to itself.
void TcbMgr::subCreate(uint8_t vSwitch) {
  if (subMgrs_[vSwitch] != nullptr) return;
  // The generation makes a handle unique to one row manager: generation 3 for vSwitch 5 gives
  // 0x305. If the vSwitch is deleted and created again, a signal still queued with 0x305 no longer
  // matches the new manager.
  const uint32_t handle = ++subMgrGeneration_ << 8 | vSwitch;
  subMgrs_[vSwitch].reset(new (std::nothrow) TcbSubMgr(this, vSwitch, handle));
  if (subMgrs_[vSwitch] == nullptr) {
    loadmod::genevent(&c14m_vswitch_tcb_mgr, "vswitch template manager", unsigned(vSwitch));
    C14MgrErrHandler::errSliceFatal();
  }
  // Without a dispatcher or an em agent no rows can be registered, and the row manager works from
  // the row 0 it builds for itself.
  if (header.dispatcher == nullptr || header.emHandle == 0) return;
  // One registration serves the row managers of all vSwitches, as the signal's handle picks the
  // right one.
  if (!subMgrMapRegistered_) {
    c14mgr_registerMap(kTcbSubMgrDispatch, 2, header.dispatcher);
    subMgrMapRegistered_ = true;
  }
  // The roster layer calls from inside the agent's handling of a row, where
  // the replay could not wait for the broker: the rows are registered from
  // the dispatcher.
  ose::SIGNAL* later = ose::alloc(kTcbSubMgrSignalBytes, kTcbSubMgrRegister);
  ose::put32(later, 4, 0);
  ose::put32(later, 8, handle);
  ose::send(&later, ose::current_process());
}

// The low byte finds the slot and the comparison of the whole handle rejects one from an earlier
// generation, so null means the row manager has gone.
TcbSubMgr* TcbMgr::subMgrOfHandle(uint32_t handle) const {
  TcbSubMgr* sub = subMgrs_[handle & kHandleVSwitchBits].get();
  return sub != nullptr && sub->handle() == handle ? sub : nullptr;
}

// Takes both of the row manager's signals: the request to register its rows and the closure that
// ends their replay.
int TcbMgr::tcbSubMgrSignal(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return c14mgr_refuse(sig, "the control point's own");
  TcbMgr* mgr = tcbMgr_p;
  // The handle is the word at offset 8, so it is read just when the signal is long enough to hold
  // it; a short one is treated like one for a manager that is gone.
  const bool whole = ose::sigsize(&sig) >= kTcbSubMgrSignalBytes;
  const uint32_t handle = whole ? ose::get32(sig, 8) : 0;
  TcbSubMgr* sub = mgr != nullptr && whole ? mgr->subMgrOfHandle(handle) : nullptr;
  if (sub == nullptr) {
    handleOut(line(__LINE__) << "TcbMgr: signal 0x" << ose::get32(sig, 0) << " for row manager 0x" << handle
                             << ", which is gone: freed" << oEndl);
    return 0;
  }
  if (ose::get32(sig, 0) == kTcbSubMgrRegister) {
    sub->registerRows(::cairn::em_Lib::fromHandle(mgr->header.emHandle));
  } else {
    sub->replayClosure();
  }
  return 0;
}

void TcbMgr::subDelete(uint8_t vSwitch) {
  // The scrub resets templates through the row manager, so it has to come before the row manager
  // is dropped.
  scrubSubscriber(vSwitch);
  dropSubMgr(vSwitch);
}

void TcbMgr::dropSubMgr(uint8_t vSwitch) {
  if (subMgrs_[vSwitch] == nullptr) return;
  // The row manager's destructor does not delete its table, so the rows must be withdrawn before
  // the reset.
  subMgrs_[vSwitch]->withdrawRows();
  subMgrs_[vSwitch].reset();
}

// Lets go of the row managers without withdrawing their rows, and of a held read request without
// freeing it; clearing the pointer keeps the destructor from freeing it.
void TcbMgr::forget() {
  for (std::unique_ptr<TcbSubMgr>& sub : subMgrs_) {
    if (sub != nullptr) sub->forget();
    sub.reset();
  }
  c14TcbRead_p_ = nullptr;
}

// Takes back every template of the vSwitch, including those still being installed. The loop ends
// because pendingFree calls templateResetDone, which unlinks the entry and lowers inUse, so the
// head of the list is a new entry each time round.
int TcbMgr::scrubSubscriber(uint8_t vSwitch, uint32_t) {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "TcbMgr::scrubSubscriber, subscr=" << unsigned(vSwitch) << oEndl);
  SubRecord& sub = subs_[vSwitch];
  sub.gMin = sub.aMax = 0;
  while (sub.inUse != 0) {
    Entry* e = entryOf(dbl_ll_GetFirstLink(&sub.templates));
    if (e == nullptr) {
      handleSliceError(line(__LINE__) << "%Error: "
                                      << "Walked off end of sub template list in TcbMgr::scrubSubscriber." << oEndl);
    }
    if (s_debugLevel >= 5)
      handleOut(line(__LINE__) << "No in use=" << sub.inUse << " before scrubbing hdl=" << e->handle << oEndl);
    if (e->state != kPendingFree && e->state != kAllocated && e->state != kInstalling) {
      C14M_RAISE(c14m_internal_app_error, "TcbMgr::scrubsubscriber: Template is not in correct state, internal error");
      C14MgrErrHandler::errSliceFatal();
    }
    // An installation still answering ends without the manager.
    if (e->installing != nullptr) e->installing->manager = nullptr;
    // The outstanding writes are still answered: the callback counts them down, lowers the row's
    // pending count and deletes the installation, but sends no reply for it.
    e->installing = nullptr;
    // templateResetDone treats any other state as an internal error, so this has to be set before
    // pendingFree.
    e->state = kPendingFree;
    subMgrs_[vSwitch]->pendingFree(e->handle, e);
  }
  return 1;
}

// Called by the row manager when its replay has ended and row 0 is known to exist or needs no
// create.
void TcbMgr::subMgrConfigured(uint8_t vSwitch) {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "TcbMgr::subMgrConfigured, subscr=" << unsigned(vSwitch) << oEndl);
  subs_[vSwitch].configured = 1;
}

// Counts what the vSwitches use beyond their guaranteed minimum. With gMin 4, a vSwitch holding 7
// adds 3 and one holding 2 adds nothing; the comparison also keeps the unsigned difference from
// wrapping.
uint32_t TcbMgr::getNoSharedInUse() const {
  uint32_t shared = 0;
  for (uint32_t v = 0; v < kSharedVSwitches; ++v) {
    if (subs_[v].inUse > subs_[v].gMin) shared += subs_[v].inUse - subs_[v].gMin;
  }
  return shared;
}

// Counts the free list link by link, independently of noFree_, so the two can be compared.
uint32_t TcbMgr::getWalkFree() const {
  uint32_t count = 0;
  for (void* e = dbl_ll_GetFirstLink(&freeList_); e != nullptr; e = dbl_ll_GetNextLink(&freeList_, &entryOf(e)->link))
    ++count;
  return count;
}

// Gives one template per call and returns the cursor for the next; a null cursor starts at the
// head. Null comes back together with the last template too, so the outputs have to be used before
// the result is tested. On an empty list they are left untouched.
void* TcbMgr::walkSubList(uint8_t vSwitch, uint32_t* key, uint32_t* sessionId, void* cursor) const {
  const dbl_ll_list& list = subs_[vSwitch].templates;
  Entry* e = entryOf(cursor != nullptr ? cursor : dbl_ll_GetFirstLink(&list));
  if (e == nullptr) return nullptr;
  *key = e->templateKey;
  *sessionId = sessionIdOffset_ + e->handle;
  return dbl_ll_GetNextLink(&list, &e->link);
}

// Without an owner table no vSwitch counts as provisioned, and requests are refused.
bool TcbMgr::isSubscriberProvisioned(uint8_t vSwitch) const {
  return owner_ != nullptr && owner_->subProvisioned[vSwitch];
}

// Takes the entry at the head of the free list, or returns kNoTemplate when there is none. The
// entry is then on no list until the caller links it to a vSwitch.
uint32_t TcbMgr::getFreeTemplate() {
  Entry* e = entryOf(dbl_ll_GetFirstLink(&freeList_));
  if (e == nullptr) return kNoTemplate;
  dbl_ll_RemoveLink(&freeList_, &e->link);
  --noFree_;
  // With 100 provisioned and noFree_ just down to 60, 40 are in use; the peak rises if it was
  // lower.
  if (noProvisioned_ - noFree_ > peakInUse_) peakInUse_ = noProvisioned_ - noFree_;
  return e->handle;
}

int TcbMgr::tcbMgrAllocHandler(ose::SIGNAL* sig, uint32_t) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "TcbMgr::tcbMgrAllocHandler from dispatcher, invoke alloc_." << oEndl);
  // alloc_ reads the signal without keeping it, so the handler can return 0 and leave it to be
  // freed.
  tcbMgr_p->alloc_(sig);
  return 0;
}

int TcbMgr::tcbMgrFreeHandler(ose::SIGNAL* sig, uint32_t) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "TcbMgr::tcbMgrFreeHandler from dispatcher, invoke free_." << oEndl);
  tcbMgr_p->free_(sig);
  return 0;
}

// Tells whether the process owns the open VI it names, and finds the VI's vSwitch. The range check
// has to come first, since vinum is the sender's and indexes the table. *vSwitch is set on success
// alone.
bool TcbMgr::viOfSender(uint32_t vinum, ose::PROCESS from, uint8_t* vSwitch) {
  if (!C14ViProv::valid(vinum)) return false;
  const C14ViPVi& vi = C14ViProv::entry(vinum);
  if (vi.shutDown || vi.owner != from) return false;
  *vSwitch = uint8_t(vi.subscriber);
  return true;
}

// Checks the request, takes an entry and starts its installation. Refusals are answered at once
// with the sender's tag, except that a signal too short to carry a tag gets no answer.
void TcbMgr::alloc_(ose::SIGNAL* sig) {
  ose::SIGNAL* request = sig;
  const ose::PROCESS from = ose::sender(&request);
  if (ose::sigsize(&request) < kTcbTemplateRequestBytes) {
    handleOut(line(__LINE__) << "TCB template request from pid 0x" << from << " shorter than its layout: freed"
                             << oEndl);
    return;
  }
  const uint32_t tag = ose::get32(sig, 8), vinum = ose::get32(sig, 12), key = ose::get32(sig, 16);
  uint8_t vSwitch = 0;
  // The VI indexes the provider's table: one outside it, closed or not the
  // sender's names no vSwitch of the sender.
  if (!viOfSender(vinum, from, &vSwitch)) {
    handleOut(line(__LINE__) << "TCB template request from pid 0x" << from << " for VI 0x" << vinum
                             << ", which it does not own: refused" << oEndl);
    sendAllocFailureResp(from, VIPROVIDER_NOT_PROVISIONED, tag);
    return;
  }
  if (!isSubscriberProvisioned(vSwitch) || subMgrs_[vSwitch] == nullptr) {
    C14M_RAISE(c14m_internal_app_error, "TcbMgr::Alloc: Sub not configured.");
    sendAllocFailureResp(from, VIPROVIDER_NOT_PROVISIONED, tag);
    return;
  }
  SubRecord& sub = subs_[vSwitch];
  if (noFree_ == 0) {
    loadmod::genevent(&c14m_resource_allocation, "template", "resource exhausted", unsigned(vSwitch), sub.inUse, 1u,
                      0u);
    // An empty pool is reported differently to a vSwitch below its guaranteed minimum: with gMin
    // 4, one holding 3 gets BELOW_GMIN_EXHAUSTED and an internal error is raised, while one
    // holding 4 gets plain EXHAUSTED.
    if (sub.inUse < sub.gMin) {
      C14M_RAISE(c14m_internal_app_error,
                 "TcbMgr::Alloc: template resources exhausted prior to servicing request with < gMin used.");
      sendAllocFailureResp(from, VIPROVIDER_BELOW_GMIN_EXHAUSTED, tag);
    } else {
      sendAllocFailureResp(from, VIPROVIDER_EXHAUSTED, tag);
    }
    return;
  }
  // With aMax 8, a vSwitch holding 7 gets one more and one holding 8 is refused.
  if (sub.inUse > sub.aMax - 1) {
    loadmod::genevent(&c14m_resource_allocation, "template", "allowable max exceeded", unsigned(vSwitch), sub.inUse, 1u,
                      0u);
    sendAllocFailureResp(from, VIPROVIDER_ALLOWED_MAX, tag);
    return;
  }
  const uint32_t handle = getFreeTemplate();
  // noFree_ was not 0 above, so an empty list here means that the count and the list disagree,
  // which is fatal.
  if (handle == kNoTemplate) {
    getWalkFree();
    C14M_RAISE(c14m_internal_app_error, "TcbMgr::Alloc: Template free list internal state error");
    C14MgrErrHandler::errSliceFatal();
  }
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "TcbMgr: sub id=" << unsigned(vSwitch) << " has " << sub.inUse
                             << " templates currently, about to give hdl=" << handle << " to sub" << oEndl);
  // The entry has to be complete before the installation starts: the row manager may change
  // templateKey to 0, and templateInitialized takes the VI and the key for its reply from here.
  Entry& e = entries_[handle];
  e.vSwitch = vSwitch;
  e.state = kInstalling;
  e.viNumber = vinum;
  e.templateKey = key;
  if (++sub.inUse >= sub.peakInUse) sub.peakInUse = sub.inUse;
  dbl_ll_AddLinkToHead(&sub.templates, &e.link);
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "TcbMgr: sub id=" << unsigned(vSwitch) << " has " << sub.inUse << " after." << oEndl);
  subMgrs_[vSwitch]->installSubscriberTemplate(handle, key, tag);
}

// A release gets no reply, whether done or refused; a refusal made here shows up as an event
// carrying the source name and line.
void TcbMgr::refuseFree(const char* text, int at) {
  loadmod::genevent(&c14m_internal_app_error, text, loadmod::event_source_name(__FILE__), at);
}

void TcbMgr::free_(ose::SIGNAL* sig) {
  ose::SIGNAL* request = sig;
  const ose::PROCESS from = ose::sender(&request);
  if (ose::sigsize(&request) < kTcbTemplateRequestBytes) {
    handleOut(line(__LINE__) << "TCB template release from pid 0x" << from << " shorter than its layout: freed"
                             << oEndl);
    return;
  }
  // The layout differs from the allocation request: offset 12 holds the template handle here, and
  // the VI follows at 16.
  const uint32_t handle = ose::get32(sig, 12), vinum = ose::get32(sig, 16);
  // The handle comes from the application and indexes entries_, so its range is checked before the
  // entry is touched.
  if (handle >= kTemplates) {
    refuseFree("TcbMgr::Free: Handle to template given by app is out of range.", __LINE__);
    return;
  }
  uint8_t vSwitch = 0;
  if (!viOfSender(vinum, from, &vSwitch)) {
    handleOut(line(__LINE__) << "TCB template release from pid 0x" << from << " for VI 0x" << vinum
                             << ", which it does not own: refused" << oEndl);
    return;
  }
  if (!isSubscriberProvisioned(vSwitch) || subMgrs_[vSwitch] == nullptr) {
    refuseFree("TcbMgr::free, attempt to free resource on slice, vSwitch not provisioned here.", __LINE__);
    return;
  }
  Entry& e = entries_[handle];
  // A template belongs to the VI that asked for it, so even another VI of the same vSwitch cannot
  // release it.
  if (e.vSwitch != vSwitch || e.viNumber != vinum) {
    refuseFree("TcbMgr::Free: Template is not associated with vswitch", __LINE__);
    return;
  }
  // This also refuses a release that arrives while the template is kInstalling, that is, before
  // the last of its writes has been answered.
  if (e.state != kAllocated) {
    refuseFree("TcbMgr::Free: Template is not in allocated state when free received.", __LINE__);
    return;
  }
  e.state = kPendingFree;
  subMgrs_[vSwitch]->pendingFree(handle, &e);
}

// Called by the row manager once the last write of an installation has been answered; this is
// where the requester gets its success reply.
void TcbMgr::templateInitialized(uint32_t handle, uint32_t tag) {
  if (s_debugLevel >= 1)
    handleOut(line(__LINE__) << "TcbMgr::templateInitialized, call back from sub mgr, tcbHdl=" << handle << oEndl);
  Entry& e = entries_[handle];
  // The callback deletes the installation right after this call, so the entry must not keep
  // pointing to it.
  e.installing = nullptr;
  e.state = kAllocated;
  // The owner is looked up now instead of being kept from the request, so the reply goes to the
  // process that holds the VI when the writes are done.
  const ose::PROCESS owner = C14ViProv::valid(e.viNumber) ? C14ViProv::entry(e.viNumber).owner : 0;
  if (owner == 0) {
    handleOut(line(__LINE__) << "TcbMgr::templateInitialized, VI 0x" << e.viNumber << " of tcbHdl=" << handle
                             << " has no owner: no answer" << oEndl);
    return;
  }
  // The key is the entry's, not the requested one: it is 0 when the default row stood in for a key
  // without a row.
  sendAllocReply(owner, VIPROVIDER_SUCCESS, tag, handle, e.templateKey);
}

// Moves a reset template from its vSwitch's list to the free list; the handle is the entry's
// address, passed through the row manager as a cookie.
void TcbMgr::templateResetDone(void* handle) {
  Entry& e = *entryOf(handle);
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "TcbMgr::templateResetDone, tcbHdl=" << e.handle << oEndl);
  if (e.state != kPendingFree) {
    C14M_RAISE(c14m_internal_app_error,
               "TcbMgr::templateResetDone: Template is not in pending free state, internal error");
    C14MgrErrHandler::errSliceFatal();
  }
  if (s_debugLevel >= 5) handleOut(line(__LINE__) << "Taking tcbHdl=" << e.handle << " from sub list." << oEndl);
  // The vSwitch's record has to be found before e.vSwitch is cleared below.
  SubRecord& sub = subs_[e.vSwitch];
  --sub.inUse;
  dbl_ll_RemoveLink(&sub.templates, &e.link);
  if (s_debugLevel >= 5) handleOut(line(__LINE__) << "Putting tcbHdl=" << e.handle << " onto free list." << oEndl);
  e.state = kFree;
  e.vSwitch = 0;
  e.viNumber = 0;
  e.templateKey = 0;
  // Released entries join at the tail while getFreeTemplate takes from the head, so a handle just
  // released is the last of the free ones to be used again.
  dbl_ll_AddLinkToTail(&freeList_, &e.link);
  ++noFree_;
  if (s_debugLevel >= 5)
    handleOut(line(__LINE__) << "Template tcbhHdl=" << e.handle << " reset done completed." << oEndl);
}

int TcbMgr::c14ReadTcb(ose::SIGNAL* sig, uint32_t) {
  ose::SIGNAL* request = sig;
  const ose::PROCESS from = ose::sender(&request);
  // Reading a TCB is left to processes of this load module; others are logged and get no reply.
  if (ose::slot_of(from) != ose::slot_of(ose::current_process())) {
    handleOut(line(__LINE__) << "TCB read from pid 0x" << from << " is not of C14M's load module: freed" << oEndl);
    return 0;
  }
  if (ose::sigsize(&request) < kC14mTcbReadBytes) {
    handleOut(line(__LINE__) << "TCB read from pid 0x" << from << " shorter than its layout: freed" << oEndl);
    return 0;
  }
  tcbMgr_p->readTcb(sig);
  // A result of 1 marks the signal as taken: readTcb has either sent it back or kept it for the
  // reply.
  return 1;
}

// Reads a whole TCB with eight commands whose answers arrive one by one in tcbReadCallback. There
// is one buffer, so a second request during a read is sent back at once as busy.
void TcbMgr::readTcb(ose::SIGNAL* sig) {
  ose::SIGNAL* request = sig;
  if (c14ReadBufferInUse) {
    ose::put32(request, 0, kC14mTcbReadReply);
    ose::put32(request, kC14mTcbReadOffStatus, kC14mReadBusy);
    ose::send(&request, ose::sender(&request));
    return;
  }
  c14ReadBufferInUse = true;
  c14ReadBufferReturnsExpected_ = kReadSlots;
  // The request is kept because its own buffer becomes the reply, and its sender the receiver.
  c14TcbRead_p_ = sig;
  const bool isTemplate = ose::get32(sig, kC14mTcbReadOffIsTemplate) != 0;
  // A template is named by its handle and has to be moved into the session id range: with an
  // offset of 0x400, template 5 is read as id 0x405. Other ids are taken as given.
  const uint32_t id = ose::get32(sig, kC14mTcbReadOffId) + (isTemplate ? sessionIdOffset_ : 0);
  if (g_debug >= 1)
    handleOut(line(__LINE__) << "Reading Tcb " << (isTemplate ? "template" : "") << " Id=" << id << oEndl);
  for (uint32_t i = 0; i < kReadSlots; ++i) {
    if (g_debug >= 1) handleOut(line(__LINE__) << "...Sending AccessTcbCmd for offset=" << 8 * i << oEndl);
    // The offset counts words and the buffer position bytes: command 3 reads from word 24 into
    // byte 96. The masks and data are 0, where writeTcb passes all-ones masks to write. The id is
    // cut to 20 bits.
    const auto cmd = c14AccessTcb(C14ChipNum::TTE, 8 * i, id & 0xFFFFF, 0, 0, 0, 0);
    providerVi_->cmdSendGuts(cmd.bytes, AccessTcbCmd::kBytes, tcbReadCallback, &c14ReadBuffer_[kReadSlotBytes * i],
                             nullptr, 0, 0, nullptr);
  }
}

void TcbMgr::tcbReadCallback(C14Vi* vi, void* user, C14RespWrap* answer, void*) {
  // The words are copied out of the answer here, before it is destroyed.
  tcbMgr_p->tcbReadAnswered(static_cast<uint8_t*>(user), answer);
  vi->respDestroy(answer);
}

// Stores one command's eight words. Each command has its own slot, so the answers may come in any
// order; the one that brings the count to 0 completes the reply.
void TcbMgr::tcbReadAnswered(uint8_t* slot, const C14RespWrap* answer) {
  if (c14ReadBufferReturnsExpected_ == 0) {
    C14M_RAISE(c14m_internal_app_error, "c14Status, Tcb read callback internal error.");
    C14MgrErrHandler::errSliceFatal();
  }
  --c14ReadBufferReturnsExpected_;
  const auto rtn = answer->returned<AccessTcbRtn>();
  const uint32_t data[] = {rtn.getData0(), rtn.getData1(), rtn.getData2(), rtn.getData3(),
                           rtn.getData4(), rtn.getData5(), rtn.getData6(), rtn.getData7()};
  for (uint32_t i = 0; i < std::size(data); ++i) ose::put32(slot, 4 * i, data[i]);
  if (c14ReadBufferReturnsExpected_ != 0) return;
  c14ReadBufferInUse = false;
  ose::SIGNAL* reply = c14TcbRead_p_;
  c14TcbRead_p_ = nullptr;
  // The TCB is written into the request's own buffer, whose room rests on the size check in
  // c14ReadTcb.
  std::copy(c14ReadBuffer_.begin(), c14ReadBuffer_.end(), reinterpret_cast<uint8_t*>(reply) + kC14mTcbReadOffTcb);
  ose::put32(reply, kC14mTcbReadOffWords, Tcb::kWords);
  ose::put32(reply, kC14mTcbReadOffStatus, kC14mReadDone);
  ose::put32(reply, 0, kC14mTcbReadReply);
  ose::send(&reply, ose::sender(&reply));
}

void TcbMgr::sendAllocFailureResp(ose::PROCESS to, uint32_t status, uint32_t tag) {
  if (s_debugLevel >= 1) handleOut(line(__LINE__) << "TcbMgr::sendAllocFailureResp, status=" << status << oEndl);
  // kNoTemplate stands in for the handle, so a failure cannot be mistaken for template 0.
  sendAllocReply(to, status, tag, kNoTemplate, 0);
}

// Builds the one reply layout used for both success and failure. The tag is the requester's own
// and lets it match the answer to its request.
void TcbMgr::sendAllocReply(ose::PROCESS to, uint32_t status, uint32_t tag, uint32_t handle, uint32_t key) {
  ose::SIGNAL* reply = ose::alloc(kTcbTemplateReplyBytes, kTcbTemplateAllocReply);
  ose::put32(reply, 4, 1);
  ose::put32(reply, 8, status);
  ose::put32(reply, 12, tag);
  ose::put32(reply, 16, handle);
  // The session id is the one under which the template was written, offset plus handle; on failure
  // it and the key are 0.
  ose::put32(reply, 20, status == VIPROVIDER_SUCCESS ? sessionIdOffset_ + handle : 0);
  ose::put32(reply, 24, status == VIPROVIDER_SUCCESS ? key : 0);
  ose::send(&reply, to);
}

}  // namespace duza::c14m
