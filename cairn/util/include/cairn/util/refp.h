// refp: the framework's intrusive reference-counted pointer.
//
// It holds objects of any class whose first field is a `refcount`: copying or
// assigning a refp adds 1 to the count of the object it takes, dropping one
// subtracts 1 and deletes the object when the count reaches 0. An object is
// made with the count 0 and belongs to nobody until a refp takes it.
#pragma once

#include <cstdint>
#include <utility>

namespace cairn {

// The count that refp keeps; the first field of every class it holds.
// A copy of a counted object is a new object that nobody holds yet, and
// assigning one object's contents to another leaves the holders of each as
// they are: the count is never copied.
struct refcount {
  uint32_t references = 0;

  refcount() = default;
  refcount(const refcount&) {}
  refcount& operator=(const refcount&) { return *this; }
};

template <class T>
class refp {
 public:
  refp() = default;
  refp(T* object) : p_(object) { take(); }  // NOLINT: a raw object converts, as the framework expects
  refp(const refp& other) : p_(other.p_) { take(); }
  refp(refp&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~refp() { release(); }

  refp& operator=(const refp& other) {  // NOLINT(bugprone-unhandled-self-assignment): copy and swap
    refp(other).swap(*this);
    return *this;
  }
  refp& operator=(refp&& other) noexcept {
    refp(std::move(other)).swap(*this);
    return *this;
  }
  refp& operator=(T* object) {
    refp(object).swap(*this);
    return *this;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void swap(refp& other) noexcept { std::swap(p_, other.p_); }

 private:
  void take() {
    if (p_) ++p_->references;
  }
  // GCC 12 cannot see that an object another holder still counts was not
  // deleted by an earlier release, and warns of a use after free when
  // several releases of one object are inlined together. Clang has no such
  // warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
  void release() {
    if (p_ && --p_->references == 0) delete p_;
    p_ = nullptr;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  T* p_ = nullptr;
};

}  // namespace cairn
