/*
 * Serves table requests from in-memory containers and swaps the iterator factory so that one
 * client process gets its rows through a broker. Lookups find a map entry and copy it out through
 * load, while writes answer with a result code. The routing state is shared by the whole file, so
 * only one route may live at a time: a second would save through_the_broker as its own previous
 * factory.
 */
#include "served_owner.h"

#include <utility>

#include "broker_iterator.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn::test {

cairn_err ServedOwner::get_imp() { return load(rows.find(name)); }

// Takes the first key strictly after name, so the walk goes on even if that row is gone: with rows
// a and c, b leads to c.
cairn_err ServedOwner::next_imp() { return load(rows.upper_bound(name)); }

cairn_err ServedOwner::create_imp() {
  if (rows.count(name)) return CAIRN_DUPLICATE_ENTRY;
  rows[name] = {isPresent(size_fx) ? size : 0, isPresent(note_fx) ? note : ""};
  return CAIRN_SUCCESS;
}

cairn_err ServedOwner::modify_imp() {
  auto it = rows.find(name);
  if (it == rows.end()) return CAIRN_NO_ENTRY;
  if (refused()) return CAIRN_CMD_FAILED;
  if (isPresent(size_fx)) it->second.size = size;
  if (isPresent(note_fx)) it->second.note = note;
  return CAIRN_SUCCESS;
}

cairn_err ServedOwner::remove_imp() {
  // Refusal comes before the lookup here, so removing an absent "locked" row answers
  // CAIRN_CMD_FAILED, while modify_imp answers CAIRN_NO_ENTRY for it.
  if (refused()) return CAIRN_CMD_FAILED;
  return rows.erase(name) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
}

cairn_err ServedOwner::load(std::map<std::string, Row>::const_iterator it) {
  if (it == rows.end()) return CAIRN_NO_ENTRY;
  set_name(it->first);
  set_size(it->second.size);
  set_note(it->second.note);
  return CAIRN_SUCCESS;
}

bool ServedOwner::refused() {
  if (name != "locked") return false;
  message(kRowLocked);
  return true;
}

cairn_err ProbeOwner::create_imp() {
  probed.push_back(host);
  if (host == "silent") {
    message(kNoReplies);
    return CAIRN_CMD_FAILED;
  }
  set_replies(uint32_t(host.size()));
  set_summary(host + " answers");
  return CAIRN_SUCCESS;
}

cairn_err TraceOwner::create_imp() {
  traced.push_back(target);
  set_hops(uint32_t(target.size()));
  return CAIRN_SUCCESS;
}

namespace {

ose::PROCESS routed_broker = 0, routed_client = 0;
smdb_iterator* (*previous_factory)(cairn_env*, smdb_table&) = nullptr;

smdb_iterator* through_the_broker(cairn_env* env, smdb_table& table) {
  // Requests from other processes must keep the old factory, or the broker's own iterators would
  // be routed back to the broker.
  if (ose::current_process() != routed_client) return previous_factory(env, table);
  return new broker_iterator(table, env, routed_broker);
}

}  // namespace

broker_route::broker_route(ose::PROCESS broker, ose::PROCESS client) {
  routed_broker = broker;
  routed_client = client;
  previous_factory = std::exchange(smdb_table::defaultMakeIterator, through_the_broker);
}

broker_route::~broker_route() {
  smdb_table::defaultMakeIterator = previous_factory;
  routed_broker = routed_client = 0;
}

void broker_route::route(ose::PROCESS client) { routed_client = client; }

}  // namespace cairn::test
