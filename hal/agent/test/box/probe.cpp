// The agent box test's probe: a module that copies its card's debug ring,
// where the agents trace, to "/ftl0/ring.txt" every 100 ms, and posts the
// exception report a test leaves in "/ftl0/exception.<n>" (56 bytes) on the
// card's NP n.

#include <string>

#include "board/debug_ring.h"
#include "board/np_devices.h"
#include "hw/np4gs3/np_model_driver.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "ose/services.h"

namespace anvil_box {
namespace {

void post_exceptions() {
  for (uint32_t n = 0; hw::np4gs3::NpDevice* np = board::card_np_model(n); ++n) {
    const std::string path = "/ftl0/exception." + std::to_string(n);
    const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
    if (fd < 0) continue;
    uint8_t report[hw::np4gs3::NP_NPMS_EXCEPTION_BYTES];
    if (ose::read(fd, report, sizeof report) == sizeof report) hw::np4gs3::np_post_exception(np, report);
    ose::close(fd);
    ose::unlink(path.c_str());
  }
}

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
    post_exceptions();
    ose::delay(100);
  }
}

}  // namespace

VAZI_POCDEF(probe_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "probe_main", "1.0", 0, probe_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace anvil_box
