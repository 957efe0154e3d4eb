// The picocode images an NP asks for while it boots, in their order: boot
// 2.0, DASL, operational 2.0, boot 3.1, operational 3.1.
#pragma once

#include <cstdint>

namespace hal {

class HALDevice;

// A picocode image linked into the program.
struct PicocodeImage {
  const uint8_t* data;
  uint32_t size;
};
extern const PicocodeImage bootPicocodeElfFile, daslHexFile, operationalElfFile, np3c_bootPicocodeElfFile,
    np3c_operationalElfFile;

// Answers the NP's request for an image of `imageType` on its processor
// `npmsHandle`: the boot and operational images by the chip's version (its
// register's low 12 bits 0x120 select 2.0; any other value, or a failed
// read, 3.1), DASL always image 1, type 0 nothing. Another type raises a
// warning (UNEXPECTED_ERROR, no text); a load the driver refuses ends the
// agent.
void npmsLoadImageNeeded(HALDevice& device, uint32_t npmsHandle, const PicocodeImage* images, uint8_t imageType);

}  // namespace hal
