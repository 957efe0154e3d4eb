// The HAL diagnostics box test's text frames, run as the kiosk module (in
// its place): each frame the test leaves as "/ftl0/frame.<n>" (the frame's
// hexadecimal text) is sent to the agent of NP 2 as the CLI's send command
// sends one, in a text-frame request (4865), and the answer's status is
// appended to "/ftl0/frames.log" as "<n> <status>" ("<n> none" when no
// answer came within 10 s).

#include <cstring>
#include <string>

#include "client_log.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace anvil_box {
namespace {

using Text = hal::HalTsTextFrameSig;
constexpr const char* kLog = "/ftl0/frames.log";

// The whole text of the volume's file `path` once it is there (the test
// writes it aside and renames it into place), at most kMostCharacters.
std::string awaitFrame(const std::string& path) {
  int fd;
  while ((fd = ose::open(path.c_str(), ose::EFS_O_RDONLY, 0)) < 0) ose::delay(50);
  std::string text(Text::kMostCharacters, '\0');
  size_t got = 0;
  for (int n; got < text.size() && (n = ose::read(fd, text.data() + got, text.size() - got)) > 0;) got += size_t(n);
  ose::close(fd);
  text.resize(got);
  return text;
}

std::string send(ose::PROCESS agent, const std::string& frame) {
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(Text::kText + frame.size()), Text::kNumber);
  ose::put32(sig, Text::kCount, uint32_t(frame.size()));
  std::memcpy(reinterpret_cast<char*>(sig) + Text::kText, frame.data(), frame.size());
  ose::send(&sig, agent);
  const ose::SIGSELECT answer[] = {1, Text::kReply};
  ose::SIGNAL* reply = ose::receive_from(10000, answer, agent);
  if (!reply) return "none";
  std::string status = std::to_string(ose::get32(reply, Text::kCount));
  ose::free_buf(&reply);
  return status;
}

void halTextFrames_main(int, char**) {
  ose::PROCESS agent = 0;
  while (!ose::hunt("anvil:255.2", 0, &agent, nullptr)) ose::delay(100);
  appendLine(kLog, "0 ready");
  for (int n = 1;; ++n)
    appendLine(kLog, std::to_string(n) + " " + send(agent, awaitFrame("/ftl0/frame." + std::to_string(n))));
}

}  // namespace

VAZI_POCDEF(halTextFrames_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "halTextFrames", "1.0", 0, halTextFrames_main,
            32768, 20, 0, 262144, loadmod::vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace anvil_box
