// What keeps a session's interpreter within its fiber's stack.
#pragma once

typedef struct Tcl_Interp Tcl_Interp;

namespace cli {

// Guards `interp` for the process that calls it, on whose stack the
// interpreter then runs:
// - every command is refused ("out of stack space (infinite loop?)") while
//   less than kStackMargin of the stack is left, so that evaluations that
//   recurse in C (a sort's comparison command sorting again, a trace's
//   callback) end with an error;
// - a command whose words (or the scripts it would build of them: the
//   concatenations of eval, uplevel, namespace eval, expr and after; the
//   list elements switch, case and apply evaluate) nest beyond
//   kMaxTclNesting is refused with kTclTooDeep, and one that would append
//   words to a prefix left open (trace, package unknown, namespace
//   inscope) is refused too;
// - a regular expression of more than kMaxRegexpParentheses parentheses
//   (regexp, regsub, and switch, lsearch and array names with -regexp) is
//   refused, since Tcl's compiler of regular expressions recurses as well;
// - "interp" is hidden and ::tcl::unsupported::assemble deleted: a child
//   interpreter, or bytecode, would evaluate what none of this saw.
// The trace that does it disables the inline compilation of commands, so
// that every command's words pass it.
void guard_interpreter(Tcl_Interp* interp);

}  // namespace cli
