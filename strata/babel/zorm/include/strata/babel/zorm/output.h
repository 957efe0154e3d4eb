// The three programs of a compilation and their files: the transform, the
// policy (request or response) and the parse program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "strata/babel/zorm/ptg.h"

namespace zorm {

// The programs from the texts of the functions `policy` and `transform`
// (PTGNULL for a missing function or an empty body) and the program names.
PTGNode PolicyProgram(PTGNode policy_text);
PTGNode TransformProgram(PTGNode transform_text);
PTGNode ParseProgram();

// Builds the programs from the functions' ProgramText and, with an output
// base, writes the transform, policy and parse files in that order; the
// first file that cannot be written is reported and ends the output. Then
// raises "pid is %d".
void WritePrograms();

// Program files of this compilation that could not be written; the
// compilation's result counts them, so that no caller takes a missing
// program for a good one.
int OutputFailures();
void ResetOutput();

// A program file a compilation wrote or tried to write: its handle (the
// output base plus its kind) and, when the file was written whole, its text.
struct WrittenProgram {
  std::uint32_t handle = 0;
  bool whole = false;
  std::string text;
};
// The program files of this compilation in the order written, handed over
// once: the compiler process serves the programs from them.
std::vector<WrittenProgram> TakeWrittenPrograms();

}  // namespace zorm
