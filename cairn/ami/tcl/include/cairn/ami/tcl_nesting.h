// How deeply Tcl 8.6's parser recurses on a text, for the shells whose
// interpreter runs on a fiber's small stack.
//
// Tcl's parser calls itself once per command substitution ("[...]") and per
// array index ("$name(...)") and knows no bound: a line of a few hundred
// "[" overflows a 128 KiB stack inside Tcl_ParseCommand, where neither
// Tcl_SetRecursionLimit nor any other setting of the interpreter reaches.
// A shell measures what it hands the parser first.
#pragma once

#include <string_view>

namespace cairn {

// The deepest nesting a shell lets its interpreter parse: far more than a
// script of the CLI uses, and within the stack of a session with room for
// its commands.
inline constexpr unsigned kMaxTclNesting = 32;

// The deepest nesting of command substitutions and array indexes that Tcl
// reaches as it parses `text` as a script, before the end or the first
// syntax error, where Tcl stops; the count stops at `limit` + 1. A variable
// name of characters beyond ASCII followed by "(" (whose reading depends
// on the interpreter's locale) counts as `limit` + 1.
unsigned tcl_script_nesting(std::string_view text, unsigned limit = kMaxTclNesting);

// Whether `text` parsed as a script stays within kMaxTclNesting.
bool tcl_script_fits(std::string_view text);

// Whether `text` stays within kMaxTclNesting however a Tcl command may parse
// a word it is given: as a script, as subst reads it (with or without
// backslashes) and as an expression.
bool tcl_word_fits(std::string_view text);

// Whether `text`, parsed as a script, ends where words may follow: not in an
// open quote, brace, substitution, index or comment, nor after a lone
// backslash. A command prefix that Tcl extends with words of its own (a
// trace's callback, a package's unknown handler, namespace inscope's
// script) must end so, or the words it appends are parsed as part of what
// it left open.
bool tcl_script_ends_closed(std::string_view text);

// The error text of a script or word nested beyond kMaxTclNesting.
inline constexpr const char* kTclTooDeep =
    "too deeply nested: this shell parses no more than 32 levels of [...] or $name(...)";

}  // namespace cairn
