// The module's C14 platform layer.
#include "duza/system/c14sys.h"

namespace duza {
namespace {

C14Sys::Platform* installed = nullptr;

}  // namespace

bool C14Sys::chipPresent(C14ChipNum chip) { return installed != nullptr && installed->chipPresent(chip); }

void C14Sys::capTrigger() {
  if (installed != nullptr) installed->capTrigger();
}

C14Sys::Platform* C14Sys::install(Platform* platform) {
  Platform* previous = installed;
  installed = platform;
  return previous;
}

}  // namespace duza
