// How both modules of the metadata CLI box test take the notifications of
// the metadata tables: as a management application's main loop does, its
// own handlers of row notifications passing them on to the watcher.
#pragma once

#include <functional>

#include "cairn/ami/metadata_api.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/ose.h"
#include "utils/dispatch.h"

namespace cairn::test::mcli {

inline int pass_on(ose::SIGNAL* sig, uint32_t) { return MetaDataApi::takeNotification(sig) ? 1 : 0; }

// The calling process's dispatcher of the notifications, made at the first
// call: the process's environment names it, so that it also gets those
// that arrive while a build waits for the broker's answers. Made before
// the watcher starts.
inline utils::Dispatcher* notices() {
  static utils::Dispatcher* const dispatcher = [] {
    static const utils::dispatch_map_s kNotifications[] = {
        {CAIRN_CREATE, pass_on},
        {CAIRN_MODIFY, pass_on},
        {CAIRN_DELETE, pass_on},
    };
    utils::Dispatcher* made = nullptr;
    utils::dispatch_Init(&made);
    ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(made));
    uint32_t id = 0;
    utils::dispatch_Register(made, kNotifications, 3, &id, 0);
    return made;
  }();
  return dispatcher;
}

// Takes the notifications and has the watcher apply them until `done`, at
// most `seconds`: whether it is done.
inline bool take_notices_until(const std::function<bool()>& done, int seconds) {
  utils::Dispatcher* dispatcher = notices();
  const ose::OSTICK start = ose::get_ticks();
  while (!done() && ose::get_ticks() - start < ose::OSTICK(seconds) * 1000) {
    if (ose::SIGNAL* sig = ose::receive_w_tmo(200, ose::kAnySignal)) {
      uint8_t kept = 0;
      utils::dispatch_DispatchSignal(dispatcher, sig, &kept);
      if (!kept) ose::free_buf(&sig);
    }
    metaDataProcessUpdates();
  }
  return done();
}

}  // namespace cairn::test::mcli
