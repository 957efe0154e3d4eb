#include "duza/fastpath/ope_parse.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <tcl.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ope_commands.h"

namespace ObjectProcessing {

KeywordTable* KeywordTable::create(uint32_t bits) {
  // calloc: a table of 2^31 entries costs only what is touched.
  auto* entries = static_cast<Entry*>(std::calloc(size_t{1} << bits, sizeof(Entry)));
  if (entries == nullptr) return nullptr;
  return new KeywordTable(entries, bits);
}

KeywordTable::~KeywordTable() { std::free(entries_); }

namespace {

uint32_t lowered(unsigned char c) { return c < 64 ? c : ((c & 0x5Fu) | 0x20u); }

bool endsWord(char c) { return c == ' ' || c == ':'; }

}  // namespace

uint32_t KeywordTable::hash(const char* word, uint32_t length) {
  uint32_t h = 5381;
  for (uint32_t i = 0; i < length; ++i) h = (h * 33) ^ lowered(static_cast<unsigned char>(word[i]));
  return h;
}

bool KeywordTable::add(const char* keyword, int32_t value) {
  const uint32_t h = hash(keyword, static_cast<uint32_t>(std::strlen(keyword)));
  Entry& entry = entries_[h & mask_];
  if (entry.used) return false;
  entry = {h, value, true};
  return true;
}

int32_t KeywordTable::lookup(const char*& cursor, int32_t& left) const {
  const char* word = cursor;
  while (left > 0 && !endsWord(*cursor)) {
    ++cursor;
    --left;
  }
  const uint32_t h = hash(word, static_cast<uint32_t>(cursor - word));
  const Entry& entry = entries_[h & mask_];
  return entry.used && entry.hash == h ? entry.value : -1;
}

int32_t KeywordTable::lookup(const Field& field) const {
  const char* cursor = field.data != nullptr ? field.data : "";
  int32_t left = field.data != nullptr ? static_cast<int32_t>(field.size) : 0;
  return lookup(cursor, left);
}

namespace Parse {

RegExp* RegExp::create(const char* pattern, std::vector<Field*> fields, std::string& error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_ANCHORED,
                                       &code, &offset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    error = reinterpret_cast<const char*>(message);
    return nullptr;
  }
  uint32_t captures = 0;
  const int info = pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &captures);
  if (info != 0 || captures != fields.size()) {
    error = info == PCRE2_ERROR_BADOPTION  ? "Bad regexp capture count"
            : info == PCRE2_ERROR_BADMAGIC ? "Bad regexp magic number"
            : info != 0                    ? "Bad regexp capture count"
                                           : "Wrong field count for this RE";
    pcre2_code_free(compiled);
    return nullptr;
  }
  return new RegExp(compiled, std::move(fields));
}

RegExp::RegExp(pcre2_code* code, std::vector<Field*> fields)
    : code_(code),
      context_(pcre2_match_context_create(nullptr)),
      match_(pcre2_match_data_create_from_pattern(code, nullptr)),
      fields_(std::move(fields)) {
  if (context_ == nullptr || match_ == nullptr) {
    pcre2_match_data_free(match_);
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
    throw std::bad_alloc();
  }
  pcre2_set_match_limit(context_, kMatchLimit);
}

RegExp::~RegExp() {
  pcre2_match_data_free(match_);
  pcre2_match_context_free(context_);
  pcre2_code_free(code_);
}

namespace {

// A field just filled runs its own parser and processor.
void runProcessor(Field* field) {
  if (field->processor != nullptr) (*field->processor)(field);
}

bool runParser(Field* field) { return field->parser == nullptr || (*field->parser)(field); }

}  // namespace

