// Registering a component's whole table with the dispatcher, or none of it.
#pragma once

#include <cstdint>

#include "utils/dispatch.h"

namespace utils {

// dispatch_Register, except that a failure leaves none of the table's rows
// registered: a component that gives up after a failed registration (and
// frees what its user argument names) leaves no handler behind that would
// reach it.
uint32_t dispatch_register_table(Dispatcher* d, const dispatch_map_s* table, uint32_t rows, uint32_t* id,
                                 uint32_t user);

}  // namespace utils
