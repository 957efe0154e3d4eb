// What the box tests' management applications share: rows created through
// the real broker, which learns strata's tables from their documents in its
// own time, while the owners register their rows in their own.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "ose/ose.h"

namespace strata::box_test {

// A row of `table` with the texts `fields` (in field order) created through
// the broker in `env` (null: the system's own request): the answer's code.
// While the broker knows no such table or no owner serves the row, the
// create is tried again every 200 ms, for `ms` at most.
cairn::cairn_err createRow(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> fields,
                           ose::OSTIME ms = 90000);

// A row of `table` with the texts `fields` (field index, text) created as
// createRow does: for rows whose fields are given out of order or with gaps.
cairn::cairn_err createFields(cairn::smdb_table& table, cairn::cairn_env* env,
                              std::initializer_list<std::pair<unsigned, const char*>> fields, ose::OSTIME ms = 90000);
// The same with fields known only at run time (a row a test writes into a file).
using FieldTexts = std::vector<std::pair<unsigned, std::string>>;
cairn::cairn_err createFields(cairn::smdb_table& table, cairn::cairn_env* env, const FieldTexts& fields,
                              ose::OSTIME ms = 90000);

// A row created as createRow does, but asked again every 200 ms while it
// is refused for any reason, for `ms` at most: for the rows that a layer
// takes only once it is up (a LAG's members, a VLAN's join of the LAG).
cairn::cairn_err createRowOnceTaken(cairn::smdb_table& table, cairn::cairn_env* env,
                                    std::initializer_list<const char*> fields, ose::OSTIME ms = 90000);

// The row of `table` whose fields `fields` (field index, text; the keys
// among them) are modified through the broker in `env`: the answer's code.
// While the broker knows no such table or no owner serves the row yet, the
// modify is tried again every 200 ms, for `ms` at most.
cairn::cairn_err modifyRow(cairn::smdb_table& table, cairn::cairn_env* env,
                           std::initializer_list<std::pair<unsigned, const char*>> fields, ose::OSTIME ms = 90000);

// The row of `table` that `keys` (the key fields' texts, in field order)
// name, deleted through the broker in `env`: the answer's code. While the
// broker knows no such table or no owner serves the row, the delete is
// tried again every 200 ms, for `ms` at most.
cairn::cairn_err removeRow(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> keys,
                           ose::OSTIME ms = 90000);

// The environment of a request of the system's own in the vSwitch and
// vRouter `subRealm` (vSwitch << 8 | vRouter).
cairn::refp<cairn::cairn_env> inSubRealm(uint32_t subRealm);

// The rows of `table` that the broker shows in `env`, each as " [...]" with
// the texts of the fields `fields` (none: every field) between.
std::string rowsText(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<unsigned> fields = {});

// The row of `table` that `keys` (the key fields' texts, in field order)
// name, as rowsText writes each, "" when the broker shows none: for the
// tables that are read by their keys alone.
std::string rowText(cairn::smdb_table& table, cairn::cairn_env* env, std::initializer_list<const char*> keys,
                    std::initializer_list<unsigned> fields = {});

}  // namespace strata::box_test
