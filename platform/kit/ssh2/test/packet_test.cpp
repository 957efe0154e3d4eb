// The binary packet layer: packets both ways under each cipher and MAC,
// what is refused with a disconnect, keys taken from the next packet on,
// and the bounds of what the server sends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/ssh2/transport.h"
#include "peer.h"

namespace ssh2 {
namespace {

using test::Peer;
using test::Spoil;

constexpr uint8_t kMsgNewKeys = 21;
constexpr uint8_t kMsgTest = 50;  // a message of the layers above

// A transport past the identification exchange that records the payloads
// of kMsgTest.
struct Connection {
  // The constructor's handler captures this, so a Connection has to stay where it was built; the
  // tests make each one in place and do not copy it.
  Transport transport{"Acme_1.0.0"};
  Peer peer;
  std::vector<std::vector<uint8_t>> received;

  // Feeds the client's line, then drops the server's own version line from the output. Without
  // that, Peer::read() would take the text "SSH-" for the length field of the first packet.
  Connection() {
    const std::string line = "SSH-2.0-peer\r\n";
    transport.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    transport.consume_output(transport.pending_output().size());
    // The payload is copied because its span points into a buffer that the transport wipes as soon
    // as the handler returns.
    transport.set_handler(kMsgTest, [this](Transport&, std::span<const uint8_t> payload) {
      received.emplace_back(payload.begin(), payload.end());
    });
  }

  size_t feed(const std::vector<uint8_t>& bytes) { return transport.feed(bytes.data(), bytes.size()); }

  // Crosses the two directions: what the transport reads with (seed 1) the peer writes with, and
  // what it writes with (seed 2) the peer reads with. Differing seeds make a mix-up of the
  // directions show. The packet counters on both sides run on unchanged.
  void use_keys(const std::string& cipher, const std::string& mac) {
    ASSERT_TRUE(transport.set_input_keys(test::keys_for(cipher, mac, 1)));
    ASSERT_TRUE(transport.set_output_keys(test::keys_for(cipher, mac, 2)));
    peer.set_output(test::keys_for(cipher, mac, 1));
    peer.set_input(test::keys_for(cipher, mac, 2));
  }

