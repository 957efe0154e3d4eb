// The board's epilog: its name, and on the boards that carry a Galileo
// system controller the check of the controller's SDRAM ECC registers.
#include <cstdint>

#include "bryle_spec_class_vregs.h"
#include "c14boot_text.h"
#include "duza/system/util/util_line.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"

namespace duza {
namespace {

constexpr const char* kBootBoardUnit = "hw/api/C14BootBoard";

// The printed name of a board type ("?" and the number for one without).
const char* boardName(uint32_t type) {
  switch (type) {
    case 0: return "UNKNOWN";
    case 2: return "KOVAL";
    case 8: return "BRYLE";
    case 9: return "C14SIM";
    case 11: return "QUESSA";
    default: return sform("?%u", type);
  }
}

// The boards with the Galileo controller.
bool hasGalileo(uint32_t type) { return type == 8 || type == 11; }

// A Galileo register, read at its address.
template <class R>
R galileo() {
  return R(C14Sys::pciReadLong(R::kOffset));
}

}  // namespace

void C14BootBoard::epilog(C14Acc*) {
  const uint32_t board = C14Sys::getBoardType();
  if (C14Boot::at(1)) c14HandleOut(bootLine(__LINE__, kBootBoardUnit) << " Epilog Board: " << boardName(board) << "\n");
  if (!hasGalileo(board)) return;
  const auto count = galileo<R_GalileoSdEccCount>();
  const auto address = galileo<R_GalileoSdErrAddr>();
  if (count.getCount() == 0 && address.getErrType() == 0) return;
  const auto dataHi = galileo<R_GalileoSdErrDataHi>();
  const auto dataLo = galileo<R_GalileoSdErrDataLo>();
  const auto received = galileo<R_GalileoSdRecEcc>();
  const auto calculated = galileo<R_GalileoSdCalcEcc>();
  c14HandleSliceWarn(bootLine(__LINE__, kBootBoardUnit)
                     << oHex << "%Warning: "
                     << "Galileo ECC errors detected @ " << sform("%02x", 0u) << sform("%08x", address.word(0))
                     << "\n\tR_GalileoSdEccCount: " << count.dump(", ") << "\n\tR_GalileoSdErrAddr: "
                     << address.dump(", ") << "\n\tR_GalileoSdErrDataHi: " << dataHi.dump(", ")
                     << "\n\tR_GalileoSdErrDataLo: " << dataLo.dump(", ") << "\n\tR_GalileoSdRecEcc: "
                     << received.dump(", ") << "\n\tR_GalileoSdCalcEcc: " << calculated.dump(", ") << "\n");
}

}  // namespace duza
