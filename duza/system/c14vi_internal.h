// What the VI's send and receive halves share inside the library.
#pragma once

#include <cstdint>

#include "duza/system/c14vi.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza::c14vi {

// The Callback word of a record is a handle of this module's callback
// table, never a code pointer: the word is 32 bits and crosses the command
// processor. 0 stays "no callback".
struct CallbackEntry {
  C14RespCallback callback;
  void* user;
};
uint32_t callbackHandle(C14RespCallback callback, void* user);
// The entry of a handle; false for 0 or a handle the table never gave.
bool callbackEntry(uint32_t handle, CallbackEntry& entry);

// The process's provider binding; null when none is installed.
const C14ViProvider* provider();

// An error line of the VI's unit, for the slice-error path.
duzaOstringstream& errorLine(const C14Vi* vi, int line);
duzaOstringstream& errorLine(Subscr subscriber, int line);
// "vi%03x" for the line prefixes of the debug output.
struct ViName {
  char text[8];
  explicit ViName(uint32_t vinum);
};
duzaOstringstream& operator<<(duzaOstringstream& stream, const ViName& name);

}  // namespace duza::c14vi
