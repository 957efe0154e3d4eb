// The forwarding module's processes: the fast path's entry and start-up,
// its dispatch table, the SCP's entry and its process descriptor.
#pragma once

#include <cstdint>

#include "duza/fastpath/fp_global_data.h"
#include "duza/mgmt/osm_enum_texts.h"  // tls_suiteToString, which the engines print
#include "loadmod/lmdef.h"
#include "utils/dispatch.h"

namespace duza {

// The fast path of this process (one per process; set by fp_Proc).
extern fp_GlobalData* g_gdata_p;

inline constexpr uint32_t kFpDispatchRows = 46;
extern const utils::dispatch_map_s fp_defaultDispatch[kFpDispatchRows];

// Creates the global data and brings the fast path up; ends the process
// itself on a failure it treats as fatal.
fp_GlobalData* fp_Initialize();

// The fast path's entry: start-up, then the main loop; never returns.
void fp_Proc();

// The platform type of `info`, or of the local card's record (waited for)
// when it is null.
uint32_t fp_PlatformType(const uint8_t* info);

// A debugger's hook: finds the process's global data in its block's
// environment (where a debugger reads it from); always 0.
int vipaDebug();

// The SCP's entry (the module's process descriptor names it).
void oFwdMain(int argc, char** argv);
// Not const: the module registers it as its process description.
extern loadmod::pocdef oFwdMain_pocdef;

}  // namespace duza
