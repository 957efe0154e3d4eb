// The FTP probe process "shcFtp" (see shc_probe.h and PROBES.md).
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

enum FtpMode : uint32_t { kAnyServer = 1, kGoodServer, kAnyUser, kGoodUser, kAnyLogin, kGoodLogin };
inline constexpr uint32_t kQuitThenDisconnect = 2;
enum FtpStep : uint32_t { kGreeting, kUser, kPass, kQuit };
// The answer to one command is small: more is not an FTP server.
inline constexpr size_t kMostReply = 64 * 1024;

std::string textOf(const uint8_t* profile, size_t at) {
  return std::string(reinterpret_cast<const char*>(profile + at), ose::text_length(profile, at, kShcText65));
}

}  // namespace

ShcFtp::ShcFtp() : ShcProbe(kShcTypeFtp, "ShcFtp") {}

void ShcFtp::Initialize() {
  ShcProbe::Initialize();
  shc_initFtpInfoShellCmd(this);
}

void ShcFtp::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "ShcFtp::HandleSignal: unexpected signal %u from %08x freed\n", unsigned(ose::get32(sig, 0)),
           unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

void ShcFtp::StartProbe(ShcTarget& target, const uint8_t*) { ConnectTarget(target); }

void ShcFtp::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  if (!target.wantRead) {
    const bool ok = target.request.empty() ? Connected(target) : SendQueued(target);
    target.wantRead = target.request.empty();
    if (!ok) Finish(target, target.verdict != 0 ? target.verdict : kShcStatusDown);
    return;
  }
  const ShcRead read = ReadMore(target, kMostReply);
  if (read == kShcReadNothing) return;
  size_t length = 0;
  const int code = NumberedReply(target.received, &length);
  if (code > 0) {
    target.received.erase(0, length);
    return Answered(target, profile, code);
  }
  // Not a reply, or the server closed or sent the most before one ended.
  if (code < 0 || read == kShcReadEnd) Finish(target, target.verdict != 0 ? target.verdict : kShcStatusDown);
}

void ShcFtp::Answered(ShcTarget& target, const uint8_t* profile, int code) {
  const uint32_t mode = ose::get32(profile, kShcMailMode);
  // The trace names the command, the password masked.
  auto send = [&target](FtpStep step, const std::string& line) {
    shcTrace(kShcDbgTrace, "ShcFtp: %u.%u.%u.%u:%u sent %s\n", target.address[0], target.address[1], target.address[2],
             target.address[3], unsigned(target.port), step == kPass ? "PASS ********" : line.c_str());
    target.step = step;
    target.request = line + "\r\n";
    target.wantRead = false;
  };
  switch (target.step) {
    case kGreeting:
      if (mode <= kAnyServer) return Decide(target, profile, kShcStatusUp);
      if (mode == kGoodServer || code != 220)
        return Decide(target, profile, code == 220 ? kShcStatusUp : kShcStatusDown);
      return send(kUser, "USER " + textOf(profile, kShcMailUserName));
    case kUser:
      if (mode == kAnyUser) return Decide(target, profile, kShcStatusUp);
      if (mode == kGoodUser || code != 331)
        return Decide(target, profile, code == 331 || code == 230 ? kShcStatusUp : kShcStatusDown);
      return send(kPass, "PASS " + textOf(profile, kShcMailPassword));
    case kPass: return Decide(target, profile, mode == kAnyLogin || code == 230 ? kShcStatusUp : kShcStatusDown);
    default: Finish(target, target.verdict);
  }
}

// The verdict is known: closed at once, or after QUIT's answer.
void ShcFtp::Decide(ShcTarget& target, const uint8_t* profile, uint32_t status) {
  if (ose::get32(profile, kShcMailTerminationMode) != kQuitThenDisconnect) return Finish(target, status);
  target.verdict = status;
  target.step = kQuit;
  target.request = "QUIT\r\n";
  target.wantRead = false;
}

void ShcFtp::PrintProfileFields(const uint8_t* record) const {
  utils::fdprintf(1, "    mode %u termination %u user '%s'\n", unsigned(ose::get32(record, kShcMailMode)),
                  unsigned(ose::get32(record, kShcMailTerminationMode)), textOf(record, kShcMailUserName).c_str());
}

void ShcFtp::PrintFtpServerHealthInfo() const {
  utils::fdprintf(1, "ShcFtp (FTP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

void shcFtpEntry() {
  ShcFtp probe;
  probe.Run();
}

}  // namespace fulcrum
