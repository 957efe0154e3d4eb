// The capture reader: ranges queued and merged, read through the VI in
// chunks with a few reads in flight, written as records with runs of zero
// words left out.
#include <cstdio>
#include <cstring>
#include <new>

#include "duza/system/c14acc.h"
#include "duza/system/c14dump.h"
#include "duza/system/c14regs.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace duza {
namespace {

// The first byte of the 8-byte head that record() writes. A data head carries a 40-bit address and
// a byte count, a string head two padded sizes.
constexpr uint8_t kDataRecord = 0x00;
constexpr uint8_t kStringRecord = 0x40;
constexpr uint8_t kEndRecord = 0x80;
constexpr uint32_t kMsgBytes = 16;

// Ranges whose reads may fail on a live chip (capture buffers, the CMP's
// first registers): a bad status there is not worth a warning.
struct Quiet {
  Address first, last;
};
constexpr Quiet kQuietRanges[] = {{0x3F44700000, 0x3F44710800},
                                  {0x4000600000, 0x4000610800},
                                  {0x20340A0000, 0x20340B0800},
                                  {0x00D0000000, 0x00D000001C},
                                  {0x4000700000, 0x4000700040}};

bool quiet(Address a) {
  for (const Quiet& q : kQuietRanges)
    if (a >= q.first && a <= q.last) return true;
  return false;
}

duzaOstringstream& line(int at) { return utilLine(__FILE__, at, "C14DumpReadVi", 0); }
void error(int at, const char* text) { c14HandleSliceError(line(at) << "%Error: " << text); }
// Adds one to four bytes, so a text ends in at least one zero byte and the next field stays word
// aligned: 3 becomes 4, 4 becomes 8, an empty text takes 4.
uint32_t padded(size_t bytes) { return uint32_t((bytes + 4) & ~size_t(3)); }  // with the zero byte
bool zeroWord(const uint8_t* p) { return ose::get32(p, 0) == 0; }

}  // namespace

C14DumpReadVi::C14DumpReadVi(C14Vi* vi, C14DumpClass* sink, uint32_t options)
    : vi_(vi), sink_(sink), options_(options != 0 ? options : kDefaultOptions) {
  debug_ = int(C14Sys::varLong("epilog_debug", 0));
  maxInFlight_ = int(C14Sys::varLong("capInFlight", kMaxChunks));
  // At least one, or poll() would never launch a read and drain() would never return.
  maxInFlight_ = maxInFlight_ < 1 ? 1 : maxInFlight_ > kMaxChunks ? kMaxChunks : maxInFlight_;
  chunkBytes_ = maxInFlight_ == 1 ? 256 : C14DumpReadVi_Chunk::kBytes;
  for (int i = 0; i < maxInFlight_; ++i) {
    // In the arena: a chunk is its read's user handle.
    auto* chunk = new (ose::arena::alloc(sizeof(C14DumpReadVi_Chunk))) C14DumpReadVi_Chunk;
    chunk->owner = this;
    chunk->buffer = static_cast<uint8_t*>(ose::arena::alloc(C14DumpReadVi_Chunk::kBytes));
    vi_->registerMem(chunk->buffer, C14DumpReadVi_Chunk::kBytes);
    chunks_[i] = chunk;
  }
  header();
}

// Call close() first: a read in flight still names its chunk as user handle. Placement new made
// the chunks, so their destructor is run by hand before the arena takes the memory back.
C14DumpReadVi::~C14DumpReadVi() {
  for (C14DumpReadVi_Chunk* chunk : chunks_) {
    if (chunk == nullptr) continue;
    ose::arena::free(chunk->buffer);
    chunk->~C14DumpReadVi_Chunk();
    ose::arena::free(chunk);
  }
}

void C14DumpReadVi::header() {
  uint8_t h[kHeaderBytes] = {};
  ose::put32(h, 0, kMagic);
  ose::put32(h, 4, kVersion);
  ose::put32(h, 8, options_);
  sink_->printData(h, sizeof h);
}

