// What the client modules of the redundancy process's box tests share: a
// line appended to a log on the card's volume, row requests through the
// broker in the system's context (where a vRouter's name is resolved), and
// a service client of the redundancy process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "tandem/tandem_api.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace tandem_box {

inline void append_line(const char* path, const std::string& line) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  ose::write(fd, (line + "\n").data(), line.size() + 1);
  ose::close(fd);
}

// A row request of `table`, its keys and fields set by `fill`; its result
// as text, retried while the broker knows no owner yet. "refused" when a
// field's value type refuses its value.
inline std::string request(cairn::smdb_table& table, bool create, const std::function<bool(cairn::smdb_row&)>& fill) {
  cairn::cairn_err result = cairn::CAIRN_NO_TABLE;
  cairn::refp<cairn::cairn_env> system = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
  for (int tries = 0; tries < 600; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(table, system.get());
    if (!fill(it.row())) return "refused";
    if (create)
      it.create();
    else
      it.modify();
    result = it.result();
    if (result != cairn::CAIRN_NO_TABLE && result != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return std::to_string(result);
}

// A create of the row whose keys are `keys`.
inline std::string create(cairn::smdb_table& table, const std::vector<const char*>& keys) {
  return request(table, true, [&](cairn::smdb_row& row) {
    for (unsigned fx = 0; fx < keys.size(); ++fx)
      if (!row.fromString(fx, keys[fx])) return false;
    return true;
  });
}

// A create of the session row, tried again while the vRouter's name is
// unknown (35: provisioning has not made it yet).
inline std::string create_session(cairn::smdb_table& table, const std::vector<const char*>& keys) {
  std::string result;
  for (int tries = 0; tries < 300 && (result = create(table, keys)) == "35"; ++tries) ose::delay(200);
  return result;
}

// A process's client of the redundancy process, for vSwitch `vswitch`: its
// dispatcher, name service and library handle.
class service_client {
 public:
  explicit service_client(uint32_t vswitch) {
    utils::dispatch_Init(&dispatcher_);
    utils::ezns_Init(&ezns_, dispatcher_);
    tandem::tandem_init(dispatcher_, vswitch, &handle_, ezns_);
  }
  tandem::tandem_handle* handle() const { return handle_; }

  // Serves the process for ever: `service` is registered with `activate`
  // and `deactivate` once the redundancy process is known; every signal
  // that comes is shown to `seen`, then dispatched, and `each` runs after
  // every wait of up to 100 ms.
  [[noreturn]] void serve(uint32_t service, tandem::tandem_serviceCallback activate,
                          tandem::tandem_serviceCallback deactivate, const std::function<void(ose::SIGNAL*)>& seen = {},
                          const std::function<void()>& each = {}) {
    bool registered = false;
    for (;;) {
      serve_once(seen);
      if (!registered && handle_->pid) {
        registered = true;
        tandem::tandem_registerService(handle_, service, activate, deactivate, nullptr);
      }
      if (each) each();
    }
  }

 private:
  void serve_once(const std::function<void(ose::SIGNAL*)>& seen) {
    ose::SIGNAL* sig = ose::receive_w_tmo(100, ose::kAnySignal);
    if (!sig) return;
    if (seen) seen(sig);
    uint8_t kept = 0;
    utils::dispatch_DispatchSignal(dispatcher_, sig, &kept);
    if (!kept) ose::free_buf(&sig);
  }

  utils::Dispatcher* dispatcher_ = nullptr;
  utils::EZNS* ezns_ = nullptr;
  tandem::tandem_handle* handle_ = nullptr;
};

// The rest of a process's life: every signal freed.
[[noreturn]] inline void idle() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace tandem_box
