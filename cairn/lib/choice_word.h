// The word of a command-line token that the field and value choices work
// on, and the scheduling point of the parser's long loops.
#pragma once

#include <string>

namespace cairn {

class smdb_type;
class token;

// With `afterSeparator` and a ';', a blank or a '-' in the token's text,
// what follows the last of them, leading blanks skipped; otherwise the
// text less the '!' that negates a plain token.
std::string choice_word(const token& t, bool afterSeparator);

// Whether the first characters of `key` are `word`, ignoring case.
bool begins_nocase(const std::string& key, const std::string& word);

// The position just after the token in the command line.
unsigned end_of(const token& t);

// How help texts name a value type: an enumeration by its alternatives
// ("on|off", the type's label), any other type by its name.
std::string type_text(const smdb_type& type);

// Lets the other processes of the caller's priority run.
void scheduling_point();

}  // namespace cairn
