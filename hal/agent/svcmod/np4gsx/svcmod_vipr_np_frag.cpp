// The IP fragment reassembly of the IP routing service module: datagram
// records in their buckets, the checks and the holes of each fragment, the
// completed datagram sent back into the NP, and the ager.

#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np_frag.h"

#include <algorithm>
#include <cstring>

#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define VIPR_TRACE(level, ...) HALTRACE(HAL_COMP_SM_VIPR, level, __VA_ARGS__)

// The IPv4 header.
constexpr uint32_t kIpMinHeader = 20, kIpTotalLength = 2, kIpIdentification = 4, kIpFlagsOffset = 6, kIpProtocol = 9,
                   kIpChecksum = 10, kIpSource = 12, kIpDestination = 16;
// The flags and the offset share one 16-bit field. In 0x20B9 the more-fragments bit is set and the
// offset part is 0xB9.
constexpr uint16_t kIpReservedFlag = 0x8000, kIpMoreFragments = 0x2000, kIpOffsetMask = 0x1FFF;
constexpr uint8_t kIpProtocolTcp = 6;
// A TCP first fragment must hold this much of the TCP header.
constexpr uint32_t kTcpMinFirstData = 14;
// The last offset a datagram's data may reach, plus one.
constexpr uint32_t kIpDatagramEnd = 65536;

// The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes. The range is
// 0 to 60, so callers have to check for less than 20.
uint32_t headerLengthOf(const uint8_t* ip) { return (ip[0] & 0x0Fu) * 4; }
// The offset is stored in units of 8 bytes: 0xB9 is 185, which gives byte 1480. The highest
// possible result is 8191 * 8 = 65528.
uint32_t offsetOf(const uint8_t* ip) { return (ose::get16(ip, kIpFlagsOffset) & kIpOffsetMask) * 8u; }
bool moreFragments(const uint8_t* ip) { return ose::get16(ip, kIpFlagsOffset) & kIpMoreFragments; }

// The Internet checksum of a header whose checksum field is zero.
uint16_t headerChecksum(const uint8_t* header, uint32_t length) {
  // The carries are folded back in a loop because one fold can carry again: 0x1FFFF becomes
  // 0x10000 and then 1. Header lengths are multiples of 4, so no odd byte is left over.
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) sum += ose::get16(header, i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// Both bounds are inclusive. The result is null when memory runs out, and the caller links the
// hole into its list.
frag_hole* newHole(uint32_t first, uint32_t last) {
  auto* hole = static_cast<frag_hole*>(loadmod::malloc(sizeof(frag_hole)));
  if (hole) *hole = {nullptr, first, last};
  return hole;
}

// An address block of the send: {4, the address}.
void addressBlock(uint8_t* block, uint32_t address) {
  block[0] = NP_TS_ADDR_IPV4;
  ose::put32(block, 1, address);
}

}  // namespace

IpFragReassembly::IpFragReassembly(IpFragOwner& owner) : m_owner(owner) {}

// The timer goes first, because its callback has this object as context and walks the buckets
// released next.
IpFragReassembly::~IpFragReassembly() {
  if (m_npFragmentAgerTimer) np_ss_delete_timer(m_npFragmentAgerTimer);
  release_all_fragments();
}

// Sums the key as six 16-bit words, changing every second one, which cannot overflow 32 bits.
// Exchanging source and destination gives the same bucket, since their words stand at positions of
// equal parity; find_frag_list_head therefore compares the whole key.
uint32_t IpFragReassembly::bucket_hash(const frag_hash_key& key) {
  const uint16_t words[6] = {uint16_t(key.source >> 16), uint16_t(key.source), uint16_t(key.destination >> 16),
                             uint16_t(key.destination),  key.identification,   uint16_t(key.protocol << 8 | key.realm)};
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 6; ++i) sum += (i % 2) ? words[i] ^ 0xF0F0u : words[i];
  return sum % kBuckets;
}

// ---------------------------------------------------------------------------
// Fragments

