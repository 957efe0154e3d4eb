// The wildcard patterns of "matches" and "sM": a pattern is compiled once,
// when its program is installed, into a chain of states, each with one test
// on the remaining text and two successors; matching then runs the chain
// over a field's bytes in place, in one left-to-right pass, allocating
// nothing.
//
// The chain backtracks no further than the last "*": after a "*", a byte
// that fails the next test is consumed and matching resumes at the "*" with
// the byte after it. So '*.html' does not match 'a.htm.html'. Stored
// policies and the compiler's output were written against exactly this, and
// a fully backtracking glob would change which rule fires for them, so it
// stays.
#pragma once

#include <cstdint>
#include <memory>

namespace duza {
struct Delineation;
}

namespace ObjectPolicy {

class Glob {
 public:
  // What is left of the text: the next byte and the count of bytes left (0
  // or less: nothing).
  struct String {
    const char* next;
    int32_t left;
  };

  class Predicate {
   public:
    virtual ~Predicate() = default;
    virtual bool operator()(String& text) const = 0;
  };

  // True when nothing is left; consumes nothing.
  class isEmpty final : public Predicate {
   public:
    bool operator()(String& text) const override;
  };

  // Consumes one byte when there is one.
  class Skip final : public Predicate {
   public:
    bool operator()(String& text) const override;
  };

  // Consumes one byte when there is one and tells whether it is `literal`
  // (case counts).
  class Matches final : public Predicate {
   public:
    explicit Matches(char literal) : literal_(literal) {}
    bool operator()(String& text) const override;

   private:
    char literal_;
  };

  // A state owns its predicate, its on-true state and its on-false state,
  // except a loop state (the state of a "*"), which several states reach
  // and only the on-true link that created it owns.
  class State {
   public:
    explicit State(std::unique_ptr<Predicate> test, State* onTrue = nullptr, State* onFalse = nullptr)
        : predicate(std::move(test)), onTrue(onTrue), onFalse(onFalse) {}
    virtual ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    virtual bool accept() const { return false; }
    virtual bool reject() const { return false; }

    const State* next(String& text) const { return (*predicate)(text) ? onTrue : onFalse; }

    std::unique_ptr<Predicate> predicate;
    State* onTrue;
    State* onFalse;
    bool loop = false;
  };

  class Accept final : public State {
   public:
    Accept() : State(std::make_unique<isEmpty>()) {}
    bool accept() const override { return true; }
  };

  class Reject final : public State {
   public:
    Reject() : State(std::make_unique<isEmpty>()) {}
    bool reject() const override { return true; }
  };

  // `pattern` is NUL-terminated; there is no escape and no class: "*" is any
  // run, "?" one byte, every other byte itself.
  explicit Glob(const char* pattern);
  ~Glob();
  Glob(const Glob&) = delete;
  Glob& operator=(const Glob&) = delete;

  // Whether the pattern accounts for the whole of `field`'s text; an absent
  // field is the empty text.
  bool match(const duza::Delineation* field) const;
  // The same, adding the states stepped through to `steps` (the pass is
  // linear: at most one step per byte and one more).
  bool match(const duza::Delineation* field, uint64_t& steps) const;

 private:
  State* start_;
};

}  // namespace ObjectPolicy
