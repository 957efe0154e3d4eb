// The hand-out of a pair's private key or public half in a format of
// tessera_keyformat_t (tessera/tessera_signals.h).
#pragma once

#include <cstdint>

#include "tessera/tessera_types.h"

struct buf_mem_st;

namespace tessera {

// The private key of a usable record in `format` (1 PEM, 2 DER, 5 internal,
// 7 Nitrox1, its CRT form with `crt`), under `password` (none: null) where
// the format takes one: a new buffer the caller frees with BUF_MEM_free, or
// null with the code in *rc (6 for a format the hand-out does not take).
buf_mem_st* tessera_getPkey(const tessera_row_t& row, uint32_t format, bool crt, const char* password, tessera_rc* rc);

// The public half in `format` (1, 2, 5, 7, or 9 the certificate list).
buf_mem_st* tessera_getPubkey(const tessera_row_t& row, uint32_t format, tessera_rc* rc);

}  // namespace tessera
