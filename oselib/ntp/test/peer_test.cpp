// Associations and keys through the manager's requests.

#include <cstring>

#include "ntp_fixture.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk::test {
namespace {

// Sends association, key, local clock and status requests as the manager does, then compares the
// replies with what the service stored. All bodies but the one for the disabled service run
// through `enabled`, which starts the service in a fresh kernel and sets admin mode 1 before the
// body. The start has to come first, since the service takes no other request until it has one.
// Each request a body sends waits for its reply, and only then do the checks read `ntp.peerList`
// and the other globals, so they see the finished change. Refusals are checked by their result
// code and mostly also by the state they must leave alone.
class PeerTest : public NtpTest {
 protected:
  void enabled(const std::function<void()>& body) {
    run([&] {
      ASSERT_EQ(start_service(), NTP_OK);
      configure(1);
      body();
    });
  }
  // Server and peer deletes share this 12-byte layout with the address at its end, so the signal
  // number alone decides which kind of association goes.
  uint32_t del_ip(ose::SIGSELECT number, uint32_t address) {
    return result(number, 12, [&](ose::SIGNAL* s) { ose::put32(s, kDelTarget, address); });
  }
};

constexpr uint32_t kServer = 0x0A000001;

// An add for a known address and mode updates the association in place. The checked settings
// differ between the two calls (poll 4..10 then 6..12, version 4 then 3, no burst then burst), so
// one kept from the first call would show.
TEST_F(PeerTest, TheSameServerTwiceKeepsOneAssociationWithTheSecondSettings) {
  enabled([&] {
    EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kServer, 4, 10), NTP_OK);
    EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kServer, 6, 12, 3, 0, true), NTP_OK);
    ASSERT_EQ(associations(), 1);
    Peer* p = ntp.peerList;
    EXPECT_EQ(p->minpoll, 6);
    EXPECT_EQ(p->maxpoll, 12);
    EXPECT_EQ(p->version, 3);
    // The flags are compared as a whole, so a stray bit fails as well as a lost one. The burst
    // flag also goes with a burst counter of 8.
    EXPECT_EQ(p->flags, PEER_CONFIGURED | PEER_BURST);
    EXPECT_EQ(p->burst, 8);
    EXPECT_EQ(p->castFlags, CAST_UNICAST);
  });
}

// The address alone does not identify an association: its mode counts too. The second server
// delete must therefore answer NTP_NOT_FOUND although a peer with that address is still in the
// list.
TEST_F(PeerTest, AServerAndAPeerOnOneAddressAreTwoAndDeletingTheServerLeavesThePeer) {
  enabled([&] {
    EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kServer, 4, 10), NTP_OK);
    EXPECT_EQ(add_ip(NTP_ADD_IP_PEER_REQUEST, kServer, 4, 10), NTP_OK);
    EXPECT_EQ(associations(), 2);
    EXPECT_EQ(del_ip(NTP_DEL_IP_SERVER_REQUEST, kServer), NTP_OK);
    ASSERT_EQ(associations(), 1);
    EXPECT_EQ(ntp.peerList->hmode, MODE_ACTIVE);
    EXPECT_EQ(del_ip(NTP_DEL_IP_SERVER_REQUEST, kServer), NTP_NOT_FOUND);
    EXPECT_EQ(ntp.socketOpen, 1u);  // the peer still needs it
    // Deleting the last association also closes the socket, so the order of the two deletes
    // matters for the two socket checks.
    EXPECT_EQ(del_ip(NTP_DEL_IP_PEER_REQUEST, kServer), NTP_OK);
    EXPECT_EQ(ntp.socketOpen, 0u);
  });
}

// Without a configuration the socket is not open. A server add still answers NTP_OK and keeps its
// entry, while a peer add is refused and leaves no entry behind.
TEST_F(PeerTest, WhileDisabledAServerIsKeptAndAPeerRefused) {
  run([&] {
    ASSERT_EQ(start_service(), NTP_OK);
    EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kServer, 4, 10), NTP_OK);
    EXPECT_EQ(add_ip(NTP_ADD_IP_PEER_REQUEST, 0x0A000002, 4, 10), NTP_NO_SOCKET);
    ASSERT_EQ(associations(), 1);
    EXPECT_EQ(ntp.peerList->address, kServer);
    EXPECT_NE(ring_text().find("L1-ntpAddIpServer: ntp socket failure, but keeping server config\n"),
              std::string::npos);
  });
}