bool RegExp::operator()(Field* field) {
  const char* text = field->data != nullptr ? field->data : "";
  const PCRE2_SIZE size = field->data != nullptr ? field->size : 0;
  const int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text), size, 0, 0, match_, context_);
  if (result == PCRE2_ERROR_MATCHLIMIT) ++limitHits_;
  if (result <= 0) return false;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match_);
  for (int group = 1; group < result; ++group) {
    Field* target = fields_[group - 1];
    const PCRE2_SIZE from = offsets[2 * group];
    const PCRE2_SIZE to = offsets[2 * group + 1];
    // A group that took no part leaves its field empty.
    if (from == PCRE2_UNSET) {
      target->cut(text, text, field);
    } else {
      target->cut(text + from, text + to, field);
    }
    runProcessor(target);
    runParser(target);
  }
  return true;
}

bool ListParser::operator()(Field* field) {
  if (field->data == nullptr || field->size == 0) return true;
  const char* piece = field->data;
  const char* end = field->data + field->size;
  for (;;) {
    const char* separator = static_cast<const char*>(std::memchr(piece, split_, static_cast<size_t>(end - piece)));
    const char* pieceEnd = separator != nullptr ? separator : end;
    target_->cut(piece, pieceEnd, field);
    runParser(target_);
    runProcessor(target_);
    // A line end as separator yields only the first piece; a separator at
    // the very end yields no empty last piece.
    if (separator == nullptr || *separator == '\r' || *separator == '\n' || separator + 1 == end) return true;
    piece = separator + 1;
  }
}

bool ParserGroup::operator()(Field* field) {
  for (Procedure* procedure : procedures_) (*procedure)(field);
  return true;
}

void Program::eol(const char*& cursor, int32_t& left) {
  while (left > 0) {
    const char c = *cursor++;
    --left;
    if (c == '\n') return;
  }
}

bool Program::skip_to_data(const char*& cursor, int32_t& left) {
  const char* at = cursor;
  int32_t n = left;
  while (n > 0 && (*at == ' ' || *at == '\t')) ++at, --n;
  if (n <= 0 || *at != ':') return false;
  ++at, --n;
  while (n > 0 && (*at == ' ' || *at == '\t')) ++at, --n;
  cursor = at;
  left = n;
  return true;
}

void Program::eoh(const char*& cursor, int32_t& left) {
  eol(cursor, left);
  while (left > 0 && *cursor == '\t') eol(cursor, left);
}

bool Program::skip_to_eol(const char*& cursor, int32_t& left) {
  const bool found = std::memchr(cursor, '\n', left > 0 ? static_cast<size_t>(left) : 0) != nullptr;
  eol(cursor, left);
  return found;
}

int32_t HTTP::lookup(const char*& cursor, int32_t& left) const {
  const int32_t value = headers_->lookup(cursor, left);
  skip_to_data(cursor, left);
  return value;
}

bool HTTP::operator()(Field* message) {
  if (message->data == nullptr) return true;
  const char* cursor = message->data;
  int32_t left = static_cast<int32_t>(message->size);
  eol(cursor, left);
  if (!fields.empty() && fields[0] != nullptr) {
    fields[0]->cut(message->data, cursor, message);
    if (!runParser(fields[0])) return false;
  }
  // Every line is visited to the end of the text, the blank line included.
  while (left > 0) {
    const char* line = cursor;
    const int32_t slot = lookup(cursor, left);
    const char* value = cursor;
    eoh(cursor, left);
    if (slot < 0 || static_cast<uint32_t>(slot) >= fields.size() || fields[slot] == nullptr) continue;
    Field* header = fields[slot];
    header->cut(value, cursor, message);
    if (header->parser != nullptr) {
      (*header->parser)(header);
      header->cut(line, cursor, message);
    }
  }
  return true;
}

bool IntegerProcessor::operator()(Field* field) {
  uint32_t value = 0;
  for (uint32_t i = 0; field->data != nullptr && i < field->size && field->data[i] >= '0' && field->data[i] <= '9';
       ++i) {
    value = value * 10 + static_cast<uint32_t>(field->data[i] - '0');
  }
  field->value = value;
  return true;
}

bool KeywordProcessor::operator()(Field* field) {
  field->value = static_cast<uint32_t>(table_->lookup(*field));
  return true;
}

