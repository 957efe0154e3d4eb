// Accessors of C14 memory and registers.
#include "duza/system/c14acc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common_spec_class_vregs.h"
#include "dfa_spec_class_vregs.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace duza {
namespace {

// The stack buffers of readChunk, writeChunk and writeZero have this size, and addressedCmd copies
// R::kBytes into them, so a record type used there must not be longer.
constexpr uint32_t kMsgBytes = 16;
// Offset from the start of a response record to its inline data: the wrapper's own bytes come
// first, then the message header.
constexpr uint32_t kRtnData = C14RespWrap::kMsgOffset + Message::kHeaderBytes;
constexpr uint32_t kCmpError = 0xD0000004;
// Ten seconds of 1 ms ticks. The platform library gives board 9 no time
// base in microseconds, so the wait counts the OS clock's ticks.
constexpr uint32_t kTimeoutTicks = 10000;
// Reading the clock is left to every 201st fruitless round, as the first 200 go straight back to
// polling.
constexpr uint32_t kRoundsPerCheck = 200;
// Fifteen returns in a row are taken without a yield, and the sixteenth leads to one.
constexpr uint32_t kReturnsPerYield = 16;

duzaOstringstream& errorLine(int line) { return utilLine(__FILE__, line, "C14Acc", 0) << "%Error: "; }

void sliceError(duzaOstringstream& line) { c14HandleSliceError(line); }

// Bits 32 to 39, the top byte of a 40-bit address. Anything above bit 39 is ignored.
uint32_t highByte(Address a) { return uint32_t(a >> 32) & 0xFF; }
bool isHost(Address a) { return highByte(a) == 0 && uint32_t(a) < 0x80000000u; }
bool isPci(Address a) { return highByte(a) == 0 && uint32_t(a) >= 0x80000000u; }

Message recordMessage(const C14RespWrap* resp) {
  // The record's length counts the wrapper bytes ahead of the message, so they are taken off.
  return Message(resp->msg + C14RespWrap::kMsgOffset, resp->length - C14RespWrap::kMsgOffset);
}

// A memory command of record `R` (its 40-bit address) of `bytes` at
// `address`, written at `msg`.
template <class R>
void addressedCmd(uint8_t* msg, Address address, uint32_t bytes, uint32_t subscriber, bool noAck) {
  auto cmd = c14Command<R>(uint32_t(destChip(address)), noAck);
  // The count is ORed into the low 16 bits, so the template's word must have them clear, and a
  // count above 0xFFFF would lose its upper bits. Callers therefore cut their transfers into
  // pieces first.
  cmd.setWord(0, cmd.word(0) | (bytes & 0xFFFF));
  cmd.setWord(2, (subscriber & 0xFF) << 24);
  c14SetAddress(cmd, address);
  std::memcpy(msg, cmd.bytes, R::kBytes);
}

}  // namespace

// The chip number is the top four bits of the 40-bit address: 0x2000000000 has the high byte 0x20
// and so goes to chip 2. PCI addresses have a zero high byte and would come out as chip 0, hence
// their own case.
C14ChipNum destChip(Address a) { return isPci(a) ? C14ChipNum::CMP : C14ChipNum((highByte(a) >> 4) & 0xF); }

void memCmd(uint8_t* msg, uint32_t code, Address address, uint32_t bytes, uint32_t subscriber, bool noAck) {
  // Any code other than the read and the write builds a zeroing command, so a caller passing a
  // different code gets no error here.
  switch (code) {
    case ReadMemCmd::kCode: return addressedCmd<ReadMemCmd>(msg, address, bytes, subscriber, noAck);
    case WriteMemCmd::kCode: return addressedCmd<WriteMemCmd>(msg, address, bytes, subscriber, noAck);
    default: return addressedCmd<WriteMemZeroCmd>(msg, address, bytes, subscriber, noAck);
  }
}

