// The request iterator of a table that a query and the parser's help
// listing hold: an iterator that carries a row and the request environment
// and would send its row operations to the table's owners.
//
// The request iterator is the broker's (cairn/broker/sig_iterator.h), built once
// for the broker and once for the management applications; the library a
// load module links installs its factory here. A program without either
// (the tests of this library) gets a plain iterator, which holds the row
// just as well.
#pragma once

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_table;

// A new iterator (no count yet) over `table` for `env`; null when memory
// runs out.
extern smdb_iterator* (*makeRequestIterator)(smdb_table& table, cairn_env* env);

}  // namespace cairn
