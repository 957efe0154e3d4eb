// The front end's side of rows in signals, as the broker client of a
// management application will do it: each row operation encodes the row
// into a management signal behind the request header filled from the
// environment, sends it to the broker and decodes the answer into the row,
// the result, the message and the questions. Test code: the real client
// waits in slices and hands pushed messages on; this one waits once.
#pragma once

#include "ose/ose.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn::test {

class broker_iterator : public smdb_iterator {
 public:
  broker_iterator(smdb_table& table, cairn_env* env, ose::PROCESS broker)
      : smdb_iterator(table, env), broker_(broker) {}

  // The signals sent so far.
  int requests = 0;

 protected:
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  cairn_err request(ose::SIGSELECT number);
  ose::PROCESS broker_;
};

}  // namespace cairn::test
