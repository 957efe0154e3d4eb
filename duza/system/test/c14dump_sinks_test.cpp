// The capture's sinks: gzip checked by the real gzip tools and Python,
// the console's base64 lines, the flash section through the dump disk,
// the remote print process and its credit, capDevNull; and a whole capture
// of the slice's model read back.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "appmgr/dumpdisk.h"
#include "appmgr/rprint.h"
#include "c14dump_fixture.h"
#include "duza/system/c14acc.h"
#include "hw/api/boot/c14boot.h"
#include "duza/system/c14m_debug.h"
#include "duza/system/c14regs.h"

namespace duza::test {
namespace {

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> shell(const std::string& command) {
  // Only standard output is collected; a command whose error text matters adds 2>&1 itself.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // The number is the wait status pclose returns: 0 for a successful exit, while other exit codes
  // come encoded, so callers compare it with 0 only. For a pipeline it is the status of the last
  // command.
  return {pclose(p), out};
}

// A file that cannot be opened gives an empty string, which lets a caller poll for one that
// another process has yet to create.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch file of this run's own.
struct Scratch {
  std::string path;
  explicit Scratch(const std::string& what) {
    // mkstemp writes the unique name into this array and wants the X's at its end, so the suffix
    // can only be added afterwards, by the rename.
    char name[] = "/tmp/i141-dump-XXXXXX";
    ::close(mkstemp(name));
    path = std::string(name) + what;
    std::rename(name, path.c_str());
  }
  ~Scratch() { std::remove(path.c_str()); }
  void write(const std::vector<uint8_t>& bytes) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // tool opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
};

// gzip -t, zcat and Python's gzip module agree on `gz`'s contents.
void expectGzipOf(const std::vector<uint8_t>& gz, const std::vector<uint8_t>& plain) {
  Scratch file(".gz");
  file.write(gz);
  EXPECT_EQ(shell("gzip -t " + file.path + " 2>&1").first, 0);
  auto [zcatStatus, unpacked] = shell("zcat " + file.path);
  EXPECT_EQ(zcatStatus, 0);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing both contents, which can
  // be megabytes long.
  EXPECT_TRUE(unpacked == std::string(plain.begin(), plain.end())) << "zcat differs";
  auto [pyStatus, digest] = shell(
      "python3 -c 'import gzip,hashlib,sys; "
      "print(hashlib.sha256(gzip.open(sys.argv[1]).read()).hexdigest())' " +
      file.path);
  // cut keeps the 64 hex digits and drops the file name column of sha256sum. Both outputs then end
  // in one newline, so they can be compared as they are.
  auto [shaStatus, expected] = shell("zcat " + file.path + " | sha256sum | cut -c1-64");
  EXPECT_EQ(pyStatus, 0);
  EXPECT_EQ(shaStatus, 0);
  EXPECT_EQ(digest, expected);
  // Ten bytes of header and eight of trailer are the least a gzip stream has; the ASSERT protects
  // the indexing below.
  ASSERT_GE(gz.size(), 18u);
  // The gzip header: the two magic bytes, 8 for deflate, no flags, no time stamp, and 3 for Unix
  // as the system.
  EXPECT_EQ(std::vector<uint8_t>(gz.begin(), gz.begin() + 10),
            (std::vector<uint8_t>{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03}));
  const uint8_t* trailer = gz.data() + gz.size() - 8;
  // The gzip trailer is little-endian, whatever the order of the capture's own words: first the
  // CRC-32 of the plain data, then its length modulo 2^32.
  auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
  EXPECT_EQ(le32(trailer), uint32_t(crc32(0, plain.data(), uInt(plain.size()))));
  EXPECT_EQ(le32(trailer + 4), uint32_t(plain.size()));
}

// Base64 decoding of the console's lines ("~ " and the text).
std::vector<uint8_t> unbase64Lines(const std::string& printed, std::vector<size_t>& lineLengths) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  std::istringstream in(printed);
  std::string line;
  while (std::getline(in, line)) {
    // Lines without the marker are skipped, so other console output may stand between the data
    // lines.
    size_t at = line.find("~ ");
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + 2);
    lineLengths.push_back(text.size());
    // Four characters carry 24 bits, or three bytes. Each line is decoded by itself, so padding
    // may also come in the middle of the whole text.
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
      uint32_t group = 0;
      int pad = 0;
      for (int k = 0; k < 4; ++k) {
        const char c = text[i + k];
        // A '=' adds six zero bits and is counted. "QQ==" gives 0x410000 with two pads, of which
        // only the byte 0x41 is output.
        group = group << 6 | (c == '=' ? (++pad, 0) : uint32_t(kAlphabet.find(c)));
      }
      out.push_back(uint8_t(group >> 16));
      if (pad < 2) out.push_back(uint8_t(group >> 8));
      if (pad < 1) out.push_back(uint8_t(group));
    }
  }
  return out;
}

