// The scriptable driver of the tests.

#include "hw/np4gs3/fake_npdd.h"

#include <algorithm>

#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::np4gs3 {
namespace {

// Answers driver calls for tests: call decodes each request, keeps it when recording, and for the
// most part takes its reply from the queued answers before the standing one. The request then goes
// to the registration list, the label pool, the classifier tables or a default success. A request
// on that last path that has a header and an upcall type becomes scheduled upcalls, each stored
// under a delivery id that travels in a signal to the calling process. When that process passes
// the signal to deliver, the stored upcall is looked up and the registered function runs.
// Construction installs the object and destruction restores the previous driver, so nested fakes
// must end in reverse order.
constexpr uint32_t kDeliveryId = 4, kDeliveryBytes = 8;
// msg_fmt_guided_command_1s: the command block follows the 12-byte frame
// header; its entry size, count and data address.
constexpr uint32_t kCommand = 12, kDuplicateWrite = 0xD0, kEntrySize = 16, kEntryCount = 18, kDataAddress = 20;

// The name only for a call that is kept.
FakeNpdd::Call decode(const NpddRequest& r, bool named) {
  FakeNpdd::Call c;
  c.call = r.call;
  if (named) c.name = npdd_call_info(r.call).name;
  c.process = ose::current_process();
  if (r.header) {
    const uint8_t* h = r.header->bytes;
    c.hasHeader = true;
    c.userHandle = ose::get32(h, np_req_header_s::kUserHandle);
    c.correlator = ose::get32(h, np_req_header_s::kCorrelator);
    c.destType = ose::get8(h, np_req_header_s::kDestType);
    c.target = ose::get16(h, np_req_header_s::kTarget);
    c.responseType = ose::get16(h, np_req_header_s::kResponseType);
    c.targets = np_req_targets(*r.header);
  }
  c.count = r.count;
  // The records are copied, so a kept call stays readable after the caller reuses its buffer.
  if (r.records) c.records.assign(r.records, r.records + r.bytes);
  for (int i = 0; i < 4; ++i) c.args[i] = r.args[i];
  if (r.call == NpddCall::ts_sndData_raw_itf || r.call == NpddCall::ts_receive) {
    const uint8_t* frame = np_rbuf_payload(r.rbuf);
    const uint32_t length = ose::get32(r.rbuf, np_rbuf::kLength);
    // A length beyond the buffer's room leaves data empty instead of reading past the end.
    if (frame && length <= np_rbuf_room(r.rbuf)) c.data.assign(frame, frame + length);
  }
  // The data address is the last field read, so 12 + 20 + 4 = 36 bytes of records must be present.
  if (r.call == NpddCall::msg_fmt_guided_command_1s && c.records.size() >= kCommand + kDataAddress + 4) {
    const uint8_t* command = c.records.data() + kCommand;
    // A duplicate write names one entry whatever its count says: with entry size 8 and count 4 it
    // yields 8 bytes, any other command 32.
    const uint32_t entries = command[0] == kDuplicateWrite ? 1 : ose::get16(command, kEntryCount);
    const uint32_t bytes = ose::get8(command, kEntrySize) * entries;
    if (const uint8_t* data = ose::fromWord32<uint8_t>(ose::get32(command, kDataAddress)))
      c.data.assign(data, data + bytes);
  }
  return c;
}

}  // namespace

FakeNpdd::FakeNpdd() : previous_(install_npdd(this)) {}

FakeNpdd::~FakeNpdd() { install_npdd(previous_); }

std::vector<FakeNpdd::Call> FakeNpdd::callsOf(NpddCall call) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.call == call) out.push_back(c);
  return out;
}

uint32_t FakeNpdd::handleOf(np_component_t component) const {
  // Searched from the newest, so after a second registration of a component its latest live handle
  // wins.
  for (auto r = registrations.rbegin(); r != registrations.rend(); ++r)
    if (r->component == component && r->live) return r->handle;
  return 0;
}

FakeNpdd::Answer FakeNpdd::answerFor(NpddCall call) {
  auto queued = next_.find(call);
  // A queue that has run empty stays in the map, so finding the key is not enough.
  if (queued != next_.end() && !queued->second.empty()) {
    Answer a = std::move(queued->second.front());
    queued->second.pop_front();
    return a;
  }
  auto standing = standing_.find(call);
  return standing != standing_.end() ? standing->second : Answer{};
}

uint32_t FakeNpdd::registerUpcall(const NpddRequest& request) {
  Registration r;
  r.component = request.component;
  r.process = ose::current_process();
  r.user = request.user;
  r.upcall = request.upcall;
  // Handles come from the same counter as the out values made up in call, which keeps the two
  // apart.
  r.handle = nextHandle_++;
  registrations.push_back(r);
  *request.out = r.handle;
  return NP_RC_SUCCESS;
}

