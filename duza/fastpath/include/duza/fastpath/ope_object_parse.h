// The header field parser bound to the policy language: every entry of the
// engine's Extraction is an element of the array "::DR" (the handle of the
// entry), and "GPP", "FPP" and "RPP" build the parse programs that run
// parseFields over the current object with a fixed choice of header
// parsers.
#pragma once

#include <cstdint>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_handles.h"
#include "duza/fastpath/ope_programs.h"

struct Tcl_Interp;

namespace ObjectParse {

// What a "::DR" element's handle stands for: one entry of the Extraction
// (which lives as long as its engine).
struct ExtractionEntry {
  duza::Delineation* entry;
};

// The program of "GPP": the request table for a passive object (a
// request), the response table otherwise. Its own table (dispatch table 1)
// serves the two derived programs. The bitmap is kept, not consulted.
class FieldsProgram : public Program {
 public:
  FieldsProgram(duza::Extraction& target, uint32_t programBitmap);
  bool operator()(ObjectProcessing::Context* context) override;

  duza::Extraction& extraction;
  duza::HdrParser dispatchTable1[duza::kDispatchEntries];
  duza::HdrParser requestTable[duza::kDispatchEntries];
  duza::HdrParser responseTable[duza::kDispatchEntries];
  uint32_t bitmap;

 protected:
  bool parseWith(ObjectProcessing::Context* context, const duza::HdrParser* table);
};

// "FPP": a request's fields without the Host parser.
class RequestProgram final : public FieldsProgram {
 public:
  RequestProgram(duza::Extraction& target, uint32_t programBitmap);
  bool operator()(ObjectProcessing::Context* context) override;
};

// "RPP": a response's fields.
class ResponseProgram final : public FieldsProgram {
 public:
  ResponseProgram(duza::Extraction& target, uint32_t programBitmap);
  bool operator()(ObjectProcessing::Context* context) override;
};

// Sets "::DR(name)" to `handle` (an entry's record): 0, or 1 with
// "couldn't set var \"name\"" as the interpreter's result.
int CreateExtractionVar(Tcl_Interp* interp, const char* name, uint32_t handle);

// The "::DR" elements, the three commands (bound to `extraction` and the
// registry, whose lifetimes cover the interpreter's) and the character
// classes by `extraction.liberalParse`. False at the first element that
// cannot be set.
bool Initialize(Tcl_Interp* interp, ObjectProcessing::HandleRegistry& registry, duza::Extraction& extraction);

}  // namespace ObjectParse
