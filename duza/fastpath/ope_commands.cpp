/*
 * Turns tables of constructors into Tcl commands that build objects and answer their handles.
 * registerAll ties each table row to the registry in a Binding, and Tcl hands that Binding to
 * constructorCommand on every call. The command checks the word count, converts each word by its
 * kind letter through takeArg, and only then builds. Errors are left as the interpreter's result
 * along with TCL_ERROR.
 */
#include "ope_commands.h"

#include <cstring>

namespace ObjectProcessing::Commands {
namespace {

HandleKind kindOf(char letter) {
  switch (letter) {
    case 'F': return HandleKind::Field;
    case 'I': return HandleKind::IntegerCoercion;
    case 'S': return HandleKind::StringCoercion;
    case 'R': return HandleKind::ParseProcedure;
    case 'K': return HandleKind::KeywordTable;
    // 'P' ends here, as does any letter not listed; 't', 'h' and 'n' never arrive because takeArg
    // handles them first.
    default: return HandleKind::Predicate;
  }
}

// Owned by its Tcl command and freed through deleteBinding. It only points to the table row and
// the registry, so both must outlive the command.
struct Binding {
  const Constructor* constructor;
  HandleRegistry* registry;
};

void deleteBinding(ClientData data) { delete static_cast<Binding*>(data); }

int takeArg(Tcl_Interp* interp, const Binding& binding, char kind, Tcl_Obj* word, Arg& arg) {
  if (kind == 't') {
    // The text belongs to the Tcl object, so a build function that keeps it beyond the command
    // must copy it.
    arg.text = Tcl_GetString(word);
    return TCL_OK;
  }
  const Constructor& constructor = *binding.constructor;
  if (kind == 'h') {
    int length = 0;
    arg.text = Tcl_GetStringFromObj(word, &length);
    if (lineSafe(arg.text, length)) return TCL_OK;
    return fail(interp, std::string("text must not hold a line end: should be \"") + constructor.name + " " +
                            constructor.usage + "\"");
  }
  if (kind == 'n') {
    int number = 0;
    if (Tcl_GetIntFromObj(interp, word, &number) != TCL_OK) return TCL_ERROR;
    // A negative integer wraps: -1 arrives as 0xFFFFFFFF.
    arg.number = static_cast<uint32_t>(number);
    return TCL_OK;
  }
  arg.object = takeHandle(interp, *binding.registry, kindOf(kind), word,
                          std::string(constructor.name) + " " + constructor.usage);
  return arg.object != nullptr ? TCL_OK : TCL_ERROR;
}

int constructorCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const Binding& binding = *static_cast<Binding*>(data);
  const Constructor& constructor = *binding.constructor;
  // The kind letters alone set the argument count. There must be no more than kMaxArgs of them, as
  // args[] is filled without a further check.
  const int count = static_cast<int>(std::strlen(constructor.kinds));
  if (objc != count + 1) return wrongArgs(interp, objv, constructor.usage);
  Arg args[kMaxArgs];
  for (int i = 0; i < count; ++i) {
    if (takeArg(interp, binding, constructor.kinds[i], objv[i + 1], args[i]) != TCL_OK) return TCL_ERROR;
  }
  return construct(interp, [&] { return constructor.build(*binding.registry, args); });
}

}  // namespace

int fail(Tcl_Interp* interp, const std::string& message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
  return TCL_ERROR;
}

int wrongArgs(Tcl_Interp* interp, Tcl_Obj* const objv[], const char* usage) {
  Tcl_WrongNumArgs(interp, 1, objv, usage);
  return TCL_ERROR;
}

int answer(Tcl_Interp* interp, uint32_t handle) {
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(handle));
  return TCL_OK;
}

void* takeHandle(Tcl_Interp* interp, const HandleRegistry& registry, HandleKind kind, Tcl_Obj* word,
                 const std::string& what) {
  Tcl_WideInt handle = 0;
  if (Tcl_GetWideIntFromObj(interp, word, &handle) != TCL_OK) return nullptr;
  void* object = registry.find<void>(handle, kind);
  if (object == nullptr)
    fail(interp, "bad handle \"" + std::string(Tcl_GetString(word)) + "\": should be \"" + what + "\"");
  return object;
}

bool lineSafe(const char* text, int length) {
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') return false;
    // A NUL typed in Tcl shows up as two bytes, so the plain '\0' test above does not see it.
    if (static_cast<uint8_t>(c) == 0xC0 && i + 1 < length && static_cast<uint8_t>(text[i + 1]) == 0x80) return false;
  }
  return true;
}

bool registerAll(Tcl_Interp* interp, HandleRegistry& registry, const Constructor* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Tcl_CreateObjCommand(interp, table[i].name, constructorCommand, new Binding{&table[i], &registry}, deleteBinding);
  }
  return true;
}

}  // namespace ObjectProcessing::Commands
