// A forwarding process of its own for the VI provider's box test: started on
// the slice's card, it opens a VI from the card's C14M over the signal
// binding, writes 64 KiB into DLE memory through it and reads them back,
// compares both with what the slice's complex holds (again after a restart
// of C14M when asked), closes the VI, asks
// C14M for its subscriber's policy-memory block and gives it back, and
// writes the outcomes to /ftl0/vibox.log.

#include <cstring>
#include <string>

#include "box_user.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14vi.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/util/oasputil.h"
#include "hw/c14/c14.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

constexpr uint32_t kBytes = 64 * 1024;
// Away from the DLE memory the card's fast path may use at the bottom.
constexpr uint32_t kDleOffset = 0x40000;

void log(const std::string& line) { helm::test::logLine("/ftl0/vibox.log", line); }

// The 64 KiB written through the VI and read back; the outcome's line.
std::string useDleMemory(duza::C14Vi* vi) {
  auto* out = static_cast<uint8_t*>(ose::arena::alloc(kBytes));
  auto* in = static_cast<uint8_t*>(ose::arena::alloc(kBytes));
  for (uint32_t i = 0; i < kBytes; ++i) out[i] = uint8_t(i * 7 + 3);
  std::memset(in, 0, kBytes);
  vi->registerMem(out, kBytes);
  vi->registerMem(in, kBytes);
  const duza::Address dle = duza::Address(2) << 36 | kDleOffset;
  {
    duza::C14Acc acc(vi);
    for (uint32_t at = 0; at < kBytes; at += duza::C14AccVi::kMaxWrite)
      acc.write(dle + at, out + at, duza::C14AccVi::kMaxWrite);
    acc.read(dle, in, kBytes);
  }
  hw::c14::C14Model* slice = hw::c14::c14_card_model();
  const bool readBack = std::memcmp(in, out, kBytes) == 0;
  const bool onSlice = slice != nullptr && std::memcmp(hw::c14::c14_dle_memory(slice) + kDleOffset, out, kBytes) == 0;
  ose::arena::free(out);
  ose::arena::free(in);
  return std::string("read back ") + (readBack ? "equal" : "different") + ", on the slice " +
         (onSlice ? "equal" : "different");
}

// A block request to the card's C14M for subscriber 4 (the start's), and
// its answer's words from byte 12 ("no answer" when none came).
std::string askForBlock(ose::SIGSELECT number, ose::OSBUFSIZE bytes, uint32_t size) {
  char name[32];
  duza::oasputil_formProcessName_slot(name, sizeof name, "C14M", int(duza::oasputil_GetSlotId()));
  ose::PROCESS c14m = 0;
  if (!ose::hunt(name, 0, &c14m, nullptr)) return "no C14M";
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, 4);
  if (number == duza::vi_signals::kAllocSBlock) ose::put32(sig, 16, size);
  ose::send(&sig, c14m);
  const ose::SIGSELECT sel[] = {1, number + 1};
  ose::SIGNAL* answer = ose::receive_from(10000, sel, c14m);
  if (answer == nullptr) return "no answer";
  std::string words;
  for (uint32_t at = 12; at + 4 <= ose::sigsize(&answer); at += 4)
    words += (words.empty() ? "" : " ") + std::to_string(ose::get32(answer, at));
  ose::free_buf(&answer);
  return words;
}

// Started with the word "restart", it uses its VI once more after the
// card's C14M ended and its module started again, and closes it through
// the new one.
void viuser_main(int argc, char** argv) {
  duza::c14ViSetProvider(&duza::C14ViProvCall::kBinding);
  const ose::PROCESS c14m = helm::test::awaitC14m();
  duza::C14Vi* vi = duza::C14Vi::open(duza::C14ChipNum::DLE, 4, false);
  if (vi == nullptr) {
    log("no VI");
  } else {
    log("opened vi " + std::to_string(vi->viIndex));
    log(useDleMemory(vi));
    // The block is asked for while the VI is open: C14M serves only a
    // process that owns a VI of the subscriber.
    log("block " + askForBlock(duza::vi_signals::kAllocSBlock, duza::vi_signals::kAllocSBlockBytes, 0x40000));
    log("freed " + askForBlock(duza::vi_signals::kFreeSBlock, duza::vi_signals::kFreeSBlockBytes, 0));
    if (argc > 4 && std::string(argv[4]) == "restart") {
      log("waiting for C14M to end");
      helm::test::awaitEnd(c14m);
      helm::test::awaitC14m();
      log("after the restart: " + useDleMemory(vi));
    }
    vi->close();
    log("closed");
  }
  helm::test::idle();
}

}  // namespace

VAZI_POCDEF(viuser_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x90, "VIUSER", "1.0", 0, viuser_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p.%s");