std::vector<uint8_t> someBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    // The multiplier and increment step a generator that wraps modulo 2^32, so the same seed
    // always gives the same bytes. Three of every seven bytes follow their position instead, which
    // leaves the compressor something to find.
    seed = seed * 1103515245 + 12345;
    b[i] = i % 7 < 3 ? uint8_t(i) : uint8_t(seed >> 16);
  }
  return b;
}

using C14DumpSinks = DumpOnModel;

TEST_F(C14DumpSinks, TheGzipStreamIsReadByGzipZcatAndPython) {
  withVi([&] {
    // Nothing at all, a single byte, one 4 KB block, and a length that is no multiple of a block.
    for (size_t total : {size_t(0), size_t(1), size_t(4096), size_t(300001)}) {
      SCOPED_TRACE(total);
      RecordingSink gz;
      const std::vector<uint8_t> plain = someBytes(total, uint32_t(total));
      {
        C14DumpZlib zlib(&gz);
        // The pieces grow as 1, 4, 13, 40, 121 and so on, wrapping below 5001, so their ends fall
        // at unrelated places in the stream. The position moves by the old piece before the next
        // one is computed, and std::min cuts the last one to what is left.
        for (size_t at = 0, piece = 1; at < plain.size(); at += piece, piece = piece * 3 % 5000 + 1)
          zlib.printData(plain.data() + at, uint32_t(std::min(piece, plain.size() - at)));
        zlib.close();
        // Checked before zlib is destroyed, so the one close of the sink must come from close()
        // itself.
        EXPECT_EQ(gz.closes_, 1);
      }
      expectGzipOf(gz.bytes_, plain);
    }
    // Read after the destructors too: one that follows a close() has nothing to complain about.
    EXPECT_EQ(printed_.errors, "");
    RecordingSink gz;
    {
      C14DumpZlib zlib(&gz);
      zlib.close();
      zlib.close();
    }
    EXPECT_NE(printed_.errors.find("%Error: Already closed\n"), std::string::npos);
    // The next message has to come from the destructor of an object that was never closed, so the
    // earlier one is cleared.
    printed_.errors.clear();
    { C14DumpZlib never(&gz); }
    EXPECT_NE(printed_.errors.find("%Error: Never closed\n"), std::string::npos);
  });
}

