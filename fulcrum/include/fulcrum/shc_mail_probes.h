// The mail probes, sessions of line protocols (see shc_line_session.h and
// PROBES.md): POP3 "shcPop3" (greeting, USER, PASS, STAT), IMAP4 "shcImap4"
// (greeting, CAPABILITY, LOGIN, LIST, EXAMINE of the mailbox) and SMTP
// "shcSmtp" (greeting, HELO, VRFY, and a message sent: MAIL FROM, RCPT TO,
// DATA).
#pragma once

#include "fulcrum/shc_line_session.h"

namespace fulcrum {

class ShcPop3 : public ShcLineSession {
 public:
  ShcPop3();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintPop3ServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintPop3ServerHealthInfo(); }

 protected:
  std::vector<ShcLineStep> Steps(const ShcTarget& target, const uint8_t* profile, uint32_t level) override;
  ShcLineStep QuitStep() override;
  bool EndsReply(const ShcLineStep& step, const std::string& line) override;
  bool GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) override;
  uint32_t MostMode() const override { return 8; }
};

class ShcImap4 : public ShcLineSession {
 public:
  ShcImap4();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintImap4ServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintImap4ServerHealthInfo(); }

 protected:
  std::vector<ShcLineStep> Steps(const ShcTarget& target, const uint8_t* profile, uint32_t level) override;
  ShcLineStep QuitStep() override;
  bool EndsReply(const ShcLineStep& step, const std::string& line) override;
  bool GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) override;
  uint32_t MostMode() const override { return 10; }
};

class ShcSmtp : public ShcLineSession {
 public:
  ShcSmtp();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintSmtpServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintSmtpServerHealthInfo(); }

 protected:
  std::vector<ShcLineStep> Steps(const ShcTarget& target, const uint8_t* profile, uint32_t level) override;
  ShcLineStep QuitStep() override;
  bool EndsReply(const ShcLineStep& step, const std::string& line) override;
  bool GoodReply(const ShcLineStep& step, const std::vector<std::string>& reply) override;
  uint32_t MostMode() const override { return 8; }
};

void shcPop3Entry();
void shcImap4Entry();
void shcSmtpEntry();

}  // namespace fulcrum