void IpFragReassembly::handle_fragment(const FragmentPdu& fragment) {
  // Each fragment passes through the size check, the limits, the look-up or creation of its
  // datagram record, the insertion and, when no hole is left, the completion. Every exit adds to a
  // counter of the fragment's realm.
  restartAgerIfStopped();
  IpFragCounters& counters = m_owner.fragCounters(fragment.realm);
  const uint8_t* ip = fragment.ip;
  // Nothing is read beyond the fragment's own bytes.
  if (!ip || fragment.length < kIpMinHeader || ose::get16(ip, kIpTotalLength) > fragment.length) {
    VIPR_TRACE(HAL_LVL_ERR, "fragment dropped: %u bytes do not hold its header and data", fragment.length);
    ++counters.ip_frags_DroppedFrags;
    return;
  }
  const frag_hash_key key{ose::get32(ip, kIpSource), ose::get32(ip, kIpDestination), ose::get16(ip, kIpIdentification),
                          ip[kIpProtocol], fragment.realm};
  frag_list_head* head = find_frag_list_head(key);
  // The limits are checked before a record is created, so a fragment refused here has allocated
  // nothing.
  if (!withinBounds(head, ip, counters)) return;
  if (!head && !(head = create_frag_list_head(key))) {
    VIPR_TRACE(HAL_LVL_ERR, "Unable to find or create frag list head!");
    ++counters.ip_frags_DroppedFrags;
    return;
  }
  // A refused datagram keeps its record until the ager removes it, so its later fragments are
  // dropped here and do not begin a new reassembly. The check must come before the test for holes:
  // release_fragment_data has emptied the hole list, and the datagram would otherwise look
  // complete.
  if (head->discard) {
    VIPR_TRACE(HAL_LVL_DEBUG, "This frag flagged discardable");
    ++counters.ip_frags_DiscardedFrags;
    ++counters.ip_frags_error_purged;
    return;
  }
  if (!insert_frag_in_list(*head, ip)) {
    ++counters.ip_frags_DiscardedFrags;
    ++counters.ip_frags_error[head->discardReason];
    // Frees blocks and holes but keeps the record itself as the marker for the discard check
    // above.
    release_fragment_data(*head);
    return;
  }
  VIPR_TRACE(HAL_LVL_DEBUG, "fragment inserted ok");
  ++counters.ip_frags_ReceivedGoodFrags;
  // Completion frees the record, so head must not be used after this call.
  if (!head->holes) complete_datagram(*head, fragment, counters);
}

bool IpFragReassembly::withinBounds(const frag_list_head* head, const uint8_t* ip, IpFragCounters& counters) {
  if (!head && m_datagrams >= kMaxFragDatagrams) {
    VIPR_TRACE(HAL_LVL_ERR, "fragment dropped: %u datagrams under reassembly", m_datagrams);
    ++counters.ip_frags_DroppedFrags;
    return false;
  }
  // A discarded datagram stores nothing more, so no limit applies; handle_fragment drops and
  // counts the fragment.
  if (head && head->discard) return true;
  const uint32_t offset = offsetOf(ip), total = ose::get16(ip, kIpTotalLength), ihl = headerLengthOf(ip);
  // A fragment without data, or one past the end (refused), stores nothing.
  if (total <= ihl || offset + (total - ihl) > kIpDatagramEnd) return true;
  // Counts the blocks this fragment would newly allocate. Blocks that already exist cost nothing,
  // so a fragment can still fill gaps in them when the limit is reached. The test above guarantees
  // at least one data byte and an end within the datagram, which keeps the block indexes in range.
  uint32_t wanted = 0;
  const uint32_t firstBlock = offset / frag_list_head::kBlockBytes;
  const uint32_t lastBlock = (offset + total - ihl - 1) / frag_list_head::kBlockBytes;
  for (uint32_t block = firstBlock; block <= lastBlock; ++block) wanted += !(head && head->data[block]);
  if (m_dataBlocks + wanted <= kMaxFragDataBlocks) return true;
  VIPR_TRACE(HAL_LVL_ERR, "fragment dropped: %u data blocks held", m_dataBlocks);
  ++counters.ip_frags_DroppedFrags;
  return false;
}

frag_list_head* IpFragReassembly::find_frag_list_head(const frag_hash_key& key) const {
  for (frag_list_head* head = m_fragBuckets[bucket_hash(key)]; head; head = head->next)
    if (head->key == key) return head;
  return nullptr;
}

