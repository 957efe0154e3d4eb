// A process of the slice's card for the capture box test: it opens a VI
// from the card's C14M over the signal binding, writes a mark into DLE
// memory, and has the bring-up capture the complex through that VI to the
// remote print process of card 0 (C14Boot::captureChun, the sink of the
// chunnel), then closes the VI and writes the outcome to /ftl0/capbox.log.
// The control point's debug shell, which triggers captures in the real
// system, is not built yet.

#include <string>

#include "box_user.h"
#include "duza/system/c14acc.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14vi.h"
#include "duza/system/c14vi_prov_call.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

constexpr uint32_t kMarkOffset = 0x60000;  // away from the blocks and the fast path's memory
constexpr uint32_t kMark[] = {0xC14CA97E, 0x0B0E0C0D, 0x12345678, 0x9ABCDEF0};

void log(const std::string& line) { helm::test::logLine("/ftl0/capbox.log", line); }

void capuser_main(int, char**) {
  duza::c14ViSetProvider(&duza::C14ViProvCall::kBinding);
  helm::test::awaitC14m();
  duza::C14Vi* vi = duza::C14Vi::open(duza::C14ChipNum::DLE, 4, false);
  if (vi == nullptr) {
    log("no VI");
  } else {
    log("opened vi " + std::to_string(vi->viIndex));
    auto* mark = static_cast<uint8_t*>(ose::arena::alloc(sizeof kMark));
    for (uint32_t i = 0; i < 4; ++i) ose::put32(mark, 4 * i, kMark[i]);
    {
      duza::C14Acc acc(vi);
      acc.write(duza::Address(2) << 36 | kMarkOffset, mark, sizeof kMark);
      log("marked");
      duza::C14Boot::captureChun(&acc, 0);
    }
    ose::arena::free(mark);
    vi->close();
    log("captured");
  }
  helm::test::idle();
}

}  // namespace

VAZI_POCDEF(capuser_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x90, "CAPUSER", "1.0", 0, capuser_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p.%s");
