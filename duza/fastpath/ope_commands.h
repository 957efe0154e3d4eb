// The constructor commands' common form: each takes its arguments by kind
// (handles of the registry, integers, texts), reports a wrong count with its
// usage text and a handle it cannot use with what it expects, and answers
// the new object's handle (0 when memory ran out).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "duza/fastpath/ope_handles.h"

namespace ObjectProcessing::Commands {

// One argument, by the letter of its kind: F a field, I an integer
// coercion, S a string coercion, P a predicate, R a parse procedure, K a
// keyword table (each a handle), n an integer, t a text, h a text that goes
// into a header line (refused with a CR, LF or NUL).
struct Arg {
  void* object = nullptr;
  uint32_t number = 0;
  const char* text = nullptr;
};

using Build = uint32_t (*)(HandleRegistry& registry, const Arg* args);

struct Constructor {
  const char* name;
  const char* usage;
  const char* kinds;  // at most kMaxArgs letters
  Build build;
};

inline constexpr int kMaxArgs = 3;

template <class Base, class T, class... A>
uint32_t add(HandleRegistry& registry, HandleKind kind, A... args) {
  return registry.add<Base>(kind, std::unique_ptr<Base>(new T(args...)));
}

int fail(Tcl_Interp* interp, const std::string& message);
int wrongArgs(Tcl_Interp* interp, Tcl_Obj* const objv[], const char* usage);
// Answers `handle` as the command's result.
int answer(Tcl_Interp* interp, uint32_t handle);

// The object of the handle in `word` when it is live and of `kind`; else
// the command's error (Tcl's for a non-integer, "bad handle" with `what`
// the command expects otherwise) and null.
void* takeHandle(Tcl_Interp* interp, const HandleRegistry& registry, HandleKind kind, Tcl_Obj* word,
                 const std::string& what);

// Whether a text that goes into a header line holds no CR, LF or NUL (Tcl
// spells a NUL of a string's text as the bytes C0 80): any of them would
// split or cut the header it is written into.
bool lineSafe(const char* text, int length);

// Builds through `build`, answering 0 when memory runs out.
template <class F>
int construct(Tcl_Interp* interp, F&& build) {
  uint32_t handle = 0;
  try {
    handle = build();
  } catch (const std::bad_alloc&) {
    handle = 0;
  }
  return answer(interp, handle);
}

// Registers the table's commands, each bound to the registry.
bool registerAll(Tcl_Interp* interp, HandleRegistry& registry, const Constructor* table, size_t count);

template <size_t N>
bool registerAll(Tcl_Interp* interp, HandleRegistry& registry, const Constructor (&table)[N]) {
  return registerAll(interp, registry, table, N);
}

}  // namespace ObjectProcessing::Commands
