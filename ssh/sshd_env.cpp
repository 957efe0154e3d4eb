// The records of one SSH server and their accessors.

#include "ssh/sshd_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loadmod/heap/heap.h"
#include "ssh/sshd_sftp.h"
#include "ssh/sshd_util.h"
#include "utils/platinfo.h"
#include "utils/text.h"

namespace ssh {
namespace {

// The address of the SshdEnv travels under this name. sshd_SetEnvPtr and sshd_ShareEnv write it
// and sshd_GetEnvPtr reads it, so all three must use the same constant.
constexpr char kEnvVariable[] = "SSHD_ENV";
constexpr char kParentVariable[] = "SSHD_PARENT_PID";
// The accessors' fatal end: a wait, then the caller's whole block.
constexpr ose::OSTIME kFatalWaitMs = 5000;
// The platform without the random-number device, and the feature of one.
constexpr uint32_t kPlatformWithoutRng = 3;
constexpr uint32_t kFeatureHwRng = 2;
constexpr uint32_t kOperStateDown = 3;
constexpr uint32_t kInitialDebugLevel = SSHD_DBG_ERROR;

// Ends the block when a record the caller cannot do without is missing. `function` names the
// accessor for the log and `what` the missing item.
[[noreturn]] void fatal_end(const char* function, const char* what) {
  _sshd_dError("%s: FATAL! Could not get env %s.\n", function, what);
  ose::delay(kFatalWaitMs);
  ose::kill_proc(ose::get_bid(ose::current_process()));
  std::abort();  // killing one's own block does not return
}

// Lets the getters below dereference the result without a test of their own, since a missing
// record never comes back to them.
SshdConfig* config_or_end(const char* function) {
  SshdConfig* config = sshd_GetCfgPtr();
  if (!config) fatal_end(function, "config");
  return config;
}

SshdData* data_or_end(const char* function) {
  SshdData* data = sshd_GetDataPtr();
  if (!data) fatal_end(function, "data");
  return data;
}

// Holds only the numbers. The text fields stay zeroed here and are filled in kSshdConfigDefaults.
constexpr SshdConfig defaults() {
  SshdConfig c{};
  c.adminState = 2;
  c.executionMonitorMode = 1;
  c.maxSessions = 4;
  c.sshdPort = kSshdDefaultPort;
  c.maxAuthTime = 30;
  c.idleTimeout = 600;
  // sshd_ErrorHandler_Common deals with errors only while this is exactly 1.
  c.handleErrors = 1;
  c.clientKeepAliveInterval = 0;
  c.globalEventInterval = 10;
  c.patchVendorIds = 7;
  // SshdEnvInit replaces this with kInitialDebugLevel once sshd_OperUpdate has run.
  c.debugLevel = 0;
  c.confHwRngSslAdminState = 1;
  c.confAutoCliLoginAdminState = 2;
  return c;
}

// The bound comes from the array type, so a text that is too long is cut to the field and still
// ends in a NUL.
template <size_t N>
void copy_text(char (&to)[N], const char* text) {
  utils::strlcpy(to, text, N);
}

}  // namespace

const SshdConfig kSshdConfigDefaults = [] {
  SshdConfig c = defaults();
  // Modern algorithms only: the old ones stay configurable.
  copy_text(c.confEncryption, "aes128-ctr,aes256-ctr");
  copy_text(c.confHmac, "hmac-sha2-256,hmac-sha2-512");
  copy_text(c.confCompression, "none");
  copy_text(c.userAuthentication, "publickey,password");
  copy_text(c.hostAuthentication, "none");
  return c;
}();

// Clears the block's pointer and fills the object, but does not publish it: sshd_SetEnvPtr has to
// be called with it before the accessors can find it.
SshdEnv::SshdEnv() {
  sshd_SetEnvPtr(nullptr);
  SshdEnvInit(this);
}

// A slot already released by sshd_FreeSessionPtr is all zero, so its buffers are not freed a
// second time here.
SshdEnv::~SshdEnv() {
  for (SshdSession& slot : sessions_) {
    loadmod::free(slot.kexNegotiationDetails);
    sshd_sftp_free(&slot);
  }
  valid_ = 0;
}

// Overwrites the slots without freeing what they point to, so it must not run on an environment
// with live sessions. valid_ goes to 1 only after everything else is filled.
void SshdEnvInit(SshdEnv* env) {
  env->valid_ = 0;
  std::memset(&env->config_, 0, sizeof env->config_);
  std::memset(&env->oper_, 0, sizeof env->oper_);
  std::memset(&env->data_, 0, sizeof env->data_);
  std::memset(static_cast<void*>(env->sessions_), 0, sizeof env->sessions_);
  env->ckeyConfig_.head = nullptr;
  env->config_ = kSshdConfigDefaults;
  // Runs before operState and debugLevel are set, so the values assigned below win over whatever
  // this call stores in those fields.
  sshd_OperUpdate(&env->config_, &env->oper_, &env->data_);
  env->oper_.operState = kOperStateDown;
  env->config_.debugLevel = kInitialDebugLevel;
  const uint8_t* platform = utils::platGetInfo();
  // Both conditions must hold: a platform other than kPlatformWithoutRng, and the feature reported
  // as present.
  env->oper_.haveHwRng =
      utils::platGetPlatType(platform) != kPlatformWithoutRng && utils::platHasFeature(platform, kFeatureHwRng) != 0;
  env->oper_.rngState = 0;
  env->valid_ = 1;
}

SshdEnv* sshd_GetEnvPtr() { return reinterpret_cast<SshdEnv*>(ose::get_envp(ose::current_process(), kEnvVariable)); }

void sshd_SetEnvPtr(SshdEnv* env) {
  ose::set_envp(ose::get_bid(ose::current_process()), kEnvVariable, reinterpret_cast<ose::OSADDRESS>(env));
  if (env)
    _sshd_dInfo("sshd_SetEnvPtr: setting ptr to %08x\n", unsigned(reinterpret_cast<uintptr_t>(env)));
  else
    _sshd_dError("sshd_SetEnvPtr: resetting ptr to NULL\n");
}

// Hands over the address, not a copy: both sides then work on the same records, which must outlive
// the other process's use of them.
void sshd_ShareEnv(ose::PROCESS pid) {
  ose::set_envp(pid, kEnvVariable, reinterpret_cast<ose::OSADDRESS>(sshd_GetEnvPtr()));
}

// Unlike config_or_end, this and the four accessors after it return null without an environment,
// and the caller has to test for it.
SshdConfig* sshd_GetCfgPtr() {
  SshdEnv* env = sshd_GetEnvPtr();
  return env ? env->SshdEnvGetConfigPtr() : nullptr;
}
SshdOper* sshd_GetOperPtr() {
  SshdEnv* env = sshd_GetEnvPtr();
  return env ? env->SshdEnvGetOperPtr() : nullptr;
}
SshdData* sshd_GetDataPtr() {
  SshdEnv* env = sshd_GetEnvPtr();
  return env ? env->SshdEnvGetDataPtr() : nullptr;
}
SshdSession* sshd_GetSessionPtr(uint32_t index) {
  SshdEnv* env = sshd_GetEnvPtr();
  return env ? env->SshdEnvGetSessionPtr(index) : nullptr;
}
SshdCKeyConfig* sshd_GetCKeyCfgPtr() {
  SshdEnv* env = sshd_GetEnvPtr();
  return env ? env->SshdEnvGetCKeyConfigPtr() : nullptr;
}

// One session is served by several processes, and any of the eight ids leads to its slot. Ids not
// yet set are 0 after sshd_InitSession, so a search for pid 0 would match the first slot in use
// that has one unset.
SshdSession* sshd_FindPidSessionPtr(ose::PROCESS pid) {
  for (uint32_t i = 0; i < kSshdSessions; ++i) {
    SshdSession* s = sshd_GetSessionPtr(i);
    if (!s || !s->inUse) continue;
    for (uint32_t own : {s->spawnPid, s->loginPid, s->sftpPid, s->spawnCleanupPid, s->loginCleanupPid,
                         s->sftpCleanupPid, s->oseProxyPid, s->oseProxyCdPid})
      if (own == pid) return s;
  }
  return nullptr;
}

SshdSession* sshd_GetPidSessionPtr() {
  SshdSession* slot = sshd_FindPidSessionPtr(ose::current_process());
  if (!slot) _sshd_dError("sshd_GetPidSessionPtr: NULL session ptr\n");
  return slot;
}

// Zeroes the slot without freeing its buffers, so a used slot must go through sshd_FreeSessionPtr
// first.
void sshd_InitSession(SshdSession* slot, int32_t index) {
  std::memset(static_cast<void*>(slot), 0, sizeof *slot);
  const uint32_t now = sshd_GetTicks();
  slot->sesIndex = index;
  slot->inUse = 1;
  slot->sesStartTime = slot->authStartTime = slot->idleStartTime = now;
  slot->sesKillCode = SSHD_KILL_NONE;
  slot->sesType = 1;
  slot->userPrivilegeLevel = 0;
  const SshdConfig* config = sshd_GetCfgPtr();
  // Only a setting of exactly 1 gives state 1. The default of 2, or no configuration at all, gives
  // 8.
  slot->sesAutoCliLoginState = config && config->confAutoCliLoginAdminState == 1 ? 1 : 8;
}

// Claims the first slot not in use, or returns null when the table is full. The limit here is
// kSshdSessions; the configured maxSessions is not consulted.
SshdSession* sshd_GetNewSessionPtr() {
  SshdOper* oper = sshd_GetOperPtr();
  for (uint32_t i = 0; i < kSshdSessions; ++i) {
    SshdSession* s = sshd_GetSessionPtr(i);
    if (!s || s->inUse) continue;
    sshd_InitSession(s, int32_t(i));
    // Counts sessions ever started: sshd_FreeSessionPtr does not lower it.
    if (oper) ++oper->operTotalSessions;
    return s;
  }
  return nullptr;
}

// A null slot means the one of the calling process. The buffers have to be freed before the wipe,
// which destroys the pointers to them.
void sshd_FreeSessionPtr(SshdSession* slot) {
  if (!slot) slot = sshd_GetPidSessionPtr();
  if (!slot) return;
  loadmod::free(slot->kexNegotiationDetails);
  sshd_sftp_free(slot);
  // The whole slot, the automatic login's password with it.
  std::memset(static_cast<void*>(slot), 0, sizeof *slot);
}

// Seconds, not ticks: the tick count times the microseconds per tick, over a million. With a tick
// of 1000 us, 5500 ticks give 5. Doubles keep the product from overflowing 32 bits.
uint32_t sshd_GetTicks() { return uint32_t(double(ose::get_ticks()) * double(ose::system_tick()) / 1000000.0); }

uint32_t sshd_GetSystemTicks() { return ose::get_ticks(); }

uint32_t get_sshd_conf_admin_state() { return config_or_end("get_sshd_conf_admin_state")->adminState; }
// Keeps the low 16 bits, so a stored 65558 would be reported as port 22.
uint32_t get_sshd_conf_port() { return config_or_end("get_sshd_conf_port")->sshdPort & 0xFFFF; }
uint32_t get_sshd_conf_max_sessions() { return config_or_end("get_sshd_conf_max_sessions")->maxSessions; }
uint32_t get_sshd_conf_max_authTime() { return config_or_end("get_sshd_conf_max_authTime")->maxAuthTime; }
uint32_t get_sshd_conf_idle_timeout() { return config_or_end("get_sshd_conf_idle_timeout")->idleTimeout; }
uint32_t get_sshd_main_pid() { return data_or_end("get_sshd_main_pid")->pidMain; }
void set_sshd_main_pid(uint32_t pid) { data_or_end("set_sshd_main_pid")->pidMain = pid; }
uint32_t get_sshd_cleanup_pid() { return data_or_end("get_sshd_cleanup_pid")->pidMainCleanup; }
void set_sshd_cleanup_pid(uint32_t pid) { data_or_end("set_sshd_cleanup_pid")->pidMainCleanup = pid; }
uint32_t get_sshd_pid() { return data_or_end("get_sshd_pid")->pidDaemon; }
void set_sshd_pid(uint32_t pid) { data_or_end("set_sshd_pid")->pidDaemon = pid; }

// Stores the caller's id as decimal text in the child's environment, where get_sshd_parent_pid
// reads it. It must be there before the child asks, or the child's block is ended.
void set_sshd_parent_pid(ose::PROCESS child) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", unsigned(ose::current_process()));
  ose::set_env(child, kParentVariable, text);
}

ose::PROCESS get_sshd_parent_pid() {
  char* text = ose::get_env(ose::current_process(), kParentVariable);
  if (!text) fatal_end("get_sshd_parent_pid", "parent");
  const ose::PROCESS pid = ose::PROCESS(std::strtoul(text, nullptr, 10));
  // The text is a buffer owned by the caller of get_env, so it is released only after the number
  // has been read from it.
  ose::free_buf(&text);
  return pid;
}

}  // namespace ssh
