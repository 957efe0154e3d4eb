#include "box_fixture.h"

#include <filesystem>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "ose/arena.h"
#include "utils/module_reset.h"

namespace utils::test {

const appmgr::Profile& test_profile() {
  static const appmgr::Profile profile = [] {
    std::string error;
    auto p = appmgr::parse_profile(R"(
system.name = box
system.platform = 5
system.max_slots = 8
system.time_base_rate = 100
card.0.kind = management
card.0.mac = 02:00:5e:00:00:10
card.0.ip = 10.0.0.1
card.0.mask = 255.255.255.0
card.0.memory = 512M
card.0.nps = 2
card.0.boot_flags = 3
card.0.part = 510002800
card.0.serial = MGT00000001
card.0.revision = E
card.2.kind = function
card.2.mac = 02:00:5e:00:00:12
card.2.part = 510002400
card.2.serial = FNC00000002
card.3.kind = function
card.3.mac = 02:00:5e:00:00:13
card.3.ip = 10.0.0.3
card.3.memory = 256M
card.3.slice = 1
card.3.unit = 2
card.3.part = 510002400
card.3.serial = FNC00000003
card.3.revision = D
card.5.kind = function
card.5.mac = 02:00:5e:00:00:15
card.5.part = 510002400
card.5.serial = FNC00000005
)",
                                   &error);
    if (!p) ADD_FAILURE() << error;
    return *p;
  }();
  return profile;
}

BoxTest::BoxTest() : config_(virtual_config()) {
  char dir[] = "/tmp/utils-test-XXXXXX";
  root_ = mkdtemp(dir);
  config_.root = root_;
  config_.system_name = "box";
}

BoxTest::~BoxTest() { std::filesystem::remove_all(root_); }

void BoxTest::run(const std::function<void()>& body) {
  int status = in_kernel(
      [&] {
        reset_module_state();
        constexpr size_t kRingBytes = 64 * 1024;
        ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
        if (board_bios_) board::install_board_bios(ring_, root_);
        card0_ = start_card(0, false);
        body();
      },
      config_);
  EXPECT_EQ(status, 0);
}

TestCard BoxTest::start_card(uint32_t slot, bool with_platproc, appmgr::PlatProcHooks hooks) {
  return start_card(test_profile(), slot, with_platproc, std::move(hooks));
}

TestCard BoxTest::start_card(const appmgr::Profile& profile, uint32_t slot, bool with_platproc,
                             appmgr::PlatProcHooks hooks) {
  TestCard card{slot, start_card_block(("card" + std::to_string(slot)).c_str(), slot, profile.system_name), 0};
  if (with_platproc)
    run_on(card, [&] { card.platproc = appmgr::start_platproc(profile, *profile.card(slot), root_, hooks); });
  return card;
}

void BoxTest::run_on(const TestCard& card, const std::function<void()>& body) {
  constexpr ose::SIGSELECT kDone = 0x7E57;
  ose::PROCESS waiter = ose::current_process();
  spawn(
      "on_card", ose::get_pri(waiter),
      [&] {
        body();
        send_new(kDone, waiter);
      },
      card.block);
  take(kDone);
}

std::string BoxTest::ring_text() const { return board::debug_ring_text(ring_); }

ose::PROCESS spawn_here(const char* name, std::function<void()> body) {
  return spawn(name, ose::get_pri(ose::current_process()), std::move(body));
}

}  // namespace utils::test
