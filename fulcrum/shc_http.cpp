// The HTTP probe process "shcHttp" (see shc_probe.h).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

inline constexpr int kRequestBytes = 1024;
inline constexpr int kBsdEwouldblock = 35;

// Strict servers refuse an empty Host: the target's address goes there,
// as "$SvrIP" would put it.
void fillEmptyHost(std::string& request, const ShcTarget& target) {
  for (size_t at = 0; (at = request.find("\r\n", at)) != std::string::npos; at += 2) {
    const size_t line = at + 2;
    if (request.size() < line + 7) return;
    std::string name = request.substr(line, 5);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (name != "HOST:") continue;
    size_t value = line + 5;
    while (value < request.size() && request[value] == ' ') ++value;
    if (request.compare(value, 2, "\r\n") != 0) return;
    char address[16];
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", target.address[0], target.address[1], target.address[2],
                  target.address[3]);
    request.insert(value, address);
    return;
  }
}

// The status code of the answer's status line, -1 when it is not one (or
// did not end before the answer did), 0 while the line is incomplete.
int statusCode(const std::string& answer, bool ended) {
  const size_t eol = answer.find("\r\n");
  if (eol == std::string::npos) return ended ? -1 : 0;
  const std::string line = answer.substr(0, eol);
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return -1;
  const size_t space = line.find(' ');
  if (space == std::string::npos || space + 4 > line.size()) return -1;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

bool goodCode(int code) { return code >= 200 && code <= 399; }

}  // namespace

ShcHttp::ShcHttp() : ShcProbe(kShcTypeHttp, "ShcHttp") {}

void ShcHttp::Initialize() {
  ShcProbe::Initialize();
  shc_initHttpInfoShellCmd(this);
}

void ShcHttp::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "ShcHttp::HandleSignal: unexpected signal %u from %08x freed\n", unsigned(ose::get32(sig, 0)),
           unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

void ShcHttp::StartProbe(ShcTarget& target, const uint8_t* profile) {
  char request[kRequestBytes];
  const int length = shc_BuildRequestString(&target, profile, request, sizeof request);
  target.request.assign(request, size_t(std::max(length, 0)));
  fillEmptyHost(target.request, target);
  ConnectTarget(target);
}

void ShcHttp::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  if (!target.wantRead) {
    int error = 0;
    int length = sizeof error;
    if (ksl::ksl_getsockopt(target.fd, ksl::BSD_SOL_SOCKET, ksl::BSD_SO_ERROR, &error, &length) != 0 || error != 0)
      return Finish(target, kShcStatusDown);
    const int sent = ksl::ksl_send(target.fd, target.request.data(), int(target.request.size()), 0);
    if (sent < 0) return Finish(target, kShcStatusDown);
    target.request.erase(0, size_t(sent));
    target.wantRead = target.request.empty();
    return;
  }
  char buffer[4096];
  const size_t room = std::min(sizeof buffer, kShcHttpMostRead - target.received.size());
  const int got = ksl::ksl_recv(target.fd, buffer, int(room), 0);
  if (got < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return;
  if (got < 0) return Finish(target, kShcStatusDown);
  target.received.append(buffer, size_t(got));
  Judge(target, profile, got == 0 || target.received.size() >= kShcHttpMostRead);
}

// Decides as soon as the answer allows: `ended` when the server closed or
// the most that is read has come.
void ShcHttp::Judge(ShcTarget& target, const uint8_t* profile, bool ended) {
  const int code = statusCode(target.received, ended);
  if (code < 0) return Finish(target, kShcStatusDown);
  const uint32_t mode = ose::get32(profile, kShcProfileMode);
  if (mode == kShcHttpSearchForResponseString) {
    const std::string wanted(reinterpret_cast<const char*>(profile + kShcProfileResponse),
                             ose::text_length(profile, kShcProfileResponse, kShcProfileResponseWidth));
    if (!wanted.empty() && target.received.find(wanted) != std::string::npos) return Finish(target, kShcStatusUp);
    if (ended) Finish(target, kShcStatusDown);
    return;
  }
  if (mode == kShcHttpHash) {
    if (!ended) return;
    const size_t head = target.received.find("\r\n\r\n");
    if (!goodCode(code) || head == std::string::npos) return Finish(target, kShcStatusDown);
    const std::string body = target.received.substr(head + 4);
    uint8_t digest[16] = {};
    shc_Md5Hash(reinterpret_cast<const uint8_t*>(body.data()), int(body.size()), digest);
    if (!target.digestTaken) {
      std::memcpy(target.digest, digest, sizeof digest);
      target.digestTaken = true;
    }
    return Finish(target, std::memcmp(digest, target.digest, sizeof digest) == 0 ? kShcStatusUp : kShcStatusDown);
  }
  if (code != 0) Finish(target, goodCode(code) ? kShcStatusUp : kShcStatusDown);
}

void ShcHttp::PrintHttpServerHealthInfo() const {
  utils::fdprintf(1, "ShcHttp (HTTP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

void shcHttpEntry() {
  ShcHttp probe;
  probe.Run();
}

}  // namespace fulcrum
