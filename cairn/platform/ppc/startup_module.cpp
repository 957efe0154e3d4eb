// The start-up module registry.

#include "cairn/platform/ppc/startup_module.h"

#include <cstring>
#include <new>
#include <set>
#include <utility>

#include "ose/ose.h"

namespace cairn {

// Group names by strcmp, then order numbers, smaller first. Transparent, so a
// group and an order find their place without a module to stand for them.
struct module::moduleCompare {
  using is_transparent = void;
  using Key = std::pair<const char*, int>;
  static Key key(const module* m) { return {m->group_, m->order_}; }
  static Key key(const Key& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    Key x = key(a), y = key(b);
    int c = std::strcmp(x.first, y.first);
    return c != 0 ? c < 0 : x.second < y.second;
  }
};

namespace {

using moduleSet = std::set<module*, module::moduleCompare>;

// Made by the first registration, which may run before any other static of
// this file is constructed: a plain pointer is ready from the start.
moduleSet* mset_ = nullptr;

}  // namespace

module* module::first_ = nullptr;
bool module::modInitPhase_ = false;

module::module(const char* group, int order) :group_(group), order_(order) {
  if (modInitPhase_) return;
  if (!mset_) {
    mset_ = new (std::nothrow) moduleSet;
    if (!mset_) ose::assertion_failed("mset_ = new moduleSet", __FILE__, __LINE__);
  }
  mset_->insert(this);
}

void module::startup(const char* group) {
  if (!mset_) return;
  modInitPhase_ = true;
  auto it = mset_->lower_bound(moduleCompare::Key{group, -1});
  while (it != mset_->end() && std::strcmp((*it)->group_, group) == 0) {
    module* m = *it;
    m->module_init();
    m->next_ = first_;
    first_ = m;
    it = mset_->erase(it);
  }
  if (mset_->empty()) {
    delete mset_;
    mset_ = nullptr;
  }
}

void module::shutdown() {
  for (module* m = first_; m; m = m->next_) m->module_finalize();
}

void module_startup(const char* group) { module::startup(group); }

void module_shutdown() { module::shutdown(); }

}  // namespace cairn
