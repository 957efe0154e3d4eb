// The sinks of a capture: console, gzip, flash section, remote print.
#include <cstdio>
#include <cstring>

#include "duza/system/c14dump.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "ose/bytes.h"
#include "utils/dump.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

// At -1 the next capDevNull() reads the setting; after that 0 or 1 stays cached, and a changed
// setting has no effect until rereadConfig().
int s_capDevNull = -1;  // unread

duzaOstringstream& line(int at, const char* unit) { return utilLine(__FILE__, at, unit, 0); }
void warn(int at, const char* unit, const char* text, int code) {
  c14HandleSliceWarn(line(at, unit) << "%Warning: " << text << code << "\n");
}
void error(int at, const char* unit, const char* text) { c14HandleSliceError(line(at, unit) << "%Error: " << text); }

// RFC 4648 base64 of `bytes` bytes into `text` (4 characters per 3 bytes,
// "=" padded), terminated.
void base64(const uint8_t* data, uint32_t bytes, char* text) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint32_t i = 0; i < bytes; i += 3, text += 4) {
    // One byte 0x41 gives the group 0x410000 and the text QQ==. Missing bytes count as zero bits
    // and are not read.
    const uint32_t left = bytes - i;
    const uint32_t group = uint32_t(data[i]) << 16 | (left > 1 ? data[i + 1] << 8 : 0) | (left > 2 ? data[i + 2] : 0);
    text[0] = kAlphabet[group >> 18];
    text[1] = kAlphabet[(group >> 12) & 63];
    text[2] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text[3] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  *text = '\0';
}

// Adds `bytes` to a sink's block of `Block` bytes, `flush` handing on each
// block that fills.
template <uint32_t Block, class Flush>
void fill_blocks(uint8_t (&buffer)[Block], uint32_t& fill, const uint8_t* data, uint32_t bytes, Flush flush) {
  while (bytes > 0) {
    const uint32_t piece = std::min(bytes, Block - fill);
    std::memcpy(buffer + fill, data, piece);
    fill += piece;
    data += piece;
    bytes -= piece;
    // flush has to set fill back to 0, even when it drops the data, or the next piece would be 0
    // bytes and the loop would not end. With Block 8, fill 6 and 5 new bytes, 2 go in, the block
    // is flushed, and 3 remain.
    if (fill == Block) flush();
  }
}

}  // namespace

bool C14DumpClass::capDevNull() {
  if (s_capDevNull < 0) s_capDevNull = int(C14Sys::varLong("capDevNull", 0)) > 0 ? 1 : 0;
  return s_capDevNull == 1;
}

void C14DumpClass::rereadConfig() { s_capDevNull = -1; }

// ---------------------------------------------------------------------------

C14DumpBase::C14DumpBase(const char* name) {
  if (c14m::g_debug >= 1) c14HandleOut(line(__LINE__, "C14DumpBase") << "C14DumpBase to " << name << "\n");
}

// Prints the tail that did not fill a block.
C14DumpBase::~C14DumpBase() { flush(); }

void C14DumpBase::printData(const uint8_t* data, uint32_t bytes) {
  fill_blocks(buffer_, fill_, data, bytes, [this] { flush(); });
}

void C14DumpBase::flush() {
  const bool quiet = capDevNull();
  for (uint32_t at = 0; at < fill_; at += kLineInput) {
    if (!quiet) {
      char text[4 * kLineInput / 3 + 4];
      base64(buffer_ + at, std::min(kLineInput, fill_ - at), text);
      oOut << "~ " << text << "\n";
      c14HandleOut(oOut);
    }
    C14Sys::poll();
  }
  fill_ = 0;
}

// ---------------------------------------------------------------------------

namespace {
constexpr uint8_t kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
constexpr int kWindowBits = 14;
constexpr int kMemLevel = 8;

void putLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}
}  // namespace

