// The objects a policy text builds once, when it is installed, and that the
// engine then walks for every object without entering the interpreter:
// values drawn from the object (integer and string coercions), the
// predicates that combine them, and the `Field`s that carry parsed text into
// them. The constructor commands answer handles of the engine's registry;
// a command takes only a live handle of the kind it expects, so a text
// cannot make one object stand for another.
#pragma once

#include <cstdint>
#include <memory>

#include "duza/fastpath/ope_handles.h"

struct Tcl_Interp;

namespace duza {
class duzaOstringstream;
}

namespace ObjectProcessing {

class Context;

// A text: `data` null when there is none. `owned` texts were copied to the
// heap and are freed with the string.
struct String {
  String() = default;
  explicit String(const char* text);
  String(const char* text, uint32_t size) { assign(text, size); }
  ~String();
  String(const String&) = delete;
  String& operator=(const String&) = delete;

  // Replaces the text by an owned copy of `size` bytes of `text`.
  void assign(const char* text, uint32_t size);
  // No text (an owned one is freed).
  void reset();

  uint32_t limit(const String& other) const { return size < other.size ? size : other.size; }

  // A string without text is in no relation to anything (not even "not
  // equal"); a right side without text is the empty text. Bytes compare
  // unsigned, case counts, and a prefix is the smaller.
  bool operator==(const String& other) const;
  bool operator!=(const String& other) const;
  bool operator<(const String& other) const;
  bool operator>(const String& other) const;
  bool operator<=(const String& other) const;
  bool operator>=(const String& other) const;

  const char* data = nullptr;
  uint32_t size = 0;
  bool owned = false;

 private:
  int compare(const String& other) const;
};

struct Field;

namespace Parse {

// Splits a field's text into further fields.
class Procedure {
 public:
  virtual ~Procedure() = default;
  virtual bool operator()(Field* field) = 0;
};

// Derives a field's `value` from its text.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual bool operator()(Field* field) = 0;
};

}  // namespace Parse

// A named slot of parsed text: the parsers keep `size` = `end` - `data`.
struct Field : String {
  // Points the field at `from` .. `to` of `source`'s text (no copy).
  void cut(const char* from, const char* to, Field* source) {
    reset();
    data = from;
    end = to;
    size = static_cast<uint32_t>(to - from);
    parent = source;
  }

  const char* end = nullptr;
  uint32_t reserved = 0;
  uint32_t value = 0;
  Field* parent = nullptr;
  Parse::Procedure* parser = nullptr;
  Parse::Processor* processor = nullptr;
};

// Prints the text in double quotes.
duza::duzaOstringstream& operator<<(duza::duzaOstringstream& stream, const Field& field);

class IntegerCoercion {
 public:
  virtual ~IntegerCoercion() = default;
  virtual uint32_t operator()(Context* context) = 0;
};

class StringCoercion {
 public:
  virtual ~StringCoercion() = default;
  virtual const String* operator()(Context* context) = 0;
};

class Predicate {
 public:
  virtual ~Predicate() = default;
  virtual bool operator()(Context* context) = 0;
};

class FieldLength final : public IntegerCoercion {
 public:
  explicit FieldLength(const Field* field) : field_(field) {}
  uint32_t operator()(Context*) override { return field_->size; }

 private:
  const Field* field_;
};

class FieldValue final : public IntegerCoercion {
 public:
  explicit FieldValue(const Field* field) : field_(field) {}
  uint32_t operator()(Context*) override { return field_->value; }

 private:
  const Field* field_;
};

class IntegerFork final : public IntegerCoercion {
 public:
  IntegerFork(Predicate* test, IntegerCoercion* then, IntegerCoercion* otherwise)
      : test_(test), then_(then), else_(otherwise) {}
  uint32_t operator()(Context* context) override { return (*test_)(context) ? (*then_)(context) : (*else_)(context); }

 private:
  Predicate* test_;
  IntegerCoercion* then_;
  IntegerCoercion* else_;
};

class ClientAddress final : public IntegerCoercion {
 public:
  uint32_t operator()(Context* context) override;
};

class FieldString final : public StringCoercion {
 public:
  explicit FieldString(const Field* field) : field_(field) {}
  const String* operator()(Context*) override { return field_; }

 private:
  const Field* field_;
};

