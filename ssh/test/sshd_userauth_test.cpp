// User authentication and the connection service of a session, over a
// transport fed by a plain client (no key exchange: packets unencrypted),
// in a load module whose test process is the event manager: the methods
// and their failures, public keys with and without signatures, malformed
// messages; channel opens and requests, data both ways within the windows,
// the bound on waiting client data, the end of file, keep-alive requests;
// the automatic CLI login.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "kit/ssh2/userkey.h"
#include "kit/ssh2/wire.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ring_fixture.h"
#include "runtime_fixture.h"
#include "ssh/sshd_auth.h"
#include "ssh/sshd_autologin.h"
#include "ssh/sshd_connection.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_patches.h"
#include "ssh/sshd_util.h"
#include "user_keys.h"
#include "utils/text.h"

namespace ssh {
namespace {

using namespace loadmod::test;
using ssh::test::with_ring;
using Bytes = std::vector<uint8_t>;
using KeyPair = ssh2::test::UserKeyPair;

// The ids that the tests pass to raised() to pick their events out of the queue.
constexpr uint32_t kAuthFailureEvent = 0x270003, kUnAuthGrantEvent = 0x270007, kPatchInfoEvent = 0x27000D;

// A message: its number, then fields appended by the caller.
struct Msg {
  // The first byte is the message number, which the constructor puts in. Tests compare this vector
  // directly with payloads from Client::received().
  Bytes b;
  explicit Msg(uint8_t type) : b{type} {}
  // The comma expression appends and then yields *this, so calls can be chained. The chain yields
  // a reference to the message, which is why helpers and tables wrap it in std::move to turn it
  // into a value.
  Msg& u8(uint8_t v) { return ssh2::put_u8(b, v), *this; }
  Msg& u32(uint32_t v) { return ssh2::put_u32(b, v), *this; }
  Msg& str(std::string_view s) { return ssh2::put_string(b, s), *this; }
  Msg& str(const Bytes& s) { return ssh2::put_string(b, s), *this; }
  Msg& raw(const Bytes& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
};

// The client's side of a transport before any key exchange.
class Client {
 public:
  // The callback handed to the key exchange returns null for whatever it is asked. That is enough
  // here, because the tests start an exchange at most and do not complete one.
  Client() : transport("test_1.0"), kex(transport, proposal(), [](std::string_view) { return nullptr; }) {
    // SSH begins with an identification line from each side, so the client's has to be fed before
    // the first packet.
    const std::string line = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
    transport.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    const std::string_view out = transport.pending_output();
    // Drops the server's own identification line together with its CR LF. From here on pending
    // output starts at a packet boundary, which received() relies on.
    transport.consume_output(out.find("\r\n") + 2);
  }
  // What both sides propose, so that a KEXINIT of the client agrees.
  static ssh2::KexInit proposal() {
    // The lists stand in the order of a KEXINIT: key exchange, host key, then cipher, MAC,
    // compression and language, each for client to server and server to client.
    ssh2::KexInit p;
    p.lists = {"curve25519-sha256", "rsa-sha2-256", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
               "hmac-sha2-256",     "none",         "none",       "",           ""};
    return p;
  }
  void send(const Msg& m) {
    // Length field, padding count, payload and padding must together fill blocks of 8 bytes, with
    // at least 4 bytes of padding. A payload of 17 bytes makes 22 with the header, so 2 bytes
    // would do; that is too few, so 10 are added and the packet has 32.
    size_t padding = 8 - (5 + m.b.size()) % 8;
    if (padding < 4) padding += 8;
    Bytes packet;
    // The length field counts the padding byte, the payload and the padding but not itself: 1 + 17
    // + 10 = 28 for the 32-byte packet of that example.
    ssh2::put_u32(packet, uint32_t(1 + m.b.size() + padding));
    packet.push_back(uint8_t(padding));
    packet.insert(packet.end(), m.b.begin(), m.b.end());
    packet.insert(packet.end(), padding, 0);
    transport.feed(packet.data(), packet.size());
  }
  // The payloads the server sent since the last call.
  std::vector<Bytes> received() {
    std::vector<Bytes> payloads;
    const std::string_view out = transport.pending_output();
    size_t at = 0;
    // Walks the packets by their length fields. With length 28 and padding 10 the payload runs
    // from offset 5 to 4 + 28 - 10 = 22, which is 17 bytes, and the next packet starts at 32.
    // There is no MAC to skip, as no keys are in use.
    while (out.size() - at >= 5) {
      const uint32_t length = ose::get32(out.data(), at);
      const uint8_t padding = uint8_t(out[at + 4]);
      payloads.emplace_back(out.begin() + at + 5, out.begin() + at + 4 + length - padding);
      at += 4 + length;
    }
    // The payloads are copies, so the output is consumed only after they have been taken. A second
    // call returns just what the server sent in between.
    transport.consume_output(at);
    return payloads;
  }
  // The disconnect's text; empty while connected.
  std::string disconnected() {
    // This reads through received() and so uses up all pending packets. A test that also wants the
    // other replies must fetch them first.
    for (const Bytes& p : received())
      if (p[0] == ssh2::kMsgDisconnect) {
        // Five bytes precede the text: the message number and the 32-bit reason code.
        ssh2::WireReader in(std::span<const uint8_t>(p).subspan(5));
        return std::string(in.text());
      }
    return "";
  }