TEST_F(C14DumpSinks, TheCompressorsSelfCheck) {
  withVi([&] {
    EXPECT_TRUE(C14DumpZlib::test());
    EXPECT_NE(printed_.out.find("Deflate test, output size = "), std::string::npos);
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DumpSinks, TheConsolePrintsBase64LinesOf93BytesPerBlock) {
  withVi([&] {
    // One block of 1024 bytes and 10 more, which stay in the buffer until the console is
    // destroyed.
    const std::vector<uint8_t> plain = someBytes(1034, 7);
    {
      C14DumpBase console("logs/capture_dump.dat.gz");
      console.printData(plain.data(), uint32_t(plain.size()));
      std::vector<size_t> lengths;
      EXPECT_EQ(unbase64Lines(printed_.out, lengths).size(), 1024u) << "the first block at once";
      // 1024 is 11 * 93 + 1: eleven lines of 93 bytes, or 124 characters, and one byte that
      // becomes 4 characters with its padding.
      EXPECT_EQ(lengths, (std::vector<size_t>{124, 124, 124, 124, 124, 124, 124, 124, 124, 124, 124, 4}));
    }
    std::vector<size_t> lengths;
    EXPECT_EQ(unbase64Lines(printed_.out, lengths), plain) << "the rest on destruction";
    // The remaining 10 bytes need four groups of three, the last one padded: 16 characters.
    EXPECT_EQ(lengths.back(), 16u);
    EXPECT_NE(printed_.out.find("==\n"), std::string::npos) << "padding at a block's end";
  });
}

TEST_F(C14DumpSinks, CapDevNullSilencesTheConsoleAndFlashWhileReadsGoOn) {
  // Set before withVi, which rereads the configuration before it calls the body.
  keys_ = "capDevNull \"1\"\n";
  withVi([&] {
    EXPECT_TRUE(C14DumpClass::capDevNull());
    // No word is zero, so the reader has data to pass on, and the silence below cannot come from
    // an empty memory.
    for (uint32_t i = 0; i < 1024; ++i) ose::put32(dle(0), 4 * i, i + 1);
    {
      C14DumpBase console("logs/capture_dump.dat.gz");
      C14DumpZlib zlib(&console);
      C14DumpReadVi reader(vi_, &zlib, 0);
      reader.memDump(kDle, 4096);
      reader.close();
    }
    EXPECT_EQ(counters().commands, 2u) << "the memory was read";
    EXPECT_EQ(printed_.out.find("~ "), std::string::npos);
    appmgr::start_dumpdisk(root_);  // beside this card, as below
    {
      C14DumpFlash flash;
      EXPECT_EQ(flash.section(), 8u);
      flash.printData(dle(0), 4096);
      flash.close();
    }
    EXPECT_EQ(fileBytes(root_ + "/dump/section8"), "") << "opened and cleared, nothing written";
  });
  // A second run without the key shows that the setting does not outlast the run that read it.
  keys_.clear();
  withVi([&] { EXPECT_FALSE(C14DumpClass::capDevNull()); });
}

// A stand-in of the remote print process that keeps what it gets and
// acknowledges only when told.
struct PeerLog {
  // The raw bytes of each signal, in the order of arrival.
  std::vector<std::vector<uint8_t>> signals;
};

TEST_F(C14DumpSinks, TheRemotePrintStreamWithItsCreditIntoTheRealProcess) {
  systemName_ = "kos";
  withVi([&] {
    const std::string root = root_;
    ose::PROCESS card0 = ose::test::start_card_block("card0", 0, "kos");
    ose::PROCESS started = 0;
    // The print process is started from a process inside card0's block, so that it belongs to that
    // card, where C14DumpChun looks for it. The delay loop lets that process run until it has
    // stored the number.
    ose::test::spawn(
        "start", ose::get_pri(ose::current_process()), [&] { started = appmgr::start_rprint(root); }, card0);
    while (started == 0) ose::delay(1);
    // 23 full blocks go out as signals at once; the 17 bytes over stay behind until the
    // destructor, so they do not count against the credit checked below.
    const std::vector<uint8_t> plain = someBytes(C14DumpChun::kBlock * 23 + 17, 3);
    {
      C14DumpChun chun;
      ASSERT_EQ(chun.peer(), started);
      chun.printData(plain.data(), uint32_t(plain.size()));
      EXPECT_EQ(chun.credit(), 10u - 3u) << "23 signals: ten, ten after the first acknowledgement, then three";
    }
    // The stream ends with the destructor's empty signal.
    for (int i = 0; i < 1000 && fileBytes(root + "/rprint/slot2.dat").size() < plain.size(); ++i) ose::delay(1);
    // The comparison covers the 17 bytes as well, so it also shows that the destructor sent the
    // rest.
    EXPECT_TRUE(fileBytes(root + "/rprint/slot2.dat") == std::string(plain.begin(), plain.end()));
    EXPECT_EQ(printed_.errors, "");
  });
}

TEST_F(C14DumpSinks, TheTenthSignalAsksForTheAcknowledgement) {
  systemName_ = "kos";
  withVi([&] {
    // The peer's entry captures nothing, so it finds the log through a static pointer, set before
    // the process is spawned.
    static PeerLog* s_log;
    PeerLog log;
    s_log = &log;
    ose::PROCESS card0 = ose::test::start_card_block("card0", 0, "kos");
    ose::PROCESS peer = ose::test::spawn(
        "rprint", ose::get_pri(ose::current_process()),
        [] {
          for (;;) {
            ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
            const uint8_t* p = reinterpret_cast<const uint8_t*>(sig);
            // The bytes are copied before free_buf gives the signal back. No acknowledgement is
            // sent, so the sender's credit can only fall.
            s_log->signals.emplace_back(p, p + ose::sigsize(&sig));
            ose::free_buf(&sig);
          }
        },
        card0);
    {
      C14DumpChun chun;
      ASSERT_EQ(chun.peer(), peer);
      const std::vector<uint8_t> plain = someBytes(C14DumpChun::kBlock * 10, 5);
      chun.printData(plain.data(), uint32_t(plain.size()));
      // The peer has to get its turn to receive; the wait ends early once all ten signals are
      // logged.
      for (int i = 0; i < 100 && log.signals.size() < 10; ++i) ose::delay(1);
      ASSERT_EQ(log.signals.size(), 10u);
      // The signal number is at offset 0, the slot at 4, the acknowledgement request at 6 and the
      // length of the data at 8. Only the tenth signal, index 9, asks.
      for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ose::get32(log.signals[i].data(), 0), 0x4A01u);
        EXPECT_EQ(ose::get16(log.signals[i].data(), 4), 2u) << "the slot";
        EXPECT_EQ(ose::get16(log.signals[i].data(), 6), i == 9 ? 1u : 0u) << "the acknowledgement request";
        EXPECT_EQ(ose::get16(log.signals[i].data(), 8), C14DumpChun::kBlock);
      }
      EXPECT_EQ(chun.credit(), 0u);
      // The peer dies instead of acknowledging: the next send gives up.
      ose::kill_proc(peer);
      // The credit is 0, so this send depends on an acknowledgement that can no longer come. The
      // peer's end must break the wait, and peer() turns 0.
      chun.printData(plain.data(), C14DumpChun::kBlock);
      EXPECT_EQ(chun.peer(), 0u);
    }
    EXPECT_NE(printed_.warnings.find("remote print process (kos_0/rprint) ended"), std::string::npos);
    EXPECT_EQ(log.signals.size(), 10u);
  });
}