TEST_F(PeerTest, MulticastClientsAndServersGetManycastFlags) {
  enabled([&] {
    EXPECT_EQ(result(NTP_ADD_MANYCAST_CLIENT_REQUEST, kManycastRequestBytes,
                     [](ose::SIGNAL* s) {
                       ose::put32(s, kCastAddress, 0xEF010101);  // 239.1.1.1
                       ose::put8(s, kManycastMinPoll, 6);
                       ose::put8(s, kManycastMaxPoll, 10);
                       ose::put8(s, kManycastVersion, 4);
                     }),
              NTP_OK);
    // A plain server request with a multicast address ends up with the same cast flag and mode as
    // the manycast client request above.
    EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, 0xE0000101, 4, 10), NTP_OK);  // 224.0.1.1
    ASSERT_EQ(associations(), 2);
    for (Peer* p = ntp.peerList; p; p = p->next) {
      EXPECT_EQ(p->castFlags, CAST_MANYCAST);
      EXPECT_EQ(p->hmode, MODE_CLIENT);
    }
  });
}

TEST_F(PeerTest, PollRangeAndVersionAreCheckedVersionFirst) {
  enabled([&] {
    struct Case {
      uint8_t minpoll, maxpoll, version;
      uint32_t result;
    };
    // The limits themselves are accepted: 4 as the smallest minpoll and 17 as the largest maxpoll;
    // 3, 18 and a reversed 10..6 are not. Versions 1 to 4 pass. The rows with two faults, such as
    // 3..18 with version 0, must report the version, which fixes the order of the checks.
    const Case cases[] = {{4, 17, 4, NTP_OK},       {3, 10, 4, NTP_BAD_POLL},    {6, 18, 4, NTP_BAD_POLL},
                          {10, 6, 4, NTP_BAD_POLL}, {3, 18, 0, NTP_BAD_VERSION}, {10, 6, 5, NTP_BAD_VERSION},
                          {4, 10, 1, NTP_OK}};
    // Each row gets its own address, so that the two accepted rows make two associations instead
    // of the second updating the first.
    uint32_t address = 0x0A000010;
    for (const Case& c : cases)
      EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, address++, c.minpoll, c.maxpoll, c.version), c.result)
          << int(c.minpoll) << ".." << int(c.maxpoll) << " v" << int(c.version);
    EXPECT_EQ(associations(), 2);
    EXPECT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, address, 4, 10, 4, 9), NTP_BAD_KEY);  // key 9 is unknown
  });
}

// A key list is applied as a whole or not at all: a fault in a later entry must also keep the
// valid entries before it from being stored.
TEST_F(PeerTest, KeysAreKeptWholeAndAListWithOneBadKeyChangesNothing) {
  enabled([&] {
    const std::string longest(31, 'k');
    EXPECT_EQ(set_key(7, longest), NTP_OK);
    ASSERT_NE(ntpAuthHaveKey(7), nullptr);
    EXPECT_EQ(std::string(ntpAuthHaveKey(7)->text), longest);
    EXPECT_EQ(ntpAuthHaveKey(7)->length, 31u);
    EXPECT_EQ(set_key(8, "has#hash"), NTP_BAD_KEY);
    EXPECT_EQ(set_key(8, "has space"), NTP_BAD_KEY);
    EXPECT_EQ(ntpAuthHaveKey(8), nullptr);

    // The count and the signal size are given separately, so that a list can claim more entries
    // than it carries. The first entry always tries to replace key 7 with "new", which makes a
    // partly applied list visible.
    auto two_keys = [&](uint32_t count, ose::OSBUFSIZE size, const char* second) {
      return result(NTP_AUTH_KEYS_REQUEST, size, [&](ose::SIGNAL* s) {
        ose::put32(s, kKeyCount, count);
        ose::put32(s, kKeys, 7);
        ose::put_text(s, kKeys + 4, kKeyTextBytes, "new");
        if (size >= kKeys + 2 * kKeyEntryBytes) {
          ose::put32(s, kKeys + kKeyEntryBytes, 9);
          ose::put_text(s, kKeys + kKeyEntryBytes + 4, kKeyTextBytes, second);
        }
      });
    };
    EXPECT_EQ(two_keys(2, kKeys + 2 * kKeyEntryBytes, "bad key"), NTP_BAD_KEY);
    EXPECT_EQ(two_keys(3, kKeys + 2 * kKeyEntryBytes, "good"), NTP_BAD_KEY);  // a count beyond the signal
    // Both refused lists began with a valid entry for key 7, so the old 31-character text proves
    // that nothing was stored before the fault was found.
    EXPECT_EQ(std::string(ntpAuthHaveKey(7)->text), longest);
    EXPECT_EQ(ntpAuthHaveKey(9), nullptr);
    EXPECT_EQ(two_keys(2, kKeys + 2 * kKeyEntryBytes, "good"), NTP_OK);
    EXPECT_EQ(std::string(ntpAuthHaveKey(7)->text), "new");
    EXPECT_EQ(set_key(9, ""), NTP_OK);  // an empty text deletes
    EXPECT_EQ(ntpAuthHaveKey(9), nullptr);
  });
}

