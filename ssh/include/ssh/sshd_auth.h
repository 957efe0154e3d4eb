// User authentication of a session ("ssh-userauth", RFC 4252) with the
// methods "none", "publickey" and "password" as configured, the password
// and the SSH privilege checked by the authentication process
// ("auth:255.0", device "sshd"), public keys against the client keys in
// force, and the privilege check of what a session asks for.
//
// Contract. A SshdUserAuth lives as long as its session's transport and
// key exchange; it installs the service-request handler at once and calls
// `authenticated` once SSH_MSG_USERAUTH_SUCCESS went out. Malformed
// messages disconnect with "Packet integrity error."; the eighth failure
// disconnects with "Too many authentication failures for <user>". A
// password is never traced or kept, except below 64 characters in the
// slot's autoLoginPassword for the automatic CLI login.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ssh2 {
class Transport;
class ServerKex;
class WireReader;
}  // namespace ssh2

namespace ssh {

struct SshdConfig;
struct SshdOper;
struct SshdSession;

// The methods of `configured` (a list such as "publickey,password": a
// method counts when its name occurs in it) joined by "," in the order
// none, publickey, password.
std::string sshd_EnabledAuthMethods(const char* configured);
// operUserAuthentication from the configured userAuthentication (an error
// trace when no method is enabled).
void sshdD_AuthMethod_OperUpdate(const SshdConfig* config, SshdOper* oper);

// 1..4 stay, anything else is 1 (none).
uint32_t sshd_UserPriv_MapToEnum(uint32_t level);
// The password of `user` through a request order of the authentication
// process (device "sshd", the slot's client address and port): 1 with the
// slot's userProfileName and userPrivilegeLevel set, -1 otherwise.
int sshd_AUTH_password(SshdSession* slot, const char* user, const char* password);
// The user's SSH privilege without a password, when the slot's level is
// not known yet: 1 when the authentication process answered.
int sshd_AUTH_profile(SshdSession* slot);
// After authentication: the session level for "none", else the level from
// sshd_AUTH_profile (1 when it cannot be had).
void sshd_UserValidate_Profile(SshdSession* slot);
// 1 when the slot's level reaches `required`; otherwise the
// privilege-violation event, kill code 6 and 0.
int sshd_UserValidate_Privs(SshdSession* slot, uint32_t required);

class SshdUserAuth {
 public:
  SshdUserAuth(ssh2::Transport& transport, const ssh2::ServerKex& kex, SshdSession* slot,
               std::function<void()> authenticated);

  bool succeeded() const { return success_; }
  uint32_t failures() const { return failures_; }

 private:
  enum class Result { failure, success, postponed };

  void on_service_request(std::span<const uint8_t> payload);
  void on_request(std::span<const uint8_t> payload);
  Result method_none(ssh2::WireReader& in);
  Result method_password(ssh2::WireReader& in);
  Result method_publickey(ssh2::WireReader& in, const std::string& service);
  void finish(Result result, const std::string& method);
  bool key_allowed(std::span<const uint8_t> blob) const;
  void send_banner();
  void integrity_error(size_t remaining, int line);

  ssh2::Transport& transport_;
  const ssh2::ServerKex& kex_;
  SshdSession* slot_;
  std::function<void()> authenticated_;
  std::string methods_;  // enabled, in table order
  std::string user_, service_, style_;
  bool first_ = true, valid_ = false, success_ = false, banner_sent_ = false;
  uint32_t failures_ = 0;
};

}  // namespace ssh
