// The telnet protocol of one connection: commands, options, line ends.

#include "oselib/telnetd/telnet_protocol.h"

namespace telnetd {
namespace {

bool offered(uint8_t option) { return option == TELOPT_ECHO || option == TELOPT_SGA; }

void answer(std::string* reply, uint8_t verb, uint8_t option) {
  reply->push_back(char(IAC));
  reply->push_back(char(verb));
  reply->push_back(char(option));
}

}  // namespace

TelnetProtocol::TelnetProtocol() { ours_[TELOPT_ECHO] = ours_[TELOPT_SGA] = true; }

std::string TelnetProtocol::greeting() {
  std::string offer;
  answer(&offer, WILL, TELOPT_ECHO);
  answer(&offer, WILL, TELOPT_SGA);
  return offer;
}

void TelnetProtocol::receive(std::string_view in, std::string* typed, std::string* reply) {
  for (const char ch : in) {
    const auto c = uint8_t(ch);
    switch (state_) {
      case State::AfterCr:
        state_ = State::Data;
        if (c == '\n' || c == '\0') break;
        [[fallthrough]];
      case State::Data:
        if (c == IAC) {
          state_ = State::Iac;
        } else if (c == '\r') {
          typed->push_back('\r');
          state_ = State::AfterCr;
        } else if (c != '\0') {
          typed->push_back(ch);
        }
        break;
      case State::Iac:
        state_ = State::Data;
        if (c == IAC) {
          typed->push_back(ch);
        } else if (c == IP) {
          typed->push_back('\x03');
        } else if (c == SB) {
          state_ = State::Sub;
        } else if (c >= WILL) {
          verb_ = c;
          state_ = State::Option;
        }
        break;
      case State::Option:
        on_option(c, reply);
        state_ = State::Data;
        break;
      case State::Sub:
        if (c == IAC) state_ = State::SubIac;
        break;
      case State::SubIac: state_ = c == SE ? State::Data : State::Sub; break;
    }
  }
}

void TelnetProtocol::on_option(uint8_t option, std::string* reply) {
  switch (verb_) {
    case DO:
      if (ours_[option]) return;
      if (offered(option)) {
        ours_[option] = true;
        ours_refused_[option] = false;
        answer(reply, WILL, option);
      } else if (!ours_refused_[option]) {
        ours_refused_[option] = true;
        answer(reply, WONT, option);
      }
      return;
    case DONT:
      if (!ours_[option]) return;
      ours_[option] = false;
      ours_refused_[option] = true;
      answer(reply, WONT, option);
      return;
    case WILL:
      if (theirs_refused_[option]) return;
      theirs_refused_[option] = true;
      answer(reply, DONT, option);
      return;
    default:  // WONT: the client keeps not doing what it never was asked to
      return;
  }
}

void TelnetProtocol::send(std::string_view in, std::string* out) {
  for (const char ch : in) {
    const auto c = uint8_t(ch);
    if (c == '\n' && !sent_cr_) out->push_back('\r');
    out->push_back(ch);
    if (c == IAC) out->push_back(ch);
    sent_cr_ = c == '\r';
  }
}

}  // namespace telnetd
