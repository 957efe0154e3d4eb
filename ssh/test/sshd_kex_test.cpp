// What a session's transport takes from the server: the proposal built from
// the configured lists and the card's legacy key, the host key by
// algorithm with its error count and event, and the random numbers with
// their repeat check.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "loadmod/event.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_kex.h"
#include "ssh/sshd_util.h"
#include "utils/cfgutil.h"
#include "utils/text.h"

namespace ssh {
namespace {

using namespace loadmod::test;

constexpr char kModern[] = "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256";

struct Family {
  std::unique_ptr<SshdEnv> env = std::make_unique<SshdEnv>();
  Family() { sshd_SetEnvPtr(env.get()); }
  ~Family() {
    env->SshdEnvGetDataPtr()->serverKey = nullptr;
    sshd_SetEnvPtr(nullptr);
  }
  SshdConfig& config() { return *env->SshdEnvGetConfigPtr(); }
  SshdOper& oper() { return *env->SshdEnvGetOperPtr(); }
  SshdData& data() { return *env->SshdEnvGetDataPtr(); }
  void update(bool legacy) { sshd_OperUpdate(&config(), &oper(), &data(), legacy); }
};

uint32_t next_event_id() {
  static const ose::SIGSELECT kEvent[] = {1, loadmod::EVT_SIGNAL};
  ose::SIGNAL* ev = ose::receive_w_tmo(1000, kEvent);
  if (!ev) return 0;
  const uint32_t id = ose::get32(ev, loadmod::EVT_OFF_ID);
  ose::free_buf(&ev);
  return id;
}

TEST(SshdKex, TheProposalOffersWhatTheKitHasOfTheConfiguredLists) {
  struct Case {
    const char* name;
    const char* ciphers;
    const char* macs;
    bool legacy;
    bool rsa;
    const char* kex;
    const char* host_keys;
    const char* offered_ciphers;
    const char* offered_macs;
  };
  const std::string legacy = std::string(kModern) + ",diffie-hellman-group1-sha1";
  const Case cases[] = {
      {"defaults", "aes128-ctr,aes256-ctr", "hmac-sha2-256,hmac-sha2-512", false, true, kModern,
       "rsa-sha2-512,rsa-sha2-256", "aes128-ctr,aes256-ctr", "hmac-sha2-256,hmac-sha2-512"},
      {"old ciphers, des unknown to the kit", "3des-cbc,blowfish-cbc,des", "hmac-md5,hmac-sha1-96", false, true,
       kModern, "rsa-sha2-512,rsa-sha2-256", "3des-cbc,blowfish-cbc", "hmac-md5,hmac-sha1-96"},
      {"legacy key exchange allowed, a DSA key", "aes128-ctr", "hmac-sha1", true, false, legacy.c_str(), "ssh-dss",
       "aes128-ctr", "hmac-sha1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_module([&] {
      Family family;
      SshdServerKey key{nullptr, c.rsa};
      family.data().serverKey = &key;
      utils::strlcpy(family.config().confEncryption, c.ciphers, sizeof family.config().confEncryption);
      utils::strlcpy(family.config().confHmac, c.macs, sizeof family.config().confHmac);
      family.update(c.legacy);
      const ssh2::KexInit proposal = sshd_kex_proposal();
      EXPECT_EQ(proposal.lists[ssh2::kKex], c.kex);
      EXPECT_STREQ(family.oper().operKeyex, c.kex);
      EXPECT_EQ(proposal.lists[1], c.host_keys);
      EXPECT_EQ(proposal.lists[2], c.offered_ciphers);
      EXPECT_EQ(proposal.lists[3], c.offered_ciphers);
      EXPECT_EQ(proposal.lists[4], c.offered_macs);
      EXPECT_EQ(proposal.lists[5], c.offered_macs);
      EXPECT_EQ(proposal.lists[6], "none");
      EXPECT_EQ(proposal.lists[7], "none");
      EXPECT_EQ(proposal.lists[8], "");
      EXPECT_EQ(proposal.lists[9], "");
    });
  }
}

TEST(SshdKex, TheSupportedListsAreTheKitsTables) {
  in_module([] {
    Family family;
    family.update(false);
    EXPECT_STREQ(family.oper().operSupEncryption, "none,aes128-ctr,aes192-ctr,aes256-ctr,3des-cbc,blowfish-cbc");
    EXPECT_STREQ(family.oper().operSupHmac, "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96");
    EXPECT_STREQ(family.oper().operSupCompress, "none");
    EXPECT_STREQ(family.oper().operSupUserAuthentication, "publickey,password,none");
  });
}

// The card's key file decides whether the legacy exchange is offered: "1"
// alone allows it.
TEST(SshdKex, OnlySshdLegacyKexOneAllowsTheLegacyExchange) {
  struct Case {
    const char* keys;
    bool allowed;
  };
  for (const Case c : {Case{"SSHD_LEGACY_KEX \"1\"\n", true}, Case{"SSHD_LEGACY_KEX \"0\"\n", false},
                       Case{"SSHD_LEGACY_KEX \"2\"\n", false}, Case{"OTHER_KEY \"1\"\n", false}}) {
    SCOPED_TRACE(c.keys);
    ose::test::TempDir root;
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::ofstream(root.path() + "/ftl0/cfgUtil") << c.keys;
    ose::KernelConfig config = ose::test::virtual_config();
    config.root = root.path();
    bool allowed = !c.allowed;
    in_fresh_kernel(
        [&](const std::string&) {
          utils::cfgUtilInit();
          allowed = sshd_LegacyKexAllowed();
        },
        config);
    EXPECT_EQ(allowed, c.allowed);
  }
}

TEST(SshdKex, TheHostKeyServesOnlyItsAlgorithmsWhileTheServerIsUp) {
  EVP_PKEY* rsa = EVP_RSA_gen(1024);
  ASSERT_TRUE(rsa);
  struct Case {
    const char* algorithm;
    uint32_t operState;
    bool served;
  };
  const Case cases[] = {{"rsa-sha2-512", 1, true},
                        {"rsa-sha2-256", 1, true},
                        {"ssh-dss", 1, false},
                        {"rsa-sha2-512", 2, false},
                        {"rsa-sha2-512", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " in state " + std::to_string(c.operState));
    in_module([&] {
      Family family;
      SshdServerKey key{rsa, true};
      family.data().serverKey = &key;
      family.oper().operState = c.operState;
      EXPECT_EQ(get_hostkey_by_type(c.algorithm), c.served ? rsa : nullptr);
      EXPECT_EQ(family.oper().operSvrKeyErrors, 0u) << "a loaded key is no server-key error";
    });
  }
  EVP_PKEY_free(rsa);
}

// Without a key each ask is counted; the event comes at most once per
// interval.
TEST(SshdKex, NoHostKeyIsCountedAndRaisedOncePerInterval) {
  in_module([] {
    Family family;
    be_the_event_manager();
    family.config().globalEventInterval = 60;
    family.oper().operState = 1;
    ose::delay(1000 * 1000);
    EXPECT_EQ(get_hostkey_by_type("rsa-sha2-512"), nullptr);
    EXPECT_EQ(family.oper().operSvrKeyErrors, 1u);
    EXPECT_EQ(next_event_id(), 0x270001u);
    EXPECT_EQ(get_hostkey_by_type("rsa-sha2-512"), nullptr);
    EXPECT_EQ(family.oper().operSvrKeyErrors, 2u);
    EXPECT_EQ(next_event_id(), 0u) << "within the interval";
    ose::delay(61 * 1000);
    EXPECT_EQ(get_hostkey_by_type("rsa-sha2-256"), nullptr);
    EXPECT_EQ(family.oper().operSvrKeyErrors, 3u);
    EXPECT_EQ(next_event_id(), 0x270001u);
  });
}

TEST(SshdRandom, TheSoftwareGeneratorChainsAndARepeatIsAnError) {
  in_module([] {
    Family family;
    be_the_event_manager();
    // On the virtual clock the ticks stand still: only the chained state
    // makes the values differ.
    uint32_t last = sshd_Random();
    for (int i = 0; i < 200; ++i) {
      const uint32_t value = sshd_Random();
      ASSERT_NE(value, last);
      last = value;
    }
    EXPECT_EQ(family.oper().rngSource, uint32_t('S'));
    EXPECT_EQ(family.oper().operRngErrors, 0u);
    EXPECT_EQ(next_event_id(), 0u);

    // The same state at the same tick gives the same value again.
    uint8_t state[sizeof family.data().swRngState];
    std::memcpy(state, family.data().swRngState, sizeof state);
    const uint32_t value = sshd_Random();
    std::memcpy(family.data().swRngState, state, sizeof state);
    EXPECT_EQ(sshd_Random(), value);
    EXPECT_EQ(family.oper().operRngErrors, 1u);
    EXPECT_EQ(next_event_id(), 0x27000Eu);
  });
}

}  // namespace
}  // namespace ssh
