// The management signal transport.
//
// A heap-held signal is one module-heap block: the carrier's arena address
// and the logical size (two big-endian words), then the signal image whose
// address callers hold. Only signals that the transport made (cairn_kalloc, a
// reassembly) are heap-held: every OS buffer that enters through a receive
// has its heap-held flag cleared first, so a flag set by a peer is never
// taken for a heap block.

#include "cairn/embmgt/transport.h"

#include <algorithm>
#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "embmgt_events.h"
#include "messages.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace cairn {
namespace {

constexpr size_t kBlockCarrier = 0;
constexpr size_t kBlockSize = 4;
constexpr size_t kBlockHeader = 8;
constexpr ose::OSBUFSIZE kCarrierBytes = 84;

// The bytes a send copies of an image: the header, the area and the word
// after it.
constexpr size_t kSendSlack = 80;

// Reassembly makes an image of area length + 84 bytes, and the logical size
// (area length + 80) must fit its 32-bit word.
constexpr uint32_t kMaxArea = 0xFFFFFFFFu - (kBlockHeader + kHeaderBytes + 8);

constexpr ose::OSTIME kFragmentWait = 60000;

uint8_t* bytes(cairn_Signal_t* sig) { return reinterpret_cast<uint8_t*>(sig); }
uint8_t* block_of(cairn_Signal_t* sig) { return bytes(sig) - kBlockHeader; }

ose::SIGSELECT number(const cairn_Signal_t* sig) { return ose::get32(sig, kSigNo); }
uint16_t flags(const cairn_Signal_t* sig) { return ose::get16(sig, kFlags); }
void set_flags(cairn_Signal_t* sig, uint16_t value) { ose::put16(sig, kFlags, value); }

cairn_Signal_t* carrier_of(cairn_Signal_t* sig) {
  return ose::fromWord32<cairn_Signal_t>(ose::get32(block_of(sig), kBlockCarrier));
}

// ---------------------------------------------------------------------------
// The pool-size list

// The ascending signal sizes of one pool, ending in 0. The lists of the
// pools the module's management processes use are kept, one record each, in
// a chain whose head is the fixed variable "SIG_CONF_SIZES"; a process then
// never gets a piece size that its own pool does not have.
struct PoolSizes {
  PoolSizes* next;
  ose::PROCESS pool;
  ose::OSBUFSIZE sizes[9];
};

constexpr char kPoolSizesVar[] = "SIG_CONF_SIZES";

const ose::OSBUFSIZE* pool_sizes() {
  ose::PROCESS pool = ose::get_sig_poolid(ose::current_process());
  auto* head = reinterpret_cast<PoolSizes*>(ose::get_envp(0, kPoolSizesVar));
  for (PoolSizes* p = head; p; p = p->next)
    if (p->pool == pool) return p->sizes;
  std::optional<ose::PoolInfo> info = ose::get_poolcb(pool);
  if (!info) return nullptr;
  auto* record = static_cast<PoolSizes*>(loadmod::calloc(1, sizeof(PoolSizes)));
  if (!record) return nullptr;
  record->next = head;
  record->pool = pool;
  size_t n = std::min<size_t>(info->sigsizes.size(), 8);
  std::copy_n(info->sigsizes.begin(), n, record->sizes);
  ose::set_envp(0, kPoolSizesVar, reinterpret_cast<ose::OSADDRESS>(record));
  return record->sizes;
}

// A piece for `wanted` bytes: the smallest listed size that holds them
// (the largest when none does), falling back to smaller sizes while they
// exceed min(wanted, minimum). Null when none can be had; *size is then 0.
cairn_Signal_t* alloc_avail_sz(size_t wanted, size_t minimum, ose::SIGSELECT signo, ose::OSBUFSIZE* size) {
  *size = 0;
  const ose::OSBUFSIZE* sizes = pool_sizes();
  if (!sizes || !sizes[0]) return nullptr;
  size_t floor = std::min(wanted, minimum);
  size_t i = 0;
  while (sizes[i] && sizes[i] < wanted) ++i;
  if (!sizes[i]) --i;
  for (;; --i) {
    if (sizes[i] <= floor) return nullptr;
    if (sizes[i] <= kMaxOsSignal) {
      if (cairn_Signal_t* piece = utils::kalloc(sizes[i], signo)) {
        *size = sizes[i];
        return piece;
      }
    }
    if (i == 0) return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Sending in pieces

// Turns `sig` into a fragment carrying `n` bytes of `data` (n may be 0).
void make_fragment(cairn_Signal_t* sig, cairn_err result, bool more, const uint8_t* data, size_t n) {
  ose::put32(sig, kSigNo, CAIRN_FRAGMENT);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kFragResult, result);
  ose::put32(sig, kFragMore, 0);
  ose::put8(sig, kFragMore, more ? 1 : 0);
  ose::put32(sig, kFragLength, uint32_t(n));
  if (n) std::memcpy(bytes(sig) + kFragData, data, n);
}

// Sends the first `total` bytes of `image` as a first piece and fragments.
cairn_err send_pieces(cairn_Signal_t* image, size_t total, ose::PROCESS from, ose::PROCESS to) {
  ose::SIGSELECT signo = number(image);
  size_t sent = 0;
  while (sent < total) {
    size_t remaining = total - sent;
    ose::OSBUFSIZE size = 0;
    cairn_Signal_t* piece = alloc_avail_sz(remaining, kSendSlack, signo, &size);
    if (!piece) {
      if (sent) {
        // Tell the receiver, so that it does not wait out its time-out.
        cairn_Signal_t* carrier = carrier_of(image);
        ose::put32(block_of(image), kBlockCarrier, 0);
        if (carrier) {
          make_fragment(carrier, CAIRN_RESOURCE_LIMIT, false, nullptr, 0);
          ose::send_w_s(&carrier, from, to);
        }
      }
      return CAIRN_RESOURCE_LIMIT;
    }
    size_t n;
    if (sent == 0) {
      n = std::min<size_t>(size, remaining);
      std::memcpy(piece, image, n);
      uint16_t f = flags(piece) & ~CAIRN_FLAG_HEAP;
      set_flags(piece, n < remaining ? f | CAIRN_FLAG_MORE : f & ~CAIRN_FLAG_MORE);
      ose::set_sigsize(&piece, ose::OSBUFSIZE(n));
    } else {
      n = std::min<size_t>(size - kFragData, remaining);
      make_fragment(piece, 0, n < remaining, bytes(image) + sent, n);
      ose::set_sigsize(&piece, ose::OSBUFSIZE(kFragData + n));
    }
    ose::send_w_s(&piece, from, to);
    sent += n;
  }
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Receiving and joining

// How a receive waits for its first signal.
struct Wait {
  ose::OSTIME timeout;
  const ose::SIGSELECT* sel;
  ose::PROCESS from;

  cairn_Signal_t* take() const {
    if (from) return ose::receive_from(timeout, sel, from);
    if (timeout == ose::OS_NO_TIMEOUT) return ose::receive(sel);
    return ose::receive_w_tmo(timeout, sel);
  }
};

// Ends the joining of a first piece that cannot be joined. A CAIRN_RESPONSE
// goes to the caller with `code` and no fields; any other piece is answered
// with `code` unless it asked for no answer, and dropped.
cairn_err refuse_piece(cairn_Signal_t** sig, cairn_err code) {
  cairn_Signal_t* piece = *sig;
  if (number(piece) == CAIRN_RESPONSE) {
    if (ose::get32(piece, kResult) == 0) ose::put32(piece, kResult, code);
    ose::put32(piece, kAreaLength, 0);
    ose::put8(piece, kArea, 0);
    return code;
  }
  *sig = nullptr;
  if (flags(piece) & CAIRN_FLAG_NO_RESPONSE) {
    ose::free_buf(&piece);
    return code;
  }
  answer_in_place(piece, code);
  set_flags(piece, 0);
  ose::send(&piece, ose::sender(&piece));
  return code;
}

// Appends the fragments of the first piece's sender to `image` until the
// last one. A fragment that does not fit (data beyond its own buffer or
// beyond the image, or a last one that leaves the image short) is dropped
// with an event and the joining goes on.
cairn_err join_fragments(uint8_t* image, size_t size, size_t joined, ose::PROCESS from) {
  static const ose::SIGSELECT kFragmentOrDeath[] = {2, CAIRN_FRAGMENT, CAIRN_ATTACH_SIG};
  for (;;) {
    cairn_Signal_t* frag = ose::receive_from(kFragmentWait, kFragmentOrDeath, from);
    if (!frag) return CAIRN_NOT_RESPONDING;
    if (number(frag) == CAIRN_ATTACH_SIG) {
      ose::send_w_s(&frag, from, ose::current_process());
      return CAIRN_NOT_RESPONDING;
    }
    size_t frag_size = ose::sigsize(&frag);
    if (frag_size >= kFragData && ose::get32(frag, kFragResult) != 0) {
      cairn_err result = ose::get32(frag, kFragResult);
      ose::free_buf(&frag);
      return result;
    }
    bool framed = frag_size >= kFragData;
    size_t n = framed ? ose::get32(frag, kFragLength) : 0;
    bool more = framed && ose::get8(frag, kFragMore) != 0;
    bool fits = framed && n <= frag_size - kFragData && n <= size - joined && (more || joined + n == size);
    if (!fits) {
      loadmod::genevent(&embmgtevt_bad_fragment, CAIRN_FRAGMENT, uint32_t(frag_size), from);
      ose::free_buf(&frag);
      continue;
    }
    std::memcpy(image + joined, bytes(frag) + kFragData, n);
    joined += n;
    ose::free_buf(&frag);
    if (!more) return CAIRN_SUCCESS;
  }
}

// Completes the OS signal in *sig: hands it over as it is unless it is the
// first piece of a fragmented row signal, which is joined with its fragments.
cairn_err complete(cairn_Signal_t** sig) {
  cairn_Signal_t* piece = *sig;
  ose::SIGSELECT signo = number(piece);
  if (!fragmentable_cairnsig(signo)) return CAIRN_SUCCESS;
  // Every sender makes row signals of at least 80 bytes (the header, the area
  // length and room for the first field), which answers made in place need.
  size_t piece_size = ose::sigsize(&piece);
  if (piece_size < kArea + 4) {
    loadmod::genevent(&embmgtevt_bad_fragment, signo, uint32_t(piece_size), ose::sender(&piece));
    ose::free_buf(sig);
    return CAIRN_INVALID_FIELD;
  }
  set_flags(piece, flags(piece) & ~CAIRN_FLAG_HEAP);
  if (!(flags(piece) & CAIRN_FLAG_MORE)) return CAIRN_SUCCESS;

  uint32_t area = ose::get32(piece, kAreaLength);
  if (area > kMaxArea || piece_size > area + kHeaderBytes + 4) {
    loadmod::genevent(&embmgtevt_bad_fragment, signo, uint32_t(piece_size), ose::sender(&piece));
    return refuse_piece(sig, CAIRN_INVALID_FIELD);
  }
  size_t image_size = size_t(area) + kHeaderBytes + 4;
  auto* block = static_cast<uint8_t*>(loadmod::malloc(kBlockHeader + image_size + 4));
  if (!block) {
    loadmod::genevent(&embmgtevt_outofheap_in_receive, uint32_t(kBlockHeader + image_size + 4), signo);
    return refuse_piece(sig, CAIRN_RESOURCE_LIMIT);
  }
  ose::put32(block, kBlockCarrier, ose::toWord32(piece));
  ose::put32(block, kBlockSize, uint32_t(image_size));
  uint8_t* image = block + kBlockHeader;
  std::memcpy(image, piece, piece_size);
  auto* joined = reinterpret_cast<cairn_Signal_t*>(image);
  set_flags(joined, uint16_t((flags(joined) | CAIRN_FLAG_HEAP) & ~CAIRN_FLAG_MORE));
  *sig = joined;

  cairn_err result = join_fragments(image, image_size, piece_size, ose::sender(&piece));
  if (result != CAIRN_SUCCESS) cairn_free_buf(sig);
  return result;
}

cairn_err receive_once(const Wait& wait, cairn_Signal_t** sig) {
  *sig = wait.take();
  return *sig ? complete(sig) : CAIRN_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Allocation and sizes

bool mallocedsignal(const cairn_Signal_t* sig) {
  return sig && fragmentable_cairnsig(number(sig)) && (flags(sig) & CAIRN_FLAG_HEAP);
}

cairn_Signal_t* cairn_kalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) {
  if (fragmentable_cairnsig(signo) && size > kSendSlack) {
    if (size <= kMaxOsSignal) {
      if (cairn_Signal_t* sig = utils::kalloc(size, signo)) {
        set_flags(sig, 0);
        return sig;
      }
    }
    cairn_Signal_t* carrier = utils::kalloc(kCarrierBytes, signo);
    if (!carrier) return nullptr;
    auto* block = static_cast<uint8_t*>(loadmod::malloc(size_t(size) + kBlockHeader));
    if (!block) {
      ose::free_buf(&carrier);
      return nullptr;
    }
    ose::put32(block, kBlockCarrier, ose::toWord32(carrier));
    ose::put32(block, kBlockSize, size);
    auto* sig = reinterpret_cast<cairn_Signal_t*>(block + kBlockHeader);
    ose::put32(sig, kSigNo, signo);
    set_flags(sig, CAIRN_FLAG_HEAP);
    return sig;
  }
  cairn_Signal_t* sig = utils::kalloc(size, signo);
  if (sig && signo >= CAIRN_GET && signo <= CAIRN_APPPUSHMSG && size >= kFlags + 2) set_flags(sig, 0);
  return sig;
}

ose::OSBUFSIZE cairn_sigsize(cairn_Signal_t** sig) {
  if (!*sig) return 0;
  if (mallocedsignal(*sig)) return ose::get32(block_of(*sig), kBlockSize);
  return ose::sigsize(sig);
}

bool cairn_set_sigsize(cairn_Signal_t** sig, ose::OSBUFSIZE size) {
  if (!*sig) return false;
  if (!mallocedsignal(*sig)) return ose::set_sigsize(sig, size);
  if (size >= ose::get32(block_of(*sig), kBlockSize)) return false;
  ose::put32(block_of(*sig), kBlockSize, size);
  return true;
}

void cairn_sigcpy(cairn_Signal_t* dst, const cairn_Signal_t* src, size_t n) {
  bool keep_flag = n >= kFlags + 2 && fragmentable_cairnsig(number(dst));
  uint16_t heap = keep_flag ? flags(dst) & CAIRN_FLAG_HEAP : 0;
  std::memmove(dst, src, n);
  if (keep_flag) set_flags(dst, (flags(dst) & ~CAIRN_FLAG_HEAP) | heap);
}

void cairn_free_buf(cairn_Signal_t** sig) {
  if (!*sig) return;
  if (!mallocedsignal(*sig)) {
    ose::free_buf(sig);
    return;
  }
  cairn_Signal_t* carrier = carrier_of(*sig);
  if (carrier) ose::free_buf(&carrier);
  loadmod::free(block_of(*sig));
  *sig = nullptr;
}

ose::PROCESS cairn_sender(cairn_Signal_t** sig) {
  if (!*sig) return 0;
  if (!mallocedsignal(*sig)) return ose::sender(sig);
  cairn_Signal_t* carrier = carrier_of(*sig);
  return carrier ? ose::sender(&carrier) : 0;
}

// ---------------------------------------------------------------------------
// Send and receive

cairn_err cairn_send(cairn_Signal_t** sig, ose::PROCESS to) { return cairn_send_w_s(sig, ose::current_process(), to); }

cairn_err cairn_send_w_s(cairn_Signal_t** sig, ose::PROCESS from, ose::PROCESS to) {
  if (!mallocedsignal(*sig)) {
    ose::send_w_s(sig, from, to);
    return CAIRN_SUCCESS;
  }
  size_t total = size_t(ose::get32(*sig, kAreaLength)) + kSendSlack;
  cairn_err result = CAIRN_SUCCESS;
  cairn_Signal_t* whole = total <= kMaxOsSignal ? utils::kalloc(ose::OSBUFSIZE(total), number(*sig)) : nullptr;
  if (whole) {
    std::memcpy(whole, *sig, total);
    set_flags(whole, flags(whole) & ~(CAIRN_FLAG_HEAP | CAIRN_FLAG_MORE));
    ose::send_w_s(&whole, from, to);
  } else {
    result = send_pieces(*sig, total, from, to);
  }
  cairn_free_buf(sig);
  return result;
}

cairn_err cairn_receive(const ose::SIGSELECT* sel, cairn_Signal_t** sig) {
  cairn_err result;
  do result = receive_once({ose::OS_NO_TIMEOUT, sel, 0}, sig);
  while (!*sig);
  return result;
}

cairn_err cairn_receive_w_tmo(ose::OSTIME timeout, const ose::SIGSELECT* sel, cairn_Signal_t** sig) {
  return receive_once({timeout, sel, 0}, sig);
}

cairn_err cairn_receive_from(ose::OSTIME timeout, const ose::SIGSELECT* sel, ose::PROCESS from, cairn_Signal_t** sig) {
  return receive_once({timeout, sel, from}, sig);
}

cairn_err cairn_receive_frags(const ose::SIGSELECT* sel, cairn_Signal_t** sig) {
  if (!*sig) return receive_once({ose::OS_NO_TIMEOUT, sel, 0}, sig);
  return complete(sig);
}

}  // namespace cairn