  // Declared before the key exchange because that one is constructed with a reference to it;
  // members are built in this order and destroyed in reverse.
  ssh2::Transport transport;
  ssh2::ServerKex kex;
};

// The skip is the number of bytes before the wanted string: 1 after the message number alone, 5
// after a channel number as well, 9 after a channel number and a reason code.
std::string text_of(const Bytes& payload, size_t skip) {
  ssh2::WireReader in(std::span<const uint8_t>(payload).subspan(skip));
  return std::string(in.text());
}

// The family's environment with a slot in use for 127.0.0.1:5000.
struct Family {
  // Owns the environment that the slot pointer below points into. The slot is simply slot 0 marked
  // as in use, so these tests don't go through the allocation of sessions.
  std::unique_ptr<SshdEnv> env = std::make_unique<SshdEnv>();
  SshdSession* slot;
  Family() {
    sshd_SetEnvPtr(env.get());
    slot = env->SshdEnvGetSessionPtr(0);
    slot->inUse = 1;
    // The same address as the text form: 0x7F is 127 and the last byte is 1.
    slot->clientIp = 0x7F000001;
    slot->clientPort = 5000;
    std::strcpy(slot->clientAddrText, "127.0.0.1");
  }
  ~Family() { sshd_SetEnvPtr(nullptr); }
  SshdConfig& config() { return *env->SshdEnvGetConfigPtr(); }
  SshdOper& oper() { return *env->SshdEnvGetOperPtr(); }
};

// The events `id` among those raised to the test's process (its event
// manager) so far.
std::vector<uint32_t> raised(uint32_t id) {
  static const ose::SIGSELECT kEvent[] = {1, loadmod::EVT_SIGNAL};
  std::vector<uint32_t> ids;
  // Empties the queue until 200 ms pass without an event. Events with other ids are received and
  // dropped too, so a later call counts only what was raised after this one.
  while (ose::SIGNAL* ev = ose::receive_w_tmo(200, kEvent)) {
    if (ose::get32(ev, loadmod::EVT_OFF_ID) == id) ids.push_back(id);
    ose::free_buf(&ev);
  }
  return ids;
}

struct Authenticating {
  Family family;
  Client client;
  bool authenticated = false;
  // Declared last and so destroyed first, while the transport, the key exchange and the slot it
  // was given still exist. Its callback holds this object's address, so an Authenticating must
  // stay where it was built.
  std::unique_ptr<SshdUserAuth> auth;
  // Kept apart from construction so that a test can set methods, banner, keys or patches before
  // the authentication object is created. The service request goes out right away, and its
  // acceptance stays in the output until received() is called.
  void start() {
    auth = std::make_unique<SshdUserAuth>(client.transport, client.kex, family.slot, [this] { authenticated = true; });
    client.send(Msg(5).str("ssh-userauth"));
  }
  // Builds the part common to all methods: user, service and method name. Callers append what the
  // method needs, for a password the change flag and the password itself.
  static Msg request(std::string_view user, std::string_view method, std::string_view service = "ssh-connection") {
    return std::move(Msg(50).str(user).str(service).str(method));
  }
};

TEST(SshUserAuth, TheServiceRequestIsAcceptedForUserAuthenticationOnly) {
  in_module([] {
    Authenticating a;
    a.start();
    const std::vector<Bytes> got = a.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 6);
    EXPECT_EQ(text_of(got[0], 1), "ssh-userauth");
    Authenticating other;
    // No callback is needed, since this session is disconnected at its service request and never
    // gets as far as a login.
    other.auth = std::make_unique<SshdUserAuth>(other.client.transport, other.client.kex, other.family.slot, nullptr);
    other.client.send(Msg(5).str("ssh-connection"));
    EXPECT_EQ(other.client.disconnected(), "bad service request ssh-connection");
  });
}

// The default methods, "none" refused without an event, password failures
// with theirs; the eighth failure disconnects.
TEST(SshUserAuth, NoneIsRefusedByDefaultAndTheEighthFailureDisconnects) {
  in_module([] {
    // Has to come before the first request, so that the events raised by failures are delivered to
    // this process and raised() can count them.
    be_the_event_manager();
    Authenticating a;
    a.start();
    a.client.received();
    a.client.send(Authenticating::request("op", "none"));
    std::vector<Bytes> got = a.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 51);
    // A failure lists the methods that may continue and ends with the partial success flag, which
    // is why the last byte of the payload is checked separately.
    EXPECT_EQ(text_of(got[0], 1), "publickey,password");
    EXPECT_EQ(got[0].back(), 0) << "no partial success";
    EXPECT_TRUE(raised(kAuthFailureEvent).empty()) << "a first none probe raises no failure event";
    // No authentication process: every password fails.
    for (int attempt = 2; attempt <= 7; ++attempt) {
      // Six password attempts follow the refused "none". That one counts as a failure too, so
      // seven have been made after this loop and every one was still answered with message 51.
      a.client.send(Authenticating::request("op", "password").u8(0).str("op-secret-1"));
      got = a.client.received();
      ASSERT_EQ(got.size(), 1u) << attempt;
      EXPECT_EQ(got[0][0], 51) << attempt;
    }
    // One event for each password failure. The queue was emptied by the check after the "none"
    // probe, so nothing earlier is mixed in.
    EXPECT_EQ(raised(kAuthFailureEvent).size(), 6u);
    // The eighth failure. Instead of another message 51 the client gets a disconnect that names
    // the user, and the slot still holds the user and the last method tried.
    a.client.send(Authenticating::request("op", "password").u8(0).str("op-secret-1"));
    EXPECT_EQ(a.client.disconnected(), "Too many authentication failures for op");
    EXPECT_FALSE(a.authenticated);
    EXPECT_STREQ(a.family.slot->userName, "op");
    EXPECT_STREQ(a.family.slot->attemptedUserAuthenticationMethod, "password");
  });
}

TEST(SshUserAuth, AChangeOfUserOrServiceDisconnects) {
  struct Case {
    const char* user;
    const char* service;
    const char* text;
  };
  for (const Case c : {Case{"b", "ssh-connection", "(a,ssh-connection) -> (b,ssh-connection)"},
                       Case{"a", "other", "(a,ssh-connection) -> (a,other)"}}) {
    SCOPED_TRACE(c.text);
    in_module([&] {
      Authenticating a;
      a.start();
      // The first request settles user and service for the session, even though it is refused. The
      // next request is compared with this pair, and the disconnect's text shows both.
      a.client.send(Authenticating::request("a", "none"));
      a.client.received();
      a.client.send(Authenticating::request(c.user, "none", c.service));
      EXPECT_EQ(a.client.disconnected(), std::string("Change of username or service not allowed: ") + c.text);
    });
  }
}

TEST(SshUserAuth, NoneEnabledGrantsASessionWithItsEventAndTheBannerFirst) {
  in_module([] {
    be_the_event_manager();
    Authenticating a;
    // The methods and the banner are set before start(), so they are in place when the
    // authentication object is made.
    std::strcpy(a.family.config().userAuthentication, "none,password");
    std::strcpy(a.family.oper().bannerText, "Hello\nWorld");
    a.start();
    a.client.received();
    a.client.send(Authenticating::request("guest:style", "none"));
    const std::vector<Bytes> got = a.client.received();
    // A single request brings two packets: the banner as message 53, then the success as message
    // 52. Their order is checked because a client shows the banner ahead of the session.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][0], 53);
    EXPECT_EQ(text_of(got[0], 1), "Hello\nWorld");
    EXPECT_EQ(got[1][0], 52);
    EXPECT_TRUE(a.authenticated);
    EXPECT_STREQ(a.family.slot->userName, "guest") << "the style is cut at the colon";
    EXPECT_EQ(raised(kUnAuthGrantEvent).size(), 1u);
    // Gives the slot its privilege level. A login by "none" gets level 2, and the SFTP test
    // further down expects exactly that level to be refused.
    sshd_UserValidate_Profile(a.family.slot);
    EXPECT_EQ(a.family.slot->userPrivilegeLevel, 2u);
    a.client.send(Authenticating::request("guest", "none"));
    EXPECT_EQ(a.client.received()[0][0], ssh2::kMsgUnimplemented) << "no request after the success";
  });
}

TEST(SshUserAuth, MalformedRequestsAreIntegrityErrors) {
  // In the truncated rows a length field promises more than follows, such as 10 with only "op"
  // behind it. The other rows lack a field or carry one byte too many. All of them must end in the
  // same disconnect and not in an ordinary refusal.
  const std::vector<std::pair<const char*, Msg>> cases = {
      {"truncated user", std::move(Msg(50).u32(10).raw({'o', 'p'}))},
      {"no method", std::move(Msg(50).str("op").str("ssh-connection"))},
      {"none with bytes left over", std::move(Authenticating::request("op", "none").u8(0))},
      {"password truncated", std::move(Authenticating::request("op", "password").u8(0).u32(100))},
      {"password with bytes left over", std::move(Authenticating::request("op", "password").u8(0).str("x").u8(1))},
      {"publickey without its blob", std::move(Authenticating::request("op", "publickey").u8(0).str("ssh-rsa"))},
  };
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.first);
    const Msg& message = kase.second;
    in_module([&] {
      Authenticating a;
      // All three methods are enabled, "none" included, so that a "none" request would succeed but
      // for its extra byte. The disconnect is therefore caused by the form of the message and not
      // by the method being off.
      std::strcpy(a.family.config().userAuthentication, "none,publickey,password");
      a.start();
      a.client.received();
      a.client.send(message);
      EXPECT_EQ(a.client.disconnected(), "Packet integrity error.");
    });
  }
  in_module([] {
    Authenticating a;
    a.start();
    a.client.received();
    // An overlong name is well formed, so it is answered with a plain failure. Only the copy kept
    // in the slot is cut, to its field's size less one for the NUL.
    a.client.send(Authenticating::request(std::string(30000, 'u'), "none"));
    EXPECT_EQ(a.client.received()[0][0], 51) << "a long user name is refused like any";
    EXPECT_EQ(std::strlen(a.family.slot->userName), sizeof a.family.slot->userName - 1);
  });
}

