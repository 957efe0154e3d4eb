// The VI provider: the VI table, the CMP's per-VI register blocks and
// sub-event table, and the VIs' two-step close.
#include "duza/system/c14viprov.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "c14vi_internal.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14rand.h"
#include "duza/system/util/dump_raw_bytes.h"
#include "duza/system/util/util_line.h"
#include "duza/system/util/vipasupp.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {

namespace {
// Gives out numbered VIs to processes and keeps the table of their owners. Opening picks a free
// number, lays a record and a response ring in a shared region and writes the CMP's block for that
// number. Closing shuts the VI down, is asked again while messages remain, and then frees the
// region. The table is this process's array until a model is bound; from then on it lives in the
// model, where a later provider can take over the open VIs. CMP reads go directly until the
// complex has booted, then through the provider's read VI.
C14ViPVi g_processVis[C14ViProv::kVis];
}  // namespace

C14ViPVi* C14ViProv::s_vis = g_processVis;
// The process with this pid passes ownerOk for every open VI, not just its own.
ose::PROCESS C14ViProv::s_provPid = 0;
C14Vi* C14ViProv::s_provVip = nullptr;
C14Vi* C14ViProv::s_readVip = nullptr;
// False until setComplexBooted; it decides which path cmpRead and cmpReadBarrier take.
bool C14ViProv::s_readUseVi = false;
Address C14ViProv::s_cmpBaseSubEvent = 0;
Address C14ViProv::s_baseMbufs = 0;
uint32_t C14ViProv::s_cmpRev = 0;
// The size as configured; viNew rounds it down to a power of two for the ring itself.
uint32_t C14ViProv::s_viRDuzaQSize = 0;
bool C14ViProv::s_irqReceived = false;
int C14ViProv::s_debug = 0;

namespace {

using c14vi::ViName;

constexpr uint32_t kRecordBytes = C14Vi::kRecordBytes;
constexpr Address kCaptureTriggerPage = 0xD0010000;

// The provider's reader of CMP registers through its read VI, kept from one
// read to the next with the chunks it has used.
C14AccVi* g_reader = nullptr;

bool g_opened = false;
bool g_initialized = false;
vinum_t g_mappedVis = 0;  // counted once: the complex's windows do not change

// What the provider keeps in the model's control-point area: the table,
// the process that filled it last and the VI it reads registers through
// (VI 0 is the other of its own).
struct Kept {
  // Tells a table an earlier process left here from an area not yet used; bindTable builds a new
  // table when it differs from kKeptMagic.
  uint32_t magic;
  ose::PROCESS provPid;
  // 0 means no read VI was recorded, which makes takeOver refuse the table.
  vinum_t readVin;
  C14ViPVi vis[C14ViProv::kVis];
};
static_assert(sizeof(Kept) <= hw::c14::kControlPointBytes);
constexpr uint32_t kKeptMagic = 0xC14B7AB1;
// Null while there is no model; the table is then g_processVis and nothing outlives the process.
Kept* g_kept = nullptr;

// Responses the last run left in its own rings name callbacks of a process
// that is gone: they are passed over, never served.
void passOverStale(C14Vi* vi) {
  vi->respOutstanding = false;
  // The acquire load makes the ring contents written before this count visible to later reads.
  const uint32_t produced = __atomic_load_n(&vi->respFill, __ATOMIC_ACQUIRE);
  if (vi->respConsumed == produced) return;
  vi->respConsumed = produced;
  // Reports the skipped responses as consumed, so the ring's space counts as free again.
  C14Sys::pciWriteLongRing(vi->windowAddress + C14Vi::kResponseHead, produced);
}

// The provider's handle on a VI it loads: a VI object over the shared
// record (the owner's object is another, in its own process).
class LoaderVi : public C14Vi {
 public:
  using C14Vi::C14Vi;
  ~LoaderVi() override = default;
};

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "C14ViProv", 0); }
void error(duzaOstringstream& stream) { c14HandleSliceError(stream); }
void out(duzaOstringstream& stream) { c14HandleOut(stream); }

