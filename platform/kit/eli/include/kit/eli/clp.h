// The command-line interface: runs a compiler's command-line processor and
// then opens the source it names as the scanner's first input.
#pragma once

namespace eli {

using CommandLineProcessor = void (*)(int argc, char* argv[]);
// The name of the source file the processor found, or null for none.
using InputFileName = const char* (*)();

// Calls processor with the arguments, then opens the file input names, or
// standard input when it names none. False when the named file cannot be
// opened.
bool RunCommandLine(int argc, char* argv[], CommandLineProcessor processor, InputFileName input);

}  // namespace eli
