// The print function the fast path's dumps take: dbgprintf and dozudPrintf
// have this type, and so has the debug shell's collector, which holds the
// text of a command while the fast path is stopped (the shell prints it once
// the fast path runs again).
#pragma once

namespace duza {

using fp_PrintFn = int (*)(const char* format, ...);

}  // namespace duza
