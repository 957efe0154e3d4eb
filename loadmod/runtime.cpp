// The runtime's globals, as they stand before the module starts.

#include "loadmod/runtime.h"

#include <cstdarg>
#include <string>

#include "loadmod/heap/memory.h"
#include "loadmod/heap_service.h"
#include "runtime_state.h"
#include "ose/kernel.h"
#include "utils/fmt.h"

namespace loadmod {

char vazi_name[16] = "";
ose::PROCESS main_bid = 0;
bool vazi_coldstart = true;

void vazi_print(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  utils::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  vazi_puts(text);
}

bool is_module_process(ose::PROCESS pid) {
  constexpr uint32_t kNotOurs = ose::OS_PHANTOM | ose::OS_BLOCK | ose::OS_ZOOMBIE | ose::OS_ILLEGAL;
  return pid && (ose::get_ptype(pid) & kNotOurs) == 0;
}

namespace {

// The forgetters of the parts above the runtime, the last registered first.
const ModuleStateForgetter* g_forgetters = nullptr;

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
  forget_module_heap();
  bind_heap_to_runtime();
  for (const ModuleStateForgetter* f = g_forgetters; f; f = f->next_) f->forget_();
}

ModuleStateForgetter::ModuleStateForgetter(void (*forget)()) : forget_(forget), next_(g_forgetters) {
  g_forgetters = this;
}

}  // namespace loadmod
