// The RTSP probe "shcRtsp" (see PROBES.md): OPTIONS, then DESCRIBE of the
// profile's URL name, on the line-protocol session.
#pragma once

#include "fulcrum/shc_line_session.h"

namespace fulcrum {

class ShcRtsp : public ShcLineSession {
 public:
  ShcRtsp();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintRtspServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintRtspServerHealthInfo(); }

 protected:
  std::vector<ShcLineStep> Steps(const ShcTarget& target, const uint8_t* profile, uint32_t level) override;
  ShcLineStep QuitStep() override { return {}; }
  bool EndsReply(const ShcLineStep& step, const std::string& line) override;
  bool GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) override;
  uint32_t TerminationOf(const uint8_t*) const override { return kShcLineFastDisconnect; }
  uint32_t MostMode() const override { return 4; }
};

void shcRtspEntry();

}  // namespace fulcrum
