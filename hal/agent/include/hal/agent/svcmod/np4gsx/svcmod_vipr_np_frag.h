// The IP fragment reassembly of the IP routing service module: IPv4
// fragments that a classifier rule of the NP sends up are collected per
// datagram, checked against the known fragment attacks (tiny fragments,
// overlapping ends, oversize datagrams), and a completed datagram goes back
// into the NP as one packet, routed on its destination. A periodic ager (the
// driver's timer, every 2000 ms) drops datagrams that do not complete within
// 6 of its runs.
//
// The module owns one `IpFragReassembly` and serves it through
// `IpFragOwner`: the fragment counters of each realm (reported by the
// statistics), the realm's subscriber and the send into the NP.
//
// Datagrams are kept in 1033 hash buckets, each a chain of records; a record
// tracks the byte ranges still missing as a list of holes and stores the
// data in 4096-byte blocks allocated (zeroed) for the ranges that arrive.
// What is held is bounded: at most kMaxFragDatagrams records and
// kMaxFragDataBlocks blocks of data; a fragment beyond either is dropped.
// Records, holes and blocks come from the module heap.
//
// Everything runs in the agent process, one event at a time: fragments from
// its receive loop, the ager from its timers.
#pragma once

#include <cstdint>

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"

namespace hal {

struct _np_timer_s;

// Why a datagram was discarded: the first of its fragments that failed a
// check gives the reason, which selects the error counter.
enum FragDiscardReason : uint32_t {
  kFragNone = 0,
  kFragLenBelowIphl = 1,   // total length below the header length
  kFragLenExceedsEnd = 2,  // data beyond the end the last fragment announced
  kFragTinyFirst = 3,      // a TCP first fragment without a whole TCP header
  kFragTinyOffset = 4,     // a TCP fragment at offset 8
  kFragPingOfDeath = 5,    // data beyond 65535
  kFragNoStore = 6,        // the data could not be stored (or a bad header length)
  kFragNoHole = 7,         // a hole descriptor could not be allocated
};
inline constexpr uint32_t kFragDiscardReasons = 8;

// The fragment counters of one realm.
struct IpFragCounters {
  uint64_t ip_frags_ReceivedGoodFrags = 0;
  uint64_t ip_frags_DroppedFrags = 0;
  uint64_t ip_frags_DiscardedFrags = 0;
  // By discard reason; [0] is never counted.
  uint64_t ip_frags_error[kFragDiscardReasons] = {};
  uint64_t ip_frags_error_purged = 0;
  uint64_t ip_frags_CompletedPktsSent = 0;
  uint64_t ip_frags_CompletedPktsBad = 0;
  uint64_t ip_frags_CompletedPktsDropped = 0;
  uint64_t ip_frags_IncompletePktsTimeout = 0;

  // The error counters as the statistics report them.
  uint64_t ip_frags_len_below_iphl() const { return ip_frags_error[kFragLenBelowIphl]; }
  uint64_t ip_frags_len_exceeds_iphl() const { return ip_frags_error[kFragLenExceedsEnd]; }
  uint64_t ip_frags_tiny_fragment() const { return ip_frags_error[kFragTinyFirst] + ip_frags_error[kFragTinyOffset]; }
  uint64_t ip_frags_ping_of_death() const { return ip_frags_error[kFragPingOfDeath]; }
  uint64_t ip_frags_no_memory() const { return ip_frags_error[kFragNoStore] + ip_frags_error[kFragNoHole]; }
};

// What the reassembly needs of its module.
class IpFragOwner {
 public:
  virtual ~IpFragOwner() = default;
  // The counters of `realm` (a realm the module added: only those reach the
  // reassembly).
  virtual IpFragCounters& fragCounters(uint8_t realm) = 0;
  // The realm's subscriber (vSwitch).
  virtual uint8_t fragSubscriber(uint8_t realm) = 0;
  // Sends a reassembled datagram into the NP, routed on `parms.lookup`
  // (np_ts_sndData_prot): on 0 the buffer is the transport's, on any other
  // code still the caller's.
  virtual uint32_t fragSend(uint8_t* rbuf, const np_ts_prot_parms_s& parms) = 0;
};

// The fields of a fragment's packet signal the reassembly reads: its realm,
// its `dstIf` (the low 12 bits are the ingress interface context) and the
// IPv4 fragment (at the signal's header room, up to its end).
struct FragmentPdu {
  uint8_t realm = 0;
  uint32_t dstIf = 0;
  const uint8_t* ip = nullptr;
  uint32_t length = 0;
};

// The key of a datagram; the addresses as the header holds them, read as
// big-endian numbers.
struct frag_hash_key {
  uint32_t source = 0;
  uint32_t destination = 0;
  uint16_t identification = 0;
  uint8_t protocol = 0;
  uint8_t realm = 0;
  bool operator==(const frag_hash_key&) const = default;
};

// A byte range of a datagram still missing, first to last inclusive.
struct frag_hole {
  frag_hole* next;
  uint32_t first;
  uint32_t last;
};

// One datagram under reassembly.
struct frag_list_head {
  static constexpr uint32_t kHeaderBytes = 64, kBlocks = 16, kBlockBytes = 4096, kLifetime = 6;
  // The initial hole ends beyond any data: only the last fragment (more
  // fragments clear) can close it.
  static constexpr uint32_t kOpenEnd = 65537;

