// A vSwitch's template rows and the writes of templates into the TTE.
#include "duza/system/c14m/tcbSubMgr.h"

#include <cstdio>
#include <new>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/util/util_line.h"
#include "hw/include/c14_commands.h"
#include "loadmod/event.h"

namespace duza::c14m {
namespace {

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "", 0) << oHex; }

// The session id bits of an AccessTcb command.
constexpr uint32_t kSessionBits = 0xFFFFF;

int32_t debug() { return TcbMgr::s_debugLevel; }

}  // namespace

TcbSubMgr::TcbSubMgr(TcbMgr* manager, uint8_t vSwitch) : manager_(manager), vSwitch_(vSwitch) {
  rows_.push_back(std::make_shared<TemplateRow>(0));
}

TemplateRow* TcbSubMgr::walkTemplateTable(const TemplateRow* row) const {
  auto it = rows_.begin();
  if (row != nullptr) {
    while (it != rows_.end() && it->get() != row) ++it;
    if (it != rows_.end()) ++it;
  }
  return it == rows_.end() ? nullptr : it->get();
}

TemplateRow* TcbSubMgr::lookupTemplateTableByKey(uint32_t key) const { return rowOf(key).get(); }

std::shared_ptr<TemplateRow> TcbSubMgr::rowOf(uint32_t key) const {
  for (const std::shared_ptr<TemplateRow>& row : rows_) {
    if (row->templateKey == key) return row;
  }
  return nullptr;
}

TemplateRow* TcbSubMgr::appendRow(uint32_t key, const Tcb& image) {
  auto row = std::make_shared<TemplateRow>(key);
  row->tcb = image;
  rows_.push_back(row);
  return row.get();
}

void TcbSubMgr::removeRow(const TemplateRow* row) {
  rows_.remove_if([row](const std::shared_ptr<TemplateRow>& r) { return r.get() == row; });
}

int TcbSubMgr::installSubscriberTemplate(uint32_t handle, uint32_t key, uint32_t tag) {
  if (debug() >= 5)
    handleOut(line(__LINE__) << "TcbSubMgr::installSubscriberTemplate, tcbHdl=" << handle << "requested ivKey=" << key
                             << oEndl);
  std::shared_ptr<TemplateRow> row = rowOf(key);
  if (row == nullptr) {
    if (debug() >= 5)
      handleOut(line(__LINE__) << "TcbSubMgr::installSubscriberTemplate, using default template IV" << oEndl);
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
  row->tcb.set(Tcb::NnSubscr, vSwitch_);
  row->tcb.set(Tcb::NnSubscrValid, 0);
  auto* installation = new Installation{kWrites, row, tag, manager_, handle};
  ++row->pending;
  manager_->entries_[handle].installing = installation;
  return writeTcb(manager_->providerVi(), row->tcb, manager_->sessionId(handle), callbackDeleteDmaBuf, installation);
}

void TcbSubMgr::pendingFree(uint32_t handle, void* cookie) {
  if (debug() >= 5) handleOut(line(__LINE__) << "TcbSubMgr::pendingFree, hdl=" << handle << oEndl);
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
  if (row != nullptr && row->useCount != 0) --row->useCount;
  writeTcb(manager_->providerVi(), resetTcb(), manager_->sessionId(handle), callbackDeleteDmaBuf, nullptr);
}

int TcbSubMgr::writeTcb(C14Vi* vi, const Tcb& image, uint32_t sessionId, C14RespCallback callback, void* user) {
  if (debug() >= 5)
    handleOut(line(__LINE__) << "TcbSubMgr::writeTcb, writing to sid=" << oDec << sessionId << oHex << oEndl);
  if (debug() >= 9) {
    line(__LINE__) << "TcbSubMgr::writeTcb, writing this tcb=";
    image.dump(oOut, "\n\t");
    handleOut(oOut << oEndl);
  }
  int result = 0;
  for (uint32_t i = 0; i < kWrites; ++i) {
    const AccessTcbCmd cmd(C14ChipNum::TTE, 2 * i, sessionId & kSessionBits, ~0u, ~0u, image.word(2 * i),
                           image.word(2 * i + 1));
    result = vi->cmdSendGuts(cmd.bytes, AccessTcbCmd::kBytes, callback, user, nullptr, 0, 0, nullptr);
  }
  return result;
}

void TcbSubMgr::callbackDeleteDmaBuf(C14Vi* vi, void* user, C14RespWrap* answer, void*) {
  auto* installation = static_cast<Installation*>(user);
  if (installation != nullptr && --installation->remaining == 0) {
    --installation->row->pending;
    if (installation->manager != nullptr)
      installation->manager->templateInitialized(installation->handle, installation->tag);
    delete installation;
  }
  vi->respDestroy(answer);
}

const Tcb& TcbSubMgr::resetTcb() {
  static const Tcb reset = tcbDefaults();
  return reset;
}

}  // namespace duza::c14m
