// The FPGA image list: the process "loom" over the store the build laid (its
// start, its reply byte for byte, the requests it answers and those it does
// not), and the walk of the store over stores of other shapes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "loadmod/heap/heap.h"
#include "loom/loom.h"
#include "loom/loom_signals.h"
#include "loom/loom_store.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace loom {
namespace {

using namespace ose::test;
namespace r = list_reply;

// Four records take 4 + 4 * 2733316 = 10933268 bytes, which fits in kStoreBytes (11000000); a
// fifth would need 13666584.
constexpr uint32_t kImageBytes = 2733296;
constexpr uint32_t kRecordBytes = kRecordHeaderBytes + kImageBytes;

// The store file the build laid and linked.
std::vector<uint8_t> build_store() {
  std::ifstream in(FPGA_STORE_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The copy starts at the signal number, so the list_reply offsets apply to it unchanged, and it
// outlives the signal buffer. The caller still owns and frees `sig`.
std::vector<uint8_t> bytes_of(ose::SIGNAL* sig) {
  const auto* b = reinterpret_cast<const uint8_t*>(sig);
  return {b, b + ose::sigsize(&sig)};
}

ose::PROCESS start_loom() {
  return spawn("loom", 20, [] { loom_main(0, nullptr); });
}

// The reply to a request of `bytes` (its payload set), or an empty vector.
std::vector<uint8_t> ask_list(ose::PROCESS loom, ose::OSBUFSIZE bytes = 4) {
  // `bytes` must be at least 4: the number takes the first four, and a smaller value would turn
  // `bytes - 4` into a huge memset length. At exactly 4 the payload is empty.
  ose::SIGNAL* reply = ask(loom, LOOM_GET_LIST_SIG, bytes, LOOM_LIST_SIG, [bytes](ose::SIGNAL* sig) {
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0xA5, bytes - 4);
  });
  // A missing reply becomes an empty vector, which the callers notice when they compare the size
  // with kReplyBytes.
  if (!reply) return {};
  std::vector<uint8_t> b = bytes_of(reply);
  ose::free_buf(&reply);
  return b;
}

TEST(LoomImageList, StartsAndListsTheFourImagesOfTheStoreTheBuildLaid) {
  const std::vector<uint8_t> file = build_store();
  // Checked first because the memcmp below reads `file` at offsets that count on the full store
  // length.
  ASSERT_EQ(file.size(), kStoreBytes);
  loadmod::test::in_module([&] {
    loadmod::test::EventSink sink;
    const ose::PROCESS loom = start_loom();
    EXPECT_EQ(sink.next().id, flevt_started.id);
    const std::vector<uint8_t> reply = ask_list(loom);
    ASSERT_EQ(reply.size(), r::kReplyBytes);
    EXPECT_EQ(ose::get32(reply.data(), 0), LOOM_LIST_SIG);
    // Bytes 4 to 15 lie between the signal number and kCount. The handler clears them and
    // list_images never writes there.
    for (size_t at = 4; at < 16; ++at) EXPECT_EQ(reply[at], 0) << "byte " << at;
    ASSERT_EQ(ose::get32(reply.data(), r::kCount), 4u);
    // The test does not know where the copy of the store lies, so the first entry's address is the
    // base for the other three.
    const uint32_t first = ose::get32(reply.data(), r::kEntries + r::kAddress);
    const char* names[] = {"DLE", "SMM", "SRP", "TTE"};
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* entry = reply.data() + r::kEntries + i * r::kEntryBytes;
      // All sixteen bytes are compared, three letters and thirteen NULs, so stray bytes after the
      // terminator would fail too.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry), r::kNameBytes),
                std::string(names[i]).append(13, '\0'));
      EXPECT_EQ(ose::get32(entry, r::kSize), kImageBytes) << names[i];
      const uint32_t address = ose::get32(entry, r::kAddress);
      // Record i starts at the store's byte 4 + i records; its data 20 later.
      EXPECT_EQ(address, first + i * kRecordBytes) << names[i];
      const auto* data = ose::fromWord32<const uint8_t>(address);
      // An assertion, so that a wrong address ends the check before memcmp reads megabytes through
      // it.
      ASSERT_TRUE(ose::arena::contains(data, kImageBytes)) << names[i];
      EXPECT_EQ(std::memcmp(data, file.data() + 4 + i * kRecordBytes + kRecordHeaderBytes, kImageBytes), 0)
          << names[i] << ": the bytes at the address are the build file's";
    }
    // With four entries filled, the unused slots run from byte 20 + 4 * 24 = 116 to byte 403.
    for (size_t at = r::kEntries + 4 * r::kEntryBytes; at < r::kReplyBytes; ++at)
      ASSERT_EQ(reply[at], 0) << "unused slot byte " << at;
  });
}

