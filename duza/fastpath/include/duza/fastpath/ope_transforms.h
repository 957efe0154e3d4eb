// The header rewrites of an object before it is sent on: lines inserted (a
// sticky-server cookie, a Connection header, the TLS cipher suite, the
// client's address, a fixed header), lines deleted, a Location replaced.
// The program's prologue chooses the transforms whose predicates hold, in
// header order; the run copies the header block once into the transform
// buffer, each transform writing just before the header line it is tied
// to, and allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_policy.h"
#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/ope_values.h"

struct Tcl_Interp;

namespace ObjectTransform {

using duza::Delineation;
using ObjectProcessing::Context;

class Transform {
 public:
  explicit Transform(Delineation* field) : delineation(field) {}
  virtual ~Transform() = default;
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  // Writes at the context's output cursor; false when it does not fit.
  virtual bool operator()(Context* context) = 0;

  // The next transform of the program's active list.
  Transform* next = nullptr;
  Delineation* delineation;
};

// Formats a text at the output cursor; a text that does not fit the room
// uses it up and fails. The buffer's spare byte behind the room takes the
// formatter's NUL.
bool writeText(Context* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

class HeaderInsertion : public Transform {
 public:
  using Transform::Transform;
};

class HeaderModification : public Transform {
 public:
  using Transform::Transform;
};

// The sticky-server cookie by the request's cookie-persistence record; the
// texts of the command are kept, the record's are written.
class StickyHashInsertion final : public HeaderInsertion {
 public:
  // The expiry's text: "Thu, 01-Jan-1970 00:00:00 UTC" and its NUL.
  static constexpr size_t kExpiryBytes = 30;

  StickyHashInsertion(Delineation* field, const char* prefixText, const char* suffixText)
      : HeaderInsertion(field), prefix(prefixText), suffix(suffixText) {}
  bool operator()(Context* context) override;

  std::string prefix;
  std::string suffix;
};

class ConnectionInsertion final : public HeaderInsertion {
 public:
  using HeaderInsertion::HeaderInsertion;
  bool operator()(Context* context) override;
};

class SSLCipherInsertion final : public HeaderInsertion {
 public:
  SSLCipherInsertion(Delineation* field, const char* name) : HeaderInsertion(field), headerName(name) {}
  bool operator()(Context* context) override;

  std::string headerName;
};

class SourceIPInsertion final : public HeaderInsertion {
 public:
  SourceIPInsertion(Delineation* field, const char* name) : HeaderInsertion(field), headerName(name) {}
  bool operator()(Context* context) override;

  std::string headerName;
};

// Whole header lines, each with its line end.
class CustomInsertion final : public HeaderInsertion {
 public:
  CustomInsertion(Delineation* field, const char* text, uint32_t length)
      : HeaderInsertion(field), header(text, length) {}
  bool operator()(Context* context) override;

  std::string header;
};

// Skips the delineated line; a second deletion of it removes nothing.
class HeaderDeletion final : public HeaderModification {
 public:
  using HeaderModification::HeaderModification;
  bool operator()(Context* context) override;
};

// The Location line as "https://" on the served host and port with the
// path a Location predicate cut the field to.
class LocationModification final : public HeaderModification {
 public:
  using HeaderModification::HeaderModification;
  bool operator()(Context* context) override;
};

// One transform rule.
class Policy {
 public:
  Policy(std::unique_ptr<ObjectPolicy::Predicate> test, std::unique_ptr<Transform> change,
         std::unique_ptr<Policy> following)
      : predicate(std::move(test)), transform(std::move(change)), next(std::move(following)) {}

  std::unique_ptr<ObjectPolicy::Predicate> predicate;
  std::unique_ptr<Transform> transform;
  std::unique_ptr<Policy> next;
};

// "TPgm": the rules, and the transforms chosen for the current object.
class TransformProgram final : public Program {
 public:
  explicit TransformProgram(std::unique_ptr<Policy> rules) : policyList(std::move(rules)) {}
  bool prologue(Context* context) override;
  bool execute(Context* context, uint32_t room) override;

  std::unique_ptr<Policy> policyList;
  Transform* active = nullptr;
};

// Registers "hiSH" .. "TPgm", bound to the registry (which owns what they
// build) and the Extraction; both outlive the interpreter.
bool Initialize(Tcl_Interp* interp, ObjectProcessing::HandleRegistry& registry, duza::Extraction& extraction);

}  // namespace ObjectTransform