// Formats the number to text first, so a hex setting left on the stream cannot change how it
// prints. The buffer holds 15 digits, enough for 32-bit values.
struct Decimal {
  char text[16];
  explicit Decimal(uint64_t value) { std::snprintf(text, sizeof text, "%llu", (unsigned long long)value); }
};
duzaOstringstream& operator<<(duzaOstringstream& stream, const Decimal& value) { return stream << value.text; }

// Rounds down: 64 and 100 both give 6. The one caller passes 4 to 65535, which keeps the shift
// below the width of the type.
uint32_t log2Of(uint32_t value) {
  uint32_t log2 = 0;
  while ((value >> (log2 + 1)) != 0) ++log2;
  return log2;
}

// Each VI has a 32-byte block, so VI 5 starts 160 bytes past kCmpViBase.
Address cmpViAddress(vinum_t vinum) { return C14ViProv::kCmpViBase + 32 * Address(vinum); }

}  // namespace

// Forgets this process's view and lets go of the model's table without clearing it, so the next
// providerInitialize can still find the VIs recorded there.
void C14ViProv::reset() {
  s_vis = g_processVis;
  g_kept = nullptr;
  for (C14ViPVi& vi : g_processVis) vi = {};
  g_opened = g_initialized = false;
  g_mappedVis = 0;
  delete g_reader;
  g_reader = nullptr;
  s_provPid = 0;
  s_provVip = s_readVip = nullptr;
  s_readUseVi = false;
  s_cmpBaseSubEvent = 0;
  s_baseMbufs = 0;
  s_cmpRev = 0;
  s_irqReceived = false;
  s_debug = 0;
}

void C14ViProv::providerOpen() {
  if (g_opened) return;
  // Set before the work, so a nested call made during the opening returns at once.
  g_opened = true;
  C14Sys::open();
  providerInitialize();
}

void C14ViProv::providerInitialize() {
  if (g_initialized) return;
  g_initialized = true;
  // The order matters from here on: viNew needs the ring size, the bound table and the CMP
  // revision, and takeOver stamps s_provPid on the entries it takes.
  viConfigure(0);
  const ose::PROCESS previous = bindTable();
  s_cmpBaseSubEvent = Address(C14Sys::directReadLong(kSubEventBaseRegister));
  uint8_t revision[4];
  C14Sys::directRead(kCmpRevisionRegister, revision, 4);
  s_cmpRev = ose::get32(revision, 0);
  s_provPid = ose::current_process();
  // A previous pid of 0 means the table is new or no provider finished filling it, so there is
  // nothing to take over.
  if (previous == 0 || !takeOver(previous)) openOwnVis();
  // Written last: a process that ends before this leaves the earlier pid in place, and the next
  // provider judges the table by that one.
  if (g_kept != nullptr) g_kept->provPid = s_provPid;
}

// The table beside the slice's model (made there on its first use), else
// the process's; the provider that filled it last, 0 for none.
ose::PROCESS C14ViProv::bindTable() {
  hw::c14::C14Model* model = C14Sys::model();
  if (model == nullptr) return 0;
  uint8_t* area = hw::c14::c14_control_point_area(model);
  g_kept = std::launder(reinterpret_cast<Kept*>(area));
  // A new table has provPid 0, which sends providerInitialize to openOwnVis.
  if (g_kept->magic != kKeptMagic) {
    g_kept = new (area) Kept{};
    g_kept->magic = kKeptMagic;
  }
  s_vis = g_kept->vis;
  return g_kept->provPid;
}

// Looks at the model's area without binding or building the table, so it can be asked before the
// provider starts. 0 means no model, no table or no provider recorded.
ose::PROCESS C14ViProv::earlierProvider() {
  hw::c14::C14Model* model = C14Sys::model();
  if (model == nullptr) return 0;
  const auto* kept = std::launder(reinterpret_cast<const Kept*>(hw::c14::c14_control_point_area(model)));
  return kept->magic == kKeptMagic ? kept->provPid : 0;
}

