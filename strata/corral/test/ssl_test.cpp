// The SSL lists of virtual services: the protocols and ciphers a row may
// give, the warning of weak ciphers, and the lists offered to clients.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "l4_fixture.h"
#include "strata/corral/corral_ssl.h"

namespace strata::test {
namespace {

constexpr uint32_t kAppL4FulcrumSsl = 2;
constexpr uint16_t kRc4Sha = 0x0005, kAes128Sha = 0x002F, kDesSha = 0x0009;

// The weak ciphers are 0x0009, 0x0064, 0x0062, 0x0003 and 0x0008, as the second call shows. The
// eight given ones hold four of them, so 0x0062 alone is added and takes the ninth and last slot.
TEST(CorralSsl, CiphersInUseAddTheMissingWeakOnesWhileSlotsAreFree) {
  SslCipherSlots out{};
  uint32_t count = 0;
  const uint16_t eight[] = {0x0004, 0x0005, 0x002F, 0x000A, 0x0009, 0x0064, 0x0003, 0x0008};
  normalizeSslCiphers(out, count, eight, 8, true);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(out[8], 0x0062) << "the first weak one not listed";
  normalizeSslCiphers(out, count, nullptr, 0, true);
  EXPECT_EQ(count, 5u);
  // Slots past the count are set back to kNoCipher, so nothing remains of the nine written by the
  // call before.
  EXPECT_EQ(out, (SslCipherSlots{0x0009, 0x0064, 0x0062, 0x0003, 0x0008, kNoCipher, kNoCipher, kNoCipher, kNoCipher}));
  normalizeSslCiphers(out, count, eight, 2, false);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[2], kNoCipher);
}

TEST(CorralSsl, ProtocolsInUsePutTlsFirst) {
  SslProtoSlots out{};
  uint32_t count = 0;
  const uint16_t both[] = {kSslv3, kTlsv1};
  normalizeSslProtos(out, count, both, 2);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out, (SslProtoSlots{kTlsv1, kSslv3}));
  // A length of 1 reads just kSslv3 from the array: TLS is moved ahead when listed, not added when
  // absent.
  normalizeSslProtos(out, count, both, 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(out, (SslProtoSlots{kSslv3, kNoProto}));
  normalizeSslProtos(out, count, nullptr, 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out, (SslProtoSlots{kNoProto, kNoProto}));
}

class CorralSslServices : public CorralL4Services {
 protected:
  // An empty list is still sent, with its tag, and is thus different from a field that is not
  // given.
  static void codes(cairn_SignalBuffer& b, unsigned fx, const std::vector<uint32_t>& values) {
    b.putTag(256 + fx);
    toSignal(std::list<uint32_t>(values.begin(), values.end()), b);
  }
};

// An SSL service's row: its protocols, ciphers and export support (none:
// not given).
struct SslCase {
  const char* what;
  // In the cases below, {} means not given and {{}} a list that is given but empty.
  std::optional<std::vector<uint32_t>> protos;
  std::optional<std::vector<uint32_t>> ciphers;
  std::optional<bool> exportCiphers;
  uint32_t result;
  uint32_t message;
};

TEST_F(CorralSslServices, AServiceOffersAProtocolACipherAndTlsOrMd5Rc4) {
  // SSLv3 on its own needs an MD5 RC4 cipher; otherwise the row gets 36 with message 23. An empty
  // cipher list is refused unless the export ciphers are on, as those then fill it. Message 10
  // with result 0 warns of weak ciphers and keeps the service.
  const SslCase cases[] = {
      {"only SSLv3 with only SHA ciphers", {{kSslv3}}, {{kRc4Sha, kAes128Sha}}, {}, 36, 23},
      {"TLSv1 added", {{kSslv3, kTlsv1}}, {{kRc4Sha, kAes128Sha}}, {}, 0, 0},
      {"an MD5 RC4 cipher added", {{kSslv3}}, {{kRc4Sha, kCipherRc4Md5}}, {}, 0, 0},
      {"the export MD5 RC4 cipher", {{kSslv3}}, {{kCipherRc4Md5Export}}, {}, 0, 10},
      {"no protocol", {{}}, {}, {}, 35, 24},
      {"no cipher", {}, {{}}, {}, 35, 25},
      {"no cipher with the export ciphers", {}, {{}}, true, 0, 10},
      {"a weak cipher", {}, {{kAes128Sha, kDesSha}}, {}, 0, 10},
      {"the defaults", {}, {}, {}, 0, 0},
  };
  start([&](CorralProcess& process) {
    ready(process);
    groupOfItsOwn("sg2", 2, "rs9", 9, kLbRoundRobin);
    uint16_t index = 10;
    for (const SslCase& c : cases) {
      SCOPED_TRACE(c.what);
      // The index is raised before use, so the services are 11 to 19: the seventh case is 17 and
      // the ninth is 19. The ports follow as 411 to 419, which lets the services share one VIP.
      ++index;
      uint32_t message = 0;
      ServiceRow row{"ssl" + std::to_string(index), index, kAppL4FulcrumSsl, kVip, 400u + index, kVsProtocolTcp, "sg2"};
      row.more = [&c](cairn_SignalBuffer& b) {
        if (c.protos) codes(b, VS::sslProto_fx, *c.protos);
        if (c.ciphers) codes(b, VS::sslCiphers_fx, *c.ciphers);
        if (c.exportCiphers) {
          b.putTag(256 + VS::ieExportCiphersSupport_fx);
          toSignal(*c.exportCiphers, b);
        }
      };
      EXPECT_EQ(service(row, &message), c.result);
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(vs(process, index) != nullptr, c.result == 0);
    }
    // What the service with the export ciphers and none of its own offers.
    uint32_t count = 0;
    SslCipherSlots inUse{};
    process.act([&] { process.corral->getSSLCiphersInUse(*vs(process, 17), count, inUse); });
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(inUse[0], corralWeakCipherList[0]);
    // The defaults: SSLv3 and TLSv1, four ciphers of which one MD5 RC4.
    const VirtServiceTableStruct* defaults = vs(process, 19);
    EXPECT_EQ(defaults->sslProtoCount, 2u);
    EXPECT_EQ(defaults->cipherCount, 4u);
    EXPECT_EQ(defaults->ciphers[0], kCipherRc4Md5);
  });
}

// A layer-4 service that does not terminate is not asked for SSL lists.
TEST_F(CorralSslServices, OnlySslTypesAreChecked) {
  start([&](CorralProcess& process) {
    ready(process);
    uint32_t message = 0;
    ServiceRow row{"plain", 1, kAppL4Fulcrum, kVip, 80, kVsProtocolTcp, "sg"};
    // An SSL service with this empty protocol list would be refused with 35 and message 24; here
    // the list does not matter.
    row.more = [](cairn_SignalBuffer& b) { codes(b, VS::sslProto_fx, {}); };
    EXPECT_EQ(service(row, &message), 0u);
    EXPECT_EQ(message, 0u);
    EXPECT_NE(vs(process, 1), nullptr);
  });
}

}  // namespace
}  // namespace strata::test