// A new record starts with one hole over the whole range, and calloc gives it null blocks and
// cleared flags. It is linked and counted last, so a failed allocation leaves buckets and
// m_datagrams unchanged.
frag_list_head* IpFragReassembly::create_frag_list_head(const frag_hash_key& key) {
  auto* head = static_cast<frag_list_head*>(loadmod::calloc(1, sizeof(frag_list_head)));
  if (!head) {
    VIPR_TRACE(HAL_LVL_ERR, "alloc of frag list head failed");
    return nullptr;
  }
  head->holes = newHole(0, frag_list_head::kOpenEnd);
  if (!head->holes) {
    VIPR_TRACE(HAL_LVL_ERR, "alloc of frag hole descriptor head failed");
    loadmod::free(head);
    return nullptr;
  }
  head->key = key;
  head->lifetime = frag_list_head::kLifetime;
  frag_list_head*& bucket = m_fragBuckets[bucket_hash(key)];
  head->next = bucket;
  bucket = head;
  ++m_datagrams;
  return head;
}

// Marks the datagram and returns false so that callers can return the result directly. Nothing is
// freed here; handle_fragment does that and counts the reason.
bool IpFragReassembly::refuse(frag_list_head& head, uint32_t reason) {
  head.discard = 1;
  head.discardReason = reason;
  return false;
}

// Checks the fragment against the header rules and the datagram's known end, then stores it. Any
// false result condemns the whole datagram, not just this fragment.
bool IpFragReassembly::insert_frag_in_list(frag_list_head& head, const uint8_t* ip) {
  const uint32_t offset = offsetOf(ip), total = ose::get16(ip, kIpTotalLength), ihl = headerLengthOf(ip);
  const bool more = moreFragments(ip);
  // The data of a shorter header would overlay the header's own fields.
  if (ihl < kIpMinHeader) {
    VIPR_TRACE(HAL_LVL_INFO, "bad IP header length in fragment: %u", ihl);
    return refuse(head, kFragNoStore);
  }
  if (total < ihl) {
    VIPR_TRACE(HAL_LVL_INFO, "Possible Tiny-fragment attack? frag_length: %u", total);
    return refuse(head, kFragLenBelowIphl);
  }
  // Cannot go below zero after the check above. For offset 1480, total 1500 and a 20-byte header,
  // length is 1480 and last is 2959. With length 0 at offset 0 last wraps around, so it is used
  // only when there is data.
  const uint32_t length = total - ihl;
  const uint32_t last = offset + length - 1;
  // A fragment without data has no last byte: it moves no end.
  if (length) {
    if (!more) {
      // A second last fragment may not move the end: data it announced
      // beyond the first end would leave a gap no hole tracks.
      if (head.lastSeen && last != head.lastByte) return refuse(head, kFragLenExceedsEnd);
      head.lastSeen = 1;
      head.lastByte = last;
    }
    // Catches the reverse order too: if bytes up to 2959 have arrived and a final fragment then
    // ends at 1999, the highest byte lies past the end and the datagram is refused.
    head.highestByte = std::max(head.highestByte, last);
    if (head.lastSeen && head.highestByte > head.lastByte) return refuse(head, kFragLenExceedsEnd);
  }
  // The TCP flags are at byte 13, so 14 bytes is the least that holds them in the first fragment.
  if (offset == 0 && ip[kIpProtocol] == kIpProtocolTcp && length < kTcpMinFirstData) {
    VIPR_TRACE(HAL_LVL_INFO, "Possible Tiny-fragment attack? frag_length: %u", length);
    return refuse(head, kFragTinyFirst);
  }
  // A fragment at offset 8 would write over the TCP header from its ninth byte on, flags included.
  if (offset == 8 && ip[kIpProtocol] == kIpProtocolTcp) {
    VIPR_TRACE(HAL_LVL_INFO, "Possible Tiny-fragment attack? frag_offset: %u", offset);
    return refuse(head, kFragTinyOffset);
  }
  // Also protects the block array: insert_frag_in_buffer derives its index from offset and length
  // without checking it again.
  if (offset + length > kIpDatagramEnd) {
    VIPR_TRACE(HAL_LVL_INFO, "Possible Ping-of-Death attack? Frag_offset: %u, frag_length: %u", offset, length);
    return refuse(head, kFragPingOfDeath);
  }
  if (!length) return true;
  // The bytes are stored before the holes are closed, so an empty hole list means that all the
  // data is held.
  if (!insert_frag_in_buffer(head, ip, offset, length)) return refuse(head, kFragNoStore);
  if (!update_holes(head, offset, last, more)) return refuse(head, kFragNoHole);
  return true;
}

