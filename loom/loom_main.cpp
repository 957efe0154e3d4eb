// The process "loom": the list of the FPGA images the module carries.

#include <cstring>

#include "loom/loom.h"
#include "loom/loom_signals.h"
#include "loom/loom_store.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"

namespace loom {
namespace {

constexpr ose::OSTIME kPauseBeforeEnd = 1000;

// The store's copy in the box arena, made once per slice of the module: a
// requester in another module reads the images at the reply's addresses, so
// they must lie in the memory every module maps. Null when the slice has no
// room for it.
const uint8_t* store_in_arena() {
  static const uint8_t* copy = nullptr;
  static uint32_t generation = 0;
  if (copy && generation == ose::arena::slice_generation()) return copy;
  auto* pages = static_cast<uint8_t*>(ose::arena::alloc_pages(kStoreBytes));
  if (pages)
    std::memcpy(pages, fpga_hole, kStoreBytes);
  else
    utils::dbgprintf("FPGA Loader: no room in the arena for the %u-byte image store\n", unsigned(kStoreBytes));
  copy = pages;
  generation = ose::arena::slice_generation();
  return copy;
}

const utils::dispatch_map_s kMap[] = {{LOOM_GET_LIST_SIG, handle_loom_get_list_sig}};

// Ends the process (killing oneself does not return).
void end_for(uint32_t status) {
  loadmod::genevent(&flevt_dispatch_error, int(status));
  utils::dbgprintf("FPGA Loader: Cannot initialize dispatch library, status = %d\n", int(status));
  ose::delay(kPauseBeforeEnd);
  ose::kill_proc(ose::current_process());
}

}  // namespace

int handle_loom_get_list_sig(ose::SIGNAL* sig, uint32_t user) {
  ose::SIGNAL* reply = ose::alloc(list_reply::kReplyBytes, LOOM_LIST_SIG);
  auto* bytes = reinterpret_cast<uint8_t*>(reply);
  // Every byte after the number is set: no stale pool bytes leave the module.
  std::memset(bytes + 4, 0, list_reply::kReplyBytes - 4);
  if (user != 0) list_images(ose::fromWord32<const uint8_t>(user), kStoreBytes, bytes);
  ose::send(&reply, ose::sender(&sig));
  return 0;
}

void loom_main(int /*argc*/, char** /*argv*/) {
  loadmod::genevent(&flevt_started);
  const uint8_t* store = store_in_arena();
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t registration = 0;
  uint32_t status = utils::dispatch_Init(&dispatcher);
  if (status == utils::DISPATCH_DONE)
    status = utils::dispatch_Register(dispatcher, kMap, 1, &registration, store ? ose::toWord32(store) : 0);
  if (status != utils::DISPATCH_DONE) return end_for(status);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (utils::dispatch_Offer(dispatcher, &sig)) continue;
    utils::dbgprintf("FPGA Loader: signal 0x%x from 0x%x freed unanswered\n", unsigned(ose::get32(sig, 0)),
                     unsigned(ose::sender(&sig)));
    ose::free_buf(&sig);
  }
}

}  // namespace loom
