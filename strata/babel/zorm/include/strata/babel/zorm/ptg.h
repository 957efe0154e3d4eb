// Output texts: trees of output patterns, printed when a program is
// written. The nodes live until the compilation ends.
#pragma once

#include <cstdio>
#include <string>

namespace zorm {

struct PtgRecord;
using PTGNode = PtgRecord*;
inline constexpr PtgRecord* PTGNULL = nullptr;  // the empty text

PTGNode PTGText(const char* text);  // the text as it is; the caller's storage
PTGNode PTGConcat(PTGNode a, PTGNode b);
PTGNode PTGConstant(int value);    // "%d"
PTGNode PTGfieldReference(int n);  // "$dr(" n ")"

void PTGOut(std::FILE* file, PTGNode node);
std::string PTGToString(PTGNode node);

// Writes the text of an identifier or string index; for 0 the text
// "[error {No symbol defined}]".
void PtgOutSym(std::FILE* file, int index);

// Releases every output node.
void ResetPtg();

}  // namespace zorm
