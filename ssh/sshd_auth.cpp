// User authentication: the service request, the request handler and its
// three methods, and the checks of the authentication process.

#include "ssh/sshd_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "authentication/auth_api.h"
#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "kit/ssh2/userkey.h"
#include "kit/ssh2/wire.h"
#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_patches.h"
#include "ssh/sshd_util.h"
#include "utils/text.h"

namespace ssh {
namespace {

using namespace authentication;

enum : uint8_t {
  kMsgServiceRequest = 5,
  kMsgServiceAccept = 6,
  kMsgUserauthRequest = 50,
  kMsgUserauthFailure = 51,
  kMsgUserauthSuccess = 52,
  kMsgUserauthBanner = 53,
  kMsgUserauthPkOk = 60,
  kMsgUserauthInfoResponse = 61,
};
constexpr const char* kMethods[] = {"none", "publickey", "password"};
constexpr uint32_t kMaxFailuresBefore = 6;  // a failure past this many disconnects
constexpr size_t kMaxClientKeyBlob = 8096;
constexpr size_t kAutoLoginPasswordBytes = sizeof(SshdSession::autoLoginPassword);
constexpr uint32_t kAutoLoginInitialized = 1, kAutoLoginNeedUser = 2, kAutoLoginAborted = 6;
constexpr uint32_t kPrivNone = 1, kPrivSession = 2, kPrivSftpRead = 3;
constexpr ose::OSTIME kPrivsViolationWaitMs = 100;

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The order's secrets go before it does.
void delete_order(authRequestOrderV1* order) {
  OPENSSL_cleanse(order->password, sizeof order->password);
  authApi_ReqOrder_Delete(order);
}

uint32_t patch_mask(const SshdSession* slot) { return slot ? slot->sesPatchMask : 0; }

std::vector<uint8_t> base64_decoded(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > kMaxClientKeyBlob + 2) return {};
  std::vector<uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return {};
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
  out.resize(size_t(n) - padding);
  return out;
}

// A message the phase does not take: SSH_MSG_UNIMPLEMENTED.
void protocol_error(ssh2::Transport& transport, std::span<const uint8_t> payload) {
  _sshd_dAuth("auth: protocol error: type %d plen %d\n", int(payload[0]), int(payload.size()));
  std::vector<uint8_t> unimplemented{ssh2::kMsgUnimplemented};
  ssh2::put_u32(unimplemented, 0);
  transport.send(unimplemented);
}

}  // namespace

std::string sshd_EnabledAuthMethods(const char* configured) {
  std::string joined;
  for (const char* method : kMethods) {
    if (!configured || !std::strstr(configured, method)) continue;
    if (!joined.empty()) joined += ',';
    joined += method;
  }
  return joined;
}

void sshdD_AuthMethod_OperUpdate(const SshdConfig* config, SshdOper* oper) {
  if (!config || !oper) return;
  const std::string methods = sshd_EnabledAuthMethods(config->userAuthentication);
  if (methods.empty()) _sshd_dError("sshdD_AuthMethods_OperUpdate: null methods available\n");
  utils::strlcpy(oper->operUserAuthentication, methods.c_str(), sizeof oper->operUserAuthentication);
}

uint32_t sshd_UserPriv_MapToEnum(uint32_t level) { return level >= 1 && level <= 4 ? level : kPrivNone; }

