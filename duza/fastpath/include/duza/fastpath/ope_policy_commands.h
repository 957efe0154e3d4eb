// The policy language's commands in the engine's interpreter.
#pragma once

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_handles.h"
#include "duza/fastpath/ope_values.h"

struct Tcl_Interp;

namespace ObjectPolicy {

using Print = ObjectProcessing::Print;

// Registers the commands, bound to the registry (which owns what they
// build) and the engine's Extraction (the cookie and query lists, the
// programs' fields); both outlive the interpreter. `print` takes the
// commands' debug lines (dbgprintf by default).
bool Initialize(Tcl_Interp* interp, ObjectProcessing::HandleRegistry& registry, duza::Extraction& extraction,
                Print print = nullptr);

}  // namespace ObjectPolicy