TEST_F(C14DumpSinks, NoRemotePrintProcessAfterTheTimedHunt) {
  withVi([&] {
    // The hunt takes place in the constructor, so the clock is read before the object exists.
    const ose::OSTICK before = ose::get_ticks();
    { C14DumpChun chun; }
    EXPECT_GE(ose::get_ticks() - before, 20000u) << "the hunt waited 20000 ms of the virtual clock";
    EXPECT_NE(printed_.errors.find("%Error: C14DumpChun: Cannot locate remote print process (kos_0/rprint)\n"),
              std::string::npos);
  });
}

TEST_F(C14DumpSinks, TheFlashSectionOfTheSlotThroughTheDumpDisk) {
  withVi([&] {
    const std::string root = root_;
    // The card has no platform process, so its modules name the dump disk
    // without a card: it runs beside them.
    appmgr::start_dumpdisk(root);
    EXPECT_EQ(C14DumpFlash::sectionNum(), 8u) << "slot 2 + 6";
    const std::vector<uint8_t> plain = someBytes(5000, 9);
    {
      C14DumpFlash flash;
      EXPECT_EQ(flash.section(), 8u);
      flash.printData(plain.data(), uint32_t(plain.size()));
      flash.close();
    }
    // The file must equal the input byte for byte: the flash sink adds no header or padding of its
    // own.
    EXPECT_TRUE(fileBytes(root + "/dump/section8") == std::string(plain.begin(), plain.end()));
    EXPECT_EQ(printed_.warnings, "");
    EXPECT_GT(C14DumpFlash::flashSectionSize(), 0u) << "the section's own size";
  });
  keys_ = "capFlashSize \"3\"\n";
  withVi([&] {
    // The override is announced only with the debug print on. It is switched off again straight
    // after the call.
    c14m::g_debug = 1;
    // The key is in megabytes: 3 << 20 = 3145728 bytes.
    EXPECT_EQ(C14DumpFlash::flashSectionSize(), 3u << 20);
    c14m::g_debug = 0;
    EXPECT_NE(printed_.out.find("Overriding capFlashSize 3 MB\n"), std::string::npos) << printed_.out;
  });
}

