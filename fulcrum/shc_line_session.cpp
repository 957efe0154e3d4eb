// The probes of line protocols (see shc_line_session.h).
#include "fulcrum/shc_line_session.h"

#include <algorithm>

#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

inline constexpr int kBsdEwouldblock = 35;

}  // namespace

bool shcLineTextSendable(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

int shcLineReplyCode(const std::string& line) {
  if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) return -1;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

bool shcLineReplyContinues(const std::string& line) {
  return shcLineReplyCode(line) >= 0 && line.size() > 3 && line[3] == '-';
}

void ShcLineSession::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "%s::HandleSignal: unexpected signal %u from %08x freed\n", methodName_,
           unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

void ShcLineSession::PrintProfiles(const std::function<std::string(const uint8_t* profile)>& fields) const {
  for (const auto& [name, record] : profiles())
    utils::fdprintf(1, "  profile '%s' mode %u termination %u %s\n", name.c_str(), unsigned(ModeOf(record.data())),
                    unsigned(TerminationOf(record.data())), fields(record.data()).c_str());
}

uint32_t ShcLineSession::ModeOf(const uint8_t* profile) const { return ose::get32(profile, kShcMailMode); }

uint32_t ShcLineSession::TerminationOf(const uint8_t* profile) const {
  return ose::get32(profile, kShcMailTerminationMode);
}

void ShcLineSession::ProbeGroup(ShcProbeGroup& group) {
  ShcProbe::ProbeGroup(group);
  // Sessions that ran out of time left theirs; none outlives the cycle.
  dialogues_.clear();
}

void ShcLineSession::StartProbe(ShcTarget& target, const uint8_t* profile) {
  Dialogue& d = dialogues_[&target] = Dialogue{};
  const uint32_t mode = ModeOf(profile);
  if (mode < 1 || mode > MostMode()) {
    shcTrace(kShcDbgError, "%s: mode %u of the profile is none of 1 to %u: failed\n", methodName_, unsigned(mode),
             unsigned(MostMode()));
    return Finish(target, kShcStatusDown);
  }
  d.steps = Steps(target, profile, (mode + 1) / 2);
  if (d.steps.empty()) return Finish(target, kShcStatusDown);
  target.request = d.steps.front().command;
  ConnectTarget(target);
}

void ShcLineSession::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  if (target.wantRead) return Receive(target, profile);
  int error = 0;
  int length = sizeof error;
  if (ksl::ksl_getsockopt(target.fd, ksl::BSD_SOL_SOCKET, ksl::BSD_SO_ERROR, &error, &length) != 0 || error != 0)
    return Finish(target, kShcStatusDown);
  Send(target);
}

void ShcLineSession::Send(ShcTarget& target) {
  if (!target.request.empty()) {
    const int sent = ksl::ksl_send(target.fd, target.request.data(), int(target.request.size()), 0);
    if (sent < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return;
    if (sent < 0) return Finish(target, kShcStatusDown);
    target.request.erase(0, size_t(sent));
  }
  target.wantRead = target.request.empty();
}

void ShcLineSession::Receive(ShcTarget& target, const uint8_t* profile) {
  Dialogue& d = dialogues_[&target];
  char buffer[4096];
  const int got = ksl::ksl_recv(target.fd, buffer, int(sizeof buffer), 0);
  if (got < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return;
  if (got <= 0) {
    // After the quit a close is its answer; before, the session broke off.
    if (d.quitting) return Finish(target, d.verdict);
    Trace(target, got == 0 ? "closed before the reply ended" : "read failed", "");
    return Finish(target, kShcStatusDown);
  }
  target.received.append(buffer, size_t(got));
  size_t eol;
  while (target.probeStatus == 0 && target.wantRead && (eol = target.received.find('\n')) != std::string::npos) {
    std::string line = target.received.substr(0, eol);
    target.received.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    d.replyBytes += eol + 1;
    if (line.size() > kShcLineMost || d.replyBytes > kShcReplyMost) {
      Trace(target, "reply too long", "");
      return Finish(target, kShcStatusDown);
    }
    Trace(target, "got", line);
    const bool ends = EndsReply(d.steps[d.step], line);
    d.reply.push_back(std::move(line));
    if (ends) Replied(target, profile);
  }
  if (target.probeStatus == 0 && target.received.size() > kShcLineMost) {
    Trace(target, "line without an end", "");
    Finish(target, kShcStatusDown);
  }
}

void ShcLineSession::Replied(ShcTarget& target, const uint8_t* profile) {
  Dialogue& d = dialogues_[&target];
  if (d.quitting) return Finish(target, d.verdict);
  const bool last = d.step + 1 == d.steps.size();
  const bool wantGood = ModeOf(profile) % 2 == 0;
  const bool good = GoodReply(d.steps[d.step], d.reply);
  if (wantGood && !good) return End(target, profile, kShcStatusDown);
  if (last) return End(target, profile, kShcStatusUp);
  ++d.step;
  Next(target, d.steps[d.step]);
}

void ShcLineSession::Next(ShcTarget& target, const ShcLineStep& step) {
  Dialogue& d = dialogues_[&target];
  d.replyBytes = 0;
  d.reply.clear();
  Trace(target, "sends", step.shown);
  target.request = step.command;
  target.wantRead = false;
}

// The verdict is known: fastDisconnect ends here; quitThenDisconnect sends
// the quit first and ends at its reply, or when the server closes.
void ShcLineSession::End(ShcTarget& target, const uint8_t* profile, uint32_t verdict) {
  Dialogue& d = dialogues_[&target];
  if (TerminationOf(profile) != kShcLineQuitThenDisconnect) return Finish(target, verdict);
  d.quitting = true;
  d.verdict = verdict;
  // The verdict stands when only the quit runs out of time.
  target.verdict = verdict;
  const ShcLineStep quit = QuitStep();
  d.steps.push_back(quit);
  d.step = d.steps.size() - 1;
  Next(target, quit);
}

void ShcLineSession::Trace(const ShcTarget& target, const char* what, const std::string& text) const {
  shcTrace(kShcDbgTrace, "%s: %u.%u.%u.%u:%u %s %.*s\n", methodName_, target.address[0], target.address[1],
           target.address[2], target.address[3], unsigned(target.port), what, int(std::min<size_t>(text.size(), 200)),
           text.c_str());
}

}  // namespace fulcrum