// What a publickey request signs, for user op and the empty session id.
Bytes signed_data(std::string_view algorithm, const Bytes& blob, std::string_view service = "ssh-connection") {
  Bytes data;
  // The signed data starts with the session id as a string. It is empty here because no key
  // exchange has taken place, and after it come the fields of the request up to the key blob, in
  // the request's own order.
  ssh2::put_string(data, Bytes{});
  ssh2::put_u8(data, 50);
  ssh2::put_string(data, "op");
  ssh2::put_string(data, service);
  ssh2::put_string(data, "publickey");
  // The flag saying that a signature follows. The signed copy carries 1 as the request itself
  // does, unlike the probe without a signature, which carries 0.
  ssh2::put_u8(data, 1);
  ssh2::put_string(data, algorithm);
  ssh2::put_string(data, blob);
  return data;
}

TEST(SshUserAuth, APublicKeyOfTheUsersClientKeyIsAcceptedWithAValidSignatureOnly) {
  // The key pairs are made once and shared by all rows, since rows are told apart by which pair is
  // offered and which one signs.
  const KeyPair allowed("ssh-rsa"), other("ssh-rsa"), edwards("ssh-ed25519");
  struct Case {
    const char* name;
    std::string algorithm;
    const KeyPair* offered;
    const KeyPair* signer;
    // The service name put into the signed data. The request always says "ssh-connection", so any
    // other name here gives a genuine signature over the wrong content.
    std::string signed_service;
    bool success;
    uint32_t patches = 0;
    bool bare = false;  // the signature without its algorithm's name
  };
  // The two forms of an "ssh-rsa" signature exclude each other: without the patch bit only the
  // named form is accepted, with it only the bare one. Hence each form appears with and without
  // the bit.
  const std::vector<Case> cases = {
      {"rsa-sha2-512", "rsa-sha2-512", &allowed, &allowed, "ssh-connection", true},
      {"a bare signature of a client with SigBlob-fix", "ssh-rsa", &allowed, &allowed, "ssh-connection", true,
       SSHD_PATCH_SIGBLOB, true},
      {"a bare signature without the patch", "ssh-rsa", &allowed, &allowed, "ssh-connection", false, 0, true},
      {"a named signature with the patch", "ssh-rsa", &allowed, &allowed, "ssh-connection", false, SSHD_PATCH_SIGBLOB,
       false},
      {"rsa-sha2-256", "rsa-sha2-256", &allowed, &allowed, "ssh-connection", true},
      {"ssh-rsa of older clients", "ssh-rsa", &allowed, &allowed, "ssh-connection", true},
      {"signed by another key", "rsa-sha2-256", &allowed, &other, "ssh-connection", false},
      {"signed over other data", "rsa-sha2-256", &allowed, &allowed, "ssh-userauth", false},
      {"a key not configured", "rsa-sha2-256", &other, &other, "ssh-connection", false},
      {"an ed25519 key not configured", "ssh-ed25519", &edwards, &edwards, "ssh-connection", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_module([&] {
      Authenticating a;
      // Installed for host 0, so the key serves the user from every address, including the slot's
      // 127.0.0.1.
      ASSERT_EQ(sshd_install_OperClientKeyData(0, "op", allowed.base64().c_str(), 1), 1);
      a.family.slot->sesPatchMask = c.patches;
      a.start();
      a.client.received();
      const Bytes blob = c.offered->blob();
      // Without a signature: PK_OK for an allowed key, and no login.
      a.client.send(Authenticating::request("op", "publickey").u8(0).str(c.algorithm).str(blob));
      std::vector<Bytes> got = a.client.received();
      ASSERT_EQ(got.size(), 1u);
      // Compares the addresses of the key pairs, so it tells whether this row offers the one pair
      // that was installed above.
      const bool allowed_key = c.offered == &allowed;
      EXPECT_EQ(got[0][0], allowed_key ? 60 : 51);
      if (allowed_key) {
        EXPECT_EQ(text_of(got[0], 1), c.algorithm);
      }
      EXPECT_FALSE(a.authenticated);
      Bytes signature = c.signer->sign(c.algorithm, signed_data(c.algorithm, blob, c.signed_service));
      if (c.bare) {
        ssh2::WireReader named(signature);
        named.text();
        const std::span<const uint8_t> bytes = named.bytes();
        signature.assign(bytes.begin(), bytes.end());
      }
      // The real attempt carries flag 1 and adds the signature as the last field. A row with an
      // unknown key has failed twice by now, still well short of the limit on failures.
      a.client.send(Authenticating::request("op", "publickey").u8(1).str(c.algorithm).str(blob).str(signature));
      got = a.client.received();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][0], c.success ? 52 : 51);
      EXPECT_EQ(a.authenticated, c.success);
    });
  }
}