// A fresh start: an empty table, then the provider's two VIs.
void C14ViProv::openOwnVis() {
  for (vinum_t n = 0; n < kVis; ++n) s_vis[n] = {};
  // The first open finds an empty table and so gets number 0; the read VI must come second to get
  // a number other than 0.
  s_provVip = C14Vi::open(C14ChipNum::DUZA, 0, false);
  s_readVip = C14Vi::open(C14ChipNum::DUZA, 0, false);
  if (g_kept != nullptr) g_kept->readVin = s_readVip != nullptr ? s_readVip->viIndex : 0;
}

// The VIs `previous` (a control point whose module died) left open stay
// open, their owners' as they are; its own become this process's. False,
// nothing taken, when it died before both of its own were open.
bool C14ViProv::takeOver(ose::PROCESS previous) {
  const vinum_t readVin = g_kept->readVin;
  // Both VIs must be open and still belong to the previous provider; otherwise the table does not
  // describe a finished start.
  if (!valid(0) || s_vis[0].owner != previous || readVin == 0 || !valid(readVin) || s_vis[readVin].owner != previous)
    return false;
  C14Vi* provVi = C14Vi::adopt(s_vis[0].vip);
  C14Vi* readVi = C14Vi::adopt(s_vis[readVin].vip);
  // Both adoptions are checked before any owner changes, so returning false leaves the table as it
  // was.
  if (provVi == nullptr || readVi == nullptr) return false;
  uint32_t kept = 0;
  for (vinum_t n = 0; n < kVis; ++n) {
    if (!s_vis[n].open) continue;
    ++kept;
    // Entries of other processes keep their pid, so those owners still pass ownerOk.
    if (s_vis[n].owner == previous) s_vis[n].owner = s_provPid;
  }
  s_provVip = provVi;
  s_readVip = readVi;
  passOverStale(s_provVip);
  passOverStale(s_readVip);
  // An interrupt the last run never acknowledged would keep the CMP from
  // raising the next.
  C14Sys::pciWriteLongRing(kPciInterruptControl, kPciInterruptClear);
  if (s_debug >= 1)
    out(line(__LINE__) << "Provider started again: " << Decimal(kept) << " VIs kept from pid" << Decimal(previous)
                       << "\n");
  return true;
}

void C14ViProv::viConfigure(uint32_t ringSize) {
  // A size of 0 asks for the variable viQSize, or 64 where that is not set.
  s_viRDuzaQSize = ringSize != 0 ? ringSize : C14Sys::varLong("viQSize", 64);
}

// Reports the request, shuts the named VI down if it is open and returns false, so callers can
// return its result directly. The shutdown hits the VI whoever owns it.
bool C14ViProv::illegal(ose::PROCESS pid, vinum_t vinum, int at) {
  error(line(at) << "%Error: "
                 << "Illegal Vi arguments: pid" << Decimal(pid) << "/" << ViName(vinum) << "\n");
  // The provider's own VI is never shut down for another's bad request.
  if (vinum != 0) viCloseFatal(pid, vinum);
  return false;
}

bool C14ViProv::ownerOk(ose::PROCESS pid, vinum_t vinum) {
  return valid(vinum) && (s_vis[vinum].owner == pid || pid == s_provPid);
}

// A complex with fewer VI windows than numbers (a smaller board, or the
// model of one) maps only the first ones: a number past them would open a VI
// without a window.
vinum_t C14ViProv::mappedVis() {
  if (g_mappedVis != 0) return g_mappedVis;
  // Number 0 is counted without a probe, and the result is a limit, not the last number: with
  // windows 0 to 15 mapped it is 16.
  vinum_t n = 1;
  while (n < kMaxVin && C14Sys::mapIOPage(0, kViWindows + Address(n) * kViWindowBytes, kViWindowBytes) != nullptr) ++n;
  // Without a complex nothing is mapped yet: counted again once there is one.
  if (C14Sys::model() != nullptr) g_mappedVis = n;
  return n;
}

