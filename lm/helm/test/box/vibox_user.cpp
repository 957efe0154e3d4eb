// A forwarding process of its own for the VI provider's box test: started on
// the slice's card, it opens a VI from the card's C14M over the signal
// binding, writes 64 KiB into DLE memory through it and reads them back,
// compares both with what the slice's complex holds, closes the VI and
// writes the outcome to /ftl0/vibox.log.

#include <cstring>
#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/c14vi.h"
#include "duza/system/c14vi_prov_call.h"
#include "hw/c14/c14.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

constexpr uint32_t kBytes = 64 * 1024;
// Away from the DLE memory the card's fast path may use at the bottom.
constexpr uint32_t kDleOffset = 0x40000;

void log(const std::string& line) {
  int fd = ose::open("/ftl0/vibox.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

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

void viuser_main(int, char**) {
  duza::c14ViSetProvider(&duza::C14ViProvCall::kBinding);
  duza::C14Vi* vi = duza::C14Vi::open(duza::C14ChipNum::DLE, 4, false);
  if (vi == nullptr) {
    log("no VI");
  } else {
    log("opened vi " + std::to_string(vi->viIndex));
    log(useDleMemory(vi));
    vi->close();
    log("closed");
  }
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace

VAZI_POCDEF(viuser_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x90, "VIUSER", "1.0", 0, viuser_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p.%s");