bool KeywordSetProcessor::operator()(Field* field) {
  const int32_t id = table_->lookup(*field);
  if (id >= 0 && (id & 63) < 32) field->value |= 1u << (id & 63);
  return true;
}

namespace {

using Commands::answer;
using Commands::Arg;
using Commands::construct;
using Commands::Constructor;
using Commands::fail;
using Commands::takeHandle;
using Commands::wrongArgs;

template <class T, class... A>
uint32_t processor(HandleRegistry& registry, A... args) {
  return Commands::add<Processor, T>(registry, HandleKind::Processor, args...);
}

const KeywordTable* K(const Arg& a) { return static_cast<const KeywordTable*>(a.object); }

const Constructor kConstructors[] = {
    {"keyword_processor", "keyword-table", "K",
     [](HandleRegistry& r, const Arg* a) { return processor<KeywordProcessor>(r, K(a[0])); }},
    {"keywordset_processor", "keyword-table", "K",
     [](HandleRegistry& r, const Arg* a) { return processor<KeywordSetProcessor>(r, K(a[0])); }},
};

struct Named {
  HandleRegistry* registry;
  uint32_t handle;
  std::string name;
};

void deleteNamed(ClientData data) { delete static_cast<Named*>(data); }

int keywordTableCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const Named& named = *static_cast<Named*>(data);
  KeywordTable* table = named.registry->find<KeywordTable>(named.handle, HandleKind::KeywordTable);
  if (table == nullptr) return fail(interp, "keyword table " + named.name + " is gone");
  answer(interp, named.handle);
  if (objc == 1) return TCL_OK;
  if (objc != 3) return wrongArgs(interp, objv, "keyword value");
  int value = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &value) != TCL_OK) return TCL_ERROR;
  const char* keyword = Tcl_GetString(objv[1]);
  if (!table->add(keyword, value)) {
    return fail(interp, "Collision adding keyword " + std::string(keyword) + " to table " + named.name);
  }
  return TCL_OK;
}

int keywordTableConstructor(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "name bits");
  int bits = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &bits) != TCL_OK) return TCL_ERROR;
  if (bits < 0 || bits > static_cast<int>(KeywordTable::kMaxBits)) return fail(interp, "bits must be 0 to 31");
  auto* registry = static_cast<HandleRegistry*>(data);
  KeywordTable* table = KeywordTable::create(static_cast<uint32_t>(bits));
  if (table == nullptr) return answer(interp, 0);  // memory ran out
  return construct(interp, [&] {
    const uint32_t handle = registry->add(HandleKind::KeywordTable, std::unique_ptr<KeywordTable>(table));
    const char* name = Tcl_GetString(objv[1]);
    Tcl_CreateObjCommand(interp, name, keywordTableCommand, new Named{registry, handle, name}, deleteNamed);
    return handle;
  });
}

int reParser(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) return wrongArgs(interp, objv, "regexp vars...");
  auto* registry = static_cast<HandleRegistry*>(data);
  std::vector<Field*> fields;
  for (int i = 2; i < objc; ++i) {
    void* field = takeHandle(interp, *registry, HandleKind::Field, objv[i], "re_parser regexp vars...");
    if (field == nullptr) return TCL_ERROR;
    fields.push_back(static_cast<Field*>(field));
  }
  std::string error;
  const int code = construct(interp, [&]() -> uint32_t {
    RegExp* parser = RegExp::create(Tcl_GetString(objv[1]), std::move(fields), error);
    if (parser == nullptr) return 0;
    return registry->add(HandleKind::ParseProcedure, std::unique_ptr<Procedure>(parser));
  });
  // A pattern refused builds nothing.
  return error.empty() ? code : fail(interp, error);
}