// Number 0 goes to the first open, then 1, then the first free number from a random start. With
// limit 8, start 5 and 5 to 7 taken, the second loop searches again from 1. kMaxVin means none is
// free.
vinum_t C14ViProv::chooseNumber(Subscr subscriber) {
  if (!s_vis[0].open) {
    if (subscriber != 0)
      error(line(__LINE__) << "%Error: "
                           << "First VI open should be for provider VI.\n");
    return 0;
  }
  const vinum_t limit = mappedVis();
  vinum_t start = !s_vis[1].open ? 1 : C14Random::s_rand.rand(1, limit);
  for (vinum_t n = start; n < limit; ++n)
    if (!s_vis[n].open) return n;
  for (vinum_t n = 1; n < limit; ++n)
    if (!s_vis[n].open) return n;
  error(line(__LINE__) << "%Error: "
                       << "Out of VIs\n");
  return kMaxVin;
}

// Returns false when the CMP's block is not valid although the table has the VI open; regs is
// filled even then.
bool C14ViProv::readCmpVi(vinum_t vinum, CmpVi& regs, int at) {
  cmpRead(cmpViAddress(vinum), regs.bytes, CmpVi::kBytes);
  if (regs.getValid() != 0) return true;
  error(line(at) << "%Error: "
                 << "Cmp state for " << ViName(vinum) << " indicates invalid, but SW state indicates open\n");
  return false;
}