// With every trace class on, a login's password reaches no trace: neither
// through the password method (plain or as a change), nor the automatic
// login that types it.
TEST(SshUserAuth, ThePasswordReachesNoTraceWithEveryClassOn) {
  with_ring([](const std::function<std::string()>& ring) {
    Authenticating a;
    a.family.config().debugLevel = 0x7fffffff;
    a.start();
    a.client.send(Authenticating::request("op", "password").u8(0).str("Secret-Word-1"));
    // Flag 1 asks for a password change and sends the old password and the new one. Both contain
    // "Secret-Word", so the single search at the end would find either of them.
    a.client.send(Authenticating::request("op", "password").u8(1).str("Secret-Word-1").str("Secret-Word-2"));
    a.client.send(Authenticating::request("op", "nonsuch"));
    std::strcpy(a.family.slot->autoLoginPassword, "Secret-Word-1");
    a.family.slot->sesAutoCliLoginState = SSHD_AUTOLOGIN_NEED_USER;
    const auto ignore = [](std::string_view) {};
    // Plays the CLI's side of the automatic login: each prompt followed by its echo, the
    // password's echo included. That takes the login through the step that types the password.
    for (const char* written : {"username: ", "op\r\n", "password: ", "Secret-Word-1\r\n"})
      sshd_AutoCliLogin(a.family.slot, written, ignore, ignore);
    const std::string text = ring();
    // This check must hold for the next one to mean anything: if tracing were off, the ring would
    // be empty and would contain no password either.
    EXPECT_NE(text.find("password change not supported"), std::string::npos) << "the traces are on";
    EXPECT_EQ(text.find("Secret-Word"), std::string::npos) << text;
  });
}

// A connection whose relay takes what `take` allows of the client's data.
struct Connected {
  Family family;
  Client client;
  std::string to_app;
  // The most the relay takes in one call. SIZE_MAX stands for an application that keeps up, 0 for
  // one that is stalled, and a test may change it at any time because the relay reads it on each
  // call.
  size_t take = SIZE_MAX;
  std::unique_ptr<SshdConnection> connection;
  Connected() {
    SshdConnection::Relay relay;
    // The return value tells the connection how many bytes were taken. The rest stays with the
    // connection and is offered again by a later poll().
    relay.to_app = [this](std::span<const uint8_t> bytes) {
      const size_t n = std::min(take, bytes.size());
      to_app.append(reinterpret_cast<const char*>(bytes.data()), n);
      return n;
    };
    connection = std::make_unique<SshdConnection>(client.transport, client.kex, family.slot, std::move(relay));
  }
  // The id is the client's own channel number, which the server puts into its answers. The window
  // is what the client is ready to receive, 1 MiB unless a test wants it tight, and 32768 is its
  // largest packet.
  void open(uint32_t id, uint32_t window = 1 << 20) {
    client.send(Msg(90).str("session").u32(id).u32(window).u32(32768));
  }
  // The channel is the server's number, counted from 0, and not the id given to open(). In most
  // tests it is therefore 0 whatever id the client chose.
  Msg request(uint32_t channel, std::string_view type, bool reply = true) {
    return std::move(Msg(98).u32(channel).str(type).u8(reply));
  }
};

