// Writes through a view: create, modify and remove as row operations on
// the bases with an undo log, the defaults and default removal of a view
// row, and the post-operation and running-configuration hooks.

#include <new>
#include <string>
#include <vector>

#include "cairn/util/message.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "cairn/views/view_iterator.h"

namespace cairn {

namespace {
constexpr int kErrorLevel = 3;
}

// The undo log of one write: for each base row the write changed (the last
// base's excepted), a copy that undoes the change. A copy is committed when
// the write reaches the next base.
class view_iterator::original {
 public:
  enum action { created = 0, removed = 1, modified = 2 };

  // Makes `pending` a copy of base `b`'s row that undoes action `a` (an
  // earlier uncommitted copy is dropped): its keys, and with `fetch` the
  // row read now (of a modify only the fields about to change stay), else
  // for a remove or modify the values `b` holds. With `fetch` the read's
  // result becomes `b`'s and the result of the backup; a copy that could
  // not be read undoes nothing and is not kept.
  bool backup(smdb_iterator& b, action a, bool fetch) {
    pending = b.table().makeIterator(b.env());
    if (!pending) {
      b.setResult(CAIRN_RESOURCE_LIMIT);
      return false;
    }
    pendingAction = a;
    smdb_iterator& copy = *pending;
    const smdb_table& table = b.table();
    copy.setAccessModes(all, all);
    copy.copyKeyFields(b.row());
    if (!fetch) {
      if (a != created && b.result() == CAIRN_SUCCESS)
        for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx) copy.row().copy(b.row(), fx);
      return true;
    }
    const bool read = copy.row().haveAllKeys() ? copy.get() : copy.next();
    b.setResult(copy.result());
    if (!read) {
      pending = nullptr;
      return false;
    }
    if (a == modified)
      for (unsigned fx = table.nKeys(); fx < table.nFields(); ++fx)
        if (!b.row().haveField(fx)) copy.row().clearField(fx);
    return true;
  }

  void commit() {
    if (!pending) return;
    saved.push_back(pending);
    actions.push_back(pendingAction);
    pending = nullptr;
  }

  void drop() { pending = nullptr; }

  // Undoes the committed steps, the last first. An undo that fails leaves
  // that base row as the write left it; it is logged, so that a half-written
  // view row can be found.
  void restore() {
    while (!actions.empty()) {
      smdb_iterator& copy = *saved.back();
      const char* undo = "modify";
      bool undone;
      switch (actions.back()) {
        case created:
          undo = "remove";
          undone = copy.remove();
          break;
        case removed:
          undo = "create";
          undone = copy.create();
          break;
        default: undone = copy.modify(); break;
      }
      if (!undone)
        message::log(kErrorLevel, std::string("Failed undo of a view write: ") + undo + " in table " +
                                      copy.table().getDisplayName() + ": " + smdb_error::text(copy.result()));
      saved.pop_back();
      actions.pop_back();
    }
  }

  std::vector<refp<smdb_iterator>> saved;
  std::vector<action> actions;
  refp<smdb_iterator> pending;
  action pendingAction = created;
};

bool view_iterator::continueWithBaseError(unsigned b) const {
  const cairn_err r = base(b).result();
  return r != CAIRN_CONFIRM_NEEDED && r != CAIRN_PUSHING_MESSAGE;
}

void view_iterator::copyWarningFromBase(unsigned b) {
  const smdb_iterator& from = base(b);
  if (from.result() != CAIRN_SUCCESS || from.message().empty()) return;
  setMessageText(message() + from.message() + "\n");
}

cairn_err view_iterator::getBaseError(unsigned b) {
  takeErrorOf(b);
  const smdb_iterator& failed = base(b);
  if (failed.result() != CAIRN_INVALID_FIELD) return failed.result();
  for (unsigned fx = 0; fx < table().nFields(); ++fx) {
    if (baseOf(fx) != b || props_->field_map[fx] != failed.getInvalidField()) continue;
    setInvalidField(fx);
    return CAIRN_INVALID_FIELD;
  }
  return CAIRN_CMD_FAILED;
}

bool view_iterator::readFresh() const { return !(readByGet_ && generationSeen_ == table().changeCounter); }

// A create that met an existing row of base i whose values the view row
// sets: the row is taken as it is when no value differs, changed where the
// differing fields may be changed, else refused with 35 on the first field
// that may not. True when the row was taken.
bool view_iterator::adoptExisting(unsigned i, original& undo) {
  smdb_iterator& b = base(i);
  if (!undo.backup(b, original::modified, true)) return false;
  const smdb_table& t = b.table();
  const smdb_row& existing = undo.pending->row();
  const bool modifiable = props_->modifiable & (1u << i);
  bool differs = false;
  for (unsigned fx = t.nKeys(); fx < t.nFields(); ++fx) {
    if (!b.row().haveField(fx) || t.getFieldType(fx)->equal(b.row().value(fx), existing.value(fx))) continue;
    if (!modifiable || !(t.field(fx).flags & FIELD_MODIFIABLE)) {
      b.setInvalidField(fx);
      return false;
    }
    differs = true;
  }
  if (!differs) {
    undo.drop();
    return true;
  }
  if (!b.modify()) return false;
  copyWarningFromBase(i);
  return true;
}