int sshd_AUTH_password(SshdSession* slot, const char* user, const char* password) {
  authRequestOrderV1* order = authApi_ReqOrder_Create();
  if (!order) return -1;
  const bool ok = authApi_ReqOrder_EditUser(order, user) == 1 && authApi_ReqOrder_EditPassword(order, password) == 1 &&
                  authApi_ReqOrder_SetDevInfo(order, "sshd") == 1 &&
                  authApi_ReqOrder_SetIpInfo(order, slot ? slot->clientIp : 0, slot ? slot->clientPort : 0) == 1 &&
                  authApi_ReqOrder_AuthUserSession(order) == 1;
  if (ok && slot) {
    utils::strlcpy(slot->userProfileName, order->profile, sizeof slot->userProfileName);
    slot->userPrivilegeLevel = sshd_UserPriv_MapToEnum(order->sshPrivs);
    if (slot->sesAutoCliLoginState == kAutoLoginInitialized) {
      if (std::strlen(password) < kAutoLoginPasswordBytes) {
        utils::strlcpy(slot->autoLoginPassword, password, kAutoLoginPasswordBytes);
        slot->sesAutoCliLoginState = kAutoLoginNeedUser;
      } else {
        slot->sesAutoCliLoginState = kAutoLoginAborted;
      }
    }
  }
  delete_order(order);
  return ok ? 1 : -1;
}

int sshd_AUTH_profile(SshdSession* slot) {
  if (!slot || slot->userPrivilegeLevel != 0) return 1;
  authRequestOrderV1* order = authApi_ReqOrder_Create();
  const bool ok = order && authApi_ReqOrder_EditUser(order, slot->userName) == 1 &&
                  authApi_ReqOrder_SetDevInfo(order, "sshd") == 1 && authApi_ReqOrder_GetSshdUserPrivs(order) == 1;
  slot->userPrivilegeLevel = ok ? sshd_UserPriv_MapToEnum(order->sshPrivs) : kPrivNone;
  if (ok) slot->userProfileName[0] = '\0';
  if (order) delete_order(order);
  return ok ? 1 : -1;
}

void sshd_UserValidate_Profile(SshdSession* slot) {
  if (!slot) return;
  if (std::strcmp(slot->userAuthenticationMethod, "none") == 0) {
    sshd_evt_UnAuthUser_Granted(slot, "session-level privileges");
    slot->userPrivilegeLevel = kPrivSession;
    return;
  }
  sshd_AUTH_profile(slot);
}

int sshd_UserValidate_Privs(SshdSession* slot, uint32_t required) {
  if (!slot || slot->userPrivilegeLevel >= required) return 1;
  sshd_evt_InsufficientPrivs(slot, sshd_PrivLevel_to_Name(slot->userPrivilegeLevel), sshd_PrivLevel_to_Name(required));
  ose::delay(kPrivsViolationWaitMs);
  sshd_SetKillState(slot, SSHD_KILL_PRIVS);
  return 0;
}

SshdUserAuth::SshdUserAuth(ssh2::Transport& transport, const ssh2::ServerKex& kex, SshdSession* slot,
                           std::function<void()> authenticated)
    : transport_(transport), kex_(kex), slot_(slot), authenticated_(std::move(authenticated)) {
  const SshdConfig* config = sshd_GetCfgPtr();
  methods_ = sshd_EnabledAuthMethods(config ? config->userAuthentication : "publickey,password");
  transport_.set_handler(kMsgServiceRequest,
                         [this](ssh2::Transport&, std::span<const uint8_t> p) { on_service_request(p); });
}

void SshdUserAuth::integrity_error(size_t remaining, int line) {
  _sshd_dError("Packet integrity error (%d bytes remaining) at %s:%d\n", int(remaining), __FILE__, line);
  transport_.disconnect(ssh2::kProtocolError, "Packet integrity error.");
}

void SshdUserAuth::on_service_request(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  const std::string service(in.text());
  if (!in.done()) return integrity_error(in.remaining(), __LINE__);
  if (service != "ssh-userauth") {
    transport_.disconnect(ssh2::kProtocolError, "bad service request " + service.substr(0, 100));
    return;
  }
  std::vector<uint8_t> accept{kMsgServiceAccept};
  ssh2::put_string(accept, service);
  transport_.send(accept);
  transport_.set_handler(kMsgUserauthRequest, [this](ssh2::Transport&, std::span<const uint8_t> p) { on_request(p); });
  transport_.set_handler(kMsgUserauthInfoResponse, protocol_error);
}

