// The row-operation engine: construction and rights, the public row
// operations with their checks, the hook wrappers and the trace.

#include "cairn/smdb/smdb_iterator.h"

#include <string>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/platform/ppc/mutex.h"
#include "cairn/platform/ppc/platform.h"
#include "mlog.h"
#include "ose/files.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_error.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// A management application's rights: everything, no row query.
void grant_all(const std::string&, const char*, smdb_iterator::cairn_access_mode& mode, refp<smdb_query>& rowQuery,
               smdb_iterator::cairn_access_mode& rowQueryMode) {
  mode = smdb_iterator::all;
  rowQueryMode = smdb_iterator::all;
  rowQuery = nullptr;
}

// The free heap that create and modify need more than.
constexpr uint32_t kCreateHeap = 128 * 1024;
constexpr uint32_t kModifyHeap = 96 * 1024;

const char* const op_names[] = {
    "get",    "next",   "nextseq",         "create",          "modify",          "remove",
    "access", "postop", "create2inactive", "delete2inactive", "inactive2create", "inactive2delete"};

}  // namespace

profile::access_fn profile::access = grant_all;
uint32_t (*smdb_iterator::heapAvailable)(bool) = system_heap_mem_available;
const smdb_type* smdb_iterator::confirmedPasswordType = nullptr;

// The global mutex around the hook calls, released on every way out.
class smdb_iterator::hook_lock {
 public:
  hook_lock() { cairn_global_mutex->lock(); }
  ~hook_lock() { cairn_global_mutex->unlock(); }
  hook_lock(const hook_lock&) = delete;
  hook_lock& operator=(const hook_lock&) = delete;
};

smdb_iterator::smdb_iterator(smdb_table& table, cairn_env* env)
    : smdb_iterator(table, env, std::unique_ptr<smdb_row>()) {}

smdb_iterator::smdb_iterator(smdb_table& table, cairn_env* env, std::unique_ptr<smdb_row> row)
    : row_(row ? std::move(row) : std::unique_ptr<smdb_row>(smdb_row::newInstance(table))),
      table_(table),
      env_(env),
      traceCalls_(table.debugOptions & 1),
      traceHooks_(table.debugOptions & 2),
      countersManglable_(table.props->props & TABLE_COUNTER_CLEARING) {
  lookUpRights();
}

smdb_iterator::smdb_iterator(const smdb_iterator& other) : smdb_iterator(other.table_, other.env_) {}

smdb_iterator::~smdb_iterator() = default;

std::unique_ptr<smdb_row> smdb_iterator::takeRow() { return std::move(row_); }

void smdb_iterator::lookUpRights() {
  if (!env_) return;
  if (!env_->profileMayHaveRights()) {
    accessMode_ = rowQueryAccessMode_ = none;
    return;
  }
  profile::access(env_->effectiveProfile, table_.getName(), accessMode_, rowQuery_, rowQueryAccessMode_);
}

unsigned smdb_iterator::nKeys() const { return table_.nKeys(); }

void smdb_iterator::reset() {
  positioned_ = false;
  firstStep_ = true;
  row_->clearAllKeys();
  row_->clearAllValues();
  clearTexts();
}

// --- Base hooks

void smdb_iterator::default_imp() { set_hcdefaults(); }
cairn_err smdb_iterator::postop_imp(op_t) { return CAIRN_SUCCESS; }
bool smdb_iterator::extern_imp(bool&) { return true; }
void smdb_iterator::insertPdr() {}

cairn_err smdb_iterator::notify_imp(op_t) {
  result_ = CAIRN_CMD_FAILED;
  return CAIRN_CMD_FAILED;
}

cairn_err smdb_iterator::get_imp() { return CAIRN_NO_ENTRY; }

cairn_err smdb_iterator::next_imp() {
  if (!firstStep_) return CAIRN_NO_ENTRY;
  firstStep_ = false;
  return get_imp();
}

cairn_err smdb_iterator::nextseq_imp() { return next_imp(); }
cairn_err smdb_iterator::create_imp() { return CAIRN_CMD_FAILED; }
cairn_err smdb_iterator::modify_imp() { return CAIRN_CMD_FAILED; }
cairn_err smdb_iterator::remove_imp() { return CAIRN_CMD_FAILED; }

cairn_err smdb_iterator::inactive_imp(transition_t t) {
  switch (t) {
    case create2inactive: remove(); return result_;
    case inactive2create: create(); return result_;
    default: return CAIRN_SUCCESS;
  }
}

// --- Rights and row checks