// Builds a gzip stream by hand: negative window bits make zlib produce bare deflate data, so the
// header is sent here and the trailer in close(). The downstream sink must accept data already; it
// is not deleted here.
C14DumpZlib::C14DumpZlib(C14DumpClass* downstream) : downstream_(downstream), zs_(new z_stream{}) {
  crc_ = crc32(0, Z_NULL, 0);
  const int result = deflateInit2(zs_, 1, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    char text[64];
    std::snprintf(text, sizeof text, "zlib::deflateInit error %d\n", result);
    error(__LINE__, "C14DumpZlib", text);
  }
  downstream_->printData(kGzipHeader, sizeof kGzipHeader);
}

C14DumpZlib::~C14DumpZlib() {
  if (open_) error(__LINE__, "C14DumpZlib", "Never closed\n");
  deflateEnd(zs_);
  delete zs_;
}

void C14DumpZlib::printData(const uint8_t* data, uint32_t bytes) {
  while (bytes > 0) {
    // Emptied only when more data needs the room, so a buffer that is exactly full waits for the
    // next call or for close().
    if (fill_ == kBuffer) emptyBuf(false);
    const uint32_t piece = std::min(bytes, kBuffer - fill_);
    std::memcpy(in_ + fill_, data, piece);
    fill_ += piece;
    data += piece;
    bytes -= piece;
  }
}

// The CRC and the total cover the bytes before compression, so both are updated once per buffer.
// On finish an empty buffer is worked through too, since deflate still has to end its stream.
void C14DumpZlib::emptyBuf(bool finish) {
  if (fill_ == 0 && !finish) return;
  crc_ = crc32(crc_, in_, fill_);
  total_ += fill_;
  zs_->next_in = in_;
  zs_->avail_in = fill_;
  const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
  int result = Z_OK;
  do {
    zs_->next_out = out_;
    zs_->avail_out = kBuffer;
    result = deflate(zs_, flush);
    // Z_BUF_ERROR only means that no progress was possible. It turns up when the previous round
    // filled out_ exactly and nothing was left to add, so it is no failure.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      char text[128];
      std::snprintf(text, sizeof text, "zlib::deflate error %d %s\n", result, zs_->msg != nullptr ? zs_->msg : "");
      return error(__LINE__, "C14DumpZlib", text);
    }
    // A full out_ may mean that more output is waiting, so deflate is called again. On finish only
    // Z_STREAM_END tells that the stream is complete.
    const uint32_t produced = kBuffer - zs_->avail_out;
    if (produced > 0) downstream_->printData(out_, produced);
  } while (zs_->avail_out == 0 || zs_->avail_in > 0 || (finish && result != Z_STREAM_END));
  fill_ = 0;
}

// The gzip format fixes the order: last deflate data, CRC, then length, both 32 bits with the
// lowest byte first. A total past 4 GiB is stored modulo 2^32. Only then may the downstream sink
// close.
void C14DumpZlib::close() {
  if (!open_) return error(__LINE__, "C14DumpZlib", "Already closed\n");
  emptyBuf(true);
  uint8_t trailer[8];
  putLe32(trailer, uint32_t(crc_));
  putLe32(trailer + 4, uint32_t(total_));
  downstream_->printData(trailer, sizeof trailer);
  downstream_->close();
  open_ = false;
}

