#include "duza/fastpath/ope_glob.h"

#include "duza/fastpath/fldparse.h"

namespace ObjectPolicy {

Glob::State::~State() {
  delete onTrue;
  if (onFalse != nullptr && !onFalse->loop) delete onFalse;
}

namespace {

using State = Glob::State;

State* newTail(State* star) {
  return new State(std::make_unique<Glob::isEmpty>(), new Glob::Accept, star != nullptr ? star : new Glob::Reject);
}

}  // namespace

// Each byte turns the last state into its test and appends a fresh tail
// that accepts when the text ends there; a "*" makes the last state loop
// on its failures instead.
Glob::Glob(const char* pattern) : start_(new State(std::make_unique<isEmpty>(), new Accept, new Reject)) {
  State* cur = start_;
  State* star = nullptr;
  State* prev = nullptr;
  for (const char* c = pattern; *c != '\0'; ++c) {
    if (*c == '*') {
      State* dropped = cur->onFalse;
      if (dropped != nullptr && dropped != cur && dropped != star) delete dropped;
      cur->onFalse = cur;
      cur->loop = true;
      star = cur;
      continue;
    }
    State* tail = nullptr;
    if (*c == '?') {
      cur->predicate = std::make_unique<Skip>();
      tail = new State(std::make_unique<isEmpty>(), cur->onTrue, star != nullptr ? star : new Reject);
    } else {
      cur->predicate = std::make_unique<Matches>(*c);
      delete cur->onTrue;
      tail = newTail(star);
    }
    cur->onTrue = tail;
    prev = cur;
    cur = tail;
  }
  if (cur->onFalse != cur) return;
  if (cur == start_) {
    start_->onFalse = new Accept;
    return;
  }
  // A trailing "*" accepts whatever follows once the part before it matched.
  delete cur;
  prev->onTrue = new Accept;
}

Glob::~Glob() { delete start_; }

bool Glob::match(const duza::Delineation* field) const {
  uint64_t steps = 0;
  return match(field, steps);
}

bool Glob::match(const duza::Delineation* field, uint64_t& steps) const {
  String text{nullptr, 0};
  if (field != nullptr && field->start != nullptr) text = {field->start, static_cast<int32_t>(field->length)};
  const State* state = start_;
  while (text.left > 0) {
    state = state->next(text);
    ++steps;
    if (state->accept()) return true;
    if (state->reject()) return false;
  }
  state = state->next(text);
  ++steps;
  return state->accept();
}

}  // namespace ObjectPolicy