TEST(LoomImageList, EveryRequestIsAnsweredAlikeWhatEverItCarries) {
  loadmod::test::in_module([] {
    const ose::PROCESS loom = start_loom();
    // The comparison with this reply covers the addresses as well. They stay equal because
    // loom_main copies the store once, before its loop, and registers that one address with the
    // handler.
    const std::vector<uint8_t> bare = ask_list(loom, 4);
    ASSERT_EQ(bare.size(), r::kReplyBytes);
    // The closing request of 4 bytes shows that the large one before it left no trace in the
    // reply.
    for (ose::OSBUFSIZE bytes : {4u, 8u, 2000u, 4u}) EXPECT_EQ(ask_list(loom, bytes), bare) << "a request of " << bytes;
  });
}

TEST(LoomImageList, OtherSignalsAreFreedUnansweredAndTheServiceGoesOn) {
  loadmod::test::in_module([] {
    const ose::PROCESS loom = start_loom();
    // LOOM_LIST_SIG is included because it is the service's own reply number; coming in as a
    // request it must still be dropped like an unknown one.
    for (ose::SIGSELECT number : {LOOM_LIST_SIG, 0x4902u, 0x1234u}) send_new(number, loom, 404);
    // Any signal from loom would count as an answer here, so the wait has to run out with null.
    EXPECT_EQ(ose::receive_from(2000, ose::kAnySignal, loom), nullptr)
        << "loom answered a signal other than its request";
    // A normal reply afterwards shows that the receive loop went on past the signals it freed.
    EXPECT_EQ(ask_list(loom).size(), r::kReplyBytes);
  });
}

TEST(LoomImageList, ADispatcherThatCannotBeSetUpEndsTheProcessASecondAfterItsEvent) {
  loadmod::test::in_module([] {
    TempDir dumps;
    constexpr size_t kRingBytes = 64 * 1024;
    // The ring is installed before loom starts, so that the line end_for prints can be found in it
    // at the end.
    const uint32_t ring = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
    board::install_board_bios(ring, dumps.path());
    loadmod::test::EventSink sink;
    // Armed before the process starts: dispatch_Init then fails, registration is skipped and
    // loom_main goes straight to end_for with that status.
    loadmod::heap_inject_exhaustion(1);  // the dispatcher's own allocation
    // Taken before the start, so the measured span covers the whole life of the process and cannot
    // come out shorter than its pause.
    const ose::OSTICK before = ose::get_ticks();
    const ose::PROCESS loom = start_loom();
    ose::SIGNAL* watch = ose::alloc(4, 0x7E02);
    // The kernel returns the attached signal when loom ends, so taking 0x7E02 below is the wait
    // for its death.
    ose::attach(&watch, loom);
    EXPECT_EQ(sink.next().id, flevt_started.id);
    EXPECT_EQ(sink.next().id, flevt_dispatch_error.id);
    take(0x7E02);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_GE(ose::get_ticks() - before, 1000u) << "the process ended before its pause";
    EXPECT_NE(board::debug_ring_text(ring).find("FPGA Loader: Cannot initialize dispatch library, status = 4\n"),
              std::string::npos)
        << board::debug_ring_text(ring);
  });
}

// A store of the given records, in the arena (the reply holds arena
// addresses), and what the walk lists of it.
struct Record {
  // A name of exactly sixteen characters leaves no NUL in its field.
  std::string name;  // its 16 bytes, NUL-padded
  uint32_t size;     // as stored
  // Kept apart from `size` so that a record can claim more than is laid: size 0xFFFFFFFF with data
  // 0 puts the next record right after the header.
  uint32_t data;     // bytes of data laid (0xFFFFFFFF: the size)
};

