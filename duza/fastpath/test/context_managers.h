// The engine contexts' block managers as the first provisioning update
// leaves them, on a memory service of the test's own.
#pragma once

#include <functional>
#include <string>

#include "appmgr/memory_service.h"
#include "duza/fastpath/fp_global_data.h"
#include "ose/ose.h"

namespace duza::test {

// 256 contexts a block, one guaranteed block each; the regions go back
// before the service ends.
class ContextManagers {
 public:
  explicit ContextManagers(fp_GlobalData* gd);
  ContextManagers(const ContextManagers&) = delete;
  ContextManagers& operator=(const ContextManagers&) = delete;
  ~ContextManagers();

 private:
  fp_GlobalData* gd_;
  appmgr::RegionTable regions_;
  ose::PROCESS service_;
  ose::PROCESS cleanup_;
};

// Runs `body` in a process of the module on a card with its platform
// process (the short timers read its time base), the test as the event
// manager; `ring` reads the card's event ring, under a root of its own.
void in_card_module(const std::function<void(const std::function<std::string()>& ring)>& body);

}  // namespace duza::test
