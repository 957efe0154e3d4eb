// A vSwitch's template rows and the writes of templates into the TTE.
#include "duza/system/c14m/tcbSubMgr.h"

#include <cstdio>
#include <new>

#include "cairn/embmgt/em_lib.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m/tcbTemplateTable.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_commands.h"
#include "loadmod/event.h"
#include "ose/bytes.h"

namespace duza::c14m {
namespace {

// Keeps a vSwitch's template rows and writes TCB images from them into the TTE. Rows reach the
// agent through table_: registerRows starts a replay, whose closure signal leads to replayClosure,
// which creates row 0 if needed and reports the vSwitch configured. An installation sends kWrites
// commands, and the last answer tells TcbMgr that the template is ready. Rows are shared pointers,
// so one removed from the list lives on until the installations that use it are done.
duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0) << oHex; }

// The session id bits of an AccessTcb command.
constexpr uint32_t kSessionBits = 0xFFFFF;

// The level is TcbMgr's, so one debug key governs the traces of both classes.
int32_t debug() { return TcbMgr::s_debugLevel; }

[[noreturn]] void rowsFailed(const char* what, uint32_t result) {
  C14M_RAISE(c14m_unexpected_embmgt_error, what, result);
  C14MgrErrHandler::errSliceFatal();
}

// Row 0's create answered busy (6) is tried again this often. The slices
// of a vSwitch own its rows together, so each one's create is asked of the
// others; two that create at once each wait for their own answer while the
// other's create waits for them, until their agents answer the waiting
// creates busy. Tried again through the process's queue, the retry comes
// after the other's create, which, served, leaves row 0 made.
constexpr uint32_t kBusyCreateTries = 10;

}  // namespace

TcbSubMgr::TcbSubMgr(TcbMgr* manager, uint8_t vSwitch, uint32_t handle)
    : manager_(manager), vSwitch_(vSwitch), handle_(handle) {
  // Row 0 exists from the start, so a template can be installed from the defaults before any row
  // has been replayed.
  rows_.push_back(std::make_shared<TemplateRow>(0));
}

// Does not delete table_: dropSubMgr calls withdrawRows first, and TcbMgr::forget calls forget.
TcbSubMgr::~TcbSubMgr() = default;

void TcbSubMgr::withdrawRows() {
  delete table_;
  table_ = nullptr;
}

void TcbSubMgr::forget() { forgetTable(table_); }

// Registers the table and asks for a replay of the rows already known. The work goes on in
// replayClosure when the closure signal comes through the dispatcher.
void TcbSubMgr::registerRows(::cairn::em_Lib* agent) {
  if (debug() >= 1)
    handleOut(line(__LINE__) << "TcbSubMgr::registerRows, register and replay TCB_Template, vsid=" << unsigned(vSwitch_)
                             << oEndl);
  // Each vSwitch has 256 row numbers: vSwitch 3 starts at 768 and vSwitch 4 at 1024. The first of
  // them is row 0's, as its create below shows.
  table_ = new TCB_TemplateTable(agent, this, uint32_t(vSwitch_) * 256);
  ::cairn::cairn_err result = table_->registerRows();
  if (result != ::cairn::CAIRN_SUCCESS) rowsFailed("TCB Template Table Registration Failed", result);
  ose::SIGNAL* closure = closureSignal();
  result = table_->replay(&closure);
  if (result != ::cairn::CAIRN_SUCCESS) rowsFailed("TCB Template Table Replay invocation Failed", result);
}

// Has the same layout as the signal subCreate sends, with the handle at offset 8, so
// tcbSubMgrSignal can check both alike.
ose::SIGNAL* TcbSubMgr::closureSignal() const {
  ose::SIGNAL* closure = ose::alloc(kTcbSubMgrSignalBytes, kTcbSubMgrReplayClosure);
  ose::put32(closure, 4, 0);
  ose::put32(closure, 8, handle_);
  return closure;
}

