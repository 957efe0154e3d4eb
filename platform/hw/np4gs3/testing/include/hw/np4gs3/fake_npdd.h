// A scriptable driver for tests: it records every call with its decoded
// arguments, answers with the return code the test sets, and answers each
// NP of a request's target with one upcall (the echoed correlator, the NP's
// completion code), after a delay in virtual milliseconds, or not at all.
//
// The upcalls reach the calling process as signals kUpcallSig (sent to
// itself, or as its time-out for a delay); its receive loop hands each to
// deliver, which calls the registered upcall there. An upcall whose
// registration has ended, and a kUpcallSig the fake did not schedule, are
// dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "hw/np4gs3/np_cls.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace hw::np4gs3 {

class FakeNpdd : public Npdd {
 public:
  static constexpr ose::SIGSELECT kUpcallSig = 0x7E70;

  // One call as the fake received it.
  struct Call {
    NpddCall call{};
    std::string name;
    ose::PROCESS process = 0;  // the caller
    bool hasHeader = false;
    uint32_t userHandle = 0, correlator = 0;
    uint8_t destType = 0;
    uint16_t target = 0, responseType = 0;
    uint16_t targets = 0;  // the NPs the header names, as a mask
    uint32_t count = 0;
    std::vector<uint8_t> records;  // the records (the frame, for msg_send_to_ts)
    uint32_t args[4] = {};
    std::vector<uint8_t> data;  // msg_fmt_guided_command_1s: the data its command names;
                                // ts_sndData_raw_itf, ts_receive: the frame
  };

  // One NP's upcall as the fake builds it: the fields of np_upcall_s and
  // the data. By default the data echo the call's records.
  struct Upcall {
    uint32_t handle = 0;
    np_upcall_s fields;
    std::vector<uint8_t> data;
  };
  using Builder = std::function<void(const Call& call, uint32_t np, Upcall& upcall)>;

  // How a call is answered.
  struct Answer {
    uint32_t rc = NP_RC_SUCCESS;
    uint8_t cc[16] = {};      // each NP's completion code
    uint16_t silent = 0;      // NPs that never answer
    ose::OSTIME delayMs = 0;  // until the upcalls arrive
    uint32_t out = 0;         // the answer of a call with an out value (0: the fake's own)
    Builder build;            // shapes each NP's upcall after the default
    // Copied into the out block of a call that has one (ims_interfaceid_find's id).
    std::vector<uint8_t> block;

    Answer& code(uint32_t np, uint8_t value) {
      cc[np & 15] = value;
      return *this;
    }
    Answer& after(ose::OSTIME ms) {
      delayMs = ms;
      return *this;
    }
  };
  static Answer refuse(uint32_t rc) {
    Answer a;
    a.rc = rc;
    return a;
  }
  static Answer quiet(uint16_t nps = 0xFFFF) {
    Answer a;
    a.silent = nps;
    return a;
  }

  // Installs the fake as the module's driver; the destructor puts back the
  // previous one. Scheduled upcalls not yet delivered are dropped then.
  FakeNpdd();
  ~FakeNpdd() override;
  FakeNpdd(const FakeNpdd&) = delete;
  FakeNpdd& operator=(const FakeNpdd&) = delete;

  // The standing answer of every call of `call`, and one for its next call
  // only (answers queued this way are used in order before the standing
  // one). Every call has the default Answer until the test sets one.
  void answer(NpddCall call, Answer a) { standing_[call] = std::move(a); }
  void answerNext(NpddCall call, Answer a) { next_[call].push_back(std::move(a)); }

  // Takes a kUpcallSig of the caller and delivers the upcall it names:
  // true when the signal was one (it is freed), false for any other signal
  // (left to the caller).
  bool deliver(ose::SIGNAL** sig) override;

  // The MID labels 1 to midLabels as the driver's pool (0: the label
  // calls answer as any other call); those handed out, and the labels given
  // back that were not.
  uint32_t midLabels = 0;
  std::set<uint32_t> midLabelsOut;
  uint32_t midLabelsMisfreed = 0;

  // The classifier's software tables: the CLS table calls that the test's
  // answer lets through are answered from them, as the driver does, and a
  // rule's counter index from them when a table holds the rule.
  NpClsTables cls;

  std::vector<Call> calls;
  bool recording = true;  // false: calls are answered, not kept (a benchmark's)
  // The calls of one kind, in order.
  std::vector<Call> callsOf(NpddCall call) const;
  uint32_t delivered = 0;  // upcalls made
  uint32_t dropped = 0;    // upcalls with no registration to take them
  uint32_t pending() const { return uint32_t(scheduled_.size()); }

  // Every registration the fake took, in order.
  struct Registration {
    np_component_t component{};
    ose::PROCESS process = 0;
    void* user = nullptr;
    np_rcvCtrl_upcall upcall = nullptr;
    uint32_t handle = 0;
    bool live = true;
  };
  std::vector<Registration> registrations;
  // The handle the latest live registration of `component` got (0: none).
  uint32_t handleOf(np_component_t component) const;

  uint32_t call(const NpddRequest& request) override;

 private:
  Answer answerFor(NpddCall call);
  void schedule(const Call& call, const Answer& answer);
  void scheduleOne(const Call& call, const Answer& answer, uint32_t np, uint16_t type);
  uint32_t registerUpcall(const NpddRequest& request);
  uint32_t midLabel(const NpddRequest& request);

  Npdd* previous_ = nullptr;
  std::map<NpddCall, Answer> standing_;
  std::map<NpddCall, std::deque<Answer>> next_;
  std::unordered_map<uint32_t, Upcall> scheduled_;  // by delivery id
  uint32_t nextDelivery_ = 1;
  uint32_t nextHandle_ = 0x100;
};

}  // namespace hw::np4gs3