// A modify that sets writable fields of base i, which the view may not
// modify: their values must be those the base row holds (forms post every
// field they show), or those a missing row shows (absent, or in an
// "outerdefault" view its defaults). The row is read with `fresh`, else
// kept as read before; the view's read-only fields, which a row read
// before holds, are not compared. False on the first value that differs
// (35 on that field), or when the read fails otherwise than by a missing
// row that may be shown or made.
bool view_iterator::holdsViewValues(unsigned i, bool fresh) {
  smdb_iterator& b = base(i);
  if (fresh && !b.get()) {
    const bool shownMissing = i >= nIterated_ && props_->viewtype != view_props::inner;
    if (b.result() != CAIRN_NO_ENTRY || !shownMissing || (props_->creatable & (1u << i))) return false;
    b.row().clearAllValues();
    if (props_->viewtype == view_props::outerdefault) b.default_imp();
  }
  const smdb_table& t = b.table();
  for (unsigned fx = nKeys(); fx < table().nFields(); ++fx) {
    if (!row().haveField(fx) || baseOf(fx) != i || !(table().field(fx).flags & FIELD_MODIFIABLE)) continue;
    const unsigned f = props_->field_map[fx];
    if (b.row().haveField(f) && t.getFieldType(f)->equal(row().value(fx), b.row().value(f))) continue;
    b.setInvalidField(f);
    return false;
  }
  return true;
}

cairn_err view_iterator::create_imp() {
  if (!(table().props->props & TABLE_CREATABLE)) return CAIRN_CMD_FAILED;
  readByGet_ = false;
  clearBases();
  setUpQueries();
  setStaticFields(false);
  original undo;
  for (unsigned i = 0; i < nBases_; ++i) {
    undo.commit();
    smdb_iterator& b = base(i);
    copyKeysToBase(i, true);
    const bool sets = copyFieldsToBase(i, true);
    const bool lastIterated = i == nIterated_ - 1;
    bool failed = false;
    if (props_->creatable & (1u << i)) {
      if (i != nBases_ - 1) undo.backup(b, original::created, false);
      if (b.create()) {
        copyWarningFromBase(i);
      } else if (!sets && !lastIterated && b.result() == CAIRN_DUPLICATE_ENTRY) {
        undo.drop();  // a parent row that others share
      } else {
        failed = true;
      }
    } else if (sets) {
      b.setResult(CAIRN_DUPLICATE_ENTRY);  // the view creates no rows there
      failed = true;
    } else if (i >= nIterated_ && props_->viewtype == view_props::inner) {
      failed = !b.get();
    }
    if (failed && sets && continueWithBaseError(i) && !lastIterated) failed = !adoptExisting(i, undo);
    if (failed) {
      undo.restore();
      return getBaseError(i);
    }
    // Later bases see the row as its owner completed it.
    if (i < nIterated_ && i != nBases_ - 1 && !b.row().haveAllFields()) b.get();
    ownerProcess = b.ownerProcess;
  }
  copyFromBase(nKeys(), table().nFields());
  return CAIRN_SUCCESS;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): each base table's change in its order, in one place
cairn_err view_iterator::modify_imp() {
  if (!(table().props->props & TABLE_MODIFIABLE)) return CAIRN_CMD_FAILED;
  setStaticFields(true);
  setUpQueries();
  const bool freshRead = readFresh();
  readByGet_ = false;
  original undo;
  bool committed = false;
  for (unsigned i = 0; i < nBases_; ++i) {
    if (undo.pending) {
      undo.commit();
      committed = true;
    }
    smdb_iterator& b = base(i);
    const bool fresh = freshRead || committed;
    if (fresh) {
      copyKeysToBase(i, true);
      b.row().clearAllValues();
    }
    const bool last = i == nBases_ - 1;
    bool failed = false;
    if (setsFieldsOf(i) && (props_->modifiable & (1u << i))) {
      // A base read before keeps the values of that read for its undo copy.
      copyFieldsToBase(i, fresh);
      bool backedUp = false;
      if (!last) {
        const bool copied = undo.backup(b, original::modified, fresh);
        backedUp = true;
        if (!fresh) copyFieldsToBase(i, true);
        if (!copied && i < nIterated_) {
          undo.restore();
          return getBaseError(i);
        }
        failed = !copied;
      }
      if (!failed && !backedUp && b.query()) {
        b.get();
        copyFieldsToBase(i, true);
      }
      if (!failed) {
        failed = !b.modify();
        if (!failed) {
          copyWarningFromBase(i);
          if (i < nIterated_) b.get();
        }
      }
    } else if (setsFieldsOf(i, FIELD_MODIFIABLE)) {
      failed = !holdsViewValues(i, fresh);
    } else if (fresh && (i < nIterated_ || props_->viewtype == view_props::inner || keyprovider(i))) {
      failed = !b.get();
    }
    if (failed && b.result() == CAIRN_NO_ENTRY && i >= nIterated_ && (props_->creatable & (1u << i))) {
      // The looked-up row is missing: it is made.
      copyKeysToBase(i, true);
      copyFieldsToBase(i, true);
      if (!undo.pending && !last) undo.backup(b, original::created, false);
      failed = !b.create();
      if (!failed) copyWarningFromBase(i);
    }
    if (failed) {
      undo.restore();
      return getBaseError(i);
    }
    ownerProcess = b.ownerProcess;
  }
  return CAIRN_SUCCESS;
}

