// The view iterator: construction, the passing of keys, fields and static
// values between the view and its bases, and the reads.

#include "cairn/views/view_iterator.h"

#include <new>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/message.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"

namespace cairn {

namespace {

constexpr int kErrorLevel = 3;

bool same_table(const smdb_table& a, const smdb_table& b) { return a.id() == b.id() && a.version() == b.version(); }

}  // namespace

view_iterator::view_iterator(smdb_table& view, const view_props& props, cairn_env* env)
    : smdb_iterator(view, env), props_(&props) {
  for (smdb_table* const* t = props.base_tables; *t; ++t) {
    refp<smdb_iterator> base = (*t)->makeIterator(env);
    if (base) base->setAccessModes(all, all);
    bases_.push_back(base);
  }
  nBases_ = unsigned(bases_.size());
  if (props.table_map && view.nKeys()) {
    unsigned last = 0;
    for (unsigned k = 0; k < view.nKeys(); ++k) last = std::max<unsigned>(last, props.table_map[k]);
    nIterated_ = last + 1;
  }
}

view_iterator::~view_iterator() = default;

refp<view_iterator> view_iterator::newIterator(smdb_table& table, cairn_env* env) { return make(table, env); }

view_iterator* view_iterator::make(smdb_table& table, cairn_env* env) {
  const view_props* props = table.viewProps();
  return props ? makeOf<view_iterator>(table, *props, env) : nullptr;
}

bool view_iterator::complete() const {
  for (const refp<smdb_iterator>& b : bases_)
    if (!b) return false;
  return nBases_ > 0;
}

unsigned view_iterator::baseOf(unsigned fx) const { return props_->table_map ? props_->table_map[fx] : 0; }

const view_key_map* view_iterator::keyMap(unsigned b) const {
  return props_->base_table_key_maps ? props_->base_table_key_maps[b] : nullptr;
}

bool view_iterator::staticValueGives(unsigned b, unsigned f) const {
  for (unsigned j = 0; props_->sv_values && props_->sv_values[j]; ++j)
    if (props_->sv_tables[j] == b && props_->sv_fields[j] == f) return true;
  return false;
}

bool view_iterator::keyprovider(unsigned b) const {
  if (nKeys() == 0) return false;
  if (b == 0) return true;
  for (unsigned i = 0; i < nBases_; ++i) {
    const view_key_map* map = keyMap(i);
    if (!map) continue;
    for (unsigned f = 0; f < base(i).nKeys(); ++f)
      if (map->tables[f] == b) return true;
  }
  return false;
}

// Status-only bases are not read for the running configuration.
bool view_iterator::restricted(unsigned b) const {
  const uint32_t bit = 1u << b;
  return env() && env()->externalizing && !(props_->modifiable & bit) && !(props_->creatable & bit) && !keyprovider(b);
}

// --- Rows between the view and its bases

bool view_iterator::copyKeysToBase(unsigned b, bool copy) {
  smdb_iterator& to = base(b);
  smdb_row& keys = to.row();
  bool found = false;
  if (b < nIterated_) {
    for (unsigned k = 0; k < nKeys(); ++k) {
      if (baseOf(k) != b) continue;
      found = true;
      const unsigned f = props_->field_map[k];
      if (copy)
        keys.copyfield(f, row(), k);
      else
        keys.clearField(f);
    }
    to.clearPositioned();
    if (!keyMap(b)) return found;
  }
  const view_key_map* map = keyMap(b);
  for (unsigned f = 0; f < to.nKeys(); ++f) {
    unsigned from, field;
    if (map) {
      from = map->tables[f];
      field = map->fields[f];
    } else {
      if (staticValueGives(b, f) || f >= table().nFields()) continue;
      from = baseOf(f);
      field = props_->field_map[f];
    }
    if (from == view_props::none || field == view_props::none || from >= nBases_) continue;
    keys.copyfield(f, base(from).row(), field);
  }
  to.clearPositioned();
  return found;
}

void view_iterator::copyFromBase(unsigned from, unsigned to) {
  for (unsigned fx = from; fx < to; ++fx) {
    const smdb_row& shown = base(baseOf(fx)).row();
    const unsigned f = props_->field_map[fx];
    if (shown.haveField(f)) {
      row().copyfield(fx, shown, f);
      continue;
    }
    row().clearField(fx);
    if (fx < nKeys()) clearPositioned();
  }
}

bool view_iterator::setsFieldsOf(unsigned b, uint32_t flags) const {
  for (unsigned fx = nKeys(); fx < table().nFields(); ++fx)
    if (row().haveField(fx) && baseOf(fx) == b && (table().field(fx).flags & flags) == flags) return true;
  return false;
}

bool view_iterator::copyFieldsToBase(unsigned b, bool copy) {
  smdb_iterator& to = base(b);
  bool any = false;
  for (unsigned fx = nKeys(); fx < table().nFields(); ++fx) {
    if (!row().haveField(fx) || baseOf(fx) != b) continue;
    const unsigned f = props_->field_map[fx];
    if (copy) {
      to.row().copyfield(f, row(), fx);
    } else {
      if (!any) to.row().clearAllValues();
      to.row().markField(f);
      if (f < to.nKeys()) to.clearPositioned();
    }
    any = true;
  }
  return any;
}

void view_iterator::clearBases() {
  for (unsigned b = 0; b < nBases_; ++b) {
    base(b).row().clearAllFields();
    base(b).clearPositioned();
  }
}

void view_iterator::setUpQueries() {
  for (unsigned b = 0; b < nBases_; ++b) base(b).requestId = requestId;
  if (!queriesPending_ || !props_->sv_values) return;
  for (unsigned j = 0; props_->sv_values[j]; ++j) {
    smdb_iterator& to = base(props_->sv_tables[j]);
    const unsigned f = props_->sv_fields[j];
    to.addQuery(f, props_->sv_values[j]);
    if (f < to.nKeys()) to.row().fromString(f, props_->sv_values[j]);
  }
  queriesPending_ = false;
}

bool view_iterator::setStaticFields(bool keysOnly) {
  for (unsigned j = 0; props_->sv_values && props_->sv_values[j]; ++j) {
    smdb_iterator& to = base(props_->sv_tables[j]);
    const unsigned f = props_->sv_fields[j];
    if (keysOnly && f >= to.nKeys()) continue;
    if (to.row().fromString(f, props_->sv_values[j])) continue;
    message::log(kErrorLevel, std::string("Failed setting field ") + to.table().getFieldDisplayName(f) +
                                  " to static value " + props_->sv_values[j] + " in table " +
                                  to.table().getDisplayName());
  }
  return true;
}

void view_iterator::takeErrorOf(unsigned b) {
  setMessageText(base(b).message());
  ownerProcess = base(b).ownerProcess;
}

// The answering process and the reserved row values of base b.
void view_iterator::takeRowStateOf(unsigned b) {
  ownerProcess = base(b).ownerProcess;
  timestamp64 = base(b).timestamp64;
  timestamp32 = base(b).timestamp32;
}

// --- Reads

// Reads base b's row by the keys that the view and the other bases give
// it; false when the row is missing. A base that the running configuration
// does not read, and a missing row, show no values; in an "outerdefault"
// view a base shows its defaults for what it lacks.
bool view_iterator::readBase(unsigned b) {
  smdb_iterator& from = base(b);
  if (restricted(b)) {
    from.row().clearAllFields();
    return true;
  }
  copyKeysToBase(b, true);
  const bool found = from.get();
  if (!found) from.row().clearAllValues();
  if (props_->viewtype == view_props::outerdefault) from.default_imp();
  return found;
}

cairn_err view_iterator::get_imp() {
  readByGet_ = false;
  setUpQueries();
  setStaticFields(true);
  for (unsigned i = 0; i < nBases_; ++i) {
    if (readBase(i) || (props_->viewtype != view_props::inner && i >= nIterated_)) continue;
    takeErrorOf(i);
    return base(i).result();
  }
  takeRowStateOf(nBases_ - 1);
  copyFromBase(nKeys(), table().nFields());
  readByGet_ = true;
  return CAIRN_SUCCESS;
}

cairn_err view_iterator::next_imp() {
  if (nKeys() == 0) return get_imp();
  setUpQueries();
  setStaticFields(true);
  return donext(false);
}

cairn_err view_iterator::nextseq_imp() { return donext(true); }

// An inner base's row has left the range of its outer rows: one of its
// keys differs from the field its key map names.
bool view_iterator::joinBroken(unsigned i) const {
  const view_key_map* map = keyMap(i);
  if (!map) return false;
  const smdb_row& inner = base(i).row();
  for (unsigned f = base(i).nKeys(); f-- > 0;) {
    if (map->tables[f] == view_props::none) continue;
    const smdb_row& outer = base(map->tables[f]).row();
    if (!base(i).table().getFieldType(f)->equal(inner.value(f), outer.value(map->fields[f]))) return true;
  }
  return false;
}

// A nested-loop join over the iterated bases, then the lookups; with
// `nextseq` only the innermost base is advanced first.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the walk over the base tables in its order, in one place
cairn_err view_iterator::donext(bool nextseq) {
  readByGet_ = false;
  unsigned i = nextseq ? nIterated_ - 1 : 0;
  bool backtracking = false, first = true, copyKeys = true;
  for (;;) {
    while (i < nIterated_) {
      smdb_iterator& b = base(i);
      if (i == nIterated_ - 1) first = false;
      const bool viewKeys = backtracking || copyKeysToBase(i, copyKeys);
      bool found = first && b.get();
      if (!found) {
        if (!first && !backtracking && !viewKeys && nKeys() > 0) found = b.get();
        if (!found) found = b.next();
        first = copyKeys = false;
      }
      backtracking = false;
      if (!found) {
        if (i == 0) {
          takeErrorOf(0);
          return b.result();
        }
        backtracking = true;
        --i;
        continue;
      }
      if (i > 0 && !first && joinBroken(i)) {
        backtracking = true;
        --i;
        continue;
      }
      ++i;
    }
    bool dropped = false;
    for (unsigned j = nIterated_; j < nBases_ && !dropped; ++j)
      dropped = !readBase(j) && props_->viewtype == view_props::inner;
    if (!dropped) break;
    // The combination has no row in an inner view: the next one.
    backtracking = true;
    i = nIterated_ - 1;
  }
  copyFromBase(0, table().nFields());
  takeRowStateOf(nBases_ - 1);
  return CAIRN_SUCCESS;
}

// --- Rows of one base given to the view

int view_iterator::copyFieldsFromBase(const smdb_iterator& from) {
  unsigned at = 0;
  while (at < nBases_ && !same_table(*props_->base_tables[at], from.table())) ++at;
  if (at == nBases_) return -1;
  for (unsigned fx = 0; fx < table().nFields(); ++fx)
    if (baseOf(fx) == at) row().copyfield(fx, from.row(), props_->field_map[fx]);
  return 0;
}

void view_iterator::unmappedBaseFields(const smdb_table& view, const smdb_table& base, smdb_field_set& out) {
  CAIRN_ASSERT(view.isView());
  const view_props* props = view.viewProps();
  unsigned i = 0;
  while (props->base_tables[i] && !same_table(*props->base_tables[i], base)) ++i;
  CAIRN_ASSERT(props->base_tables[i]);
  out = base.masks.all;
  for (unsigned fx = 0; fx < view.nFields(); ++fx)
    if ((props->table_map ? props->table_map[fx] : 0) == i) out.reset(props->field_map[fx]);
}

}  // namespace cairn
