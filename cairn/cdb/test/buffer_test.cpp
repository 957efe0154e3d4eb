// The paged image: pages, position, transfers across pages, the files and
// the MD5 trailer.

#include <openssl/evp.h>

#include <numeric>

#include "format_fixture.h"
#include "ose/files.h"

namespace cairn::test {
namespace {

Bytes pattern(size_t n) {
  Bytes bytes(n);
  // The i / 251 term breaks the 256-byte period of i * 7. Byte 0 is 0 but byte 4096 is 16, so
  // pages that are swapped or repeated show up in a comparison.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return bytes;
}

// Leaves the position at the end of the image, so a put that follows appends.
Bytes contentsOf(cdb_buffer& buffer) {
  Bytes bytes(buffer.getSize());
  EXPECT_TRUE(buffer.seek(0));
  EXPECT_TRUE(buffer.get(bytes.data(), uint32_t(bytes.size())));
  return bytes;
}

TEST(CdbBuffer, PagesFollowTheSizeAndTheEndOfAFullPageHasNoPage) {
  in_module([] {
    cdb_buffer buffer;
    Bytes page = pattern(4096);
    ASSERT_TRUE(buffer.put(page.data(), 4096));
    EXPECT_EQ(buffer.pageCount(), 1u);
    EXPECT_EQ(buffer.getSize(), 4096u);
    // The end of the image is a valid position even where no page lies behind it. One byte further
    // is refused and the position stays.
    EXPECT_TRUE(buffer.seek(4096));
    EXPECT_EQ(buffer.getPos(), 4096u);
    EXPECT_FALSE(buffer.seek(4097));
    EXPECT_EQ(buffer.getPos(), 4096u);
    ASSERT_TRUE(buffer.put(uint8_t(0xAB)));
    EXPECT_EQ(buffer.pageCount(), 2u);
    EXPECT_EQ(buffer.getSize(), 4097u);
    page.push_back(0xAB);
    EXPECT_EQ(contentsOf(buffer), page);

    // Trimming keeps the pages the size needs, or the bytes asked for.
    EXPECT_TRUE(buffer.addPages(5 * 4096));
    EXPECT_EQ(buffer.pageCount(), 5u);
    // 12289 bytes need a fourth page, so one of the five goes.
    buffer.removePages(3 * 4096 + 1);
    EXPECT_EQ(buffer.pageCount(), 4u);
    // Asking for 0 bytes still leaves the two pages that the size of 4097 needs.
    buffer.removePages(0);
    EXPECT_EQ(buffer.pageCount(), 2u);
    // The position was 4097 after contentsOf, and the smaller size pulls it back to the new end.
    EXPECT_TRUE(buffer.setSize(4096));
    EXPECT_EQ(buffer.getPos(), 4096u);
    buffer.removePages(0);
    EXPECT_EQ(buffer.pageCount(), 1u);
    // The end of the image lost its page: a put adds it again.
    ASSERT_TRUE(buffer.put(uint8_t(1)));
    EXPECT_EQ(buffer.pageCount(), 2u);
    release(buffer);
    EXPECT_EQ(buffer.pageCount(), 0u);
  });
}

// Added pages don't change the size: 10000 bytes take three pages while the image stays empty, so
// nothing holds them when they are trimmed.
TEST(CdbBuffer, RemovePagesOfAnEmptyBufferFreesEveryPage) {
  in_module([] {
    cdb_buffer buffer;
    ASSERT_TRUE(buffer.addPages(10000));
    EXPECT_EQ(buffer.pageCount(), 3u);
    buffer.removePages(0);
    EXPECT_EQ(buffer.pageCount(), 0u);
    EXPECT_EQ(buffer.getSize(), 0u);
  });
}

TEST(CdbBuffer, TransfersOfEverySizeCrossPagesAndOverwrite) {
  in_module([] {
    const Bytes data = pattern(3 * 4096 + 123);
    // 4095 and 4097 miss the page size by one, so each transfer starts at a different offset in
    // its page. 9000 spans more than two pages' worth of bytes, and the last transfer is cut to
    // what is left.
    for (uint32_t chunk : {1u, 3u, 64u, 4095u, 4097u, 9000u}) {
      cdb_buffer buffer;
      for (uint32_t at = 0; at < data.size(); at += chunk) {
        ASSERT_TRUE(buffer.put(data.data() + at, std::min<uint32_t>(chunk, uint32_t(data.size()) - at)));
      }
      EXPECT_EQ(buffer.getSize(), data.size()) << chunk;
      ASSERT_TRUE(buffer.seek(0));
      Bytes back(data.size());
      // 4096 isn't a multiple of 7: the read at 4095 takes one byte from the first page and six
      // from the second.
      for (uint32_t at = 0; at < back.size(); at += 7) {
        ASSERT_TRUE(buffer.get(back.data() + at, std::min<uint32_t>(7, uint32_t(back.size()) - at)));
      }
      EXPECT_EQ(back, data) << chunk;

      // Writing inside the image keeps its size; past its end grows it.
      Bytes expected = data;
      // Six of the ten bytes land in the first page and four in the second.
      ASSERT_TRUE(buffer.seek(4090));
      ASSERT_TRUE(buffer.put("0123456789", 10));
      std::copy_n("0123456789", 10, expected.begin() + 4090);
      EXPECT_EQ(buffer.getSize(), data.size());
      // Two bytes overwrite the end and two extend it, from 12411 to 12413.
      ASSERT_TRUE(buffer.seek(uint32_t(data.size()) - 2));
      ASSERT_TRUE(buffer.put("wxyz", 4));
      expected.resize(data.size() - 2);
      expected.insert(expected.end(), {'w', 'x', 'y', 'z'});
      EXPECT_EQ(contentsOf(buffer), expected) << chunk;
      release(buffer);
    }
  });
}

TEST(CdbBuffer, AGetPastTheEndFailsAndKeepsThePosition) {
  in_module([] {
    cdb_buffer buffer;
    const Bytes data = pattern(4100);
    ASSERT_TRUE(buffer.put(data.data(), 4100));
    ASSERT_TRUE(buffer.seek(4090));
    unsigned char out[11];
    // Only 10 bytes are left after 4090. The failed read sets failed() but doesn't block the next
    // one, which takes exactly those 10.
    EXPECT_FALSE(buffer.get(out, 11));
    EXPECT_TRUE(buffer.failed());
    EXPECT_EQ(buffer.getPos(), 4090u);
    EXPECT_TRUE(buffer.get(out, 10));
    EXPECT_EQ(buffer.getPos(), 4100u);
    uint8_t byte;
    EXPECT_FALSE(buffer.get(byte));
    // Bytes just put into the last page are readable at once.
    ASSERT_TRUE(buffer.seek(4099));
    ASSERT_TRUE(buffer.put("abc", 3));
    // The three bytes lie at 4099 to 4101, so this one is past the old size of 4100.
    ASSERT_TRUE(buffer.seek(4101));
    EXPECT_TRUE(buffer.get(byte));
    EXPECT_EQ(byte, 'c');
    release(buffer);
  });
}

// The trailer of `data` as OpenSSL's MD5 gives it: the standard digest with
// each 4-byte group reversed.
Bytes opensslTrailer(const Bytes& data) {
  unsigned char digest[16];
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_md5(), nullptr), 1);
  Bytes trailer(digest, digest + 16);
  for (int i = 0; i < 16; i += 4) std::reverse(trailer.begin() + i, trailer.begin() + i + 4);
  return trailer;
}

