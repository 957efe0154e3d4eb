#include "duza/fastpath/ope_transforms.h"

#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/ope_policy_programs.h"
#include "duza/mgmt/osm_enum_texts.h"
#include "ope_policy_call.h"
#include "ose/ose.h"

namespace ObjectTransform {

bool writeText(Context* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(reinterpret_cast<char*>(context->outCursor), context->outRoom + 1, format, args);
  va_end(args);
  if (n < 0 || static_cast<uint32_t>(n) > context->outRoom) {
    context->outCursor += context->outRoom;
    context->outRoom = 0;
    return false;
  }
  context->outCursor += n;
  context->outRoom -= static_cast<uint32_t>(n);
  return true;
}

namespace {

// Copies `length` bytes of the object from the source cursor to the output.
bool copySource(Context* context, uint32_t length) {
  if (length > context->srcRemaining || length > context->outRoom) return false;
  std::memcpy(context->outCursor, context->srcCursor, length);
  context->outCursor += length;
  context->outRoom -= length;
  context->srcCursor += length;
  context->srcRemaining -= length;
  return true;
}

// Leaves out the `length` bytes of the object at the source cursor.
bool skipSource(Context* context, uint32_t length) {
  if (length > context->srcRemaining) return false;
  context->srcCursor += length;
  context->srcRemaining -= length;
  return true;
}

}  // namespace

bool StickyHashInsertion::operator()(Context* context) {
  if (context->requestContext == nullptr) return false;
  const auto* record = static_cast<const ObjectProcessing::Persistence::SwitchManagedCookie*>(
      context->requestContext->cookiePersistence);
  if (record == nullptr) return true;
  const char* recordPrefix = record->prefix.data != nullptr ? record->prefix.data : "";
  const char* recordSuffix = record->suffix.data != nullptr ? record->suffix.data : "";
  if (!record->dynamic) return writeText(context, "%s%08x%s\r\n", recordPrefix, context->stickyHash, recordSuffix);
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  const time_t expiry = static_cast<time_t>(now.seconds) + record->delta;
  struct tm calendar {};
  gmtime_r(&expiry, &calendar);
  char expires[kExpiryBytes] = {};
  strftime(expires, sizeof expires, "%a, %d-%b-%Y %H:%M:%S UTC", &calendar);
  return writeText(context, "%s%08x%s; expires=%s\r\n", recordPrefix, context->stickyHash, recordSuffix, expires);
}

bool ConnectionInsertion::operator()(Context* context) {
  return writeText(context, "Connection: %s\r\n", context->forceKeepAlive ? "keep-alive" : "close");
}

bool SSLCipherInsertion::operator()(Context* context) {
  return writeText(context, "%s: %s\r\n", headerName.c_str(), duza::tls_suiteToString(context->sslCipher));
}

bool SourceIPInsertion::operator()(Context* context) {
  const uint32_t a = context->clientAddress;
  return writeText(context, "%s: %u.%u.%u.%u\r\n", headerName.c_str(), a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                   a & 0xFF);
}

bool CustomInsertion::operator()(Context* context) { return writeText(context, "%s", header.c_str()); }

bool HeaderDeletion::operator()(Context* context) {
  if (!skipSource(context, delineation->lineLength)) return false;
  delineation->lineLength = 0;
  return true;
}

bool LocationModification::operator()(Context* context) {
  const auto* program = dynamic_cast<const ObjectPolicy::ForwardingProgram*>(context->requestPolicy());
  if (program == nullptr || program->locationHost() == nullptr || delineation->start == nullptr) return false;
  if (!writeText(context, "Location: https://%s", program->locationHost())) return false;
  if (program->port != 443 && !writeText(context, ":%u", program->port)) return false;
  if (!writeText(context, "%.*s\r\n", static_cast<int>(delineation->length), delineation->start)) return false;
  // Past the received Location line.
  const auto* lineEnd = reinterpret_cast<const uint8_t*>(delineation->line) + delineation->lineLength;
  return lineEnd >= context->srcCursor && skipSource(context, static_cast<uint32_t>(lineEnd - context->srcCursor));
}

bool TransformProgram::prologue(Context* context) {
  active = nullptr;
  for (Policy* rule = policyList.get(); rule != nullptr; rule = rule->next.get()) {
    if (!(*rule->predicate)(context)) continue;
    Transform* transform = rule->transform.get();
    // In header order; among equal positions the later rule first.
    Transform** at = &active;
    const auto position = [](const Transform* t) { return reinterpret_cast<uintptr_t>(t->delineation->start); };
    while (*at != nullptr && position(*at) < position(transform)) at = &(*at)->next;
    transform->next = *at;
    *at = transform;
  }
  return active != nullptr;
}

bool TransformProgram::execute(Context* context, uint32_t room) {
  context->outStart = context->outCursor = context->transformBuffer;
  context->outRoom = room;
  context->srcStart = context->srcCursor = context->objectData;
  context->srcRemaining = context->headersEnd;
  for (Transform* transform = active; transform != nullptr; transform = transform->next) {
    const auto* line = reinterpret_cast<const uint8_t*>(transform->delineation->line);
    if (line > context->srcCursor && !copySource(context, static_cast<uint32_t>(line - context->srcCursor))) {
      return false;
    }
    if (!(*transform)(context)) return false;
  }
  if (!copySource(context, context->srcRemaining)) return false;
  *context->outCursor = 0;  // in the buffer's spare byte behind the room
  context->writeObject(context->outStart, static_cast<uint32_t>(context->outCursor - context->outStart));
  return true;
}

namespace {

using ObjectPolicy::Call;
using ObjectPolicy::Command;
using ObjectProcessing::HandleKind;

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Whole header lines: each a token name, ":", a value and CR LF; nothing
// of a line end, and no NUL, inside a line.
bool wholeHeaderLines(const char* text, int length) {
  if (length == 0) return false;
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* name = p;
    while (p < end && *p != ':' && isTokenChar(*p)) ++p;
    if (p == name || p == end || *p != ':') return false;
    const char* value = ++p;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    if (!ObjectProcessing::Commands::lineSafe(value, static_cast<int>(p - value))) return false;
    if (end - p < 2 || p[0] != '\r' || p[1] != '\n') return false;
    p += 2;
  }
  return true;
}

template <class F>
int transform(Call& c, F&& build) {
  return c.answer<Transform>(HandleKind::Transform, build);
}

// A text of a header the transforms write: refused when it holds a line
// end or a NUL.
bool headerText(Call& c, int i, const char*& text, const char* what) {
  uint32_t length = 0;
  text = c.text(i, length);
  if (ObjectProcessing::Commands::lineSafe(text, static_cast<int>(length))) return true;
  ObjectProcessing::Commands::fail(c.interp, std::string(what) + " must not hold a line end");
  return false;
}

int stickyHash(Call& c) {
  Delineation* field = nullptr;
  const char* prefix = nullptr;
  const char* suffix = nullptr;
  if (!c.entry(1, field) || !headerText(c, 2, prefix, "prefix") || !headerText(c, 3, suffix, "suffix")) {
    return TCL_ERROR;
  }
  return transform(c, [&] { return new StickyHashInsertion(field, prefix, suffix); });
}

template <class T>
int plain(Call& c) {
  Delineation* field = nullptr;
  if (!c.entry(1, field)) return TCL_ERROR;
  return transform(c, [&] { return new T(field); });
}

template <class T>
int named(Call& c) {
  Delineation* field = nullptr;
  const char* name = nullptr;
  if (!c.entry(1, field) || !headerText(c, 2, name, "headerName")) return TCL_ERROR;
  return transform(c, [&] { return new T(field, name); });
}

int custom(Call& c) {
  Delineation* field = nullptr;
  if (!c.entry(1, field)) return TCL_ERROR;
  uint32_t length = 0;
  const char* text = c.text(2, length);
  // The compiler writes an inserted header as its text alone (its strings
  // cannot hold a line end), so a last line without its line end gets one:
  // inserted as it stands it would run into the header after it.
  std::string header(text, length);
  if (!header.empty() && header.back() != '\n') header += "\r\n";
  if (!wholeHeaderLines(header.data(), static_cast<int>(header.size()))) {
    return ObjectProcessing::Commands::fail(c.interp, "header must be whole header lines");
  }
  return transform(c, [&] { return new CustomInsertion(field, header.data(), uint32_t(header.size())); });
}

// The rest of a rule list in word i: 0 ends it.
bool ruleList(Call& c, int i) { return c.optional(i, HandleKind::TransformRule); }

std::unique_ptr<Policy> takeRules(Call& c, int i) { return c.takeOptional<Policy>(i, HandleKind::TransformRule); }

int rule(Call& c) {
  if (!c.owned(1, HandleKind::PolicyPredicate) || !c.owned(2, HandleKind::Transform) || !ruleList(c, 3)) {
    return TCL_ERROR;
  }
  return c.answer<Policy>(HandleKind::TransformRule, [&] {
    auto test = c.take<ObjectPolicy::Predicate>(1, HandleKind::PolicyPredicate);
    auto change = c.take<Transform>(2, HandleKind::Transform);
    return new Policy(std::move(test), std::move(change), takeRules(c, 3));
  });
}

int program(Call& c) {
  if (!ruleList(c, 1)) return TCL_ERROR;
  return c.answer<Program>(HandleKind::TransformProgram, [&] { return new TransformProgram(takeRules(c, 1)); });
}

const Command kCommands[] = {
    {"hiSH", "dr prefix suffix", 3, 3, stickyHash},
    {"hiC", "dr", 1, 1, plain<ConnectionInsertion>},
    {"hiSSL", "delineation headerName", 2, 2, named<SSLCipherInsertion>},
    {"hiSIP", "delineation headerName", 2, 2, named<SourceIPInsertion>},
    {"hiCH", "delineation header", 2, 2, custom},
    {"hd", "delineation", 1, 1, plain<HeaderDeletion>},
    {"tLM", "delineation", 1, 1, plain<LocationModification>},
    {"TP", "predicate transform next", 3, 3, rule},
    {"TPgm", "policyList", 1, 1, program},
};

}  // namespace

bool Initialize(Tcl_Interp* interp, ObjectProcessing::HandleRegistry& registry, duza::Extraction& extraction) {
  return ObjectPolicy::registerCommands(interp, registry, extraction, nullptr, kCommands);
}

}  // namespace ObjectTransform
