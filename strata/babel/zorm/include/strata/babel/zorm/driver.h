// The compiler driver: one compilation from its command line to its ".err"
// listing, with every global of the compiler clear again afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "strata/babel/zorm/output.h"

namespace ose {
struct SEMAPHORE;
}

namespace zorm {

inline constexpr std::uint32_t kCompilationAbandoned = 0xdeadbeef;

// Runs one compilation; result the number of ERROR reports, or
// kCompilationAbandoned after OSEpanic, a command line that ends it, or
// exhausted memory.
std::uint32_t zorm_main(int argc, char* argv[]);

// Reads the opened source and builds its tree through the constructors; the
// root's construction runs the evaluation.
using SourceParser = void (*)();
void SetSourceParser(SourceParser parser);

// The compiler's state is the process's, and the module runs one compiler
// process per vSwitch whose file calls may hand the processor to another:
// the module installs one semaphore (initial value 1) that every compilation
// holds from start to end. Null: none (a single compiler).
void SetCompilationSemaphore(ose::SEMAPHORE* sem);
// The semaphore installed, or null.
ose::SEMAPHORE* CompilationSemaphore();

// The listing of the last compilation, also when it had no source to write
// it beside (a usage text).
const std::string& LastListing();

// What one compilation left, taken while it still holds the semaphore (the
// globals above belong to whichever compiler ran last): zorm_main's result,
// the listing, and the program files it wrote or tried to write (none
// without an output base, or when it ended before its output).
struct Compilation {
  std::uint32_t result = 0;
  std::string listing;
  std::vector<WrittenProgram> programs;
};
Compilation RunCompilation(int argc, char* argv[]);

// The listing's file name for a source name: the name with its last
// component cut at its first "." and ".err" appended.
const char* ListingName(const char* source);

}  // namespace zorm