int listParser(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return wrongArgs(interp, objv, "splitChar field");
  auto* registry = static_cast<HandleRegistry*>(data);
  int length = 0;
  const char* split = Tcl_GetStringFromObj(objv[1], &length);
  if (length > 1) return fail(interp, "splitChar for list must be only 1 char");
  void* field = takeHandle(interp, *registry, HandleKind::Field, objv[2], "list_parser splitChar field");
  if (field == nullptr) return TCL_ERROR;
  return construct(interp, [&] {
    return Commands::add<Procedure, ListParser>(*registry, HandleKind::ParseProcedure, split[0],
                                                static_cast<Field*>(field));
  });
}

int parserGroup(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) return wrongArgs(interp, objv, "parser...");
  auto* registry = static_cast<HandleRegistry*>(data);
  std::vector<Procedure*> procedures;
  for (int i = 1; i < objc; ++i) {
    void* procedure = takeHandle(interp, *registry, HandleKind::ParseProcedure, objv[i], "parser_group parser...");
    if (procedure == nullptr) return TCL_ERROR;
    procedures.push_back(static_cast<Procedure*>(procedure));
  }
  return construct(interp, [&] {
    return Commands::add<Procedure, ParserGroup>(*registry, HandleKind::ParseProcedure, std::move(procedures));
  });
}

int integerProcessor(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  auto* registry = static_cast<HandleRegistry*>(data);
  return construct(interp, [&] { return processor<IntegerProcessor>(*registry); });
}

int httpProgramCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const Named& named = *static_cast<Named*>(data);
  auto* program = named.registry->find<Procedure>(named.handle, HandleKind::ParseProcedure);
  if (program == nullptr) return fail(interp, "program " + named.name + " is gone");
  answer(interp, named.handle);
  if (objc < 3) return wrongArgs(interp, objv, "command value...");
  if (std::strcmp(Tcl_GetString(objv[1]), "field") != 0)
    return fail(interp, "Unknown command for keyword_table object");
  if (objc != 4) return wrongArgs(interp, objv, "field index parser");
  int index = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &index) != TCL_OK) return TCL_ERROR;
  auto& slots = static_cast<HTTP*>(program)->fields;
  if (index < 0 || static_cast<size_t>(index) >= slots.size()) return fail(interp, "field index out of range");
  void* field = takeHandle(interp, *named.registry, HandleKind::Field, objv[3], named.name + " field index parser");
  if (field == nullptr) return TCL_ERROR;
  slots[static_cast<size_t>(index)] = static_cast<Field*>(field);
  return answer(interp, named.handle);
}

int httpParser(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 4) return wrongArgs(interp, objv, "name size header-table");
  auto* registry = static_cast<HandleRegistry*>(data);
  int size = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &size) != TCL_OK) return TCL_ERROR;
  if (size < 0) return fail(interp, "size must not be negative");
  void* table = takeHandle(interp, *registry, HandleKind::KeywordTable, objv[3], "http_parser name size header-table");
  if (table == nullptr) return TCL_ERROR;
  return construct(interp, [&] {
    const uint32_t handle = registry->add(
        HandleKind::ParseProcedure,
        std::unique_ptr<Procedure>(new HTTP(static_cast<uint32_t>(size), static_cast<const KeywordTable*>(table))));
    const char* name = Tcl_GetString(objv[1]);
    Tcl_CreateObjCommand(interp, name, httpProgramCommand, new Named{registry, handle, name}, deleteNamed);
    return handle;
  });
}

}  // namespace

bool Initialize(Tcl_Interp* interp, HandleRegistry& registry) {
  Tcl_CreateObjCommand(interp, "keyword_table", keywordTableConstructor, &registry, nullptr);
  Tcl_CreateObjCommand(interp, "re_parser", reParser, &registry, nullptr);
  Tcl_CreateObjCommand(interp, "list_parser", listParser, &registry, nullptr);
  Tcl_CreateObjCommand(interp, "parser_group", parserGroup, &registry, nullptr);
  Tcl_CreateObjCommand(interp, "i_processor", integerProcessor, &registry, nullptr);
  Tcl_CreateObjCommand(interp, "http_parser", httpParser, &registry, nullptr);
  return Commands::registerAll(interp, registry, kConstructors);
}

}  // namespace Parse
}  // namespace ObjectProcessing