// Builds the VI in order: number, windows, shared region, table entry, record and ring, then the
// CMP's block. The two results are set at the very end, so once the arguments are accepted a
// failure shows as a null record.
void C14ViProv::viNew(ose::PROCESS pid, vinum_t vinum, C14ChipNum chip, Subscr subscriber, bool, C14ViRecord** vipOut,
                      uint32_t* sizeOut) {
  if (subscriber == 254 || vipOut == nullptr || sizeOut == nullptr) {
    illegal(pid, vinum, __LINE__);
    return;
  }
  *vipOut = nullptr;
  *sizeOut = 0;
  const vinum_t n = chooseNumber(subscriber);
  // Refuses the 0 that chooseNumber returns when a subscriber other than 0 asks before the
  // provider's VI exists.
  if (n >= kMaxVin || (n == 0 && subscriber != 0)) return;

  const Address windowAddress = kViWindows + Address(n) * kViWindowBytes;
  auto* window = static_cast<uint8_t*>(C14Sys::mapIOPage(subscriber, windowAddress, kViWindowBytes));
  C14Sys::mapIOPage(subscriber, kCaptureTriggerPage, 4096);

  const uint32_t q = s_viRDuzaQSize;
  if (q < 4 || q >= 65536) {
    error(line(__LINE__) << "%Error: "
                         << "Queue is badly sized\n");
    return;
  }
  // The CMP's ring holds 2^RDuzaQSize records: a size between powers of two
  // is taken as the power below, for the ring's mask and the CMP alike.
  const uint32_t log2 = log2Of(q);
  const uint32_t ringSize = 1u << log2;
  // Rounds up to whole 4096-byte pages; the 64 leaves room to align the ring. A sum of 5000 before
  // the 4095 is added becomes 8192. It is computed from q, which is at least ringSize, so the ring
  // fits.
  const uint32_t size = (kObjectBytes + kRecordBytes * q + 64 + 4095) & ~4095u;
  auto* region = static_cast<uint8_t*>(vipasupp_GetAndMapVISharedRegion(pid, n, size));
  if (region == nullptr) return;
  std::memset(region, 0, kObjectBytes);

  C14ViPVi& entry = s_vis[n];
  entry = {true, false, subscriber, pid, chip, reinterpret_cast<C14ViRecord*>(region), 0, 0, size};
  auto* record = new (region) C14ViRecord{};
  if (s_debug >= 8)
    out(line(__LINE__) << "vi MALLOC(" << static_cast<const void*>(region) << "-"
                       << static_cast<const void*>(region + size) << " l=" << Decimal(size) << "\n");

  // The ring starts at the first multiple of 64 bytes past the record.
  uint8_t* ring = region + ((kObjectBytes + 63) & ~63u);
  // The record and the CMP's block must get this same start value; head and tail then agree and
  // the ring begins empty at any count.
  const uint32_t start = C14Random::s_rand.rand(0, 0xFFFFFFFF);
  LoaderVi loader(record);
  loader.providerLoad(subscriber, n, window, windowAddress, ring, ringSize, start, s_cmpRev);
  entry.objectRegistration = loader.registerMem(record, kObjectBytes);
  entry.ringRegistration = loader.registerMem(ring, kRecordBytes * ringSize);
  C14Sys::dmaExpect(subscriber, ose::toWord32(ring), kRecordBytes * ringSize, false, false);
  C14Sys::dmaExpect(subscriber, ose::toWord32(&record->producer), 4, false, false);

  CmpVi regs{};
  cmpRead(cmpViAddress(n), regs.bytes, CmpVi::kBytes);
  // A block that is still valid belongs to a VI the CMP is serving, so it must not be overwritten.
  if (regs.getValid() != 0) {
    duzaOstringstream& stream = line(__LINE__) << "%Error: "
                                               << "Attempt to open VI HW thinks is already open\n\t";
    dumpRawBytes(stream, regs.bytes, CmpVi::kBytes, "\n\t", 16);
    error(stream << "\n");
    return;
  }
  // A tail left in the block from earlier use is kept. Without one the VI gets its own 64-byte
  // slot: VI 3 starts 192 bytes past s_baseMbufs. Head and tail are set equal, so nothing is
  // waiting.
  Address wait = regs.getRWaitTail();
  if (wait == 0) {
    if (s_baseMbufs == 0)
      error(line(__LINE__) << "%Error: "
                           << "Hmm, no baseMbufs set... Perhaps booting was a different process scope?\n");
    wait = s_baseMbufs + 64 * Address(n);
  }
  CmpVi block{};
  block.setRDuzaQSize(log2);
  block.setChip(uint32_t(chip));
  block.setSubscr(subscriber);
  block.setRWaitHead(uint32_t(wait));
  block.setRWaitTail(uint32_t(wait));
  block.setRDuzaQHead(start);
  block.setRDuzaQTail(start);
  block.setRDuzaQBase(ose::toWord32(ring));
  block.setRDuzaQTailP(ose::toWord32(&record->producer));
  // The whole block is written while still marked invalid, and again with Valid set, so the CMP
  // does not see a valid block with fields missing.
  C14Sys::directWrite(cmpViAddress(n), block.bytes, CmpVi::kBytes);
  block.setValid(1);
  C14Sys::pciWrite(cmpViAddress(n), block.bytes, CmpVi::kBytes);
  cmpReadBarrier();

  if (s_debug >= 1) out(line(__LINE__) << ViName(n) << ": Created for pid" << Decimal(pid) << "\n");
  char name[24];
  std::snprintf(name, sizeof name, "M_DuzaVi%03x_Que", n);
  C14Acc::memInfo(ose::toWord32(ring), kRecordBytes * ringSize, name);
  std::snprintf(name, sizeof name, "M_DuzaVi%03x_Tail", n);
  C14Acc::memInfo(ose::toWord32(&record->producer), 4, name);
  *vipOut = record;
  *sizeOut = size;
}

// Called again until it returns false; viCloseFinal is the step after that. Where out is given, it
// gets the same answer as 1 or 0.
bool C14ViProv::viCloseDrain(ose::PROCESS pid, vinum_t vinum, uint8_t* out) {
  if (!ownerOk(pid, vinum)) return illegal(pid, vinum, __LINE__);
  bool remaining = viCloseShutdown(vinum);
  if (out != nullptr) *out = remaining ? 1 : 0;
  return remaining;
}