smdb_iterator::cairn_access_mode smdb_iterator::subscriberAuthRights() const {
  if (!env_) return all;
  const uint8_t s = uint8_t(env_->subRealm >> 24);
  const std::string& p = env_->effectiveProfile;
  if (s == 0 && p != "vSwitchAdmin" && p != "vSwitchOperator") return all;
  if (s == 255) return none;
  if (table_.level() == Virtualization::system) return all;
  return s != env_->vSwitch() ? none : all;
}

smdb_iterator::cairn_access_mode smdb_iterator::getAccessRights() {
  cairn_access_mode m = accessMode_;
  if (rowQuery_ && rowQueryAccessMode_ > m) m = rowQueryAccessMode_;
  if (m == none || subscriberAuthRights() == none) return none;
  return m;
}

cairn_err smdb_iterator::checkReadQuery() {
  cairn_err r = CAIRN_SUCCESS;
  if (query_ && !query_->valid(*this)) r = CAIRN_NO_MATCHING_ENTRIES;
  if (rowQuery_ && r == CAIRN_SUCCESS && (accessMode_ == none || rowQueryAccessMode_ == none)) {
    const bool inRowQuery = rowQuery_->valid(*this);
    // Readable: inside the row query when only it grants access, outside
    // it when it is the part without access.
    if (accessMode_ == none ? !inRowQuery : inRowQuery) r = CAIRN_NOT_AUTHORIZED;
  }
  return r;
}

cairn_err smdb_iterator::checkModQuery() {
  if (!rowQuery_ || (accessMode_ == all && rowQueryAccessMode_ == all)) return CAIRN_SUCCESS;
  const bool inRowQuery = rowQuery_->valid(*this);
  if ((accessMode_ == all && inRowQuery) || (accessMode_ < all && !inRowQuery)) return CAIRN_NOT_AUTHORIZED;
  return CAIRN_SUCCESS;
}

int smdb_iterator::guessNext() {
  int g = query_ ? query_->next(*this) : 1;
  if (accessMode_ == none && rowQuery_ && rowQueryAccessMode_ > none) {
    if (g == 0 && !rowQuery_->valid(*this)) {
      g = rowQuery_->next(*this);
      if (g == 1) g = 0;
    } else if (g == 1) {
      g = rowQuery_->next(*this);
    }
  }
  return g;
}

bool smdb_iterator::allowed(cairn_access_mode least) {
  return cairn_global_mutex->have() && getAccessRights() >= least;
}

void smdb_iterator::clearTexts() {
  message_.clear();
  auxText1.clear();
  auxText2.clear();
}

bool smdb_iterator::heapAbove(uint32_t bytes) const { return heapAvailable(false) > bytes; }

void smdb_iterator::fail(cairn_err r, op_t op, trace_range range) {
  result_ = r;
  debug1(op, range, false, true);
}

// --- Row operations

cairn_err smdb_iterator::callRead(op_t op, cairn_err (smdb_iterator::*hook)()) {
  beginRead(op);
  return endRead(op, (this->*hook)());
}

void smdb_iterator::beginRead(op_t op) {
  debug1(op, range_keys, true, false);
  timestamp32 = 0;
  timestamp64 = 0;
}

cairn_err smdb_iterator::endRead(op_t op, cairn_err code) {
  generationSeen_ = table_.changeCounter;
  result_ = code;
  debug1(op, code == CAIRN_SUCCESS ? range_all : range_none, true, true);
  return code;
}

bool smdb_iterator::get() {
  if (!beginGet()) return false;
  hook_lock lock;
  return endGet(get_imp());
}

bool smdb_iterator::beginGet() {
  debug1(op_get, range_keys, false, false);
  if (!allowed(readonly)) {
    fail(CAIRN_NOT_AUTHORIZED, op_get, range_keys);
    return false;
  }
  row_->clearAllValues();
  clearTexts();
  if (!row_->haveAllKeys()) {
    fail(CAIRN_NO_ENTRY, op_get, range_keys);
    return false;
  }
  beginRead(op_get);
  return true;
}

bool smdb_iterator::endGet(cairn_err code) {
  if (endRead(op_get, code) == CAIRN_SUCCESS) result_ = checkReadQuery();
  if (result_ == CAIRN_SUCCESS && countersManglable_) mangle();
  positioned_ = result_ == CAIRN_SUCCESS;
  debug1(op_get, range_all, false, true);
  return positioned_;
}

// The saved keys are behind the row's new keys: the first key that differs
// is greater now.
bool smdb_iterator::keysAdvanced(const smdb_row& before) const {
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    const smdb_type* type = table_.getFieldType(fx);
    if (type->less(before.value(fx), row_->value(fx))) return true;
    if (type->less(row_->value(fx), before.value(fx))) return false;
  }
  return false;
}

