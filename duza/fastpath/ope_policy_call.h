// One call of a command of the policy language or of the transforms: its
// words by position, read by kind, the handles it names checked before any
// is taken (a handle given to an owner is spent), and its answer.
#pragma once

#include <tcl.h>

#include <memory>
#include <string>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_handles.h"
#include "duza/fastpath/ope_object_parse.h"
#include "duza/fastpath/ope_policy.h"
#include "duza/fastpath/ope_values.h"
#include "duza/fastpath/ope_verbs.h"
#include "ope_commands.h"
#include "utils/dbg.h"

namespace ObjectPolicy {

using ObjectProcessing::HandleKind;
using ObjectProcessing::HandleRegistry;
using Print = ObjectProcessing::Print;

struct Command;

// What every command is bound to.
struct Binding {
  const Command* command;
  HandleRegistry* registry;
  duza::Extraction* extraction;
  Print print;
};

inline void deleteBinding(ClientData data) { delete static_cast<Binding*>(data); }

// One call of a command: its words by position (1 the first argument).
class Call {
 public:
  Call(const Binding& binding, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
      : binding(binding), interp(interp), objc(objc), objv(objv) {}

  bool given(int i) const { return i < objc; }

  bool integer(int i, uint32_t& out) {
    int number = 0;
    if (Tcl_GetIntFromObj(interp, objv[i], &number) != TCL_OK) return false;
    out = static_cast<uint32_t>(number);
    return true;
  }

  const char* text(int i, uint32_t& length) {
    int size = 0;
    const char* data = Tcl_GetStringFromObj(objv[i], &size);
    length = static_cast<uint32_t>(size);
    return data;
  }

  // The entry a "::DR" element names; null when the word is not given.
  template <class D>
  bool entry(int i, D*& out) {
    out = nullptr;
    if (!given(i)) return true;
    auto* record = static_cast<ObjectParse::ExtractionEntry*>(lookUp(i, HandleKind::ExtractionEntry));
    if (record != nullptr) out = record->entry;
    return record != nullptr;
  }

  // Whether word i is a live handle of `kind` not already named in this
  // call (an owner takes it only once the whole call is checked).
  bool owned(int i, HandleKind kind) {
    void* object = lookUp(i, kind);
    if (object == nullptr) return false;
    Tcl_WideInt handle = 0;
    Tcl_GetWideIntFromObj(nullptr, objv[i], &handle);
    for (int k = 0; k < checked_; ++k) {
      if (handles_[k] == handle) return badHandle(i);
    }
    handles_[checked_++] = handle;
    objects_[i] = object;
    return true;
  }

  // The object of a checked word, as the class it was registered as.
  template <class T>
  T* peek(int i) const {
    return static_cast<T*>(objects_[i]);
  }

  template <class T>
  std::unique_ptr<T> take(int i, HandleKind kind) {
    Tcl_WideInt handle = 0;
    Tcl_GetWideIntFromObj(nullptr, objv[i], &handle);
    return binding.registry->take<T>(handle, kind);
  }

  bool badHandle(int i) {
    ObjectProcessing::Commands::fail(
        interp, "bad handle \"" + std::string(Tcl_GetString(objv[i])) + "\": should be \"" + usage() + "\"");
    return false;
  }

  // Registers what `build` makes (0 when memory ran out) and answers it.
  template <class Base, class F>
  int answer(HandleKind kind, F&& build) {
    return ObjectProcessing::Commands::construct(
        interp, [&] { return binding.registry->add<Base>(kind, std::unique_ptr<Base>(build())); });
  }

  template <class F>
  int predicate(F&& build) {
    return answer<Predicate>(HandleKind::PolicyPredicate, build);
  }

  template <class F>
  int verb(F&& build) {
    return answer<Verb>(HandleKind::PolicyVerb, build);
  }

  // A handle of `kind` in word i that may be 0 (none) or left out.
  bool optional(int i, HandleKind kind) {
    if (!given(i)) return true;
    Tcl_WideInt handle = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[i], &handle) != TCL_OK) return false;
    return handle == 0 || owned(i, kind);
  }

  // The object of a checked optional word, or null for none.
  template <class T>
  std::unique_ptr<T> takeOptional(int i, HandleKind kind) {
    return given(i) && objects_[i] != nullptr ? take<T>(i, kind) : nullptr;
  }

  // The optional next verb in word i: left out or 0, a new do-nothing verb
  // ends the chain.
  bool nextVerb(int i) { return optional(i, HandleKind::PolicyVerb); }

  std::unique_ptr<Verb> takeNext(int i) {
    std::unique_ptr<Verb> next = takeOptional<Verb>(i, HandleKind::PolicyVerb);
    return next != nullptr ? std::move(next) : std::make_unique<Verb>();
  }

  int fail(const char* message) {
    Tcl_SetResult(interp, const_cast<char*>(message), TCL_STATIC);
    return TCL_ERROR;
  }

  std::string usage() const;

  const Binding& binding;
  Tcl_Interp* interp;
  int objc;
  Tcl_Obj* const* objv;

 private:
  void* lookUp(int i, HandleKind kind) {
    Tcl_WideInt handle = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[i], &handle) != TCL_OK) return nullptr;
    void* object = binding.registry->find<void>(handle, kind);
    if (object == nullptr) badHandle(i);
    return object;
  }

  static constexpr int kMaxHandles = 4;
  Tcl_WideInt handles_[kMaxHandles] = {};
  void* objects_[kMaxHandles + 2] = {};
  int checked_ = 0;
};

using Run = int (*)(Call& call);

// A command: its usage text and how many arguments it takes (-1: any).
struct Command {
  const char* name;
  const char* usage;
  int minArgs;
  int maxArgs;
  Run run;
};

inline std::string Call::usage() const { return std::string(binding.command->name) + " " + binding.command->usage; }

inline int dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const Binding& binding = *static_cast<Binding*>(data);
  const Command& command = *binding.command;
  const int args = objc - 1;
  if (command.maxArgs >= 0 && (args < command.minArgs || args > command.maxArgs)) {
    Tcl_ResetResult(interp);
    Tcl_WrongNumArgs(interp, 1, objv, command.usage);
    return TCL_ERROR;
  }
  Call call(binding, interp, objc, objv);
  return command.run(call);
}

// Registers the table's commands, bound to the registry, the Extraction
// and the print function (dbgprintf when null).
template <size_t N>
bool registerCommands(Tcl_Interp* interp, HandleRegistry& registry, duza::Extraction& extraction, Print print,
                      const Command (&table)[N]) {
  for (const Command& command : table) {
    Tcl_CreateObjCommand(interp, command.name, dispatch,
                         new Binding{&command, &registry, &extraction, print != nullptr ? print : utils::dbgprintf},
                         deleteBinding);
  }
  return true;
}

}  // namespace ObjectPolicy
