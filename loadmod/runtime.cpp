// The runtime's globals, as they stand before the module starts.

#include "loadmod/runtime.h"

#include <cstring>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "internal.h"
#include "ose/kernel.h"
#include "module_state.h"
#include "ose/files.h"
#include "utils/fmt.h"

namespace loadmod {

ose::PROCESS dedido_pid = 0;
ose::PROCESS vazi_pid = 0;
char vazi_name[16] = "";
ose::PROCESS main_bid = 0;
bool vazi_coldstart = true;

char* vazi_getenv(const char* key) {
  ose::PROCESS self = ose::current_process();
  char* value = ose::get_env(ose::get_bid(self), key);
  if (!value && dedido_pid) value = ose::get_env(ose::get_bid(dedido_pid), key);
  return value;
}

void vazi_print(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  utils::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (ose::in_process())
    ose::write(1, text, std::strlen(text));
  else
    std::fputs(text, stderr);
}

bool is_module_process(ose::PROCESS pid) {
  constexpr uint32_t kNotOurs = ose::OS_PHANTOM | ose::OS_BLOCK | ose::OS_ZOOMBIE | ose::OS_ILLEGAL;
  return pid && (ose::get_ptype(pid) & kNotOurs) == 0;
}

namespace {

// The application manager's module and the box itself are known by the
// slots whose id ranges hold their processes, never by a name.
bool is_manager(ose::PROCESS pid) {
  uint32_t slot = ose::slot_of(pid);
  return slot != ose::kNoSlot && (slot == ose::kBoxSlot || slot == ose::manager_slot());
}

}  // namespace

bool may_change_module(ose::PROCESS pid) { return is_module_process(pid) || is_manager(pid); }

bool is_death_notice(ose::PROCESS sender) {
  return (ose::get_ptype(sender) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)) != 0;
}

void reset_module_state() {
  dedido_pid = vazi_pid = main_bid = 0;
  vazi_name[0] = 0;
  vazi_coldstart = true;
  forget_event_state();
  forget_lmdef_state();
  forget_region_state();
  forget_heap_state();
  forget_process_state();
  forget_control_state();
  forget_filter_table_state();
}

}  // namespace loadmod
