// The kernel's side of the box: its hub channel and its rings to the other
// modules. Private to platform/ose; the records and messages are in ose/box_channel.h.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "answer_spin.h"
#include "cpu_pairing.h"
#include "kernel_impl.h"
#include "ose/box_channel.h"

namespace ose::detail {

class Link final : public EventSource {
 public:
  Link(Kernel& kernel, const KernelConfig& config);
  ~Link();

  // Says hello to the hub and learns the modules of the box.
  void start();

  // The slot of the module of the box whose ranges hold `pid`, another than
  // this one; -1 for none. A range the hub announced but this module has not
  // read yet is looked for on the hub channel first.
  int slot_of(PROCESS pid);
  bool reaches(PROCESS pid) { return slot_of(pid) >= 0; }
  // What an id names outside this module: OS_PHANTOM for an id of a module of
  // the box, OS_ZOOMBIE for one of a module that is gone, OS_ILLEGAL otherwise.
  uint32_t type_of(PROCESS pid);
  uint32_t manager_slot() const { return manager_slot_; }

  // Ranges of ids: another one for this module (none when the box has none
  // left, or the hub did not answer), and one given back.
  std::optional<uint32_t> new_range();
  void range_done(uint32_t range);

  // Copies a signal into the ring of the module of `to`; the caller frees it.
  void send(SigHeader* h, PROCESS from, PROCESS to);

  // Names: a process of this module was created, or ended.
  void name_added(uint32_t card, const std::string& name, PROCESS pid);
  void name_removed(uint32_t card, const std::string& name, PROCESS pid);
  PROCESS find(uint32_t card, const std::string& name);
  bool name_of(PROCESS pid, std::string* name, uint32_t* card);
  uint32_t hunt_wait(uint32_t card, const std::string& name);  // 0: no hunt across modules
  void hunt_cancel(uint32_t token);

  // Attaches across modules, in the ring so that they keep their order with
  // the signals of the same processes.
  void attach(PROCESS target, OSATTREF ref);
  void detach(PROCESS target, OSATTREF ref);
  void death(PROCESS dead, uint32_t watcher_slot, OSATTREF ref);

  // Text variables of another module's processes and blocks: the value
  // (get), or whether it was changed (set, remove: an empty text). A name or
  // value too long to cross modules fails, reported as OSE_EBOX_LIMIT.
  std::optional<std::string> env(PROCESS pid, box::EnvOp op, const char* name, const char* value = nullptr);

  // Before the scheduler sleeps in epoll: false when something came meanwhile
  // (the scheduler polls again instead of sleeping). After it woke: woke().
  bool may_sleep();
  void woke();
  // Rings the doorbells held back for the peers on this module's
  // processor (ring_doorbell): when the module goes idle, before it says
  // it sleeps, now and then while it works, and before it waits on the hub.
  void ring_held_doorbells();
  // After this module sent to another since it last slept: true when a peer
  // wrote within a few microseconds of waiting (an answer on its way), so that
  // neither side pays a doorbell and a wake-up for it. A module whose looks
  // keep ending empty rests from them (answer_spin.h); one whose peers share
  // its processor (cpu_pairing.h) sleeps at once, so that they can answer.
  bool answer_soon();
  // Records wait: to be written into a full ring, or to be taken from one
  // once this module's pool has room again, or once the hub's news of the
  // ring came. The scheduler retries each millisecond.
  bool backlogged() const { return backlogged_ || starved_ != 0; }
  // Takes in what the hub and the rings brought. poll reads the hub channel;
  // take_in reads it only when the hub flagged a message, and poll_rings
  // only drains the rings: neither makes a system call when nothing came.
  void poll();
  void take_in();
  void poll_rings();

  void on_events(uint32_t events) override;  // the hub channel

 private:
  struct Peer {
    bool up = false;
    box::ModuleControl* control = nullptr;
    box::Ring* out = nullptr;  // the ring this module writes to it
    int doorbell = -1;
    box::Ring* in = nullptr;                   // the ring it writes to this module
    std::deque<std::vector<uint8_t>> backlog;  // records that did not fit its ring
    std::vector<uint8_t> pieces;               // a record it sends in parts: room for its header, the pieces so far
  };
  struct Doorbell final : EventSource {
    static constexpr uint32_t kDrainEvery = 256;
    Link* link;
    uint32_t wakeups = 0;
    void on_events(uint32_t events) override;
  };

