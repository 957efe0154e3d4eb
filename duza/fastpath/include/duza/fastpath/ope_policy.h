// The tests of the policy language: what a rule of a request or response
// program, or a transform rule, asks of the current HTTP object. They read
// the Extraction's entries in place and the evaluation context, and
// allocate nothing; every constant (a text, a mask, a cookie name) is
// prepared when the program text builds them.
//
// An object owns the objects it was given (a logic predicate its operands,
// a named-cookie test its relation), so destroying a program's root
// destroys its whole tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_glob.h"
#include "duza/fastpath/ope_values.h"

namespace ObjectProcessing {
class Context;
}

namespace ObjectPolicy {

using duza::Delineation;
using ObjectProcessing::Context;

// "T" and "F" are plain predicates answering `value`; every derived test
// overrides the answer.
class Predicate {
 public:
  explicit Predicate(bool answer = false) : value(answer) {}
  virtual ~Predicate() = default;
  Predicate(const Predicate&) = delete;
  Predicate& operator=(const Predicate&) = delete;

  virtual bool operator()(Context*) { return value; }

  bool value;
};

// The argument kinds of the relations: a field's number, its length, its
// text against a copy of a constant, its text against a glob.
struct Length {};
using String = ObjectProcessing::String;
using Text = const char*;

// A test that can also be put to a field other than its own: what a
// named-cookie test applies to the cookie's value.
class FieldTest : public Predicate {
 public:
  virtual bool operator()(Context* context, const Delineation* field) = 0;
  using Predicate::operator();
};

template <class T>
struct ConstantOf {
  using type = uint32_t;
};
template <>
struct ConstantOf<String> {
  using type = String;
};
template <>
struct ConstantOf<Text> {
  using type = Text;
};

// A relation of a field with a constant. Built without a field, it owns a
// placeholder (absent and empty) and serves inside a named-cookie test.
template <class T>
class Relation : public FieldTest {
 public:
  template <class... C>
  explicit Relation(const Delineation* bound, C&&... constantArgs)
      : field(bound != nullptr ? bound : &placeholder_), constant(std::forward<C>(constantArgs)...) {}

  bool operator()(Context* context) override { return (*this)(context, field); }
  bool operator()(Context*, const Delineation*) override { return false; }

  const Delineation* field;
  typename ConstantOf<T>::type constant;

 private:
  Delineation placeholder_{};
};

using ObjectProcessing::Relation::eq;
using ObjectProcessing::Relation::ge;
using ObjectProcessing::Relation::gt;
using ObjectProcessing::Relation::le;
using ObjectProcessing::Relation::lt;
using ObjectProcessing::Relation::ne;

// The field against the constant, field on the left; an absent field is in
// no relation to a number or a text, and has the length 0.
template <ObjectProcessing::Relation R>
bool holds(const Delineation& field, unsigned long constant) {
  return field.start != nullptr && ObjectProcessing::holds<R, unsigned long>(field.value, constant);
}
template <ObjectProcessing::Relation R>
bool holds(const Delineation& field, Length, uint32_t constant) {
  return ObjectProcessing::holds<R, uint32_t>(field.start != nullptr ? field.length : 0, constant);
}
template <ObjectProcessing::Relation R>
bool holds(const Delineation& field, const String& constant) {
  String text;  // a view of the field: no copy, nothing owned
  text.data = field.start;
  text.size = field.start != nullptr ? field.length : 0;
  return ObjectProcessing::holds<R, String>(text, constant);
}

template <ObjectProcessing::Relation R, class T>
class Compare final : public Relation<T> {
 public:
  using Relation<T>::Relation;
  using Relation<T>::operator();
  bool operator()(Context*, const Delineation* field) override {
    if constexpr (std::is_same_v<T, Length>) {
      return holds<R>(*field, Length{}, this->constant);
    } else {
      return holds<R>(*field, this->constant);
    }
  }
};

template <class T>
using EQ = Compare<eq, T>;
template <class T>
using NE = Compare<ne, T>;
template <class T>
using LT = Compare<lt, T>;
template <class T>
using GT = Compare<gt, T>;
template <class T>
using LE = Compare<le, T>;
template <class T>
using GE = Compare<ge, T>;

// The field's number has a bit of the mask (the constant).
class Contains final : public Relation<unsigned long> {
 public:
  using Relation::Relation;
  using Relation::operator();
  bool operator()(Context*, const Delineation* field) override {
    return field->start != nullptr && (field->value & constant) != 0;
  }
};

// The field's text (an absent field: the empty text) against a wildcard
// pattern.
class Matches final : public Relation<Text> {
 public:
  // `pattern` is NUL-terminated and needed only while the glob is built.
  Matches(const Delineation* bound, const char* pattern);
  using Relation::operator();
  bool operator()(Context*, const Delineation* field) override { return glob.match(field); }