// Builds the record that ties a sent command to its return: where the data go, what the return
// must look like, and which accessor to count it off. All checks come before a spare is unlinked
// or memory taken, so a refusal leaves nothing to undo. The caller gets null then, after the error
// is reported, and must not send.
C14AccVi_Chunk* C14AccVi_Chunk::make(Address address, uint8_t* buffer, uint32_t bytes, C14AccVi* owner,
                                     const uint8_t* expectedRtn, bool tolerant, const uint8_t* sent) {
  if (sent == nullptr) {
    sliceError(errorLine(__LINE__) << "Must have sent something!\n");
    return nullptr;
  }
  Message out(sent, kMaxMsg);
  // The length comes from the command table, not from the caller. Payload that follows the fixed
  // part is not kept in the chunk, so error texts show the command without it.
  uint32_t fixed = c14_cmd_code_info[out.cmdCode()].fixedLength;
  if (fixed > kMaxMsg) {
    sliceError(errorLine(__LINE__) << "Sending message too big for buffer.\n");
    return nullptr;
  }
  uint32_t expected = 0;
  // The mask selects the bits of the return's first word that cbGenericRtn compares. It stays 0
  // without an expected return, and then any return passes.
  uint32_t mask = 0;
  if (expectedRtn != nullptr) {
    Message rtn(expectedRtn, 4);
    expected = rtn.word(0);
    // Bits 21 to 27 hold the command code and bits 16 to 20 the status. A zero expected code
    // leaves the code unchecked, and a tolerant caller leaves the status unchecked.
    if (rtn.cmdCode() != 0) mask |= 0x0FE00000;
    if (!tolerant) mask |= 0x001F0000;
    // Bits 12 to 15 are compared only when the caller expects some of them set, which is accepted
    // only for a return type the table marks as multiRtn.
    if ((expected & 0xF000) != 0) {
      if (!c14_cmd_code_info[rtn.cmdCode()].multiRtn) {
        sliceError(errorLine(__LINE__) << "ackResp# bits exist only in MultiResp Return messages.\n");
        return nullptr;
      }
      mask |= 0xE000 | 0x1000;
    }
  }
  // Chunks are recycled through a list kept by their accessor, so steady traffic takes no arena
  // memory once enough spares exist. A chunk without an owner is allocated and freed each time.
  C14AccVi_Chunk* spare = owner != nullptr ? owner->spares_ : nullptr;
  void* place = spare;
  if (spare != nullptr) {
    owner->spares_ = spare->nextSpare;
  } else {
    place = ose::arena::alloc(sizeof(C14AccVi_Chunk));
  }
  if (place == nullptr) {
    sliceError(errorLine(__LINE__) << "No memory for an accessor chunk\n");
    return nullptr;
  }
  // Only the bytes sent are copied: the copy is read no further.
  auto* chunk = new (place) C14AccVi_Chunk;
  chunk->address = address;
  chunk->buffer = buffer;
  chunk->bytes = bytes;
  chunk->owner = owner;
  chunk->expected = expected;
  chunk->mask = mask;
  std::memcpy(chunk->msg, sent, fixed);
  chunk->msgBytes = fixed;
  chunk->nextSpare = nullptr;
  return chunk;
}

void C14AccVi_Chunk::destroy(C14AccVi_Chunk* chunk) {
  // A chunk with an owner is neither destroyed nor freed here. It goes to the head of the owner's
  // spares, where the next make() picks it up first. Its contents may be overwritten from then on,
  // so no pointer to it may be used after this call.
  if (chunk->owner != nullptr) {
    chunk->nextSpare = chunk->owner->spares_;
    chunk->owner->spares_ = chunk;
    return;
  }
  chunk->~C14AccVi_Chunk();
  ose::arena::free(chunk);
}

// The arena's generation is noted so that the destructor can tell whether the spares' memory still
// belongs to the same arena.
C14AccVi::C14AccVi(C14Vi* vi) : vi_(vi), sliceGeneration_(ose::arena::slice_generation()) {}

C14AccVi::~C14AccVi() {
  // An accessor that outlived its kernel's arena has nothing left to give back.
  if (ose::arena::slice_generation() != sliceGeneration_) return;
  while (spares_ != nullptr) {
    C14AccVi_Chunk* chunk = spares_;
    // The link lives inside the chunk, so it is read before the chunk is freed.
    spares_ = chunk->nextSpare;
    chunk->~C14AccVi_Chunk();
    ose::arena::free(chunk);
  }
}

// ---------------------------------------------------------------------------
// Waiting

bool C14AccVi::timedOut(bool tolerant, uint32_t& startTick) {
  // Tells waitForReturn whether to give up. True means the wait has failed and the error is
  // reported; false means go on, either because time is left or because one missing return has
  // been forgiven.
  uint32_t now = ose::get_ticks();
  // Zero in startTick means the clock has not been started, so a tick count of 0 is stored as 1.
  // The first call only starts the clock.
  if (startTick == 0) {
    startTick = now == 0 ? 1 : now;
    return false;
  }
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x00000010
  // it gives 32.
  if (now - startTick <= kTimeoutTicks) return false;
  uint32_t cmpError = C14Sys::pciReadLong(kCmpError);
  // lastChunk_ is null when the latest chunk has already been retired, and the report then shows
  // an empty message.
  Message last(lastChunk_ != nullptr ? lastChunk_->msg : nullptr, lastChunk_ != nullptr ? lastChunk_->msgBytes : 0);
  oOut << "Last chunk sent out this msg:\n\t" << last << "\n";
  c14HandleOut(oOut);
  // Tolerance holds only while the low 20 bits of the error register are clear. Otherwise the
  // timeout counts as an error even for a tolerant caller.
  if (!tolerant || (cmpError & 0xFFFFF) != 0) {
    sliceError(errorLine(__LINE__) << "Timeout in waitForDone: " << last << "\n\tinFlight=" << oDec << inFlight_ << oHex
                                   << "\n\tCmpError=" << R_CmpError(cmpError).dump(" ") << "\n");
    return true;
  }
  utilLine(__FILE__, __LINE__, "C14Acc", 0) << "%Warning: Timeout in waitForDone, ignoring: " << last << "\n";
  c14HandleSliceWarn(oOut);
  // Counts the missing return as received so that the loop in waitForReturn can end. startTick is
  // left alone, so if more are missing, each later check forgives another one without a new
  // ten-second wait.
  if (inFlight_ > 0) --inFlight_;
  return false;
}