// The bring-up's capture: reader, gzip, then the console's lines or the
// slot's flash section; either decodes to the slice's DLE memory, the
// listed registers and the slot.
TEST_F(C14DumpSinks, TheBringUpsCaptureGoesToTheConsoleOrTheFlash) {
  for (bool toFlash : {false, true}) {
    SCOPED_TRACE(toFlash);
    withVi([&] {
      appmgr::start_dumpdisk(root_);
      putWords(0x100, {0x11111111, 0x22222222});
      // The very last word of the memory, so a capture that ends early is noticed.
      putWords(uint32_t(dleBytes_) - 4, {0x33333333});
      // The table's final entry is not used as a register range, so the last real one is at count
      // - 2.
      const C14RegDumpInfo& last = dump_info_values[dump_info_count - 2];
      ose::put32(hw::c14::c14_register(model_, last.start, 4), 0, 0xFEEDF00D);
      C14Acc acc(vi_);
      C14Boot::c14.captureDump(&acc, 0, toFlash, false);
      std::vector<size_t> lengths;
      // The console's text is decoded back into bytes, while the flash section already holds the
      // gzip stream. From here on both cases take the same path.
      const std::vector<uint8_t> gz = !toFlash ? unbase64Lines(printed_.out, lengths) : [&] {
        const std::string b = fileBytes(root_ + "/dump/section8");
        return std::vector<uint8_t>(b.begin(), b.end());
      }();
      Scratch file(".gz");
      file.write(gz);
      ASSERT_EQ(shell("gzip -t " + file.path).first, 0);
      const std::string plain = shell("zcat " + file.path).second;
      const DecodedDump d = decodeDump(std::vector<uint8_t>(plain.begin(), plain.end()));
      ASSERT_EQ(d.fault, "");
      // A copy that is not const, because operator[] is used on it. An address without a record
      // reads as 0 there and so fails against the planted values.
      std::map<Address, uint32_t> words = d.words();
      EXPECT_EQ(words[kDle + 0x100], 0x11111111u);
      EXPECT_EQ(words[kDle + 0x104], 0x22222222u);
      EXPECT_EQ(words[kDle + dleBytes_ - 4], 0x33333333u) << "the whole DLE memory";
      EXPECT_EQ(words[last.start], 0xFEEDF00Du) << "the last register of the dump list";
      EXPECT_TRUE(std::any_of(d.records.begin(), d.records.end(),
                              [](const DumpRecord& r) { return r.name == "slot" && r.value == "2"; }));
      EXPECT_EQ(printed_.errors, "");
    });
  }
}

// What a chip shows of the value planted in its register at `address`:
// the TTE's NMI state the chips' NMI lines in bits 3..1, each up with the
// values planted in the DLE's, SMM's and SRP's registers; the DLE's
// object-buffer flags every subscriber's ring on.
uint32_t shown(Address address, uint32_t value) {
  constexpr Address kObjBufFlags = 0x203401F140;
  if (address == hw::c14::kTteNmiState) return value | 0xE;
  // The 64 bytes are 16 registers of four bytes; each shows 0xFFFF whatever was planted in it.
  return address >= kObjBufFlags && address < kObjBufFlags + 64 ? 0xFFFFu : value;
}

