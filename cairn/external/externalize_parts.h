// What the writer's units share among themselves.
#pragma once

#include <string>

#include "cairn/util/refp.h"

namespace cairn {

class cairn_env;
class externalize_contexts;
class smdb_iterator;
class smdb_table;
struct rc_args_t;

// The command path of the key manager's export, the one action the walk
// takes: its rows are the key pairs to export.
inline constexpr const char* kExportPath = "vSwitch tessera export";

inline bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The run's contexts; a run without contexts has entered none.
const externalize_contexts& contexts_of(const rc_args_t& args);

// An iterator that reads `table` through the broker (the load module's
// default factory); null without one.
refp<smdb_iterator> broker_iterator(smdb_table& table, cairn_env* env);

}  // namespace cairn
