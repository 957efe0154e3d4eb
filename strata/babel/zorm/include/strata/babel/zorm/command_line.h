// The compiler's command line: "-c" or "-s" with "-o" and the base handle,
// or the source file alone for a lint, turned into option keys (each value
// in the key's OptionValue) before the source is read.
#pragma once

#include "kit/eli/deftbl.h"

namespace zorm {

// How often "-c" and "-s" were given.
extern int RequestPolicy;
extern int ResponsePolicy;
// The option keys of "-o", "--subscriber" and "--temp", none when not given,
// with how often each was given.
extern eli::DefTableKey OutputBaseKey;
extern int OutputBaseKey_count;
extern eli::DefTableKey Subscriber;
extern int Subscriber_count;
extern eli::DefTableKey TempDir;
extern int TempDir_count;
// The key of the source file name (a string-table index), none for none.
extern eli::DefTableKey SourceFile;
extern eli::DefTableKey CLP_InputFile;
// Command-line errors of this compilation.
extern int error_count;

// Parses the command line; argument 0 is the program name of the usage text.
// A usage request, a surplus argument or any error writes the usage text and
// ends the compilation.
void clp_init(int argc, char* argv[]);
// Writes "<option> <text>" (or the text alone) to the compilation's error
// output and counts the error.
void clp_error(const char* option, const char* text);
int clp_atos(const char* text);
// Writes the usage text to the error output and ends the compilation.
[[noreturn]] void clp_usage(const char* program);

// The source file name the command line gave, null for none.
const char* SourceFileName();

// Clears every setting above, as after a compilation.
void ClearCommandLine();

}  // namespace zorm
