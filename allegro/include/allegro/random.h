// The source of random data for the kit's TLS layer: the crypto device
// ("HIFN7951", request 11) when the platform has one, else random digits of
// OpenSSL's generator. What it hands the TLS layer is mixed into OpenSSL's
// generator, never its only source.
#pragma once

#include <cstdint>

#include "allegro/server_control_block.h"
#include "kit/httpd/httpd.h"

namespace allegro {

// 1 when the platform information is there, the platform type is not 3
// and the platform has feature 2; else 0.
int tqIsHwRngAvailable();
// Opens the synchronous device access into the block's ddalHandle: 1, or
// -1 with the "(tqInitHwRngDevice) ddal_sync_init failed" event.
int tqInitHwRngDevice(ServerControlBlock* block);
// `size` bytes of the device into `buffer` (an arena block): 1, or -1. Each
// step that fails (query, open, read, close: bits 1, 2, 4, 8) raises its
// own event; every step runs.
int tqGetHwRngData(uint8_t* buffer, int size);
// 20 decimal digits of OpenSSL's generator into `buffer` (at most `size`
// bytes with the terminator): the text's length.
int tqGetSwRngData(httpd::RpData* kit, uint8_t* buffer, int size);
// The data for the TLS layer, always in the block's randomBuffer: without
// the device software data of up to 500 bytes; with it 500 bytes the first
// time, 4 afterwards, and software data when a read fails. The source's
// result; no data without a control block.
int AcGetDeviceRandomInfo(httpd::RpData* kit, const uint8_t** data, uint32_t* length);

}  // namespace allegro
