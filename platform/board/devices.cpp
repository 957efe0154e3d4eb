// The card's devices and "rootbios".

#include "board/devices.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "appmgr/signals/ddal_signals.h"
#include "card_devices.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"

namespace board {
namespace {

// Defines three of the card's devices and gives them, the crypto models and the network processors
// one numbering from 1. Lookups by name or id go through that numbering, and rootbios uses it to
// pick the device that handles a direct call. A device refuses a code by returning false, which
// rootbios turns into DDAL_ERR_NOT_FOUND. Control through the server passes byte buffers, while
// direct calls pass native words and arena addresses. The devices defined here add no fields of
// their own; the command processor acts on the calling module's model.
class TestDevice final : public VersionedDevice {
 public:
  TestDevice() : VersionedDevice("appliance") {}
  const char* name() const override { return "testdev"; }
  const char* type() const override { return "test"; }

  bool control(uint32_t code, const uint8_t* data, uint32_t length, std::vector<uint8_t>* reply) const override {
    switch (code) {
      case TESTDEV_ECHO: reply->assign(data, data + length); return true;
      case TESTDEV_VERSION:
        reply->resize(4);
        // The reply is a big-endian word here, while the direct path below answers the same value
        // as a native word.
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
  // The echo into a block: the four arguments, as far as the block goes.
  bool direct_into(uint32_t code, const uint32_t* args, uint8_t* result, uint32_t length,
                   uint32_t* answer) const override {
    if (code != TESTDEV_ECHO) return false;
    // The four arguments are 16 bytes, so a longer block keeps its tail untouched and a shorter
    // one gets a prefix.
    std::memcpy(result, args, std::min<uint32_t>(length, 16));
    *answer = args[0];
    return true;
  }
};

// Fills `n` bytes from the kernel's random source; false when it fails.
bool fill_random(uint8_t* out, size_t n) {
  while (n) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    // getrandom may return fewer bytes than asked, so the loop advances by what came; treating 0
    // as failure keeps it from spinning.
    if (got <= 0) return false;
    out += got;
    n -= size_t(got);
  }
  return true;
}

// The HIFN 7951's random-number generator.
class Hifn7951 final : public VersionedDevice {
 public:
  Hifn7951() : VersionedDevice("hifn") {}
  const char* name() const override { return "hifn7951"; }
  const char* type() const override { return "HIFN7951"; }

  bool control(uint32_t code, const uint8_t*, uint32_t length, std::vector<uint8_t>* reply) const override {
    if (code != HIFN_RNG_READ) return false;
    reply->resize(length);
    return fill_random(reply->data(), length);
  }

  bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const override {
    if (code != HIFN_RNG_READ) return false;
    auto* buffer = reinterpret_cast<uint8_t*>(uintptr_t(args[0]));
    uint32_t length = args[1];
    // Length 0 skips the check and succeeds with nothing written, even for address 0; otherwise
    // the whole range must lie in the arena before a byte is written.
    if (length && (!args[0] || !ose::arena::contains(buffer, length))) return false;
    if (!fill_random(buffer, length)) return false;
    *answer = kRootbiosDone;
    return true;
  }
};

// The command processor of the slice's engine complex, which its control
// point opens: the interrupt notices of the module's slice model.
class C14Cmp final : public VersionedDevice {
 public:
  C14Cmp() : VersionedDevice("appliance") {}
  const char* name() const override { return "c14cmp"; }
  const char* type() const override { return "C14CMP"; }
  bool control(uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>*) const override { return false; }

  bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const override {
    // Without a result block the controls still act, but the NMI state and the service's process
    // id are not handed back.
    return direct_into(code, args, nullptr, 0, answer);
  }

  bool direct_into(uint32_t code, const uint32_t* args, uint8_t* result, uint32_t length,
                   uint32_t* answer) const override {
    hw::c14::C14Model* model = hw::c14::c14_card_model();
    if (model == nullptr) return false;
    if (code == C14CMP_ENABLE_INTR) {
      hw::c14::c14_interrupt_enable(model);
    } else if (code == C14CMP_NMI) {
      const uint32_t word = hw::c14::c14_nmi_driver(model, args[0] != 0);
      if (result != nullptr && length >= 4) std::memcpy(result, &word, 4);
    } else if (code == C14CMP_INIT_ISR) {
      const ose::PROCESS service = hw::c14::c14_start_interrupt_service(model, args[0], args[1]);
      if (service == 0) return false;
      const uint32_t word = service;
      if (result != nullptr && length >= 4) std::memcpy(result, &word, 4);
    } else {
      return false;
    }
    *answer = kRootbiosDone;
    return true;
  }
};

const TestDevice g_test_device;
const Hifn7951 g_hifn7951;
const C14Cmp g_c14cmp;
// Position gives the id, so reordering or inserting an entry renumbers devices: the first entry is
// 1, the last 5, and the network processors' devices start at 6.
const std::array<const Device*, 5> g_devices = {&g_test_device, &g_hifn7951, card_nitrox_device(), card_hifn_device(),
                                                &g_c14cmp};

}  // namespace

std::string versioned_attribute(const std::string& key, const char* vendor) {
  if (key == "version") return "1.0";
  if (key == "vendor") return vendor;
  return {};
}

const Device* device_by_id(uint32_t id) {
  if (id >= 1 && id <= g_devices.size()) return g_devices[id - 1];
  // Id 6 becomes index 6 - 5 - 1 = 0 among the devices of the calling process's card; id 0 ends as
  // null.
  return id > g_devices.size() ? card_np_device(id - uint32_t(g_devices.size()) - 1) : nullptr;
}

uint32_t device_id(const std::string& name) {
  for (uint32_t id : device_ids())
    if (name == device_by_id(id)->name()) return id;
  return 0;
}

std::vector<uint32_t> device_ids() {
  std::vector<uint32_t> ids;
  // The count depends on the calling process's card, so ids above the fixed table exist only where
  // that card has network processors.
  const uint32_t count = uint32_t(g_devices.size()) + card_np_count();
  for (uint32_t id = 1; id <= count; ++id) ids.push_back(id);
  return ids;
}

ose::OSADDRESS rootbios(ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS result, ose::OSADDRESS length) {
  if (!words) return appmgr::DDAL_ERR_NOT_FOUND;
  const auto* w = reinterpret_cast<const uint32_t*>(words);
  const Device* device = device_by_id(w[1]);
  // Read only after a device returned true, so a device must set its answer before accepting a
  // code.
  uint32_t answer;
  if (!device) return appmgr::DDAL_ERR_NOT_FOUND;
  if (operation == appmgr::ROOTBIOS_IOCTL && device->direct(w[0], w + 2, &answer)) return answer;
  if (operation == appmgr::ROOTBIOS_IOCTL_RESULT && result &&
      device->direct_into(w[0], w + 2, reinterpret_cast<uint8_t*>(result), uint32_t(length), &answer))
    return answer;
  return appmgr::DDAL_ERR_NOT_FOUND;
}

void install_rootbios() { ose::bios_install("rootbios", rootbios); }

}  // namespace board
