// What the subscriber manager's tests share: the event texts that reached
// the test, a search in them, and a run in a process of its own that shows
// whether the fatal action ended it, and the runtime a unit test runs on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_events_seen.h"
#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_table_standins.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace duza::test {

inline bool contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// The texts of the events that came within `ms` of each other.
inline std::vector<std::string> event_texts(ose::OSTIME ms = 20) {
  std::vector<std::string> seen;
  for (SeenOsmEvent e = next_event(ms); e.id != 0; e = next_event(ms)) seen.push_back(e.text);
  return seen;
}

// The runtime with the test as event manager, published global data (a
// fatal action kills its process) and an empty state-machine table.
inline void on_runtime(const std::function<void()>& body) {
  loadmod::test::in_module([&] {
    loadmod::test::be_the_event_manager();
    auto data = std::make_unique<osm_GlobalData>();
    ose::set_envp(ose::get_bid(ose::current_process()), kOsmGlobalDataVar,
                  reinterpret_cast<ose::OSADDRESS>(data.get()));
    clear_callback_rows();
    body();
    event_texts(1);
  });
}

// Runs `body` in a process of its own: whether the fatal action ended it.
inline bool ends_fatally(const std::function<void()>& body) {
  bool returned = false;
  const ose::PROCESS victim = ose::test::spawn("victim", 10, [&] {
    body();
    returned = true;
  });
  const bool killed = ose::get_ptype(victim) == ose::OS_ZOOMBIE;
  if (!killed) ose::kill_proc(victim);
  return killed && !returned;
}

}  // namespace duza::test
