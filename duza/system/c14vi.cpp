// The parts of the virtual interface every user shares, and its life: a VI
// is obtained from the provider, closed through it, and never destroyed by
// its owner.
#include "duza/system/c14vi.h"

#include <memory>
#include <vector>

#include "c14vi_internal.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "loadmod/heap/heap.h"

namespace duza {

using c14vi::errorLine;

namespace {

constexpr uint32_t kCommandCodes = 128;

const C14ViProvider* g_provider = nullptr;

void sliceError(duzaOstringstream& line) { c14HandleSliceError(line); }

// The slice error of a call the process's binding lacks; false.
bool lacks(const C14Vi* vi, const char* what) {
  sliceError(errorLine(vi, __LINE__) << "No VI provider to " << what << "\n");
  return false;
}

}  // namespace

const C14ViProvider* c14ViSetProvider(const C14ViProvider* provider) {
  const C14ViProvider* previous = g_provider;
  g_provider = provider;
  return previous;
}

namespace c14vi {

const C14ViProvider* provider() { return g_provider; }

}  // namespace c14vi

C14Vi::C14Vi(C14ViRecord* shared)
    : shared_(shared != nullptr ? shared : &own_),
      respConsumed(shared_->consumer),
      respFill(shared_->producer),
      notificationPending(shared_->interruptPending),
      debugLevel(shared_->debugLevel),
      viIndex(shared_->vinum),
      window(shared_->window),
      windowAddress(shared_->windowAddress),
      ring(shared_->ring),
      ringMask(shared_->ringMask),
      subscriber(shared_->subscriber),
      isOpen(shared_->open),
      respOutstanding(shared_->respOutstanding),
      drainResult(shared_->drainResult),
      dmaPreclear(shared_->dmaPreclear),
      dmaDanger(shared_->dmaDanger),
      respsConsumed(shared_->respsConsumed),
      regStart(shared_->regStart),
      regEnd(shared_->regEnd),
      cmpRevision(shared_->cmpRevision),
      magic(shared_->magic) {}

// The VIs open handed out: they live until the process ends.
struct C14Vi::Keeper {
  void operator()(C14Vi* vi) const { delete vi; }
  static C14Vi* keep(C14Vi* vi) {
    static std::vector<std::unique_ptr<C14Vi, Keeper>> kept;
    kept.emplace_back(vi);
    return vi;
  }
};

void C14Vi::init() {
  if (g_provider != nullptr && g_provider->providerOpen != nullptr) g_provider->providerOpen();
}

C14Vi* C14Vi::open(C14ChipNum chip, Subscr subscriber, bool flag) {
  init();
  if (C14Sys::varLong("viVaziSetHeapReturn", 0) != 0) {
    oOut << "viVaziSetHeapReturn\n";
    c14HandleOut(oOut);
    loadmod::vazi_set_heap_return(0);
  }
  if (C14Sys::varLong("viVaziHeapTrace", 0) != 0 && subscriber == 0) loadmod::vazi_heap_trace = 1;
  C14ViRecord* record = nullptr;
  if (g_provider != nullptr && g_provider->viNew != nullptr) g_provider->viNew(0, chip, subscriber, flag, &record);
  // The error lines name the subscriber asked for: the record may be unreadable.
  if (record == nullptr) {
    sliceError(errorLine(subscriber, __LINE__)
               << "viNew didn't set vip.  Probably OSE processes are miscommunicating.\n");
    return nullptr;
  }
  if (record->magic != kMagic) {
    sliceError(errorLine(subscriber, __LINE__)
               << "Magic number mismatch, probably C14M build mismatch with subscr code\n");
    return nullptr;
  }
  return Keeper::keep(new C14Vi(record));
}

C14Vi* C14Vi::adopt(C14ViRecord* record) {
  if (record == nullptr || record->magic != kMagic || !record->open) return nullptr;
  return Keeper::keep(new C14Vi(record));
}

bool C14Vi::closeDrain() {
  drainResult = 0;
  if (!isOpen) return false;
  if (g_provider == nullptr || g_provider->viCloseDrain == nullptr) return lacks(this, "drain the VI with");
  g_provider->viCloseDrain(viIndex, &drainResult);
  return drainResult != 0;
}

void C14Vi::close() {
  if (!isOpen) return;
  if (closeDrain())
    sliceError(errorLine(this, __LINE__)
               << "Closing VI with traffic outstanding.  Traffic cleanup only on fatal error recovery.\n");
  if (g_provider == nullptr || g_provider->viCloseFinal == nullptr) {
    lacks(this, "close the VI with");
    return;
  }
  g_provider->viCloseFinal(viIndex);
}

void C14Vi::eventSetCallback(uint32_t commandCode, C14RespCallback callback, void* user) {
  if (g_provider == nullptr || g_provider->eventSetCallback == nullptr) {
    lacks(this, "set the event callback with");
    return;
  }
  g_provider->eventSetCallback(viIndex, commandCode, callback, user);
}

void C14Vi::eventSetAllCallbacks(C14RespCallback callback, void* user) {
  for (uint32_t code = 0; code < kCommandCodes; ++code) eventSetCallback(code, callback, user);
}

}  // namespace duza
