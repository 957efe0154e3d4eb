// Registering a whole table.

#include "utils/dispatch_table.h"

namespace utils {

uint32_t dispatch_register_table(Dispatcher* d, const dispatch_map_s* table, uint32_t rows, uint32_t* id,
                                 uint32_t user) {
  uint32_t result = dispatch_Register(d, table, rows, id, user);
  if (result != DISPATCH_NO_MEMORY) return result;
  // The failed call took an id but did not store it; ids are taken one after
  // the other, so an empty registration now takes the next one.
  uint32_t next = 0;
  if (dispatch_Register(d, nullptr, 0, &next, 0) == DISPATCH_DONE) {
    dispatch_Deregister(d, next - 1);
    dispatch_Deregister(d, next);
  }
  return result;
}

}  // namespace utils
