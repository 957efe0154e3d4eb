// Output texts: trees of output patterns, printed when a program is
// written. The nodes live until the compilation ends.
//
// A string from the configuration is printed so that it stays one Tcl word
// with its value, whatever it holds: where a pattern braces it, "{" s "}"
// when s holds no brace, backslash or character outside printable ASCII,
// else one backslash-quoted word in place of the braces; where it stands
// bare, always backslash-quoted ("{}" when empty). Braces keep backslashes,
// so they alone cannot carry such a string.
#pragma once

#include <cstdio>
#include <string>

namespace zorm {

struct PtgRecord;
using PTGNode = PtgRecord*;
inline constexpr PtgRecord* PTGNULL = nullptr;  // the empty text

// The program's own fixed text, printed as it is; the caller's storage.
PTGNode PTGText(const char* text);
// A string from the configuration as a bare word; the caller's storage.
PTGNode PTGString(const char* text);
// "{" text "}", quoted as above.
PTGNode PTGBracedString(const char* text);
PTGNode PTGConcat(PTGNode a, PTGNode b);       // a b; empty when both are
PTGNode PTGspaceConcat(PTGNode a, PTGNode b);  // a " " b
PTGNode PTGPair(PTGNode a, PTGNode b);         // a "\n" b
PTGNode PTGConstant(int value);                // "%d"
PTGNode PTGfieldReference(int n);              // "$dr(" n ")"
PTGNode PTGFieldName(int identifier);          // "$::DR(" identifier ")"
PTGNode PTGL4(int value, int length);          // "%d %d"

// Conditions.
PTGNode PTGbinopSPE(PTGNode a, PTGNode b, PTGNode c);       // a " " b " " c
PTGNode PTGquotedUnop(PTGNode a, PTGNode b);                // a " [" b "]"
PTGNode PTGand(PTGNode a, PTGNode b);                       // "AND [" a "] [" b "]"
PTGNode PTGor(PTGNode a, PTGNode b);                        // "OR [" a "] [" b "]"
PTGNode PTGStrExtraction(PTGNode a, PTGNode b, PTGNode c);  // "sHAS " b " [" a " " c "]"
PTGNode PTGIntExtraction(PTGNode a, PTGNode b, PTGNode c);  // "iHAS " b " [" a " " c "]"
PTGNode PTGallPorts(PTGNode a);                             // "APR " a
PTGNode PTGonePort(PTGNode a);                              // "OPR " a

// Selections and decision sets.
PTGNode PTGpolicy(PTGNode a, PTGNode b);           // "OPP [" a "] " b
PTGNode PTGtransformPolicy(PTGNode a, PTGNode b);  // "TP [" a "] " b
PTGNode PTGpolicySingle(PTGNode a);                // "set rp [" a
PTGNode PTGpolicyPair(PTGNode a, PTGNode b);       // b "\n" a " $rp]"
PTGNode PTGverbPair(PTGNode a, PTGNode b);         // "[" a " " b "]"

// Verbs of the actions.
PTGNode PTGfpid(int n);
PTGNode PTGloc(const char* text);
PTGNode PTGlocP(const char* text);
PTGNode PTGcookie(const char* text);
PTGNode PTGquery(const char* text);
PTGNode PTGcookiePersist(const char* a, const char* b);
PTGNode PTGdynamicCookiePersist(const char* a, const char* b, int n);
PTGNode PTGdeleteHeader(PTGNode a);
PTGNode PTGlocationHeader(PTGNode a);
PTGNode PTGinsertHeader(const char* text);
PTGNode PTGsourceipHeader(const char* text);
PTGNode PTGsslcipherHeader(const char* text);
PTGNode PTGstickyHeader(const char* a, const char* b);
PTGNode PTGdstickyHeader();

// Whole programs.
PTGNode PTGrequestProgram(const char* program, int receive_limit, const char* host, int port, PTGNode body);
PTGNode PTGresponseProgram(PTGNode body);
PTGNode PTGtransformProgram(PTGNode body);

void PTGOut(std::FILE* file, PTGNode node);
std::string PTGToString(PTGNode node);

// Writes the text to the file, created or truncated; a file that already
// holds exactly the text is left as it is. A file that cannot be opened or
// written is reported DEADLY and left absent, never half written; the
// result says whether the file is complete.
bool PTGOutFile(const char* name, PTGNode node);
// The same for a text already printed.
bool PTGOutText(const char* name, const std::string& text);

// Whether the regular file `name` holds exactly `text`. A compile again of
// the same configuration (every service's, when the subscriber manager
// comes back) writes the same programs: on a journaling file system,
// truncating a file that holds data forces its write-back at close, a
// hundred times the cost of reading it.
bool FileHolds(const char* name, const std::string& text);

// Writes the text of an identifier or string index; for 0 the text
// "[error {No symbol defined}]".
void PtgOutSym(std::FILE* file, int index);

// Releases every output node.
void ResetPtg();

}  // namespace zorm