// Address 0x3F44700000 goes out as high 0x3F and low 0x44700000. The caller must send the
// announced payload next, or a reader loses its place.
void C14DumpReadVi::record(uint8_t flags, uint8_t high, uint16_t length, uint32_t low) {
  uint8_t h[8];
  h[0] = flags;
  h[1] = high;
  ose::put16(h, 2, length);
  ose::put32(h, 4, low);
  sink_->printData(h, sizeof h);
}

// Keeps a single queued range and merges one that continues it: after 0x40 bytes at 0x1000, a call
// for 0x20 bytes at 0x1040 leaves 0x60 bytes at 0x1000. Any other address drains the old range
// first.
void C14DumpReadVi::memDump(Address address, uint32_t bytes) {
  if (debug_ >= 5) {
    char text[64];
    std::snprintf(text, sizeof text, " 0x%x B\n", unsigned(bytes));
    c14HandleOut(line(__LINE__) << "memDump " << C14AddrText(address) << text);
  }
  if (bytes == 0) return;
  if (remaining_ != 0 && address == address_ + remaining_) {
    remaining_ += bytes;
    return;
  }
  drain();
  address_ = address;
  remaining_ = bytes;
}

// Returns once the whole range is launched, not once it is answered. Chunks in flight keep their
// own address, so the queue can be loaded again.
void C14DumpReadVi::drain() {
  const uint32_t viDebug = vi_->debugLevel;
  if (debug_ < 9) vi_->debugLevel = 0;
  while (remaining_ != 0) poll();
  vi_->debugLevel = viDebug;
}

void C14DumpReadVi::regsDump(Address start, Address length) {
  if ((options_ & kRegsDump) == 0) return;
  Address from = start;
  Address next = 0;
  uint32_t bytes = 0;
  while (C14Regs::nextRegToDump(from, &next, &bytes) && next <= start + length) {
    memDump(next, bytes);
    from = next + bytes;
  }
}

// The value is already at hand, so the record goes straight to the sink, ahead of ranges still
// queued. A zero value is written too, unlike in printAddrData().
void C14DumpReadVi::regLongDump(Address address, uint32_t value) {
  record(kDataRecord, uint8_t(address >> 32), 4, uint32_t(address));
  uint8_t v[4];
  ose::put32(v, 0, value);
  sink_->printData(v, sizeof v);
}

void C14DumpReadVi::strgDump(const char* name, const char* value) {
  const size_t nameBytes = std::strlen(name);
  const size_t valueBytes = std::strlen(value);
  // The length field holds the value's size and the low field the name's, though the name is sent
  // first. Name "abc" with value "abcd" gives length 8 and low 4.
  record(kStringRecord, 0, uint16_t(padded(valueBytes)), padded(nameBytes));
  const uint8_t zeros[4] = {};
  sink_->printData(reinterpret_cast<const uint8_t*>(name), uint32_t(nameBytes));
  sink_->printData(zeros, padded(nameBytes) - uint32_t(nameBytes));
  sink_->printData(reinterpret_cast<const uint8_t*>(value), uint32_t(valueBytes));
  sink_->printData(zeros, padded(valueBytes) - uint32_t(valueBytes));
}

void C14DumpReadVi::poll() {
  C14Sys::poll();
  // Answers are taken in before the launch test, so a chunk that cbRead() frees here can be used
  // again in the same turn.
  vi_->respCall();
  if (inFlight_ < maxInFlight_ && remaining_ != 0) launchChunk();
}

