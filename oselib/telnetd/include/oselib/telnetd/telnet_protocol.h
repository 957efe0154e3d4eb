// The telnet protocol of one connection of the telnet server: what the
// client sends, parted into typed bytes and the server's option answers,
// and what the terminal writes, made fit for the network virtual terminal.
//
// The server offers WILL ECHO and WILL SUPPRESS-GO-AHEAD when a connection
// opens and refuses every other option: the client's WILL x gets DONT x,
// its DO x WONT x. An option is answered only when its state changes, so a
// client repeating requests (an option flood) gets at most one answer per
// option and direction. Subnegotiations are dropped as they arrive, never
// held, whatever their length. IAC IAC is the byte 255; IAC IP is Ctrl-C;
// other commands are dropped. CR LF and CR NUL are one CR, the end of a line;
// a NUL elsewhere is dropped, every other byte (control bytes too) is typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telnetd {

inline constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr uint8_t IP = 244;
inline constexpr uint8_t TELOPT_ECHO = 1, TELOPT_SGA = 3;

class TelnetProtocol {
 public:
  // A connection whose greeting was sent.
  TelnetProtocol();

  // The server's offer, sent when the connection opens.
  static std::string greeting();

  // Parts the client's bytes `in` into what the user typed (appended to
  // *typed) and the answers the server owes the client (appended to
  // *reply). A command split over calls is completed by the next call.
  void receive(std::string_view in, std::string* typed, std::string* reply);

  // Appends the terminal's output `in` to *out as the network virtual
  // terminal wants it: 255 doubled, a line feed not after a carriage return
  // preceded by one.
  void send(std::string_view in, std::string* out);

 private:
  enum class State : uint8_t { Data, AfterCr, Iac, Option, Sub, SubIac };

  void on_option(uint8_t option, std::string* reply);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  bool sent_cr_ = false;
  // Per option byte: the server does it; the server refused to do it; the
  // server refused that the client do it.
  bool ours_[256] = {};
  bool ours_refused_[256] = {};
  bool theirs_refused_[256] = {};
};

}  // namespace telnetd