  // Decodes what is queued and then takes it off. The peer's cipher and sequence number advance
  // with each packet read, so the same output must not be read twice.
  std::vector<test::Received> sent() {
    auto packets = peer.read(transport.pending_output());
    transport.consume_output(transport.pending_output().size());
    return packets;
  }
};

// Only the length field is altered; the packet keeps its true size and padding, and the MAC is
// computed over the altered field.
Spoil length_of(uint32_t length) {
  Spoil spoil;
  spoil.length = length;
  return spoil;
}

// The count is spoilt before the peer computes the MAC, so the packet passes the MAC check and
// reaches the padding check.
Spoil padding_of(uint8_t padding) {
  Spoil spoil;
  spoil.padding_field = padding;
  return spoil;
}

Spoil bad_mac() {
  Spoil spoil;
  spoil.bad_mac = true;
  return spoil;
}

// The size must be at least 1, since the first byte is overwritten with the type: message(3) is
// 50, 8, 9.
std::vector<uint8_t> message(size_t size, uint8_t type = kMsgTest) {
  std::vector<uint8_t> payload = test::counting_bytes(size, 7);
  payload[0] = type;
  return payload;
}

// Runs the peer's own OpenSSL code against the transport for each pair, first client to server,
// then back. Sizes run from a lone type byte to payloads spanning many blocks.
TEST(Ssh2Packet, EachCipherAndMacCarriesPacketsBothWays) {
  const std::pair<std::string, std::string> algorithms[] = {
      {"none", ""},
      {"none", "hmac-md5-96"},
      {"aes128-ctr", ""},  // a packet of one block, no MAC after it
      {"aes128-ctr", "hmac-sha2-256"},
      {"aes192-ctr", "hmac-sha2-512"},
      {"aes256-ctr", "hmac-sha1"},
      {"3des-cbc", "hmac-sha1-96"},
      {"blowfish-cbc", "hmac-md5"},
  };
  for (const auto& [cipher, mac] : algorithms) {
    SCOPED_TRACE(std::string(cipher).append(" ").append(mac));
    Connection c;
    c.use_keys(cipher, mac);
    // The longest, 33000, gives 5 + 33000 + 19 = 33024 bytes with blocks of 16, a length field of
    // 33020 and so still under the limit of 35000.
    const std::vector<std::vector<uint8_t>> payloads = {message(1), message(100), message(8192), message(33000)};
    std::vector<uint8_t> stream;
    for (const auto& payload : payloads) {
      // Each call advances the peer's cipher and sequence number, so packets must be built in the
      // order they are fed.
      const std::vector<uint8_t> packet = c.peer.packet(payload);
      stream.insert(stream.end(), packet.begin(), packet.end());
    }
    // The first packets whole, the last one byte at a time.
    const std::vector<uint8_t> last = c.peer.packet(message(3));
    EXPECT_EQ(c.feed(stream), stream.size());
    // One byte at a time makes the transport keep its partial state between calls at each point of
    // the packet: within the first block, the rest and the MAC.
    for (uint8_t byte : last) c.transport.feed(&byte, 1);
    ASSERT_FALSE(c.transport.closed()) << c.transport.close_reason();
    ASSERT_EQ(c.received.size(), payloads.size() + 1);
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(c.received[i], payloads[i]);
    // Four packets in the stream and the one fed bytewise.
    EXPECT_EQ(c.transport.input_sequence(), 5u);

    ASSERT_TRUE(c.transport.send(message(1)));
    ASSERT_TRUE(c.transport.send(message(1)));
    ASSERT_TRUE(c.transport.send(message(kMaxOutgoingPayload)));
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& packet : sent) {
      EXPECT_TRUE(packet.mac_ok);
      EXPECT_TRUE(packet.whole_blocks);
      EXPECT_GE(packet.padding.size(), kMinPadding);
    }
    EXPECT_EQ(sent[0].payload, message(1));
    EXPECT_EQ(sent[2].payload, message(kMaxOutgoingPayload));
    // Both packets carry the same one-byte payload and so have the same padding size: 10 bytes,
    // with blocks of 8 as of 16. Only the random contents can tell them apart.
    EXPECT_NE(sent[0].padding, sent[1].padding) << "padding is random";
    EXPECT_EQ(c.transport.output_sequence(), 3u);
  }
}

// Each spoilt packet closes the connection with a reason; the server's last
// words are an SSH_MSG_DISCONNECT with the reason code, under its keys.
TEST(Ssh2Packet, SpoiltPacketsDisconnectWithAReason) {
  struct Case {
    std::string name;
    std::string cipher, mac;
    Spoil spoil;
    uint32_t reason;
    std::string text;
  };
  // Each length meets one check alone: 35004 + 4 = 35008 is whole blocks of 16 and fails only for
  // its size, while 20 + 4 = 24 is in range but not whole blocks. message(10) under 3des-cbc has 9
  // bytes of padding and a length of 20, so a count of 19 is the smallest that leaves no message.
  const Case cases[] = {
      {"length under 5", "none", "", length_of(4), kProtocolError, "Bad packet length 4."},
      {"length over 35000", "aes128-ctr", "hmac-sha2-256", length_of(35004), kProtocolError,
       "Bad packet length 35004."},
      {"length 2^32-1", "none", "", length_of(0xFFFFFFFF), kProtocolError, "Bad packet length 4294967295."},
      {"length not whole blocks", "aes256-ctr", "hmac-sha1", length_of(20), kProtocolError,
       "Packet length 20 is not a multiple of the cipher's block."},
      {"padding under 4", "none", "", padding_of(3), kProtocolError, "Padding of 3 bytes is too short."},
      {"padding past the packet", "3des-cbc", "hmac-md5", padding_of(200), kProtocolError,
       "Padding of 200 bytes leaves no message in the packet."},
      {"padding filling the packet", "3des-cbc", "hmac-md5", padding_of(19), kProtocolError,
       "Padding of 19 bytes leaves no message in the packet."},
      {"bad MAC", "aes128-ctr", "hmac-sha2-256", bad_mac(), kMacError, "Corrupted MAC on input."},
      {"bad truncated MAC", "none", "hmac-sha1-96", bad_mac(), kMacError, "Corrupted MAC on input."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    connection.use_keys(c.cipher, c.mac);
    std::vector<uint8_t> bytes = connection.peer.packet(message(10), c.spoil);
    // Asks whether a length was set, not whether it is nonzero.
    if (c.spoil.length) bytes.resize(bytes.size() + 64, 0);  // enough for any length to be read
    connection.feed(bytes);
    EXPECT_TRUE(connection.transport.closed());
    EXPECT_EQ(connection.transport.close_reason(), c.text);
    EXPECT_TRUE(connection.received.empty());
    const auto sent = connection.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].mac_ok);
    // Type (1), reason (4) and the length of the text (4) come to 9 bytes, so the text starts at
    // offset 9.
    ASSERT_GE(sent[0].payload.size(), 9u);
    EXPECT_EQ(sent[0].payload[0], kMsgDisconnect);
    // The reason is big-endian in bytes 1 to 4; its low byte is enough for these small codes.
    EXPECT_EQ(sent[0].payload[4], c.reason);
    EXPECT_EQ(std::string(sent[0].payload.begin() + 9, sent[0].payload.begin() + 9 + c.text.size()), c.text);
    EXPECT_FALSE(connection.transport.send(message(1))) << "nothing is sent after the disconnect";
  }
}