bool IpFragReassembly::insert_frag_in_buffer(frag_list_head& head, const uint8_t* ip, uint32_t offset,
                                             uint32_t length) {
  const uint32_t ihl = headerLengthOf(ip);
  // The datagram's header is taken from the fragment at offset 0. Its length is needed later to
  // compute the total.
  if (offset == 0) {
    if (ihl > frag_list_head::kHeaderBytes) {
      VIPR_TRACE(HAL_LVL_INFO, "bad IP header length in fragment: %u", ihl);
      return false;
    }
    std::memcpy(head.header, ip, ihl);
    head.headerLength = uint16_t(ihl);
  }
  const uint8_t* from = ip + ihl;
  // Splits the data at block boundaries, with n the smaller of what is left and what fits in the
  // current block. Bytes that arrive again overwrite the earlier ones.
  for (uint32_t at = offset, end = offset + length; at < end;) {
    const uint32_t block = at / frag_list_head::kBlockBytes, within = at % frag_list_head::kBlockBytes;
    const uint32_t n = std::min(end - at, frag_list_head::kBlockBytes - within);
    uint8_t*& data = head.data[block];
    if (!data) {
      // Zeroed, so that no byte of an earlier owner can reach the wire.
      data = static_cast<uint8_t*>(loadmod::calloc(1, frag_list_head::kBlockBytes));
      if (!data) {
        VIPR_TRACE(HAL_LVL_ERR, "alloc of frag data store failed");
        return false;
      }
      // Counted as soon as the block is stored in the record, so release_fragment_data stays in
      // balance even if a later block cannot be had.
      ++m_dataBlocks;
    }
    std::memcpy(data + within, from, n);
    from += n;
    at += n;
  }
  return true;
}

// Cuts the fragment's range out of every hole it touches. With one hole from 0 to the open end,
// fragment 1480 to 2959 leaves 0 to 1479 and 2960 to the open end. A duplicate touches no hole and
// succeeds without a change.
bool IpFragReassembly::update_holes(frag_list_head& head, uint32_t offset, uint32_t last, bool more) {
  frag_hole** link = &head.holes;
  while (frag_hole* hole = *link) {
    if (offset > hole->last || last < hole->first) {
      link = &hole->next;
      continue;
    }
    // Both new holes are had before the old one goes, so that a failure
    // leaves the list as it was.
    frag_hole* before = nullptr;
    frag_hole* after = nullptr;
    if (offset > hole->first && !(before = newHole(hole->first, offset - 1))) {
      VIPR_TRACE(HAL_LVL_ERR, "alloc of frag hole descriptor failed");
      return false;
    }
    // The final fragment leaves no hole behind it. This is how the open end closes: a last
    // fragment from 2960 to 3999 removes the whole hole starting at 2960.
    if (last < hole->last && more && !(after = newHole(last + 1, hole->last))) {
      VIPR_TRACE(HAL_LVL_ERR, "alloc of frag hole descriptor failed (2)");
      loadmod::free(before);
      return false;
    }
    frag_hole* rest = hole->next;
    loadmod::free(hole);
    // The new holes take the old one's place in order, and link moves past them, so the walk goes
    // on with the rest. Neither can overlap the fragment.
    for (frag_hole* made : {before, after}) {
      if (!made) continue;
      *link = made;
      link = &made->next;
    }
    *link = rest;
  }
  return true;
}

// ---------------------------------------------------------------------------
// A completed datagram