void SshdUserAuth::on_request(std::span<const uint8_t> payload) {
  ssh2::WireReader in(payload.subspan(1));
  std::string user(in.text());
  const std::string service(in.text()), method(in.text());
  if (!in.ok()) return integrity_error(in.remaining(), __LINE__);
  if (slot_)
    utils::strlcpy(slot_->attemptedUserAuthenticationMethod, method.c_str(),
                   sizeof slot_->attemptedUserAuthenticationMethod);
  std::string style;
  if (const size_t colon = user.find(':'); colon != std::string::npos) {
    style = user.substr(colon + 1);
    user.resize(colon);
  }
  if (first_) {
    first_ = false;
    valid_ = service == "ssh-connection";
    if (!valid_) _sshd_dAuth("input_userauth_request: illegal user %.100s\n", user.c_str());
    if (slot_) {
      utils::strlcpy(slot_->userName, user.c_str(), sizeof slot_->userName);
      utils::strlcpy(slot_->userService, service.c_str(), sizeof slot_->userService);
    }
    user_ = user;
    service_ = service;
    style_ = style;
  } else if (user != user_ || service != service_) {
    transport_.disconnect(ssh2::kProtocolError, "Change of username or service not allowed: (" + user_.substr(0, 100) +
                                                    "," + service_.substr(0, 100) + ") -> (" + user.substr(0, 100) +
                                                    "," + service.substr(0, 100) + ")");
    return;
  }
  if (slot_) utils::strlcpy(slot_->userAuthenticationMethod, method.c_str(), sizeof slot_->userAuthenticationMethod);
  Result result = Result::failure;
  const bool enabled = !method.empty() && ("," + methods_ + ",").find("," + method + ",") != std::string::npos;
  if (enabled && method == "none") result = method_none(in);
  if (enabled && method == "password") result = method_password(in);
  if (enabled && method == "publickey") result = method_publickey(in, service);
  if (!transport_.closed()) finish(result, method);
}

void SshdUserAuth::send_banner() {
  const SshdOper* oper = sshd_GetOperPtr();
  if (banner_sent_ || !oper || !oper->bannerText[0]) return;
  banner_sent_ = true;
  std::vector<uint8_t> banner{kMsgUserauthBanner};
  ssh2::put_string(banner, oper->bannerText);
  ssh2::put_string(banner, "");
  transport_.send(banner);
}

SshdUserAuth::Result SshdUserAuth::method_none(ssh2::WireReader& in) {
  if (!in.done()) {
    integrity_error(in.remaining(), __LINE__);
    return Result::failure;
  }
  sshd_evt_UnAuthUser_Granted(slot_, "ssh-connection");
  if (patch_mask(slot_) & SSHD_PATCH_SECUREFX_NOAUTH) {
    sshd_AUTH_profile(slot_);
    if (!sshd_UserValidate_Privs(slot_, kPrivSftpRead)) {
      sshd_CheckKillState(slot_);
      return Result::failure;
    }
  }
  send_banner();
  valid_ = true;
  return Result::success;
}

SshdUserAuth::Result SshdUserAuth::method_password(ssh2::WireReader& in) {
  const bool change = in.boolean();
  if (change) _sshd_dAuth("password change not supported\n");
  const std::span<const uint8_t> given = in.bytes();
  if (change) in.bytes();  // the new password, not taken
  if (!in.done()) {
    integrity_error(in.remaining(), __LINE__);
    return Result::failure;
  }
  send_banner();
  std::string password(as_text(given));
  if (slot_ && user_ != slot_->userName) _sshd_dWarn("sshd_UserValidate_Password: user is not the session's\n");
  const bool ok = valid_ && password.find('\0') == std::string::npos &&
                  sshd_AUTH_password(slot_, user_.c_str(), password.c_str()) == 1;
  OPENSSL_cleanse(password.data(), password.size());
  return ok ? Result::success : Result::failure;
}

