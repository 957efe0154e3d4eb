// The agent box test's probe: a module that copies its card's debug ring,
// where the agents trace, to "/ftl0/ring.txt" every 100 ms.

#include <string>

#include "board/debug_ring.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "ose/services.h"

namespace anvil_box {
namespace {

void probe_main(int, char**) {
  void* ring = nullptr;
  ose::bios_call(ose::bios_open("new_dbgprintf"), 0, reinterpret_cast<ose::OSADDRESS>(&ring));
  const uint32_t address = ring ? ose::toWord32(ring) : 0;
  for (;;) {
    const std::string text = address ? board::debug_ring_text(address) : "no ring\n";
    const int fd = ose::open("/ftl0/ring.tmp", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
    ose::write(fd, text.data(), text.size());
    ose::close(fd);
    ose::rename("/ftl0/ring.tmp", "/ftl0/ring.txt");
    ose::delay(100);
  }
}

}  // namespace

VAZI_POCDEF(probe_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "probe_main", "1.0", 0, probe_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace anvil_box
