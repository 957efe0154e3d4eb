// The RTSP probe "shcRtsp" (see shc_rtsp.h).
#include "fulcrum/shc_rtsp.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_shell.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The value of header `name` (lower case, with its colon) in the reply's
// lines, "" without it.
std::string header(const std::vector<std::string>& reply, const std::string& name) {
  for (size_t i = 1; i < reply.size(); ++i)
    if (lower(reply[i].substr(0, name.size())) == name) {
      const size_t value = reply[i].find_first_not_of(' ', name.size());
      return value == std::string::npos ? "" : reply[i].substr(value);
    }
  return "";
}

}  // namespace

ShcRtsp::ShcRtsp() : ShcLineSession(kShcTypeRtsp, "ShcRtsp") {}

void ShcRtsp::Initialize() {
  ShcProbe::Initialize();
  shc_initRtspInfoShellCmd(this);
}

std::vector<ShcLineStep> ShcRtsp::Steps(const ShcTarget& target, const uint8_t* profile, uint32_t level) {
  const std::string name = shcProfileText(profile, kShcRtspRequestFile, kShcText65);
  const std::string custom = shcProfileText(profile, kShcRtspRequest, kShcProfileRequestWidth);
  if (!shcLineTextSendable(name)) {
    shcTrace(kShcDbgError, "%s: the URL name holds a line end: not sent, failed\n", methodName_);
    return {};
  }
  char url[128];
  std::snprintf(url, sizeof url, "rtsp://%u.%u.%u.%u:%u/%s", target.address[0], target.address[1], target.address[2],
                target.address[3], unsigned(target.port), name.c_str());
  const std::string options = std::string("OPTIONS ") + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const std::string describe =
      std::string("DESCRIBE ") + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n";
  std::vector<ShcLineStep> steps = {{options, "OPTIONS"}, {describe, "DESCRIBE"}};
  steps.resize(level);
  if (!custom.empty()) steps.back() = {custom, steps.back().shown + " (the profile's request)"};
  return steps;
}

bool ShcRtsp::EndsReply(const ShcLineStep&, const std::string& line) { return line.empty(); }

bool ShcRtsp::GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) {
  if (reply.empty() || reply.front().rfind("RTSP/1.0 200", 0) != 0) return false;
  if (step.shown.rfind("DESCRIBE", 0) != 0) return true;
  return lower(header(reply, "content-type:")).rfind("application/sdp", 0) == 0 &&
         std::atol(header(reply, "content-length:").c_str()) > 0;
}

void ShcRtsp::PrintRtspServerHealthInfo() const {
  utils::fdprintf(1, "ShcRtsp (RTSP) process %08x\n", unsigned(ose::current_process()));
  PrintProfiles([](const uint8_t* p) {
    return "rtspUrlName '" + shcProfileText(p, kShcRtspRequestFile, kShcText65) + "' rtspReqString '" +
           shcProfileText(p, kShcRtspRequest, kShcProfileRequestWidth) + "'";
  });
  PrintServerCheckInfo();
}

void shcRtspEntry() {
  ShcRtsp probe;
  probe.Run();
}

}  // namespace fulcrum