uint32_t FakeNpdd::call(const NpddRequest& request) {
  // Decoded even when not recording, because schedule needs the copy, and before the frame's
  // buffer is released below.
  Call c = decode(request, recording);
  if (recording) calls.push_back(c);
  if (request.call == NpddCall::rcvCtrl_register) {
    // A refusal the test queued for the next registration.
    const Answer a = answerFor(request.call);
    return a.rc != NP_RC_SUCCESS ? a.rc : registerUpcall(request);
  }
  if (request.call == NpddCall::rcvCtrl_deregister) {
    for (Registration& r : registrations)
      if (r.handle == request.args[0] && r.live) {
        // The entry stays in the list as history; a second deregister of the same handle finds
        // nothing live and gets the not-found code.
        r.live = false;
        return NP_RC_SUCCESS;
      }
    return NP_RC_USER_HANDLE_NOT_FOUND;
  }
  // Taken before the label pool and the tables are consulted, so a refusal set by the test
  // overrides both and leaves them unchanged.
  const Answer a = answerFor(request.call);
  if (a.rc != NP_RC_SUCCESS) return a.rc;
  if (midLabels &&
      (request.call == NpddCall::mid_allocate_label_request || request.call == NpddCall::mid_free_label_request))
    return midLabel(request);
  // The counter index of a rule that the tables lack falls through to the scripted out value.
  const bool knownRule = request.call != NpddCall::cls_getRuleCntrIndex || cls.rule(request.args[0]);
  if (np_cls_is_table_call(request.call) && knownRule) return np_cls_serve(cls, request);
  if (request.out) *request.out = a.out ? a.out : nextHandle_++;
  // The whole block is copied, so a test must not set one longer than the caller's out block.
  if (request.outBlock) std::copy(a.block.begin(), a.block.end(), request.outBlock);
  // A frame sent is the driver's: it is done with it at once.
  if (request.call == NpddCall::ts_sndData_raw_itf) np_rbuf_release(request.rbuf);
  if (c.hasHeader && npdd_call_info(request.call).upcallType) schedule(c, a);
  return NP_RC_SUCCESS;
}

uint32_t FakeNpdd::midLabel(const NpddRequest& request) {
  if (request.call == NpddCall::mid_free_label_request) {
    // Giving back a label that is not out still succeeds; only the counter shows it.
    if (!midLabelsOut.erase(request.args[1])) ++midLabelsMisfreed;
    return NP_RC_SUCCESS;
  }
  // The lowest free label is handed out: with midLabels 3 and labels 1 and 3 out, the next is 2,
  // and the one after that gets the depleted code.
  for (uint32_t label = 1; label <= midLabels; ++label)
    if (midLabelsOut.insert(label).second) {
      *request.out = label;
      return NP_RC_SUCCESS;
    }
  return NP_RC_MID_LABELS_DEPLETED;
}

void FakeNpdd::schedule(const Call& call, const Answer& answer) {
  // The classifier's forwarding parameters are answered once per stage.
  constexpr uint16_t kSecondStage = 113;
  const bool twoStages = call.call == NpddCall::cls_configureForwardingParms;
  for (uint32_t stage = 0; stage < (twoStages ? 2u : 1u); ++stage)
    for (uint32_t np = 0; np < 16; ++np) {
      // NP 0 is the top bit of both masks, so NP 3 is tested with 0x8000 >> 3 = 0x1000.
      if (!(call.targets & 0x8000u >> np) || answer.silent & 0x8000u >> np) continue;
      scheduleOne(call, answer, np, stage ? kSecondStage : npdd_call_info(call.call).upcallType);
    }
}

void FakeNpdd::scheduleOne(const Call& call, const Answer& answer, uint32_t np, uint16_t type) {
  Upcall& u = scheduled_[nextDelivery_];
  u.handle = call.userHandle;
  u.fields.correlator = call.correlator;
  u.fields.type = type;
  u.fields.sourceNp = uint16_t(np);
  u.fields.completion = answer.cc[np];
  u.fields.count = uint16_t(call.count);
  u.fields.expected = uint16_t(call.count);
  u.data = call.records;
  // Runs after the defaults are filled in, so the builder can override any of them, even the
  // handle.
  if (answer.build) answer.build(call, np, u);
  const uint32_t id = nextDelivery_++;
  ose::SIGNAL* sig = ose::alloc(kDeliveryBytes, kUpcallSig);
  ose::put32(sig, kDeliveryId, id);
  if (answer.delayMs)
    ose::request_tmo(answer.delayMs, &sig);
  else
    ose::send(&sig, ose::current_process());
}

bool FakeNpdd::deliver(ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) != kUpcallSig) return false;
  // Sender and size are read before the signal is freed, and the size check guards the read of the
  // id at offset 4.
  const bool own = ose::sender(sig) == ose::current_process() && ose::sigsize(sig) >= kDeliveryBytes;
  auto it = own ? scheduled_.find(ose::get32(*sig, kDeliveryId)) : scheduled_.end();
  ose::free_buf(sig);
  // An unknown or foreign signal is consumed without counting as dropped.
  if (it == scheduled_.end()) return true;
  Upcall u = std::move(it->second);
  // Erased before the upcall runs, so pending no longer counts it there.
  scheduled_.erase(it);
  for (const Registration& r : registrations) {
    if (r.handle != u.handle || !r.live) continue;
    // Set only now, since the builder may have resized the data. The pointer is into a local and
    // ends with this call, so an upcall must copy what it keeps.
    u.fields.data = u.data.data();
    u.fields.bytes = uint32_t(u.data.size());
    ++delivered;
    // The upcall may register anew (and move the registrations).
    const np_rcvCtrl_upcall upcall = r.upcall;
    upcall(r.user, u.fields);
    return true;
  }
  ++dropped;
  return true;
}

}  // namespace hw::np4gs3
