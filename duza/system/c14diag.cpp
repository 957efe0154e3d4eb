// The DMA coherency test and the memory test.
#include "duza/system/c14diag.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "duza/system/c14acc.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

// Tests card memory over a VI in two ways, with commands whose completions arrive as callbacks.
// C14DiagDma sends one DMA at a time, waits for it, and compares the host's line with what the
// order of memory, cache and DMA writes should leave. C14DiagMem keeps several bursts in flight:
// poll sends them, and the callbacks compare data and release chunks while its user serves the
// VI's ring. Its walk through writes, reads and ECC checks is held in an address state copied into
// each chunk, from which expected data can be made again.
constexpr uint32_t kMsgBytes = 16;
constexpr uint32_t kInlineWrite = 28;  // shorter writes travel inside the command
constexpr uint32_t kInlineRead = 32;   // shorter reads come back inside the response
constexpr uint32_t kRounds = 1000000;
constexpr uint32_t kCaptureWord = 0xBADDEED1;

duzaOstringstream& msgLine(int at, const char* unit) { return utilLine(__FILE__, at, unit, 0); }
void error(int at, const char* unit, const char* text) { c14HandleSliceError(msgLine(at, unit) << "%Error: " << text); }
// resp->length also counts the bytes before kMsgOffset, so they are taken off to get the length of
// the message itself.
Message messageOf(const C14RespWrap* resp) {
  return Message(resp->msg + C14RespWrap::kMsgOffset, resp->length - C14RespWrap::kMsgOffset);
}
void errorWith(int at, const char* unit, const char* text, const C14RespWrap* resp) {
  c14HandleSliceError(msgLine(at, unit) << "%Error: " << text << messageOf(resp) << "\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// DMA coherency

C14DiagDma::C14DiagDma(C14Vi* vi, Address testAddress, uint32_t patterns, int debug, C14Rand* random)
    : debug_(debug),
      vi_(vi),
      patterns_(patterns),
      testAddress_(testAddress),
      random_(random != nullptr ? random : &C14Random::s_rand) {
  buffer_ = static_cast<uint8_t*>(ose::arena::alloc(kBufferBytes));
  // Adding 128 and rounding down gives an aligned line inside the buffer. With a line of 64 bytes,
  // a buffer at 0x1010 gives 0x1090 and then 0x1080. The mask needs kLine to be a power of two.
  line_ = reinterpret_cast<uint8_t*>((uintptr_t(buffer_) + 128) & ~uintptr_t(kLine - 1));
}

C14DiagDma::~C14DiagDma() { ose::arena::free(buffer_); }

void C14DiagDma::start() {
  if (debug_ >= 1) c14HandleOut(msgLine(__LINE__, "C14DiagDma") << "* Dma Test starting\n");
  if (debug_ >= 2)
    c14HandleOut(msgLine(__LINE__, "C14DiagDma") << "    Cmp Address:  " << C14AddrText(testAddress_) << "\n");
  const bool danger = C14Sys::varLong("dmaDangerously", 1) != 0;
  if (debug_ >= 1) c14HandleOut(msgLine(__LINE__, "C14DiagDma") << "DMA Danger = " << (danger ? 1 : 0) << "\n");
  vi_->dmaDanger = danger;
  if (debug_ >= 1) c14HandleOut(msgLine(__LINE__, "C14DiagDma") << "Preformatting memory regions...\n");
  // Registered before the first pattern, because the line that the DMAs use lies inside this
  // buffer.
  vi_->registerMem(buffer_, kBufferBytes);
  std::memset(buffer_, 0xFF, kBufferBytes);
  // patterns_ itself is counted down, so a second start() runs no further patterns.
  for (; patterns_ > 0; --patterns_) {
    const bool inCache = random_->rand(0, 100) < 90;
    // Only a line that is meant to be in the cache gets dirtied; otherwise both dirty bounds stay
    // 0 and the range is empty.
    const bool dirty = inCache && random_->rand(0, 100) < 90;
    const bool dma = random_->rand(0, 100) < 90;
    const bool dmaRead = random_->rand(0, 100) < 50;
    uint32_t dirtyLo = 0, dirtyHi = 0, dmaLo = 0, dmaHi = 0;
    if (dirty) {
      dirtyLo = random_->rand(0, 64);
      dirtyHi = random_->rand(dirtyLo, 65);
    }
    if (dma) {
      // Both bounds are rounded down to whole words. Draws of 13 and then 15 give 12 and 12, an
      // empty range, for which onePattern sends no DMA write.
      dmaLo = random_->rand(0, 64) & ~3u;
      dmaHi = random_->rand(dmaLo, 65) & ~3u;
    }
    onePattern(line_, inCache, dirtyLo, dirtyHi, dmaLo, dmaHi, dmaRead);
  }
  if (debug_ >= 1)
    c14HandleOut(msgLine(__LINE__, "C14DiagDma") << "* Dma Test complete, dmas=" << oDec << dmas_ << "\n");
}

void C14DiagDma::onePattern(uint8_t* line, bool inCache, uint32_t dirtyLo, uint32_t dirtyHi, uint32_t dmaLo,
                            uint32_t dmaHi, bool dmaRead) {
  uint8_t memory[kLine], cache[kLine], dma[kLine], expected[kLine], readDma[kLine], seen[kLine], errs[kLine];
  uint8_t dirtyMask[kLine], dmaMask[kLine];
  for (uint32_t i = 0; i < kLine; ++i) {
    // The top two bits tell where a byte came from and the low six give its offset: offset 5 is
    // 0x45 in memory, 0x85 in the cache and 0xC5 by DMA. A wrong byte in the printout so names its
    // source.
    memory[i] = uint8_t(i | 0x40);
    cache[i] = uint8_t(i | 0x80);
    dma[i] = uint8_t(i | 0xC0);
    dirtyMask[i] = i >= dirtyLo && i < dirtyHi;
    dmaMask[i] = i >= dmaLo && i < dmaHi;
    // The latest writer wins, in the order of the steps below. With 0-16 dirty and 8-24 written by
    // DMA, offset 4 expects 0x84, offset 10 expects 0xCA and offset 30 expects 0x5E.
    expected[i] = dmaMask[i] ? dma[i] : dirtyMask[i] ? cache[i] : memory[i];
  }
  char pattern[160];
  auto describe = [&](const char* dirtyWord) {
    std::snprintf(pattern, sizeof pattern, "  Pattern ic %d%s%u-%u dmaw %u-%u dmar %d", int(inCache), dirtyWord,
                  unsigned(dirtyLo), unsigned(dirtyHi), unsigned(dmaLo), unsigned(dmaHi), int(dmaRead));
    return pattern;
  };
  // The offset of 2 skips the blanks that indent the pattern text in the error printout.
  if (debug_ >= 8) c14HandleOut(msgLine(__LINE__, "C14DiagDma") << describe(" dir ") + 2 << "\n");
  std::memcpy(line, memory, kLine);
  flushCache(line);
  // Reading one byte after the flush brings the line back into the cache; keeping it in lastRead_
  // gives the load a use.
  if (inCache) lastRead_ = line[0];
  for (uint32_t i = dirtyLo; i < dirtyHi; ++i) line[i] = cache[i];
  if (dmaHi > dmaLo) {
    // The card gets the full line, but only dmaLo to dmaHi is transferred, so a DMA that writes
    // too far shows up as a DMA byte outside its range.
    C14Sys::directWrite(testAddress_, dma, kLine);
    doDmaWrite(testAddress_ + dmaLo, line + dmaLo, dmaHi - dmaLo);
  }
  if (dmaRead) {
    // The card's copy is overwritten with 0x11 first. Otherwise bytes left from the DMA write
    // above could pass for data that the second DMA was meant to bring.
    uint8_t elevens[kLine];
    std::memset(elevens, 0x11, kLine);
    C14Sys::directWrite(testAddress_, elevens, kLine);
    doDmaRead(testAddress_, line, kLine);
    C14Sys::directRead(testAddress_, readDma, kLine);
  }
  std::memcpy(seen, line, kLine);
  bool anyError = false;
  for (uint32_t i = 0; i < kLine; ++i) {
    // The exclusive or leaves exactly the differing bits. readDma is filled only when dmaRead is
    // set and must not be looked at otherwise.
    errs[i] = uint8_t((expected[i] ^ seen[i]) | (dmaRead ? expected[i] ^ readDma[i] : 0));
    anyError = anyError || errs[i] != 0;
  }
  if (anyError) {
    c14HandleSliceWarn(msgLine(__LINE__, "C14DiagDma") << "%Warning: Error in DiagDma pattern\n");
    // Counted once per pattern, however many bytes differ.
    ++errors_;
  }
  if (!anyError && debug_ < 9) return;
  c14HandleOut(msgLine(__LINE__, "C14DiagDma")
               << "Err#" << oDec << errors_ << "/" << dmas_ << describe(" drty ") << "\n");
  c14HandleOut(oOut << "    InCache=" << int(inCache) << "   DmaRead=" << int(dmaRead) << "\n");
  printLine("    WroteMem   = ", memory, nullptr, true);
  printLine("    WroteCache = ", cache, dirtyMask, true);
  printLine("    WroteDMA   = ", dma, dmaMask, true);
  printLine("    Expected   = ", expected, nullptr, true);
  printLine("    ReadDma    = ", readDma, nullptr, dmaRead);
  printLine("    ReadCache  = ", seen, nullptr, true);
  printLine("    *ERRs*     = ", errs, nullptr, true);
}

// Prints nothing when show is false or the mask selects no byte, so the unset ReadDma bytes are
// never read. Bytes outside the mask appear as dashes, which keeps the columns of all the lines
// aligned.
void C14DiagDma::printLine(const char* label, const uint8_t* bytes, const uint8_t* mask, bool show) {
  bool any = false;
  for (uint32_t i = 0; i < kLine; ++i) any = any || (show && (mask == nullptr || mask[i] != 0));
  if (!any) return;
  oOut << label;
  for (uint32_t i = 0; i < kLine; ++i) {
    if (i % 4 == 0) oOut << " ";
    char text[4];
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    oOut << (mask == nullptr || mask[i] != 0 ? text : "--");
  }
  c14HandleOut(oOut << "\n");
}

void C14DiagDma::flushCache(uint8_t* line) {
  // Writes at offsets 126, 254, 510 and so on, two bytes short of each power of two, to push the
  // tested line out of the cache. The first offset already lies behind a 64-byte line, so its
  // contents survive, and the bound keeps the writes within the buffer's first 2 MB.
  for (uint32_t k = 7;; ++k) {
    uint8_t* at = line + (uintptr_t(1) << k) - 2;
    if (at >= buffer_ + 0x200000) return;
    *at = 0xFF;
  }
}

// Write and read are named from the host memory's side: a DMA write into the host is a read
// command to the card, and the other way round in doDmaRead.
void C14DiagDma::doDmaWrite(Address address, uint8_t* host, uint32_t length) {
  send(C14CmdCode::RDMEMC, address, host, length, "sendRead ");
}

void C14DiagDma::doDmaRead(Address address, uint8_t* host, uint32_t length) {
  send(C14CmdCode::WRMEMC, address, host, length, "sendWrite ");
}

void C14DiagDma::send(uint32_t code, Address address, uint8_t* host, uint32_t length, const char* what) {
  ++dmas_;
  // Counted before sending because cbRead takes it off again; if the VI refuses the command no
  // callback is awaited, so the count is taken back here. On success the method returns only after
  // waitForReturn.
  ++inFlight_;
  if (debug_ >= 9)
    c14HandleOut(msgLine(__LINE__, "C14DiagDma")
                 << what << oDec << inFlight_ << " left, at " << C14AddrText(address) << "\n");
  uint8_t msg[kMsgBytes];
  memCmd(msg, code, address, length, 0, false);
  const uint32_t flags = code == C14CmdCode::RDMEMC ? C14Vi::kRDma : C14Vi::kCDma;
  if (vi_->cmdSendGuts(msg, kMsgBytes, cbReadDisp, this, host, length, flags, nullptr) != 0) {
    --inFlight_;
    return;
  }
  waitForReturn();
}

void C14DiagDma::waitForReturn() {
  // The limit is tested before each turn, so the ring is served at most 1000000 times before the
  // timeout is reported. With nothing in flight the loop ends at once.
  for (uint32_t round = 0; inFlight_ > 0; ++round) {
    if (round == kRounds) return error(__LINE__, "C14DiagDma", "Timeout in waitForDone\n");
    vi_->respCall();
    C14Sys::poll();
  }
}

void C14DiagDma::cbReadDisp(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* self = static_cast<C14DiagDma*>(user);
  // The user pointer comes back through the VI as a void pointer, so the magic value is checked
  // before it is used. The response is destroyed on this path too, as cbRead will not see it.
  if (self == nullptr || self->magic_ != kC14DiagMagic) {
    vi->respDestroy(resp);
    return error(__LINE__, "C14DiagDma", "Bad vi userdata\n");
  }
  self->cbRead(vi, resp);
}

void C14DiagDma::cbRead(C14Vi* vi, C14RespWrap* resp) {
  if (inFlight_ == 0) {
    errorWith(__LINE__, "C14DiagDma", "Callback invoked with none in flight\n\t", resp);
  } else if (resp->status() != 0) {
    errorWith(__LINE__, "C14DiagDma", "Bad response status:\n\t", resp);
  }
  // The count drops even after a bad status, or waitForReturn would run into its timeout. The test
  // for 0 keeps an unexpected callback from wrapping it.
  if (inFlight_ > 0) --inFlight_;
  if (debug_ >= 9) c14HandleOut(msgLine(__LINE__, "C14DiagDma") << "cbRead " << oDec << inFlight_ << " left\n");
  vi->respDestroy(resp);
}

// ---------------------------------------------------------------------------
// Memory test

C14DiagMem::C14DiagMem(C14Vi* vi, Address start, uint32_t length) : start_(start), length_(length), vi_(vi) {
  startNs_ = nowNs();
  for (Chunk*& chunk : chunks_) {
    // The chunk is constructed in arena memory, so the destructor has to call ~Chunk itself before
    // it frees the block.
    chunk = new (ose::arena::alloc(sizeof(Chunk))) Chunk;
    chunk->owner = this;
    chunk->buffer = static_cast<uint8_t*>(ose::arena::alloc(Chunk::kBufferBytes));
    vi_->registerMem(chunk->buffer, kMaxBurst);
  }
}

// Chunks and their buffers are the targets of commands under way, so the object has to outlive
// every command still in flight.
C14DiagMem::~C14DiagMem() {
  for (Chunk* chunk : chunks_) {
    ose::arena::free(chunk->buffer);
    chunk->~Chunk();
    ose::arena::free(chunk);
  }
}

double C14DiagMem::nowNs() const { return double(utils::timeFromStartupInUsec()) * 1000.0; }

// A size of 0 is accepted and makes nextLength draw random lengths. A refused size leaves the
// previous one in force.
void C14DiagMem::burstSize(uint32_t bytes) {
  if (bytes > kMaxBurst) {
    c14HandleSliceError(msgLine(__LINE__, "C14DiagMem") << "%Error: burstSize max = " << oHex << kMaxBurst << "\n");
    return;
  }
  if (bytes % 4 != 0) return error(__LINE__, "C14DiagMem", "burstSize must be mod 4\n");
  burst_ = bytes;
}

void C14DiagMem::start() {
  // Rounded up to whole words, since data is made and compared 32 bits at a time: 10 bytes become
  // 12.
  length_ = (length_ + 3) & ~3u;
  if (debug >= 1)
    c14HandleOut(msgLine(__LINE__, "C14DiagMem") << "* Memory Test starting from 0x" << C14AddrText(start_) << "-"
                                                 << C14AddrText(endAddress()) << "\n");
  running_ = true;
  inFlight_ = 0;
  gen_ = AddrState{start_, 0, false, 0, 0};
  startNs_ = nowNs();
}

// gen_.done only says that the last burst was generated. Waiting for inFlight_ to reach 0, after
// an error as well, makes sure that no callback is still due.
bool C14DiagMem::done() const { return inFlight_ == 0 && (gen_.done || (errors_ != 0 && stopAtFirstError)); }

// Each word depends only on the test type, the pattern number and the address, which is what lets
// cbRead rebuild the expected data from a chunk's state.
bool C14DiagMem::fillData(uint8_t* buffer, uint32_t bytes, const AddrState& state) {
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
    const uint32_t low = uint32_t(state.next + i);
    uint32_t word;
    switch (testType) {
      // Mixing in the address exposes cells that answer for one another. Address 0x10 holds
      // 0x55555545 in pattern 0 and the complement, 0xAAAAAABA, in pattern 1, so each bit is
      // tested with both values.
      case 0: word = (state.pattern == 1 ? 0xAAAAAAAA : 0x55555555) ^ low; break;
      case 1: word = 1u << state.pattern; break;
      case 2: word = low; break;
      case 3: word = 0; break;
      default: {
        char text[48];
        std::snprintf(text, sizeof text, "Bad memory test type %u\n", unsigned(testType));
        return error(__LINE__, "C14DiagMem", text), false;
      }
    }
    ose::put32(buffer, i, word);
  }
  return true;
}

// Phase 0 writes the range, phase 1 reads it back, and phases 2 and 3 read ECC status registers.
// The state moves on only when a phase has covered the range, and one pattern is finished after
// phase 3.
void C14DiagMem::advance(AddrState& state, uint32_t bytes) {
  state.next += bytes;
  if (state.next < endAddress()) return;
  switch (state.phase) {
    case 0:
      state.phase = 1;
      state.next = start_;
      return;
    case 1: {
      const C14ChipNum chip = destChip(endAddress());
      // An SMM has two status registers to read and goes through both phases; the other chips go
      // straight to phase 3.
      state.phase = chip == C14ChipNum::SMM || chip == C14ChipNum::SMM2 ? 2 : 3;
      // Leaving next at the end makes a single burst complete each check phase, because the early
      // return above no longer applies.
      state.next = endAddress();
      return;
    }
    case 2: state.phase = 3; return;
    case 3:
      state.phase = 0;
      state.next = start_;
      // Type 0 alternates between two patterns and type 1 walks one bit through 32; the other
      // types have just pattern 0 and are finished after one round.
      state.pattern = testType == 0 ? (state.pattern + 1) % 2 : testType == 1 ? (state.pattern + 1) % 32 : 0;
      // Back at the first pattern: all have run.
      if (state.pattern == 0 && !repeat) state.done = true;
      return;
    default: error(__LINE__, "C14DiagMem", "Bad state\n");
  }
}

// Fills the buffer for the state it is given and then advances that state, so the phase returned
// belongs to the burst just made. poll passes gen_ itself; cbRead passes a copy.
uint32_t C14DiagMem::makeData(uint8_t* buffer, uint32_t bytes, AddrState& state) {
  if (state.done) return error(__LINE__, "C14DiagMem", "makedata requested when already done.\n"), 0;
  if (!fillData(buffer, bytes, state)) return 0;
  const uint32_t phase = state.phase;
  if (debug >= 9)
    c14HandleOut(msgLine(__LINE__, "C14DiagMem")
                 << "ATADDR   " << phase << " " << C14AddrText(state.next) << " && " << state.pattern << "\n");
  advance(state, bytes);
  if (debug >= 9)
    c14HandleOut(msgLine(__LINE__, "C14DiagMem")
                 << "NEXTADDR " << state.phase << " " << C14AddrText(state.next) << " && " << state.pattern << "\n");
  return phase;
}

uint32_t C14DiagMem::nextLength() {
  uint32_t length = burst_;
  // Without a fixed burst, k sets the scale first, so short bursts come up as often as long ones.
  // For k = 6, a draw of 5 out of 16 gives 5 * 4 + 4 = 24 bytes.
  if (length == 0) {
    const uint32_t k = C14Random::s_rand.rand(0, 11) + 1;
    length = C14Random::s_rand.rand(0, (1u << k) / 4) * 4 + 4;
  }
  // In the check phases next is at or beyond the end, and the plain difference could wrap. The 0
  // used instead is raised to 4 below, the size of a status register. Near the end of the range a
  // burst is cut: with 100 bytes left, 2048 becomes 100.
  const Address left = gen_.next < endAddress() ? endAddress() - gen_.next : 0;
  if (length > left) length = uint32_t(left);
  if (length > kMaxBurst) length = kMaxBurst;
  if (length < 4) length = 4;
  return length;
}

// The phase matters only for the SMM chips, where phase 2 selects the first register and phase 3
// the second. An unknown chip gives 0, on which sendTrans refuses to send.
Address C14DiagMem::eccStatusAddress(Address address, uint32_t phase) {
  switch (destChip(address)) {
    case C14ChipNum::CMP: return 0x00D0F00028;
    case C14ChipNum::DLE: return 0x2035000028;
    case C14ChipNum::TTE: return 0x3F44600028;
    case C14ChipNum::SMM:
    case C14ChipNum::SMM2: return phase == 2 ? 0x4000300028 : 0x4000400028;
    case C14ChipNum::SRP: return 0x6F00F00028;
    default:
      c14HandleSliceError(msgLine(__LINE__, "C14DiagMem") << "%Error: Bad chipnum " << C14AddrText(address) << "\n");
      return 0;
  }
}

// Sends until the in-flight limit, the end of the test or a stopping error, and never waits.
// Responses have to be served between the calls, as they are what frees the chunks.
void C14DiagMem::poll() {
  if (!running_) start();
  while (!gen_.done && inFlight_ < kMaxInFlight && !(stopAtFirstError && errors_ != 0)) {
    const uint32_t length = nextLength();
    // A burst of 4 is let through even when the range is shorter, since the check phases need it.
    if (length > length_ && length != 4) {
      c14HandleSliceError(msgLine(__LINE__, "C14DiagMem")
                          << "%Error: bad length math " << C14AddrText(gen_.next) << " " << oHex << length << " ea "
                          << C14AddrText(endAddress()) << " nw " << C14AddrText(gen_.next) << "\n");
      return;
    }
    // The chunk must copy gen_, and address must be taken, before makeData moves gen_ on to the
    // next burst.
    Chunk* chunk = pushTrans(gen_);
    if (chunk == nullptr) return;
    const Address address = gen_.next;
    const uint32_t phase = makeData(chunk->buffer, length, gen_);
    chunk->length = length;
    if (!sendTrans(chunk, phase, address, length)) {
      // No callback will come for a command that was not sent, so the chunk is given back here.
      popTrans(chunk);
      return;
    }
  }
}

bool C14DiagMem::sendTrans(Chunk* chunk, uint32_t phase, Address address, uint32_t length) {
  uint8_t msg[kMsgBytes];
  const char* what = phase == 0 ? "sendWrite " : phase == 1 ? "sendRead " : "sendErrCheckRead ";
  // A check ignores the burst's own address and reads one 32-bit status register instead.
  if (phase >= 2) {
    address = eccStatusAddress(address, phase);
    if (address == 0) return false;
    length = 4;
  }
  if (debug >= 7) {
    duzaOstringstream& out = msgLine(__LINE__, "C14DiagMem") << what << oDec << inFlight_;
    if (phase < 2)
      out << " left, at " << C14AddrText(address) << "+0x" << oHex << length << "\n";
    else
      out << " " << C14AddrText(address) << "\n";
    c14HandleOut(out);
  }
  if (phase == 0) {
    memCmd(msg, C14CmdCode::WRMEMC, address, length, 0, false);
    // A write of 24 bytes goes out with flags 0, one of 28 or more with kCDma. The chunk travels
    // as the handle through which the static callback finds its test.
    return vi_->cmdSendGuts(msg, kMsgBytes, cbWriteDisp, nullptr, chunk->buffer, length,
                            length < kInlineWrite ? 0 : C14Vi::kCDma, chunk) == 0;
  }
  memCmd(msg, C14CmdCode::RDMEMC, address, length, 0, false);
  // A read of 28 bytes returns in the response and needs no host buffer; from 32 bytes on the data
  // goes straight into the chunk's buffer. Status checks never use DMA.
  const bool byDma = phase == 1 && length >= kInlineRead;
  return vi_->cmdSendGuts(msg, kMsgBytes, phase == 1 ? cbReadDisp : cbCheckDisp, nullptr,
                          byDma ? chunk->buffer : nullptr, byDma ? length : 0, byDma ? C14Vi::kRDma : 0, chunk) == 0;
}

// Claims the first free chunk and stores the state its burst starts from. busy and inFlight_
// change together here and in popTrans, so the count matches the busy chunks.
C14DiagMem::Chunk* C14DiagMem::pushTrans(const AddrState& state) {
  if (inFlight_ >= kMaxInFlight) return error(__LINE__, "C14DiagMem", "In-flight Overflow\n"), nullptr;
  for (Chunk* chunk : chunks_) {
    if (chunk->busy) continue;
    chunk->busy = true;
    chunk->state = state;
    ++inFlight_;
    return chunk;
  }
  return error(__LINE__, "C14DiagMem", "All chunks busy?  m_inFlight should have blocked.\n"), nullptr;
}

// Returns the length of the burst that is finished; 0 stands for a release that had nothing to
// release.
uint32_t C14DiagMem::popTrans(Chunk* chunk) {
  if (inFlight_ == 0) return error(__LINE__, "C14DiagMem", "In-flight Underflow\n"), 0;
  --inFlight_;
  if (!chunk->busy) return error(__LINE__, "C14DiagMem", "clearBusy when not busy\n"), 0;
  chunk->busy = false;
  return chunk->length;
}

// Does the checks common to the three callbacks. On null the response has already been destroyed;
// otherwise it still belongs to the caller, who must destroy it exactly once.
C14DiagMem::Chunk* C14DiagMem::taken(C14Vi* vi, C14RespWrap* resp, void* userHandle, uint32_t code,
                                     const char* badStatus) {
  auto* chunk = static_cast<Chunk*>(userHandle);
  const char* fault = nullptr;
  if (chunk == nullptr || chunk->magic != kC14DiagMagic) {
    vi->respDestroy(resp);
    return error(__LINE__, "C14DiagMem", "Bad this pointer, userdata probably corrupt\n"), nullptr;
  }
  C14DiagMem* self = chunk->owner;
  if (self->inFlight_ == 0)
    fault = "Callback invoked with none in flight\n\t";
  else if (resp->returnCode() != code)
    fault = "Wrong message type:\n\t";
  if (fault != nullptr) {
    errorWith(__LINE__, "C14DiagMem", fault, resp);
    vi->respDestroy(resp);
    return nullptr;
  }
  if (resp->status() != 0) {
    std::string text = badStatus;
    // The text for reads and writes ends with "Next at ", so the address is added. The one for
    // checks is already complete.
    if (code != C14CmdCode::RDMEMR || chunk->state.phase < 2)
      text += C14AddrText(self->gen_.next).text + std::string(":\n\t");
    errorWith(__LINE__, "C14DiagMem", text.c_str(), resp);
    vi->respDestroy(resp);
    return nullptr;
  }
  return chunk;
}

void C14DiagMem::cbWriteDisp(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  Chunk* chunk = taken(vi, resp, userHandle, C14CmdCode::WRMEMR, "Bad response status. Next at ");
  if (chunk == nullptr) return;
  vi->respDestroy(resp);
  chunk->owner->cbWrite(chunk);
}

// A read's data and the check's status are taken out of the response and
// the response released before they are looked at: the ECC report reads a
// register through the VI, which serves the ring again.
void C14DiagMem::cbReadDisp(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  Chunk* chunk = taken(vi, resp, userHandle, C14CmdCode::RDMEMR, "Bad response status. Next at ");
  if (chunk == nullptr) return;
  const Message m = messageOf(resp);
  const bool byDma = resp->rDma();
  const uint32_t got = byDma ? resp->dmaLength() : m.length();
  // The copy is limited both by the chunk's buffer and by the bytes that really arrived. A length
  // above kMaxBurst is not copied at all and fails the comparison with chunk->length below.
  if (!byDma && got <= kMaxBurst)
    std::memcpy(chunk->buffer, resp->msg + C14RespWrap::kMsgOffset + c14_cmd_code_info[C14CmdCode::RDMEMR].fixedLength,
                std::min<uint32_t>(
                    got, resp->length - C14RespWrap::kMsgOffset - c14_cmd_code_info[C14CmdCode::RDMEMR].fixedLength));
  if (got != chunk->length) {
    c14HandleSliceError(msgLine(__LINE__, "C14DiagMem")
                        << "%Error: Bad response length, exp 0x" << oHex << chunk->length << " @ "
                        << C14AddrText(chunk->state.next) << ":\n\t" << m << "\n");
    vi->respDestroy(resp);
    return;
  }
  vi->respDestroy(resp);
  chunk->owner->cbRead(chunk);
}

void C14DiagMem::cbCheckDisp(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  Chunk* chunk = taken(vi, resp, userHandle, C14CmdCode::RDMEMR, "Bad response status:\n\t");
  if (chunk == nullptr) return;
  const Message m = messageOf(resp);
  if (m.length() != 4) {
    c14HandleSliceError(msgLine(__LINE__, "C14DiagMem") << "%Error: Bad response length, exp 4:\n\t" << m << "\n");
    vi->respDestroy(resp);
    return;
  }
  // The register's value follows the fixed part of the response, so that part's length is the
  // offset of the word.
  const uint32_t status =
      ose::get32(resp->msg + C14RespWrap::kMsgOffset, c14_cmd_code_info[C14CmdCode::RDMEMR].fixedLength);
  vi->respDestroy(resp);
  chunk->owner->cbCheck(chunk, status);
}

void C14DiagMem::cbWrite(Chunk* chunk) {
  const uint32_t phase = chunk->state.phase;
  const uint32_t length = popTrans(chunk);
  if (debug >= 7) c14HandleOut(msgLine(__LINE__, "C14DiagMem") << "cbWrite " << oDec << inFlight_ << "\n");
  if (phase != 0) return error(__LINE__, "C14DiagMem", "State messed up, expected writes next\n");
  bytesDone_ += length;
}

void C14DiagMem::cbRead(Chunk* chunk) {
  // A copy, because makeData advances the state it is given; the burst's own address is saved
  // below for the same reason.
  AddrState state = chunk->state;
  const uint8_t* data = chunk->buffer;
  // From here on the chunk counts as free although its buffer is still read below. That works
  // because only poll claims chunks, so errorCallback must not call poll.
  const uint32_t length = popTrans(chunk);
  if (debug >= 7)
    c14HandleOut(msgLine(__LINE__, "C14DiagMem")
                 << "cbRead " << oDec << inFlight_ << " left, next at " << C14AddrText(gen_.next) << "\n");
  if (state.phase != 1) return error(__LINE__, "C14DiagMem", "State messed up, expected reads next\n");
  const Address address = state.next;
  makeData(expected_, length, state);
  for (uint32_t i = 0; i < length; i += 4) {
    const uint32_t value = ose::get32(data, i);
    const uint32_t want = ose::get32(expected_, i);
    if (value == want) continue;
    // Counts every wrong word, whereas reportError lets only the first through when
    // stopAtFirstError is set.
    ++mismatches_;
    char text[96];
    const Address at = address + i;
    std::snprintf(text, sizeof text, " Mismatch at 0x%02x.%08x: got %08x exp %08x\n", unsigned(at >> 32) & 0xFF,
                  unsigned(at), unsigned(value), unsigned(want));
    reportError(text);
  }
  // Writes and reads both count, so one pattern over 1 MB adds 2 MB.
  bytesDone_ += length;
}

void C14DiagMem::cbCheck(Chunk* chunk, uint32_t status) {
  const uint32_t phase = chunk->state.phase;
  const Address address = chunk->state.next;
  // Released before the register read below, which may run further callbacks of this test.
  popTrans(chunk);
  if (debug >= 7) c14HandleOut(msgLine(__LINE__, "C14DiagMem") << "cbCheck " << oDec << inFlight_ << " left\n");
  if (phase != 2 && phase != 3) return error(__LINE__, "C14DiagMem", "State messed up, expected checks next\n");
  // Any of the low four bits counts as an error. A status of 5 prints CorErr=1 and LostCorErr=1,
  // with the other two at 0.
  if ((status & 0xF) != 0) {
    char fields[96];
    std::snprintf(fields, sizeof fields, "R_DmcEccIntStatus: CorErr=%u UncErr=%u LostCorErr=%u LostUncErr=%u\n",
                  unsigned(status & 1), unsigned(status >> 1 & 1), unsigned(status >> 2 & 1),
                  unsigned(status >> 3 & 1));
    c14HandleOut(msgLine(__LINE__, "C14DiagMem")
                 << "ECC errors detected R_DmcErrIntStatus\n\t" << fields << "Reading R_DmcEccErrStatus again!\n");
    // R_DmcEccErrStatus lies one word behind R_DmcEccIntStatus.
    const Address statusRegister = eccStatusAddress(address, phase) + 4;
    C14Acc acc(vi_);
    const uint32_t errStatus = acc.readLong(statusRegister);
    char text[64];
    std::snprintf(text, sizeof text, "R_DmcEccErrStatus: %08x\n", unsigned(errStatus));
    c14HandleOut(msgLine(__LINE__, "C14DiagMem") << "ECC errors detected\n\t" << text);
    reportError("ECC errors detected (see udp logs)\n");
    return;
  }
  progress();
}

void C14DiagMem::progress() {
  // At the end of the test the line is printed whatever the amount reached.
  if (bytesDone_ < reportAt_ && !gen_.done) return;
  const double elapsed = nowNs() - startNs_;
  // Bytes per nanosecond times 1e9, divided by 1024 twice, gives MB per second: 1048576 bytes in
  // 1000000 ns are 1000. An elapsed time of 0 would divide by zero and gives a rate of 0 instead.
  const double rate = elapsed > 0 ? double(bytesDone_) / elapsed * 1e9 / 1024 / 1024 : 0;
  char text[128];
  std::snprintf(text, sizeof text, ", %llu MB, %.1f MB/sec, %u errors\n",
                static_cast<unsigned long long>(bytesDone_ >> 20), rate, unsigned(errors_));
  c14HandleOut(msgLine(__LINE__, "C14DiagMem") << "  Memory Loop 0x" << C14AddrText(start_) << text);
  // The interval doubles up to 2 GB and stays at 2 GB after that: a line at 256 MB is followed by
  // one at 512 MB, a line at 4 GB by one at 6 GB.
  reportAt_ = bytesDone_ <= 0x80000000ull ? 2 * bytesDone_ : bytesDone_ + 0x80000000ull;
}

void C14DiagMem::reportError(const char* text) {
  if (stopAtFirstError && errors_ != 0) return;
  // The count stops at 255 instead of wrapping to 0, which done() would take for no error at all.
  if (errors_ < 255) ++errors_;
  // Each error that gets this far writes the trigger, before the message and the callback.
  C14Sys::pciWriteLongRing(C14Sys::kCaptureTrigger, kCaptureWord);
  if (debug >= 0)
    c14HandleOut(msgLine(__LINE__, "C14DiagMem") << "* Memory Test at 0x" << C14AddrText(start_) << " Error:" << text);
  if (errorCallback != nullptr) errorCallback(text);
}

}  // namespace duza
