// A vSwitch's template-row manager: its rows (the default row, key 0,
// first), and the writes that install a row's TCB into a template and reset
// a released one, 32 AccessTcb commands of two words each on the provider
// VI, whose answers are counted back to the template manager.
//
// An installation outlives the manager and, through its own reference, the
// row it copies: its answers may come after the vSwitch's templates were
// scrubbed and the manager deleted. Such late answers are only counted and
// released (the template manager cancels the installation as it frees the
// template).
//
// The rows are the vSwitch's rows of the management table "TCB_Template":
// the manager registers them with the management agent as this process's
// and has the saved rows replayed into them; once the replay ended, row 0
// is entered into the management database unless a create of key 0 came
// meanwhile, and the vSwitch counts as configured.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "duza/system/c14m/templateRow.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace cairn {
class em_Lib;
}

namespace duza::c14m {

class TcbMgr;
class TCB_TemplateTable;

class TcbSubMgr {
 public:
  static constexpr uint32_t kWrites = Tcb::kWords / 2;

  // One installation, from its writes to the last answer.
  struct Installation {
    uint32_t remaining = kWrites;
    std::shared_ptr<TemplateRow> row;
    uint32_t tag = 0;
    TcbMgr* manager = nullptr;  // null once the template was freed meanwhile
    uint32_t handle = 0;
  };

  // With the default row, key 0. `handle` names the manager in the signals
  // that come back to it (the vSwitch in bits 0-7).
  TcbSubMgr(TcbMgr* manager, uint8_t vSwitch, uint32_t handle = 0);
  // Leaves the table object alone: the module's exit destroys the module's
  // data after the kernel ended, when no registration can be withdrawn.
  ~TcbSubMgr();
  TcbSubMgr(const TcbSubMgr&) = delete;
  TcbSubMgr& operator=(const TcbSubMgr&) = delete;

  // The vSwitch's rows (sub-realm vSwitch x 256) registered with `agent` as
  // this process's, and the replay of the saved rows asked for; its end
  // comes back to this process as the closure 0x846 carrying handle().
  // A failure is slice-fatal after its event. Never from inside the agent's
  // handling of a request: the replay waits for the broker.
  void registerRows(::cairn::em_Lib* agent);
  // The replay's end: unless a create of key 0 came meanwhile, row 0 with
  // every field present is created in the management database (38
  // accepted; busy, 6, tried again by the closure sent anew; another
  // answer, or no row 0, slice-fatal); then the vSwitch is configured in
  // the template manager.
  void replayClosure();
  uint32_t handle() const { return handle_; }
  // The table object goes, and with it the rows' registration (the vSwitch
  // is gone, or the manager starts again).
  void withdrawRows();
  // The process is gone: the table stops answering and is deleted.
  void forget();

  // The first row when `row` is null, else the one after it; null at the end.
  TemplateRow* walkTemplateTable(const TemplateRow* row) const;
  // The first row of the key in creation order; null when none.
  TemplateRow* lookupTemplateTableByKey(uint32_t key) const;

  // Writes the row of `key` (none: the default row, and the template then
  // records key 0) into template `handle`; templateInitialized(handle, tag)
  // follows the 32nd answer. Without a default row either, the built-in
  // initial values are written (a line says so). The result of the last
  // send.
  int installSubscriberTemplate(uint32_t handle, uint32_t key, uint32_t tag);
  // resetTemplate, then templateResetDone(cookie) at once: the template is
  // free before the TTE has answered.
  void pendingFree(uint32_t handle, void* cookie);
  // The row the template records gives up a use (never below 0); the reset
  // image is written.
  void resetTemplate(uint32_t handle);

  // The 32 writes of `image` into session `sessionId`: word pair 2i, 2i + 1
  // under full masks, each answered to `callback` with `user`. The result of
  // the last send.
  static int writeTcb(C14Vi* vi, const Tcb& image, uint32_t sessionId, C14RespCallback callback, void* user);
  // A write's answer: counted against the installation `user` (none for a
  // reset's), then released.
  static void callbackDeleteDmaBuf(C14Vi* vi, void* user, C14RespWrap* answer, void*);

  // The defaults with both copies 0: what a released template is reset to.
  static const Tcb& resetTcb();

  uint8_t vSwitch() const { return vSwitch_; }

  // A row of `key` with `image` after the others.
  TemplateRow* appendRow(uint32_t key, const Tcb& image);
  // The row out of the list (an installation still holding it keeps it).
  void removeRow(const TemplateRow* row);

  // Set when a create of key 0 succeeded through the table: the replay's
  // end then leaves row 0 alone.
  bool defaultCreated = false;

 private:
  std::shared_ptr<TemplateRow> rowOf(uint32_t key) const;
  // The replay's closure 0x846 carrying handle().
  ose::SIGNAL* closureSignal() const;

  TcbMgr* manager_;
  uint8_t vSwitch_;
  uint32_t handle_;
  // The rows' table object, once registered: the process's, which it
  // withdraws (withdrawRows) or forget() lets go of.
  TCB_TemplateTable* table_ = nullptr;
  // Row 0's creates answered busy so far.
  uint32_t busyCreates_ = 0;
  // Creation order, the default row first.
  std::list<std::shared_ptr<TemplateRow>> rows_;
};

}  // namespace duza::c14m