// Returns true while messages for the VI remain. Calls after the first leave the shutdown bit
// alone and just measure again. Process checks are up to the caller.
bool C14ViProv::viCloseShutdown(vinum_t vinum) {
  if (!valid(vinum)) return false;
  if (vinum == 0) {
    error(line(__LINE__) << "%Error: "
                         << "Asked to shutdown provider!\n");
    return false;
  }
  C14ViPVi& entry = s_vis[vinum];
  const bool first = !entry.shutDown;
  if (s_debug >= 1)
    out(line(__LINE__) << ViName(vinum) << (first ? ": Entering SHUTDOWN state\n" : ": Already in SHUTDOWN state\n"));
  entry.shutDown = true;
  CmpVi regs{};
  if (!readCmpVi(vinum, regs, __LINE__)) return false;
  if (first) {
    regs.setShutdown(1);
    // Writes the first word alone, the one with the Shutdown bit, so the queue positions in the
    // later words are not overwritten with old values.
    C14Sys::pciWrite(cmpViAddress(vinum), regs.bytes, 4);
    cmpReadBarrier();
  }
  const uint32_t inFlight = regs.getFlightCnt();
  // The subtraction is unsigned and so survives wrapping: head 8 and tail 0xFFFFFFF8 are 16 apart,
  // which counts as 4.
  const uint32_t inCmp = (regs.getRWaitHead() - regs.getRWaitTail()) / 4;
  const uint32_t head = regs.getRDuzaQHead();
  const uint32_t tail = regs.getRDuzaQTail();
  const uint32_t inDuza = entry.vip->consumer == tail ? 0 : (head - tail) / 4;
  const bool remaining = inFlight != 0 || inCmp != 0 || inDuza != 0;
  if (!remaining) return false;
  if (s_debug >= 1)
    out(line(__LINE__) << ViName(vinum) << ":   Messages to drop (approx): " << Decimal(inFlight) << " in Flight, "
                       << Decimal(inCmp) << " in Cmp, " << Decimal(inDuza) << " in Duza\n");
  // Moves the VI's response head up to the CMP's, which drops what the owner has not read. The
  // caller must ask again to learn whether more arrived.
  C14Sys::pciWriteLongRing(kViWindows + Address(vinum) * kViWindowBytes + C14Vi::kResponseHead, head);
  return true;
}

// Shuts down without an owner check and frees nothing; the entry stays open until viCloseFinal.
bool C14ViProv::viCloseFatal(ose::PROCESS, vinum_t vinum) { return viCloseShutdown(vinum); }

void C14ViProv::viCloseFinal(ose::PROCESS pid, vinum_t vinum) {
  if (!ownerOk(pid, vinum)) {
    illegal(pid, vinum, __LINE__);
    return;
  }
  viCloseFinal(vinum);
}

// The unchecked form: it neither checks the owner nor waits for messages, so the drain must be
// done by now.
void C14ViProv::viCloseFinal(vinum_t vinum) {
  if (!valid(vinum)) return;
  C14ViPVi& entry = s_vis[vinum];
  if (s_debug >= 1) out(line(__LINE__) << ViName(vinum) << ": Entering CLOSED state\n");
  // Sub-events naming this VI go to VI 0 while the region still exists, so later events are not
  // addressed to a freed VI.
  eventResetDeadVi(entry.chip, entry.subscriber, vinum, 0);
  std::memset(static_cast<void*>(entry.vip), 0, kObjectBytes);
  vipasupp_FreeVISharedRegion(vinum, entry.vip);
  CmpVi regs{};
  if (readCmpVi(vinum, regs, __LINE__)) {
    regs.setValid(0);
    regs.setShutdown(1);
    C14Sys::directWrite(cmpViAddress(vinum), regs.bytes, 4);
    cmpReadBarrier();
  }
  entry.owner = 0;
  // Makes the number free for chooseNumber; shutDown stays true until viNew rewrites the whole
  // entry.
  entry.open = false;
  entry.shutDown = true;
  entry.vip = nullptr;
}

// The VIs are shut down but not freed, so their entries stay open and pidHasVi still answers true
// for this pid.
void C14ViProv::processEnded(ose::PROCESS pid) {
  for (vinum_t n = 0; n < kVis; ++n)
    if (s_vis[n].open && s_vis[n].owner == pid) viCloseFatal(pid, n);
}