TEST(SshConnection, SessionChannelsAreOpenedAndOtherKindsRefused) {
  in_module([] {
    Connected c;
    // A refusal carries the client's channel id at offset 1, the reason at 5 and the text at 9.
    // The reason is 1 while no channel is open and 4 once one exists.
    c.client.send(Msg(90).str("direct-tcpip").u32(3).u32(1000).u32(1000).str("h").u32(22).str("o").u32(1));
    std::vector<Bytes> got = c.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 92);
    EXPECT_EQ(ose::get32(got[0].data(), 1), 3u);
    EXPECT_EQ(ose::get32(got[0].data(), 5), 1u) << "prohibited without a channel";
    EXPECT_EQ(text_of(got[0], 9), "open failed, prohibited");
    // The client's ids 7 and 8 become the server's channels 0 and 1. The confirmation holds the
    // client's id, the server's number, the first window and the largest packet, both of these
    // 16384.
    for (uint32_t id : {7u, 8u}) {
      c.open(id);
      got = c.client.received();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][0], 91);
      EXPECT_EQ(ose::get32(got[0].data(), 1), id);
      EXPECT_EQ(ose::get32(got[0].data(), 5), id - 7) << "each its own channel";
      EXPECT_EQ(ose::get32(got[0].data(), 9), 16384u);
      EXPECT_EQ(ose::get32(got[0].data(), 13), 16384u);
    }
    c.client.send(Msg(90).str("x11").u32(4).u32(1000).u32(1000).str("h").u32(1));
    got = c.client.received();
    EXPECT_EQ(ose::get32(got[0].data(), 5), 4u) << "a channel exists";
    EXPECT_EQ(text_of(got[0], 9), "open failed, single channel already opened");
    // A global request that wants a reply gets a bare message 82, one byte with no fields behind
    // it.
    c.client.send(Msg(80).str("tcpip-forward").u8(1).str("").u32(0));
    EXPECT_EQ(c.client.received()[0], Bytes{82});
    // A thousand opens: ten channels in all, the rest refused.
    size_t confirmed = 0, refused = 0;
    // Two channels are open already, so of these thousand requests kSshdChannels - 2 are confirmed
    // and all others refused. Each one is answered, and exhausting the channels must not end the
    // connection.
    for (uint32_t id = 100; id < 1100; ++id) {
      c.open(id);
      for (const Bytes& p : c.client.received()) (p[0] == 91 ? confirmed : refused) += 1;
    }
    EXPECT_EQ(confirmed, kSshdChannels - 2);
    EXPECT_EQ(refused, 1000 - (kSshdChannels - 2));
    EXPECT_FALSE(c.client.transport.closed());
  });
}

TEST(SshConnection, ChannelRequestsBeforeAndAfterTheShell) {
  in_module([] {
    Connected c;
    c.open(5);
    c.client.received();
    // The CLI may write its prompt before the client has asked for a shell. Neither this call nor
    // the poll may send it, since the client could not place the output yet.
    c.connection->cli_output(std::span(reinterpret_cast<const uint8_t*>("username: "), 10));
    c.connection->poll();
    EXPECT_TRUE(c.client.received().empty()) << "held before the shell";
    struct Case {
      Msg message;
      uint8_t answer;
    };
    // Each row pairs a request with its answer, 99 for success and 100 for failure. A refused
    // request leaves the channel usable, so all rows run one after another on the same channel and
    // the shell still starts afterwards.
    const std::vector<std::pair<const char*, Case>> cases = {
        {"exec", {std::move(c.request(0, "exec").str("show")), 100}},
        {"x11-req", {std::move(c.request(0, "x11-req").u8(0).str("p").str("c").u32(0)), 100}},
        {"agent", {c.request(0, "auth-agent-req@openssh.com"), 100}},
        {"subsystem foo", {std::move(c.request(0, "subsystem").str("foo")), 100}},
        {"pty-req", {std::move(c.request(0, "pty-req").str("xterm").u32(80).u32(24).u32(0).u32(0).str("")), 99}},
        {"window-change", {std::move(c.request(0, "window-change").u32(100).u32(40).u32(0).u32(0)), 99}},
    };
    for (const auto& [name, k] : cases) {
      SCOPED_TRACE(name);
      c.client.send(k.message);
      const std::vector<Bytes> got = c.client.received();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][0], k.answer);
      // Answers are addressed by the client's number 5, although the requests named the server's
      // channel 0.
      EXPECT_EQ(ose::get32(got[0].data(), 1), 5u);
    }
    c.client.send(c.request(0, "shell"));
    c.connection->poll();
    const std::vector<Bytes> got = c.client.received();
    // Starting the shell raises the window from 16384 to 32768, hence an adjustment of 16384 ahead
    // of the success. The held prompt follows when poll() runs.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][0], 93) << "the window grows to 32768";
    EXPECT_EQ(ose::get32(got[0].data(), 5), 16384u);
    EXPECT_EQ(got[1][0], 99);
    EXPECT_EQ(got[2][0], 94);
    EXPECT_EQ(text_of(got[2], 5), "username: ") << "the held prompt once the shell starts";
    // A shell makes the session type 2, while the SFTP subsystem makes it 3 in the next test. The
    // flow control of SFTP depends on that type.
    EXPECT_EQ(c.family.slot->sesType, 2u);
    c.client.send(c.request(0, "shell"));
    EXPECT_EQ(c.client.received()[0][0], 100) << "one shell a channel";
  });
}

