// The iterators of the metadata tables in a management application: every
// row operation is a request to the broker (sig_iterator). Per table a
// `<table>_base_iterator` and, derived from it, a `<table>_iterator` that
// takes a notification of a stored row without doing anything. (The view
// basecommandtableview has the `_iterator` its database unit generates,
// which joins its bases' rows.) Each class's makeIterator is a factory of
// the table; bindMetaDataToBrokerClient installs those of the `_iterator`
// classes.
#pragma once

#include <new>

#include "cairn/broker/sig_iterator.h"
#include "metadata_tables.h"

namespace cairn {

template <smdb_table& Table>
class metadata_base_iterator : public sig_iterator {
 public:
  explicit metadata_base_iterator(cairn_env* env) : sig_iterator(Table, env) {}
  // A new iterator on the table in `env`; null when memory is short.
  static smdb_iterator* makeIterator(cairn_env* env) { return new (std::nothrow) metadata_base_iterator(env); }
};

template <class Base>
class metadata_iterator : public Base {
 public:
  using Base::Base;
  static smdb_iterator* makeIterator(cairn_env* env) { return new (std::nothrow) metadata_iterator(env); }
  // The application keeps nothing of the rows: a notification is taken as
  // it comes, 0.
  cairn_err notify_imp(smdb_iterator::op_t) override { return 0; }
};

using tableproperties_base_iterator = metadata_base_iterator<smdb_table__tableproperties>;
using fieldproperties_base_iterator = metadata_base_iterator<smdb_table__fieldproperties>;
using viewprops_base_iterator = metadata_base_iterator<smdb_table__viewprops>;
using typebasedview_base_iterator = metadata_base_iterator<smdb_table__typebasedview>;
using commandprops_base_iterator = metadata_base_iterator<smdb_table__commandprops>;
using show_commands_base_iterator = metadata_base_iterator<smdb_table__show_commands>;
using show_fields_base_iterator = metadata_base_iterator<smdb_table__show_fields>;
using messages_base_iterator = metadata_base_iterator<smdb_table__messages>;
using enumerations_base_iterator = metadata_base_iterator<smdb_table__enumerations>;
using ranges_base_iterator = metadata_base_iterator<smdb_table__ranges>;
using namedindexs_base_iterator = metadata_base_iterator<smdb_table__namedindexs>;
using parsedktcslist_base_iterator = metadata_base_iterator<smdb_table__parsedktcslist>;

using tableproperties_iterator = metadata_iterator<tableproperties_base_iterator>;
using fieldproperties_iterator = metadata_iterator<fieldproperties_base_iterator>;
using viewprops_iterator = metadata_iterator<viewprops_base_iterator>;
using typebasedview_iterator = metadata_iterator<typebasedview_base_iterator>;
using commandprops_iterator = metadata_iterator<commandprops_base_iterator>;
using show_commands_iterator = metadata_iterator<show_commands_base_iterator>;
using show_fields_iterator = metadata_iterator<show_fields_base_iterator>;
using messages_iterator = metadata_iterator<messages_base_iterator>;
using enumerations_iterator = metadata_iterator<enumerations_base_iterator>;
using ranges_iterator = metadata_iterator<ranges_base_iterator>;
using namedindexs_iterator = metadata_iterator<namedindexs_base_iterator>;
using parsedktcslist_iterator = metadata_iterator<parsedktcslist_base_iterator>;

}  // namespace cairn
