#include "duza/fastpath/ope_object_parse.h"

#include <tcl.h>

#include <string>

#include "duza/fastpath/ope_context.h"
#include "ope_commands.h"

namespace ObjectParse {

using duza::Extraction;
using duza::HdrParser;
using ObjectProcessing::HandleKind;
using ObjectProcessing::HandleRegistry;

namespace {

struct Slot {
  int id;
  HdrParser parser;
};

// What every program's own table holds, and what "FPP" and "RPP" add.
const Slot kCommonSlots[] = {
    {4, duza::parseConnection},        {5, duza::parseContentLength}, {6, duza::parseExpect},
    {8, duza::parseKeepAlive},         {9, duza::parseLocation},      {10, duza::parseRange},
    {12, duza::parseTransferEncoding}, {13, duza::parseUpgrade},      {14, duza::parseUserAgent},
    {15, duza::parseAcceptESI},        {44, duza::parseServer},
};
const Slot kRequestSlots[] = {
    {0, duza::parseRequestLine}, {1, duza::parseAccept},   {2, duza::parseAcceptLanguage},
    {3, duza::parseCookie},      {11, duza::parseReferer},
};
const Slot kResponseSlots[] = {{0, duza::parseResponseLine}};
// The request and response tables: every parser, the Host parser on
// requests only.
const Slot kAllHeaderSlots[] = {
    {1, duza::parseAccept},
    {2, duza::parseAcceptLanguage},
    {3, duza::parseCookie},
    {11, duza::parseReferer},
};

template <size_t N>
void fill(HdrParser* table, const Slot (&slots)[N]) {
  for (const Slot& slot : slots) table[slot.id] = slot.parser;
}

}  // namespace

FieldsProgram::FieldsProgram(Extraction& target, uint32_t programBitmap)
    : extraction(target), dispatchTable1{}, requestTable{}, responseTable{}, bitmap(programBitmap) {
  fill(dispatchTable1, kCommonSlots);
  for (HdrParser* table : {requestTable, responseTable}) {
    fill(table, kCommonSlots);
    fill(table, kAllHeaderSlots);
  }
  requestTable[0] = duza::parseRequestLine;
  requestTable[7] = duza::parseHostHeader;
  responseTable[0] = duza::parseResponseLine;
}

bool FieldsProgram::parseWith(ObjectProcessing::Context* context, const HdrParser* table) {
  // The buffer keeps the parser's two bytes of room behind the object.
  duza::parseFields(reinterpret_cast<char*>(context->objectData), context->rxLength, extraction, table);
  return true;
}

bool FieldsProgram::operator()(ObjectProcessing::Context* context) {
  return parseWith(context, context->isPassive ? requestTable : responseTable);
}

RequestProgram::RequestProgram(Extraction& target, uint32_t programBitmap) : FieldsProgram(target, programBitmap) {
  fill(dispatchTable1, kRequestSlots);
}

bool RequestProgram::operator()(ObjectProcessing::Context* context) { return parseWith(context, dispatchTable1); }

ResponseProgram::ResponseProgram(Extraction& target, uint32_t programBitmap) : FieldsProgram(target, programBitmap) {
  fill(dispatchTable1, kResponseSlots);
}

bool ResponseProgram::operator()(ObjectProcessing::Context* context) { return parseWith(context, dispatchTable1); }

int CreateExtractionVar(Tcl_Interp* interp, const char* name, uint32_t handle) {
  Tcl_Obj* value = Tcl_NewWideIntObj(handle);
  Tcl_IncrRefCount(value);
  Tcl_Obj* array = Tcl_NewStringObj("::DR", -1);
  Tcl_IncrRefCount(array);
  Tcl_Obj* element = Tcl_NewStringObj(name, -1);
  Tcl_IncrRefCount(element);
  const bool set = Tcl_ObjSetVar2(interp, array, element, value, 0) != nullptr;
  Tcl_DecrRefCount(element);
  Tcl_DecrRefCount(array);
  Tcl_DecrRefCount(value);
  if (set) return 0;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't set var \"%s\"", name));
  return 1;
}

namespace {

struct Variable {
  const char* name;
  duza::Delineation Extraction::*entry;
};

// Within a row of two names, the mixed-case one first.
const Variable kVariables[] = {
    {"RxData", &Extraction::RxData},
    {"REQUEST_LINE", &Extraction::REQUEST_LINE},
    {"headers", &Extraction::headers},
    {"EoH", &Extraction::EoH},
    {"METHOD", &Extraction::METHOD},
    {"URI", &Extraction::URI},
    {"HTTP_VERSION", &Extraction::HTTP_VERSION},
    {"RESPONSE_CODE", &Extraction::RESPONSE_CODE},
    {"URI_SCHEME", &Extraction::URI_SCHEME},
    {"URI_HOST", &Extraction::URI_HOST},
    {"URI_PORT", &Extraction::URI_PORT},
    {"URI_PATH", &Extraction::URI_PATH},
    {"URI_ALLFILE", &Extraction::URI_ALLFILE},
    {"URI_SUFFIX", &Extraction::URI_SUFFIX},
    {"URI_BASENAME", &Extraction::URI_BASENAME},
    {"URI_QUERY", &Extraction::URI_QUERY},
    {"Accept", &Extraction::ACCEPT},
    {"ACCEPT", &Extraction::ACCEPT},
    {"AcceptLanguage", &Extraction::ACCEPT_LANGUAGE},
    {"ACCEPT_LANGUAGE", &Extraction::ACCEPT_LANGUAGE},
    {"COOKIE", &Extraction::COOKIE},
    {"Connection", &Extraction::CONNECTION},
    {"CONNECTION", &Extraction::CONNECTION},
    {"ContentLength", &Extraction::CONTENT_LENGTH},
    {"CONTENT_LENGTH", &Extraction::CONTENT_LENGTH},
    {"Host", &Extraction::HOST_HEADER},
    {"HOST_HEADER", &Extraction::HOST_HEADER},
    {"HOST_HEADER_PORT", &Extraction::HOST_HEADER_PORT},
    {"KeepAlive", &Extraction::KEEP_ALIVE},
    {"KEEP_ALIVE", &Extraction::KEEP_ALIVE},
    {"Range", &Extraction::RANGE},
    {"RANGE", &Extraction::RANGE},
    {"Referer", &Extraction::REFERER},
    {"REFERER", &Extraction::REFERER},
    {"TransferEncoding", &Extraction::TRANSFER_ENCODING},
    {"TRANSFER_ENCODING", &Extraction::TRANSFER_ENCODING},
    {"UserAgent", &Extraction::USER_AGENT},
    {"USER_AGENT", &Extraction::USER_AGENT},
    {"HOST", &Extraction::HOST},
    {"PORT", &Extraction::PORT},
    {"AcceptESI", &Extraction::ACCEPT_ESI},
    {"ACCEPT_ESI", &Extraction::ACCEPT_ESI},
    {"Location", &Extraction::LOCATION},
    {"LOCATION", &Extraction::LOCATION},
    {"Server", &Extraction::SERVER},
    {"SERVER", &Extraction::SERVER},
};

struct Binding {
  HandleRegistry* registry;
  Extraction* extraction;
};

void deleteBinding(ClientData data) { delete static_cast<Binding*>(data); }

template <class T>
int programCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) return ObjectProcessing::Commands::wrongArgs(interp, objv, "bitmap");
  int bitmap = 0;
  if (Tcl_GetIntFromObj(interp, objv[1], &bitmap) != TCL_OK) return TCL_ERROR;
  const Binding& binding = *static_cast<Binding*>(data);
  return ObjectProcessing::Commands::construct(interp, [&] {
    return ObjectProcessing::Commands::add<Program, T>(*binding.registry, HandleKind::ParseProgram,
                                                       std::ref(*binding.extraction), static_cast<uint32_t>(bitmap));
  });
}

}  // namespace

bool Initialize(Tcl_Interp* interp, HandleRegistry& registry, Extraction& extraction) {
  // One record per entry: its two names hold the same handle.
  const duza::Delineation* previous = nullptr;
  uint32_t handle = 0;
  for (const Variable& variable : kVariables) {
    duza::Delineation* entry = &(extraction.*variable.entry);
    if (entry != previous) {
      handle = registry.add(HandleKind::ExtractionEntry, std::make_unique<ExtractionEntry>(ExtractionEntry{entry}));
      previous = entry;
    }
    if (CreateExtractionVar(interp, variable.name, handle) != 0) return false;
  }
  Tcl_CreateObjCommand(interp, "GPP", programCommand<FieldsProgram>, new Binding{&registry, &extraction},
                       deleteBinding);
  Tcl_CreateObjCommand(interp, "FPP", programCommand<RequestProgram>, new Binding{&registry, &extraction},
                       deleteBinding);
  Tcl_CreateObjCommand(interp, "RPP", programCommand<ResponseProgram>, new Binding{&registry, &extraction},
                       deleteBinding);
  duza::init_charsets(static_cast<int>(extraction.liberalParse));
  return true;
}

}  // namespace ObjectParse
