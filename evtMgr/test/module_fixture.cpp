#include "module_fixture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "appmgr/bios_proxy.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "loadmod/lmdef.h"
#include "loadmod/runtime.h"
#include "loadmod/vazi/vazi.h"
#include "ose/arena.h"
#include "ose/files.h"
#include "ose/services.h"

namespace evtMgr::test {

namespace {

constexpr ose::SIGSELECT kReady = 0x7E5F;
constexpr size_t kRingBytes = 1 << 20;

appmgr::Profile profile_of(uint32_t platform) {
  std::string error;
  return *appmgr::parse_profile(
      "system.name = sys\nsystem.platform = " + std::to_string(platform) + "\ncard.0.kind = management\n", &error);
}

std::string module_text(const std::vector<Description>& descriptions) {
  std::string lmdef = "LMDEF=bedrock 'system services' 1.0 LMPOC_vazi_relocation_anchor";
  std::string entries =
      "LMPOC_vazi_relocation_anchor=" + std::to_string(loadmod::VAZI_ANCHOR_ADDRESS) + " VAZI 0.1 0\n";
  for (const Description& d : descriptions) {
    lmdef += " LMPOC_" + d.entry;
    entries += "LMPOC_" + d.entry + "=" + std::to_string(d.address) + " " + d.process + " " + d.version + " " +
               std::to_string(d.heap) + "\n";
  }
  return "OSE_LM_IDENTITY=bedrock\n"
         "OSE_LM_STACK_SIZES=4096,12288\n"
         "LMDEF_NAME=bedrock\n"
         "VAZI_STANDALONE=0\n" +
         lmdef + "\n" + entries;
}

}  // namespace

void BedrockRig::configure(const std::string& text) {
  std::filesystem::create_directories(root.path() + "/ftl0");
  std::ofstream(root.path() + "/ftl0/cfgUtil") << text;
}

int BedrockRig::run(const std::function<void()>& body, uint32_t platform, bool virtual_clock) {
  std::filesystem::create_directories(root.path() + "/ftl0");
  std::filesystem::create_directories(root.path() + "/ram");
  ose::KernelConfig config = virtual_config();
  config.root = root.path();
  config.calendar_start = kCalendar;
  config.virtual_clock = virtual_clock;
  config.module_names = modules;
  int status = loadmod::test::in_fresh_kernel_to_the_end(
      [&](const std::string&) {
        ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
        board::install_board_bios(ring_, root.path());
        ose::PROCESS card = start_card_block("card0", 0, "sys");
        appmgr::Profile profile = profile_of(platform);
        ose::PROCESS waiter = ose::current_process();
        spawn(
            "start", 16,
            [&] {
              appmgr::start_name_server(registry);
              appmgr::start_memory_service(regions);
              appmgr::start_memory_cleanup(regions);
              appmgr::start_platproc(profile, *profile.card(0), root.path());
              appmgr::start_bios_proxy();
              send_new(kReady, waiter);
            },
            card);
        take(kReady);
        body();
      },
      config);
  module.reset();
  return status;
}

void BedrockRig::load(const std::vector<Description>& descriptions) {
  module = std::make_unique<loadmod::test::TestModule>(module_text(descriptions));
  module->load();
}

ose::PROCESS BedrockRig::start(const char* process, uint8_t subscriber, uint8_t realm, uint32_t options, bool once) {
  using namespace loadmod;
  ose::SIGSELECT number = once ? VAZI_START : VAZI_START_RESTART;
  ose::SIGNAL* s = ose::alloc(START_OFF_ARGS, number);
  std::memset(reinterpret_cast<uint8_t*>(s) + 4, 0, START_OFF_ARGS - 4);
  ose::put_text(s, START_OFF_DESCRIPTION, START_NAME_BYTES, process);
  ose::put8(s, START_OFF_SUBSCRIBER, subscriber);
  ose::put8(s, START_OFF_REALM, realm);
  ose::put32(s, START_OFF_OPTIONS, options);
  ose::send(&s, module->control);
  ose::SIGNAL* answer = ose::receive_from(1000, Sel{number + 1}, module->control);
  if (!answer) return 0;
  ose::PROCESS pid = ose::get32(answer, VAZI_OFF_STATUS) == VAZI_STATUS_OK ? ose::get32(answer, START_OFF_PID) : 0;
  ose::free_buf(&answer);
  return pid;
}

std::string BedrockRig::ring() const { return board::debug_ring_text(ring_); }

std::string BedrockRig::run_command(const std::vector<std::string>& words, ose::PROCESS beside, int* result) {
  constexpr ose::SIGSELECT kRan = 0x7E61;
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  int status = -1;
  ose::PROCESS waiter = ose::current_process();
  spawn(
      "command", 16,
      [&] {
        int fd = ose::open("/ram/command.out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
        ose::dup2(fd, 1);
        ose::dup2(fd, 2);
        if (fd != 1 && fd != 2) ose::close(fd);
        status = ose::shell_run_cmd(ose::shell_find_cmd(argv[0]), int(argv.size()), argv.data());
        ose::close(1);
        ose::close(2);
        send_new(kRan, waiter);
      },
      ose::get_bid(beside));
  take(kRan);
  if (result) *result = status;
  std::ifstream in(root.path() + "/ram/command.out");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool real_wait(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ose::blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  }
  return true;
}

}  // namespace evtMgr::test
