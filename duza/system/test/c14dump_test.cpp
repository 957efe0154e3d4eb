// The capture reader on the slice's model: zero suppression, merged
// ranges, reads in flight, the records byte for byte, bad statuses.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "c14dump_fixture.h"
#include "ose/files.h"

namespace duza::test {
namespace {

// Drives a C14DumpReadVi against the model: a test fills memory or registers, asks for ranges,
// closes the reader and then decodes the bytes a RecordingSink gathered. The close has to come
// before the decoding, because a range stays pending until one that does not adjoin it, or the
// close, sends it. Zero words may be left out of the output, so the tests that count words plant
// nonzero ones. The last test turns to C14FileBits and checks its sizes, its buffers and the text
// it prints.
class C14Dump : public DumpOnModel {};

TEST_F(C14Dump, ZeroWordsAreLeftOutAndThreeZeroWordsSplitARecord) {
  struct Case {
    const char* name;
    std::vector<uint32_t> memory;
    std::vector<std::pair<uint32_t, uint32_t>> records;  // offset, bytes
  };
  // Zeros at either end of a range are dropped, while a gap inside it starts a new record only
  // from three zero words on. {1, 0, 0, 2} stays whole as 4 * 4 = 16 bytes, its two zeros
  // included; in {1, 0, 0, 0, 2} the 2 is word 4, so the second record begins at offset 16.
  const Case cases[] = {
      {"all zero: no record", std::vector<uint32_t>(512, 0), {}},
      {"1, 0, 0, 0, 2: two records", {1, 0, 0, 0, 2}, {{0, 4}, {16, 4}}},
      {"1, 0, 0, 2: one of 16 bytes", {1, 0, 0, 2}, {{0, 16}}},
      {"leading and trailing zeros dropped", {0, 0, 7, 8, 0, 0}, {{8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    withVi([&] {
      // The cases share this page, so it is wiped before each one; the longest case takes 512 * 4
      // = 2048 of its 0x1000 bytes.
      std::memset(dle(0x1000), 0, 0x1000);
      for (size_t i = 0; i < c.memory.size(); ++i) ose::put32(dle(0x1000), 4 * i, c.memory[i]);
      RecordingSink sink;
      C14DumpReadVi reader(vi_, &sink, 0);
      reader.memDump(kDle + 0x1000, uint32_t(4 * c.memory.size()));
      reader.close();
      DecodedDump d = decodeDump(sink.bytes_);
      ASSERT_EQ(d.fault, "");
      std::vector<std::pair<uint32_t, uint32_t>> got;
      // Record addresses are absolute and the expected offsets count from the start of the range:
      // in {0, 0, 7, 8, 0, 0} the 7 is word 2, hence offset 8.
      for (const DumpRecord& r : d.records) got.emplace_back(uint32_t(r.address - kDle - 0x1000), r.data.size());
      EXPECT_EQ(got, c.records);
      EXPECT_EQ(sink.closes_, 1);
    });
  }
}

TEST_F(C14Dump, TheHeaderTheStringRecordAndTheEndByteForByte) {
  withVi([&] {
    RecordingSink sink;
    C14DumpReadVi reader(vi_, &sink, 0);
    EXPECT_EQ(reader.options(), 0xFFFFFFFBu) << "options 0 are every bit but bit 2";
    reader.strgDump("ab", "size");
    reader.regLongDump(0x3F44100010, 0xA1B2C3D4);
    reader.close();
    std::vector<uint8_t> header(64, 0);
    ose::put32(header.data(), 0, 0x12121969);
    ose::put32(header.data(), 4, 2);
    ose::put32(header.data(), 8, 0xFFFFFFFB);
    std::vector<uint8_t> expected = header;
    // The register's address 0x3F44100010 is split: 0x3F shares a word with the byte count 4, the
    // low half 0x44100010 follows, then the value. Both texts are filled up with zeros to whole
    // words, "ab" to 4 bytes and "size" to 8.
    const std::vector<uint8_t> rest = {0x40, 0,    0,    8,    0,    0, 0,    4,    'a', 'b', 0,    0,    's',  'i',
                                       'z',  'e',  0,    0,    0,    0, 0x00, 0x3F, 0,   4,   0x44, 0x10, 0x00, 0x10,
                                       0xA1, 0xB2, 0xC3, 0xD4, 0x80, 0, 0,    0,    0,   0,   0,    0};
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The stream closes with the same 64 bytes it opened with, options included.
    expected.insert(expected.end(), header.begin(), header.end());
    EXPECT_EQ(sink.bytes_, expected);
  });
}

TEST_F(C14Dump, AdjacentRangesAreMergedAndReadInChunks) {
  withVi([&] {
    // Word i holds i + 1, so no word is zero and suppression cannot hide one from the count of
    // 1024 below.
    for (uint32_t i = 0; i < 2048; ++i) ose::put32(dle(0x10000), 4 * i, i + 1);
    RecordingSink sink;
    C14DumpReadVi reader(vi_, &sink, 0);
    EXPECT_EQ(reader.maxInFlight(), 4);
    EXPECT_EQ(reader.chunkBytes(), 2048u);
    reader.memDump(kDle + 0x10000, 1000);
    reader.memDump(kDle + 0x10000 + 1000, 3000);
    // An empty range is harmless to the merge: 1000 + 3000 bytes are pending here, and the next
    // call still adjoins them at 4000 and completes 4096.
    reader.memDump(kDle + 0x10000 + 4000, 0);
    EXPECT_EQ(counters().commands, 0u) << "the pending range grows; nothing read yet";
    reader.memDump(kDle + 0x10000 + 4000, 96);
    reader.memDump(kDle + 0x20000, 8);  // not adjacent: the pending range is read first
    EXPECT_EQ(counters().commands, 2u) << "4096 bytes in two chunks of 2048";
    reader.close();
    // The third command is the 8-byte range at 0x20000, which was still pending until the close.
    EXPECT_EQ(counters().commands, 3u);
    EXPECT_LE(counters().maxInFlight, 4u);
    DecodedDump d = decodeDump(sink.bytes_);
    ASSERT_EQ(d.fault, "");
    std::map<Address, uint32_t> w = d.words();
    // The size is checked before the lookup because operator[] on a map adds a missing key. Word
    // 1023 sits at offset 4092 and holds 1024.
    EXPECT_EQ(w.size(), 1024u);
    EXPECT_EQ(w[kDle + 0x10000 + 4092], 1024u);
  });
}

TEST_F(C14Dump, ReadsInFlightFollowCapInFlight) {
  struct Case {
    const char* keys;
    int inFlight;
    uint32_t chunk;
  };
  // The key is held between 1 and 4: "5" gives 4 and "0" gives 1. The chunk size follows from the
  // result, 256 bytes when a single read is in flight and 2048 otherwise.
  const Case cases[] = {{"capInFlight \"1\"\n", 1, 256},
                        {"capInFlight \"5\"\n", 4, 2048},
                        {"capInFlight \"2\"\n", 2, 2048},
                        {"capInFlight \"0\"\n", 1, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    keys_ = c.keys;
    withVi([&] {
      RecordingSink sink;
      C14DumpReadVi reader(vi_, &sink, 0);
      EXPECT_EQ(reader.maxInFlight(), c.inFlight);
      EXPECT_EQ(reader.chunkBytes(), c.chunk);
      // Setting bit 8 keeps every word nonzero, word 0 included, so all 4096 words must come back
      // in the decoded dump.
      for (uint32_t i = 0; i < 4096; ++i) ose::put32(dle(0), 4 * i, i | 0x100);
      reader.memDump(kDle, 16384);
      reader.close();
      // 16384 bytes take 64 commands in chunks of 256 and 8 in chunks of 2048.
      EXPECT_EQ(counters().commands, 16384 / c.chunk);
      EXPECT_EQ(decodeDump(sink.bytes_).words().size(), 4096u);
    });
  }
}

TEST_F(C14Dump, ABadStatusGivesZerosQuietlyOnlyInTheListedRanges) {
  withVi([&] {
    // Both places hold nonzero words, so an empty dump can only mean that the reader put zeros in
    // place of the data.
    putWords(0x3000, {5, 6});
    ose::put32(hw::c14::c14_register(model_, 0x20340A0000, 4), 0, 9);
    RecordingSink sink;
    C14DumpReadVi reader(vi_, &sink, 0);
    // The bad status has to be set up before the ranges are asked for, since the second memDump
    // already sends the first range.
    hw::c14::c14_inject(model_, 65, 27, false, 2);
    reader.memDump(0x20340A0000, 8);
    reader.memDump(kDle + 0x3000, 8);
    reader.close();
    DecodedDump d = decodeDump(sink.bytes_);
    ASSERT_EQ(d.fault, "");
    EXPECT_TRUE(d.records.empty()) << "the failed reads gave zeros";
    EXPECT_EQ(printed_.warnings.find("20340a0000"), std::string::npos) << printed_.warnings;
    // The warning prints the address in hexadecimal without a prefix; the listed register range
    // fails as well but must not be named.
    EXPECT_NE(printed_.warnings.find("%Warning: VI returned bad status for addr 2000003000\n\t"), std::string::npos)
        << printed_.warnings;
  });
}

TEST_F(C14Dump, RegsDumpReadsTheListedRangesOfARangeWhenAsked) {
  withVi([&] {
    // One nonzero word at the start of each 0x1000 step makes 16 words to find; the last, k = 15,
    // is 0x10F at 0x203404F000.
    for (uint32_t k = 0; k < 16; ++k)
      ose::put32(hw::c14::c14_register(model_, 0x2034040000 + 0x1000 * k, 4), 0, 0x100 + k);
    ose::put32(hw::c14::c14_register(model_, 0x2034040400, 4), 0, 0xDEAD);  // between two listed ranges
    RecordingSink sink;
    C14DumpReadVi reader(vi_, &sink, 0);
    reader.regsDump(0x2034040000, 0x10000);
    reader.close();
    std::map<Address, uint32_t> w = decodeDump(sink.bytes_).words();
    EXPECT_EQ(w.size(), 16u);
    EXPECT_EQ(w[0x203404F000], 0x10Fu);
    EXPECT_EQ(w.count(0x2034040400), 0u) << "not a listed range";
    RecordingSink none;
    // Options 0 leave bit 1 set, as only bit 2 is cleared; 0xFFFFFFFD clears bit 1 alone, so the
    // same call must now dump nothing.
    C14DumpReadVi without(vi_, &none, 0xFFFFFFFD);
    without.regsDump(0x2034040000, 0x10000);
    without.close();
    EXPECT_TRUE(decodeDump(none.bytes_).records.empty()) << "bit 1 clear: no registers";
  });
}

// The file that grows at its open, by 4096 bytes.
std::string g_grown;
// Runs at the file layer's steps and acts only on the open of growing.bin, so other files keep
// their size. It appends through std::ofstream, using the path in g_grown, which must be set
// before the hook is installed.
void grow_at_open(const char* step, const char* path) {
  if (std::strcmp(step, "open") != 0 || std::string(path).find("growing.bin") == std::string::npos) return;
  std::ofstream(g_grown, std::ios::binary | std::ios::app) << std::string(4096, 'g');
}

TEST_F(C14Dump, FileBitsReadWholeFilesIntoABufferOfTheirAlignment) {
  withVi([&] {
    // Opening the stream truncates, so a second put of the same name replaces the file. Byte i is
    // the letter i % 26, which lets a test predict the last byte it reads.
    auto put = [&](const char* name, size_t bytes) {
      std::ofstream out(root_ + "/ftl0/" + name, std::ios::binary);
      for (size_t i = 0; i < bytes; ++i) out.put(char('a' + i % 26));
    };
    C14FileBits missing("none.bin");
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.buffer, nullptr);
    EXPECT_NE(printed_.out.find("Reading /ftl0/none.bin\n"), std::string::npos);
    EXPECT_NE(printed_.out.find("File not found, ignoring: /ftl0/none.bin\n"), std::string::npos);
    put("empty.bin", 0);
    C14FileBits empty("empty.bin");
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.capacity, 5u) << "the file's size + 5";
    struct Case {
      size_t bytes;
      uint32_t align;
      uint32_t capacity;
    };
    // The capacity is the size plus 5, rounded up to the alignment: 507 + 5 = 512 still fits one
    // block, 508 + 5 = 513 needs 1024. Alignments 0 and 1 both round nothing.
    const Case cases[] = {{506, 512, 512}, {507, 512, 512}, {508, 512, 1024}, {508, 1, 513}, {508, 0, 513}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.bytes) + " aligned " + std::to_string(c.align));
      put("prog.bin", c.bytes);
      C14FileBits bits;
      bits.readFile("/ftl0/prog.bin", c.align);
      EXPECT_EQ(bits.size, c.bytes);
      EXPECT_EQ(bits.capacity, c.capacity);
      EXPECT_EQ(bits.buffer[c.bytes - 1], 'a' + (c.bytes - 1) % 26);
    }
    // The holder is used again: a smaller file keeps the buffer, a missing
    // one leaves what was read.
    C14FileBits again;
    put("big.bin", 4000);
    again.readFile("big.bin", 0);
    uint8_t* buffer = again.buffer;
    put("small.bin", 10);
    again.readFile("small.bin", 0);
    EXPECT_EQ(again.buffer, buffer);
    EXPECT_EQ(again.size, 10u);
    again.readFile("gone.bin", 0);
    EXPECT_EQ(again.size, 10u);
    EXPECT_EQ(again.name, "/ftl0/small.bin");
    // A file that grows between its size and its read (the open's step
    // appends to it): what the size said is read, the buffer never passed.
    put("growing.bin", 100);
    g_grown = root_ + "/ftl0/growing.bin";
    // The hook stays in force until it is reset, so it is installed just for this one read and
    // taken out at once.
    ose::set_file_step_hook(grow_at_open);
    C14FileBits growing("growing.bin");
    ose::set_file_step_hook(nullptr);
    EXPECT_EQ(growing.size, 100u);
    // 100 + 5, from the size before the open, although the file holds 4196 bytes when it is read.
    EXPECT_EQ(growing.capacity, 105u);
    EXPECT_EQ(std::filesystem::file_size(g_grown), 100u + 4096u) << "it did grow";
    // A path leaving the volume is refused by the file calls.
    C14FileBits outside("/ftl0/../../etc/passwd");
    EXPECT_EQ(outside.size, 0u);
  });
}

}  // namespace
}  // namespace duza::test