void IpFragReassembly::complete_datagram(frag_list_head& head, const FragmentPdu& fragment, IpFragCounters& counters) {
  // Builds one packet from the header and the blocks and sends it. Every path releases the record,
  // whether the send worked or not, so the caller's reference is dead afterwards.
  VIPR_TRACE(HAL_LVL_DEBUG, "all pkt fragments rcvd");
  // Both parts are known by now: closing the first hole needs the fragment at offset 0, and
  // closing the open end needs the last one. A 20-byte header with last byte 3999 gives 4020.
  const uint32_t total = head.headerLength + head.lastByte + 1;
  if (total > kMaxDatagramBytes) {
    VIPR_TRACE(HAL_LVL_ERR, "total packet length is too large: %u", total);
    ++counters.ip_frags_CompletedPktsBad;
    release_fragment_head(&head);
    return;
  }
  uint8_t* header = head.header;
  // The packet is no longer a fragment, so the more-fragments bit and the offset are cleared and
  // the reserved bit is kept.
  ose::put16(header, kIpFlagsOffset, ose::get16(header, kIpFlagsOffset) & kIpReservedFlag);
  ose::put16(header, kIpTotalLength, uint16_t(total));
  // The checksum is computed last, over the final header with its own field at zero.
  ose::put16(header, kIpChecksum, 0);
  ose::put16(header, kIpChecksum, headerChecksum(header, head.headerLength));

  // A short datagram is sent in a longer buffer. The extra bytes are zeroed below, and the
  // header's total length still gives the real size.
  const uint32_t size = std::max(total, kMinSendBytes);
  uint8_t* rbuf = np_ss_get_Rbuf(size);
  if (!rbuf) {
    VIPR_TRACE(HAL_LVL_ERR, "Could not get Rbuf");
    ++counters.ip_frags_CompletedPktsDropped;
    release_fragment_head(&head);
    return;
  }
  uint8_t* payload = npdd::np_rbuf_payload(rbuf);
  std::memset(payload + total, 0, size - total);
  ose::put32(rbuf, npdd::np_rbuf::kLength, size);
  if (!copy_assembled_frag_buffs(head, payload)) {
    VIPR_TRACE(HAL_LVL_ERR, "Bad return from copy_assembled_frag_buffs(), pkt dropped");
    np_ss_ret_Rbuf(rbuf);
    ++counters.ip_frags_CompletedPktsBad;
    release_fragment_head(&head);
    return;
  }

  uint8_t lookup[NP_TS_ADDR_BYTES], source[NP_TS_ADDR_BYTES];
  addressBlock(lookup, head.key.destination);
  addressBlock(source, head.key.source);
  np_ts_prot_parms_s parms;
  parms.lookup = lookup;
  parms.source = source;
  parms.ifId = uint16_t(fragment.dstIf & 0xFFF);
  parms.realm = fragment.realm;
  parms.subscriber = m_owner.fragSubscriber(fragment.realm);
  const uint32_t rc = m_owner.fragSend(rbuf, parms);
  VIPR_TRACE(rc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "np_ts_SndData_prot of defragged pkt returned 0x%0X (%s)", rc,
             asoRcToText(rc));
  // A failed send leaves the buffer with us, so it is returned here; after a successful one it
  // must not be.
  if (rc) {
    np_ss_ret_Rbuf(rbuf);
    ++counters.ip_frags_CompletedPktsDropped;
  } else {
    ++counters.ip_frags_CompletedPktsSent;
  }
  release_fragment_head(&head);
}

