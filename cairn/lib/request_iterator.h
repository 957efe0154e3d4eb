// The request iterator of a table that the query and the parser's help
// listing hold: it carries a row and the request environment, and would
// send the row operations to the table's owners.
#pragma once

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_table;

// A new iterator (no count yet); null when memory runs out.
smdb_iterator* request_iterator(smdb_table& table, cairn_env* env);

}  // namespace cairn