  frag_list_head* next;
  frag_hash_key key;
  frag_hole* holes;
  uint32_t lifetime;
  uint32_t highestByte;
  uint32_t lastByte;
  uint16_t headerLength;
  uint8_t header[kHeaderBytes];
  uint8_t* data[kBlocks];
  uint8_t discard;
  uint32_t discardReason;
  uint8_t lastSeen;
};

class IpFragReassembly {
 public:
  static constexpr uint32_t kBuckets = 1033;
  static constexpr uint32_t kAgerMs = 2000;
  // Only datagrams up to this total length are sent back.
  static constexpr uint32_t kMaxDatagramBytes = 14336;
  // The smallest transmit buffer of a datagram.
  static constexpr uint32_t kMinSendBytes = 50;
  // What is held at most: datagrams under reassembly and their data blocks
  // (4 MiB).
  static constexpr uint32_t kMaxFragDatagrams = 512;
  static constexpr uint32_t kMaxFragDataBlocks = 1024;

  explicit IpFragReassembly(IpFragOwner& owner);
  // Stops and deletes the ager's timer and releases every datagram: in the
  // process that started the ager.
  ~IpFragReassembly();
  IpFragReassembly(const IpFragReassembly&) = delete;
  IpFragReassembly& operator=(const IpFragReassembly&) = delete;

  // Creates the ager's timer and starts it: 0, or the driver's code (traced
  // "failed to create m_npFragmentAgerTimer" / "failed to start ...").
  uint32_t start_ager();
  bool agerRunning() const;

  // Takes one fragment; the signal it came in stays the caller's.
  void handle_fragment(const FragmentPdu& fragment);
  // One run of the ager: every datagram one tick older, those at 0 removed.
  void timeout_old_frags();
  // Frees every datagram with its data and holes.
  void release_all_fragments();

  uint32_t datagramsHeld() const { return m_datagrams; }
  uint32_t dataBlocksHeld() const { return m_dataBlocks; }

  static uint32_t bucket_hash(const frag_hash_key& key);
  // The ager's timer callback; its context is the reassembly.
  static void np_fragment_ager_timer_fire(_np_timer_s* timer, void* context);

 private:
  frag_list_head* find_frag_list_head(const frag_hash_key& key) const;
  frag_list_head* create_frag_list_head(const frag_hash_key& key);
  // Whether the fragment may be taken within the bounds of what is held.
  bool withinBounds(const frag_list_head* head, const uint8_t* ip, IpFragCounters& counters);
  bool insert_frag_in_list(frag_list_head& head, const uint8_t* ip);
  bool insert_frag_in_buffer(frag_list_head& head, const uint8_t* ip, uint32_t offset, uint32_t length);
  bool update_holes(frag_list_head& head, uint32_t offset, uint32_t last, bool moreFragments);
  bool refuse(frag_list_head& head, uint32_t reason);
  void complete_datagram(frag_list_head& head, const FragmentPdu& fragment, IpFragCounters& counters);
  bool copy_assembled_frag_buffs(const frag_list_head& head, uint8_t* to);
  void release_fragment_data(frag_list_head& head);
  // Unlinks the record from its bucket and frees it.
  void release_fragment_head(frag_list_head* head);
  // Frees an unlinked record with its data and holes.
  void free_frag_list_head(frag_list_head* head);
  void restartAgerIfStopped();

  IpFragOwner& m_owner;
  frag_list_head* m_fragBuckets[kBuckets] = {};
  _np_timer_s* m_npFragmentAgerTimer = nullptr;
  bool m_agerStarted = false;
  uint32_t m_datagrams = 0;
  uint32_t m_dataBlocks = 0;
};

}  // namespace hal