TEST_F(C14DumpSinks, ARealCaptureOfTheModelReadsBackAsItsMemory) {
  dleBytes_ = 32 << 20;
  withVi([&] {
    // DLE memory: runs of data, zeros and patterns; every listed register
    // a value of its own.
    uint8_t* memory = dle(0);
    uint32_t seed = 141;
    for (size_t i = 0; i < dleBytes_; i += 4) {
      seed = seed * 1103515245 + 12345;
      // Of every three runs of 16 KB the second is all zero, such as 0x4000 to 0x7FFF; elsewhere
      // about a quarter of the words are. The capture thus meets both long gaps and single zero
      // words.
      const bool zero = (i >> 14) % 3 == 1 || (seed >> 28) < 4;
      // The upper half is taken from the offset and the lower half from the generator, so data
      // stored 64 KB or more away from its place does not match.
      ose::put32(memory, i, zero ? 0 : (i & 0xFFFF0000) | (seed >> 16));
    }
    std::map<Address, uint32_t> registers;
    for (uint32_t r = 0; r + 1 < dump_info_count; ++r) {
      const C14RegDumpInfo& range = dump_info_values[r];
      if ((range.start >> 32) == 0) continue;  // the CMP's own: the model's
      uint8_t* regs = hw::c14::c14_register(model_, range.start, range.bytes);
      ASSERT_NE(regs, nullptr);
      for (uint32_t k = 0; k < range.bytes; k += 4) {
        // The value is the low half of the register's address xor 0x5A5A0000: the one at
        // 0x203401F140 gets 0x6E5BF140. It is also kept in the map, since some registers show
        // something else when read.
        ose::put32(regs, k, uint32_t(range.start + k) ^ 0x5A5A0000);
        registers[range.start + k] = uint32_t(range.start + k) ^ 0x5A5A0000;
      }
    }
    RecordingSink gz;
    {
      C14DumpZlib zlib(&gz);
      C14DumpReadVi reader(vi_, &zlib, 0);
      reader.memDump(kDle, uint32_t(dleBytes_));
      // Each call covers one 4 GB window of the address space, beginning at its base.
      reader.regsDump(0, 0xFFFFFFFF);
      reader.regsDump(Address(0x20) << 32, 0xFFFFFFFF);
      reader.regsDump(Address(0x3F) << 32, 0xFFFFFFFF);
      reader.regsDump(Address(0x40) << 32, 0xFFFFFFFF);
      reader.regsDump(Address(0x6F) << 32, 0xFFFFFFFF);
      reader.strgDump("slot", "2");
      // This closes zlib as well: its destructor would otherwise print "Never closed", and the
      // check for no errors would fail.
      reader.close();
    }
    Scratch file(".gz");
    file.write(gz.bytes_);
    ASSERT_EQ(shell("gzip -t " + file.path).first, 0);
    const std::string plain = shell("zcat " + file.path).second;
    std::vector<uint8_t> stream(plain.begin(), plain.end());
    // The plain text here is what zcat itself gave, so this adds Python's reading, the header and
    // the trailer's CRC and length.
    expectGzipOf(gz.bytes_, stream);
    DecodedDump d = decodeDump(stream);
    ASSERT_EQ(d.fault, "");
    EXPECT_EQ(d.trailer, d.header);
    // DLE memory as the records give it (uncovered words zero), and the registers.
    std::vector<uint8_t> image(dleBytes_, 0);
    std::map<Address, uint32_t> words;
    bool named = false;
    // Data records wholly inside the DLE memory go into the image and others into the map word by
    // word. A string record has no data bytes, so it adds to neither.
    for (const DumpRecord& r : d.records) {
      named = named || (r.name == "slot" && r.value == "2");
      if (r.address >= kDle && r.address + r.data.size() <= kDle + dleBytes_)
        std::memcpy(image.data() + (r.address - kDle), r.data.data(), r.data.size());
      else
        for (size_t i = 0; i < r.data.size(); i += 4) words[r.address + i] = ose::get32(r.data.data(), i);
    }
    EXPECT_TRUE(std::memcmp(image.data(), memory, dleBytes_) == 0) << "the DLE memory read back";
    // An address that no record covered reads as 0 from the map, so a register missing from the
    // dump fails here.
    for (const auto& [address, value] : registers)
      EXPECT_EQ(words[address], shown(address, value)) << std::hex << address;
    EXPECT_TRUE(named) << "the string record";
    EXPECT_LT(gz.bytes_.size(), stream.size());
    EXPECT_EQ(printed_.errors, "");
    EXPECT_EQ(printed_.warnings, "");
  });
}

}  // namespace
}  // namespace duza::test
