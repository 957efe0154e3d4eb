// The ARP cache of one IP interface (ArpCache of vipr_share.h): ARP over
// Ethernet II for the interface's next hops. It resolves them by request,
// holds the packets that wait (8 per entry, 16 in the whole IP layer),
// answers requests for what the interface owns, learns neighbours from the
// requests it sees, ages its entries, writes the resolved ones of an
// interface with an agent path into the network processor, and counts.
//
// Entries are static (configured, never timed or learned over), dynamic
// (resolved and aged by the protocol; evicted oldest first at 3000) or an
// application's (re-resolved for ever while retryCount is above 0). Each
// entry has at most one timer: a VIPR_LCM_arpTmo that the OS time-out
// server hands back to the IP layer's process, whose dispatcher brings it
// here. A cancelled timer never arrives, so a timer that comes is its
// entry's current one.
//
// Everything runs in the IP layer's process; the agent's ARP writes block
// it until the agent answers or dies (the layer then detaches from it).
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>

#include "ose/ose.h"
#include "strata/vipr/vipr_share.h"

namespace loadmod {
struct EventRecord;
}

namespace strata {

class ArpCacheImpl;
class Vipr;

// VIPR_LCM_arpTmo (0xf06, 28 bytes): +4 and +20 the entry's address, +12
// and +16 the interface's index, +24 the retries left.
struct ArpTmo {
  static constexpr ose::SIGSELECT kNumber = 0xf06;
  static constexpr ose::OSBUFSIZE kSize = 28;
  static constexpr size_t kAddress = 4, kDest = 12, kSource = 16, kEntry = 20, kRetries = 24;
};

// One neighbour of a cache: its address record, its timer and the packets
// that wait for its MAC. Made and destroyed by its cache only; destroying
// it cancels its timer, drops its packets and, while the interface is
// registered with the agent, removes its network-processor entry.
class ArpEntry {
 public:
  ArpEntry(ArpCacheImpl& cache, const ArpAddr& address);
  ~ArpEntry();
  ArpEntry(const ArpEntry&) = delete;
  ArpEntry& operator=(const ArpEntry&) = delete;

  // What halAdd and activate answer.
  static constexpr int kOk = 0, kNotWritten = 2, kNoTimer = 4;

  // The difference of the first 16-bit word in which `mac` differs from
  // the entry's MAC; 0 when equal.
  int cmp(const uint8_t* mac) const;
  // Writes a resolved entry of an interface with an agent path into the
  // network processor: kOk, kNotWritten.
  int halAdd();
  void halRm();
  // Queues a packet for the MAC (the entry owns it then, or it is gone).
  void quePkt(ose::SIGNAL** pdu);
  // Sends the queued packets to the MAC: how many left.
  uint32_t sendPkts();
  void flushPkts();
  // A request for the entry's address: 0 sent, 2 the interface has no
  // address, 4 no packet, 6 not sent.
  int sendRqst();
  // The announcement of the entry's address with its MAC.
  int sendGratuitousRqst();
  // (Re)starts the timer, reusing a running timer's signal or `spare` (a
  // timer that just came, taken when used): false when no timer signal
  // could be had.
  bool setTmr(uint32_t ms, uint8_t retries, ose::SIGNAL** spare = nullptr);
  void canTmr();
  // The first steps of a new entry: kOk, or kNoTimer.
  int activate();
  // A received ARP packet from the neighbour told its MAC.
  void update(const uint8_t* mac);
  // The entry's timer came: whether the signal was kept; `remove` when the
  // entry is to go.
  bool rxTmo(ose::SIGNAL** sig, bool& remove);

  // Whether `sig` is the entry's running timer.
  bool isTimer(const ose::SIGNAL* sig) const { return v_tmrSig && v_tmrSig == sig; }
  size_t queued() const { return v_queue.size(); }

  ArpAddr address;
  bool evictable = false;                 // listed for eviction
  std::list<uint32_t>::iterator evictee;  // its place there

 private:
  // Sends an ARP request from `mac` for `sender` asking for `target`.
  int sendRequest(const uint8_t* mac, uint32_t sender, uint32_t target);
  // The ageing timer: agingTimeout plus the cache's next stagger, one
  // request left, or none with agingTimeout 0.
  void restartAgeing();
  // The time-out's fields: the timer it came for ran out.
  void timerCame() {
    v_tmr = 0;
    v_tmrSig = nullptr;
  }
  friend class ArpCacheImpl;