bool smdb_iterator::next() {
  debug1(op_next, range_keys, false, false);
  if (isAborted()) {
    result_ = CAIRN_NO_ENTRY;
    return false;
  }
  if (!allowed(readonly)) {
    fail(CAIRN_NOT_AUTHORIZED, op_next, range_keys);
    return false;
  }
  row_->clearAllValues();
  clearTexts();
  if (positioned_ && generationSeen_ == table_.changeCounter) {
    hook_lock lock;
    if (callRead(op_nextseq, &smdb_iterator::nextseq_imp) != CAIRN_SUCCESS) {
      positioned_ = false;
      fail(CAIRN_NO_ENTRY, op_next, range_keys);
      return false;
    }
  } else {
    const bool guessed = minimizeKeys();
    if (guessed) guessNext();
    hook_lock lock;
    if (!guessed || callRead(op_get, &smdb_iterator::get_imp) != CAIRN_SUCCESS) {
      if (result_ == CAIRN_CONFIRM_NEEDED) {
        positioned_ = false;
        debug1(op_next, range_none, false, true);
        return false;
      }
      if (callRead(op_next, &smdb_iterator::next_imp) != CAIRN_SUCCESS) {
        positioned_ = false;
        debug1(op_next, range_none, false, true);
        return false;
      }
    }
  }
  if (!query_ && !rowQuery_) {
    result_ = CAIRN_SUCCESS;
    if (countersManglable_) mangle();
    positioned_ = true;
    debug1(op_next, range_all, false, true);
    return true;
  }
  return nextFiltered();
}

// next's ends: the positioned row is the answer, or there is none.
bool smdb_iterator::nextFound() {
  result_ = CAIRN_SUCCESS;
  if (countersManglable_) mangle();
  debug1(op_next, range_all, false, true);
  return true;
}

bool smdb_iterator::nextNone() {
  positioned_ = false;
  fail(CAIRN_NO_ENTRY, op_next, range_none);
  return false;
}

// Steps past the rows that the query or the row query refuse.
bool smdb_iterator::nextFiltered() {
  for (;;) {
    if (isAborted()) {
      result_ = CAIRN_NO_ENTRY;
      return false;
    }
    positioned_ = true;
    if (checkReadQuery() == CAIRN_SUCCESS) return nextFound();
    row_->clearAllValues();
    const int g = guessNext();
    if (g == 2) return nextNone();
    if (g == 0) {
      hook_lock lock;
      positioned_ = callRead(op_get, &smdb_iterator::get_imp) == CAIRN_SUCCESS;
      if (positioned_ && checkReadQuery() == CAIRN_SUCCESS) return nextFound();
    }
    row_->clearAllValues();
    std::unique_ptr<smdb_row> before(nKeys() > 1 ? smdb_row::newInstance(*row_) : nullptr);
    hook_lock lock;
    const bool sequential = positioned_ && generationSeen_ == table_.changeCounter;
    const cairn_err r =
        sequential ? callRead(op_nextseq, &smdb_iterator::nextseq_imp) : callRead(op_next, &smdb_iterator::next_imp);
    if (r != CAIRN_SUCCESS) return nextNone();
    if (before && !keysAdvanced(*before)) {
      smdb_log(3, std::string("next() loop found in ") + table_.getName());
      return nextNone();
    }
  }
}

bool smdb_iterator::create() {
  debug1(op_create, range_all, false, false);
  if (!allowed(all)) {
    fail(CAIRN_NOT_AUTHORIZED, op_create, range_none);
    return false;
  }
  clearTexts();
  default_imp();
  positioned_ = false;
  if (nKeys() && !row_->haveAllRequiredFields()) {
    missingValue();
    debug1(op_create, range_none, false, true);
    return false;
  }
  if ((result_ = checkModQuery()) != CAIRN_SUCCESS) {
    debug1(op_create, range_none, false, true);
    return false;
  }
  if (!table_.isAction() && !heapAbove(kCreateHeap)) {
    result_ = CAIRN_RESOURCE_LIMIT;
  } else {
    hook_lock lock;
    if ((table_.props->options & TABLE_CONFIRM_PASSWORD) && confirmPassword()) return false;
    docreate();
  }
  positioned_ = false;
  debug1(op_create, range_none, false, true);
  return result_ == CAIRN_SUCCESS;
}

bool smdb_iterator::modify() {
  debug1(op_modify, range_all, false, false);
  if (allowed(modifyonly)) {
    clearTexts();
    if (!row_->haveAllKeys()) {
      result_ = CAIRN_NO_ENTRY;
      return false;
    }
    if ((result_ = checkModQuery()) != CAIRN_SUCCESS) {
      debug1(op_modify, range_none, false, true);
      return false;
    }
    if (heapAbove(kModifyHeap)) {
      hook_lock lock;
      if ((table_.props->options & TABLE_CONFIRM_PASSWORD) && confirmPassword()) return false;
      domodify();
    } else {
      result_ = CAIRN_RESOURCE_LIMIT;
    }
    positioned_ = false;
    debug1(op_modify, range_none, false, true);
    return result_ == CAIRN_SUCCESS;
  }
  // Without the right to modify, a modify that names no value is a read.
  if (getAccessRights() >= readonly && row_->haveNoValues() && get()) {
    row_->clearAllValues();
    return true;
  }
  fail(CAIRN_NOT_AUTHORIZED, op_modify, range_none);
  return false;
}