bool C14ViProv::pidHasVi(ose::PROCESS pid) {
  for (vinum_t n = 0; n < kVis; ++n)
    if (s_vis[n].open && s_vis[n].owner == pid) return true;
  return false;
}

ose::PROCESS C14ViProv::vinToPid(vinum_t vinum) { return vinum < kVis ? s_vis[vinum].owner : 0; }

// Returns 0 both for a refused request and for a failed registration.
uint32_t C14ViProv::registerMem(ose::PROCESS pid, vinum_t vinum, const void* pointer, uint32_t bytes) {
  if (s_debug >= 6)
    out(line(__LINE__) << "registerMem: pid=" << Decimal(pid) << "/" << ViName(vinum) << " addr=" << pointer
                       << " length=" << Decimal(bytes) << "\n");
  if (!ownerOk(pid, vinum) || pointer == nullptr || bytes == 0) return illegal(pid, vinum, __LINE__);
  // Sign-extends the 32-bit address: 0x80001000 becomes 0xFFFFFFFF80001000 before it is converted
  // to Address.
  const auto address = Address(int64_t(int32_t(ose::toWord32(pointer))));
  const int result = C14Sys::dmaRegister(s_vis[vinum].subscriber, address, bytes);
  if (result == 0)
    error(line(__LINE__) << "%Error: "
                         << "Register failed: pid" << Decimal(pid) << "/" << ViName(vinum) << "\n");
  return uint32_t(result);
}

void C14ViProv::eventSetCallback(ose::PROCESS pid, vinum_t vinum, uint32_t code, uint32_t callback, uint32_t arg) {
  if (!ownerOk(pid, vinum)) {
    illegal(pid, vinum, __LINE__);
    return;
  }
  const C14ViPVi& entry = s_vis[vinum];
  // A callback of 0 removes the registration by pointing the sub-event at VI 0. Sub-events belong
  // to a chip and subscriber, so VIs sharing both replace each other's callback for a code.
  if (callback == 0)
    eventSetCallbackSubscr(entry.chip, entry.subscriber, 0, code, 0, 0);
  else
    eventSetCallbackSubscr(entry.chip, entry.subscriber, vinum, code, callback, arg);
  cmpReadBarrier();
}

Address C14ViProv::eventAddr(C14ChipNum chip, Subscr subscriber, uint32_t code) {
  // Groups 0 to 255 are DUZA's subscribers and the other chips' follow: subscriber 3 is group 3 on
  // DUZA and 259 elsewhere.
  const Address group = Address(subscriber) + (chip != C14ChipNum::DUZA ? 256 : 0);
  return s_cmpBaseSubEvent + (Address(code) + group * kSubEventsPerGroup) * 16;
}

void C14ViProv::eventSetCallbackSubscr(C14ChipNum chip, Subscr subscriber, vinum_t vinum, uint32_t code,
                                       uint32_t callback, uint32_t arg) {
  uint8_t subEvent[16] = {};
  ose::put32(subEvent, 0, vinum & 0x3FF);
  ose::put32(subEvent, 4, callback);
  ose::put32(subEvent, 8, arg);
  // The mask keeps the code inside its group, which relies on kSubEventsPerGroup being a power of
  // two.
  C14Sys::directWrite(eventAddr(chip, subscriber, code & (kSubEventsPerGroup - 1)), subEvent, 16);
}

void C14ViProv::eventResetDeadVi(C14ChipNum chip, Subscr subscriber, vinum_t dead, vinum_t replacement) {
  uint8_t table[kSubEventsPerGroup * 16];
  const Address base = eventAddr(chip, subscriber, 0);
  cmpRead(base, table, sizeof table);
  bool changed = false;
  for (uint32_t code = 0; code < kSubEventsPerGroup; ++code) {
    uint8_t* subEvent = table + 16 * code;
    // The low 10 bits of word 0 hold the VI number. A dead number of 0 matches every sub-event,
    // which resets the whole group.
    if (dead != 0 && (ose::get32(subEvent, 0) & 0x3FF) != dead) continue;
    std::memset(subEvent, 0, 16);
    ose::put32(subEvent, 0, replacement & 0x3FF);
    changed = true;
    if (s_debug >= 9) out(line(__LINE__) << ViName(dead) << ": eventReset for " << C14CmdCode::ascii(code) << "\n");
  }
  if (changed) C14Sys::directWrite(base, table, sizeof table);
}