void C14AccVi::waitForReturn(int added, bool tolerant) {
  // The command about to be sent is counted before it goes out, so a caller whose send fails must
  // take one off again. With added = 1 the wait ends once at most kMaxInFlight are outstanding,
  // the new one included; with added = 0 it ends only when none is left. Callbacks run from
  // respCall() bring the count down through retire().
  inFlight_ += added;
  int limit = added != 0 ? kMaxInFlight : 0;
  int seen = inFlight_;
  uint32_t rounds = 0;
  uint32_t startTick = 0;
  while (inFlight_ > limit) {
    // A return taken lets the wait go on at once: it yields to the module's
    // other processes after every few returns so taken (a yield reads the
    // clock, which costs more than the model's read of 2 KB), and on every
    // round that found none.
    if (vi_->respCall() && ++returnsUnyielded_ < kReturnsPerYield) continue;
    returnsUnyielded_ = 0;
    C14Sys::poll();
    // A changed count is progress and restarts the count of idle rounds. startTick is kept, so the
    // time limit runs from the first clock check of this wait, not from the latest return.
    if (inFlight_ != seen) {
      seen = inFlight_;
      rounds = 0;
      continue;
    }
    if (++rounds <= kRoundsPerCheck) continue;
    rounds = 0;
    if (timedOut(tolerant, startTick)) {
      // Only when the process survives the error: nothing will come back.
      inFlight_ = limit;
      return;
    }
  }
}

void C14AccVi::sendWaited(C14AccVi_Chunk* chunk, C14RespCallback callback, const uint8_t* cmd, uint32_t cmdBytes) {
  // Set before the wait, so a timeout while waiting for room already names this command. The chunk
  // belongs to this method from here on: its callback retires it, or the failure path below
  // recycles it.
  lastChunk_ = chunk;
  waitForReturn(1, false);
  uint32_t fixed = c14_cmd_code_info[Message(cmd, 4).cmdCode()].fixedLength;
  // The table's fixed length divides the command: with a fixed part of 16 bytes and cmdBytes of
  // 40, the remaining 24 go as extra data. A command no longer than its fixed part passes null and
  // 0.
  const uint8_t* extra = cmdBytes > fixed ? cmd + fixed : nullptr;
  if (vi_->cmdSendGuts(cmd, fixed, callback, nullptr, extra, cmdBytes > fixed ? cmdBytes - fixed : 0, 0, chunk) != 0) {
    // A nonzero result means that no callback will come for this chunk, so the count taken by
    // waitForReturn is given back here. lastChunk_ is cleared before the chunk is recycled, as it
    // would otherwise point at a spare.
    --inFlight_;
    if (lastChunk_ == chunk) lastChunk_ = nullptr;
    C14AccVi_Chunk::destroy(chunk);
  }
}

void C14AccVi::retire(C14Vi* vi, C14AccVi_Chunk* chunk, const C14RespWrap* resp) {
  // The common end of every return matched to a chunk. The count can already be zero if timedOut()
  // forgave this return and it arrived late, so it is reported instead of going negative.
  if (inFlight_ == 0) {
    sliceError(errorLine(__LINE__) << "In flight underflow\n");
  } else {
    --inFlight_;
  }
  // The response is given back only now, since the callbacks read the return's data and print it
  // up to this point.
  vi->respDestroy(resp);
  if (lastChunk_ == chunk) lastChunk_ = nullptr;
  C14AccVi_Chunk::destroy(chunk);
}

// ---------------------------------------------------------------------------
// Callbacks: the user handle is the chunk.