// Packs and unpacks a short text, one call each way, and compares. The window bits are positive
// here, so this runs zlib's own wrapper, not the bare form used for the capture.
bool C14DumpZlib::test() {
  static const char kText[] = "my,my,my,is gz gzing or not gzing?";
  uint8_t packed[200];
  char text[160];
  z_stream d{};
  int result = deflateInit2(&d, 1, Z_DEFLATED, MAX_WBITS - 1, kMemLevel, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) {
    std::snprintf(text, sizeof text, "zlib::deflateInit error %d\n", result);
    return error(__LINE__, "C14DumpZlib", text), false;
  }
  d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(kText));
  d.avail_in = sizeof kText;
  d.next_out = packed;
  d.avail_out = sizeof packed;
  result = deflate(&d, Z_FINISH);
  const uint32_t packedBytes = uint32_t(sizeof packed - d.avail_out);
  // Released before the result is looked at, so the error return below needs no cleanup.
  deflateEnd(&d);
  if (result != Z_STREAM_END) {
    std::snprintf(text, sizeof text, "zlib::deflate error %d\n", result);
    return error(__LINE__, "C14DumpZlib", text), false;
  }
  c14HandleOut(line(__LINE__, "C14DumpZlib") << "Deflate test, output size = " << packedBytes << "\n");
  if (packedBytes == 0)
    return error(__LINE__, "C14DumpZlib",
                 "zlib::deflate test error, zero length output (infinite compression is impressive!)\n"),
           false;
  char back[sizeof kText + 16] = {};
  z_stream i{};
  result = inflateInit2(&i, MAX_WBITS - 1);
  if (result != Z_OK) {
    std::snprintf(text, sizeof text, "zlib::inflateInit error %d\n", result);
    return error(__LINE__, "C14DumpZlib", text), false;
  }
  i.next_in = packed;
  i.avail_in = packedBytes;
  i.next_out = reinterpret_cast<Bytef*>(back);
  i.avail_out = sizeof back;
  result = inflate(&i, Z_FINISH);
  const uint32_t backBytes = uint32_t(sizeof back - i.avail_out);
  inflateEnd(&i);
  if (result != Z_STREAM_END) {
    std::snprintf(text, sizeof text, "zlib::inflate error %d\n", result);
    return error(__LINE__, "C14DumpZlib", text), false;
  }
  if (backBytes != sizeof kText || std::memcmp(back, kText, sizeof kText) != 0) {
    std::snprintf(text, sizeof text, "zlib test error, decompression doesn't match, %u %u %u\n", unsigned(sizeof kText),
                  unsigned(packedBytes), unsigned(backBytes));
    return error(__LINE__, "C14DumpZlib", text), false;
  }
  return true;
}

// ---------------------------------------------------------------------------

uint32_t C14DumpFlash::sectionNum() { return utils::platGetLocalSlot() + 6; }

C14DumpFlash::C14DumpFlash() {
  const uint32_t section = sectionNum();
  if (c14m::g_debug >= 1) c14HandleOut(line(__LINE__, "C14DumpFlash") << "C14DumpFlash sec=" << section << "\n");
  int result = utils::dumpOpenSection(section);
  if (result == 0) result = utils::dumpClearSection(section);
  if (result != 0) {
    warn(__LINE__, "C14DumpFlash", "dumpOpenSection failed: ", result);
    return;
  }
  // Set only after open and clear have both succeeded; flush() and close() take 0 as no section
  // and write nothing.
  section_ = section;
}

C14DumpFlash::~C14DumpFlash() { flush(); }

void C14DumpFlash::printData(const uint8_t* data, uint32_t bytes) {
  fill_blocks(buffer_, fill_, data, bytes, [this] { flush(); });
}

// Without a section, or with capDevNull() set, the block is dropped. A failed write sets section_
// to 0, so later blocks and the close call are skipped without another warning.
void C14DumpFlash::flush() {
  if (fill_ != 0 && section_ != 0 && !capDevNull()) {
    const int result = utils::dumpWriteSection(section_, fill_, buffer_);
    if (result != 0) {
      warn(__LINE__, "C14DumpFlash", "dumpWriteSection failed: ", result);
      section_ = 0;
    }
  }
  fill_ = 0;
}

void C14DumpFlash::close() {
  flush();
  if (section_ == 0) return;
  const int result = utils::dumpCloseSection(section_);
  if (result != 0) warn(__LINE__, "C14DumpFlash", "dumpCloseSection failed: ", result);
}

uint32_t C14DumpFlash::flashSectionSize() {
  // Stands for no setting, so a capFlashSize of 10000 is treated as unset. Other values are in
  // MiB: 4 returns 4194304.
  constexpr uint32_t kUnset = 10000;
  const uint32_t mib = C14Sys::varLong("capFlashSize", kUnset);
  if (mib != kUnset) {
    if (c14m::g_debug >= 1)
      c14HandleOut(line(__LINE__, "C14DumpFlash") << "Overriding capFlashSize " << oDec << mib << " MB\n");
    return mib << 20;
  }
  uint32_t bytes = 0;
  const int result = utils::dumpGetSectionSize(sectionNum(), &bytes);
  if (result != 0) {
    if (c14m::g_debug >= 0)
      c14HandleOut(line(__LINE__, "C14DumpFlash") << "dumpGetSectionSize failed: " << result << "\n");
    return 0;
  }
  return bytes;
}

