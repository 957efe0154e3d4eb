// sig_iterator: the request iterator, which performs the row operations of a
// table that the calling process does not hold by sending each one as a
// management request and waiting for the answer.
//
// One source, two builds; a load module links exactly one of them:
// - the broker build (library cairn_broker): a request goes to every owner
//   whose registration matches the table, the row's keys and the request's
//   vSwitch/vRouter (the process registry's routing); several answers may
//   come and are combined, and a successful change is told to the table's
//   observers;
// - the application build (cairn_broker_mgmtapp): a request goes to the
//   process "CAIRNBroker" of the application's vSwitch/vRouter, found by the
//   greeting (cairn/broker/broker_client.h); one answer is expected.
// The two differ only in the operations listed under "What each build
// supplies" below.
//
// While a request waits, the process goes on serving its other signals
// through its own dispatcher (the process variable "DISPATCH_HANDLE"), so
// requests nest. Answers that arrive for an outer request during an inner
// wait are parked in the process's stash by request id, and owners seen to
// end during an inner wait are listed in its dead processes; the outer wait
// picks both up when the inner one returns. There are no threads and no
// locks: the hazard is re-entrance only. (The broker's gets for requesters
// do not wait here: sendGet and takeGetAnswer, with take_answer between.)
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "cairn/embmgt/transport.h"
#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

class sig_iterator : public smdb_iterator {
 public:
  // An iterator over `table` for `env` (null: the system's own request),
  // with no answer pending.
  sig_iterator(smdb_table& table, cairn_env* env);
  // The same over a row handed over (smdb_iterator's constructor).
  sig_iterator(smdb_table& table, cairn_env* env, std::unique_ptr<smdb_row> row);
  // Frees the answers still held.
  ~sig_iterator() override;

  // --- The row operations, each answering a result code.

  // Reads the row the keys name: 0 (the row decoded), 1, or the owner's
  // code; 35 when the answer does not decode.
  cairn_err get_imp() override;
  // The row after the keys: every owner is asked for its next row and the
  // smallest in key order is taken; 37 after the last. A table without keys
  // has its one row read by the base.
  cairn_err next_imp() override;
  // Change the row; on success the broker build tells the table's
  // observers. 48 when no owner serves the row (the table's owner-required
  // message then becomes the message).
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;
  // Rows of owners are never upgraded here: 0.
  virtual cairn_err upgrade_imp(op_t op, uint32_t version);
  virtual cairn_err downgrade_imp(op_t op, uint32_t version);

  // Encodes the row into a new request `number` of signal version `version`
  // behind the header of the iterator's environment, routes it and waits
  // for the answers. `request` comes back with the request when the build
  // keeps it (the caller frees it), `answer` with the answer taken (the
  // caller frees it); with `collect` (next only) every useful answer is
  // appended to the iterator's answer list instead and no key matching is
  // asked of the routing. Results: the combined code of the answers; 41
  // when the row cannot be encoded or no signal had; the routing's code
  // when nothing was sent (48 when it found no one); 37 when every process
  // asked ended without answering; 44 when none answered in time. With
  // `ownersOwnChange` (a change), a request that matched the requester's
  // own registrations alone is its owner's own write, which the owner
  // applies itself: 0, nothing sent and no answer.
  cairn_err setup_app_or_broker_sig(ose::SIGSELECT number, uint32_t version, cairn_Signal_t*& request,
                                    cairn_Signal_t*& answer, bool collect, bool ownersOwnChange = false);

  // get_imp in two halves, for the broker's gets that wait for their owners
  // without a wait of their own (no nested receive): sendGet encodes the
  // keys into a get and routes it, the processes it went to coming back in
  // `sentTo` and its id in `requestId`: 0 when it went to any, else the
  // get's code (setup_app_or_broker_sig's). takeGetAnswer takes what the
  // answers made of it (take_answer's code and answer kept, which it frees)
  // and gives get_imp's code.
  cairn_err sendGet(std::vector<ose::PROCESS>& sentTo, uint32_t& requestId);
  cairn_err takeGetAnswer(cairn_err result, cairn_Signal_t* answer);

  // Broker build: the next get may keep its owner's answer whole instead of
  // decoding it, where the answer is what encoding its row again would give
  // and nothing of the get or its request would change that row (see
  // takePassedOn). Only for the iterator of a requester's get, whose row
  // goes back to the requester and to no one else.
  void allowPassingOn() { passOnAllowed_ = true; }
  // The owner's answer that the last get kept whole, handed over (the
  // caller frees or sends it; its size is already the answer's own); null
  // when the get decoded its answer into the row.
  cairn_Signal_t* takePassedOn();

  // Whether `a`'s row sorts before `b`'s in the table's key order: the
  // order in which next merges the owners' answers.
  bool operator()(cairn_Signal_t* a, cairn_Signal_t* b) const;

  // --- What each build supplies

  // True in the broker build.
  static bool isBroker();
  // Sends `sig` on: to the matching owners (broker; `notice` makes it an
  // observer notice, `matchKeys` restricts it by the row's keys) or to the
  // broker (application; notices are not sent). Each receiver is appended
  // to `sentTo`; the request id the signal went with comes back in
  // `requestId`. `sig` is cleared when the build handed it over.
  cairn_err signal_app_or_broker(cairn_Signal_t*& sig, std::vector<ose::PROCESS>& sentTo, ose::PROCESS origin,
                                 uint32_t& requestId, bool notice, bool matchKeys);

