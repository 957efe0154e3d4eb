// The board layer's BIOS entries.

#include "board/board_bios.h"

#include <memory>

#include "appmgr/dump_signals.h"
#include "board/devices.h"
#include "board/dump_store.h"
#include "ose/arena.h"
#include "ose/services.h"

namespace board {

void install_board_bios(uint32_t ring, const std::string& root) {
  // new_dbgprintf(0, where): stores the ring's address through `where`.
  ose::bios_install("new_dbgprintf", [ring](ose::OSADDRESS operation, ose::OSADDRESS where, ose::OSADDRESS,
                                             ose::OSADDRESS) -> ose::OSADDRESS {
    if (operation != 0 || !where) return 0;
    *reinterpret_cast<void**>(where) = ose::fromWord32(ring);
    return 1;
  });

  auto store = std::make_shared<DumpStore>(root);
  ose::bios_install("DMP_PROC", [store](ose::OSADDRESS operation, ose::OSADDRESS a, ose::OSADDRESS b,
                                        ose::OSADDRESS c) -> ose::OSADDRESS {
    auto section = uint32_t(a);
    switch (operation) {
      case appmgr::DMP_PROC_OPEN: return store->open(section);
      case appmgr::DMP_PROC_CLOSE: return store->close(section);
      case appmgr::DMP_PROC_CLEAR: return store->clear(section);
      case appmgr::DMP_PROC_WRITE: return b && !c ? appmgr::DUMP_BAD_REQUEST : store->write(section, reinterpret_cast<const void*>(c), b);
      case appmgr::DMP_PROC_SIZES:
        if (!a) return appmgr::DUMP_BAD_REQUEST;
        store->sizes(*reinterpret_cast<uint32_t(*)[appmgr::kDumpSections]>(a));
        return appmgr::DUMP_OK;
      default: return appmgr::DUMP_BAD_REQUEST;
    }
  });

  ose::bios_install("DMP_SECT", [](ose::OSADDRESS operation, ose::OSADDRESS section, ose::OSADDRESS,
                                   ose::OSADDRESS) -> ose::OSADDRESS {
    return operation == appmgr::DMP_SECT_REQUEST && section < appmgr::kDumpSections ? appmgr::DUMP_OK : appmgr::DUMP_BAD_SECTION;
  });

  install_rootbios();
}

}  // namespace board