void TcbSubMgr::replayClosure() {
  if (debug() >= 1)
    handleOut(line(__LINE__) << "TcbSubMgr::replayClosure, vsid=" << unsigned(vSwitch_)
                             << " default created=" << unsigned(defaultCreated) << oEndl);
  if (!defaultCreated && table_ != nullptr) {
    const TemplateRow* row0 = lookupTemplateTableByKey(0);
    if (row0 == nullptr) {
      loadmod::genevent(&c14m_vswitch_tcb_mgr, "vswitch default template row table", unsigned(vSwitch_));
      C14MgrErrHandler::errSliceFatal();
    }
    // The table object serves as a buffer for the row, so keys and values left from earlier use
    // are cleared before row 0's are set.
    table_->clearKeys();
    table_->clearValues();
    table_->setAllFields(row0->tcb);
    table_->set_templateKey(0);
    const ::cairn::cairn_err result = table_->create(uint32_t(vSwitch_) * 256);
    // With busyCreates_ starting at 0, the first nine busy answers each queue another closure, and
    // the tenth is treated as a failure.
    if (result == ::cairn::CAIRN_APP_BUSY && ++busyCreates_ < kBusyCreateTries) {
      if (debug() >= 1)
        handleOut(line(__LINE__) << "TcbSubMgr::replayClosure, row 0 create busy, tried again, vsid="
                                 << unsigned(vSwitch_) << oEndl);
      ose::SIGNAL* again = closureSignal();
      ose::send(&again, ose::current_process());
      // Leaving here keeps the vSwitch from being reported configured while row 0 is still
      // unsettled.
      return;
    }
    // A duplicate is as good as a success: row 0 is there, whoever created it.
    if (result != ::cairn::CAIRN_SUCCESS && result != ::cairn::CAIRN_DUPLICATE_ENTRY)
      rowsFailed("C14 Tcb Sub Mgr template row create failed", result);
  }
  if (manager_ != nullptr) manager_->subMgrConfigured(vSwitch_);
}

// Returns the row after the given one, or the first for null. Null comes back at the end, and also
// if the given row is no longer in the list.
TemplateRow* TcbSubMgr::walkTemplateTable(const TemplateRow* row) const {
  auto it = rows_.begin();
  if (row != nullptr) {
    while (it != rows_.end() && it->get() != row) ++it;
    if (it != rows_.end()) ++it;
  }
  return it == rows_.end() ? nullptr : it->get();
}

TemplateRow* TcbSubMgr::lookupTemplateTableByKey(uint32_t key) const { return rowOf(key).get(); }

// Returns a shared pointer so that a caller can hold the row beyond its removal from the list;
// null if no row has the key.
std::shared_ptr<TemplateRow> TcbSubMgr::rowOf(uint32_t key) const {
  for (const std::shared_ptr<TemplateRow>& row : rows_) {
    if (row->templateKey == key) return row;
  }
  return nullptr;
}

TemplateRow* TcbSubMgr::appendRow(uint32_t key, const Tcb& image) {
  auto row = std::make_shared<TemplateRow>(key);
  // Replaces everything the constructor set, including the two copied fields, so the image has to
  // be complete.
  row->tcb = image;
  rows_.push_back(row);
  return row.get();
}

void TcbSubMgr::removeRow(const TemplateRow* row) {
  rows_.remove_if([row](const std::shared_ptr<TemplateRow>& r) { return r.get() == row; });
}

// Writes the row for the key, or failing that the default row, into the template. It returns
// before the writes are answered.
int TcbSubMgr::installSubscriberTemplate(uint32_t handle, uint32_t key, uint32_t tag) {
  if (debug() >= 5)
    handleOut(line(__LINE__) << "TcbSubMgr::installSubscriberTemplate, tcbHdl=" << handle << "requested ivKey=" << key
                             << oEndl);
  std::shared_ptr<TemplateRow> row = rowOf(key);
  if (row == nullptr) {
    if (debug() >= 5)
      handleOut(line(__LINE__) << "TcbSubMgr::installSubscriberTemplate, using default template IV" << oEndl);
    // The entry must name the row really used: the reply reports this key, and resetTemplate
    // lowers the use count of the row it finds by it.
    manager_->entries_[handle].templateKey = 0;
    row = rowOf(0);
  }
  if (row == nullptr) {
    // The operator removed the default row: the initial values as built.
    handleOut(line(__LINE__) << "TcbSubMgr::installSubscriberTemplate, vSwitch " << unsigned(vSwitch_)
                             << " has no row for key 0x" << key << " nor a default row: the built-in values" << oEndl);
    row = std::make_shared<TemplateRow>(0);
  }
  ++row->useCount;
  // The template is the vSwitch's; the row stays as the operator set it.
  Tcb image = row->tcb;
  image.set(Tcb::TqSubscr, vSwitch_);
  image.set(Tcb::TqSubscrValid, 0);
  auto* installation = new Installation{kWrites, row, tag, manager_, handle};
  // pending and the entry's pointer are set before the first command goes out, so the callback and
  // a scrub both find them in place.
  ++row->pending;
  manager_->entries_[handle].installing = installation;
  return writeTcb(manager_->providerVi(), image, manager_->sessionId(handle), callbackDeleteDmaBuf, installation);
}

