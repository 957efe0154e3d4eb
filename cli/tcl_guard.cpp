// The guard of a session's interpreter: an interpreter-wide trace that sees
// every command with its words before the command runs.

#include "tcl_guard.h"

#include <tcl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "cairn/ami/tcl_nesting.h"
#include "ose/ose.h"

namespace cli {

namespace {

// What a command may take of the stack beyond the trace's check: one parse
// and compile nested kMaxTclNesting deep (~750 bytes a level), or one
// regular expression of kMaxRegexpParentheses (~460 bytes each), and the
// frames of the command and of Tcl around it.
constexpr uintptr_t kStackMargin = 48 * 1024;
constexpr size_t kMaxRegexpParentheses = 64;

constexpr const char* kOutOfStack = "out of stack space (infinite loop?)";
constexpr const char* kRegexpTooLarge = "regular expression too complex for this shell: more than 64 parentheses";

std::string_view text_of(Tcl_Obj* word) {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(word, &length);
  return {bytes, size_t(length)};
}

// Whether `word` abbreviates `option` as Tcl takes it: a prefix of at least
// `least` characters.
bool abbreviates(Tcl_Obj* word, std::string_view option, size_t least = 2) {
  const std::string_view text = text_of(word);
  return text.size() >= least && option.starts_with(text);
}

size_t parentheses(Tcl_Obj* word) {
  const std::string_view text = text_of(word);
  return size_t(std::count(text.begin(), text.end(), '('));
}

// The first word after the options of a command that takes them ("-x",
// "--" ending them; those of `valued` take the next word too).
int first_operand(int objc, Tcl_Obj* const objv[], std::initializer_list<std::string_view> valued) {
  int at = 1;
  while (at < objc) {
    const std::string_view text = text_of(objv[at]);
    if (text.empty() || text[0] != '-') break;
    ++at;
    if (text == "--") break;
    if (std::any_of(valued.begin(), valued.end(), [&](std::string_view o) { return abbreviates(objv[at - 1], o); }))
      ++at;
  }
  return at;
}

// The commands whose words the trace reads further, by the procedure that
// runs them (a rename keeps it).
enum class Kind : uint8_t {
  concatenates,    // eval, uplevel, namespace eval, expr, after
  traceCommand,    // trace: its last word is a command prefix
  inscope,         // namespace inscope: its script, when words follow
  packageCommand,  // package: its unknown handler is a prefix
  evaluatesItems,  // switch, case, apply
  regexp,          // regexp, regsub
  switchCommand,   // switch (also evaluatesItems)
  searches,        // lsearch, array names
};

struct Watched {
  const char* name;
  Kind kind;
  Tcl_ObjCmdProc* proc = nullptr;
};

struct Guard {
  uintptr_t stackBottom = 0;
  std::array<Watched, 15> watched{{{"eval", Kind::concatenates},
                                   {"uplevel", Kind::concatenates},
                                   {"::tcl::namespace::eval", Kind::concatenates},
                                   {"expr", Kind::concatenates},
                                   {"after", Kind::concatenates},
                                   {"trace", Kind::traceCommand},
                                   {"::tcl::namespace::inscope", Kind::inscope},
                                   {"package", Kind::packageCommand},
                                   {"case", Kind::evaluatesItems},
                                   {"apply", Kind::evaluatesItems},
                                   {"switch", Kind::switchCommand},
                                   {"regexp", Kind::regexp},
                                   {"regsub", Kind::regexp},
                                   {"lsearch", Kind::searches},
                                   {"::tcl::array::names", Kind::searches}}};
};

int refuse(Tcl_Interp* interp, const char* why) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(why, -1));
  return TCL_ERROR;
}

bool stack_low(const Guard& guard) {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return guard.stackBottom != 0 && here - guard.stackBottom < kStackMargin;
}

bool words_fit(int objc, Tcl_Obj* const objv[]) {
  return std::all_of(objv, objv + objc, [](Tcl_Obj* word) { return cairn::tcl_word_fits(text_of(word)); });
}

// The scripts that eval and its kind make of their words from the first,
// second or third on (the level of uplevel, the namespace of namespace eval
// and the time of after come first).
bool concatenations_fit(int objc, Tcl_Obj* const objv[]) {
  for (int from = 1; from <= 3 && objc - from >= 2; ++from) {
    Tcl_Obj* script = Tcl_ConcatObj(objc - from, objv + from);
    Tcl_IncrRefCount(script);
    const bool fits = cairn::tcl_word_fits(text_of(script));
    Tcl_DecrRefCount(script);
    if (!fits) return false;
  }
  return true;
}