TEST(CdbBuffer, TheTrailerIsTheMd5OfEveryLengthWithItsWordsBigEndian) {
  in_module([] {
    // Lengths 0 to 200 pass through several 64-byte MD5 blocks, with the padding change at 56
    // bytes of a block. The longer ones put the block and trailer boundaries at or near page ends:
    // for 4095 the trailer has one byte in the first page and 15 in the second.
    std::vector<size_t> lengths(201);
    std::iota(lengths.begin(), lengths.end(), 0);
    for (size_t n : {4031, 4032, 4095, 4096, 4097, 8191, 8192, 8193, 20000}) lengths.push_back(n);
    cdb_buffer buffer;
    for (size_t n : lengths) {
      const Bytes data = pattern(n);
      load(buffer, data);
      ASSERT_TRUE(buffer.writeMD5());
      Bytes file = contentsOf(buffer);
      ASSERT_EQ(file.size(), n + 16);
      EXPECT_EQ(Bytes(file.begin() + long(n), file.end()), opensslTrailer(data)) << n;
      EXPECT_TRUE(buffer.checkMD5()) << n;
      // A check that succeeds cuts the trailer off and rewinds, so the reader sees the data alone.
      EXPECT_EQ(buffer.getSize(), n);
      EXPECT_EQ(buffer.getPos(), 0u);
    }
    release(buffer);
  });
}

