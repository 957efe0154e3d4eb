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

  // The test of a state on what is left. The matching loop calls `apply`,
  // which knows the three tests by their tag, so a step is no virtual call.
  class Predicate {
   public:
    enum class Test : uint8_t { isEmpty, Skip, Matches };

    virtual ~Predicate() = default;
    virtual bool operator()(String& text) const = 0;

    bool apply(String& text) const {
      if (test_ == Test::isEmpty) return text.left <= 0;
      if (text.left <= 0) return false;
      const char byte = *text.next++;
      --text.left;
      return test_ == Test::Skip || byte == literal_;
    }

   protected:
    explicit Predicate(Test test, char literal = 0) : test_(test), literal_(literal) {}

   private:
    Test test_;
    char literal_;
  };

  // True when nothing is left; consumes nothing.
  class isEmpty final : public Predicate {
   public:
    isEmpty() : Predicate(Test::isEmpty) {}
    bool operator()(String& text) const override { return apply(text); }
  };

  // Consumes one byte when there is one.
  class Skip final : public Predicate {
   public:
    Skip() : Predicate(Test::Skip) {}
    bool operator()(String& text) const override { return apply(text); }
  };

  // Consumes one byte when there is one and tells whether it is `literal`
  // (case counts).
  class Matches final : public Predicate {
   public:
    explicit Matches(char literal) : Predicate(Test::Matches, literal) {}
    bool operator()(String& text) const override { return apply(text); }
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

    // An ordinary state neither accepts nor rejects.
    bool accept() const { return ending_ == Ending::accept; }
    bool reject() const { return ending_ == Ending::reject; }

    const State* next(String& text) const { return predicate->apply(text) ? onTrue : onFalse; }

    std::unique_ptr<Predicate> predicate;
    State* onTrue;
    State* onFalse;
    bool loop = false;

   protected:
    enum class Ending : uint8_t { none, accept, reject };
    explicit State(Ending ending)
        : predicate(std::make_unique<isEmpty>()), onTrue(nullptr), onFalse(nullptr), ending_(ending) {}

   private:
    Ending ending_ = Ending::none;
  };

  class Accept final : public State {
   public:
    Accept() : State(Ending::accept) {}
  };

  class Reject final : public State {
   public:
    Reject() : State(Ending::reject) {}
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
