// The stack of a session's contexts.

#include "cairn/ami/context.h"

#include <algorithm>
#include <cstdlib>

#include "cairn/ami/ami.h"
#include "cairn/ami/amicmd.h"
#include "cairn/lib/query.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"

namespace cairn {

namespace {

// The row of a generic context, or null.
smdb_iterator* row_of(const context& c) { return c.getCtxType() == context::GENERIC ? c.iterator() : nullptr; }

// Field 1 of the row: the number of the vSwitch or vRouter it stands for.
uint8_t number_of(const smdb_iterator& it) {
  if (it.table().nFields() < 2 || !it.row().haveField(1)) return 0;
  return uint8_t(std::strtoul(it.row().toString(1).c_str(), nullptr, 10));
}

// The session's vSwitch number (bits 8 to 15) and vRouter number (bits 0
// to 7).
constexpr unsigned kVSwitchShift = 8, kVRouterShift = 0;
void set_number(ami& session, unsigned shift, uint8_t number) {
  uint32_t& word = session.env.subRealm;
  word = (word & ~(0xFFu << shift)) | uint32_t(number) << shift;
}

}  // namespace

genericContext::genericContext(refp<smdb_iterator> it, ami* session, const std::string& name, const amicmd* cmd,
                               unsigned op, bool overQuery)
    : context(name, session, GENERIC), op(op), overQuery(overQuery), cmd_(cmd), it_(std::move(it)) {
  const std::string identifier = it_->row_identifier(" ");
  if (!overQuery)
    keys_ = identifier;
  else
    keys_ = it_->query() ? query::queryValue(it_->query().get()) : it_->getSimpleQueryString(true);
  data_ = identifier.empty() ? name : name + "-" + identifier;
  if (!session || overQuery) return;
  if (name == "vSwitch") set_number(*session, kVSwitchShift, number_of(*it_));
  if (name == "vRouter") set_number(*session, kVRouterShift, number_of(*it_));
}

std::string genericContext::getPath() const { return cmd_ ? cmd_->path : ""; }

refp<genericContext> genericContext::copy() const {
  refp<genericContext> twin(new genericContext(it_, session, name, cmd_, op, false));
  twin->showCmd = showCmd;
  return twin;
}

void genericContext::showCtx() const {
  if (!showCmd || !session) return;
  ami_words none;
  showCmd->execute(none, session);
}

bool SessionContextsVector::haveVSwitchContext() const { return !empty() && cmp_nocase(front()->name, "vSwitch") == 0; }

bool SessionContextsVector::haveVRouterContext() const {
  return size() >= 2 && (*this)[0]->name == "vSwitch" && (*this)[1]->name == "vRouter";
}

bool SessionContextsVector::haveThisContext(const std::string& name) const {
  return std::any_of(begin(), end(), [&](const refp<context>& c) { return cmp_nocase(c->name, name) == 0; });
}

void SessionContextsVector::resetSubRealmID(ami& session, const genericContext* candidate) const {
  auto named = [&](const char* name) { return candidate && cmp_nocase(candidate->name, name) == 0; };
  if (smdb_iterator* row = haveVSwitchContext() ? row_of(*front()) : nullptr)
    set_number(session, kVSwitchShift, number_of(*row));
  else if (named("vSwitch"))
    set_number(session, kVSwitchShift, number_of(*candidate->iterator()));
  if (smdb_iterator* row = haveVRouterContext() ? row_of(*(*this)[1]) : nullptr)
    set_number(session, kVRouterShift, number_of(*row));
  else if (named("vRouter"))
    set_number(session, kVRouterShift, number_of(*candidate->iterator()));
}

std::string SessionContextsVector::getCommandPathOfLastContext() const { return empty() ? "" : back()->getPath(); }

bool SessionContextsVector::keyComesFromContext(const char* displayName, int depth) const {
  const size_t n = depth < 0 ? size() : std::min(size(), size_t(depth));
  for (size_t i = 0; i < n; ++i) {
    smdb_iterator* it = row_of(*(*this)[i]);
    if (!it) continue;
    const smdb_table& table = it->table();
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      if (std::string(table.getFieldDisplayName(fx)) == displayName) return true;
  }
  return false;
}

unsigned SessionContextsVector::copyKeysFromContext(smdb_iterator& it, bool asQueries) const {
  unsigned copied = 0;
  for (const refp<context>& c : *this)
    if (smdb_iterator* row = row_of(*c)) copied += it.copySameNamedKeyFields(row->row(), asQueries);
  return copied;
}

void SessionContextsVector::getContextCommandString(std::string& out, bool full) const {
  std::string previous;  // the path the next context's path goes on from
  size_t i = 0;
  if (!full && !empty() && front()->getPath() == "vSwitch") {
    previous = "vSwitch ";
    i = 1;
  }
  for (; i < size(); ++i) {
    const context& c = *(*this)[i];
    const std::string path = c.getPath();
    out += path.compare(0, previous.size(), previous) == 0 ? path.substr(previous.size()) : path;
    previous = path;
    smdb_iterator* it = row_of(c);
    if (!it) continue;
    const smdb_table& table = it->table();
    for (unsigned fx = 0; fx < table.nKeys(); ++fx)
      if (!keyComesFromContext(table.getFieldDisplayName(fx), int(i))) out += " " + it->row().toString(fx);
  }
}

}  // namespace cairn
