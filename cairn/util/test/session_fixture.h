// A command-line session on a pseudo-terminal of the terminal server: the
// test is the terminal's master (it types and reads the screen), the session
// is a process of its own with a line editor on the terminal.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/terminal_server.h"
#include "cairn/kos_io.h"
#include "cairn/rline.h"
#include "ose/files.h"
#include "ose/test_kernel.h"

namespace cairn::test {

using namespace ose::test;
namespace term_msg = ose::term;

class Terminal {
 public:
  Terminal() {
    ose::SIGNAL* reply = ask(server_, term_msg::kCreate, 8 + term_msg::kNameBytes, term_msg::kCreateReply,
                             [](ose::SIGNAL* s) { ose::put_text(s, 8, term_msg::kNameBytes, "/telnet/1"); });
    handle_ = ose::get32(reply, 4);
    ose::free_buf(&reply);
    ose::register_device("/telnet/1", ose::served_terminal(term_msg::kServerName, "/telnet/1"));
  }

  // Types `bytes` and waits until the session has drawn what they did.
  void type(const std::string& bytes) {
    ose::SIGNAL* input = ose::alloc(12 + uint32_t(bytes.size()), term_msg::kInput);
    ose::put32(input, 4, handle_);
    ose::put32(input, 8, uint32_t(bytes.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(input) + 12, bytes.data(), bytes.size());
    ose::send(&input, server_);
    ose::SIGNAL* taken = ose::receive_from(1000, Sel{term_msg::kInputTaken}, server_);
    if (taken) ose::free_buf(&taken);
    settle();
  }

  // Lets `ms` of time pass while the session runs, collecting its output.
  void settle(ose::OSTIME ms = 20) {
    for (ose::OSTICK end = ose::get_ticks() + ms; int32_t(end - ose::get_ticks()) > 0;) {
      ose::SIGNAL* out = ose::receive_from(end - ose::get_ticks(), Sel{term_msg::kOutput}, server_);
      if (!out) break;
      screen_.append(reinterpret_cast<const char*>(out) + 12, ose::get32(out, 8));
      ose::put32(out, 0, term_msg::kOutputDone);
      ose::send(&out, server_);
    }
  }

  // What the session wrote since the last call.
  std::string output() {
    settle();
    return std::exchange(screen_, {});
  }

 private:
  ose::PROCESS server_ = appmgr::start_terminal_server();
  uint32_t handle_ = 0;
  std::string screen_;
};

// Runs `script` in a session process with its descriptors on "/telnet/1" and
// a line editor with the prompt "> ".
inline ose::PROCESS start_session(const std::function<void(kos_io& io, rline& editor)>& script,
                                  unsigned long timeout = 0, bool annoy = false) {
  return spawn("session", 16, [script, timeout, annoy] {
    ose::open("/telnet/1", ose::EFS_O_RDONLY);
    ose::open("/telnet/1", ose::EFS_O_WRONLY);
    ose::open("/telnet/1", ose::EFS_O_WRONLY);
    kos_io io;
    io.init();
    refp<rline> editor = rline::create(io, timeout, annoy);
    editor->setPrompt("> ");
    script(io, *editor);
    for (;;) ose::delay(1000000);  // the test looks at what is left
  });
}

}  // namespace cairn::test