// The SFTP subsystem is not served; a session below SFTP read privilege
// (a "none" login has session level) asking for it gets kill code 6.
// "subsystem" "sftp": below SFTP read the session ends (kill code 6); with
// it the SFTP server starts, its answers go to the channel and the
// client's data to it.
TEST(SshConnection, SftpStartsForItsPrivilegeOnlyAndCarriesItsBytes) {
  // Level 3 is the lowest that may start SFTP, so the levels on both sides of the limit are tried.
  for (const uint32_t level : {2u, 3u, 4u}) {
    SCOPED_TRACE(level);
    in_module([&] {
      Connected c;
      bool started = false;
      // The fixture's connection is removed before another is built, so that two connections do
      // not serve one transport at the same time.
      c.connection.reset();
      SshdConnection::Relay relay;
      relay.to_app = [&](std::span<const uint8_t> bytes) {
        c.to_app.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return bytes.size();
      };
      // Records the call and reports success in one expression. The flag must stay false when the
      // privilege is too low, which shows that the check comes before the start.
      relay.start_sftp = [&] { return started = true; };
      c.connection = std::make_unique<SshdConnection>(c.client.transport, c.client.kex, c.family.slot, relay);
      c.family.slot->userPrivilegeLevel = level;
      c.family.slot->sesKillCode = SSHD_KILL_NONE;
      c.open(3);
      c.client.received();
      c.client.send(c.request(0, "subsystem").str("sftp"));
      std::vector<Bytes> got = c.client.received();
      ASSERT_FALSE(got.empty());
      const bool allowed = level >= 3;
      EXPECT_EQ(got.back()[0], allowed ? 99 : 100);
      EXPECT_EQ(started, allowed);
      EXPECT_EQ(c.family.slot->sesKillCode, allowed ? SSHD_KILL_NONE : SSHD_KILL_PRIVS);
      if (!allowed) return;
      EXPECT_EQ(c.family.slot->sesType, 3u);
      // Once the session belongs to SFTP, CLI output is refused with -1. The SFTP server's own
      // output is accepted, and the return value is the number of bytes taken.
      EXPECT_EQ(c.connection->cli_output(Bytes{'x'}), -1) << "no CLI output in an SFTP session";
      EXPECT_EQ(c.connection->sftp_output(Bytes{1, 2, 3}), 3);
      c.client.send(Msg(94).u32(0).str("request"));
      c.connection->poll();
      got = c.client.received();
      ASSERT_FALSE(got.empty());
      // Only the last packet is compared, so other packets may come before it. It goes to the
      // client's channel 3, and its data is a string, that is, with its length in front.
      EXPECT_EQ(got.back(), (Msg(94).u32(3).str(Bytes{1, 2, 3}).b));
      EXPECT_EQ(c.to_app, "request");
    });
  }
}

TEST(SshConnection, DataGoesBothWaysWithinTheWindows) {
  in_module([] {
    Connected c;
    // A client window of only 10 bytes. Of the 25 bytes written below 10 go out and 15 wait until
    // the client's adjustment by 100 makes room for them.
    c.open(1, 10);
    c.client.send(c.request(0, "shell", false));
    c.client.received();
    const std::string out(25, 'o');
    c.connection->cli_output(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    c.connection->poll();
    std::vector<Bytes> got = c.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0], 5), std::string(10, 'o')) << "the client's window";
    c.client.send(Msg(93).u32(0).u32(100));
    c.connection->poll();
    got = c.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(text_of(got[0], 5), std::string(15, 'o'));
    // The client's data: what the relay leaves waits; the window is
    // adjusted by what it took once below half.
    c.take = 0;
    // The window stands at 32768 since the shell, and 20000 bytes leave 12768, which is below half
    // of it. Even so no adjustment may go out while the relay takes nothing, or the client would
    // be invited to send more than can be passed on.
    c.client.send(Msg(94).u32(0).str(std::string(20000, 'i')));
    c.connection->poll();
    EXPECT_TRUE(c.to_app.empty());
    EXPECT_TRUE(c.client.received().empty());
    c.take = SIZE_MAX;
    // The same data is offered to the relay again. It takes all 20000 bytes, and exactly that
    // amount is given back to the client in one adjustment.
    c.connection->poll();
    EXPECT_EQ(c.to_app.size(), 20000u);
    got = c.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 93);
    EXPECT_EQ(ose::get32(got[0].data(), 5), 20000u);
  });
}

// A re-key the client starts holds the server's channel data, window
// adjustments and keep-alive requests until the server's NEWKEYS.
TEST(SshConnection, NothingButTheKeyExchangeGoesDuringARekey) {
  in_module([] {
    Connected c;
    c.family.config().clientKeepAliveInterval = 1;
    c.open(1);
    c.client.send(c.request(0, "shell", false));
    c.connection->poll();
    c.client.received();
    Msg kexinit(ssh2::kMsgKexInit);
    // Replaces the whole vector, message number included, because the encoded KEXINIT already
    // begins with it.
    kexinit.b = ssh2::encode_kexinit(Client::proposal());
    c.client.send(kexinit);
    std::vector<Bytes> got = c.client.received();
    // The server answers with its own KEXINIT and then waits. The client sends nothing further, so
    // the exchange stays open for the rest of the test.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], ssh2::kMsgKexInit);
    EXPECT_TRUE(c.client.kex.exchanging());
    c.connection->cli_output(std::span(reinterpret_cast<const uint8_t*>("held"), 4));
    // The same amount that brings an adjustment in the test of the windows. Together with the four
    // bytes of output and the keep-alive, all three kinds of traffic have a reason to be sent.
    c.client.send(Msg(94).u32(0).str(std::string(20000, 'i')));
    // The first call starts the interval of one second. After a delay of 1100 ms the second call
    // would be due to send a request.
    c.connection->keep_alive();
    ose::delay(1100);
    c.connection->keep_alive();
    c.connection->poll();
    EXPECT_TRUE(c.client.received().empty()) << "no data, adjustment or request during the exchange";
  });
}

