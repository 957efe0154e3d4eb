// The test load module of the card's devices: the synchronous device-access
// client against the card's "ddal" in the box and the module's "rootbios".

#include "devices_peer.h"

#include <functional>
#include <string>
#include <vector>

#include "board/devices.h"
#include "board/np_devices.h"
#include "hw/np4gs3/gp.h"
#include "hw/np4gs3/gp_host.h"
#include "hw/np4gs3/np_model.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

void log(const std::string& line) {
  int fd = ose::open("/ftl0/devices.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

namespace np4 = hw::np4gs3;

// The doorbell of the NP whose windows `info` gives, rung until it reached
// this process; what came, from whom.
std::string doorbell(const uint8_t* info, ose::PROCESS ddal) {
  auto* np = static_cast<np4::NpDevice*>(ose::fromWord32(ose::get32(info, 4)));
  np4::np_ring_e2h(np, 0x40000000);
  const ose::SIGSELECT selection[] = {1, 0x1100};
  ose::SIGNAL* sig = ose::receive_w_tmo(10000, selection);
  if (!sig) return "none";
  const bool from_ddal = ose::sender(&sig) == ddal;
  ose::free_buf(&sig);
  return from_ddal ? "from ddal" : "from another";
}

// The NP's doorbell work until `done`, for at most 10 s.
bool serve_until(np4::NpDevice* np, const std::function<bool()>& done) {
  for (int slice = 0; slice < 2000 && !done(); ++slice)
    if (!np4::testing::GpHost::serve(np)) ose::delay(5);
  return done();
}

// The first frame that comes in on a port of the NP goes back out of that
// NP's port 5 as the control point sends it: a d205 of variant uj3.
void echo_a_frame(np4::NpDevice* np) {
  using np4::testing::GpHost;
  log("np gp open " + std::to_string(GpHost::open(np)));
  if (!serve_until(np, [] { return !GpHost::up().empty(); })) return log("np no frame came up");
  const std::vector<uint8_t> up = GpHost::up().front();
  log("np frame up " + std::to_string(up.size()) + " bytes from np " + std::to_string(up[21] & 0x3F) + " port " +
      std::to_string(up[20] & 0x3F));
  GpHost::write(np4::testing::d205_to(uint8_t(up[21] & 0x3F), 5, up.data() + 36, uint32_t(up.size() - 36)));
  log(std::string("np frame echoed ") +
      (serve_until(np, [] { return GpHost::completed() == 1; }) ? "and completed" : "never"));
  np4::GP_close();
  log("np buffers back " + std::to_string(GpHost::free_buffers() == GpHost::kBuffers));
}

// The card's NPs, when it has any: the second opened, its windows read,
// its interrupt registered and delivered twice.
void use_nps(kos::DdalClient* client) {
  char* names = nullptr;
  kos::ddal_sync_query(client, 1, "np4gs3", nullptr, &names);
  if (!names) return;
  log(std::string("nps ") + names);
  loadmod::free(names);
  kos::DdalHandle* handle = nullptr;
  log(std::string("np open ") + kos::ddal_err(kos::ddal_sync_open(client, "/pci.0/np4gs3.1", "x", &handle)));
  uint8_t* info = nullptr;
  kos::ddal_sync_devinfo(client, handle, &info);
  if (!info) return;
  const uint32_t d6 = ose::get32(info, 0), cab = ose::get32(info, 4);
  log(std::string("np windows ") + (d6 == cab + np4::NP_D6_OFFSET ? "d6 behind cab" : "apart"));
  auto* np = static_cast<np4::NpDevice*>(ose::fromWord32(cab));
  np4::np_mbx_write(np4::np_mailbox_base(np) + np4::GP_MBX_INT_ENABLE, 8);
  ose::PROCESS ddal = 0;
  ose::hunt("ddal", 0, &ddal, nullptr);
  const uint32_t isr[2] = {ose::current_process(), 0x1100};
  log("np init_isr " + std::to_string(kos::ddal_sync_ioctl(&client, &handle, board::NP_INIT_ISR, isr, 8, nullptr, 0)));
  log("np doorbell " + doorbell(info, ddal));
  log("np enable " +
      std::to_string(kos::ddal_sync_ioctl(&client, &handle, board::NP_ENABLE_INTR, nullptr, 0, nullptr, 0)));
  log("np doorbell " + doorbell(info, ddal));
  echo_a_frame(np);
  loadmod::free(info);
  kos::ddal_sync_close(client, handle);
}

}  // namespace

void devices_main(int, char**) {
  kos::DdalClient* client = nullptr;
  log(std::string("init ") + kos::ddal_err(kos::ddal_sync_init(&client)));
  char* type = nullptr;
  int32_t r = kos::ddal_sync_query(client, 0, "TestDev", nullptr, &type);
  log(std::string("query ") + kos::ddal_err(r) + " " + (type ? type : ""));
  loadmod::free(type);
  kos::DdalHandle* handle = nullptr;
  log(std::string("open ") + kos::ddal_err(kos::ddal_sync_open(client, "testdev", "rw", &handle)));
  log("ioctl " + std::to_string(kos::ddal_sync_ioctl(client, handle, board::TESTDEV_ECHO, 1234, 0, 0, 0)));
  uint8_t* info = nullptr;
  r = kos::ddal_sync_devinfo(client, handle, &info);
  log(std::string("devinfo ") + kos::ddal_err(r) + " " + (info ? reinterpret_cast<char*>(info) : ""));
  loadmod::free(info);
  log(std::string("close ") + kos::ddal_err(kos::ddal_sync_close(client, handle)));
  use_nps(client);
  kos::ddal_finalize(&client);
  log("done");
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}
