// What the data-frame codecs and their printer share: the payload of a
// driver's buffer, and the transport services' readiness.
#pragma once

#include <cstdint>

namespace hal {

// A buffer's payload: its address and length (cut to the buffer's block).
struct NpTsPayload {
  uint8_t* at = nullptr;
  uint32_t length = 0;
};
// False for a null buffer or one whose guard words are broken.
bool np_ts_payload(uint8_t* rbuf, NpTsPayload* payload);
// Points the buffer's payload at `at` with `length` bytes.
void np_ts_set_payload(uint8_t* rbuf, uint8_t* at, uint32_t length);

// Whether the calling process's transport services have started; when
// not, reports event 21 for `function`.
bool np_ts_ready(const char* function);

}  // namespace hal
