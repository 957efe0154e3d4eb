// Files the interpreter writes on an operator's behalf (the CLI log, the
// running configuration).
#pragma once

#include <string>

#include "ose/files.h"

namespace cairn {

// Opens `path` for writing, replacing what it held, unless it is one of
// the box's secret stores (utils/secret_stores.h): a store is never opened,
// and a store's name that the open itself made is removed again; null, and
// `secret` set, for a store. Null for an open that failed.
ose::FILE* open_replacing(const std::string& path, bool& secret);

}  // namespace cairn