// Each test describes a store as records, and walk() lays it, runs list_images directly without
// the process, and returns the reply for the static helpers to read.
class LoomStore : public ::testing::Test {
 protected:
  // Lays `count` and `records` into a store of `bytes` and walks it.
  std::vector<uint8_t> walk(uint32_t count, const std::vector<Record>& records, uint32_t bytes = kStoreBytes) {
    // list_images expects a zeroed reply and writes only the slots it fills, so zeros also mark
    // the slots it left alone.
    std::vector<uint8_t> reply(r::kReplyBytes, 0);
    in_kernel([&] {
      auto* store = static_cast<uint8_t*>(ose::arena::alloc_pages(bytes));
      std::memset(store, 0, bytes);
      ose::put32(store, 0, count);
      size_t at = 4;
      for (const Record& rec : records) {
        // The cleared store supplies the NUL padding; the copy is cut at sixteen bytes to keep the
        // size field intact.
        std::memcpy(store + at, rec.name.data(), std::min<size_t>(rec.name.size(), r::kNameBytes));
        ose::put32(store, at + r::kNameBytes, rec.size);
        at += kRecordHeaderBytes + (rec.data == 0xFFFFFFFF ? rec.size : rec.data);
      }
      list_images(store, bytes, reply.data());
      // Kept for address arithmetic only: the pages are freed on the next line, so neither base_
      // nor an address in the reply may be read through afterwards.
      base_ = ose::toWord32(store);
      ose::arena::free_pages(store, bytes);
    });
    return reply;
  }
  static uint32_t count(const std::vector<uint8_t>& reply) { return ose::get32(reply.data(), r::kCount); }
  static std::string name(const std::vector<uint8_t>& reply, uint32_t i) {
    // The result keeps its NULs and is always sixteen characters long, so callers compare the
    // padding too or cut it off.
    return std::string(reinterpret_cast<const char*>(reply.data() + r::kEntries + i * r::kEntryBytes), r::kNameBytes);
  }
  static uint32_t field(const std::vector<uint8_t>& reply, uint32_t i, uint32_t off) {
    return ose::get32(reply.data(), r::kEntries + i * r::kEntryBytes + off);
  }
  uint32_t base_ = 0;
};

TEST_F(LoomStore, ANameOfSixteenCharactersIsListedAsItsFirstFifteen) {
  // The name fills its field without a NUL. The walk copies at most fifteen characters, and the
  // sixteenth byte of the entry stays zero as the terminator.
  const auto reply = walk(1, {{"ABCDEFGHIJKLMNOP", 8, 0xFFFFFFFF}});
  ASSERT_EQ(count(reply), 1u);
  EXPECT_EQ(name(reply, 0), std::string("ABCDEFGHIJKLMNO") + '\0');
  EXPECT_EQ(field(reply, 0, r::kSize), 8u);
  EXPECT_EQ(field(reply, 0, r::kAddress), base_ + 4 + kRecordHeaderBytes);
}

TEST_F(LoomStore, ShapesOfStoreAndWhatIsListed) {
  struct Case {
    const char* what;
    uint32_t count;
    std::vector<Record> records;
    uint32_t listed;
  };
  std::vector<Record> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back({"I" + std::to_string(i), 100, 0xFFFFFFFF});
  // After "A" (7 bytes) the next header is at 4 + 20 + 7 = 31. Zeros there read as an empty name
  // of size 0, so the walk steps 20 bytes at a time until the count or the sixteen slots end it.
  // For size 0xFFFFFFFF the data would end at 24 + 4294967295, which in 32 bits wraps to 23,
  // inside the store; 64-bit offsets refuse it, and the walk stops before "B".
  const Case cases[] = {
      {"no records", 0, {}, 0},
      {"one record", 1, {{"ONE", 1000, 0xFFFFFFFF}}, 1},
      {"two records", 2, {{"A", 7, 0xFFFFFFFF}, {"B", 9, 0xFFFFFFFF}}, 2},
      {"twenty records: the reply's sixteen", 20, twenty, 16},
      {"a count past the records (zeros follow)", 3, {{"A", 7, 0xFFFFFFFF}}, 3},
      {"a count of 0xFFFFFFFF", 0xFFFFFFFF, {{"A", 7, 0xFFFFFFFF}}, 16},
      {"a size past the store", 2, {{"A", 7, 0xFFFFFFFF}, {"B", kStoreBytes, 0}}, 1},
      {"a size of 0xFFFFFFFF", 2, {{"A", 0xFFFFFFFF, 0}, {"B", 9, 0xFFFFFFFF}}, 0},
  };
  for (const Case& c : cases) {
    const auto reply = walk(c.count, c.records);
    EXPECT_EQ(count(reply), c.listed) << c.what;
    // Both bounds are needed, since a count past the records lists more entries than the case
    // describes.
    for (uint32_t i = 0; i < c.listed && i < c.records.size(); ++i)
      EXPECT_EQ(name(reply, i).substr(0, c.records[i].name.size()), c.records[i].name) << c.what;
    // A listed entry holds a nonzero arena address, so zero here means the walk never wrote the
    // slot.
    for (uint32_t i = c.listed; i < r::kSlots; ++i)
      EXPECT_EQ(field(reply, i, r::kAddress), 0u) << c.what << ": slot " << i << " is left alone";
  }
}