// With blocks of 8 the shortest packet is 12 bytes long and the longest
// taken 34996; one of 35004 is refused.
TEST(Ssh2Packet, TheLengthBounds) {
  struct Case {
    size_t payload;
    uint32_t length;
    bool taken;
  };
  // 5 + 34991 leaves a remainder of 4 by 8, so 4 bytes of padding fill the block: 35000 bytes in
  // all, a length of 34996. A length of 35000 itself cannot occur, as 35004 is not a multiple of
  // 8.
  for (const Case& c : {Case{1, 12, true}, Case{34991, 34996, true}, Case{34999, 35004, false}}) {
    SCOPED_TRACE(c.length);
    Connection connection;
    const std::vector<uint8_t> packet = connection.peer.packet(message(c.payload));
    ASSERT_EQ(packet.size(), c.length + 4u);
    connection.feed(packet);
    EXPECT_EQ(connection.transport.closed(), !c.taken) << connection.transport.close_reason();
    EXPECT_EQ(connection.received.size(), c.taken ? 1u : 0u);
  }
}

// NEWKEYS and the first packet under the new keys in one read: the second
// packet must not be decrypted before the handler of the first took the keys.
TEST(Ssh2Packet, KeysTakeEffectFromTheNextPacketOn) {
  Connection c;
  c.transport.set_handler(kMsgNewKeys, [](Transport& transport, std::span<const uint8_t>) {
    ASSERT_TRUE(transport.set_input_keys(test::keys_for("aes128-ctr", "hmac-sha2-256", 1)));
  });
  // Built before the peer changes its keys, so NEWKEYS itself still goes out in the clear.
  std::vector<uint8_t> bytes = c.peer.packet({kMsgNewKeys});
  c.peer.set_output(test::keys_for("aes128-ctr", "hmac-sha2-256", 1));
  const std::vector<uint8_t> protected_packet = c.peer.packet(message(40));
  bytes.insert(bytes.end(), protected_packet.begin(), protected_packet.end());
  EXPECT_EQ(c.feed(bytes), bytes.size());
  ASSERT_FALSE(c.transport.closed()) << c.transport.close_reason();
  ASSERT_EQ(c.received.size(), 1u);
  EXPECT_EQ(c.received[0], message(40));
  // New keys do not restart the count: the second packet's MAC was made and checked with sequence
  // number 1.
  EXPECT_EQ(c.transport.input_sequence(), 2u);
}

