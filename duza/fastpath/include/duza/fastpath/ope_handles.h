// The handles of the policy engine's interpreter: a program text builds its
// objects with constructor commands, each of which answers a handle, and
// later commands (and `loadProgram`, and the `EvaluationBlock`s) take those
// handles back. A handle names an entry of the interpreter's registry, never
// an address: a number a text makes up (0, one freed, one of another
// interpreter, one of another kind) finds nothing, so a command can refuse
// it instead of following it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace ObjectProcessing {

// What a handle stands for.
enum class HandleKind : uint8_t {
  Field = 1,
  IntegerCoercion,
  StringCoercion,
  Predicate,
  ParseProcedure,
  Processor,
  SwitchManagedCookie,
  ParseProgram,
  PolicyProgram,
  TransformProgram,
  KeywordTable,
  ExtractionEntry,
  PolicyPredicate,
  PolicyVerb,
  PolicyRule,
  Transform,
  TransformRule,
};

// One interpreter's live objects, which it owns: they go with the registry
// (the interpreter) or with `release`.
class HandleRegistry {
 public:
  // Takes `object` in; its handle, never 0 and never given out again in
  // this Linux process while 32 bits last.
  template <class T>
  uint32_t add(HandleKind kind, std::unique_ptr<T> object) {
    return insert(kind, Owned(object.release(), [](void* p) { delete static_cast<T*>(p); }));
  }

  // The object of `handle` when it is live here and of `kind`, else null.
  template <class T>
  T* find(int64_t handle, HandleKind kind) const {
    return static_cast<T*>(lookup(handle, kind));
  }

  // Hands the object of `handle` (live here and of `kind`, added as a `T`)
  // to the caller: the handle is spent. Null for any other number.
  template <class T>
  std::unique_ptr<T> take(int64_t handle, HandleKind kind) {
    return std::unique_ptr<T>(static_cast<T*>(extract(handle, kind)));
  }

  // Destroys the object of a live handle; false for any other number.
  bool release(int64_t handle);

  size_t live() const { return entries_.size(); }

 private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  struct Entry {
    HandleKind kind;
    Owned object;
  };

  uint32_t insert(HandleKind kind, Owned object);
  void* lookup(int64_t handle, HandleKind kind) const;
  void* extract(int64_t handle, HandleKind kind);

  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace ObjectProcessing
