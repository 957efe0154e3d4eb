// The requester of the loom box test, a module of its own in the box: it
// hunts "loom", asks for the image list, and writes to "/ftl0/loom.log" one
// line an image: its name, size and address, and the first and last 64 bytes
// at that address in hex. When loom ends (the test kills its module) it
// hunts the new one and asks again, under a new "list" line.

#include <cstdio>
#include <string>

#include "loadmod/lmdef.h"
#include "loom/loom_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace loom_probe {
namespace {

namespace r = loom::list_reply;
constexpr ose::SIGSELECT kFound = 0x7E61;
constexpr ose::SIGSELECT kEnded = 0x7E62;
constexpr uint32_t kEdge = 64;

void log(const std::string& line) {
  int fd = ose::open("/ftl0/loom.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, line.data(), line.size());
  ose::close(fd);
}

std::string hex(const uint8_t* p, uint32_t n) {
  std::string text;
  char two[3];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    text += two;
  }
  return text;
}

ose::PROCESS find_loom() {
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt("loom", 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, kFound};
  ose::SIGNAL* back = ose::receive(found);
  const ose::PROCESS pid = ose::sender(&back);
  ose::free_buf(&back);
  return pid;
}

void write_list(ose::SIGNAL* reply, uint32_t round) {
  std::string text = "list " + std::to_string(round) + " of " + std::to_string(ose::sigsize(&reply)) + " bytes\n";
  const uint32_t count = ose::get32(reply, r::kCount);
  for (uint32_t i = 0; i < count && i < r::kSlots; ++i) {
    const auto* entry = reinterpret_cast<const uint8_t*>(reply) + r::kEntries + i * r::kEntryBytes;
    const uint32_t size = ose::get32(entry, r::kSize);
    const uint32_t address = ose::get32(entry, r::kAddress);
    const auto* data = ose::fromWord32<const uint8_t>(address);
    text += std::string(reinterpret_cast<const char*>(entry)) + " " + std::to_string(size) + " " +
            std::to_string(address) + " " + hex(data, kEdge) + " " + hex(data + size - kEdge, kEdge) + "\n";
  }
  log(text);
}

void probe_main(int, char**) {
  const ose::SIGSELECT answer[] = {2, loom::LOOM_LIST_SIG, kEnded};
  const ose::SIGSELECT end[] = {1, kEnded};
  for (uint32_t round = 1;; ++round) {
    const ose::PROCESS loom = find_loom();
    ose::SIGNAL* ended = ose::alloc(4, kEnded);
    ose::attach(&ended, loom);
    ose::SIGNAL* ask = ose::alloc(8, loom::LOOM_GET_LIST_SIG);
    ose::send(&ask, loom);
    ose::SIGNAL* got = ose::receive(answer);
    if (ose::get32(got, 0) == loom::LOOM_LIST_SIG) {
      write_list(got, round);
      ose::free_buf(&got);
      got = ose::receive(end);
    }
    ose::free_buf(&got);
  }
}

}  // namespace

VAZI_POCDEF(probe_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "loom_probe", "1.0", 0, probe_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace loom_probe
