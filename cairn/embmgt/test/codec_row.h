// A generated table class made whole for the codec tests: the row operations
// it leaves to its table class all succeed, so a test sees only its codec.
#pragma once

#include <memory>

#include "cairn/embmgt/em_table.h"

namespace cairn::test {

template <class Codec>
struct Concrete final : Codec {
  using Codec::Codec;
  cairn_err get_imp() override { return CAIRN_SUCCESS; }
  cairn_err next_imp() override { return CAIRN_SUCCESS; }
  cairn_err create_imp() override { return CAIRN_SUCCESS; }
  cairn_err modify_imp() override { return CAIRN_SUCCESS; }
  cairn_err remove_imp() override { return CAIRN_SUCCESS; }
};

// A row object of `Codec` on `agent`.
template <class Codec>
std::unique_ptr<em_Table> row(em_Lib* agent) {
  return std::make_unique<Concrete<Codec>>(agent);
}

}  // namespace cairn::test