bool smdb_iterator::remove() {
  debug1(op_remove, range_keys, false, false);
  if (!allowed(all)) {
    fail(CAIRN_NOT_AUTHORIZED, op_remove, range_none);
    return false;
  }
  clearTexts();
  if (!row_->haveAllKeys()) {
    fail(CAIRN_NO_ENTRY, op_remove, range_none);
    return false;
  }
  if ((result_ = checkModQuery()) != CAIRN_SUCCESS) {
    debug1(op_remove, range_none, false, true);
    return false;
  }
  hook_lock lock;
  if (doremove() == CAIRN_SUCCESS && countersManglable_) removeMangleRow();
  positioned_ = false;
  debug1(op_remove, range_none, false, true);
  return result_ == CAIRN_SUCCESS;
}

bool smdb_iterator::inactive_transition(transition_t t) {
  CAIRN_ASSERT(t <= inactive2delete);
  const op_t op = op_t(unsigned(op_create2inactive) + unsigned(t));
  debug1(op, range_all, false, false);
  if (!allowed(all)) {
    fail(CAIRN_NOT_AUTHORIZED, op, range_none);
    return false;
  }
  clearTexts();
  hook_lock lock;
  doinactive(t);
  positioned_ = false;
  debug1(op, range_none, false, true);
  return result_ == CAIRN_SUCCESS;
}

bool smdb_iterator::postop(op_t op) {
  debug1(op_postop, range_none, false, false);
  debug1(op_postop, range_none, true, false);
  result_ = postop_imp(op);
  debug1(op_postop, range_none, true, true);
  debug1(op_postop, range_none, false, true);
  return result_ == CAIRN_SUCCESS;
}

// --- Hook wrappers

// The write lock-out refuses the writes of requests (an environment), but
// not of actions; every call of the hook counts as a change of the table.
cairn_err smdb_iterator::dowrite(op_t op, trace_range range, cairn_err (smdb_iterator::*hook)()) {
  if (env_ && !table_.isAction() && getWriteLockout() > 0) return result_ = CAIRN_WRITES_DISABLED;
  debug1(op, range, true, false);
  result_ = (this->*hook)();
  ++table_.changeCounter;
  debug1(op, range_none, true, true);
  return result_;
}

cairn_err smdb_iterator::docreate() { return dowrite(op_create, range_all, &smdb_iterator::create_imp); }
cairn_err smdb_iterator::domodify() { return dowrite(op_modify, range_all, &smdb_iterator::modify_imp); }
cairn_err smdb_iterator::doremove() { return dowrite(op_remove, range_keys, &smdb_iterator::remove_imp); }

cairn_err smdb_iterator::doinactive(transition_t t) {
  const op_t op = op_t(unsigned(op_create2inactive) + unsigned(t));
  debug1(op, range_keys, true, false);
  result_ = inactive_imp(t);
  debug1(op, range_none, true, true);
  return result_;
}

// --- Trace

namespace {

// The values of fields `first` to `end` - 1, comma-separated; "~" for one
// not present.
std::string field_list(const smdb_row& row, unsigned first, unsigned end) {
  std::string list;
  for (unsigned fx = first; fx < end; ++fx) {
    if (fx != first) list += ",";
    list += row.haveField(fx) ? row.toString(fx) : "~";
  }
  return list;
}

}  // namespace

void smdb_iterator::debug1(op_t op, trace_range range, bool hook, bool isResult) const {
  if (!(hook ? traceHooks_ : traceCalls_)) return;
  std::string line = std::string(table_.getName()) + "." + op_names[op] + (hook ? "_imp()" : "()");
  if (isResult) {
    line += std::string(" returns: ") + smdb_error::text(result_);
    if (result_ == CAIRN_INVALID_FIELD) line += "(" + std::to_string(invalidField_) + ")";
  } else {
    line += " called with:";
  }
  if (!(isResult && result_ != CAIRN_SUCCESS) && range != range_none) {
    const unsigned first = range == range_values ? nKeys() : 0;
    const unsigned end = range == range_keys ? nKeys() : table_.nFields();
    if (first < end) line += " [" + field_list(*row_, first, end) + "]";
  }
  line += "\n\r";
  ose::fputs(line.c_str(), ose::stdout_stream());
}

}  // namespace cairn