  uint32_t patternLength;
  Glob glob;
};

class Present final : public Predicate {
 public:
  explicit Present(const Delineation* bound) : field(bound) {}
  bool operator()(Context*) override { return field->start != nullptr; }
  const Delineation* field;
};

class Absent final : public Predicate {
 public:
  explicit Absent(const Delineation* bound) : field(bound) {}
  bool operator()(Context*) override { return field->start == nullptr; }
  const Delineation* field;
};

// The client is in address/bits (bits 0 to 32).
class AddressMatches final : public Predicate {
 public:
  AddressMatches(uint32_t prefix, uint32_t bits);
  bool operator()(Context* context) override;

  uint32_t address;
  uint32_t mask;
};

// The first element of a list of the Extraction (cookies, query arguments)
// whose name is `name` followed at once by "=", split into its value in
// place; byte for byte, case counts.
class NamedEntry {
 public:
  NamedEntry(duza::Extraction* extraction, const char* text, uint32_t length);

  // The cookie's entry, or `notFound` (absent).
  Delineation* findCookie();
  Delineation* findQueryArg();
  bool nameMatches(const Delineation* entry) const;

  duza::Extraction* extraction;
  std::string name;
  Delineation notFound{};

 private:
  Delineation* find(Delineation* list, uint32_t count, uint32_t capacity);
};

// The relation applied to the value of the first cookie of the name; false
// without one (the relation then is not evaluated). `T` records the kind
// of relation the compiler put inside; both behave alike.
template <class T>
class Has final : public Predicate {
 public:
  Has(duza::Extraction* extraction, const char* name, uint32_t nameLength, std::unique_ptr<FieldTest> test)
      : cookie(extraction, name, nameLength), relation(std::move(test)) {}

  Delineation* find() { return cookie.findCookie(); }
  bool cookieNameMatches(const Delineation* entry) const { return cookie.nameMatches(entry); }

  bool operator()(Context* context) override {
    const Delineation* value = find();
    return value->start != nullptr && (*relation)(context, value);
  }

  NamedEntry cookie;
  std::unique_ptr<FieldTest> relation;
};

// The two-operand operators evaluate left, then right only when the left
// does not decide.
class LogicOp : public Predicate {
 public:
  LogicOp(std::unique_ptr<Predicate> l, std::unique_ptr<Predicate> r) : left(std::move(l)), right(std::move(r)) {}

  std::unique_ptr<Predicate> left;
  std::unique_ptr<Predicate> right;
};

template <bool kAnd, bool kNegated>
class Junction final : public LogicOp {
 public:
  using LogicOp::LogicOp;
  bool operator()(Context* context) override {
    return ObjectProcessing::junction<kAnd, kNegated>([&] { return (*left)(context); },
                                                      [&] { return (*right)(context); });
  }
};

using OR = Junction<false, false>;
using NOR = Junction<false, true>;
using AND = Junction<true, false>;
using NAND = Junction<true, true>;

class NOT final : public Predicate {
 public:
  explicit NOT(std::unique_ptr<Predicate> o) : operand(std::move(o)) {}
  bool operator()(Context* context) override { return !(*operand)(context); }

  std::unique_ptr<Predicate> operand;
};

// The context's flags, as the value commands test them: one rule for both.
template <class Test>
class ContextFlags final : public Predicate {
 public:
  bool operator()(Context* context) override { return test_(context); }

 private:
  Test test_;
};

using ConnectionDelete = ContextFlags<ObjectProcessing::ConnectionDelete>;
using ConnectionInsert = ContextFlags<ObjectProcessing::ConnectionInsert>;
using SetCookieInsert = ContextFlags<ObjectProcessing::SetCookieInsert>;
using SSLCipherInsert = ContextFlags<ObjectProcessing::SSLCipherInsert>;

}  // namespace ObjectPolicy
