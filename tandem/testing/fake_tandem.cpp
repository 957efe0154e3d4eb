// The stand-in redundancy process.

#include "tandem/fake_tandem.h"

#include <algorithm>

#include "ose/bytes.h"
#include "tandem/tandem_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace tandem::test {

void FakeTandem::start(ose::OSPRIORITY priority) {
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, "tandem", [this] { run(); }, 0, priority, 0, 0, nullptr, 0, 0);
  ose::start(pid_);
}

void FakeTandem::kill() {
  if (pid_ && ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  pid_ = 0;
}

void FakeTandem::sendState(ose::PROCESS to, uint32_t service, bool up) {
  ose::SIGNAL* sig = utils::balloc(TandemServiceSig::kSize, up ? TANDEM_ACTIVATE_SERVICE : TANDEM_DEACTIVATE_SERVICE);
  ose::put32(sig, TandemHeader::kTag, TandemHeader::kClientTag);
  ose::put32(sig, TandemServiceSig::kService, service);
  ose::send_w_s(&sig, pid_, to);
}

void FakeTandem::sendRedirectsChanged(ose::PROCESS to) {
  ose::SIGNAL* sig = utils::balloc(kTandemChangedSize, TANDEM_REDIRECT_ADDRESSES_CHANGED);
  ose::put32(sig, TandemHeader::kTag, TandemHeader::kClientTag);
  ose::send_w_s(&sig, pid_, to);
}

void FakeTandem::run() {
  pid_ = ose::current_process();
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher);
  utils::ezns_Init(&ezns, dispatcher);
  utils::ezns_RegisterName(ezns, kTandemServiceName);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &consumed) != utils::DISPATCH_NO_HANDLER) {
      if (!consumed) ose::free_buf(&sig);
      continue;
    }
    serve(sig, ose::sender(&sig));
  }
}

void FakeTandem::serve(ose::SIGNAL* sig, ose::PROCESS from) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  seen.push_back(ose::test::SeenSignal::of(sig));
  if (number == TANDEM_REGISTER_SERVICE && ose::sigsize(&sig) >= TandemServiceSig::kSize) {
    sendState(from, ose::get32(sig, TandemServiceSig::kService), active);
  } else if (number == TandemRedirectAddressesMsg && ose::sigsize(&sig) >= TandemRedirectSig::kSize) {
    const auto n = uint16_t(std::min<size_t>(redirects.size(), TandemRedirectSig::kMaxEntries));
    ose::put16(sig, TandemRedirectSig::kCount, n);
    for (uint16_t i = 0; i < n; ++i) {
      const size_t at = TandemRedirectSig::kEntries + TandemRedirectSig::kEntrySize * i;
      ose::put16(sig, at + TandemRedirectSig::kEntryVSwitch, redirects[i].vSwitch);
      ose::put16(sig, at + TandemRedirectSig::kEntryVrouter, redirects[i].vrouter);
      ose::put32(sig, at + TandemRedirectSig::kEntryAddress, redirects[i].address);
    }
    ose::put32(sig, 0, TANDEM_REDIRECT_ADDRESSES_RESP);
    ose::send(&sig, from);
    return;
  }
  ose::free_buf(&sig);
}

}  // namespace tandem::test
