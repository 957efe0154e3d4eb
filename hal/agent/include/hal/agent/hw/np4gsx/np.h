// The network-processor device of an NP4GS3 agent and its board variants.
//
// A stand-in until the device model: it keeps what the board agents give
// it, and instead of booting its NP it goes Initialized at devInit and
// Enabled once its boot time has passed (a time-out in the agent process),
// so that the agent's service modules see their NP come up after the agent
// network has found its peers, as with a real NP. The picocode images are
// linked in (np_images.h). Beside that it brings up the NP's transport as
// the device will: it opens its DDAL device (the card's "/pci.0/np4gs3.<n>",
// board/np_devices.h), starts the PCI transport on the windows its
// information gives (interrupt mode), resets the NP and opens the transport;
// a card without the device leaves the transport down (traced).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hal/agent/hal_signals.h"
#include "hal/agent/handled.h"
#include "hal/agent/hw/haldevice.h"
#include "ose/ose.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos

namespace hal {

class Anvil;

// A picocode image linked into the program.
struct PicocodeImage {
  const uint8_t* data;
  uint32_t size;
};
extern const PicocodeImage bootPicocodeElfFile, daslHexFile, operationalElfFile, np3c_bootPicocodeElfFile,
    np3c_operationalElfFile;

// What the stand-in does, the same for every device of the module.
struct NpStandIn {
  static constexpr ose::OSTIME kHeld = ose::OS_NO_TIMEOUT;  // never Enabled by itself
  ose::OSTIME bootMs = 1000;
};
NpStandIn& np_stand_in();

// The DDAL device name as the device keeps it: 100 bytes with its
// terminator, so that a longer name is cut to 99 characters.
inline constexpr size_t kNpDeviceNameBytes = 100;
std::string np_device_name(const char* name);

class NP : public HALDevice, public Handled<NP> {
 public:
  // The stand-in's boot time-out, to the agent process.
  static constexpr ose::SIGSELECT kBooted = 4400;

  NP(uint16_t np, Anvil& agent, const anvil_plat_config_s& config, const PicocodeImage& bootPicocode,
     const PicocodeImage& daslHex, const PicocodeImage& operational, const PicocodeImage& np3cBootPicocode,
     const PicocodeImage& np3cOperational, uint32_t board, const char* devicePath);

  void devInit() override;
  void devCleanup() override;

  // The NP's target blade: its number.
  uint16_t getMyTB() const { return np_; }
  // The NP's port towards the control processor, as driver targets name
  // it: 65 on the boards, 0 on the simulator.
  virtual uint8_t getCpPort() const { return 65; }
  uint32_t boardNumber() const { return board_; }
  const std::string& devicePath() const { return devicePath_; }
  const anvil_plat_config_s& platConfig() const { return config_; }
  // The images in the order given: boot, DASL, operational, NP3C boot,
  // NP3C operational.
  const PicocodeImage& image(unsigned n) const { return images_[n]; }

  // The boot time-out came: the device is Enabled.
  bool handleBooted(ose::SIGNAL** sig);
  // The DDAL device's information came (its open and the request are the
  // client's callbacks): the transport starts on its windows.
  void ddalDevInfoCallback(const uint8_t* info, uint32_t status);
  kos::DdalClient* ddalClient() const { return ddal_; }
  kos::DdalHandle* ddalDevice() const { return ddalDevice_; }

 private:
  uint16_t np_;
  Anvil& agent_;
  anvil_plat_config_s config_;
  PicocodeImage images_[5];
  uint32_t board_;
  std::string devicePath_;
  uint32_t registration_ = 0;
  ose::OSTMOREF boot_ = 0;
  kos::DdalClient* ddal_ = nullptr;
  kos::DdalHandle* ddalDevice_ = nullptr;
  bool transportUp_ = false;
};

class NP_Sim_Trelis : public NP {
 public:
  using NP::NP;
  uint8_t getCpPort() const override { return 0; }
};
class NP_Trelis : public NP {
 public:
  using NP::NP;
};
class NP_Koval : public NP {
 public:
  using NP::NP;
};
class NP_Vorn : public NP {
 public:
  using NP::NP;
};

}  // namespace hal
