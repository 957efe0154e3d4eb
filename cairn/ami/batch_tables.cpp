// The owner of the interpreter's own tables.

#include "cairn/ami/batch_tables.h"

#include "cairn/ami/amidir.h"
#include "cairn/util/message.h"
#include "loadmod/heap/heap.h"

namespace cairn {

namespace {

// The test of free memory before a command is recorded.
constexpr size_t kProbeBytes = 80;

// The answer comes from a trial: a block of the size is allocated and given back at once. It holds
// for that moment only and reserves nothing for the caller.
bool module_heap_has(size_t bytes) {
  void* block = loadmod::malloc(bytes);
  loadmod::free(block);
  return block != nullptr;
}

}  // namespace

// --- amidebug

cairn_err amidebug_iterator::get_imp() {
  set_level(uint32_t(amidir::debuglvl));
  return CAIRN_SUCCESS;
}

cairn_err amidebug_iterator::modify_imp() {
  if (isPresent(level_fx)) amidir::debuglvl = int(level);
  return CAIRN_SUCCESS;
}

// --- batch_config

bool batch_config_iterator::abort = false;
bool batch_config_iterator::recording = true;

cairn_err batch_config_iterator::get_imp() {
  // Only fields the row lacks are filled, so a value the stored row already carries wins over the
  // running switch.
  if (!isPresent(abort_fx)) set_abort(abort);
  if (!isPresent(recording_fx)) set_recording(recording);
  return CAIRN_SUCCESS;
}

cairn_err batch_config_iterator::modify_imp() {
  // The static switch hides the row's field of the same name, so the base class must be named to
  // read the value that the change brings.
  if (isPresent(abort_fx)) abort = batch_configBaseTable::abort;
  if (isPresent(recording_fx)) {
    recording = batch_configBaseTable::recording;
    // Besides emptying the list, reset clears outOfMemory, so this change also lifts a stop for
    // low memory.
    if (!recording) batch_commands_iterator::reset();
  }
  return CAIRN_SUCCESS;
}

// --- batch_stats

uint32_t batch_stats_iterator::success = 0;
uint32_t batch_stats_iterator::fail = 0;
std::tm batch_stats_iterator::lasttime = {};

cairn_err batch_stats_iterator::get_imp() {
  if (success == 0 && fail == 0) return CAIRN_NO_ENTRY;
  set_success(success);
  set_fail(fail);
  set_date(lasttime);
  return CAIRN_SUCCESS;
}

// The table holds one row: a walk reads it once.
cairn_err batch_stats_iterator::next_imp() { return get_imp(); }

// --- batch_commands

std::map<unsigned, std::string> batch_commands_iterator::commandlist;
bool batch_commands_iterator::outOfMemory = false;
bool (*batch_commands_iterator::memoryAvailable)(size_t) = module_heap_has;

void batch_commands_iterator::add(unsigned line, const std::string& command) {
  if (outOfMemory) return;
  if (!memoryAvailable(kProbeBytes)) {
    // reset has to come first: it clears outOfMemory, and would undo the stop if the flag were set
    // before it.
    reset();
    outOfMemory = true;
    message::log(3, "Stopped logging failed batch commands due to low memory condition");
    return;
  }
  commandlist.emplace(line, command);
}

void batch_commands_iterator::reset() {
  outOfMemory = false;
  commandlist.clear();
}

cairn_err batch_commands_iterator::get_imp() {
  const auto at = commandlist.find(line);
  if (at == commandlist.end()) return CAIRN_NO_ENTRY;
  set_command(at->second);
  return CAIRN_SUCCESS;
}

cairn_err batch_commands_iterator::next_imp() {
  const auto at = isPresent(line_fx) ? commandlist.upper_bound(line) : commandlist.begin();
  if (at == commandlist.end()) return CAIRN_NO_ENTRY;
  set_line(at->first);
  set_command(at->second);
  return CAIRN_SUCCESS;
}

}  // namespace cairn
