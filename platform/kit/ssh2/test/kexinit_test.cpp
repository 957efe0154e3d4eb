// KEXINIT: the message both ways, what does not parse, and the algorithms
// the two sides agree on.

#include "kit/ssh2/kexinit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kit/ssh2/crypto.h"
#include "kit/ssh2/transport.h"

namespace ssh2 {
namespace {

// `ciphers` and `macs` go into both directions; a test that needs the directions to differ
// overwrites single lists afterwards.
KexInit proposal(const std::string& ciphers, const std::string& macs = "hmac-sha2-256") {
  KexInit message;
  // A fixed pattern of distinct bytes (0, 7, 14 and so on) shows up a cookie that is read back
  // shifted or cut, which equal bytes would hide.
  for (size_t i = 0; i < message.cookie.size(); ++i) message.cookie[i] = uint8_t(i * 7);
  message.lists = {"curve25519-sha256,diffie-hellman-group14-sha256",
                   "rsa-sha2-512,rsa-sha2-256",
                   ciphers,
                   ciphers,
                   macs,
                   macs,
                   "none",
                   "none",
                   "",
                   ""};
  return message;
}

TEST(Ssh2Kex, AKexInitReadsBackAsWritten) {
  KexInit sent = proposal("aes128-ctr,aes256-ctr");
  // A language list and the flag are set away from proposal()'s values, so fields near the end of
  // the message must survive the round trip too.
  sent.lists[kLanguageToClient] = "en";
  sent.first_kex_packet_follows = true;
  const std::vector<uint8_t> payload = encode_kexinit(sent);
  const std::optional<KexInit> read = parse_kexinit(payload);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->cookie, sent.cookie);
  EXPECT_EQ(read->lists, sent.lists);
  EXPECT_TRUE(read->first_kex_packet_follows);
}

TEST(Ssh2Kex, MalformedKexInitsAreRefused) {
  const std::vector<uint8_t> good = encode_kexinit(proposal("aes128-ctr"));
  struct Case {
    std::string name;
    std::vector<uint8_t> payload;
  };
  // The cuts follow the layout: message number in byte 0, cookie in bytes 1 to 16, first list
  // length in bytes 17 to 20. That list is 47 bytes long and ends before byte 68, so 40 bytes stop
  // inside it.
  std::vector<Case> cases = {
      {"empty", {}},
      {"another message", {21}},
      {"cookie cut", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      {"a list cut", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"reserved word cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"a byte left over", good},
  };
  // Works on "a byte left over" through back(), so it has to run before further cases are pushed.
  cases.back().payload.push_back(0);
  std::vector<uint8_t> long_list = good;
  long_list[17] = 0x7F;  // the first list's length far past the payload
  cases.push_back({"a list of 2^31 bytes", long_list});
  // Keeps the message number and the cookie, so the parser gets as far as the forged length.
  // 30,000 bytes do follow it, but the list must be refused for the 70,000 that don't.
  std::vector<uint8_t> huge_list(good.begin(), good.begin() + 17);
  huge_list.insert(huge_list.end(), {0x00, 0x01, 0x86, 0xA0});  // 100,000
  huge_list.resize(huge_list.size() + 30000, 'a');
  cases.push_back({"a list of 100,000 bytes, 30,000 given", huge_list});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_kexinit(c.payload));
  }
}

TEST(Ssh2Kex, TheClientsFirstSharedNameIsAgreed) {
  struct Case {
    std::string client, server;
    std::optional<std::string> agreed;
  };
  // Names are compared whole, so neither a prefix nor a longer name containing the wanted one
  // matches. Empty names between commas are skipped and never agree with each other, as the last
  // case shows.
  const Case cases[] = {
      {"aes128-ctr,3des-cbc", "3des-cbc,aes128-ctr", "aes128-ctr"},
      {"chacha20-poly1305@openssh.com,aes128-ctr", "aes256-ctr,aes128-ctr", "aes128-ctr"},
      {"aes128-ctr", "aes128-ctr-x,x-aes128-ctr", std::nullopt},
      {"aes128", "aes128-ctr", std::nullopt},
      {"", "aes128-ctr", std::nullopt},
      {",,aes128-ctr", "aes128-ctr", "aes128-ctr"},
      {"a,,b", ",", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client + " / " + c.server);
    EXPECT_EQ(agree(c.client, c.server), c.agreed);
  }
}

// Of a configured cipher list, only what the kit has is offered, and an
// SSH-2 client can then agree only on those.
TEST(Ssh2Kex, AConfiguredListOffersWhatTheKitHas) {
  // The configured order is kept, unknown names drop out, and a name listed twice, like hmac-md5
  // on the next line, is offered once.
  EXPECT_EQ(offered("3des-cbc,blowfish-cbc,des", supported_ciphers()), "3des-cbc,blowfish-cbc");
  EXPECT_EQ(offered("hmac-md5,umac-64,hmac-md5,hmac-sha1", supported_macs()), "hmac-md5,hmac-sha1");
  EXPECT_EQ(offered("des,3des", supported_ciphers()), "");

  const KexInit server = proposal(offered("3des-cbc,blowfish-cbc,des", supported_ciphers()));
  struct Case {
    std::string client_ciphers;
    std::optional<std::string> agreed;
  };
  const Case cases[] = {
      {"aes128-ctr,aes256-ctr,3des-cbc,blowfish-cbc", "3des-cbc"},
      {"blowfish-cbc,3des-cbc", "blowfish-cbc"},
      {"des,aes128-ctr", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_ciphers);
    std::string failure;
    const std::optional<Agreement> agreement = agree_all(proposal(c.client_ciphers), server, failure);
    if (c.agreed) {
      ASSERT_TRUE(agreement) << failure;
      EXPECT_EQ(agreement->cipher_to_server, *c.agreed);
      EXPECT_EQ(agreement->cipher_to_client, *c.agreed);
      EXPECT_EQ(agreement->kex, "curve25519-sha256");
      EXPECT_EQ(agreement->host_key, "rsa-sha2-512");
      EXPECT_EQ(agreement->compression_to_client, "none");
    } else {
      EXPECT_FALSE(agreement);
      // The message quotes the client's list as sent, but the server's as offered, already without
      // "des".
      EXPECT_EQ(failure, "no matching cipher found: client " + c.client_ciphers + " server 3des-cbc,blowfish-cbc");
    }
  }
}

TEST(Ssh2Kex, EachDirectionIsAgreedApart) {
  KexInit client = proposal("aes128-ctr", "hmac-sha1");
  // Each direction gets its own cipher and MAC, so mixing up the two directions would swap the
  // expected names.
  client.lists[kCipherToClient] = "aes256-ctr";
  client.lists[kMacToServer] = "hmac-md5";
  const KexInit server = proposal("aes128-ctr,aes256-ctr", "hmac-sha1,hmac-md5");
  std::string failure;
  const std::optional<Agreement> agreement = agree_all(client, server, failure);
  ASSERT_TRUE(agreement) << failure;
  EXPECT_EQ(agreement->cipher_to_server, "aes128-ctr");
  EXPECT_EQ(agreement->cipher_to_client, "aes256-ctr");
  EXPECT_EQ(agreement->mac_to_server, "hmac-md5");
  EXPECT_EQ(agreement->mac_to_client, "hmac-sha1");

  // All the other lists still agree, so the failure has to name compression. The empty language
  // lists do not stand in the way of an agreement, as the check above shows.
  client.lists[kCompressionToClient] = "zlib@openssh.com";
  EXPECT_FALSE(agree_all(client, server, failure));
  EXPECT_EQ(failure, "no matching compression method found: client zlib@openssh.com server none");
}

// The first bytes of Debian's OpenSSH client (its version line and KEXINIT,
// captured): the modern algorithms the server offers are agreed.
TEST(Ssh2Kex, OpenSshsHelloAgreesOnTheModernAlgorithms) {
  std::ifstream file(SSH2_SEEDS "/openssh_9_2_hello.bin", std::ios::binary);
  const std::vector<uint8_t> hello{std::istreambuf_iterator<char>(file), {}};
  // A file that can't be opened reads as empty, and this stops the test there instead of at a
  // puzzling parse failure.
  ASSERT_GT(hello.size(), 500u);
  Transport transport("Acme_1.0.0");
  std::optional<KexInit> client;
  // The payload is only a view, so it is parsed inside the handler and the result kept in
  // `client`, which stays empty if no KEXINIT arrives.
  transport.set_handler(kMsgKexInit,
                        [&client](Transport&, std::span<const uint8_t> payload) { client = parse_kexinit(payload); });
  EXPECT_EQ(transport.feed(hello.data(), hello.size()), hello.size());
  EXPECT_TRUE(transport.client_version().starts_with("SSH-2.0-OpenSSH_"));
  ASSERT_TRUE(client) << transport.close_reason();

  // The server offers everything the kit supports; the choice among it follows the captured
  // client's order.
  const KexInit server = proposal(supported_ciphers(), supported_macs());
  std::string failure;
  const std::optional<Agreement> agreement = agree_all(*client, server, failure);
  ASSERT_TRUE(agreement) << failure;
  EXPECT_EQ(agreement->kex, "curve25519-sha256");
  EXPECT_EQ(agreement->host_key, "rsa-sha2-512");
  EXPECT_EQ(agreement->cipher_to_server, "aes128-ctr");
  EXPECT_EQ(agreement->mac_to_client, "hmac-sha2-256");
}

}  // namespace
}  // namespace ssh2
