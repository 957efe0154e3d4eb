// The event manager: the process "evtMgr:255.0" of bedrock, publishing
// "eventMgrService", through which every raised event passes.
//
// Processes observe events by key: an event id, or one of the class keys
// (every loggable event, every event that is not). The manager relays each
// event to the observers of its id and of its class, in registration order.
// Each observer has a window of credits: it may be sent window - 1 events
// before it answers; after window / 2 of them the manager sends it the
// flow-control probe, and the observer returns the probe once it has dealt
// with everything received before it, which grants half a window again.
// Events an observer may not be sent yet wait in its queue on the manager's
// heap, as long as more than a sixteenth of the heap is free.
//
// Everything here runs in the manager's own loop; there are no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "evtMgr/evtmgr_signals.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace evtMgr {

// The signal-buffer size classes of the manager's process.
extern const uint32_t evtMgr_buffer_sizes[];

// "EVT_MGR_SUCCESS (Successful)" ... ; "??? (Unknown error)" from 8 on.
const char* em_StatusText(uint32_t status);

// One observing process, from its first registration or deregistration
// until its death.
class Observer {
 public:
  // Arms the attach that reports the process's death. Without a buffer for
  // it the observer is not set up: pid stays 0.
  explicit Observer(ose::PROCESS process);
  // Frees the probe when it is at home and the queued events, and cancels
  // the attach when it is still armed.
  ~Observer();
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // Sets the window from what the observer asked for: n + 1 rounded down
  // to even (0 means no flow control). A window starts full; without one a
  // probe at home is freed and the queue drains.
  void set_fc(uint32_t n);

  // Sends the event in *event (when there is one; *event becomes null),
  // then queued events, while the observer may be sent events.
  void send_events(ose::SIGNAL** event);

  // Sends the event now when nothing waits before it and the observer may
  // be sent events; else queues a copy of it on the heap (or drops it when
  // the heap is short) and frees the buffer. *event becomes null.
  void enqueue_event(ose::SIGNAL** event);

  // The observer's probe came back: it is home again and half a window of
  // credits is granted. False (the caller frees the buffer) when the
  // observer has no probe out.
  bool handle_fc_response(ose::SIGNAL** probe);

  // Whether the observer may be sent an event now.
  bool may_send() const { return window == 0 || credits > 1; }

  ose::PROCESS pid = 0;
  ose::OSATTREF attach_ref = 0;
  uint32_t window = 0;  // even; 0: not flow-controlled
  int32_t credits = 0;
  ose::SIGNAL* fc_signal = nullptr;  // the probe, while it is at home
  bool probe_out = false;            // the probe travels to the observer and back
  // Queued events, oldest first: each a heap block of a 32-bit byte count
  // followed by the signal's bytes, its number included.
  std::deque<uint8_t*> queue;
};

class EvtMgr {
 public:
  virtual ~EvtMgr();

  // Creates the dispatcher and the name-service client, registers the
  // handlers and publishes "eventMgrService". EVT_MGR_INIT_FAILURE on any
  // failure.
  em_Status Initialize();

  // The process's observer, created when there is none; null when it
  // cannot be set up.
  Observer* FindObserver(ose::PROCESS pid);
  Observer* CreateObserver(ose::PROCESS pid);

  // Handles a registration request and sends the answer back.
  void RegObserver(ose::SIGNAL** request);
  // Removes the first occurrence of the observer from the key's list:
  // EVT_MGR_SUCCESS, or EVT_MGR_DEREG_FAILURE when it was not there.
  uint32_t DeregObserver(Observer* observer, uint32_t key);
  uint32_t DeregObserver(ose::PROCESS pid, uint32_t key);

  // Removes the observer from every key and destroys it (nothing when the
  // process has none). The attach is taken as fired.
  void DestroyObserver(ose::PROCESS pid);
  void DestroyObserver(Observer* observer);

  // Hands the event to every observer of `key`: the last one takes the
  // buffer itself when `consumable` (*event becomes null), every other one
  // a copy.
  void RelayEvent(ose::SIGNAL** event, bool consumable, uint32_t key);

  // Returns the event to its raiser as the acknowledgement with `status`.
  void DeliverAck(ose::SIGNAL** event, uint32_t status);

  // Whether anyone observes `key`.
  bool Observed(uint32_t key) const;

  // The process name of the event's raiser after its last '/'. A name is
  // asked of the hub once and kept until the raiser's death, since a hub
  // question for every event would cost the relay most of its time.
  std::string RaiserName(ose::PROCESS raiser);
  // The raiser died: its name goes (nothing when none was kept).
  void ForgetRaiser(ose::PROCESS raiser);

  struct Raiser {
    std::string name;
    ose::OSATTREF attach_ref = 0;
  };

  utils::EZNS* ezns = nullptr;
  std::map<ose::PROCESS, std::unique_ptr<Observer>> observers;
  std::map<uint32_t, std::list<Observer*>> keys;  // each list in registration order
  std::unordered_map<ose::PROCESS, Raiser> raisers;
  utils::Dispatcher* dispatcher = nullptr;
};

// The one manager of the process.
extern EvtMgr* emctx;

// The process's entry.
void evtMgr_main(int argc, char** argv);

// The process's OS error handler: handles the error of a signal sent to a
// process that died meanwhile and a few harmless ones, and nothing fatal.
ose::OSADDRESS em_ErrHandler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// A new buffer of the same size, number and bytes, from the caller's pool:
// while the pool has none, waits in steps of 10 ms, so that no event is
// lost. Null only when the pool can never hold a buffer of that size.
ose::SIGNAL* dupsig(ose::SIGNAL* sig);

}  // namespace evtMgr