  ArpCacheImpl& v_cache;
  ose::OSTMOREF v_tmr = 0;
  const ose::SIGNAL* v_tmrSig = nullptr;  // the running timer's signal, to know it by
  std::deque<ose::SIGNAL*> v_queue;
};

class ArpCacheImpl : public ArpCache {
 public:
  // The limits of a cache and of the IP layer's queues, and the stagger of
  // the ageing timers (ms).
  static constexpr size_t kMaxEntries = 3000;
  static constexpr size_t kMaxQueuedPerEntry = 8;
  static constexpr uint64_t kMaxQueuedPerLayer = 16;
  static constexpr uint32_t kStaggerStep = 10, kStaggerWrap = 30000;

  // An empty cache with the layer's settings.
  explicit ArpCacheImpl(ViprDnlink& lif);
  ~ArpCacheImpl() override;

  int arp_resolve(ose::SIGNAL** pdu, uint32_t nextHop, bool application) override;
  void arp_rxPdu(ose::SIGNAL** pdu) override;
  bool arp_rxTmo(ose::SIGNAL** sig) override;
  uint32_t arp_flush(uint32_t address) override;
  void arp_sendGratuitous(uint32_t address, const uint8_t* mac) override;
  void arp_halInit() override;
  void arp_halPurge() override;
  int arp_addAppEntry(uint32_t address) override;
  void arp_delAppEntry(uint32_t address, bool flush) override;
  int arp_addEntry(const ArpAddr& addr) override;
  int arp_rmEntry(uint32_t address) override;
  bool arp_find(uint32_t address, ArpAddr& out) const override;
  bool arp_next(uint32_t address, ArpAddr& out) const override;
  void arp_setSettings(const ArpSettings& settings) override { v_settings = settings; }
  void restartTmrs() override;
  const ArpCounters* arp_counters() const override { return &v_ctrs; }

  // Whether the interface has an agent path: connected over an Ethernet
  // port, a LAG or a VLAN.
  bool arp_halIf() const;
  // The packets waiting for `address` (0 without an entry).
  size_t arp_queued(uint32_t address) const;

  ViprDnlink& lif() const { return v_lif; }
  Vipr& layer() const { return v_layer; }
  const ArpSettings& settings() const { return v_settings; }
  ArpCounters& counters() { return v_ctrs; }
  // The stagger, advanced by 10 ms (modulo 30 s) for this use.
  uint32_t nextStagger();
  // Raises `record` with the interface's name before `args` when the
  // interface's print level reaches its level; trace does so when the
  // interface's packet trace is on.
  template <class... Args>
  void raise(const loadmod::EventRecord& record, Args... args) const;
  template <class... Args>
  void trace(const loadmod::EventRecord& record, Args... args) const;

 private:
  using Entries = std::map<uint32_t, std::unique_ptr<ArpEntry>>;

  // What a received packet's sender may be.
  enum class Sender { kUsable, kIgnored, kConflict };
  Sender checkSender(uint32_t address, const uint8_t* mac) const;
  void arp_learn(uint32_t address, const uint8_t* mac);
  void arp_rxRqst(ose::SIGNAL** pdu);
  void arp_rxRply(ose::SIGNAL** pdu);
  // Makes room for one more entry: false when the cache is full and the
  // oldest listed entry cannot go.
  bool evict();
  // Makes, lists and activates the entry of `addr`: it, or none when there
  // was no room or it could not be activated (it is gone again then).
  ArpEntry* addNew(const ArpAddr& addr);
  void erase(Entries::iterator it);
  // A resolved application entry is asked for again at once.
  void revalidate(ArpEntry& entry);

  ViprDnlink& v_lif;
  Vipr& v_layer;
  Entries v_entries;
  std::list<uint32_t> v_evictionList;  // dynamic entries of no application, oldest first
  ArpCounters v_ctrs;
  ArpSettings v_settings;
  uint32_t v_gratuitousCount = 0;
  uint32_t v_stagger = 0;
};

}  // namespace strata
