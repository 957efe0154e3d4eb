// A read-only status table of the layer: its get is answered at once, or
// later from a reply that a wait-to-do queue holds the get for; every other
// operation is refused.
#pragma once

#include "cairn/embmgt/em_table.h"
#include "strata/corral/corral.h"

namespace strata {

template <class Codec>
class CorralStatusTable : public Codec {
 public:
  explicit CorralStatusTable(Corral& corral) : Codec(corral.l_agent()), corral_(corral) {}

 protected:
  cairn::cairn_err next_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }

  // The waiting get that `answer` completes, with its key alone in the
  // fields; none (with a line) when no get waits for it.
  wtdQueueStruct* waitingGet(ose::SIGNAL* answer) {
    wtdQueueStruct* waiting = corral_.findMatchedReq(answer);
    if (!waiting) {
      corral_.LOGEVT(7, "Statistics answer 0x%x without a waiting get", unsigned(ose::get32(answer, 0)));
      return nullptr;
    }
    this->clearValues();
    this->name = cairn::cairn_NamedIndex_t(waiting->index, nullptr);
    this->setPresent(Codec::name_fx);
    return waiting;
  }

  Corral& corral_;
};

}  // namespace strata
