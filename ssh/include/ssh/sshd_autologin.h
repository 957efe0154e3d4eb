// The automatic CLI login of a session whose user authenticated with a
// password while confAutoCliLoginAdminState is enabled: the CLI's own
// "username: " and "password: " prompts are answered from the slot, so the
// operator meets the CLI's prompt at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace ssh {

struct SshdSession;

// sesAutoCliLoginState.
enum SshdAutoLoginState : uint32_t {
  SSHD_AUTOLOGIN_INITIALIZED = 1,
  SSHD_AUTOLOGIN_NEED_USER,
  SSHD_AUTOLOGIN_GOT_USER,
  SSHD_AUTOLOGIN_NEED_PASSWORD,
  SSHD_AUTOLOGIN_GOT_PASSWORD,
  SSHD_AUTOLOGIN_ABORTED,
  SSHD_AUTOLOGIN_COMPLETED,
  SSHD_AUTOLOGIN_NOT_ATTEMPTED,
};

// Examines one write of the CLI (the first 79 bytes of it) while the
// slot's state is below aborted: true when the write is consumed. `type`
// gives the CLI terminal input, `show` gives the client text. The
// password is zeroed once the state is aborted or completed; nothing of
// the user, the password or what is examined is traced.
bool sshd_AutoCliLogin(SshdSession* slot, std::string_view written, const std::function<void(std::string_view)>& type,
                       const std::function<void(std::string_view)>& show);

}  // namespace ssh