 private:
  // The first half of setup_app_or_broker_sig: the request made and
  // routed; 0 when it went to any process (`sentTo`, under `requestId`),
  // and with `ownersOwnChange` also when it matched the requester's own
  // registrations alone (`sentTo` empty).
  cairn_err send_request(ose::SIGSELECT number, uint32_t version, cairn_Signal_t*& request,
                         std::vector<ose::PROCESS>& sentTo, uint32_t& requestId, bool collect,
                         bool ownersOwnChange = false);
  cairn_err change(ose::SIGSELECT number);
  bool decodeAnswer(cairn_Signal_t* answer);
  // The times of an answer's row.
  struct stamps_t {
    uint64_t wide;
    uint32_t narrow;
  };
  bool passesOnAsItCame(cairn_Signal_t*& answer);
  bool encodesAsItCame(const uint8_t* payload, uint32_t length, stamps_t& stamps);
  bool decodesBack(smdb_row& row, unsigned fx, const uint8_t* value, uint32_t size);
  bool keysOf(cairn_Signal_t* answer, smdb_row& keys) const;

  // The answers of one next, while they are sorted and taken.
  std::list<cairn_Signal_t*> responses_;
  // The processes a get went to and waits for: one list for the
  // iterator's gets, which keeps its storage from one to the next.
  std::vector<ose::PROCESS> sentTo_;
  bool passOnAllowed_ = false;
  cairn_Signal_t* passedOn_ = nullptr;
};

// --- The wait for answers, shared with the persistent-table iterators.

// Waits until every process of `pending` answered the request `requestId`
// or ended (an answer from any other process, or a second one, is reported
// as unhandled and freed): interactive environments (application type 1) through
// waitForResponse, others by a receive of any signal but 0x2F17, 0xA11,
// 0x75D5 and 0x75CF (or the selection list in the pointer-valued process
// variable "SIG_SEL_OVERRIDE") under the environment's time-out. Every other
// signal is dispatched through the process's dispatcher, else offered to
// the command-line session's event display, else reported as unhandled.
// Without `collected`, the answer kept comes back in `answer` (the caller
// frees it), and an answer of an error without payload is dropped; with it,
// every answer is appended there. Results: the first
// answer's code, replaced by later ones only while it is neither 0 nor 1;
// 37 when every pending process ended; 44 when nothing came in time, the
// interactive wait had no push handler or was interrupted, or the OS's
// attach signal 252 came (sent back to the own process).
cairn_err temp_wait_for_response(std::vector<ose::PROCESS>& pending, cairn_Signal_t*& answer, uint32_t requestId,
                                 smdb_iterator& it, std::list<cairn_Signal_t*>* collected = nullptr);

// Takes `sig`, an answer of a request that went to `pending`, as the wait
// does (the rules above): an answer from a process not in `pending` is
// reported as unhandled and freed; else its process leaves `pending` and its
// code goes into `result` (CAIRN_NO_ENTRY before the first answer). With
// `collected` it is appended there; else an error without payload is freed
// and any other answer kept in `answer`. True when the answer was kept: it
// ends the request.
bool take_answer(cairn_Signal_t* sig, std::vector<ose::PROCESS>& pending, cairn_err& result, cairn_Signal_t*& answer,
                 std::list<cairn_Signal_t*>* collected = nullptr);

// The interactive wait: in slices of at most 500 ms up to the environment's
// time-out, only 0xA05, 252 and 0xA17. A push answer (result 5) records its
// answering process as the iterator's owner and is handed to the process's
// "PUSHMSG_HANDLER"; a slice without a signal asks "USER_INTERRUPT_HANDLER".
// The signal received, or null (no push handler, interrupted, time out; a
// remainder below a slice is not waited for).
cairn_Signal_t* waitForResponse(smdb_iterator& it);

// Removes the first `pid` from `pending`, keeping the order of the rest;
// false when it is not there.
bool rm_process(std::vector<ose::PROCESS>& pending, ose::PROCESS pid);

// The handlers an interactive application stores (pointer-valued process
// variables "PUSHMSG_HANDLER" and "USER_INTERRUPT_HANDLER").
using push_message_handler = bool (*)(smdb_iterator& it);  // true: the user asked to stop
using user_interrupt_handler = bool (*)();

// The process's stash of answers that came for other requests than the one
// waited for, by request id, and the owners seen to end during waits.
std::multimap<uint32_t, cairn_Signal_t*>& stashed_responses();
std::vector<ose::PROCESS>& dead_procs();
// Whether a wait in progress still waits for an answer of `pid`.
bool awaited(ose::PROCESS pid);
// Parks `sig`, an answer that came during a wait for another request: in
// the stash while a wait waits for that request, else with the build's
// open requests (request_answer_elsewhere), else it is freed.
void stash_answer(cairn_Signal_t* sig);
// Frees every stashed answer and forgets the ended owners (the broker does
// it after each signal it served).
void clear_wait_state();
// Forgets the stash and the waits without freeing: for a process that starts
// again, whose signals the kernel freed when its earlier life ended.
void forget_wait_state();

// --- What each build supplies to the wait

// A process waited for ended (its 0xA17 came): the broker forgets its
// registrations; an application that lost its broker greets the next one
// before its next request.
void request_peer_ended(ose::PROCESS pid);
// A signal the wait is about to dispatch: the broker takes a stop request
// from it.
void request_wait_dispatching(cairn_Signal_t* sig);
// An answer that came during a wait for a request that no wait waits for:
// the broker takes one of a request it keeps open (its gets that wait for
// their owners without a wait of their own); true when it was taken.
bool request_answer_elsewhere(cairn_Signal_t* sig);

}  // namespace cairn
