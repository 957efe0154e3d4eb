// The control point's debug level, from the hexadecimal configuration key
// "C14M_GLOBAL_DEBUG" at start (0 when unset).
#pragma once

namespace duza::c14m {

extern int g_debug;

}  // namespace duza::c14m
