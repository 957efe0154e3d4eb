// Installing a program text in the policy engine's interpreter. The text
// comes from outside the engine (the policy compiler, over the slice's
// configuration): while it runs, the commands that reach out of the
// interpreter (exec, open, socket, file, source, load, cd, interp) are
// hidden, and its result must be the handle of a live program of the kind
// asked for.
#pragma once

#include <cstdint>

#include "duza/fastpath/ope_handles.h"

struct Tcl_Interp;

namespace ObjectProcessing {

// Evaluates `text` and takes its result as the handle of a program of
// `kind`: null on success (with `*handle` set), else the error text (the
// interpreter's own message for a Tcl error). `*handle` is 0 on failure.
const char* loadProgram(Tcl_Interp* interp, const HandleRegistry& registry, HandleKind kind, const char* text,
                        uint32_t* handle);

}  // namespace ObjectProcessing