void C14DumpReadVi::launchChunk() {
  C14DumpReadVi_Chunk* chunk = nullptr;
  for (int i = 0; i < maxInFlight_; ++i)
    if (!chunks_[i]->busy) chunk = chunks_[i];
  if (chunk == nullptr) return error(__LINE__, "All chunks busy?  m_inFlight should have blocked.\n");
  if (remaining_ % 4 != 0) return error(__LINE__, "Non-LW moves not supported due to LW based dump format\n");
  const uint32_t length = std::min(remaining_, chunkBytes_);
  if (chunk->busy) return error(__LINE__, "setBusy when already busy\n");
  // Marked and counted before the read starts, because the direct path below runs cbRead() at
  // once, and that expects both.
  chunk->busy = true;
  chunk->address = address_;
  ++inFlight_;
  const bool pciCtl = C14Sys::isPciCtlAddr(address_);
  if (debug_ >= 7) {
    char text[32];
    std::snprintf(text, sizeof text, " l=%u\n", unsigned(length));
    c14HandleOut(line(__LINE__) << (pciCtl ? "directRead " : "viRead ") << C14AddrText(address_) << text);
  }
  // Both move together, so address_ + remaining_ stays the end of the range and memDump() can
  // still extend it while chunks are in flight.
  address_ += length;
  remaining_ -= length;
  if (pciCtl) {
    C14Sys::directRead(chunk->address, chunk->buffer, length);
    return cbRead(chunk, length);
  }
  uint8_t msg[kMsgBytes];
  memCmd(msg, C14CmdCode::RDMEMC, chunk->address, length, 0, false);
  // On a nonzero result cbRead() will not run for this chunk, so its count and mark are taken back
  // here; otherwise close() would wait for it forever.
  if (vi_->cmdSendGuts(msg, kMsgBytes, cbReadDisp, nullptr, chunk->buffer, length, C14Vi::kRDma, chunk) != 0) {
    --inFlight_;
    chunk->busy = false;
  }
}

void C14DumpReadVi::cbReadDisp(C14Vi* vi, void*, C14RespWrap* resp, void* userHandle) {
  auto* chunk = static_cast<C14DumpReadVi_Chunk*>(userHandle);
  const Message m(resp->msg + C14RespWrap::kMsgOffset, resp->length - C14RespWrap::kMsgOffset);
  if (resp->returnCode() != C14CmdCode::RDMEMR) {
    vi->respDestroy(resp);
    c14HandleSliceError(line(__LINE__) << "%Error: Unexpected Callback " << m << "\n");
    return;
  }
  if (resp->status() != 0) {
    // A failed read counts as all zeros, so printAddrData() emits no record and nothing left from
    // the chunk's previous read is written.
    std::memset(chunk->buffer, 0, C14DumpReadVi_Chunk::kBytes);
    if (!quiet(chunk->address))
      c14HandleSliceWarn(line(__LINE__) << "%Warning: VI returned bad status for addr " << C14AddrText(chunk->address)
                                        << "\n\t" << m << "\n");
  }
  const uint32_t length = resp->dmaLength();
  vi->respDestroy(resp);
  chunk->owner->cbRead(chunk, length);
}

void C14DumpReadVi::cbRead(C14DumpReadVi_Chunk* chunk, uint32_t length) {
  if (debug_ >= 7) c14HandleOut(line(__LINE__) << "cbRead " << C14AddrText(chunk->address) << "\n");
  if (inFlight_ == 0) return error(__LINE__, "In flight underflow\n");
  --inFlight_;
  // Printed while the chunk is still busy, so launchChunk() cannot give its buffer to a new read
  // before the sink has taken the data.
  printAddrData(chunk->address, chunk->buffer, length);
  if (!chunk->busy) return error(__LINE__, "clearBusy when not busy\n");
  chunk->busy = false;
}

