// What each part of the library learns about its load module on first use,
// and forgets when the module starts afresh.
#pragma once

namespace utils {

void forget_kalloc_state();
void forget_debug_state();
void forget_dump_state();
void forget_mms_state();
void forget_pool_state();
void forget_platform_state();

}  // namespace utils