  // What the table of ranges says of a range, besides slot + 1 of a live
  // module: nothing known, or its module went.
  static constexpr uint8_t kUnknown = 0;
  static constexpr uint8_t kGone = 0xFF;
  uint8_t& range_entry(PROCESS pid) { return ranges_[uint64_t(pid) >> config_.id_range_bits]; }
  bool in_space(PROCESS pid) const { return (uint64_t(pid) >> config_.id_range_bits) < ranges_.size(); }

  struct Payload;
  Peer* open_ring(uint32_t slot);
  void write_record(uint32_t slot, box::RecordType type, const void* a, size_t alen, const void* b, size_t blen);
  void put_record(Peer& peer, box::RecordType type, const Payload& payload, size_t from, size_t n);
  static void fill_record(uint8_t* out, size_t bytes, box::RecordType type, const Payload& payload, size_t from,
                          size_t n);
  static uint8_t* ring_room(box::Ring& ring, size_t bytes, uint64_t* end);
  bool try_write(Peer& peer, const std::vector<uint8_t>& record);
  void flush_backlogs();
  void ring_doorbell(Peer& peer);
  static void wake(Peer& peer);
  bool answer_may_come(uint64_t sent_to) const;
  void note_exchanges(uint64_t came);
  bool drain(uint32_t slot);
  bool take_record(const box::RecordHeader* rec);
  bool take_pieces(Peer& peer, const box::RecordHeader& last, const uint8_t* body, size_t body_bytes);

  // The hub channel: a request and its answer, waited for at most 10 s
  // (then reported as OSE_EHUB_TIMEOUT); what else arrives meanwhile is kept
  // for poll(), except the news of modules and ranges, which is taken in at
  // once, and requests of other modules, which are answered at once.
  template <class Reply, class Request>
  std::optional<Reply> call(Request& request, size_t bytes, box::HubType answer, int send_fd = -1,
                            int* got_fd = nullptr);
  void absorb(std::vector<uint8_t>& message, int fd);
  void take_news();
  void poll_hub();
  void handle_kept();
  void send_hub(const void* message, size_t bytes, int fd = -1);
  bool read_hub(std::vector<uint8_t>& message, int* fd, bool wait);
  void handle(const std::vector<uint8_t>& message, int fd);
  void answer_env(const box::HubEnv& request);
  void module_up(const box::HubModule& m);
  void module_down(const box::HubModule& m);
  void range_up(const box::HubRange& r);
  bool fits_box(size_t bytes, size_t limit);

  Kernel& k_;
  const KernelConfig& config_;
  uint32_t slot_;
  int hub_;
  int doorbell_ = -1;     // the doorbell's write end, which the hub hands to the peers
  int doorbell_in_ = -1;  // its read end, watched
  Doorbell doorbell_source_;
  box::ModuleControl* control_ = nullptr;
  uint32_t seq_ = 0;
  uint32_t next_token_ = 1;
  uint32_t manager_slot_ = kNoSlot;
  Peer peers_[box::kMaxModules];
  std::vector<uint8_t> ranges_;                            // by range number: slot + 1, kUnknown or kGone
  std::deque<std::pair<std::vector<uint8_t>, int>> kept_;  // hub messages for poll()
  bool backlogged_ = false;
  uint64_t sent_to_ = 0;     // by slot: a record went to the peer since the module last slept
  uint64_t asked_ = 0;       // by slot: a record went to the peer since the module last took records in
  uint64_t held_rings_ = 0;  // by slot: a record went to the peer beside it since the module last slept
  bool idle_ = false;        // the module went idle since it last took records in
  AnswerSpin spin_;          // whether an answer is worth waiting for awake
  CpuPairing pairing_;       // the processor shared with a peer in lock-step
  uint64_t starved_ = 0;  // by slot: its ring holds a signal this module's pool had no buffer for, or is not known yet
};

}  // namespace ose::detail