// ---------------------------------------------------------------------------

ose::PROCESS C14DumpChun::huntTimed(const char* name, ose::OSTIME timeout) {
  // hunt() has this buffer sent back once the named process exists, with that process as sender,
  // which is how its id is found. No answer within the timeout gives 0.
  ose::SIGNAL* reply = ose::alloc(12, kHuntReply);
  ose::hunt(name, 0, nullptr, &reply);
  static const ose::SIGSELECT kReply[] = {1, kHuntReply};
  ose::SIGNAL* got = ose::receive_w_tmo(timeout, kReply);
  if (got == nullptr) return 0;
  const ose::PROCESS found = ose::sender(&got);
  ose::free_buf(&got);
  return found;
}

C14DumpChun::C14DumpChun() : slot_(utils::platGetLocalSlot()) {
  peer_ = huntTimed(kPeer, kHuntMs);
  if (peer_ == 0) {
    error(__LINE__, "C14DumpChun", "C14DumpChun: Cannot locate remote print process (kos_0/rprint)\n");
    return;
  }
  // From here on the system sends OS_ATTACH_SIG when the peer ends, which keeps awaitAck() from
  // waiting forever for a dead process.
  attached_ = ose::attach(nullptr, peer_);
}

C14DumpChun::~C14DumpChun() {
  flush();
  // A message without data comes only from here, since flush() skips an empty buffer; it follows
  // the last data.
  send(nullptr, 0);
  if (attached_ != 0) ose::detach(&attached_);
}

void C14DumpChun::printData(const uint8_t* data, uint32_t bytes) {
  fill_blocks(buffer_, fill_, data, bytes, [this] { flush(); });
}

void C14DumpChun::flush() {
  if (fill_ != 0) send(buffer_, fill_);
  fill_ = 0;
}

// Waits without a timeout for the peer's answer or the notice that it ended. On the notice peer_
// becomes 0, so send() does nothing from then on, and attached_ becomes 0, so the destructor has
// nothing to detach.
bool C14DumpChun::awaitAck() {
  static const ose::SIGSELECT kAnswers[] = {2, kRemotePrint, ose::OS_ATTACH_SIG};
  for (;;) {
    ose::SIGNAL* got = ose::receive_from(ose::OS_NO_TIMEOUT, kAnswers, peer_);
    const bool died = ose::get32(got, 0) == ose::OS_ATTACH_SIG;
    ose::free_buf(&got);
    if (!died) return true;
    attached_ = 0;
    peer_ = 0;
    c14HandleSliceWarn(line(__LINE__, "C14DumpChun")
                       << "%Warning: C14DumpChun: remote print process (kos_0/rprint) ended, output disabled\n");
    return false;
  }
}

void C14DumpChun::send(const uint8_t* data, uint32_t bytes) {
  if (peer_ == 0) return;
  // The message that uses up the last credit carries 1 at offset 6 to ask for an answer. The send
  // after it waits here for that answer, then starts again with kCredit.
  if (credit_ == 0) {
    if (!awaitAck()) return;
    credit_ = kCredit;
  }
  --credit_;
  // Signal number at 0, slot at 4, answer flag at 6, data size at 8, data from 10; hence 10 +
  // bytes.
  ose::SIGNAL* sig = ose::alloc(10 + bytes, kRemotePrint);
  ose::put16(sig, 4, slot_);
  ose::put16(sig, 6, credit_ == 0 ? 1 : 0);
  ose::put16(sig, 8, uint16_t(bytes));
  if (bytes != 0) std::memcpy(static_cast<uint8_t*>(static_cast<void*>(sig)) + 10, data, bytes);
  // send() takes the buffer over, so sig must not be used or freed afterwards.
  ose::send(&sig, peer_);
  C14Sys::poll();
}

}  // namespace duza