// There is one local clock at most: a second add changes its stratum from 5 to 7 and the count
// stays at 1. Strata 0 and 16 lie just outside the range and must create nothing, which the delete
// that finds no clock confirms.
TEST_F(PeerTest, TheLocalClockTakesStrataOneToFifteen) {
  enabled([&] {
    auto add = [&](uint8_t stratum) {
      return result(NTP_ADD_LOCAL_CLOCK_REQUEST, 9, [&](ose::SIGNAL* s) { ose::put8(s, kLocalStratum, stratum); });
    };
    EXPECT_EQ(add(0), NTP_BAD_STRATUM);
    EXPECT_EQ(add(16), NTP_BAD_STRATUM);
    EXPECT_EQ(result(NTP_DEL_LOCAL_CLOCK_REQUEST, 4), NTP_NOT_FOUND);
    EXPECT_EQ(add(5), NTP_OK);
    EXPECT_EQ(add(7), NTP_OK);
    ASSERT_EQ(associations(), 1);
    EXPECT_EQ(ntp.localClock->stratum, 7);
    EXPECT_STREQ(ntp.localClock->name, "Undisciplined Local Clock");
    EXPECT_EQ(result(NTP_DEL_LOCAL_CLOCK_REQUEST, 4), NTP_OK);
    EXPECT_EQ(associations(), 0);
  });
}

// The status request looks for a server, so a peer with the same address does not fill the reply.
// The address is still returned, with the fields checked here at zero.
TEST_F(PeerTest, PeerOperForAnAddressWithOnlyAPeerReportsZeros) {
  enabled([&] {
    ASSERT_EQ(add_ip(NTP_ADD_IP_PEER_REQUEST, kServer, 4, 10), NTP_OK);
    ose::SIGNAL* reply = ask_service(NTP_PEER_OPER_REQUEST, kPeerOperBytes, [](ose::SIGNAL* s) {
      // Filling the request with 0xFF shows that the service writes the zeros itself: bytes merely
      // carried over from the request would read as 0xFF.
      std::memset(reinterpret_cast<uint8_t*>(s) + 8, 0xFF, kPeerOperBytes - 8);
      ose::put32(s, kPeerOperAddress, kServer);
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, 4), kServer);
    for (unsigned n : {2u, 3u, 4u, 46u, 47u}) EXPECT_EQ(ose::get32(reply, 4 * n), 0u) << n;
    for (unsigned n = 18; n <= 32; ++n) EXPECT_EQ(ose::get32(reply, 4 * n), 0u) << n;
    for (size_t at : {kPeerOperRefTime, kPeerOperIdentifier})
      for (size_t i = 0; i < kPeerOperTextBytes; ++i) EXPECT_EQ(ose::get8(reply, at + i), 0) << at + i;
    ose::free_buf(&reply);
  });
}

TEST_F(PeerTest, CountsAndPathsBeyondTheirSignalAreRefusedWithNothingChanged) {
  enabled([&] {
    EXPECT_EQ(result(NTP_ADD_MANYCAST_SERVER_REQUEST, 16,
                     [](ose::SIGNAL* s) {
                       ose::put32(s, kGroupCount, 2);
                       ose::put32(s, kGroups, 0xEF000001);
                     }),
              NTP_GROUP_FAILED);
    EXPECT_EQ(ntp.manycastServer, 0u);
    EXPECT_EQ(associations(), 0);
    // Groups within the signal are tried; the platform joins none.
    EXPECT_EQ(result(NTP_ADD_MULTICAST_CLIENT_REQUEST, 16,
                     [](ose::SIGNAL* s) {
                       ose::put32(s, kGroupCount, 1);
                       ose::put32(s, kGroups, 0xEF000001);
                     }),
              NTP_GROUP_FAILED);
    // Both requests answer NTP_GROUP_FAILED, so the code alone cannot tell a bad count from a
    // failed join. This bit shows that the second request was acted on, and that it stays set
    // although no group was joined.
    EXPECT_TRUE(ntp.parameters & NTP_PARAM_BCAST_CLIENT);
  });
}