void C14AccVi::cbReadWrite(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  auto* chunk = static_cast<C14AccVi_Chunk*>(userHandle);
  // Serves reads, writes and zeroing alike, told apart by the return code. The chunk's buffer is
  // set only for inline reads; for DMA reads, writes and zeroing it is null and there is nothing
  // to copy.
  const uint32_t code = resp->returnCode();
  if (code != C14CmdCode::RDMEMR && code != C14CmdCode::WRMEMR && code != C14CmdCode::WRMEMZR) {
    sliceError(errorLine(__LINE__) << "Unexpected Callback " << recordMessage(resp) << "\n");
    return vi->respDestroy(resp);
  }
  // Without an owner there is no accessor whose count could be lowered, so only the response is
  // given back.
  if (chunk == nullptr || chunk->owner == nullptr) {
    sliceError(errorLine(__LINE__) << "Null this\n");
    return vi->respDestroy(resp);
  }
  C14AccVi* self = chunk->owner;
  if (resp->status() != 0) {
    // A failed read under nonFatal_ hands back zeros in place of an error. This reaches inline
    // reads only, because a DMA read keeps no buffer in its chunk.
    if (code == C14CmdCode::RDMEMR && self->nonFatal_) {
      if (chunk->buffer != nullptr) std::memset(chunk->buffer, 0, chunk->bytes);
    } else {
      oOut << "Last chunk sent out this msg:\n\t" << Message(chunk->msg, chunk->msgBytes) << "\n";
      c14HandleOut(oOut);
      sliceError(errorLine(__LINE__) << "VI returned bad status " << recordMessage(resp) << "\n");
    }
  } else if (chunk->buffer != nullptr) {
    // Inline data follow the return's header, within the record.
    std::memcpy(chunk->buffer, resp->msg + kRtnData, std::min(chunk->bytes, resp->length - kRtnData));
  }
  // Failed transfers are retired too; otherwise the waiting caller would run into its timeout.
  self->retire(vi, chunk, resp);
}

void C14AccVi::cbGenericRtn(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  auto* chunk = static_cast<C14AccVi_Chunk*>(userHandle);
  if (chunk == nullptr || chunk->owner == nullptr) {
    sliceError(errorLine(__LINE__) << "! chunkp->m_accThis\n");
    return vi->respDestroy(resp);
  }
  // Checks a return against the expectation stored by make(), then copies header and payload to
  // the caller's buffer. The buffer is written only when every check passes.
  Message rtn = recordMessage(resp);
  uint32_t w0 = rtn.word(0);
  // A set bit marks a difference. If status 0 is expected and 2 arrives, bit 17 is set here, and
  // it counts unless the caller was tolerant and make() left the status out of the mask.
  uint32_t differs = w0 ^ chunk->expected;
  if (differs & chunk->mask & 0x0FE00000) {
    sliceError(errorLine(__LINE__) << "Unexpected cmd " << rtn << "\n");
  } else if ((w0 & chunk->mask & 0xF000) != (chunk->expected & 0xF000)) {
    sliceError(errorLine(__LINE__) << "Unexpected ackResp " << rtn << "\n");
  } else if (differs & chunk->mask & 0x001F0000) {
    sliceError(errorLine(__LINE__) << "Unexpected stat " << rtn << "\n");
  } else if (chunk->bytes != 0) {
    const C14CmdCodeEntry& entry = c14_cmd_code_info[rtn.cmdCode()];
    uint32_t hdr = entry.fixedLength;
    // The payload length is taken from the return but capped so that header and payload stay
    // within kMaxMsg. Types without variable length count as having no payload.
    uint32_t payload =
        entry.varLength && hdr <= C14AccVi_Chunk::kMaxMsg ? std::min(rtn.length(), C14AccVi_Chunk::kMaxMsg - hdr) : 0;
    // A usable header is at least three words and a whole number of words.
    if (hdr < 12 || hdr % 4 != 0) {
      sliceError(errorLine(__LINE__) << "hdrSize < 12 || hdrSize % sizeof(uint32_t) != 0\n");
    } else if (chunk->bytes < hdr + payload) {
      sliceError(errorLine(__LINE__) << "GenericRtn buf size=" << oDec << chunk->bytes << " is too small for hdrSize="
                                     << hdr << " + simpPayldSize=" << payload << oHex << "\n");
    } else {
      // The copy is also limited to the bytes the record really holds, in case the stated length
      // is larger.
      std::memcpy(chunk->buffer, rtn.bytes(), std::min(hdr + payload, rtn.size()));
    }
  }
  // Reached after a mismatch as well, so that the sender's wait ends at once and does not time
  // out.
  chunk->owner->retire(vi, chunk, resp);
}

void C14AccVi::cbAccTcb(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  auto* chunk = static_cast<C14AccVi_Chunk*>(userHandle);
  // Shared by accTcbFlush and accWakeMeUp, whose returns carry no data the callers want: only the
  // code and the status are looked at.
  Message rtn = recordMessage(resp);
  if (rtn.cmdCode() != C14CmdCode::ACCTCBR && rtn.cmdCode() != C14CmdCode::WMUR) {
    sliceError(errorLine(__LINE__) << "Unexpected Callback " << rtn << "\n");
    return vi->respDestroy(resp);
  }
  if (chunk == nullptr || chunk->owner == nullptr) {
    sliceError(errorLine(__LINE__) << "Null this\n");
    return vi->respDestroy(resp);
  }
  // 19: the session was no longer in a state to flush; nothing to do.
  if (rtn.stat() != 0 && rtn.stat() != 19) sliceError(errorLine(__LINE__) << "VI returned bad status " << rtn << "\n");
  chunk->owner->retire(vi, chunk, resp);
}

// ---------------------------------------------------------------------------
// Reads, writes, zeroing

