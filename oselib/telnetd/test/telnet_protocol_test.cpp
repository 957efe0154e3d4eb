// The telnet protocol of a connection: what the client sends, parted into
// typed bytes and the server's answers, and the terminal's output.

#include "oselib/telnetd/telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telnetd {
namespace {

std::string cmd(uint8_t verb, uint8_t option) { return {char(IAC), char(verb), char(option)}; }

struct Received {
  std::string typed, reply;
};

// Feeds the pieces one call each, as they might arrive from the network.
Received receive(const std::vector<std::string>& pieces) {
  TelnetProtocol protocol;
  Received r;
  for (const std::string& piece : pieces) protocol.receive(piece, &r.typed, &r.reply);
  return r;
}

TEST(TelnetProtocol, GreetingOffersEchoAndSuppressGoAhead) {
  EXPECT_EQ(TelnetProtocol::greeting(), cmd(WILL, TELOPT_ECHO) + cmd(WILL, TELOPT_SGA));
}

TEST(TelnetProtocol, PartsTypedBytesFromCommands) {
  constexpr uint8_t kTerminalType = 24, kWindowSize = 31;
  const std::string sb_long = std::string{char(IAC), char(SB), char(kWindowSize)} + std::string(100, 'x') +
                              std::string(1, char(IAC)) + std::string(1, char(IAC)) + std::string{char(IAC), char(SE)};
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string typed, reply;
  } cases[] = {
      {"plain text", {"show vSwitch"}, "show vSwitch", ""},
      {"CR LF is one CR", {"a\r\nb"}, "a\rb", ""},
      {"CR NUL is one CR", {std::string("a\r\0b", 4)}, "a\rb", ""},
      {"CR LF split over reads", {"a\r", "\nb"}, "a\rb", ""},
      {"a bare CR then text", {"a\rb"}, "a\rb", ""},
      {"CR CR LF", {"\r\r\n"}, "\r\r", ""},
      {"a NUL alone is dropped", {std::string("a\0b", 3)}, "ab", ""},
      {"control bytes are typed", {"\x01\x03\x0f\x1b"}, "\x01\x03\x0f\x1b", ""},
      {"IAC IAC is 255",
       {"a\xff\xff"
        "b"},
       "a\xff"
       "b",
       ""},
      {"IAC IAC split",
       {"a\xff",
        "\xff"
        "b"},
       "a\xff"
       "b",
       ""},
      {"IAC IP is Ctrl-C", {"\xff\xf4"}, "\x03", ""},
      {"IAC NOP dropped",
       {"a\xff\xf1"
        "b"},
       "ab",
       ""},
      {"DO ECHO and DO SGA accept the offer silently", {cmd(DO, TELOPT_ECHO) + cmd(DO, TELOPT_SGA)}, "", ""},
      {"WILL TERMINAL-TYPE refused", {cmd(WILL, kTerminalType)}, "", cmd(DONT, kTerminalType)},
      {"DO TERMINAL-TYPE refused", {cmd(DO, kTerminalType)}, "", cmd(WONT, kTerminalType)},
      {"WILL ECHO of the client refused", {cmd(WILL, TELOPT_ECHO)}, "", cmd(DONT, TELOPT_ECHO)},
      {"WONT from the client needs no answer", {cmd(WONT, kTerminalType)}, "", ""},
      {"DONT ECHO switches it off once", {cmd(DONT, TELOPT_ECHO) + cmd(DONT, TELOPT_ECHO)}, "", cmd(WONT, TELOPT_ECHO)},
      {"DO ECHO after DONT switches it on again",
       {cmd(DONT, TELOPT_ECHO), cmd(DO, TELOPT_ECHO)},
       "",
       cmd(WONT, TELOPT_ECHO) + cmd(WILL, TELOPT_ECHO)},
      {"an option split over reads",
       {"\xff", "\xfb",
        "\x18"
        "a"},
       "a",
       cmd(DONT, kTerminalType)},
      {"a subnegotiation is dropped",
       {"a\xff\xfa\x18\x01\xff\xf0"
        "b"},
       "ab",
       ""},
      {"a subnegotiation of 100 bytes with IAC IAC inside", {"a" + sb_long + "b"}, "ab", ""},
      {"a subnegotiation split over reads",
       {"\xff\xfa\x18", "xyz\xff",
        "\xf0"
        "c"},
       "c",
       ""},
  };
  for (const Case& c : cases) {
    const Received r = receive(c.pieces);
    EXPECT_EQ(r.typed, c.typed) << c.what;
    EXPECT_EQ(r.reply, c.reply) << c.what;
  }
}

TEST(TelnetProtocol, AnOptionFloodGetsOneAnswerPerOption) {
  TelnetProtocol protocol;
  std::string flood, typed, reply;
  for (int round = 0; round < 1000; ++round)
    for (int option = 0; option < 256; ++option) flood += cmd(WILL, uint8_t(option)) + cmd(DO, uint8_t(option));
  protocol.receive(flood, &typed, &reply);
  std::string expected;
  for (int option = 0; option < 256; ++option) {
    expected += cmd(DONT, uint8_t(option));
    if (option != TELOPT_ECHO && option != TELOPT_SGA) expected += cmd(WONT, uint8_t(option));
  }
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(typed, "");
}

TEST(TelnetProtocol, ALongLinePassesWhole) {
  TelnetProtocol protocol;
  std::string typed, reply;
  protocol.receive(std::string(40000, 'x') + "\r\n", &typed, &reply);
  EXPECT_EQ(typed, std::string(40000, 'x') + "\r");
}

TEST(TelnetProtocol, OutputForTheNetworkTerminal) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string out;
  } cases[] = {
      {"a line feed gets its carriage return", {"a\nb"}, "a\r\nb"},
      {"CR LF stays", {"a\r\n"}, "a\r\n"},
      {"CR LF split over writes", {"a\r", "\n"}, "a\r\n"},
      {"255 doubled", {"\xff"}, "\xff\xff"},
      {"empty", {""}, ""},
  };
  for (const Case& c : cases) {
    TelnetProtocol protocol;
    std::string out;
    for (const std::string& piece : c.pieces) protocol.send(piece, &out);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

}  // namespace
}  // namespace telnetd
