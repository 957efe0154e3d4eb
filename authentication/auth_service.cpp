// The authentication process: login checks over the local accounts, and
// the sessions' accounting.

#include "authentication/auth_service.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "authentication/auth_signals.h"
#include "authentication/local_accounts.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/text.h"

namespace authentication {
namespace {

constexpr ose::SIGSELECT kOwnerGone = 0x171E;  // attach: +4 the order whose process ended
constexpr int kLostService = 3;                // the termination code of a session whose process ended

void to_stderr(const std::string& line) { std::fprintf(stderr, "[auth] %s\n", line.c_str()); }
auth_log_sink g_log = to_stderr;

struct Order {
  ose::PROCESS owner = 0;
  ose::OSATTREF attachment = 0;
  bool granted = false, started = false;
  std::string user, profile, device;
  uint32_t vSwitch = 0, address = 0, port = 0;
  ose::OSTICK startTick = 0;
};

std::string text_of(ose::SIGNAL* sig, size_t offset, size_t bytes) {
  return std::string(reinterpret_cast<const char*>(sig) + offset, ose::text_length(sig, offset, bytes));
}

std::string client_of(const Order& order) {
  return std::string(utils::ipAddrToChar(order.address)) + ":" + std::to_string(order.port);
}

std::string session_of(const Order& order) {
  return "user " + order.user + ", profile " + order.profile + ", vSwitch " + std::to_string(order.vSwitch) +
         ", device " + order.device + ", client " + client_of(order);
}

void drop(ose::SIGNAL** sig, const char* why) {
  utils::dbgprintf("auth: signal 0x%x from 0x%x dropped: %s\n", unsigned(ose::get32(*sig, 0)),
                   unsigned(ose::sender(sig)), why);
  ose::free_buf(sig);
}

class AuthProcess {
 public:
  void run() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      handle(&sig);
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  void handle(ose::SIGNAL** sig) {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    if (number == AUTH_ORDER_CREATE) return create(sig);
    if (number == kOwnerGone) return ownerGone(sig);
    Order* order = ose::sigsize(sig) >= kAuthOrderBytes ? find(ose::get32(*sig, kAuthOrder)) : nullptr;
    if (!order || order->owner != ose::sender(sig)) return drop(sig, "no order of its sender");
    const uint32_t id = ose::get32(*sig, kAuthOrder);
    switch (number) {
      case AUTH_USER_SESSION: return userSession(sig, *order);
      case AUTH_SSHD_USER_PRIVS: return sshdPrivs(sig, *order);
      case AUTH_ACCOUNTING_START: return start(*order);
      case AUTH_ACCOUNTING_STOP:
        if (ose::sigsize(sig) >= kAuthAccountingBytes) stop(*order, int(ose::get32(*sig, kAuthTermCode)));
        return;
      case AUTH_ORDER_DELETE:
        ose::detach(&order->attachment);
        orders_.erase(id);
        return;
      default: return drop(sig, "unknown");
    }
  }

  Order* find(uint32_t id) {
    auto it = orders_.find(id);
    return it == orders_.end() ? nullptr : &it->second;
  }

  void create(ose::SIGNAL** sig) {
    const uint32_t id = next_++;
    Order& order = orders_[id];
    order.owner = ose::sender(sig);
    ose::SIGNAL* gone = ose::alloc(8, kOwnerGone);
    ose::put32(gone, 4, id);
    order.attachment = ose::attach(&gone, order.owner);
    ose::SIGNAL* reply = ose::alloc(8, AUTH_ORDER_CREATE_REPLY);
    ose::put32(reply, 4, id);
    ose::send(&reply, order.owner);
  }

  void ownerGone(ose::SIGNAL** sig) {
    Order* order = ose::sigsize(sig) >= 8 ? find(ose::get32(*sig, 4)) : nullptr;
    if (!order || ose::sender(sig) != order->owner) return drop(sig, "not an order's attachment");
    stop(*order, kLostService);
    orders_.erase(ose::get32(*sig, 4));
  }

  void userSession(ose::SIGNAL** sig, Order& order) {
    if (ose::sigsize(sig) < kAuthSessionBytes) return drop(sig, "too short");
    order.user = text_of(*sig, kAuthUser, kAuthUserBytes - 1);
    order.device = text_of(*sig, kAuthDevice, kAuthDeviceBytes - 1);
    order.address = ose::get32(*sig, kAuthAddress);
    order.port = ose::get32(*sig, kAuthPort);
    char password[kAuthPasswordBytes] = {};
    std::memcpy(password, reinterpret_cast<const char*>(*sig) + kAuthPassword, kAuthPasswordBytes - 1);
    OPENSSL_cleanse(reinterpret_cast<uint8_t*>(*sig) + kAuthPassword, kAuthPasswordBytes);
    const std::vector<local_account> accounts = read_accounts();
    const local_account* account = ose::blocking([&] { return check_login(accounts, order.user.c_str(), password); });
    OPENSSL_cleanse(password, sizeof password);
    order.granted = account != nullptr;
    if (account) {
      order.profile = account->profile;
      order.vSwitch = account->vSwitch;
    } else {
      g_log("login refused: device " + order.device + ", client " + client_of(order));
    }
    ose::SIGNAL* reply = ose::alloc(kAuthSessionReplyBytes, AUTH_USER_SESSION_REPLY);
    std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, kAuthSessionReplyBytes - 4);
    ose::put32(reply, kAuthOrder, ose::get32(*sig, kAuthOrder));
    ose::put32(reply, kAuthResult, account ? 1 : 0xFFFFFFFF);
    ose::put32(reply, kAuthVSwitch, order.vSwitch);
    ose::put_text(reply, kAuthProfile, kAuthProfileBytes, order.profile.c_str());
    ose::put32(reply, kAuthSshPrivs, account ? account->sshPrivs : kSshNoPrivs);
    ose::send(&reply, order.owner);
  }

  // The word only: no password is checked, nothing is granted.
  void sshdPrivs(ose::SIGNAL** sig, const Order& order) {
    if (ose::sigsize(sig) < kAuthPrivsBytes) return drop(sig, "too short");
    const std::string user = text_of(*sig, kAuthUser, kAuthUserBytes - 1);
    const std::vector<local_account> accounts = read_accounts();
    const local_account* known = find_account(accounts, user.c_str());
    ose::SIGNAL* reply = ose::alloc(kAuthPrivsReplyBytes, AUTH_SSHD_USER_PRIVS_REPLY);
    ose::put32(reply, kAuthOrder, ose::get32(*sig, kAuthOrder));
    ose::put32(reply, kAuthResult, known ? 1 : 0xFFFFFFFF);
    ose::put32(reply, kAuthPrivsWord, known ? known->sshPrivs : kSshNoPrivs);
    ose::send(&reply, order.owner);
  }

  void start(Order& order) {
    if (!order.granted || order.started) return;
    order.started = true;
    order.startTick = ose::get_ticks();
    g_log("accounting start: " + session_of(order));
  }

  void stop(Order& order, int code) {
    if (!order.started) return;
    order.started = false;
    order.granted = false;
    const uint64_t seconds = uint64_t(ose::get_ticks() - order.startTick) * ose::system_tick() / 1000000;
    g_log("accounting stop: " + session_of(order) + ", termination code " + std::to_string(code) + ", " +
          std::to_string(seconds) + " s");
  }

  std::map<uint32_t, Order> orders_;
  uint32_t next_ = 1;
};

}  // namespace

void auth_set_log(auth_log_sink sink) { g_log = sink ? sink : to_stderr; }

void auth_main() {
  AuthProcess process;
  process.run();
}

}  // namespace authentication
