// The layer manager of a card.

#include "appmgr/layer_manager.h"

#include <cstdio>
#include <map>
#include <memory>

#include "appmgr/signals/layermgr_signals.h"
#include "cairn/types/ifname/ifname.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/services.h"

namespace appmgr {
namespace {

namespace at = layer_status;

// The process variable that holds the manager, for its shell command (the
// command runs in the box's kernel, as the manager does).
constexpr const char* kTableVariable = "LAYER_TABLE";

const char* stateName(uint32_t state) {
  static const char* const kNames[] = {"uninitialized", "down", "testing", "up"};
  return state < 4 ? kNames[state] : "<invalid>";
}

struct Kept {
  uint8_t admin = 0;
  uint32_t state = 0;
  uint32_t lastChange = 0;
  uint8_t vSwitch = 0;
  uint8_t vRouter = 0;
  ose::PROCESS from = 0;
};

class LayerManager {
 public:
  explicit LayerManager(LayerManagerHooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.log)
      hooks_.log = [](const std::string& line) { std::fprintf(stderr, "[layerMgr] %s\n", line.c_str()); };
  }

  void run() {
    ose::set_envp(ose::current_process(), kTableVariable, reinterpret_cast<ose::OSADDRESS>(this));
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (ose::get32(sig, 0) == LAYER_STATUS) take(sig);
      ose::free_buf(&sig);
    }
  }

  std::string listing() const {
    std::string text;
    for (const auto& [index, k] : layers_) text += line(index, k) + "\n";
    return text;
  }

 private:
  // The layer's interface name ("eth.1.1", "ip.3"), or its index where its
  // type has none.
  static std::string name(uint32_t index) {
    if (std::unique_ptr<char[]> name = cairn::allocIfName(cairn::LayerIfIndex{index})) return name.get();
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(index));
    return text;
  }

  // What the operator reads in the box log.
  static std::string change(uint32_t index, const Kept& k) {
    char text[160];
    std::snprintf(text, sizeof text, "layer %s %s, admin %s, vSwitch %u vRouter %u", name(index).c_str(),
                  stateName(k.state), k.admin == 1 ? "enabled" : "disabled", k.vSwitch, k.vRouter);
    return text;
  }

  // The shell command's line: the index, the tick of the change and the
  // sender besides.
  static std::string line(uint32_t index, const Kept& k) {
    char text[200];
    std::snprintf(text, sizeof text, "layer %s (0x%08x) %s admin %u vSwitch %u vRouter %u changed %u from 0x%x",
                  name(index).c_str(), unsigned(index), stateName(k.state), k.admin, k.vSwitch, k.vRouter,
                  unsigned(k.lastChange), unsigned(k.from));
    return text;
  }

  void take(ose::SIGNAL* sig) {
    const ose::PROCESS from = ose::sender(&sig);
    if (ose::sigsize(&sig) < at::kRecord) {
      char text[80];
      std::snprintf(text, sizeof text, "a short layer status from 0x%x was ignored", unsigned(from));
      hooks_.log(text);
      return;
    }
    const uint32_t index = ose::get32(sig, at::kIfIndex);
    const Kept now{ose::get8(sig, at::kAdmin),   ose::get32(sig, at::kState),  ose::get32(sig, at::kLastChange),
                   ose::get8(sig, at::kVSwitch), ose::get8(sig, at::kVRouter), from};
    auto [it, first] = layers_.try_emplace(index, now);
    const bool changed = first || it->second.state != now.state || it->second.admin != now.admin;
    it->second = now;
    if (changed) hooks_.log(change(index, now));
  }

  LayerManagerHooks hooks_;
  std::map<uint32_t, Kept> layers_;
};

// "layerMgr": the statuses the layer manager of the caller's card keeps.
int layer_manager_command(int, char**) {
  ose::PROCESS manager = 0;
  std::string text = "no layer manager on this card\n";
  if (ose::hunt(kLayerManagerName, 0, &manager, nullptr)) {
    if (auto* kept = reinterpret_cast<const LayerManager*>(ose::get_envp(manager, kTableVariable)))
      text = kept->listing();
  }
  ose::write(1, text.data(), text.size());
  return 0;
}

}  // namespace

ose::PROCESS start_layer_manager(LayerManagerHooks hooks) {
  auto body = std::make_shared<LayerManager>(std::move(hooks));
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, kLayerManagerName, [body] { body->run(); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  ose::shell_add_cmd("layerMgr", "layerMgr", "lists the last status of each layer of the card", layer_manager_command,
                     0, 20, 0);
  return pid;
}

}  // namespace appmgr