TEST(SshConnection, BadChannelMessagesDisconnect) {
  struct Case {
    const char* name;
    std::function<void(Connected&)> send;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"end of file", [](Connected& c) { c.client.send(Msg(96).u32(0)); }, "'Client-EOF'"},
      {"data for channel 4294967295", [](Connected& c) { c.client.send(Msg(94).u32(0xFFFFFFFF).str("x")); },
       "Received data for nonexistent channel 4294967295."},
      {"data with bytes left over", [](Connected& c) { c.client.send(Msg(94).u32(0).str("x").u8(0)); },
       "Packet integrity error."},
      {"data past the packet", [](Connected& c) { c.client.send(Msg(94).u32(0).u32(100)); }, "Packet integrity error."},
      {"a window adjustment past 32 bits", [](Connected& c) { c.client.send(Msg(93).u32(0).u32(0xFFFFFFF0)); },
       "window adjustment overflows the channel's window"},
      {"client data waiting beyond 131072 bytes",
       [](Connected& c) {
         // With a stalled relay everything sent stays waiting: four messages make 120000 bytes,
         // which is still within 131072, and the fifth makes 150000 and ends the connection.
         c.take = 0;
         for (int i = 0; i < 5; ++i) c.client.send(Msg(94).u32(0).str(std::string(30000, 'd')));
       },
       "Packet integrity error."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    in_module([&] {
      Connected c;
      // The window matters for the row that overflows it: 1048576 + 0xFFFFFFF0 does not fit in 32
      // bits.
      c.open(9, 1u << 20);
      c.client.send(c.request(0, "shell", false));
      c.client.received();
      k.send(c);
      EXPECT_EQ(c.client.disconnected(), k.text);
    });
  }
  // The other side of the limit: one message fewer than in the last row above, and the connection
  // has to stay open.
  in_module([] {
    Connected c;
    c.open(9);
    c.client.send(c.request(0, "shell", false));
    c.take = 0;
    for (int i = 0; i < 4; ++i) c.client.send(Msg(94).u32(0).str(std::string(30000, 'd')));
    EXPECT_FALSE(c.client.transport.closed()) << "120000 bytes waiting are still taken";
  });
}

TEST(SshConnection, KeepAliveRequestsCountUntilTheClientAnswers) {
  in_module([] {
    Connected c;
    c.family.config().clientKeepAliveInterval = 1;
    // The first call only starts the interval. The request falls due with the call after 1100 ms,
    // and it is counted although there is no channel on which to send it.
    c.connection->keep_alive();
    ose::delay(1100);
    c.connection->keep_alive();
    EXPECT_EQ(c.family.slot->keepAlive.pending, 1u) << "counted without a channel";
    EXPECT_TRUE(c.client.received().empty());
    c.open(2);
    c.client.send(c.request(0, "shell", false));
    c.client.received();
    ose::delay(1100);
    c.connection->keep_alive();
    // The request goes out on the client's channel 2 with its name at offset 5. Its last byte asks
    // for a reply, without which a silent client could not be told from a live one.
    const std::vector<Bytes> got = c.client.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][0], 98);
    EXPECT_EQ(text_of(got[0], 5), kSshdKeepAliveRequest);
    EXPECT_EQ(got[0].back(), 1) << "a reply is wanted";
    EXPECT_EQ(c.family.slot->keepAlive.pending, 2u);
    EXPECT_EQ(c.family.slot->keepAlive.total, 2u);
    // A failure is as good as a success here, since any answer shows that the client is there. It
    // clears the pending count.
    c.client.send(Msg(100).u32(2));
    EXPECT_EQ(c.family.slot->keepAlive.pending, 0u);
  });
}

// The automatic login's steps over the CLI's writes: what it consumes,
// what it types and what the client is shown instead.
TEST(SshAutoLogin, ThePromptsAreAnsweredFromTheSlotAndThePasswordThenZeroed) {
  // A plain slot with all fields zero. The function gets the slot and its two callbacks as
  // arguments, so this test runs without a module or a published environment.
  SshdSession slot{};
  std::strcpy(slot.userName, "op");
  std::strcpy(slot.autoLoginPassword, "op-secret-1");
  slot.sesAutoCliLoginState = SSHD_AUTOLOGIN_NEED_USER;
  std::string typed, shown;
  const auto type = [&](std::string_view t) { typed += t; };
  const auto show = [&](std::string_view t) { shown += t; };
  struct Step {
    const char* written;
    bool consumed;
    uint32_t state;
  };
  // A step that is consumed is kept from the client. Prompts and echoes are consumed while the
  // login is under way; the greeting before the first prompt and everything after the password's
  // echo reach the client unchanged.
  const Step steps[] = {
      {"Welcome\r\n", false, SSHD_AUTOLOGIN_NEED_USER}, {"username: ", true, SSHD_AUTOLOGIN_GOT_USER},
      {"op\r\n", true, SSHD_AUTOLOGIN_NEED_PASSWORD},   {"password: ", true, SSHD_AUTOLOGIN_GOT_PASSWORD},
      {"\r\n", false, SSHD_AUTOLOGIN_COMPLETED},        {"veyco> ", false, SSHD_AUTOLOGIN_COMPLETED},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.written);
    EXPECT_EQ(sshd_AutoCliLogin(&slot, s.written, type, show), s.consumed);
    EXPECT_EQ(slot.sesAutoCliLoginState, s.state);
  }
  // Each answer ends with a bare carriage return, as if typed at a terminal. The client sees one
  // notice in place of the prompts, and not the password.
  EXPECT_EQ(typed, "op\rop-secret-1\r");
  EXPECT_EQ(shown, "\r\n  ** SSHD - attempting automatic login **\r\n");
  EXPECT_EQ(slot.autoLoginPassword[0], '\0');
  SshdSession keyed{};
  std::strcpy(keyed.userName, "op");
  // This slot has a user name but no password. The first prompt aborts the automatic login and is
  // not consumed, so the client sees it and can log in by hand.
  keyed.sesAutoCliLoginState = SSHD_AUTOLOGIN_INITIALIZED;
  EXPECT_FALSE(sshd_AutoCliLogin(&keyed, "username: ", type, show));
  EXPECT_EQ(keyed.sesAutoCliLoginState, SSHD_AUTOLOGIN_ABORTED) << "a key login has no password to give";
}