TEST(CdbBuffer, CheckMd5LeavesAShortImageUntouchedAndRefusesAWrongTrailer) {
  in_module([] {
    cdb_buffer buffer;
    // 15 bytes can't hold a 16-byte trailer, and such an image keeps its size and position.
    load(buffer, pattern(15));
    ASSERT_TRUE(buffer.seek(5));
    EXPECT_FALSE(buffer.checkMD5());
    EXPECT_EQ(buffer.getSize(), 15u);
    EXPECT_EQ(buffer.getPos(), 5u);

    Bytes file = pattern(100);
    Bytes trailer = opensslTrailer(file);
    file.insert(file.end(), trailer.begin(), trailer.end());
    // The change comes after the trailer was computed, so one flipped bit has to be noticed.
    file[50] ^= 1;
    load(buffer, file);
    EXPECT_FALSE(buffer.checkMD5());
    // The trailer is cut off even when it doesn't match: 116 bytes were loaded.
    EXPECT_EQ(buffer.getSize(), 100u);
    release(buffer);
  });
}

TEST(CdbBuffer, TheMd5OfNothingIsAnEmptyDatabase) {
  in_module([] {
    const Bytes empty = hex("d98c1dd4 04b2008f 980980e9 7e42f8ec");
    Decoded decoded = decode(empty);
    EXPECT_TRUE(decoded.checksum);
    EXPECT_TRUE(decoded.read);
    EXPECT_TRUE(decoded.lines.empty());
    // Without its first byte the image has 15 bytes, too few for a trailer.
    EXPECT_FALSE(decode(Bytes(empty.begin() + 1, empty.end())).checksum);
  });
}

TEST(CdbBuffer, FilesAreWrittenReadAndCheckedWhole) {
  in_module([] {
    cdb_buffer buffer, back;
    // Within one piece of writeFile, exactly one, and across pieces.
    constexpr uint32_t kPiece = cdb_buffer::kWritePages * cdb_buffer::kPageSize;
    // The trailer adds 16 bytes, so kPiece - 16 makes a file of exactly one piece.
    for (const uint32_t n : {3 * 4096u + 5, kPiece - 16, 2 * kPiece + 4096 + 7}) {
      const Bytes data = pattern(n);
      load(buffer, data);
      ASSERT_TRUE(buffer.writeMD5());
      int fd = ose::open("/ftl0/image", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(buffer.writeFile(fd));
      EXPECT_EQ(ose::close(fd), 0);
      EXPECT_TRUE(cdb_md5::validCdbFile("/ftl0/image")) << n;

      fd = ose::open("/ftl0/image", ose::EFS_O_RDONLY);
      // back isn't released between rounds, so readFile has to replace what the round before left
      // in it.
      ASSERT_TRUE(back.readFile(fd));
      EXPECT_EQ(ose::close(fd), 0);
      EXPECT_EQ(back.getPos(), 0u);
      EXPECT_TRUE(back.checkMD5()) << n;
      EXPECT_EQ(contentsOf(back), data) << n;
    }
    EXPECT_FALSE(cdb_md5::validCdbFile("/ftl0/missing"));

    // One byte changed, or one missing, and the file is no longer valid.
    int fd = ose::open("/ftl0/image", ose::EFS_O_RDWR);
    // The file is the last one of the loop, whose byte 4096 is 16, so writing a question mark does
    // change it.
    ASSERT_EQ(ose::lseek(fd, 4096, SEEK_SET), 4096);
    EXPECT_EQ(ose::write(fd, "?", 1), 1);
    EXPECT_EQ(ose::close(fd), 0);
    EXPECT_FALSE(cdb_md5::validCdbFile("/ftl0/image"));
    fd = ose::open("/ftl0/short", ose::EFS_O_WRONLY | ose::EFS_O_CREAT, 0600);
    EXPECT_EQ(ose::write(fd, "0123456789abcde", 15), 15);
    EXPECT_EQ(ose::close(fd), 0);
    EXPECT_FALSE(cdb_md5::validCdbFile("/ftl0/short"));
    release(buffer);
    release(back);
  });
}

}  // namespace
}  // namespace cairn::test
