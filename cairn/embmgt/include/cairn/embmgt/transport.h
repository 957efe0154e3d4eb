// The management signal transport.
//
// Management code allocates, sizes, copies, frees, sends and receives
// management signals only through these calls. A row signal (0xA00-0xA08)
// larger than an OS buffer (8192 bytes) lives in heap memory behind a small
// carrier signal (it is "heap-held": flag 0x0400); sending it splits it into
// a first piece under its own number followed by fragments 0xA1C, and the
// receiver joins the pieces into one heap-held signal again. Every other
// signal falls through to the plain OS operation.
//
// Calls that may free or replace a signal take the address of the caller's
// signal pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cairn/embmgt/signals/cairn_err.h"
#include "ose/ose.h"

namespace cairn {

using cairn_Signal_t = ose::SIGNAL;

// The largest OS signal the transport uses.
inline constexpr ose::OSBUFSIZE kMaxOsSignal = 8192;

// A management signal of `size` bytes numbered `signo`, or null. A row signal
// of more than 80 bytes that does not fit an OS buffer (or whose OS buffer
// cannot be had) is heap-held; its bytes beyond the number and the flags are
// not cleared. The flags word of every 0xA00-0xA11 signal is cleared.
cairn_Signal_t* cairn_kalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);

// The logical size of a heap-held signal, the OS size of any other; 0 for
// none.
ose::OSBUFSIZE cairn_sigsize(cairn_Signal_t** sig);

// Changes the size. A heap-held signal only shrinks: true when `size` is
// below its logical size (which then becomes `size`). An OS signal changes
// in place when its buffer holds `size`. False without a signal.
bool cairn_set_sigsize(cairn_Signal_t** sig, ose::OSBUFSIZE size);

// Copies `n` bytes; a row-signal destination keeps its heap-held flag.
void cairn_sigcpy(cairn_Signal_t* dst, const cairn_Signal_t* src, size_t n);

// Frees a signal (a heap-held one with its carrier) and clears the pointer.
// Nothing happens without a signal.
void cairn_free_buf(cairn_Signal_t** sig);

// The OS sender: of the carrier for a heap-held signal (0 without one), else
// of the signal; 0 without a signal.
ose::PROCESS cairn_sender(cairn_Signal_t** sig);

// Whether `sig` is heap-held.
bool mallocedsignal(const cairn_Signal_t* sig);

// Sends the signal in the name of the caller (cairn_send) or of `from`
// (cairn_send_w_s) and takes it in every case. A heap-held signal goes as one
// OS signal when its 80 + area length bytes fit one, else in pieces sized
// from the caller's pool. Results: CAIRN_SUCCESS, or CAIRN_RESOURCE_LIMIT
// when no buffer for a piece could be had (a receiver already sent the first
// piece is told through the carrier, as the last fragment with that result).
cairn_err cairn_send(cairn_Signal_t** sig, ose::PROCESS to);
cairn_err cairn_send_w_s(cairn_Signal_t** sig, ose::PROCESS from, ose::PROCESS to);

// Receive, joining fragmented row signals. Each leaves a complete signal in
// *sig (a joined one heap-held) or null. A piece whose reassembly fails is
// dropped after it was answered (CAIRN_RESOURCE_LIMIT, or CAIRN_INVALID_FIELD
// for a first piece that cannot be what it claims) unless it asked for no
// answer; a CAIRN_RESPONSE piece is handed over instead with that result and
// no fields. While joining, only fragments of the first piece's sender and
// 0xA17 are taken, each within 60000 ms. Results: CAIRN_SUCCESS;
// CAIRN_NOT_RESPONDING when no fragment came in time or the sender died (its
// 0xA17 is sent to the caller again, so the caller's own handling still sees
// it); the result of an aborting fragment; CAIRN_RESOURCE_LIMIT or
// CAIRN_INVALID_FIELD as above.
//
// cairn_receive waits without limit and goes on waiting past failed
// reassemblies. cairn_receive_w_tmo waits `timeout` ms (0xFFFFFFFF: without
// limit) and cairn_receive_from only for signals of `from` (0: any); both
// try once. cairn_receive_frags completes the reassembly of a first piece the
// caller received by other means (in *sig), or receives as cairn_receive
// once when *sig is null.
cairn_err cairn_receive(const ose::SIGSELECT* sel, cairn_Signal_t** sig);
cairn_err cairn_receive_w_tmo(ose::OSTIME timeout, const ose::SIGSELECT* sel, cairn_Signal_t** sig);
cairn_err cairn_receive_from(ose::OSTIME timeout, const ose::SIGSELECT* sel, ose::PROCESS from, cairn_Signal_t** sig);
cairn_err cairn_receive_frags(const ose::SIGSELECT* sel, cairn_Signal_t** sig);

}  // namespace cairn
