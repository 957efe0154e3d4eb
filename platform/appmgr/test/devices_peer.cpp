// The test load module of the card's devices: the synchronous device-access
// client against the card's "ddal" in the box and the module's "rootbios".

#include "devices_peer.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board/devices.h"
#include "board/np_devices.h"
#include "hw/np4gs3/gp.h"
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

// The host's side of the frames of NP 1: buffers of one size in its D6,
// and what came up.
constexpr uint32_t kBuffer = 1600, kBuffers = 64;
std::vector<uint32_t> g_free;
std::vector<std::vector<uint8_t>> g_up;
uint32_t g_completed = 0;

uint32_t take_buffer(uint32_t length, uint32_t* correlator, uint32_t) {
  if (length > kBuffer || g_free.empty()) return 0;
  *correlator = 1;
  const uint32_t buffer = g_free.back();
  g_free.pop_back();
  return buffer;
}
void give_buffer(uint32_t buffer, uint32_t) { g_free.push_back(buffer); }
void frame_up(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(ose::fromWord32(buffer));
  g_up.emplace_back(bytes, bytes + length);
  give_buffer(buffer, correlator);
}
void transmitted(uint32_t, uint32_t buffer, uint32_t correlator, uint32_t) {
  ++g_completed;
  give_buffer(buffer, correlator);
}
void exception(uint32_t type, uint32_t data) {
  log("np exception " + std::to_string(type) + " " + std::to_string(data));
}

// The NP's doorbell work until `done`, for at most 10 s.
bool serve_until(np4::NpDevice* np, const std::function<bool()>& done) {
  for (int slice = 0; slice < 2000 && !done(); ++slice) {
    uint32_t more = 0, doorbell = 0;
    if (np4::np_interrupt_asserted(np)) do
        np4::GP_interrupt(&more, &doorbell);
      while (more);
    else
      ose::delay(5);
  }
  return done();
}

// The first frame that comes in on a port of the NP goes back out of port
// 5 as the control point sends it: a d205 of variant uj3.
void echo_a_frame(np4::NpDevice* np) {
  g_free.clear();
  const uint32_t d6 = np4::np_d6_base(np);
  for (uint32_t i = 0; i < kBuffers; ++i) g_free.push_back(d6 + i * kBuffer);
  const np4::GP_config_s config{.sc_bufsize = kBuffer,
                                .lc_bufsize = kBuffer,
                                .sd_bufsize = kBuffer,
                                .ld_bufsize = kBuffer,
                                .mailbox_base = np4::np_mailbox_base(np),
                                .memory_base = d6,
                                .xmit_qsize = 4,
                                .rba_sc_qsize = 2,
                                .rba_lc_qsize = 2,
                                .rba_sd_qsize = 8,
                                .rba_ld_qsize = 8,
                                .rcv_c_qsize = 4,
                                .rcv_d_qsize = 16,
                                .unused = 0,
                                .mbxwrite = np4::np_mbx_write,
                                .mbxread = np4::np_mbx_read};
  uint32_t needed = 0;
  np4::GP_init(&config, &needed);
  const uint32_t block = (d6 + kBuffers * kBuffer + 127) & ~127u;
  log("np gp open " +
      std::to_string(np4::GP_open(block, take_buffer, give_buffer, frame_up, transmitted, exception, 1, 0)));
  if (!serve_until(np, [] { return !g_up.empty(); })) return log("np no frame came up");
  const std::vector<uint8_t>& up = g_up.front();
  log("np frame up " + std::to_string(up.size()) + " bytes from np " + std::to_string(up[21] & 0x3F) + " port " +
      std::to_string(up[20] & 0x3F));
  uint32_t correlator = 0;
  const uint32_t buffer = take_buffer(kBuffer, &correlator, 2);
  auto* d205 = static_cast<uint8_t*>(ose::fromWord32(buffer));
  std::fill(d205, d205 + 14 + 18, 0);
  d205[12] = 0xD2;
  d205[14 + 0] = 5;      // subtype
  d205[14 + 8] = 5;      // the lid's target port
  d205[14 + 10] = 0x0F;  // fhf: software jump
  d205[14 + 17] = 3;     // action: data
  std::copy(up.begin() + 36, up.end(), d205 + 14 + 18);
  const uint32_t length = uint32_t(up.size()) + 18 - 22 + 4;
  np4::GP_write(buffer, correlator, length);
  log(std::string("np frame echoed ") + (serve_until(np, [] { return g_completed == 1; }) ? "and completed" : "never"));
  np4::GP_close();
  log("np buffers back " + std::to_string(g_free.size() == kBuffers));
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