SshdUserAuth::Result SshdUserAuth::method_publickey(ssh2::WireReader& in, const std::string& service) {
  const uint32_t patches = patch_mask(slot_);
  const bool signed_request = in.boolean();
  std::string algorithm;
  std::span<const uint8_t> blob;
  if (patches & SSHD_PATCH_PKAUTH) {
    blob = in.bytes();
    algorithm = ssh2::WireReader(blob).text();
  } else {
    algorithm = in.text();
    blob = in.bytes();
  }
  std::span<const uint8_t> signature;
  if (signed_request) signature = in.bytes();
  if (!in.done()) {
    integrity_error(in.remaining(), __LINE__);
    return Result::failure;
  }
  if (!valid_) return Result::failure;
  const ssh2::UserKey key = ssh2::parse_user_key(blob);
  if (!key || !ssh2::signs_with(key.type, algorithm)) {
    _sshd_dAuth("userauth_pubkey: unsupported public key algorithm: %.100s\n", algorithm.c_str());
    return Result::failure;
  }
  if (!key_allowed(blob)) return Result::failure;
  if (!signed_request) {
    std::vector<uint8_t> ok{kMsgUserauthPkOk};
    ssh2::put_string(ok, algorithm);
    ssh2::put_string(ok, blob);
    transport_.send(ok);
    return Result::postponed;
  }
  std::vector<uint8_t> data;
  const std::vector<uint8_t>& session_id = kex_.session_id();
  if (patches & SSHD_PATCH_OLDSESSIONID)
    data.insert(data.end(), session_id.begin(), session_id.end());
  else
    ssh2::put_string(data, session_id);
  ssh2::put_u8(data, kMsgUserauthRequest);
  ssh2::put_string(data, user_);
  ssh2::put_string(data, (patches & SSHD_PATCH_PKSSRVC) ? "ssh-userauth" : service);
  if (!(patches & SSHD_PATCH_PKAUTH)) {
    ssh2::put_string(data, "publickey");
    ssh2::put_u8(data, 1);
    ssh2::put_string(data, algorithm);
  } else {
    ssh2::put_u8(data, 1);
  }
  ssh2::put_string(data, blob);
  // The kit's flags are the patch bits of the same value (the bare blob).
  return ssh2::verify_user_signature(key, algorithm, signature, data, patches) ? Result::success : Result::failure;
}

bool SshdUserAuth::key_allowed(std::span<const uint8_t> blob) const {
  if (!slot_) return false;
  const char* text = sshd_get_ClientKeyData(slot_->clientIp, slot_->userName);
  if (!text) return false;
  const std::vector<uint8_t> allowed = base64_decoded(text);
  return ssh2::same_user_key(ssh2::parse_user_key(allowed), ssh2::parse_user_key(blob));
}

void SshdUserAuth::finish(Result result, const std::string& method) {
  if (result == Result::postponed) return;
  if (result == Result::failure) {
    if (method != "none") sshd_evt_SessionAuthFail(slot_);
    if (failures_++ > kMaxFailuresBefore) {
      transport_.disconnect(ssh2::kByApplication, "Too many authentication failures for " + user_.substr(0, 100));
      return;
    }
    std::vector<uint8_t> failure{kMsgUserauthFailure};
    ssh2::put_string(failure, methods_);
    ssh2::put_u8(failure, 0);
    transport_.send(failure);
    return;
  }
  if (slot_) {
    slot_->authCompleteTime = sshd_GetTicks();
    slot_->operState = 1;
    sshd_LogNegInfo(slot_, ("auth " + method).c_str());
  }
  sshd_evt_SessionAuthSuccess(slot_);
  transport_.set_handler(kMsgUserauthRequest, protocol_error);
  transport_.send(std::vector<uint8_t>{kMsgUserauthSuccess});
  success_ = true;
  if (authenticated_) authenticated_();
}

}  // namespace ssh