void TcbSubMgr::pendingFree(uint32_t handle, void* cookie) {
  if (debug() >= 5) handleOut(line(__LINE__) << "TcbSubMgr::pendingFree, hdl=" << handle << oEndl);
  // The reset reads the entry's templateKey to find its row, and templateResetDone clears that
  // key, so the order cannot be swapped. The reset commands are also sent before the entry can be
  // given out again.
  resetTemplate(handle);
  manager_->templateResetDone(cookie);
}

void TcbSubMgr::resetTemplate(uint32_t handle) {
  const TcbMgr::Entry& e = manager_->entry(handle);
  if (debug() >= 5) {
    char address[16];
    std::snprintf(address, sizeof address, "%02x%08x", unsigned(e.address >> 32 & 0xFF), unsigned(e.address));
    handleOut(line(__LINE__) << "TcbSubMgr::resetTemplate, no subscriber, addr=" << address << oEndl);
  }
  TemplateRow* row = lookupTemplateTableByKey(e.templateKey);
  // The row found may be a newer one under the same key, with no uses counted; the test keeps the
  // unsigned count from wrapping below 0.
  if (row != nullptr && row->useCount != 0) --row->useCount;
  // No installation is passed, so the callback has nothing to count and just destroys the answers.
  writeTcb(manager_->providerVi(), resetTcb(), manager_->sessionId(handle), callbackDeleteDmaBuf, nullptr);
}

// Sends the image two words at a time: command 5 writes words 10 and 11 at offset 10. The all-ones
// masks replace every bit of both words. The callback runs once per command, which is why an
// installation starts its count at kWrites.
int TcbSubMgr::writeTcb(C14Vi* vi, const Tcb& image, uint32_t sessionId, C14RespCallback callback, void* user) {
  if (debug() >= 5)
    handleOut(line(__LINE__) << "TcbSubMgr::writeTcb, writing to sid=" << oDec << sessionId << oHex << oEndl);
  if (debug() >= 9) {
    handleOut(line(__LINE__) << "TcbSubMgr::writeTcb, writing this tcb=" << image.dump("\n\t") << oEndl);
  }
  int result = 0;
  for (uint32_t i = 0; i < kWrites; ++i) {
    const auto cmd = c14AccessTcb(C14ChipNum::TTE, 2 * i, sessionId & kSessionBits, ~0u, ~0u, image.word(2 * i),
                                  image.word(2 * i + 1));
    result = vi->cmdSendGuts(cmd.bytes, AccessTcbCmd::kBytes, callback, user, nullptr, 0, 0, nullptr);
  }
  return result;
}

// Counts an installation's answers down, and the one that reaches 0 ends it. The row's pending
// count falls even if a scrub has detached the manager, since modify and remove wait for it.
void TcbSubMgr::callbackDeleteDmaBuf(C14Vi* vi, void* user, C14RespWrap* answer, void*) {
  auto* installation = static_cast<Installation*>(user);
  if (installation != nullptr && --installation->remaining == 0) {
    --installation->row->pending;
    if (installation->manager != nullptr)
      installation->manager->templateInitialized(installation->handle, installation->tag);
    // The last answer owns the installation; deleting it also releases its hold on the row.
    delete installation;
  }
  vi->respDestroy(answer);
}

// The image is built on the first call and then reused for all resets.
const Tcb& TcbSubMgr::resetTcb() {
  static const Tcb reset = tcbDefaults();
  return reset;
}

}  // namespace duza::c14m