TEST(SshPatches, PatternsMatchTheWholeLine) {
  // An asterisk may stand for nothing, as in "ac", and must be able to give back: in "abcbc" the
  // first "bc" leaves text over, so it has to stretch to the second. A question mark needs one
  // character, and a trailing blank is enough to spoil an exact pattern.
  const struct {
    const char* text;
    const char* pattern;
    int match;
  } cases[] = {
      {"SSH-2.0-2.0.13 F-SECURE SSH Windows Client", "SSH-2.0-2.0.1? F-SECURE SSH*", 1},
      {"SSH-2.0-2.0.1 F-SECURE SSH", "SSH-2.0-2.0.1? F-SECURE SSH*", 0},
      {"SSH-2.0-2.0.0 F-SECURE SSH", "SSH-2.0-2.0.0 F-SECURE SSH", 1},
      {"SSH-2.0-2.0.0 F-SECURE SSH ", "SSH-2.0-2.0.0 F-SECURE SSH", 0},
      {"abc", "a*c", 1},
      {"ac", "a*c", 1},
      {"abcbc", "a*bc", 1},
      {"abd", "a*c", 0},
      {"", "*", 1},
      {"", "?", 0},
      {"x", "**", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(sshd_patch_match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

// The bits a client gets: the built-in table's for allowed vendors, the
// test patch for its exact line; the summary and the patchInfo event.
TEST(SshPatches, AClientGetsTheBitsOfItsFamilyOrOfTheTestPatch) {
  const std::string fsecure = "SSH-2.0-2.0.13 F-SECURE SSH Windows Client";
  const std::string openssh = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3";
  struct Case {
    const char* name;
    std::string line;
    // A mask of allowed vendors, one bit each. 7 and 5 differ in the bit of value 2, and without
    // it the F-Secure line gets nothing; the SecureFX row gets by with 4 alone.
    uint32_t vendors;
    // Compared with the client's line in full: one added character is enough to lose the test
    // patch, while the exact line gets it even with no vendor allowed.
    const char* test_version;
    uint32_t bits;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {"F-Secure", fsecure, 7, "", 0x55, "internalPatch: SigBlob-fix,HMAC-fix,OldSessionId,DebugMsg-fix"},
      {"F-Secure not allowed", fsecure, 5, "", 0, "noPatchesApplied"},
      {"no vendor, the test patch", openssh, 0, openssh.c_str(), 0x20020, "testPatch: pkAuth(NA),OpnFail(NA)"},
      {"a line one character apart", openssh + "x", 7, openssh.c_str(), 0, "noPatchesApplied"},
      {"OpenSSH", openssh, 7, "", 0, "noPatchesApplied"},
      {"SecureFX", "SSH-2.0-2.0 SecureFX", 4, "", 0x200000, "internalPatch: SecureFX-NoUserAuth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_module([&] {
      be_the_event_manager();
      Family family;
      family.config().patchVendorIds = c.vendors;
      utils::strlcpy(family.config().testPatchVersion, c.test_version, sizeof family.config().testPatchVersion);
      // The bits of the test patch are configured as decimal text: 131104 is 131072 + 32, or
      // 0x20020, the mask expected in the test patch row.
      utils::strlcpy(family.config().testPatchValue, "131104", sizeof family.config().testPatchValue);
      // The order matters: the update turns the configured texts and vendors into the operational
      // state, and only then is the client's line matched by sshd_ApplyPatches.
      sshd_OperUpdate(&family.config(), &family.oper(), family.env->SshdEnvGetDataPtr());
      utils::strlcpy(family.slot->clientVersionString, c.line.c_str(), sizeof family.slot->clientVersionString);
      sshd_ApplyPatches(family.slot);
      EXPECT_EQ(family.slot->sesPatchMask, c.bits);
      EXPECT_STREQ(family.slot->sesPatchSummary, c.summary);
      // One event is raised for each client, including those to which no patch applies.
      EXPECT_EQ(raised(kPatchInfoEvent).size(), 1u);
    });
  }
  in_module([] {
    // "SigBlob-fix" has 11 characters and "HMAC-fix" 8; with the comma and the NUL that makes 21.
    // The mask 0x55 stands for four names, so the list stops after the last whole name that fits.
    char names[21];  // room for two names and the NUL
    EXPECT_STREQ(sshd_TestPatchBitsToNames(0x55, names, sizeof names), "SigBlob-fix,HMAC-fix") << "cut to its buffer";
    EXPECT_NE(
        sshd_DumpIntPatches(2, "all").find("   2) vendorId-2, 'SSH-2.0-2.0.1? F-SECURE SSH*'\n"
                                           "       bits: 00000055, SigBlob-fix,HMAC-fix,OldSessionId,DebugMsg-fix\n"),
        std::string::npos);
  });
}

}  // namespace
}  // namespace ssh