TEST_F(LoomStore, EachRecordFollowsTheDataOfTheOneBefore) {
  // The records start at 4, 31 and 60, with data at 24, 51 and 80: nothing is rounded up for
  // alignment. The empty "C" is still listed, with the address where its data would begin.
  const auto reply = walk(3, {{"A", 7, 0xFFFFFFFF}, {"B", 9, 0xFFFFFFFF}, {"C", 0, 0xFFFFFFFF}});
  ASSERT_EQ(count(reply), 3u);
  EXPECT_EQ(field(reply, 1, r::kAddress), field(reply, 0, r::kAddress) + 7 + kRecordHeaderBytes);
  EXPECT_EQ(field(reply, 2, r::kAddress), field(reply, 1, r::kAddress) + 9 + kRecordHeaderBytes);
  EXPECT_EQ(field(reply, 2, r::kSize), 0u);
}

TEST_F(LoomStore, AStoreTooShortForItsCountListsNothing) {
  EXPECT_EQ(count(walk(5, {}, 3)), 0u) << "three bytes hold no count";
  // The store is 23 bytes long and the first header would end at 24. One byte more and the empty
  // record would be listed.
  EXPECT_EQ(count(walk(1, {{"A", 0, 0}}, 4 + kRecordHeaderBytes - 1)), 0u) << "a record header cut by the end";
}

// The build step that lays the store: real images are taken as they are,
// patterns are the same in every build, and what cannot be a store is
// refused.
class FpgaStore : public ::testing::Test {
 protected:
  // Runs the tool on `args`; its exit status and what it printed.
  std::pair<int, std::string> lay(const std::string& args) {
    // The shell splits `args` at spaces, so one string can carry several images. Joining stderr to
    // stdout lets the tests search the tool's error messages.
    FILE* pipe = ::popen(("python3 " FPGASTORE_TOOL " " + dir_.path() + "/store.bin " + args + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    // The output has been read to its end before this wait, so the tool cannot block on a full
    // pipe. An end by signal gives -1, which matches no expected status.
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
  std::vector<uint8_t> store() const {
    // When the file does not exist the result is an empty vector.
    std::ifstream in(dir_.path() + "/store.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string file(const std::string& name, size_t bytes, uint8_t fill) const {
    std::string path = dir_.path() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool runs.
    std::ofstream(path, std::ios::binary) << std::string(bytes, char(fill));
    return path;
  }
  // Each test gets a new fixture and so its own directory; no store.bin is carried over from
  // another test.
  TempDir dir_;
};

TEST_F(FpgaStore, TheDefaultStoreIsTheOneTheBuildLinked) {
  ASSERT_EQ(lay("").first, 0);
  EXPECT_EQ(store(), build_store());
}

TEST_F(FpgaStore, ARealImageIsLaidAsItIs) {
  // "DLE" names a file to take its bytes from, while "TTE" stands without one and gets a pattern.
  ASSERT_EQ(lay("DLE=" + file("dle.bin", kImageBytes, 0x5A) + " TTE").first, 0);
  const std::vector<uint8_t> s = store();
  ASSERT_EQ(s.size(), kStoreBytes);
  EXPECT_EQ(ose::get32(s.data(), 0), 2u);
  EXPECT_EQ(ose::get32(s.data(), 4 + 16), kImageBytes);
  // Data of the first record starts at 4 (count) + 16 (name) + 4 (size) = 24.
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 24, s.begin() + 24 + kImageBytes),
            std::vector<uint8_t>(kImageBytes, 0x5A));
  // The second record starts at 4 + 2733316, right after the first one's data; reading its name as
  // a C string stops at the padding.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()) + 4 + kRecordBytes), "TTE");
}

TEST_F(FpgaStore, WhatCannotBeAStoreIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"DLE=" + file("short.bin", kImageBytes - 1, 1), "holds 2733295 bytes; an image of the store holds 2733296"},
      {"ABCDEFGHIJKLMNOPQ", "the image name \"ABCDEFGHIJKLMNOPQ\" is longer than 16 bytes"},
      {"A B C D E", "the images take 13666584 bytes; the store holds 11000000"},
      {"DLE=" + dir_.path() + "/missing.bin", "No such file"},
  };
  for (const auto& [args, says] : cases) {
    const auto [status, text] = lay(args);
    EXPECT_EQ(status, 1) << args;
    EXPECT_NE(text.find(says), std::string::npos) << args << ": " << text;
    // The cases share one directory, so a store written by one of them would fail this check in
    // those after it as well.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/store.bin")) << args << ": a refused store is not written";
  }
}

}  // namespace
}  // namespace loom