void C14AccVi::readChunk(Address address, uint8_t* buffer, uint32_t bytes, uint32_t subscriber) {
  // The command has eight bits for the subscriber. readManyTimes passes its pass number here, so
  // at most 256 passes can be made in one call.
  if (subscriber >= 256) return sliceError(errorLine(__LINE__) << "subscr >= Subscr::MAX\n");
  uint8_t msg[kMsgBytes];
  memCmd(msg, C14CmdCode::RDMEMC, address, bytes, subscriber, false);
  // Up to kInlineRead bytes come back inside the return, and cbReadWrite copies them to the
  // buffer. A longer read goes straight into the buffer by DMA, so the chunk gets a null buffer
  // and the callback copies nothing.
  bool inlineRead = bytes <= kInlineRead;
  C14AccVi_Chunk* chunk =
      C14AccVi_Chunk::make(address, inlineRead ? buffer : nullptr, bytes, this, nullptr, false, msg);
  if (chunk == nullptr) return;
  // The memory must be registered before a DMA command that names it is sent.
  if (!inlineRead) vi_->registerMem(buffer, bytes);
  lastChunk_ = chunk;
  waitForReturn(1, false);
  int sent = inlineRead ? vi_->cmdSendGuts(msg, kMsgBytes, cbReadWrite, nullptr, nullptr, 0, 0, chunk)
                        : vi_->cmdSendGuts(msg, kMsgBytes, cbReadWrite, nullptr, buffer, bytes, C14Vi::kRDma, chunk);
  // Nothing was sent, so no callback will retire the chunk: the count, lastChunk_ and the chunk
  // are restored by hand.
  if (sent != 0) {
    --inFlight_;
    lastChunk_ = nullptr;
    C14AccVi_Chunk::destroy(chunk);
  }
}

void C14AccVi::readManyTimes(Address address, uint8_t* buffer, uint32_t bytes, uint32_t count) {
  // smallReads forces pieces that come back inline. With bytes = 2 * piece + 4, each pass makes
  // three reads, the last of 4 bytes.
  uint32_t piece = smallReads ? kInlineRead : kReadPiece;
  for (uint32_t pass = 0; pass < count; ++pass)
    for (uint32_t done = 0; done < bytes; done += piece)
      readChunk(address + done, buffer + done, std::min(piece, bytes - done), pass);
  // Returns come in while later pieces are still being sent, so the buffer is complete only after
  // this wait.
  waitForReturn(0, false);
}

void C14AccVi::readNonFatal(Address address, uint8_t* buffer, uint32_t bytes, bool nonFatal) {
  // The flag belongs to the accessor, not to a single read. It can be cleared below because
  // readManyTimes returns only after its returns have been handled.
  nonFatal_ = nonFatal;
  readManyTimes(address, buffer, bytes, 1);
  nonFatal_ = false;
}

void C14AccVi::readNoWait(Address address, uint8_t* buffer, uint32_t bytes) {
  // These reads may use DMA and outlast the call, so a buffer that DMA cannot reach is refused
  // before anything is sent.
  if (buffer == nullptr || bytes == 0 || cantDmaPtr(buffer)) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid buffer readNoWait(destp=0x%08x, bytes=0x%x)\n",
                  unsigned(uintptr_t(buffer)), bytes);
    return sliceError(errorLine(__LINE__) << text);
  }
  // Earlier reads are finished first, so those in flight afterwards belong to this call. The
  // buffer must stay valid until a later wait has collected them.
  waitForRead();
  // smallReads has no effect here. The call may still block inside readChunk when kMaxInFlight
  // commands are outstanding.
  for (uint32_t done = 0; done < bytes; done += kReadPiece)
    readChunk(address + done, buffer + done, std::min(kReadPiece, bytes - done), 0);
}

void C14AccVi::writeChunk(Address address, const uint8_t* buffer, uint32_t bytes) {
  uint8_t msg[kMsgBytes];
  // Data that fit into one message behind the 16-byte command travel with it, unacknowledged. Such
  // a write has no chunk and is not counted in inFlight_.
  if (bytes <= C14AccVi_Chunk::kMaxMsg - kMsgBytes) {
    memCmd(msg, C14CmdCode::WRMEMC, address, bytes, 0, true);
    vi_->cmdSendGuts(msg, kMsgBytes, nullptr, nullptr, buffer, bytes, 0, nullptr);
    return;
  }
  memCmd(msg, C14CmdCode::WRMEMC, address, bytes, 0, false);
  // The chunk serves only to match the acknowledgement, so its buffer is null. The chip fetches
  // the data by DMA, and the caller's buffer must stay unchanged until that acknowledgement is in.
  C14AccVi_Chunk* chunk = C14AccVi_Chunk::make(address, nullptr, bytes, this, nullptr, false, msg);
  if (chunk == nullptr) return;
  vi_->registerMem(buffer, bytes);
  lastChunk_ = chunk;
  waitForReturn(1, false);
  if (vi_->cmdSendGuts(msg, kMsgBytes, cbReadWrite, nullptr, buffer, bytes, C14Vi::kCDma, chunk) != 0) {
    --inFlight_;
    lastChunk_ = nullptr;
    C14AccVi_Chunk::destroy(chunk);
  }
}