cairn_err view_iterator::remove_imp() {
  if (!(table().props->props & TABLE_CREATABLE)) return CAIRN_CMD_FAILED;
  setStaticFields(true);
  setUpQueries();
  if (readFresh()) {
    const cairn_err read = get_imp();
    if (read != CAIRN_SUCCESS) return read;
  }
  readByGet_ = false;
  // The inner rows go before the rows they belong to.
  std::vector<unsigned> order;
  for (unsigned b = nIterated_; b-- > 0;) order.push_back(b);
  for (unsigned b = nIterated_; b < nBases_; ++b) order.push_back(b);
  // Only the last removal needs no undo copy: nothing after it can fail.
  unsigned lastRemoved = nBases_;
  for (unsigned i : order)
    if (props_->creatable & (1u << i)) lastRemoved = i;
  original undo;
  for (unsigned i : order) {
    if (!(props_->creatable & (1u << i))) continue;
    smdb_iterator& b = base(i);
    if (i != lastRemoved) undo.backup(b, original::removed, false);
    const bool removed = b.remove();
    ownerProcess = b.ownerProcess;
    if (removed) {
      copyWarningFromBase(i);
      undo.commit();
      continue;
    }
    undo.drop();
    // A shared row that others still use, or that is gone already.
    const cairn_err r = b.result();
    if (i != nIterated_ - 1 && (r == CAIRN_RESOURCE_IN_USE || r == CAIRN_NO_ENTRY)) continue;
    undo.restore();
    takeErrorOf(i);
    return r;
  }
  return CAIRN_SUCCESS;
}

void view_iterator::default_imp() {
  smdb_iterator::default_imp();
  clearBases();
  for (unsigned i = 0; i < nBases_; ++i) {
    if (!(props_->creatable & (1u << i))) continue;
    smdb_iterator& b = base(i);
    copyKeysToBase(i, true);
    copyFieldsToBase(i, true);
    const bool existing = b.row().haveAllKeys() && !b.row().haveAllValues() && i != nIterated_ - 1 && b.get();
    if (existing)
      copyFieldsToBase(i, true);
    else
      b.default_imp();
    for (unsigned fx = 0; fx < table().nFields(); ++fx)
      if (baseOf(fx) == i && !row().haveField(fx) && b.row().haveField(props_->field_map[fx]))
        row().copyfield(fx, b.row(), props_->field_map[fx]);
  }
}

void view_iterator::unset_hcdefaults() {
  smdb_iterator::unset_hcdefaults();
  const uint32_t written = props_->modifiable | props_->creatable;
  std::vector<unsigned> noted;
  for (unsigned fx = 0; fx < table().nFields(); ++fx) {
    const unsigned b = baseOf(fx);
    if ((written & (1u << b)) && !table().fieldIsRequired(fx) && base(b).row().haveField(props_->field_map[fx]))
      noted.push_back(fx);
  }
  for (unsigned b = 0; b < nBases_; ++b)
    if (written & (1u << b)) base(b).unset_hcdefaults();
  for (unsigned fx : noted)
    if (!base(baseOf(fx)).row().haveField(props_->field_map[fx])) row().clearField(fx);
}

cairn_err view_iterator::postop_imp(op_t op) {
  for (unsigned b = 0; b < nBases_; ++b) {
    const cairn_err r = base(b).postop_imp(op);
    if (r == CAIRN_SUCCESS) continue;
    setMessageText(base(b).message());
    return r;
  }
  return CAIRN_SUCCESS;
}

bool view_iterator::extern_imp(bool& more) {
  const uint32_t written = props_->modifiable | props_->creatable;
  for (unsigned b = 0; b < nBases_; ++b) {
    if (!(written & (1u << b)) || base(b).extern_imp(more)) continue;
    setResult(base(b).result());
    return false;
  }
  copyFromBase(0, table().nFields());
  return true;
}

}  // namespace cairn
