// The card's devices and "rootbios".

#include "board/devices.h"

#include <array>

#include "appmgr/signals/ddal_signals.h"
#include "ose/bytes.h"
#include "ose/services.h"

namespace board {
namespace {

class TestDevice final : public Device {
 public:
  const char* name() const override { return "testdev"; }
  const char* type() const override { return "test"; }

  std::string attribute(const std::string& key) const override {
    if (key == "version") return "1.0";
    if (key == "vendor") return "appliance";
    return {};
  }

  void info(uint32_t id, uint8_t* block) const override {
    ose::put_text(block, 0, 32, name());
    ose::put_text(block, 32, 32, type());
    ose::put_text(block, 64, 16, "1.0");
    ose::put32(block, 80, id);
  }

  bool control(uint32_t code, const uint8_t* data, uint32_t length, std::vector<uint8_t>* reply) const override {
    switch (code) {
      case TESTDEV_ECHO: reply->assign(data, data + length); return true;
      case TESTDEV_VERSION:
        reply->resize(4);
        ose::put32(reply->data(), 0, kTestDevVersion);
        return true;
      default: return false;
    }
  }

  bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const override {
    switch (code) {
      case TESTDEV_ECHO: *answer = args[0]; return true;
      case TESTDEV_VERSION: *answer = kTestDevVersion; return true;
      default: return false;
    }
  }
};

const TestDevice g_test_device;
const std::array<const Device*, 1> g_devices = {&g_test_device};

}  // namespace

const Device* device_by_id(uint32_t id) { return id >= 1 && id <= g_devices.size() ? g_devices[id - 1] : nullptr; }

uint32_t device_id(const std::string& name) {
  for (uint32_t id : device_ids())
    if (name == device_by_id(id)->name()) return id;
  return 0;
}

std::vector<uint32_t> device_ids() {
  std::vector<uint32_t> ids;
  for (uint32_t id = 1; id <= g_devices.size(); ++id) ids.push_back(id);
  return ids;
}

void install_rootbios() {
  ose::bios_install(
      "rootbios", [](ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
        if (operation != appmgr::ROOTBIOS_IOCTL || !words) return appmgr::DDAL_ERR_NOT_FOUND;
        const auto* w = reinterpret_cast<const uint32_t*>(words);
        const Device* device = device_by_id(w[1]);
        uint32_t answer;
        if (!device || !device->direct(w[0], w + 2, &answer)) return appmgr::DDAL_ERR_NOT_FOUND;
        return answer;
      });
}

}  // namespace board