void C14AccVi::write(Address address, const uint8_t* buffer, uint32_t bytes) {
  if (bytes > kMaxWrite)
    return sliceError(errorLine(__LINE__) << "AccVi only supports lengths<=4KB: to " << C14AddrText(address) << "\n");
  if (vi_ == nullptr) return sliceError(errorLine(__LINE__) << "NULL?\n");
  // Short writes are cut into kInlineRead pieces; from 256 bytes up, the whole range goes as one
  // command.
  if (bytes < 256) {
    for (uint32_t done = 0; done < bytes; done += kInlineRead)
      writeChunk(address + done, buffer + done, std::min(kInlineRead, bytes - done));
  } else {
    writeChunk(address, buffer, bytes);
  }
  // Waits for acknowledged commands, earlier ones included. Pieces sent without acknowledgement
  // add nothing to the count, so this does not wait for them.
  waitForReturn(0, false);
}

void C14AccVi::writeZero(Address address, uint32_t bytes) {
  for (uint32_t done = 0; done < bytes;) {
    // The last piece is shortened to what remains, so nothing past the range is cleared.
    uint32_t piece = std::min(kZeroPiece, bytes - done);
    uint8_t msg[kMsgBytes];
    // Every fourth piece is acknowledged, so the zeroing cannot run far
    // ahead of the chip.
    if (++zeroBurst_ >= 4 && bytes - done >= 256) {
      // The count lives in the accessor and carries over between calls. Three pieces go
      // unacknowledged and the fourth asks for a return if at least 256 bytes remain. With less
      // left the count is not reset, so the next piece with enough remaining, perhaps in a later
      // call, is the acknowledged one.
      zeroBurst_ = 0;
      memCmd(msg, C14CmdCode::WRMEMZC, address + done, piece, 0, false);
      C14AccVi_Chunk* chunk = C14AccVi_Chunk::make(address + done, nullptr, piece, this, nullptr, false, msg);
      if (chunk == nullptr) return;
      lastChunk_ = chunk;
      waitForReturn(1, false);
      if (vi_->cmdSendGuts(msg, kMsgBytes, cbReadWrite, nullptr, nullptr, 0, 0, chunk) != 0) {
        --inFlight_;
        lastChunk_ = nullptr;
        C14AccVi_Chunk::destroy(chunk);
      }
    } else {
      memCmd(msg, C14CmdCode::WRMEMZC, address + done, piece, 0, true);
      vi_->cmdSendGuts(msg, kMsgBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
    }
    done += piece;
  }
  // Only the acknowledged pieces are in flight, so a short range may have nothing to wait for
  // here.
  waitForReturn(0, false);
}

void C14AccVi::accSendWait1Rtn(const uint8_t* cmd, uint32_t cmdBytes, uint8_t* rtn, uint32_t rtnBytes,
                               const uint8_t* expected, bool tolerant) {
  Message sent(cmd, cmdBytes);
  // cbGenericRtn refuses headers under 12 bytes and copies at most kMaxMsg, so a buffer outside
  // this range is turned down before sending.
  if (rtnBytes < 12 || rtnBytes > C14AccVi_Chunk::kMaxMsg)
    return sliceError(errorLine(__LINE__)
                      << "Bad rtnBytes=" << oDec << rtnBytes << oHex << " for msg " << sent << "\n");
  uint32_t fixed = c14_cmd_code_info[sent.cmdCode()].fixedLength;
  if (cmdBytes < fixed || cmdBytes > C14AccVi_Chunk::kMaxMsg)
    return sliceError(errorLine(__LINE__)
                      << "Bad cmdBytes=" << oDec << cmdBytes << oHex << " for msg " << sent << "\n");
  // The command's first word merely fills the chunk's address field. The chunk carries the
  // caller's buffer, which cbGenericRtn fills from the return.
  C14AccVi_Chunk* chunk = C14AccVi_Chunk::make(sent.word(0), rtn, rtnBytes, this, expected, tolerant, cmd);
  if (chunk == nullptr) return;
  // If the return never comes or fails its checks, the caller finds zeros here and not stale data.
  std::memset(rtn, 0, rtnBytes);
  // Everything sent earlier is collected first, so the final wait concerns this command alone.
  waitForReturn(0, false);
  nonFatal_ = tolerant;
  sendWaited(chunk, cbGenericRtn, cmd, cmdBytes);
  // This wait is tolerant whatever the caller asked for: a missing return is only warned about
  // while the error register's low 20 bits are clear. The caller's own tolerant setting governs
  // the status check.
  waitForReturn(0, true);
  nonFatal_ = false;
}

void C14AccVi::accSendNoRtn(const uint8_t* cmd, uint32_t cmdBytes) {
  Message sent(cmd, cmdBytes);
  // The command goes out with no callback and no chunk, so nothing here could take in a return.
  if (!sent.noAck()) return sliceError(errorLine(__LINE__) << "cmd.noAck must be set for accSendNoRtn().\n");
  uint32_t fixed = c14_cmd_code_info[sent.cmdCode()].fixedLength;
  if (cmdBytes < fixed || cmdBytes > C14AccVi_Chunk::kMaxMsg)
    return sliceError(errorLine(__LINE__)
                      << "Bad cmdBytes=" << oDec << cmdBytes << oHex << " for msg " << sent << "\n");
  // Earlier commands are completed before this one leaves. Nothing is waited for afterwards, so
  // returning does not mean that the chip has acted on it.
  waitForReturn(0, false);
  vi_->cmdSendGuts(cmd, fixed, nullptr, nullptr, cmdBytes > fixed ? cmd + fixed : nullptr, cmdBytes - fixed, 0,
                   nullptr);
}

void C14AccVi::accTcbFlush(uint32_t sessionId) {
  // Words not set below stay zero. Of the session number only the low 20 bits go into the command:
  // 0x123456 is sent as 0x23456.
  uint8_t msg[28] = {};
  ose::put32(msg, 0, c14Word0(C14ChipNum::TTE, C14CmdCode::ACCTCBC, 0, 0));
  ose::put32(msg, 8, sessionId & 0xFFFFF);
  // There is no buffer and no expected return, as cbAccTcb does its own checks on code and status.
  C14AccVi_Chunk* chunk = C14AccVi_Chunk::make(sessionId, nullptr, 0, this, nullptr, false, msg);
  if (chunk == nullptr) return;
  waitForReturn(0, false);
  sendWaited(chunk, cbAccTcb, msg, sizeof msg);
  waitForReturn(0, true);
}

void C14AccVi::accWakeMeUp(Subscr subscriber, bool scrubMode) {
  uint8_t msg[16] = {};
  // Bit 10 is set in every wake-up and bit 8 only for scrubbing, with the subscriber's low eight
  // bits beneath them: subscriber 5 gives 0x405, or 0x505 with scrubMode.
  ose::put32(
      msg, 0,
      c14Word0(C14ChipNum::SRP, C14CmdCode::WMUC, 0, 1u << 10 | (scrubMode ? 1u << 8 : 0) | (subscriber & 0xFF)));
  C14AccVi_Chunk* chunk = C14AccVi_Chunk::make(subscriber, nullptr, 0, this, nullptr, false, msg);
  if (chunk == nullptr) return;
  waitForReturn(0, false);
  sendWaited(chunk, cbAccTcb, msg, sizeof msg);
  waitForReturn(0, true);
}

// ---------------------------------------------------------------------------
// C14Acc

C14Acc::C14Acc(int magic) {
  // Neither accepted value creates a VI accessor. Such an object reaches PCI addresses through
  // C14Sys, while calls that need a VI report an error.
  if (magic == kDirect) {
    direct_ = true;
  } else if (magic != kNoVi) {
    sliceError(errorLine(__LINE__) << "Bad call to C14Acc creator\n");
  }
}

C14Acc::C14Acc(C14Vi* vi) {
  if (vi == nullptr) {
    sliceError(errorLine(__LINE__) << "Need non-null VI\n");
    return;
  }
  // This object owns the accessor and deletes it in its destructor, which also returns the spare
  // chunks. The VI itself is only referred to.
  accVi_ = new C14AccVi(vi);
}

C14Acc::C14Acc(C14Agent* agent) { setAgent(agent); }

C14Acc::~C14Acc() { delete accVi_; }

void C14Acc::setAgent(C14Agent* agent) {
  // A null agent is accepted silently and changes nothing.
  if (agent != nullptr) sliceError(errorLine(__LINE__) << "Agents are a simulator, not host feature\n");
}

bool C14Acc::setDirect(bool direct) {
  // The old setting is returned so that a caller can switch the mode for a while and put it back.
  bool previous = direct_;
  direct_ = direct;
  return previous;
}

C14Vi* C14Acc::vip() const { return accVi_ != nullptr ? accVi_->vi() : nullptr; }

uint32_t C14Acc::readLong(Address address) {
  // Cleared first, so a read that stores nothing yields 0.
  uint8_t bytes[4] = {};
  read(address, bytes, 4);
  return ose::get32(bytes, 0);
}

void C14Acc::writeLong(Address address, uint32_t value, int, bool) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, value);
  write(address, bytes, 4);
}

