#include "ssh/sshd_autologin.h"

#include <openssl/crypto.h>

#include <string>

#include "ssh/sshd_env.h"

namespace ssh {
namespace {

constexpr size_t kExamined = 79;
constexpr std::string_view kAttempting = "\r\n  ** SSHD - attempting automatic login **\r\n";

void set_state(SshdSession* slot, uint32_t state) {
  slot->sesAutoCliLoginState = state;
  if (state == SSHD_AUTOLOGIN_ABORTED || state == SSHD_AUTOLOGIN_COMPLETED)
    OPENSSL_cleanse(slot->autoLoginPassword, sizeof slot->autoLoginPassword);
}

}  // namespace

bool sshd_AutoCliLogin(SshdSession* slot, std::string_view written, const std::function<void(std::string_view)>& type,
                       const std::function<void(std::string_view)>& show) {
  if (!slot || slot->sesAutoCliLoginState >= SSHD_AUTOLOGIN_ABORTED) return false;
  if (!slot->userName[0] || !slot->autoLoginPassword[0]) {
    set_state(slot, SSHD_AUTOLOGIN_ABORTED);
    return false;
  }
  const std::string_view bytes = written.substr(0, kExamined);
  const std::string_view user = slot->userName, password = slot->autoLoginPassword;
  switch (slot->sesAutoCliLoginState) {
    case SSHD_AUTOLOGIN_INITIALIZED:
    case SSHD_AUTOLOGIN_NEED_USER: {
      if (bytes != "username: ") return false;
      show(kAttempting);
      type(std::string(user) + "\r");
      set_state(slot, SSHD_AUTOLOGIN_GOT_USER);
      return true;
    }
    case SSHD_AUTOLOGIN_GOT_USER:
      if (bytes != std::string(user) + "\r\n") return false;
      set_state(slot, SSHD_AUTOLOGIN_NEED_PASSWORD);
      return true;
    case SSHD_AUTOLOGIN_NEED_PASSWORD:
      if (bytes == "password: ") {
        std::string typed = std::string(password) + "\r";
        type(typed);
        OPENSSL_cleanse(typed.data(), typed.size());
        set_state(slot, SSHD_AUTOLOGIN_GOT_PASSWORD);
      }
      return true;
    default: {  // got the password: its echo, if any, is consumed
      std::string echo = std::string(password) + "\r\n";
      const bool consumed = bytes == echo;
      OPENSSL_cleanse(echo.data(), echo.size());
      set_state(slot, SSHD_AUTOLOGIN_COMPLETED);
      return consumed;
    }
  }
}

}  // namespace ssh
