// The FPGA image list in the default box: a module of the test's own asks
// "loom" for the list and reads the images in place at the addresses of the
// reply, which must hold the bytes of the store the build laid; a restart of
// the loom module gives the same list (of a copy of its own).

#include <gtest/gtest.h>

#include <sstream>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

constexpr uint32_t kImageBytes = 2733296;
constexpr uint32_t kRecordBytes = 20 + kImageBytes;
constexpr uint32_t kEdge = 64;

// An image as the probe wrote it: name, size, address and the bytes at
// either end.
struct Image {
  std::string name;
  uint32_t size = 0;
  uint64_t address = 0;
  std::vector<uint8_t> first, last;
};

std::vector<uint8_t> bytes_of_hex(const std::string& digits) {
  std::vector<uint8_t> bytes;
  for (size_t at = 0; at + 1 < digits.size(); at += 2)
    bytes.push_back(uint8_t(std::stoul(digits.substr(at, 2), nullptr, 16)));
  return bytes;
}

// The images of list `round` in the probe's log.
std::vector<Image> list_in(const std::string& log, int round) {
  std::vector<Image> images;
  const std::string head = "list " + std::to_string(round) + " of 404 bytes\n";
  size_t at = log.find(head);
  if (at == std::string::npos) return images;
  std::istringstream lines(log.substr(at + head.size()));
  for (std::string line; std::getline(lines, line) && line.rfind("list ", 0) != 0;) {
    std::istringstream words(line);
    Image image;
    std::string first, last;
    words >> image.name >> image.size >> image.address >> first >> last;
    image.first = bytes_of_hex(first);
    image.last = bytes_of_hex(last);
    images.push_back(image);
  }
  return images;
}

// The images of the store the build laid, as the probe must see them.
std::vector<Image> images_of_the_build() {
  std::ifstream in(FPGA_STORE_FILE, std::ios::binary);
  const std::vector<uint8_t> store{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Image> images;
  for (const char* name : {"DLE", "SMM", "SRP", "TTE"}) {
    const auto data = store.begin() + 4 + images.size() * kRecordBytes + 20;
    images.push_back({name, kImageBytes, 0, {data, data + kEdge}, {data + kImageBytes - kEdge, data + kImageBytes}});
  }
  return images;
}

// Each image of `got` is the build's, and each lies right after the one
// before.
void expect_the_build_images(const std::vector<Image>& got) {
  const std::vector<Image> build = images_of_the_build();
  ASSERT_EQ(got.size(), build.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, build[i].name);
    EXPECT_EQ(got[i].size, kImageBytes) << build[i].name;
    EXPECT_EQ(got[i].first, build[i].first) << build[i].name << ": its first bytes";
    EXPECT_EQ(got[i].last, build[i].last) << build[i].name << ": its last bytes";
    EXPECT_EQ(got[i].address, got[0].address + i * kRecordBytes) << build[i].name;
  }
}

TEST(LoomBox, ARequesterReadsTheImagesInPlaceAndARestartedModuleListsThemAgain) {
  const std::string profile = appmgr::test::with_lines(
      appmgr::test::default_box(), "module.loom_probe.cards = 0\nmodule.loom_probe.program = " LOOM_PROBE_PROGRAM "\n");
  BoxRun box(profile);
  auto log = [&] { return box.volume_file(0, "loom.log"); };
  ASSERT_TRUE(eventually([&] { return list_in(log(), 1).size() == 4; }, 180)) << log() << box.box_log();
  expect_the_build_images(list_in(log(), 1));

  const pid_t loom = box.module_pid("loom");
  ASSERT_NE(loom, 0) << "no module loom runs";
  ::kill(loom, SIGKILL);
  ASSERT_TRUE(eventually([&] { return list_in(log(), 2).size() == 4; }, 120)) << log() << box.box_log();
  // The new module's copy of the store lies where its slice had room.
  expect_the_build_images(list_in(log(), 2));
  EXPECT_NE(box.module_pid("loom"), loom);
}

}  // namespace