// Copies the header and then lastByte + 1 data bytes, the last block only as far as needed. The
// buffer must have room for both. A missing block gives false and a partly filled buffer.
bool IpFragReassembly::copy_assembled_frag_buffs(const frag_list_head& head, uint8_t* to) {
  std::memcpy(to, head.header, head.headerLength);
  to += head.headerLength;
  for (uint32_t block = 0, left = head.lastByte + 1; left; ++block) {
    const uint32_t n = std::min(left, frag_list_head::kBlockBytes);
    if (!head.data[block]) {
      VIPR_TRACE(HAL_LVL_ERR, "data buffer missing");
      return false;
    }
    std::memcpy(to, head.data[block], n);
    to += n;
    left -= n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Releases

void IpFragReassembly::release_fragment_data(frag_list_head& head) {
  // Leaves the record usable as an empty one: pointers are nulled and m_dataBlocks drops by each
  // freed block, so a second call does nothing.
  for (uint8_t*& data : head.data) {
    if (!data) continue;
    loadmod::free(data);
    data = nullptr;
    --m_dataBlocks;
  }
  while (frag_hole* hole = head.holes) {
    head.holes = hole->next;
    loadmod::free(hole);
  }
}

// The caller must have taken the record out of its bucket already, since the bucket would
// otherwise point at freed memory.
void IpFragReassembly::free_frag_list_head(frag_list_head* head) {
  release_fragment_data(*head);
  loadmod::free(head);
  --m_datagrams;
}

void IpFragReassembly::release_fragment_head(frag_list_head* head) {
  // Walks the links and not the records, so removing the first record of a bucket needs no special
  // case.
  for (frag_list_head** link = &m_fragBuckets[bucket_hash(head->key)]; *link; link = &(*link)->next) {
    if (*link != head) continue;
    *link = head->next;
    free_frag_list_head(head);
    return;
  }
}

void IpFragReassembly::release_all_fragments() {
  for (frag_list_head*& bucket : m_fragBuckets) {
    while (frag_list_head* head = bucket) {
      bucket = head->next;
      free_frag_list_head(head);
    }
  }
}

// ---------------------------------------------------------------------------
// The ager

uint32_t IpFragReassembly::start_ager() {
  // The flag is set after the timer exists but before it is started. If the start fails,
  // restartAgerIfStopped can thus try again with the next fragment; if the creation fails, it does
  // nothing.
  if (const uint32_t rc = np_ss_create_timer(&m_npFragmentAgerTimer)) {
    VIPR_TRACE(HAL_LVL_ERR, "failed to create m_npFragmentAgerTimer");
    return rc;
  }
  m_agerStarted = true;
  if (const uint32_t rc = np_ss_start_timer(m_npFragmentAgerTimer, kAgerMs, np_fragment_ager_timer_fire, this)) {
    VIPR_TRACE(HAL_LVL_ERR, "failed to start m_npFragmentAgerTimer");
    return rc;
  }
  return 0;
}

// Also false while no timer has been created.
bool IpFragReassembly::agerRunning() const {
  return m_npFragmentAgerTimer && np_ss_timer_is_active(m_npFragmentAgerTimer);
}

void IpFragReassembly::np_fragment_ager_timer_fire(_np_timer_s*, void* context) {
  static_cast<IpFragReassembly*>(context)->timeout_old_frags();
}

// One pass takes one unit from each record's lifetime and frees those that reach 0. A record made
// between two passes thus lives slightly less than kLifetime periods. Discarded records leave in
// the same way and count as timeouts too.
void IpFragReassembly::timeout_old_frags() {
  for (frag_list_head*& bucket : m_fragBuckets) {
    // After a removal link stays where it is, because it already points to the next record.
    for (frag_list_head** link = &bucket; frag_list_head* head = *link;) {
      if (--head->lifetime) {
        link = &head->next;
        continue;
      }
      *link = head->next;
      ++m_owner.fragCounters(head->key.realm).ip_frags_IncompletePktsTimeout;
      free_frag_list_head(head);
    }
  }
  // The timer is started again after each pass. If that fails, the next fragment restarts it.
  if (np_ss_start_timer(m_npFragmentAgerTimer, kAgerMs, np_fragment_ager_timer_fire, this))
    VIPR_TRACE(HAL_LVL_ERR, "failed to restart m_npEventTraceTimer");
}

// A restart that failed for want of memory is tried again with the next
// fragment, so that datagrams never stay for good.
void IpFragReassembly::restartAgerIfStopped() {
  // Before start_ager has created the timer there is nothing to restart, and a running timer must
  // not be started twice.
  if (!m_agerStarted || agerRunning()) return;
  if (np_ss_start_timer(m_npFragmentAgerTimer, kAgerMs, np_fragment_ager_timer_fire, this) == 0)
    VIPR_TRACE(HAL_LVL_INFO, "fragment ager started again");
}

}  // namespace hal