// Example, words at 0x100: 0 5 0 0 7 0 0 0 9 0. The outer zeros are trimmed, then 16 bytes (5 0 0
// 7) go out at 0x104 and 4 bytes (9) at 0x120. Input of zeros alone writes nothing.
void C14DumpReadVi::printAddrData(Address address, const uint8_t* data, uint32_t length) {
  if (length % 4 != 0) return error(__LINE__, "Non-LW moves not supported due to LW based dump format\n");
  while (length > 0) {
    while (length > 0 && zeroWord(data)) {
      data += 4;
      address += 4;
      length -= 4;
    }
    while (length > 0 && zeroWord(data + length - 4)) length -= 4;
    if (length == 0) return;
    // A record ends where three zero words start with more data after them.
    uint32_t n = 0;
    // A new head costs 8 bytes, as much as two zero words, so only a longer run is worth a split.
    // The first word is nonzero after trimming, so n is at least 4 and the outer loop moves on.
    while (n < length && !(n + 12 < length && zeroWord(data + n) && zeroWord(data + n + 4) && zeroWord(data + n + 8)))
      n += 4;
    record(kDataRecord, uint8_t(address >> 32), uint16_t(n), uint32_t(address));
    sink_->printData(data, n);
    address += n;
    data += n;
    length -= n;
  }
}

// Waits for the queue and the reads in flight, so that their data records come before the end
// record. The sink closes last, after the second header.
void C14DumpReadVi::close() {
  while (inFlight_ != 0 || remaining_ != 0) poll();
  record(kEndRecord, 0, 0, 0);
  header();
  sink_->close();
}

void C14DumpReadVi::spewOutput() {
  if (debug_ >= 0) c14HandleOut(line(__LINE__) << "spewOutput: Sending crap to capture logfiles\n");
  static uint32_t counting[4096];
  for (uint32_t i = 0; i < 4096; ++i) counting[i] = i;
  // 6400 blocks of 16384 bytes make 100 MiB, sent raw, without record heads.
  for (int i = 0; i < 6400; ++i) sink_->printData(reinterpret_cast<const uint8_t*>(counting), sizeof counting);
}

// ---------------------------------------------------------------------------

C14FileBits::C14FileBits(const char* file) {
  init();
  readFile(file, 0);
}

C14FileBits::~C14FileBits() { delete[] buffer; }

void C14FileBits::init() {
  size = 0;
  capacity = 0;
  buffer = nullptr;
}

// A block that is large enough is kept. Growing loses the old content and changes the buffer
// pointer.
void C14FileBits::prepBlock(uint32_t bytes) {
  if (bytes <= capacity) return;
  delete[] buffer;
  buffer = new uint8_t[bytes];
  capacity = bytes;
}

void C14FileBits::readFile(const char* file, uint32_t blockAlign) {
  std::string path = std::strchr(file, '/') != nullptr ? file : std::string("/ftl0/") + file;
  c14HandleOut(utilLine(__FILE__, __LINE__, "C14FileBits", 0) << "Reading " << path.c_str() << "\n");
  auto notFound = [&] {
    c14HandleOut(utilLine(__FILE__, __LINE__, "C14FileBits", 0)
                 << "File not found, ignoring: " << path.c_str() << "\n");
  };
  ose::Stat st{};
  // A missing file returns before name and size change, so what an earlier readFile() loaded stays
  // in place.
  if (ose::stat(path.c_str(), &st) != 0) return notFound();
  name = path;
  size = 0;
  uint64_t needed = st.size + 5;
  // Rounds up with the 5 extra bytes included: 100 bytes at an alignment of 64 need 105 and get
  // 128. size still counts only what was read.
  if (blockAlign > 1) needed = (needed + blockAlign - 1) / blockAlign * blockAlign;
  if (needed > UINT32_MAX) return notFound();
  prepBlock(uint32_t(needed));
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return notFound();
  // The size examined, never more: a file that grows meanwhile cannot pass
  // the buffer, and one that shrinks gives what was read.
  const uint32_t wanted = uint32_t(st.size);
  uint32_t got = 0;
  while (got < wanted) {
    const ssize_t n = ose::read(fd, buffer + got, wanted - got);
    if (n <= 0) break;
    got += uint32_t(n);
  }
  ose::close(fd);
  size = got;
}

}  // namespace duza