bool items_fit(int objc, Tcl_Obj* const objv[]) {
  for (int i = 1; i < objc; ++i) {
    int count = 0;
    Tcl_Obj** items = nullptr;
    if (text_of(objv[i]).size() <= cairn::kMaxTclNesting ||
        Tcl_ListObjGetElements(nullptr, objv[i], &count, &items) != TCL_OK)
      continue;
    if (!words_fit(count, items)) return false;
  }
  return true;
}

// switch -regexp: its patterns, the words after the string in pairs, or
// the items of one list.
bool switch_patterns_fit(int objc, Tcl_Obj* const objv[]) {
  const int string = first_operand(objc, objv, {"-matchvar", "-indexvar"});
  if (!std::any_of(objv + 1, objv + std::min(string, objc), [](Tcl_Obj* w) { return abbreviates(w, "-regexp"); }))
    return true;
  int count = objc - string - 1;
  Tcl_Obj* const* patterns = objv + string + 1;
  Tcl_Obj** items = nullptr;
  if (count == 1 && Tcl_ListObjGetElements(nullptr, patterns[0], &count, &items) == TCL_OK) patterns = items;
  for (int i = 0; i < count; i += 2)
    if (parentheses(patterns[i]) > kMaxRegexpParentheses) return false;
  return true;
}

bool regexp_fits(Kind kind, int objc, Tcl_Obj* const objv[]) {
  if (kind == Kind::regexp) {
    const int pattern = first_operand(objc, objv, {"-start"});
    return pattern >= objc || parentheses(objv[pattern]) <= kMaxRegexpParentheses;
  }
  if (kind == Kind::switchCommand) return switch_patterns_fit(objc, objv);
  const bool regexpMode = std::any_of(objv + 1, objv + objc - 1, [](Tcl_Obj* w) { return abbreviates(w, "-regexp"); });
  return !regexpMode || parentheses(objv[objc - 1]) <= kMaxRegexpParentheses;
}

constexpr const char* kOpenPrefix = "a command prefix must not end inside a word, brace, quote or substitution";

const char* prefix_refusal(Tcl_Obj* prefix) {
  return cairn::tcl_script_ends_closed(text_of(prefix)) ? nullptr : kOpenPrefix;
}

// What a watched command makes of its words.
const char* watched_refusal(Kind kind, int objc, Tcl_Obj* const objv[]) {
  switch (kind) {
    case Kind::concatenates: return concatenations_fit(objc, objv) ? nullptr : cairn::kTclTooDeep;
    case Kind::traceCommand: return objc >= 3 ? prefix_refusal(objv[objc - 1]) : nullptr;
    case Kind::inscope: return objc > 3 ? prefix_refusal(objv[2]) : nullptr;  // inscope name script ?arg ...?
    case Kind::packageCommand:
      return objc == 3 && abbreviates(objv[1], "unknown", 1) ? prefix_refusal(objv[2]) : nullptr;
    case Kind::evaluatesItems: return items_fit(objc, objv) ? nullptr : cairn::kTclTooDeep;
    case Kind::switchCommand:
      if (!items_fit(objc, objv)) return cairn::kTclTooDeep;
      return regexp_fits(kind, objc, objv) ? nullptr : kRegexpTooLarge;
    case Kind::regexp:
    case Kind::searches: return objc < 2 || regexp_fits(kind, objc, objv) ? nullptr : kRegexpTooLarge;
  }
  return nullptr;
}

int guard_command(ClientData data, Tcl_Interp* interp, int, const char*, Tcl_Command command, int objc,
                  Tcl_Obj* const objv[]) {
  const Guard& guard = *static_cast<const Guard*>(data);
  if (stack_low(guard)) return refuse(interp, kOutOfStack);
  if (!words_fit(objc, objv)) return refuse(interp, cairn::kTclTooDeep);
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfoFromToken(command, &info)) return TCL_OK;
  for (const Watched& w : guard.watched)
    if (w.proc && w.proc == info.objProc) {
      if (const char* why = watched_refusal(w.kind, objc, objv)) return refuse(interp, why);
      break;
    }
  return TCL_OK;
}

void free_guard(ClientData data) { delete static_cast<Guard*>(data); }

}  // namespace

void guard_interpreter(Tcl_Interp* interp) {
  auto* guard = new Guard;
  if (const std::optional<ose::Pcb> pcb = ose::get_pcb(ose::current_process())) guard->stackBottom = pcb->stack_bottom;
  for (Watched& w : guard->watched) {
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, w.name, &info)) w.proc = info.objProc;
  }
  Tcl_HideCommand(interp, "interp", "interp");
  Tcl_DeleteCommand(interp, "::tcl::unsupported::assemble");
  Tcl_CreateObjTrace(interp, 0, 0, guard_command, guard, free_guard);
}

}  // namespace cli
