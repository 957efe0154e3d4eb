#include "duza/fastpath/ope_values.h"

#include <tcl.h>

#include <cstring>
#include <new>
#include <string>

#include "duza/fastpath/ope_context.h"
#include "ope_commands.h"
#include "duza/system/util/duza_ostringstream.h"
#include "utils/dbg.h"

namespace ObjectProcessing {

String::String(const char* text) { assign(text, static_cast<uint32_t>(std::strlen(text))); }

String::~String() { reset(); }

void String::assign(const char* text, uint32_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  reset();
  data = copy;
  size = length;
  owned = true;
}

void String::reset() {
  if (owned) delete[] data;
  data = nullptr;
  size = 0;
  owned = false;
}

int String::compare(const String& other) const {
  const uint32_t otherSize = other.data != nullptr ? other.size : 0;
  const uint32_t common = size < otherSize ? size : otherSize;
  if (common > 0) {
    const int bytes = std::memcmp(data, other.data, common);
    if (bytes != 0) return bytes;
  }
  if (size == otherSize) return 0;
  return size < otherSize ? -1 : 1;
}

bool String::operator==(const String& other) const { return data != nullptr && compare(other) == 0; }
bool String::operator!=(const String& other) const { return data != nullptr && compare(other) != 0; }
bool String::operator<(const String& other) const { return data != nullptr && compare(other) < 0; }
bool String::operator>(const String& other) const { return data != nullptr && compare(other) > 0; }
bool String::operator<=(const String& other) const { return data != nullptr && compare(other) <= 0; }
bool String::operator>=(const String& other) const { return data != nullptr && compare(other) >= 0; }

duza::duzaOstringstream& operator<<(duza::duzaOstringstream& stream, const Field& field) {
  stream.write("\"", 1);
  if (field.data != nullptr) stream.write(field.data, field.size);
  stream.write("\"", 1);
  return stream;
}

uint32_t ClientAddress::operator()(Context* context) { return context->clientAddress; }

namespace {

// A hex digit's value by the low seven bits of the character; anything
// that is not a digit counts 0.
struct HexDigits {
  uint8_t value[128] = {};
  constexpr HexDigits() {
    for (int c = 0; c < 10; ++c) value['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
      value['A' + c] = static_cast<uint8_t>(10 + c);
      value['a' + c] = static_cast<uint8_t>(10 + c);
    }
  }
  uint8_t operator[](char c) const { return value[static_cast<uint8_t>(c) & 0x7f]; }
};
constexpr HexDigits kHexDigits;

}  // namespace

hexdecode::hexdecode(const Field* field) : field_(field) {
  result_.data = new char[kBufferBytes + 1];
  result_.owned = true;
}

const String* hexdecode::operator()(Context*) {
  char* out = const_cast<char*>(result_.data);
  uint32_t produced = 0;
  const char* in = field_->data;
  const uint32_t size = in != nullptr ? field_->size : 0;
  for (uint32_t i = 0; i < size && produced < kBufferBytes; ++i) {
    if (in[i] == '%' && size - i > 2) {
      out[produced++] = static_cast<char>(kHexDigits[in[i + 1]] * 16 + kHexDigits[in[i + 2]]);
      i += 2;
    } else {
      out[produced++] = in[i];
    }
  }
  result_.size = produced;
  return &result_;
}

namespace {

constexpr char kHttpScheme[] = "http://";

// Whether the text continues at `at` with `part`; `at` moves past it.
bool follows(const char* text, uint32_t size, uint32_t& at, const char* part) {
  const size_t length = std::strlen(part);
  if (size - at < length || std::memcmp(text + at, part, length) != 0) return false;
  at += static_cast<uint32_t>(length);
  return true;
}

void cutAt(Field& field, uint32_t at) {
  field.end = field.data + at;
  field.size = at;
}

}  // namespace

int32_t locationPath(const char* text, uint32_t size, const char* host, const char* port) {
  uint32_t at = 0;
  if (text == nullptr || host == nullptr || !follows(text, size, at, kHttpScheme) || !follows(text, size, at, host)) {
    return -1;
  }
  if (port == nullptr) {
    const void* slash = std::memchr(text + at, '/', size - at);
    return slash != nullptr ? static_cast<int32_t>(static_cast<const char*>(slash) - text) : static_cast<int32_t>(size);
  }
  if (!follows(text, size, at, ":") || !follows(text, size, at, port)) return -1;
  return at == size || text[at] == '/' ? static_cast<int32_t>(at) : -1;
}

bool LocationMatchAllPorts::operator()(Context* context) {
  const int32_t path = locationPath(field_->data, field_->size, context->getLocationHost(), nullptr);
  if (path < 0) return false;
  cutAt(*field_, static_cast<uint32_t>(path));
  return true;
}

bool LocationMatchOnePortNeeded::operator()(Context* context) {
  const char* port = context->getLocationPort();
  if (port == nullptr) return false;
  const int32_t path = locationPath(field_->data, field_->size, context->getLocationHost(), port);
  if (path < 0) return false;
  cutAt(*field_, static_cast<uint32_t>(path));
  return true;
}

bool ConnectionDelete::operator()(Context* context) {
  return context->forceConnection && context->keepalive != context->forceKeepAlive;
}

bool ConnectionInsert::operator()(Context* context) {
  return context->forceConnection && context->keepalive != context->forceKeepAlive &&
         context->version11 != context->forceKeepAlive;
}

bool SetCookieInsert::operator()(Context* context) { return context->insertSetCookie; }
bool SSLCipherInsert::operator()(Context* context) { return context->insertSslCipher; }
bool IsPassive::operator()(Context* context) { return context->isPassive; }

namespace {

using Commands::add;
using Commands::Arg;
using Commands::Constructor;
using Commands::fail;
using Commands::registerAll;
using Commands::wrongArgs;

template <class T, class... A>
uint32_t integer(HandleRegistry& registry, A... args) {
  return add<IntegerCoercion, T>(registry, HandleKind::IntegerCoercion, args...);
}

template <class T, class... A>
uint32_t text(HandleRegistry& registry, A... args) {
  return add<StringCoercion, T>(registry, HandleKind::StringCoercion, args...);
}

template <class T, class... A>
uint32_t predicate(HandleRegistry& registry, A... args) {
  return add<Predicate, T>(registry, HandleKind::Predicate, args...);
}

Field* F(const Arg& a) { return static_cast<Field*>(a.object); }
IntegerCoercion* I(const Arg& a) { return static_cast<IntegerCoercion*>(a.object); }
StringCoercion* S(const Arg& a) { return static_cast<StringCoercion*>(a.object); }
Predicate* P(const Arg& a) { return static_cast<Predicate*>(a.object); }

#define OPE_RELATIONS(op)                                                                                 \
  {"i_" #op "_r_r", "coercion coercion", "II",                                                            \
   [](HandleRegistry& r, const Arg* a) { return predicate<i_##op##_r_r>(r, I(a[0]), I(a[1])); }},         \
      {"i_" #op "_r_i", "coercion int", "In",                                                             \
       [](HandleRegistry& r, const Arg* a) { return predicate<i_##op##_r_i>(r, I(a[0]), a[1].number); }}, \
      {"s_" #op "_r_r", "coercion coercion", "SS",                                                        \
       [](HandleRegistry& r, const Arg* a) { return predicate<s_##op##_r_r>(r, S(a[0]), S(a[1])); }},     \
  {                                                                                                       \
    "s_" #op "_r_i", "coercion string", "St",                                                             \
        [](HandleRegistry& r, const Arg* a) { return predicate<s_##op##_r_i>(r, S(a[0]), a[1].text); }    \
  }

#define OPE_JUNCTION(name)                                                                    \
  {                                                                                           \
#name, "predicate1 predicate2", "PP",                                                     \
        [](HandleRegistry & r, const Arg* a) { return predicate<name>(r, P(a[0]), P(a[1])); } \
  }

#define OPE_CONTEXT_PREDICATE(command, name)                                          \
  {                                                                                   \
    command, "", "", [](HandleRegistry& r, const Arg*) { return predicate<name>(r); } \
  }

const Constructor kConstructors[] = {
    {"i_field_length", "field", "F", [](HandleRegistry& r, const Arg* a) { return integer<FieldLength>(r, F(a[0])); }},
    {"i_field", "field", "F", [](HandleRegistry& r, const Arg* a) { return integer<FieldValue>(r, F(a[0])); }},
    {"i_fork", "predicate coercion coercion", "PII",
     [](HandleRegistry& r, const Arg* a) { return integer<IntegerFork>(r, P(a[0]), I(a[1]), I(a[2])); }},
    {"s_field", "field", "F", [](HandleRegistry& r, const Arg* a) { return text<FieldString>(r, F(a[0])); }},
    {"s_hexdecode", "field", "F", [](HandleRegistry& r, const Arg* a) { return text<hexdecode>(r, F(a[0])); }},
    {"s_fork", "predicate coercion coercion", "PSS",
     [](HandleRegistry& r, const Arg* a) { return text<StringFork>(r, P(a[0]), S(a[1]), S(a[2])); }},
    {"client_address", "", "", [](HandleRegistry& r, const Arg*) { return integer<ClientAddress>(r); }},
    OPE_CONTEXT_PREDICATE("is_passive", IsPassive),
    {"s_present", "coercion", "S", [](HandleRegistry& r, const Arg* a) { return predicate<present>(r, S(a[0])); }},
    {"s_absent", "coercion", "S", [](HandleRegistry& r, const Arg* a) { return predicate<absent>(r, S(a[0])); }},
    OPE_RELATIONS(eq),
    OPE_RELATIONS(ne),
    OPE_RELATIONS(lt),
    OPE_RELATIONS(gt),
    OPE_RELATIONS(le),
    OPE_RELATIONS(ge),
    {"i_contains", "coercion mask", "In",
     [](HandleRegistry& r, const Arg* a) { return predicate<Contains>(r, I(a[0]), a[1].number); }},
    OPE_JUNCTION(OR),
    OPE_JUNCTION(NOR),
    OPE_JUNCTION(AND),
    OPE_JUNCTION(NAND),
    {"NOT", "predicate", "P", [](HandleRegistry& r, const Arg* a) { return predicate<NOT>(r, P(a[0])); }},
    {"LAP", "predicate", "F",
     [](HandleRegistry& r, const Arg* a) { return predicate<LocationMatchAllPorts>(r, F(a[0])); }},
    {"LOP", "predicate", "F",
     [](HandleRegistry& r, const Arg* a) { return predicate<LocationMatchOnePortNeeded>(r, F(a[0])); }},
    OPE_CONTEXT_PREDICATE("DC", ConnectionDelete),
    OPE_CONTEXT_PREDICATE("IC", ConnectionInsert),
    OPE_CONTEXT_PREDICATE("ISC", SetCookieInsert),
    OPE_CONTEXT_PREDICATE("ISSL", SSLCipherInsert),
};

const Constructor kPersistenceConstructors[] = {
    {"pSMC", "prefix suffix", "hh",
     [](HandleRegistry& r, const Arg* a) {
       return add<Persistence::SwitchManagedCookie, Persistence::SwitchManagedCookie>(
           r, HandleKind::SwitchManagedCookie, a[0].text, a[1].text, 0u, false);
     }},
    {"pDSMC", "prefix suffix delta", "hhn",
     [](HandleRegistry& r, const Arg* a) {
       return add<Persistence::SwitchManagedCookie, Persistence::SwitchManagedCookie>(
           r, HandleKind::SwitchManagedCookie, a[0].text, a[1].text, a[2].number, true);
     }},
};

// The command a "field" creates, named as the field.
struct FieldMaker {
  HandleRegistry* registry;
  Print print;
};

void deleteFieldMaker(ClientData data) { delete static_cast<FieldMaker*>(data); }

struct FieldBinding {
  HandleRegistry* registry;
  Print print;
  uint32_t handle;
  std::string name;
};

void deleteFieldBinding(ClientData data) { delete static_cast<FieldBinding*>(data); }

void setText(Tcl_Interp* interp, const Field& field) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(field.data != nullptr ? field.data : "", static_cast<int>(field.size)));
}

template <class T>
int attach(Tcl_Interp* interp, const FieldBinding& binding, HandleKind kind, Tcl_Obj* word, T*& slot) {
  void* object = Commands::takeHandle(interp, *binding.registry, kind, word, binding.name + " command value");
  if (object == nullptr) return TCL_ERROR;
  slot = static_cast<T*>(object);
  return TCL_OK;
}

int fieldCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  const FieldBinding& binding = *static_cast<FieldBinding*>(data);
  Field* field = binding.registry->find<Field>(binding.handle, HandleKind::Field);
  if (field == nullptr) return fail(interp, "field " + binding.name + " is gone");
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(binding.handle));
  if (objc < 2 || objc > 3) return wrongArgs(interp, objv, "command [value]");
  const std::string command = Tcl_GetString(objv[1]);
  if (command == "set") {
    if (objc != 3) return wrongArgs(interp, objv, "command value");
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[2], &length);
    field->assign(text, static_cast<uint32_t>(length));
    field->end = field->data + field->size;
    return TCL_OK;
  }
  if (command == "get") {
    if (field->data == nullptr) return fail(interp, "can't read " + binding.name + ": field not set");
    setText(interp, *field);
    return TCL_OK;
  }
  if (command == "process") {
    if (objc != 2) return wrongArgs(interp, objv, "command");
    if (field->processor == nullptr) return fail(interp, "processor for field " + binding.name + ": can't run");
    (*field->processor)(field);
    setText(interp, *field);
    return TCL_OK;
  }
  if (command == "clear") {
    field->reset();
    field->end = nullptr;
    field->value = 0;
    field->reserved = 0;
    return TCL_OK;
  }
  if (command == "value") {
    if (objc == 3) {
      int value = 0;
      if (Tcl_GetIntFromObj(interp, objv[2], &value) != TCL_OK) return TCL_ERROR;
      binding.print("Setting field value to %d\n", value);
      field->value = static_cast<uint32_t>(value);
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(field->value));
    return TCL_OK;
  }
  if (command == "parser") {
    if (objc != 3) return wrongArgs(interp, objv, "command value");
    return attach(interp, binding, HandleKind::ParseProcedure, objv[2], field->parser);
  }
  if (command == "processor") {
    if (objc != 3) return wrongArgs(interp, objv, "command value");
    return attach(interp, binding, HandleKind::Processor, objv[2], field->processor);
  }
  return fail(interp, "Unknown command for field");
}

int fieldConstructor(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) return wrongArgs(interp, objv, "name");
  const FieldMaker& maker = *static_cast<FieldMaker*>(data);
  HandleRegistry* registry = maker.registry;
  return Commands::construct(interp, [&] {
    const uint32_t handle = registry->add<Field>(HandleKind::Field, std::make_unique<Field>());
    const char* name = Tcl_GetString(objv[1]);
    Tcl_CreateObjCommand(interp, name, fieldCommand, new FieldBinding{registry, maker.print, handle, name},
                         deleteFieldBinding);
    return handle;
  });
}

}  // namespace

bool Initialize(Tcl_Interp* interp, HandleRegistry& registry, Print print) {
  Tcl_CreateObjCommand(interp, "field", fieldConstructor,
                       new FieldMaker{&registry, print != nullptr ? print : utils::dbgprintf}, deleteFieldMaker);
  return registerAll(interp, registry, kConstructors);
}

bool Persistence::Initialize(Tcl_Interp* interp, HandleRegistry& registry) {
  return registerAll(interp, registry, kPersistenceConstructors);
}

}  // namespace ObjectProcessing
