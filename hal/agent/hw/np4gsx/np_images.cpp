// The picocode images linked into the agent, and the choice of the image
// an NP asks for.

#include "hal/agent/hw/np4gsx/np_images.h"

#include <array>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/npdd.h"

namespace hal {
namespace {

// The picocode's own bytes are not ours to ship: each image is a
// deterministic stream (xorshift32 from its seed) of the image's size, so
// that what the NP loads can be checked byte for byte.
template <uint32_t Size>
std::array<uint8_t, Size> picocode(uint32_t seed) {
  std::array<uint8_t, Size> bytes{};
  uint32_t x = seed;
  for (uint32_t i = 0; i < Size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = uint8_t(x >> 24);
  }
  return bytes;
}

constexpr uint32_t bootPicocodeElfFileSizeInBytes = 59228, daslHexFileSizeInBytes = 16245,
                   operationalElfFileSizeInBytes = 132728, np3c_bootPicocodeElfFileSizeInBytes = 58644,
                   np3c_operationalElfFileSizeInBytes = 138816;
const auto kBoot20 = picocode<bootPicocodeElfFileSizeInBytes>(0x20B0);
const auto kDasl = picocode<daslHexFileSizeInBytes>(0xDA51);
const auto kOperational20 = picocode<operationalElfFileSizeInBytes>(0x2090);
const auto kBoot31 = picocode<np3c_bootPicocodeElfFileSizeInBytes>(0x31B0);
const auto kOperational31 = picocode<np3c_operationalElfFileSizeInBytes>(0x3190);

constexpr uint32_t kChipVersion = 0x200008F0, kAssumedVersion = 0x131, kVersion20 = 0x120;

// The chip's version: 2.0 when the register's low 12 bits say so; a read
// that fails counts as 3.1.
bool chip_is_version_20() {
  uint32_t version = kAssumedVersion;
  if (hw::np4gs3::cab_read(kChipVersion, &version) != hw::np4gs3::CAB_RC_OK) version = kAssumedVersion;
  return (version & 0xFFF) == kVersion20;
}

}  // namespace

const PicocodeImage bootPicocodeElfFile{kBoot20.data(), bootPicocodeElfFileSizeInBytes};
const PicocodeImage daslHexFile{kDasl.data(), daslHexFileSizeInBytes};
const PicocodeImage operationalElfFile{kOperational20.data(), operationalElfFileSizeInBytes};
const PicocodeImage np3c_bootPicocodeElfFile{kBoot31.data(), np3c_bootPicocodeElfFileSizeInBytes};
const PicocodeImage np3c_operationalElfFile{kOperational31.data(), np3c_operationalElfFileSizeInBytes};

void npmsLoadImageNeeded(HALDevice& device, uint32_t npmsHandle, const PicocodeImage* images, uint8_t imageType) {
  const PicocodeImage* image = nullptr;
  switch (imageType) {
    case hw::np4gs3::NP_IMAGE_NO_LONGER_NEEDED: return;
    case hw::np4gs3::NP_IMAGE_BOOT:
      image = chip_is_version_20() ? &images[0] : &images[3];
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_LOAD_IMAGE_NEEDED: LOADING BOOT VERSION %s",
               image == &images[0] ? "2.0" : "3.1");
      break;
    case hw::np4gs3::NP_IMAGE_DASL: image = &images[1]; break;
    case hw::np4gs3::NP_IMAGE_OPERATIONAL:
      image = chip_is_version_20() ? &images[2] : &images[4];
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_LOAD_IMAGE_NEEDED: LOADING OPERATIONAL VERSION %s",
               image == &images[2] ? "2.0" : "3.1");
      break;
    default:
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::npmsLoadImageNeeded(): invalid image type: %d", imageType);
      device.throwException(exception_level_t::Warn, UNEXPECTED_ERROR, nullptr);
      return;
  }
  const uint32_t rc = hw::np4gs3::np_npms_load_available(npmsHandle, imageType, image->size, image->data);
  if (rc == hw::np4gs3::NP_RC_SUCCESS) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::npmsLoadImageNeeded(): error loading image: 0x%08X(%s)", rc, asoRcToText(rc));
  device.throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, asoRcToText(rc));
}

}  // namespace hal