void C14Acc::readNonFatal(Address address, void* buffer, uint32_t bytes, bool nonFatal) {
  // The address picks the path: host memory is refused, PCI space goes through C14Sys without
  // needing a VI, and the rest needs the accessor. nonFatal matters only on that last path.
  if (isHost(address)) return sliceError(errorLine(__LINE__) << "Not implemented " << C14AddrText(address) << "\n");
  if (isPci(address)) return C14Sys::pciRead(address, buffer, bytes);
  if (accVi_ == nullptr)
    return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before read(non-PCI-address).\n");
  accVi_->readNonFatal(address, static_cast<uint8_t*>(buffer), bytes, nonFatal);
}

namespace {

// "Invalid <operation>(src_addr=0x..).\n" for an address below the chips.
bool belowChips(const char* operation, Address address) {
  // The limit is the start of PCI space, so PCI addresses pass and, unlike in readNonFatal, go on
  // to the VI accessor.
  if (address >= 0x0080000000ull) return false;
  char text[96];
  std::snprintf(text, sizeof text, "Invalid %s(src_addr=0x%02x%08x).\n", operation, highByte(address),
                unsigned(address));
  sliceError(errorLine(__LINE__) << text);
  return true;
}

}  // namespace

void C14Acc::readNoWait(Address address, void* buffer, uint32_t bytes) {
  if (belowChips("readNoWait", address)) return;
  if (accVi_ == nullptr)
    return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before readNoWait(src_addr).\n");
  accVi_->readNoWait(address, static_cast<uint8_t*>(buffer), bytes);
}

