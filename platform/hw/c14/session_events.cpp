// What the complex tells the host unasked, in the VI and with the callback
// that the sub-event table names for it: the InitParserCmd that announces a
// session whose parsing is deferred (a layer-4 or FTP data service's), the
// application side's SESC of an SSL session passed to the SRP's engine, and
// the VI interrupt event that tells the provider of a VI's new response.
#include <cstring>

#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14::model {
namespace {

constexpr uint32_t kInitParserCmd = 18;
constexpr uint32_t kSessionCmd = 15;
constexpr uint32_t kSessionCmdBytes = 12;
constexpr uint32_t kViInterruptEvt = 25;
constexpr uint32_t kViInterruptBytes = 16;
constexpr uint32_t kChipCmp = 1;
// The provider's own chip group: the host's chip, subscriber 0.
constexpr uint32_t kProviderGroup = 0;
constexpr uint32_t kInitParserBytes = 44;
constexpr uint32_t kSubEventsPerGroup = 128;
constexpr uint32_t kSubEventBytes = 16;
constexpr uint32_t kSubEventGroups = kSubEventTableBytes / (kSubEventBytes * kSubEventsPerGroup);
// The base register's Base field: the table lies on a 1 MB boundary.
constexpr uint32_t kSubEventBaseMask = 0xFFF00000;
constexpr uint32_t kSubscribersPerChipGroup = 256;
constexpr uint32_t kChipTte = 3;
constexpr uint32_t kChipDuza = 0;
constexpr uint32_t kDeferParse = 1u << 28;

// The sub-event entry of `code` in chip group `group`, read where the base
// register puts the table: the model's own until the bring-up lays one out
// in the CMP's DRAM. False when the base names neither.
bool read_sub_event(C14Model* model, uint32_t group, uint32_t code, uint8_t (&entry)[kSubEventBytes]) {
  const uint32_t base = ose::get32(c14_map(model, kSubEventBaseRegister, 4), 0) & kSubEventBaseMask;
  const uint32_t address = base + kSubEventBytes * (group * kSubEventsPerGroup + code);
  if (c14_read_paged_memory(model, address, entry, kSubEventBytes)) return true;
  const uint8_t* table = c14_map(model, address, kSubEventBytes);
  if (table == nullptr) return false;
  std::memcpy(entry, table, kSubEventBytes);
  return true;
}

// Whether the sub-event entry of `code` in chip group `group` names a
// callback on a valid VI: that VI and the record's host words.
bool entry_takes(C14Model* model, uint32_t group, uint32_t code, uint32_t& vi, uint32_t (&host)[4]) {
  uint8_t entry[kSubEventBytes];
  if (!read_sub_event(model, group, code, entry)) return false;
  const uint32_t callback = ose::get32(entry, 4);
  vi = ose::get32(entry, 0) & 0x3FF;
  if (callback == 0 || !model::vi_open(model, vi)) return false;
  host[0] = callback;
  host[1] = ose::get32(entry, 8);
  host[2] = host[3] = 0;
  return true;
}

// The sub-event entry of `code` of the session's own subscriber (in the
// host's chip group, else the other's) that names a callback on a valid VI:
// false when neither does. Another subscriber's VI never hears of it.
bool subscribed(C14Model* model, uint32_t subscriber, uint32_t code, uint32_t& vi, uint32_t (&host)[4]) {
  if (subscriber >= kSubscribersPerChipGroup) return false;
  for (uint32_t group = subscriber; group < kSubEventGroups; group += kSubscribersPerChipGroup)
    if (entry_takes(model, group, code, vi, host)) return true;
  return false;
}

}  // namespace

bool announce_session(C14Model* model, const DleSession& ses) {
  uint32_t vi = 0;
  uint32_t host[4];
  if (!subscribed(model, ses.info.subscriber, kInitParserCmd, vi, host)) {
    model->fault = "no VI of its subscriber takes the InitParserCmd of a deferred session";
    return false;
  }
  const DleSessionInfo& info = ses.info;
  uint8_t msg[kInitParserBytes] = {};
  ose::put32(msg, 0, kInitParserCmd << 21 | kInitParserBytes);
  ose::put32(msg, 4, kChipTte << 28);
  ose::put32(msg, 8, info.session);
  ose::put32(msg, 12, (info.realm & 0xFF) << 24);
  ose::put32(msg, 20, kDeferParse | (info.policyOffset & 0xFFF) << 12 | (info.vsId & 0xFFF));
  ose::put32(msg, 24, info.remoteAddress);
  ose::put32(msg, 28, info.localAddress);
  ose::put32(msg, 32, uint32_t(info.remotePort) << 16 | info.localPort);
  // Where the session's stream stands: 0 for a socket's, behind the
  // handshake once an SSL session's plaintext starts.
  ose::put32(msg, 36, ses.parsedSn);
  post_record(model, vi, host, msg, sizeof msg);
  return true;
}

bool pass_release_to_srp_engine(C14Model* model, DleSession& ses, const Command& c) {
  if (c.chip != kChipDuza || !ses.info.ssl || !ses.rx.on || ses.srpLetGo) return false;
  const uint8_t* regs = c14_map(model, kCmpVi + kCmpViBytes * c.vi, kCmpViBytes);
  uint32_t vi = 0;
  uint32_t host[4];
  if (!subscribed(model, ose::get32(regs, 0) & 0xFF, kSessionCmd, vi, host)) {
    model->fault = "no VI of its subscriber takes the SESC of an SSL session's application side";
    return false;
  }
  // The command as it came: the engine reads the application's flags in
  // word 0 and the session in word 2.
  post_record(model, vi, host, c.msg, kSessionCmdBytes);
  ses.appLetGo = true;
  return true;
}

void post_vi_interrupt(C14Model* model, uint32_t vi) {
  uint32_t to = 0;
  uint32_t host[4];
  // The provider's own VI hears of its own rings by itself.
  if (!entry_takes(model, kProviderGroup, kViInterruptEvt, to, host) || to == vi) return;
  uint8_t msg[kViInterruptBytes] = {};
  ose::put32(msg, 0, kViInterruptEvt << 21 | kViInterruptBytes);
  ose::put32(msg, 4, kChipCmp << 28);
  ose::put32(msg, 8, vi & 0x3FF);  // no capture time: CapTime 0
  post_record(model, to, host, msg, sizeof msg);
}

}  // namespace hw::c14::model