// The percent-decoded text of a field, into a buffer of its own that every
// evaluation overwrites. The result stops at the buffer's end, and a "%"
// with fewer than two bytes after it is copied as it is.
class hexdecode final : public StringCoercion {
 public:
  static constexpr uint32_t kBufferBytes = 1024;

  explicit hexdecode(const Field* field);
  const String* operator()(Context*) override;

 private:
  const Field* field_;
  String result_;
};

class StringFork final : public StringCoercion {
 public:
  StringFork(Predicate* test, StringCoercion* then, StringCoercion* otherwise)
      : test_(test), then_(then), else_(otherwise) {}
  const String* operator()(Context* context) override {
    return (*test_)(context) ? (*then_)(context) : (*else_)(context);
  }

 private:
  Predicate* test_;
  StringCoercion* then_;
  StringCoercion* else_;
};

class present final : public Predicate {
 public:
  explicit present(StringCoercion* value) : value_(value) {}
  bool operator()(Context* context) override { return (*value_)(context)->data != nullptr; }

 private:
  StringCoercion* value_;
};

class absent final : public Predicate {
 public:
  explicit absent(StringCoercion* value) : value_(value) {}
  bool operator()(Context* context) override { return (*value_)(context)->data == nullptr; }

 private:
  StringCoercion* value_;
};

enum class Relation { eq, ne, lt, gt, le, ge };

template <Relation R, class T>
bool holds(const T& left, const T& right) {
  switch (R) {
    case Relation::eq: return left == right;
    case Relation::ne: return left != right;
    case Relation::lt: return left < right;
    case Relation::gt: return left > right;
    case Relation::le: return left <= right;
    case Relation::ge: return left >= right;
  }
  return false;
}

template <Relation R>
class IntegerRelation final : public Predicate {
 public:
  IntegerRelation(IntegerCoercion* left, IntegerCoercion* right) : left_(left), right_(right) {}
  bool operator()(Context* context) override { return holds<R>((*left_)(context), (*right_)(context)); }

 private:
  IntegerCoercion* left_;
  IntegerCoercion* right_;
};

template <Relation R>
class IntegerConstantRelation final : public Predicate {
 public:
  IntegerConstantRelation(IntegerCoercion* left, uint32_t constant) : left_(left), constant_(constant) {}
  bool operator()(Context* context) override { return holds<R>((*left_)(context), constant_); }

 private:
  IntegerCoercion* left_;
  uint32_t constant_;
};

template <Relation R>
class StringRelation final : public Predicate {
 public:
  StringRelation(StringCoercion* left, StringCoercion* right) : left_(left), right_(right) {}
  bool operator()(Context* context) override { return holds<R>(*(*left_)(context), *(*right_)(context)); }

 private:
  StringCoercion* left_;
  StringCoercion* right_;
};

template <Relation R>
class StringConstantRelation final : public Predicate {
 public:
  StringConstantRelation(StringCoercion* left, const char* constant) : left_(left), constant_(constant) {}
  bool operator()(Context* context) override { return holds<R>(*(*left_)(context), constant_); }

 private:
  StringCoercion* left_;
  String constant_;
};

using i_eq_r_r = IntegerRelation<Relation::eq>;
using i_ne_r_r = IntegerRelation<Relation::ne>;
using i_lt_r_r = IntegerRelation<Relation::lt>;
using i_gt_r_r = IntegerRelation<Relation::gt>;
using i_le_r_r = IntegerRelation<Relation::le>;
using i_ge_r_r = IntegerRelation<Relation::ge>;
using i_eq_r_i = IntegerConstantRelation<Relation::eq>;
using i_ne_r_i = IntegerConstantRelation<Relation::ne>;
using i_lt_r_i = IntegerConstantRelation<Relation::lt>;
using i_gt_r_i = IntegerConstantRelation<Relation::gt>;
using i_le_r_i = IntegerConstantRelation<Relation::le>;
using i_ge_r_i = IntegerConstantRelation<Relation::ge>;
using s_eq_r_r = StringRelation<Relation::eq>;
using s_ne_r_r = StringRelation<Relation::ne>;
using s_lt_r_r = StringRelation<Relation::lt>;
using s_gt_r_r = StringRelation<Relation::gt>;
using s_le_r_r = StringRelation<Relation::le>;
using s_ge_r_r = StringRelation<Relation::ge>;
using s_eq_r_i = StringConstantRelation<Relation::eq>;
using s_ne_r_i = StringConstantRelation<Relation::ne>;
using s_lt_r_i = StringConstantRelation<Relation::lt>;
using s_gt_r_i = StringConstantRelation<Relation::gt>;
using s_le_r_i = StringConstantRelation<Relation::le>;
using s_ge_r_i = StringConstantRelation<Relation::ge>;

