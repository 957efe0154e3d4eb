// The board layer's BIOS entries.

#include "board/board_bios.h"

#include <memory>

#include "appmgr/signals/dump_signals.h"
#include "appmgr/signals/pool_info.h"
#include "board/devices.h"
#include "board/dump_store.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"

namespace board {

namespace {

namespace pool = appmgr::pool_info;

// kos_pool_info(request): a buffer of the requested size from the calling
// process's own pool, which becomes the caller's: +16 nonzero and +20 its
// address; +16 zero when the pool is exhausted (a refusal, never an error).
// Returns 1 when it answered; 0, touching nothing, for a null request, another
// code than 1, or a request made for another process than the caller (the
// caller then allocates from the OS).
ose::OSADDRESS kos_pool_info(ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  auto* request = reinterpret_cast<uint8_t*>(address);
  if (!request || ose::get32(request, pool::kCode) != pool::kAllocate ||
      ose::get32(request, pool::kCaller) != ose::current_process())
    return 0;
  ose::SIGNAL* sig = ose::alloc_or_null(ose::get32(request, pool::kSize), 0);
  ose::put32(request, pool::kGiven, sig ? 1 : 0);
  ose::put32(request, pool::kBuffer, sig ? ose::toWord32(sig) : 0);
  return 1;
}

}  // namespace

void install_board_bios(uint32_t ring, const std::string& root) {
  ose::bios_install("kos_pool_info", kos_pool_info);

  // new_dbgprintf(0, where): stores the ring's address through `where`.
  ose::bios_install(
      "new_dbgprintf",
      [ring](ose::OSADDRESS operation, ose::OSADDRESS where, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
        if (operation != 0 || !where) return 0;
        *reinterpret_cast<void**>(where) = ose::fromWord32(ring);
        return 1;
      });

  auto store = std::make_shared<DumpStore>(root);
  ose::bios_install(
      "DMP_PROC",
      [store](ose::OSADDRESS operation, ose::OSADDRESS a, ose::OSADDRESS b, ose::OSADDRESS c) -> ose::OSADDRESS {
        auto section = uint32_t(a);
        switch (operation) {
          case appmgr::DMP_PROC_OPEN: return store->open(section);
          case appmgr::DMP_PROC_CLOSE: return store->close(section);
          case appmgr::DMP_PROC_CLEAR: return store->clear(section);
          case appmgr::DMP_PROC_WRITE:
            return b && !c ? appmgr::DUMP_BAD_REQUEST : store->write(section, reinterpret_cast<const void*>(c), b);
          case appmgr::DMP_PROC_SIZES:
            if (!a) return appmgr::DUMP_BAD_REQUEST;
            store->sizes(*reinterpret_cast<uint32_t(*)[appmgr::kDumpSections]>(a));
            return appmgr::DUMP_OK;
          default: return appmgr::DUMP_BAD_REQUEST;
        }
      });

  ose::bios_install(
      "DMP_SECT",
      [](ose::OSADDRESS operation, ose::OSADDRESS section, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
        return operation == appmgr::DMP_SECT_REQUEST && section < appmgr::kDumpSections ? appmgr::DUMP_OK
                                                                                        : appmgr::DUMP_BAD_SECTION;
      });

  install_rootbios();
}

}  // namespace board