TEST_F(PeerTest, ALinkHandlerPathNotTerminatedInItsSignalIsRefusedWithNothingChanged) {
  // The signal ends inside the path, which begins with the path of the
  // existing association: read past the end, an add would change it and a
  // delete remove it.
  struct Case {
    ose::SIGSELECT number;
    size_t path;
  };
  // Adds and deletes hold the path at different offsets, so each row brings its own.
  const Case cases[] = {{NTP_ADD_LNH_SERVER_REQUEST, kLnhPath},
                        {NTP_ADD_LNH_PEER_REQUEST, kLnhPath},
                        {NTP_DEL_LNH_SERVER_REQUEST, kDelTarget},
                        {NTP_DEL_LNH_PEER_REQUEST, kDelTarget}};
  constexpr char kPath[] = "box_1/tq_ntp";
  enabled([&] {
    // A server and a peer with the same path are set up, so that each of the four requests has an
    // association it could wrongly hit.
    ASSERT_EQ(result(NTP_ADD_LNH_SERVER_REQUEST, ose::OSBUFSIZE(kLnhPath + sizeof kPath),
                     [&](ose::SIGNAL* s) {
                       ose::put8(s, kLnhMinPoll, 6);
                       ose::put8(s, kLnhMaxPoll, 10);
                       std::memcpy(reinterpret_cast<char*>(s) + kLnhPath, kPath, sizeof kPath);
                     }),
              NTP_OK);
    ASSERT_EQ(result(NTP_ADD_LNH_PEER_REQUEST, ose::OSBUFSIZE(kLnhPath + sizeof kPath),
                     [&](ose::SIGNAL* s) {
                       ose::put8(s, kLnhMinPoll, 6);
                       ose::put8(s, kLnhMaxPoll, 10);
                       std::memcpy(reinterpret_cast<char*>(s) + kLnhPath, kPath, sizeof kPath);
                     }),
              NTP_OK);
    for (const Case& c : cases) {
      // The size leaves out just the terminator: the path has 12 characters and `sizeof kPath` is
      // 13, so the signal ends right after the last character.
      const uint32_t got = result(c.number, ose::OSBUFSIZE(c.path + sizeof kPath - 1), [&](ose::SIGNAL* s) {
        // Poll 8..12 differs from the stored 6..10, so an add that was carried out after all would
        // be seen below.
        if (c.path == kLnhPath) {
          ose::put8(s, kLnhMinPoll, 8);
          ose::put8(s, kLnhMaxPoll, 12);
        }
        std::memcpy(reinterpret_cast<char*>(s) + c.path, kPath, sizeof kPath - 1);
      });
      EXPECT_EQ(got, NTP_NOT_FOUND) << std::hex << c.number;
      ASSERT_EQ(associations(), 2) << std::hex << c.number;
      for (const Peer* p = ntp.peerList; p; p = p->next) {
        EXPECT_STREQ(p->name, kPath) << std::hex << c.number;
        EXPECT_EQ(p->minpoll, 6) << std::hex << c.number;
        EXPECT_EQ(p->maxpoll, 10) << std::hex << c.number;
      }
    }
  });
}

// The path takes the place of the address as the key: the second accepted add only moves minpoll
// from 5 to 6. The refused add with minpoll 3 comes first and must not leave an entry.
TEST_F(PeerTest, LinkHandlerServersAreKeptByPath) {
  enabled([&] {
    auto add = [&](const char* path, uint8_t minpoll) {
      return result(NTP_ADD_LNH_SERVER_REQUEST, ose::OSBUFSIZE(kLnhPath + std::strlen(path) + 1), [&](ose::SIGNAL* s) {
        ose::put8(s, kLnhMinPoll, minpoll);
        ose::put8(s, kLnhMaxPoll, 10);
        std::strcpy(reinterpret_cast<char*>(s) + kLnhPath, path);
      });
    };
    EXPECT_EQ(add("box_1/tq_ntp", 3), NTP_BAD_POLL);
    EXPECT_EQ(add("box_1/tq_ntp", 5), NTP_OK);
    EXPECT_EQ(add("box_1/tq_ntp", 6), NTP_OK);
    ASSERT_EQ(associations(), 1);
    EXPECT_STREQ(ntp.peerList->name, "box_1/tq_ntp");
    EXPECT_EQ(ntp.peerList->minpoll, 6);
    EXPECT_EQ(ntp.peerList->version, 4);
    // 13 is the path's 12 characters and its terminator, without which the delete would be
    // refused.
    EXPECT_EQ(result(NTP_DEL_LNH_SERVER_REQUEST, 8 + 13,
                     [](ose::SIGNAL* s) { std::strcpy(reinterpret_cast<char*>(s) + kDelTarget, "box_1/tq_ntp"); }),
              NTP_OK);
    EXPECT_EQ(associations(), 0);
  });
}

}  // namespace
}  // namespace ntpk::test
