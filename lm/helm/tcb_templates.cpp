// The stand-in's TCB templates: allocation 0x807, release 0x808, the
// grant 0x835 to the owner of the requesting VI.
#include "tcb_templates.h"

#include <string>

#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "ose/bytes.h"

namespace helm {
namespace {

// The live owner of VI `vinum` (open, not shut down), else 0.
ose::PROCESS ownerOf(uint32_t vinum) {
  if (!duza::C14ViProv::valid(vinum)) return 0;
  const duza::C14ViPVi& vi = duza::C14ViProv::entry(vinum);
  // A VI that is shut down counts as ownerless, so reclaim() finds a mismatch with the recorded
  // owner and takes its templates back.
  return vi.shutDown ? 0 : vi.owner;
}

void dropped(ose::SIGNAL** sig, const std::string& why) {
  duza::utilLine(__FILE__, __LINE__, "C14M", 0) << "TCB template request 0x" << ose::get32(*sig, 0) << " from pid 0x"
                                                << ose::sender(sig) << " " << why.c_str() << ": dropped\n";
  duza::c14HandleOut(duza::oOut);
  ose::free_buf(sig);
}

// Fills the 28 bytes after the signal number at offset 0: six words at offsets 4 to 24.
void sendGrant(ose::PROCESS to, uint32_t status, uint32_t tag, uint32_t handle, uint32_t sessionId) {
  ose::SIGNAL* grant = ose::alloc(TcbTemplates::kGrantBytes, TcbTemplates::kGrant);
  ose::put32(grant, 4, 1);
  ose::put32(grant, 8, status);
  ose::put32(grant, 12, tag);
  ose::put32(grant, 16, handle);
  ose::put32(grant, 20, sessionId);
  ose::put32(grant, 24, 0);  // the default row: the stand-in installs none
  ose::send(&grant, to);
}

}  // namespace

TcbTemplates::TcbTemplates() {
  for (uint32_t handle = 0; handle < kTemplates; ++handle) free_.push_back(handle);
}

// True means the signal is consumed, dropped requests included, so the caller must not use it
// afterwards.
bool TcbTemplates::serve(ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  if (number != kAlloc && number != kFree) return false;
  // Both handlers read words up to offset 16, which need all 20 bytes.
  if (ose::sigsize(sig) < kRequestBytes) {
    dropped(sig, "too short");
  } else if (number == kAlloc) {
    allocate(sig);
  } else {
    release(sig);
  }
  return true;
}

void TcbTemplates::allocate(ose::SIGNAL** sig) {
  const uint32_t tag = ose::get32(*sig, 8), vinum = ose::get32(*sig, 12);
  const ose::PROCESS from = ose::sender(sig);
  if (ownerOf(vinum) != from) {
    dropped(sig, "for VI " + std::to_string(vinum) + ", which it does not own");
    return;
  }
  ose::free_buf(sig);
  // Reclaiming happens only here, so inUse() counts the templates of ended owners until the next
  // valid allocation.
  reclaim();
  if (free_.empty()) {
    // An empty pool is still answered, with handle ~0u and session 0.
    sendGrant(from, kExhausted, tag, ~0u, 0);
    return;
  }
  const uint32_t handle = free_.front();
  free_.pop_front();
  entries_[handle] = {true, vinum, from};
  // Handle 5, for example, is granted with session id 0xFF005.
  sendGrant(from, kGranted, tag, handle, kSessionIdOffset + handle);
}

void TcbTemplates::release(ose::SIGNAL** sig) {
  const uint32_t handle = ose::get32(*sig, 12), vinum = ose::get32(*sig, 16);
  const ose::PROCESS from = ose::sender(sig);
  // The range test must come first, as it guards the indexing. The taken test stops a second
  // release from queueing the handle twice.
  if (handle >= kTemplates || !entries_[handle].taken || entries_[handle].vi != vinum ||
      entries_[handle].owner != from) {
    dropped(sig, "for template " + std::to_string(handle) + ", which is not its VI's");
    return;
  }
  ose::free_buf(sig);
  giveBack(handle);
}

void TcbTemplates::reclaim() {
  for (uint32_t handle = 0; handle < kTemplates; ++handle) {
    const Entry& entry = entries_[handle];
    // A VI number that has passed to another process also fails this comparison, so the former
    // owner's template is freed.
    if (entry.taken && ownerOf(entry.vi) != entry.owner) giveBack(handle);
  }
}

// Call only for a taken handle: a duplicate in free_ would grant one template to two requesters.
// Queued at the back, it is reused after those already free.
void TcbTemplates::giveBack(uint32_t handle) {
  entries_[handle] = Entry{};
  free_.push_back(handle);
}

}  // namespace helm