void C14ViProv::interrupt() {
  if (s_debug >= 1) out(line(__LINE__) << "*PCI VI INTERRUPT (Ignored)\n");
  s_irqReceived = true;
  C14Sys::pciWriteLongRing(kPciInterruptControl, kPciInterruptClear);
  // The read back pushes the posted PCI write out to the device before the handler returns.
  static_cast<void>(C14Sys::pciReadLong(kPciInterruptControl));
}

bool C14ViProv::interruptMsgPend(vinum_t vinum) {
  return valid(vinum) && !s_vis[vinum].shutDown && s_vis[vinum].vip->interruptPending;
}

// At most one interrupt message may be pending per VI; a second is reported and dropped, and one
// for a VI in shutdown is dropped silently.
void C14ViProv::setInterruptMsgPend(vinum_t vinum) {
  if (!valid(vinum)) {
    error(line(__LINE__) << "%Error: "
                         << "Interrupt to non-open VI\n");
    return;
  }
  if (s_vis[vinum].shutDown) return;
  if (s_vis[vinum].vip->interruptPending) {
    error(line(__LINE__) << "%Error: "
                         << "Interrupt with one already pending to VI\n");
    return;
  }
  s_vis[vinum].vip->interruptPending = true;
}

// Finds a further VI of the provider's own, neither VI 0 nor the read VI, for this chip and
// subscriber, so that it can be used again after a takeover. Null when there is none or its
// adoption fails.
C14Vi* C14ViProv::keptOwnVi(C14ChipNum chip, Subscr subscriber) {
  if (g_kept == nullptr || s_provVip == nullptr || s_readVip == nullptr) return nullptr;
  for (vinum_t n = 1; n < kVis; ++n) {
    const C14ViPVi& vi = s_vis[n];
    if (vi.open && !vi.shutDown && vi.owner == s_provPid && n != s_readVip->viIndex && vi.chip == chip &&
        vi.subscriber == subscriber) {
      C14Vi* own = C14Vi::adopt(vi.vip);
      if (own != nullptr) passOverStale(own);
      return own;
    }
  }
  return nullptr;
}

void C14ViProv::setComplexBooted() {
  if (s_debug >= 1) out(line(__LINE__) << "Complex booted, Cmp switching to VI Access\n");
  s_readUseVi = true;
}

// On the error path the buffer is left untouched, so a block the caller zeroed reads as not valid.
void C14ViProv::cmpRead(Address address, void* buffer, uint32_t bytes) {
  if (!s_readUseVi) {
    C14Sys::directRead(address, buffer, bytes);
    return;
  }
  if (s_readVip == nullptr) {
    error(line(__LINE__) << "%Error: "
                         << "Reading via VI (post boot) before read VI was created\n");
    return;
  }
  // The reader is tied to one VI and must be rebuilt when the read VI has changed.
  if (g_reader == nullptr || g_reader->vi() != s_readVip) {
    delete g_reader;
    g_reader = new C14AccVi(s_readVip);
    g_reader->smallReads = true;
  }
  g_reader->readManyTimes(address, static_cast<uint8_t*>(buffer), bytes, 1);
}

// Reads a register just for the effect of the read, which follows the earlier writes to the CMP;
// the value is thrown away.
void C14ViProv::cmpReadBarrier() {
  uint8_t word[4];
  if (s_readUseVi)
    cmpRead(kCmpRevisionRegister, word, 4);
  else
    C14Sys::pciRead(kCmpRevisionRegister, word, 4);
}

}  // namespace duza