void C14Acc::waitForRead(Address address, void*, uint32_t) {
  // The address is only checked for validity. It does not select a read, and the buffer and length
  // are ignored.
  if (belowChips("waitForRead", address)) return;
  if (accVi_ == nullptr) return sliceError(errorLine(__LINE__) << "! m_accVip\n");
  accVi_->waitForRead();
}

void C14Acc::write(Address address, const void* buffer, uint32_t bytes, int, bool) {
  // Follows the same three-way choice as readNonFatal. On the VI path the accessor also limits the
  // length to kMaxWrite.
  if (isHost(address)) return sliceError(errorLine(__LINE__) << "Not implemented " << C14AddrText(address) << "\n");
  if (isPci(address)) return C14Sys::pciWrite(address, buffer, bytes);
  if (accVi_ == nullptr)
    return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before write(non-PCI-address).\n");
  accVi_->write(address, static_cast<const uint8_t*>(buffer), bytes);
}

void C14Acc::writeZero(Address address, uint32_t bytes, int, bool) {
  if (!direct_ && bytes >= 256 && C14Sys::debug() >= 1) {
    oOut << "writeZero(" << C14AddrText(address) << " " << oDec << bytes << oHex << ") using direct write\n";
    c14HandleOut(oOut);
  }
  if (address < 0x0080000000ull) {
    char text[96];
    std::snprintf(text, sizeof text, "writeZero() to host memory (addr=0x%02x%08x) not implemented!\n",
                  highByte(address), unsigned(address));
    return sliceError(errorLine(__LINE__) << text);
  }
  // Unlike write(), zeroing works without an accessor: chip addresses then take the PCI path too.
  if (isPci(address) || accVi_ == nullptr) return C14Sys::pciWriteZero(address, bytes);
  accVi_->writeZero(address, bytes);
}

void C14Acc::accSendWait1Rtn(const uint8_t* cmd, uint32_t cmdBytes, uint8_t* rtn, uint32_t rtnBytes,
                             const uint8_t* expected, bool tolerant) {
  if (accVi_ == nullptr) return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before accSendXx()\n");
  accVi_->accSendWait1Rtn(cmd, cmdBytes, rtn, rtnBytes, expected, tolerant);
}

void C14Acc::accSendNoRtn(const uint8_t* cmd, uint32_t cmdBytes) {
  if (accVi_ == nullptr) return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before accSendXx()\n");
  accVi_->accSendNoRtn(cmd, cmdBytes);
}

void C14Acc::accTcbFlush(uint32_t sessionId) {
  if (accVi_ == nullptr) return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before accTcbFlush()\n");
  accVi_->accTcbFlush(sessionId);
}

void C14Acc::accWakeMeUp(Subscr subscriber, bool scrubMode) {
  if (accVi_ == nullptr) return sliceError(errorLine(__LINE__) << "Call setVi(C14Vi* vip) before accWakeMeUp()\n");
  accVi_->accWakeMeUp(subscriber, scrubMode);
}

namespace {
// One observer serves all C14Acc objects; null means none is set.
C14Acc::MemInfoObserver g_memInfoObserver = nullptr;
}  // namespace

void C14Acc::memInfo(Address address, uint32_t bytes, const char* name) {
  // C14Sys is told first, so its record is made before the observer runs.
  C14Sys::directInfo(address, bytes, name);
  if (g_memInfoObserver != nullptr) g_memInfoObserver(address, bytes, name);
}

C14Acc::MemInfoObserver C14Acc::setMemInfoObserver(MemInfoObserver observer) {
  // The former observer is handed back so that a caller can restore it later. Passing null turns
  // observation off.
  MemInfoObserver previous = g_memInfoObserver;
  g_memInfoObserver = observer;
  return previous;
}

}  // namespace duza