// Without handlers the transport deals with these types itself: some are dropped, a disconnect
// closes, and an unknown type is answered with its sequence number.
TEST(Ssh2Packet, TransportMessagesWithoutAHandler) {
  Connection c;
  c.feed(c.peer.packet({kMsgIgnore, 0, 0, 0, 0}));
  c.feed(c.peer.packet({kMsgDebug, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  c.feed(c.peer.packet(message(5, 99)));
  ASSERT_FALSE(c.transport.closed());
  const auto sent = c.sent();
  ASSERT_EQ(sent.size(), 1u) << "ignore and debug pass, 99 is unimplemented";
  // The packet of type 99 was the third, and counting starts at 0, hence 2.
  EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{kMsgUnimplemented, 0, 0, 0, 2}));

  // Reason 11, a text of 3 bytes and an empty language tag.
  std::vector<uint8_t> disconnect = {kMsgDisconnect, 0, 0, 0, 11, 0, 0, 0, 3, 'b', 'y', 'e', 0, 0, 0, 0};
  c.feed(c.peer.packet(disconnect));
  EXPECT_TRUE(c.transport.closed());
  EXPECT_EQ(c.transport.close_reason(), "disconnected by the client: bye");
  EXPECT_TRUE(c.sent().empty()) << "the client's disconnect is not answered";
  const std::vector<uint8_t> more = c.peer.packet(message(5));
  EXPECT_EQ(c.feed(more), 0u) << "nothing is read after the close";
}

// Covers the refusals of send(): the wrong phase, an empty payload, one a byte too long, and a
// full output queue. A disconnect cuts its text instead of being refused.
TEST(Ssh2Packet, WhatTheServerSendsIsBounded) {
  Transport before("Acme_1.0.0");
  EXPECT_FALSE(before.send(message(1))) << "before the client's line";

  Connection c;
  EXPECT_FALSE(c.transport.send({}));
  EXPECT_FALSE(c.transport.send(message(kMaxOutgoingPayload + 1)));
  size_t queued = 0;
  while (c.transport.send(message(kMaxOutgoingPayload))) ++queued;
  EXPECT_GT(queued, 3u);
  // send() reckons with the largest possible padding and MAC before it queues, so the limit holds
  // whatever the packet really takes.
  EXPECT_LE(c.transport.pending_output().size(), kMaxPendingOutput);
  EXPECT_EQ(c.sent().size(), queued) << "each queued packet whole";
  EXPECT_TRUE(c.transport.send(message(kMaxOutgoingPayload))) << "room again once taken";
  EXPECT_EQ(c.sent().size(), 1u);

  c.transport.disconnect(kProtocolError, std::string(20000, 'n'));
  const auto last = c.sent();
  ASSERT_EQ(last.size(), 1u);
  // Type, reason, text length, the cut text, and the length of the empty language tag.
  EXPECT_EQ(last[0].payload.size(), 1 + 4 + 4 + kMaxDisconnectText + 4) << "the reason is cut";
}

TEST(Ssh2Packet, KeysOfTheWrongShapeAreRefusedAndTheFormerKept) {
  // keys_for() looks the names up in the tables, so a name they lack is put in afterwards.
  DirectionKeys unknown_cipher = test::keys_for("aes128-ctr", "hmac-sha1", 1);
  unknown_cipher.cipher = "aes128-gcm";
  DirectionKeys short_key = test::keys_for("aes256-ctr", "hmac-sha1", 1);
  short_key.key.pop_back();
  DirectionKeys short_iv = test::keys_for("3des-cbc", "hmac-sha1", 1);
  short_iv.iv.pop_back();
  DirectionKeys unknown_mac = test::keys_for("aes128-ctr", "hmac-sha1", 1);
  unknown_mac.mac = "umac-64";
  // HMAC itself works with a key of any length, so only a check against the table's length can
  // refuse this one.
  DirectionKeys short_mac_key = test::keys_for("aes128-ctr", "hmac-sha2-512", 1);
  short_mac_key.mac_key.resize(32);
  for (const DirectionKeys& keys : {unknown_cipher, short_key, short_iv, unknown_mac, short_mac_key}) {
    SCOPED_TRACE(keys.cipher + " " + keys.mac);
    Connection c;
    EXPECT_FALSE(c.transport.set_input_keys(keys));
    c.feed(c.peer.packet(message(5)));
    // The peer still sends in the clear, so the packet arrives only if the refused keys changed
    // nothing, not even the cipher when just the MAC was wrong.
    EXPECT_EQ(c.received.size(), 1u) << "still read without keys";
  }
}

// Whole strings are compared, so order counts too; a cipher or MAC added to the tables must be
// added here.
TEST(Ssh2Packet, TheTablesNameWhatTheKitHas) {
  EXPECT_EQ(supported_ciphers(), "none,aes128-ctr,aes192-ctr,aes256-ctr,3des-cbc,blowfish-cbc");
  EXPECT_EQ(supported_macs(), "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96");
}

}  // namespace
}  // namespace ssh2
