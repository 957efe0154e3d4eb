// The agent box test's probe: a module that copies its card's debug ring,
// where the agents trace, to "/ftl0/ring.txt" every 100 ms, and posts the
// exception report a test leaves in "/ftl0/exception.<n>" (56 bytes) on the
// card's NP n. A classifier rule a test leaves in "/ftl0/classify.<n>" (from
// 0, as text: "<realm> <protocol> <address> <mask>", the addresses dotted)
// goes into every NP of the card, as no module writes the classifier yet;
// "/ftl0/probe.log" then has "classify <n> ok" (or "full", "bad").

#include <cstdio>
#include <string>

#include "board/debug_ring.h"
#include "board/np_devices.h"
#include "client_log.h"
#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_model_driver.h"
#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "ose/services.h"

namespace anvil_box {
namespace {

void post_exceptions() {
  for (uint32_t n = 0; hw::np4gs3::NpDevice* np = board::card_np_model(n); ++n) {
    const std::string path = "/ftl0/exception." + std::to_string(n);
    const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
    if (fd < 0) continue;
    uint8_t report[hw::np4gs3::NP_NPMS_EXCEPTION_BYTES];
    if (ose::read(fd, report, sizeof report) == sizeof report) hw::np4gs3::np_post_exception(np, report);
    ose::close(fd);
    ose::unlink(path.c_str());
  }
}

// The rule of a request's text; false when it is not one.
bool rule_of(const std::string& text, hw::np4gs3::NpClsRule* rule) {
  unsigned realm, protocol, a[4], m[4];
  if (std::sscanf(text.c_str(), "%u %u %u.%u.%u.%u %u.%u.%u.%u", &realm, &protocol, &a[0], &a[1], &a[2], &a[3], &m[0],
                  &m[1], &m[2], &m[3]) != 10 ||
      realm > 255 || protocol > 255)
    return false;
  const auto word = [](const unsigned* b) { return b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]; };
  *rule = {uint8_t(realm), uint8_t(protocol), word(a), word(m)};
  return true;
}

// The classifier rules asked from `next` on: each request file is taken once.
void install_rules(int* next) {
  const std::string path = "/ftl0/classify." + std::to_string(*next);
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  if (fd < 0) return;
  char text[128] = {};
  ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  ose::unlink(path.c_str());
  hw::np4gs3::NpClsRule rule;
  std::string result = rule_of(text, &rule) ? "ok" : "bad";
  for (uint32_t n = 0; result == "ok" && board::card_np_model(n); ++n)
    if (!hw::np4gs3::np_cls_add_rule(board::card_np_model(n), rule)) result = "full";
  appendLine("/ftl0/probe.log", "classify " + std::to_string((*next)++) + " " + result);
}

void probe_main(int, char**) {
  int nextRule = 0;
  void* ring = nullptr;
  ose::bios_call(ose::bios_open("new_dbgprintf"), 0, reinterpret_cast<ose::OSADDRESS>(&ring));
  const uint32_t address = ring ? ose::toWord32(ring) : 0;
  for (;;) {
    const std::string text = address ? board::debug_ring_text(address) : "no ring\n";
    const int fd = ose::open("/ftl0/ring.tmp", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
    ose::write(fd, text.data(), text.size());
    ose::close(fd);
    ose::rename("/ftl0/ring.tmp", "/ftl0/ring.txt");
    post_exceptions();
    install_rules(&nextRule);
    ose::delay(100);
  }
}

}  // namespace

VAZI_POCDEF(probe_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "probe_main", "1.0", 0, probe_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace anvil_box
