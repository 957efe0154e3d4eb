// The actions of the policy language: the verb chain of a rule that
// matched runs once on the object's evaluation context and records there
// what the engine reports for the object (the policy id, a tunnel, the
// sticky hash, the cookie-persistence record, the Location part to
// rewrite). A verb never fails; each one does its work and goes on with
// the next, and every chain ends in a plain `Verb`, which does nothing.
// The two Location predicates belong to the same redirect rewriting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_policy.h"
#include "duza/fastpath/ope_values.h"

namespace ObjectPolicy {

class Verb {
 public:
  explicit Verb(std::unique_ptr<Verb> following = nullptr) : next(std::move(following)) {}
  virtual void operator()(Context&) {}
  virtual ~Verb() = default;
  Verb(const Verb&) = delete;
  Verb& operator=(const Verb&) = delete;

  std::unique_ptr<Verb> next;

 protected:
  void proceed(Context& context) {
    if (next != nullptr) (*next)(context);
  }
};

// The policy that matched: its id (16 bits).
class fpID final : public Verb {
 public:
  fpID(uint16_t policyId, std::unique_ptr<Verb> following) : Verb(std::move(following)), id(policyId) {}
  void operator()(Context& context) override;

  uint16_t id;
};

// The rest of the connection is passed through.
class tunnel final : public Verb {
 public:
  using Verb::Verb;
  void operator()(Context& context) override;
};

// A connection that closes after this exchange needs no further parsing.
class closeOptim final : public Verb {
 public:
  using Verb::Verb;
  void operator()(Context& context) override;
};

// The record the cookie-insertion transform writes by.
class cookiePersist final : public Verb {
 public:
  cookiePersist(std::unique_ptr<ObjectProcessing::Persistence::SwitchManagedCookie> policy,
                std::unique_ptr<Verb> following)
      : Verb(std::move(following)), record(std::move(policy)) {}
  void operator()(Context& context) override;

  std::unique_ptr<ObjectProcessing::Persistence::SwitchManagedCookie> record;
};

// The sticky hash from the number of the first cookie of the name.
class cookie final : public Verb {
 public:
  cookie(duza::Extraction* extraction, const char* name, uint32_t nameLength, std::unique_ptr<Verb> following)
      : Verb(std::move(following)), entry(extraction, name, nameLength) {}
  void operator()(Context& context) override;

  Delineation* find() { return entry.findCookie(); }
  bool cookieNameMatches(const Delineation* d) const { return entry.nameMatches(d); }

  NamedEntry entry;
};

// The sticky hash from the CRC-32 of the first query argument of the name.
class query final : public Verb {
 public:
  query(duza::Extraction* extraction, const char* name, uint32_t nameLength, std::unique_ptr<Verb> following)
      : Verb(std::move(following)), entry(extraction, name, nameLength) {}
  void operator()(Context& context) override;

  Delineation* find() { return entry.findQueryArg(); }
  bool queryNameMatches(const Delineation* d) const { return entry.nameMatches(d); }

  NamedEntry entry;
};

// A redirect whose Location begins with the match text: the part to
// replace is recorded (relative to the message) for the Location transform.
class LocationRewrite : public Verb {
 public:
  LocationRewrite(const Delineation* locationField, const Delineation* messageField, const char* text,
                  uint32_t textLength, std::unique_ptr<Verb> following)
      : Verb(std::move(following)), location(locationField), message(messageField), match(text, textLength) {}

  const Delineation* location;
  const Delineation* message;
  std::string match;

 protected:
  // Whether the object is a redirect whose Location begins with the match.
  bool qualifies(const Context& context) const;
  void record(Context& context, uint32_t length) const;
};

// The match text and whatever port follows it, up to the path.
class rewriteLocation final : public LocationRewrite {
 public:
  using LocationRewrite::LocationRewrite;
  void operator()(Context& context) override;
  void rewrite(Context& context);
};

// The match text exactly, when a path follows it.
class rewriteLocationPort final : public LocationRewrite {
 public:
  using LocationRewrite::LocationRewrite;
  void operator()(Context& context) override;
  void rewrite(Context& context);
};

// A Location URL naming the served host on any port: the field is cut to
// its path, what the Location transform keeps. False without a served host.
class LocationMatchAllPorts final : public Predicate {
 public:
  explicit LocationMatchAllPorts(Delineation* locationField) : field(locationField) {}
  bool operator()(Context* context) override;

  Delineation* field;
};

// The same on the served host and port exactly.
class LocationMatchOnePortNeeded final : public Predicate {
 public:
  explicit LocationMatchOnePortNeeded(Delineation* locationField) : field(locationField) {}
  bool operator()(Context* context) override;

  Delineation* field;
};

}  // namespace ObjectPolicy
