// The layer manager: the last status of each layer, a log line for each
// change, short statuses refused with a line, and the shell command's list.

#include "appmgr/layer_manager.h"

#include <string>
#include <vector>

#include "appmgr/signals/layermgr_signals.h"
#include "ose/files.h"
#include "ose/services.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;

// Each field is stored only when the buffer holds a full status. A smaller size sends a signal
// that is zero after its number, so index, state and admin then have no effect.
void sendStatus(ose::PROCESS to, uint32_t index, uint32_t state, uint8_t admin = 1, ose::OSBUFSIZE size = 72) {
  ose::SIGNAL* sig = ose::alloc(size, LAYER_STATUS);
  // Clearing starts at byte 4 because the first four bytes hold the signal number that alloc
  // stored.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (size >= kLayerStatusBytes) {
    ose::put32(sig, layer_status::kIfIndex, index);
    ose::put8(sig, layer_status::kAdmin, admin);
    ose::put32(sig, layer_status::kState, state);
    ose::put32(sig, layer_status::kLastChange, 77);
    ose::put8(sig, layer_status::kVSwitch, 2);
    ose::put8(sig, layer_status::kVRouter, 3);
  }
  ose::send(&sig, to);
}

// What the shell command "layerMgr" prints, run by a process of the caller's
// card.
std::string listing() {
  std::string out;
  // Taken before the spawn, since inside the lambda current_process() would name the operator.
  ose::PROCESS waiter = ose::current_process();
  spawn("operator", 16, [&] {
    int fd = ose::open("/ram/out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
    // The command's output is expected on descriptor 1, so the file is moved there unless open
    // already returned 1.
    if (fd != 1) ose::dup2(fd, 1);
    char name[] = "layerMgr";
    char* argv[] = {name, nullptr};
    ose::shell_run_cmd(ose::shell_find_cmd("layerMgr"), 1, argv);
    ose::close(1);
    // The buffer is zeroed and the read stops at 1023 bytes, so the text is always terminated.
    char text[1024] = {};
    int in = ose::open("/ram/out", ose::EFS_O_RDONLY);
    ose::read(in, text, sizeof text - 1);
    ose::close(in);
    out = text;
    // Sent only after out is assigned. The lambda holds out and waiter by reference, and the take
    // below keeps this frame alive until then.
    send_new(0x7E60, waiter);
  });
  take(0x7E60);
  return out;
}

TEST(LayerManager, KeepsTheLastStatusOfEachLayer) {
  TempDir root;
  ose::KernelConfig config = virtual_config();
  config.root = root.path();
  in_kernel(
      [&] {
        std::vector<std::string> lines;
        ose::PROCESS manager = start_layer_manager({[&](const std::string& line) { lines.push_back(line); }});
        sendStatus(manager, 0x70010000, 3);
        // Seven statuses are sent but six lines are expected, because this repeat changes nothing.
        sendStatus(manager, 0x70010000, 3);     // no change
        sendStatus(manager, 0x40000000, 1);     //
        sendStatus(manager, 0x70010000, 1);     // down
        // The state stays 1 and only admin differs, which is enough for a new line.
        sendStatus(manager, 0x70010000, 1, 0);  // disabled
        sendStatus(manager, 0xC0000000, 3);     // a type without a name
        // At 20 bytes this one carries no index or state. It costs a log line, and the listing
        // below still shows the earlier status of each layer.
        sendStatus(manager, 0x70010000, 1, 0, 20);
        // Gives the manager its turn to work through the queued signals before lines is compared.
        ose::delay(1);
        const ose::PROCESS self = ose::current_process();
        char from[16];
        std::snprintf(from, sizeof from, "0x%x", unsigned(self));
        // 77 is the last change that sendStatus stores, and the sender is this process because
        // sendStatus runs in it.
        const std::string tail = std::string(" changed 77 from ") + from;
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "layer ethMgmt.0.1 up, admin enabled, vSwitch 2 vRouter 3",
                             "layer ip.0 down, admin enabled, vSwitch 2 vRouter 3",
                             "layer ethMgmt.0.1 down, admin enabled, vSwitch 2 vRouter 3",
                             "layer ethMgmt.0.1 down, admin disabled, vSwitch 2 vRouter 3",
                             "layer 0xc0000000 up, admin enabled, vSwitch 2 vRouter 3",
                             std::string("a short layer status from ") + from + " was ignored",
                         }));
        // The list runs by ascending index, not by arrival: 0x40000000 comes first although
        // 0x70010000 was sent before it.
        EXPECT_EQ(listing(), "layer ip.0 (0x40000000) down admin 1 vSwitch 2 vRouter 3" + tail +
                                 "\nlayer ethMgmt.0.1 (0x70010000) down admin 0 vSwitch 2 vRouter 3" + tail +
                                 "\nlayer 0xc0000000 (0xc0000000) up admin 1 vSwitch 2 vRouter 3" + tail + "\n");
      },
      config);
}

}  // namespace
}  // namespace appmgr::test
