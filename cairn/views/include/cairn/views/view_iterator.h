// view_iterator: the iterator of a view, which performs every row operation
// of the view on one iterator per base table.
//
// A view stores no rows (cairn/smdb/view_props.h describes one). Each base's
// iterator is made by that base table's own factory, so each base row is
// read and written wherever its table lives: at its owner through the
// broker, in the configuration database, in a local table. The view's own
// iterator carries the user's rights; the bases get full access.
//
// Reading. The bases holding the view's keys (the iterated bases: 0 up to
// one more than the largest base of a view key) are walked as nested loops,
// base 0 outermost; an inner base's row belongs to its outer rows when its
// keys equal the fields its key map names. The other bases (looked up) are
// read by keys copied from the iterated ones. A missing looked-up row drops
// the combination (an "inner" view), leaves that base's fields absent
// ("outer") or gives them the base's defaults ("outerdefault"). While the
// running configuration is written, bases that are neither written through
// the view nor provide keys are not read.
//
// Writing. A create, modify or remove becomes a row operation per base, in
// base order (a remove from the inner bases out). Before it changes a base
// row (except the last base's) the view keeps a copy that undoes the
// change; when a later base fails, the changes are undone in reverse order
// and the failing base's error becomes the view's, an invalid base field
// named by the view field that shows it. A base the view may not modify is
// not written: a modify whose writable fields give it values other than its
// row's is refused with 35 on the first such field.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

class smdb_field_set;
struct view_key_map;
struct view_props;

class view_iterator : public smdb_iterator {
 public:
  // The view `view` described by `props`, for `env`, with an iterator per
  // base from that base's factory (see complete()).
  view_iterator(smdb_table& view, const view_props& props, cairn_env* env);
  ~view_iterator() override;

  // A new iterator of `table` when it is a view with a record; null for any
  // other table, or when an iterator of a base cannot be made. make gives
  // it without count, for the factories.
  static refp<view_iterator> newIterator(smdb_table& table, cairn_env* env);
  static view_iterator* make(smdb_table& table, cairn_env* env);
  // A new iterator of class View (a view_iterator that adds nothing but its
  // destructor: the generated one of a view) over `view` and `props`; null
  // as for make.
  template <class View>
  static View* makeOf(smdb_table& view, const view_props& props, cairn_env* env) {
    View* it = new (std::nothrow) View(view, props, env);
    if (it && !it->complete()) {
      delete it;
      return nullptr;
    }
    return it;
  }
  // Every base has its iterator.
  bool complete() const;

  // The fields of the row of `base` (an iterator of one of the view's base
  // tables, the same table by id and version) into the view fields that
  // show them (absent there: absent here): 0; -1 for any other table, the
  // row unchanged.
  int copyFieldsFromBase(const smdb_iterator& from);
  // The fields of `base` that no field of the view `view` shows, into
  // `out`. `view` must be a view and `base` one of its bases (else fatal
  // assertions "view.isView()" and "props->base_tables[i]").
  static void unmappedBaseFields(const smdb_table& view, const smdb_table& base, smdb_field_set& out);

  // --- The row operations.
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;
  // The view's defaults, then those of the creatable bases (for a base row
  // that exists, its values) for the view fields still absent.
  void default_imp() override;
  // Drops the view's values that equal their defaults, and those whose
  // base field its base drops for the same reason.
  void unset_hcdefaults() override;
  // The bases' hooks in base order; the first result not 0 is the view's.
  cairn_err postop_imp(op_t op) override;
  bool extern_imp(bool& more) override;

  // --- How rows pass between the view and its bases.

  unsigned nBases() const { return nBases_; }
  unsigned nIterated() const { return nIterated_; }
  smdb_iterator& base(unsigned b) const { return *bases_[b]; }
  // Base b provides keys to other bases (base 0 of a view with keys always
  // does).
  bool keyprovider(unsigned b) const;
  // Fills the keys of base b's row: the view keys it holds (with `copy`
  // their values, else cleared), then the keys its key map, or without one
  // the view fields' own mapping, names in the rows of other bases (a key
  // a static value gives is kept). Whether a view key belongs to base b.
  bool copyKeysToBase(unsigned b, bool copy);
  // View fields [from, to) from their bases' rows (absent there: absent).
  void copyFromBase(unsigned from, unsigned to);
  // The request id to every base, and once per iterator the static values
  // as queries on their bases (also as keys there).
  void setUpQueries();
  // The static values into their bases' rows, with `keysOnly` only those
  // of keys. A value that does not parse is logged at level 3 and passed
  // over. True.
  bool setStaticFields(bool keysOnly);
  // Base b's error as the view's: its message and answering process, its
  // code; 35 names the view field that shows the base's invalid field (36
  // when none does).
  cairn_err getBaseError(unsigned b);
  // Base b's code is a failure (not a question or a push message).
  bool continueWithBaseError(unsigned b) const;
  // The message of base b's successful operation, as one more line of the
  // view's.
  void copyWarningFromBase(unsigned b);
  // The non-key view fields of base b: with `copy` their values into its
  // row; without, its row keeps only their presence among its values.
  // Whether there is one.
  bool copyFieldsToBase(unsigned b, bool copy);
  // Every base row empty and not read.
  void clearBases();

 private:
  class original;

  unsigned baseOf(unsigned fx) const;
  bool restricted(unsigned b) const;
  const view_key_map* keyMap(unsigned b) const;
  bool staticValueGives(unsigned b, unsigned f) const;
  // The view row holds a non-key field of base b (one whose view field has
  // all of `flags`).
  bool setsFieldsOf(unsigned b, uint32_t flags = 0) const;
  bool readFresh() const;
  void takeRowStateOf(unsigned b);
  void takeErrorOf(unsigned b);
  bool readBase(unsigned b);
  bool joinBroken(unsigned i) const;
  cairn_err donext(bool nextseq);
  bool adoptExisting(unsigned i, original& undo);
  bool holdsViewValues(unsigned i, bool fresh);

  bool queriesPending_ = true;
  unsigned nBases_ = 0;
  unsigned nIterated_ = 1;
  const view_props* props_;
  std::vector<refp<smdb_iterator>> bases_;
  // The view row was read by a get (the bases still hold its rows while
  // the view's table is unchanged).
  bool readByGet_ = false;
};

}  // namespace cairn
