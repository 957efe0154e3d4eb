// Netascii both ways through files of the box's flash volume: the line ends
// of each direction, pairs a block's end cuts, a bad pair and a failed read
// or write.

#include "oselib/tftpd/netascii.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ose/test_kernel.h"

namespace oselib::tftpd {
namespace {

using namespace std::string_literals;

// Gives a test its own flash volume: the constructor makes ftl0 in a fresh temporary directory and
// makes that directory the kernel's root, so the paths under /ftl0 used below land there.
// Construct it before calling run, which hands the finished config to the kernel.
struct Volume {
  ose::test::TempDir root;
  ose::KernelConfig config = ose::test::virtual_config();
  Volume() {
    std::filesystem::create_directories(root.path() + "/ftl0");
    config.root = root.path();
  }
  // The assertion inside only returns from run, so a test that adds code after v.run still
  // executes it when the kernel's result was not 0.
  void run(const std::function<void()>& body) { ASSERT_EQ(ose::test::in_kernel(body, config), 0); }
};

// An assertion that fails here leaves this helper alone, not the calling test, which goes on with
// whatever file there is.
void write_file(const char* path, const std::string& content) {
  ose::FILE* f = ose::fopen(path, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ose::fwrite(content.data(), 1, content.size(), f), content.size());
  ASSERT_EQ(ose::fclose(f), 0);
}

std::string read_file(const char* path) {
  ose::FILE* f = ose::fopen(path, "rb");
  if (!f) return "<missing>";
  std::string content;
  // c is an int so that a stored byte 0xFF stays distinct from EOF; as a char it could end the
  // loop early.
  for (int c; (c = ose::fgetc(f)) != EOF;) content += char(c);
  ose::fclose(f);
  return content;
}

// The blocks of at most `limit` bytes readAscii makes of `content`.
std::vector<std::string> blocks_of(const std::string& content, int limit) {
  write_file("/ftl0/out.txt", content);
  ose::FILE* f = ose::fopen("/ftl0/out.txt", "r");
  std::vector<std::string> blocks;
  // Carries the second byte of a pair from one call to the next. With limit 3, "ab\n" fills the
  // first block with a, b, CR; the LF is owed and comes alone in the second.
  int owed = kNothingOwed;
  std::vector<uint8_t> block(static_cast<size_t>(limit));
  for (;;) {
    const int n = readAscii(&owed, f, block.data(), limit);
    EXPECT_GE(n, 0);
    // EXPECT_GE does not stop the function, and a negative n would make a backward range in
    // emplace_back.
    if (n < 0) break;
    blocks.emplace_back(block.begin(), block.begin() + n);
    // A short block ends the file, as in the protocol. "abcd" at limit 4 fills its block exactly,
    // so one more call is needed and gives the empty block.
    if (n < limit) break;
  }
  ose::fclose(f);
  return blocks;
}

TEST(TftpNetascii, SendingMakesCrLfOfALineFeedAndCrNulOfACarriageReturn) {
  Volume v;
  v.run([] {
    struct Case {
      const char* what;
      std::string content;
      int limit;
      std::vector<std::string> blocks;
    } cases[] = {
        {"a LF b", "a\nb"s, 512, {"a\r\nb"s}},
        {"a CR b", "a\rb"s, 512, {"a\r\0b"s}},
        {"an empty file", ""s, 512, {""s}},
        {"the LF owed to the next block", "ab\n"s, 3, {"ab\r"s, "\n"s}},
        {"the NUL owed to the next block", "ab\rc"s, 3, {"ab\r"s, "\0c"s}},
        {"a full last block ends with an empty one", "abcd"s, 4, {"abcd"s, ""s}},
        {"bytes above 127 unchanged", "\xff\x80"s, 512, {"\xff\x80"s}},
    };
    for (const Case& c : cases) EXPECT_EQ(blocks_of(c.content, c.limit), c.blocks) << c.what;
  });
}

// Writes `blocks` in turn; the result of the first that fails, else of the last.
int write_blocks(const std::vector<std::string>& blocks) {
  ose::FILE* f = ose::fopen("/ftl0/in.txt", "w");
  // Must outlive the single call: a CR that ends one block is judged by the first byte of the
  // next.
  bool cr_seen = false;
  int result = 0;
  for (const std::string& b : blocks) {
    result = writeAscii(&cr_seen, f, reinterpret_cast<const uint8_t*>(b.data()), int(b.size()));
    // Stops at once so that a later block cannot overwrite the failure in result.
    if (result < 0) break;
  }
  ose::fclose(f);
  return result;
}

TEST(TftpNetascii, ReceivingStoresCrLfAsLfAndCrNulAsCrAndRefusesAnyOtherPair) {
  Volume v;
  v.run([] {
    struct Case {
      const char* what;
      std::vector<std::string> blocks;
      bool ok;
      std::string stored;  // when ok
    } cases[] = {
        {"a CR LF b", {"a\r\nb"s}, true, "a\nb"s},
        {"a CR NUL b", {"a\r\0b"s}, true, "a\rb"s},
        {"a pair cut by the block's end", {"ab\r"s, "\ncd"s}, true, "ab\ncd"s},
        {"CR NUL cut by the block's end", {"ab\r"s, "\0"s}, true, "ab\r"s},
        {"a bare LF stays", {"a\nb"s}, true, "a\nb"s},
        {"CR x", {"a\rxb"s}, false, ""},
        {"CR CR", {"\r\r\n"s}, false, ""},
    };
    for (const Case& c : cases) {
      const int result = write_blocks(c.blocks);
      if (c.ok) {
        // The result counts the bytes received, not those stored: "a\r\nb" gives 4 although the
        // file gets 3.
        EXPECT_EQ(result, int(c.blocks.back().size())) << c.what;
        EXPECT_EQ(read_file("/ftl0/in.txt"), c.stored) << c.what;
      } else {
        EXPECT_EQ(result, -1) << c.what;
      }
    }
  });
}

TEST(TftpNetascii, AFileThatCannotBeReadOrWrittenFailsTheBlock) {
  Volume v;
  v.run([] {
    write_file("/ftl0/ro.txt", "abc");
    ose::FILE* f = ose::fopen("/ftl0/ro.txt", "r");
    bool cr_seen = false;
    const uint8_t text[] = {'x', 'y'};
    // A stream opened for reading takes no byte: its buffer fails at once or at the flush.
    const int wrote = writeAscii(&cr_seen, f, text, 2);
    EXPECT_TRUE(wrote == -1 || ose::fflush(f) == EOF) << wrote;
    ose::fclose(f);

    ose::FILE* w = ose::fopen("/ftl0/wo.txt", "w");
    int owed = kNothingOwed;
    uint8_t block[8];
    // End of file and a read error both show as EOF from a stream. A result of 0 here would pass
    // for a short last block and end the transfer as if the file were complete.
    EXPECT_EQ(readAscii(&owed, w, block, 8), -1) << "a read error, not the end of the file";
    ose::fclose(w);
  });
}

}  // namespace
}  // namespace oselib::tftpd
