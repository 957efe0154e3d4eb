// The web server's module tests: "www" in a kernel of the test's, over the
// socket-service stand-in on the real clock, with stand-ins of what other
// parts of the web server give it:
//
// - the management start-up (wbInitWebBrokerApi): writes the test's saved
//   configuration into the control block, and lets the test change the
//   block inside www as the web tables' code does (in_www);
// - the request processes' body (wbWebReqTask) and its page generator,
//   which answers by path:
//     "/cgi/echo", "/cgi/action"  the page "path|argument|user|transport";
//                                 with "hold" in the argument it first tells
//                                 the test and waits for its release
//     "/cgi/kind"     "k=N": kind N without a text
//     "/cgi/redirect" "to=URL" (percent-decoded): a redirect there
//     "/cgi/xml"      an XML document; "/cgi/debug" a text
//     "/cgi/big"      "n=N": a page of N bytes
//     "/cgi/help"     a help page
//     "/cgi/clear"    "o=ID&t=TABLE&r=ROW&f=FIELD&v=VALUE": clears a
//                     counter in the map of the session whose order has
//                     the id ID (without "o": the request's session),
//                     through the table code's hooks: "cleared", or
//                     "no map"
//     "/cgi/die"      the process kills itself
//   and anything else: no page (kind 5);
// - the profile check of the management side (wbValidProfile): every
//   profile may use the web interface unless the test says otherwise.
// The authentication process "auth:255.0" runs with the accounts of
// accounts_ (systemAdmin in vSwitch 0 unless they say otherwise), "op" with
// the password "pw" unless the test sets others before with_www.
// A test may set request_task_ and profile_check_ before with_www to run
// www with the real request processes' body and profile check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "allegro/server_control_block.h"
#include "authentication/auth_api.h"
#include "hw/testing/free_port.h"
#include "ksl_fixture.h"

namespace allegro::test {

struct Account {
  std::string user, password, profile = "systemAdmin";
  uint32_t vSwitch = 0;
};

struct SavedConfig {
  uint32_t adminState = kAdminEnabled;
  uint32_t accessMode = kModeHttp;
  uint32_t sessionTimeout = 0;
  uint16_t httpPort = 0;
  uint16_t httpsPort = 0;
};

using hw::testing::test_port;

// A PEM private key (EC P-256) and its self-signed certificate for
// "127.0.0.1", made once per program.
const std::string& test_key_and_certificate();

class WwwTest : public kosInetApi::test::SocketTest {
 protected:
  // Runs `body` with "www" started on `saved` (its ports chosen free when
  // 0), once its loop runs.
  void with_www(const SavedConfig& saved, const std::function<void()>& body, bool with_standin = true);

  // As with_www, once www listens on its HTTP port (its served line kept
  // from the test's output).
  void serving(const std::function<void()>& body, SavedConfig saved = {});

  // As serving, in the mode "both", once www also listens on its HTTPS port
  // with the test's key; `secure` is "https://127.0.0.1:<port>".
  void serving_secure(const std::function<void(const std::string& secure)>& body);
  // Runs `change` inside www while it dispatches a signal, as the web
  // tables' code does, and returns once it ran.
  void in_www(const std::function<void(ServerControlBlock&)>& change);
  // A copy of the control block.
  ServerControlBlock block();
  // Gives the TLS layer the test's key.
  void give_key();
  // Waits up to `seconds` for `done`, checking every 10 ms.
  static bool eventually(const std::function<bool()>& done, int seconds = 10);
  // Whether something accepts TCP connections on 127.0.0.1:`port`.
  static bool listening(uint16_t port);

  // curl's output (-s -i, at most 20 s) for `arguments` ("http://..." and
  // options).
  static std::string curl(const std::string& arguments);
  std::string http(const std::string& path_and_more) const;

  // The requests the generator held ("hold") and the processes holding
  // them, in arrival order; release lets one go on.
  std::vector<ose::PROCESS> held();
  void release(ose::PROCESS request_process);

  // The events raised since the start, by id, in order.
  std::vector<uint32_t> events();
  // The text of the events with `id` raised since the start.
  std::vector<std::string> event_texts(uint32_t id);

  // The lines of the authentication process since the start.
  std::vector<std::string> auth_lines();
  // Whether the management side's profile check accepts the logins.
  void set_profiles_valid(bool valid);

  // Whether the module was told to end (the segment killed).
  bool module_ended();

  ose::PROCESS www_ = 0;
  ose::PROCESS auth_ = 0;  // "auth:255.0"
  std::vector<Account> accounts_ = {{"op", "pw"}};
  void (*request_task_)() = nullptr;                                     // null: the stand-in
  int (*profile_check_)(authentication::authRequestOrderV1*) = nullptr;  // null: the stand-in
  SavedConfig saved_;
};

}  // namespace allegro::test
