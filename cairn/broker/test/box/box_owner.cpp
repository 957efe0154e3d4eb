// The owner module of the box test: the process "owner" serves the rows of
// brokerTestRows through the agent; it holds the row "keep" from the start.

#include <map>
#include <string>

#include "broker_test_schema.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "loadmod/lmdef.h"
#include "utils/dispatch.h"

namespace {

using cairn::cairn_err;

class Rows : public cairn::test::brokerTestRowsBaseTable {
 public:
  using brokerTestRowsBaseTable::brokerTestRowsBaseTable;
  std::map<std::string, uint32_t> sizes{{"keep", 7}};

 protected:
  cairn_err get_imp() override { return load(sizes.find(name)); }
  cairn_err next_imp() override { return load(sizes.upper_bound(name)); }
  cairn_err create_imp() override {
    return sizes.emplace(name, size).second ? cairn::CAIRN_SUCCESS : cairn::CAIRN_DUPLICATE_ENTRY;
  }
  cairn_err modify_imp() override {
    auto it = sizes.find(name);
    if (it == sizes.end()) return cairn::CAIRN_NO_ENTRY;
    if (isPresent(size_fx)) it->second = size;
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err remove_imp() override { return sizes.erase(name) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY; }

 private:
  cairn_err load(std::map<std::string, uint32_t>::iterator it) {
    if (it == sizes.end()) return cairn::CAIRN_NO_ENTRY;
    set_name(it->first);
    set_size(it->second);
    return cairn::CAIRN_SUCCESS;
  }
};

void owner_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  const uint32_t agent = cairn::em_Init(dispatcher, 0, nullptr);
  Rows rows(cairn::em_Lib::fromHandle(agent));
  rows.registerRows();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
}

}  // namespace

VAZI_POCDEF(owner_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "owner", "1.0", 0, owner_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