class Contains final : public Predicate {
 public:
  Contains(IntegerCoercion* value, uint32_t mask) : value_(value), mask_(mask) {}
  bool operator()(Context* context) override { return ((*value_)(context)&mask_) != 0; }

 private:
  IntegerCoercion* value_;
  uint32_t mask_;
};

// AND, OR and their negations of two tests: the right side is evaluated
// only when the left does not decide.
template <bool kAnd, bool kNegated, class Left, class Right>
bool junction(Left&& left, Right&& right) {
  const bool first = left();
  const bool result = first == kAnd ? right() : first;
  return result != kNegated;
}

template <bool kAnd, bool kNegated>
class Junction final : public Predicate {
 public:
  Junction(Predicate* left, Predicate* right) : left_(left), right_(right) {}
  bool operator()(Context* context) override {
    return junction<kAnd, kNegated>([&] { return (*left_)(context); }, [&] { return (*right_)(context); });
  }

 private:
  Predicate* left_;
  Predicate* right_;
};

using OR = Junction<false, false>;
using NOR = Junction<false, true>;
using AND = Junction<true, false>;
using NAND = Junction<true, true>;

class NOT final : public Predicate {
 public:
  explicit NOT(Predicate* operand) : operand_(operand) {}
  bool operator()(Context* context) override { return !(*operand_)(context); }

 private:
  Predicate* operand_;
};

// Where the path of a Location URL begins (the offset of its "/", or the
// text's end) when the URL is "http://" and `host`, on any port when `port`
// is null, else on exactly that port; -1 when it names another, and when
// there is no host to match.
int32_t locationPath(const char* text, uint32_t size, const char* host, const char* port);

// A Location URL naming the served host on any port: the field is cut back
// to the scheme, host and port (what a transform replaces).
class LocationMatchAllPorts final : public Predicate {
 public:
  explicit LocationMatchAllPorts(Field* field) : field_(field) {}
  bool operator()(Context* context) override;

 private:
  Field* field_;
};

// A Location URL naming the served host and port exactly; the field is cut
// back to them.
class LocationMatchOnePortNeeded final : public Predicate {
 public:
  explicit LocationMatchOnePortNeeded(Field* field) : field_(field) {}
  bool operator()(Context* context) override;

 private:
  Field* field_;
};

// The connection header is rewritten and the client's keep-alive differs
// from the one the transmit command asks for.
class ConnectionDelete final : public Predicate {
 public:
  bool operator()(Context* context) override;
};

// As ConnectionDelete, and the message's version does not already imply
// the keep-alive asked for.
class ConnectionInsert final : public Predicate {
 public:
  bool operator()(Context* context) override;
};

class SetCookieInsert final : public Predicate {
 public:
  bool operator()(Context* context) override;
};

class SSLCipherInsert final : public Predicate {
 public:
  bool operator()(Context* context) override;
};

class IsPassive final : public Predicate {
 public:
  bool operator()(Context* context) override;
};

namespace Persistence {

// A cookie-persistence rule for the policy's "cookiePersist".
struct SwitchManagedCookie {
  SwitchManagedCookie(const char* prefixText, const char* suffixText, uint32_t deltaSeconds, bool isDynamic)
      : prefix(prefixText), suffix(suffixText), delta(deltaSeconds), dynamic(isDynamic) {}
  String prefix;
  String suffix;
  uint32_t delta;
  bool dynamic;
};

// "pSMC" and "pDSMC".
bool Initialize(Tcl_Interp* interp, HandleRegistry& registry);

}  // namespace Persistence

// Where the field commands print their debug lines (dbgprintf).
using Print = int (*)(const char* format, ...);

// The constructor commands of the values and predicates, and "field". The
// registry (the engine's, which owns every object built) is the commands'
// client data; its lifetime covers the interpreter's.
bool Initialize(Tcl_Interp* interp, HandleRegistry& registry, Print print = nullptr);

}  // namespace ObjectProcessing
