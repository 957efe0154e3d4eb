// The syslog hosts: the configuration file's keys, the "sysloghosts" table
// through the broker, its limits, and the rows of what the logger knows.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "logger_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/destination.h"
#include "sysLogger/sysloghosts.h"

namespace sysLogger::test {
namespace {

using cairn::cairn_SignalBuffer;

// Checks that the logger's map of destinations and the rows of the \"sysloghosts\" table agree,
// whichever side a host comes from: the configuration file, a request through the broker or a
// stored row replayed at start-up. The helpers turn a Host into tagged fields, send them to the
// broker and reduce the reply to a few comparable numbers. The tests then look up the destination
// in loggers to see what the request really did. Requests need the table to be registered, so they
// are made from inside in_logger.
constexpr uint32_t kHostTag = 256, kPortTag = 257, kSlotTag = 258, kFilterTag = 259, kFacilityTag = 260;
constexpr uint32_t kMessageTag = 2, kInvalidFieldTag = 9;

// An unset optional field is left out of the row altogether, which is how a request differs
// between not naming a field and giving it a value. The port has 32 bits so that values beyond
// 65535 can be sent.
struct Host {
  uint32_t address;
  uint32_t port;
  std::optional<int32_t> slot = std::nullopt;
  std::optional<int32_t> facility = std::nullopt;
  std::optional<std::string> profile = std::nullopt;
};

// Writes each tag directly before its value, in ascending tag order; the profile therefore comes
// before the facility, unlike in Host.
void put_host(cairn_SignalBuffer& b, const Host& h) {
  b.putTag(kHostTag);
  cairn::toSignal(h.address, b);
  b.putTag(kPortTag);
  cairn::toSignal(h.port, b);
  if (h.slot) {
    b.putTag(kSlotTag);
    cairn::toSignal(*h.slot, b);
  }
  if (h.profile) {
    uint8_t index[4];
    // The filter value is a 4-byte index followed by the name. The index is fixed at 7, the number
    // the tests later expect in filter_profile.
    ose::put32(index, 0, 7);
    b.putTag(kFilterTag);
    // The size counts the terminating zero, so the name arrives as a C string.
    b.put(4, index, uint32_t(h.profile->size() + 1), h.profile->c_str());
  }
  if (h.facility) {
    b.putTag(kFacilityTag);
    cairn::toSignal(*h.facility, b);
  }
}

cairn::test::Request row_request(ose::SIGSELECT op, uint32_t table, const Host& h) {
  cairn::test::Request r{};
  r.number = op;
  r.table = table;
  // Captures the host by value because the function is called after this one has returned.
  r.fill = [h](cairn_SignalBuffer& b) { put_host(b, h); };
  return r;
}

// The answer of a front end's request through the broker: result, message
// number and invalid field (0xFF when none).
struct Answer {
  // These defaults differ from what the tests expect of a real reply: 99 remains when no reply
  // came, 0xFF when the reply lacks that field.
  uint32_t result = 99;
  uint32_t message = 0xFF;
  uint32_t field = 0xFF;
};

bool operator==(const Answer& a, const Answer& b) {
  return a.result == b.result && a.message == b.message && a.field == b.field;
}

// Lets a failed comparison print the three numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << "{" << a.result << " message " << a.message << " field " << a.field << "}";
}

class Hosts : public LoggerTest {
 protected:
  // Sends one row request and waits for the reply. The table's id is read without a null check, so
  // the logger must have registered the table first.
  Answer request(ose::SIGSELECT op, const Host& h) {
    cairn::cairn_Signal_t* sig =
        cairn::test::ask_rows(broker.pid(), row_request(op, broker.table("sysloghosts")->id, h));
    Answer a;
    if (!sig) return a;
    a.result = ose::get32(sig, cairn::kResult);
    uint32_t v = 0;
    // Each tag is searched through a buffer of its own over the same signal, so the second search
    // does not depend on where the first stopped.
    cairn_SignalBuffer message(sig, false);
    if (message.seek(kMessageTag) && message.get32(&v)) a.message = v;
    cairn_SignalBuffer field(sig, false);
    if (field.seek(kInvalidFieldTag) && field.get32(&v)) a.field = v;
    cairn::cairn_free_buf(&sig);
    return a;
  }

  // The stored row of a host: its fields by tag, or empty.
  std::map<uint32_t, uint32_t> stored(uint32_t address, uint32_t port) {
    // A read needs just the key of the row, address and port; the optional fields stay unset.
    cairn::cairn_Signal_t* sig = cairn::test::ask_rows(
        broker.pid(), row_request(cairn::CAIRN_GET, broker.table("sysloghosts")->id, {address, port}));
    std::map<uint32_t, uint32_t> fields;
    if (!sig) return fields;
    if (ose::get32(sig, cairn::kResult) == 0) {
      for (uint32_t tag : {kHostTag, kPortTag, kSlotTag}) {
        cairn_SignalBuffer b(sig, false);
        uint32_t v = 0;
        if (b.seek(tag) && b.get32(&v)) fields[tag] = v;
      }
      cairn_SignalBuffer b(sig, false);
      // Records whether a filter is present, as 1 or 0, and not its value. Because this entry is
      // made for every row found, an empty map means that there is no such row.
      fields[kFilterTag] = b.seek(kFilterTag);
    }
    cairn::cairn_free_buf(&sig);
    return fields;
  }

  // Builds a host's row as the broker stores it: the tagged fields alone, without the signal
  // header. The bytes are copied out before the signal is freed.
  static std::vector<uint8_t> row(const Host& h) {
    cairn_SignalBuffer b;
    put_host(b, h);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
    cairn::cairn_free_buf(&sig);
    return area;
  }

  // Looks a destination up by its key without adding one. The pointer stays valid only as long as
  // the entry is in loggers.
  static SysLoggerDestination* host(uint32_t address, uint32_t port) {
    auto it = loggers.find({address, port});
    return it != loggers.end() ? it->second : nullptr;
  }
};

TEST_F(Hosts, TheConfigurationKeysAreReadUntilTheFirstThatIsMissing) {
  // The three numbers before the colon fill one byte each of the address filter: \"0 1 2\" gives
  // 0x00000102 and \"3 0 0\" gives 0x00030000. A first number of -1 stands for every card. After
  // the colon come address, port, facility, profile name and profile number, and the last three
  // may be missing.
  configure(
      "SYSLOG_HOST_0 \"-1 0 0: 10.1.2.4 514 136 myprof 7\"\n"
      "SYSLOG_HOST_1 \"3 0 0: 10.1.2.5 515\"\n"
      "SYSLOG_HOST_2 \"0 1 2: 266.1.1.1 9\"\n"
      "SYSLOG_HOST_3 \"0 0 0: 127.0.0.1 0 8\"\n"
      "SYSLOG_HOST_4 \"garbage\"\n"
      "SYSLOG_HOST_6 \"0 0 0: 10.6.6.6 6\"\n");
  in_logger([] {
    // Keys 0 to 4 give five destinations, the console being one of them; the other three are the
    // logger's own logs.
    ASSERT_EQ(loggers.size(), 5u + 3) << "the hosts, the console, the RAM log, the log file and the box log";
    const SysLoggerDestination* every = host(0x0A010204, 514);
    ASSERT_NE(every, nullptr);
    EXPECT_EQ(every->address_filter, 0x01FF0000u) << "slot -1: every card";
    EXPECT_EQ(every->facility, 136u);
    EXPECT_STREQ(every->filter_profile_name, "myprof");
    EXPECT_EQ(every->filter_profile, 7);
    const SysLoggerDestination* slot3 = host(0x0A010205, 515);
    ASSERT_NE(slot3, nullptr);
    EXPECT_EQ(slot3->address_filter, 0x00030000u);
    EXPECT_EQ(slot3->facility, 128u) << "the defaults of the missing fields";
    EXPECT_STREQ(slot3->filter_profile_name, "");
    EXPECT_EQ(slot3->filter_profile, -1) << "no profile: no events";
    const SysLoggerDestination* modulo = host(0x0A010101, 9);
    ASSERT_NE(modulo, nullptr) << "each address byte modulo 256";
    EXPECT_EQ(modulo->address_filter, 0x00000102u);
    SysLoggerDestination* console = host(0, kConsoleKey);
    ASSERT_NE(console, nullptr) << "127.0.0.1 is the console";
    EXPECT_EQ(console->facility, 8u);
    EXPECT_TRUE(console->filter_checks(SyslogMessage())) << "the console follows no profile";
    const SysLoggerDestination* garbage = host(0, 0);
    ASSERT_NE(garbage, nullptr) << "a value that does not parse still makes a destination";
    EXPECT_EQ(garbage->filter_profile, -1);
    EXPECT_EQ(host(0x0A060606, 6), nullptr) << "key 5 is missing";
  });
}

TEST_F(Hosts, TheTableTakesFifteenHostsAndRefusesTheConsolesAddress) {
  in_logger([this] {
    // Field 0 is the address. The refusal comes while the table still has room, so it is not a
    // matter of the limit.
    EXPECT_EQ(request(cairn::CAIRN_CREATE, {0x7F000001, 514}), (Answer{35, 3, 0}));
    for (uint32_t i = 1; i <= 15; ++i)
      ASSERT_EQ(request(cairn::CAIRN_CREATE, {0x0A000000 + i, 514}), (Answer{0, 0xFF, 0xFF})) << i;
    EXPECT_EQ(request(cairn::CAIRN_CREATE, {0x0A000010, 514}), (Answer{35, 1, 0}));
    EXPECT_EQ(host(0x0A000010, 514), nullptr);
    EXPECT_EQ(request(cairn::CAIRN_DELETE, {0x0A000001, 514}).result, 0u);
    EXPECT_EQ(host(0x0A000001, 514), nullptr);
    EXPECT_EQ(request(cairn::CAIRN_CREATE, {0x0A000010, 514}).result, 0u) << "a removal frees a place";
    const SysLoggerDestination* made = host(0x0A000010, 514);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->address_filter, 0x01FF0000u) << "no slot: every card";
    EXPECT_EQ(made->facility, 128u);
    EXPECT_EQ(made->filter_profile, -1);
  });
}

TEST_F(Hosts, APortOutsideOneTo65535IsRefusedAndADeleteRemovesOnlyItsOwnDestination) {
  configure("SYSLOG_HOST_0 \"0 0 0: 127.0.0.1 0 8\"\n");
  in_logger([this] {
    ASSERT_NE(host(0, kConsoleKey), nullptr);
    // The map already holds the console and the logger's own logs, so the test compares against
    // this count and not against zero.
    const size_t before = loggers.size();
    // Cut to 16 bits, 0x10202 would become 514 and 0xFFFFFFFF would become 65535, both valid
    // ports, so the check has to see the full value.
    for (uint32_t port : {0u, 65536u, 0x10202u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(port);
      EXPECT_EQ(request(cairn::CAIRN_CREATE, {0x0A000001, port}), (Answer{35, 0xFF, 1})) << "the port flagged";
      EXPECT_EQ(request(cairn::CAIRN_MODIFY, {0x0A000001, port}), (Answer{35, 0xFF, 1}));
      EXPECT_EQ(loggers.size(), before) << "no destination made";
    }
    // Both ends of the range are accepted, which adds the two destinations counted below.
    for (uint32_t port : {1u, 65535u}) EXPECT_EQ(request(cairn::CAIRN_CREATE, {0x0A000001, port}).result, 0u) << port;
    EXPECT_EQ(loggers.size(), before + 2);
    request(cairn::CAIRN_DELETE, {0x0A000001, 65536});
    // Calls the removal directly, past the broker's checks, with the console's key as the port of
    // another address. The console must survive, as must the two hosts made above.
    sysLoggerDeleteLoghost(0x0A000002, kConsoleKey);
    EXPECT_NE(host(0, kConsoleKey), nullptr) << "a host's port of 65536 never names the console";
    EXPECT_EQ(loggers.size(), before + 2);
  });
}

TEST_F(Hosts, AModificationChangesOnlyTheFieldsItCarries) {
  in_logger([this] {
    ASSERT_EQ(request(cairn::CAIRN_CREATE, {0x0A000001, 514, 3, 24, "errors"}).result, 0u);
    // The pointer is kept across the modifications, so the checks below also require that they
    // change this destination in place.
    const SysLoggerDestination* d = host(0x0A000001, 514);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->address_filter, 0x00030000u);
    EXPECT_EQ(d->filter_profile, 7);
    // Carries a facility but neither slot nor profile, so those two must keep the values given at
    // creation.
    EXPECT_EQ(request(cairn::CAIRN_MODIFY, {0x0A000001, 514, std::nullopt, 40}).result, 0u);
    EXPECT_EQ(d->facility, 40u);
    EXPECT_EQ(d->address_filter, 0x00030000u);
    EXPECT_STREQ(d->filter_profile_name, "errors");
    // -1 turns the single card 3 into every card, as it does in the configuration file.
    EXPECT_EQ(request(cairn::CAIRN_MODIFY, {0x0A000001, 514, -1}).result, 0u);
    EXPECT_EQ(d->address_filter, 0x01FF0000u);
  });
}

TEST_F(Hosts, AfterTheReplayTheTableShowsWhatTheLoggerKnows) {
  configure(
      "SYSLOG_HOST_0 \"0 0 0: 127.0.0.1 0 128\"\n"
      "SYSLOG_HOST_1 \"-1 0 0: 10.1.1.1 514 128 p 3\"\n");
  LoggerOptions options;
  // The row is stored before the logger starts, so it can reach the logger only through the
  // replay.
  options.before_start = [this](ose::PROCESS) { broker.store("sysloghosts", row({0x0A020202, 600, 255, 16})); };
  in_logger(
      [this] {
        const SysLoggerDestination* replayed = host(0x0A020202, 600);
        ASSERT_NE(replayed, nullptr) << "a stored row is replayed into a destination";
        EXPECT_EQ(replayed->address_filter >> 24, 1u) << "slot 255, as the table shows every card, is every card";
        EXPECT_EQ(replayed->facility, 16u);

        // The table shows the console under an address and port that differ from its key in
        // loggers.
        std::map<uint32_t, uint32_t> console = stored(0x7F000001, 1);
        ASSERT_FALSE(console.empty()) << "the console as 127.0.0.1, port 1";
        EXPECT_EQ(console[kSlotTag], 0u) << "the card of the configuration entry";
        EXPECT_EQ(console[kFilterTag], 0u) << "without a profile name, no filter";
        std::map<uint32_t, uint32_t> file_host = stored(0x0A010101, 514);
        ASSERT_FALSE(file_host.empty()) << "a host of the configuration file";
        // The file's -1 appears in the table as 255.
        EXPECT_EQ(file_host[kSlotTag], 255u);
        EXPECT_EQ(file_host[kFilterTag], 1u);

        EXPECT_EQ(request(cairn::CAIRN_DELETE, {0x7F000001, 1}).result, 0u);
        EXPECT_NE(host(0, kConsoleKey), nullptr) << "deleting the console's row leaves the console";
        EXPECT_EQ(request(cairn::CAIRN_DELETE, {0x0A010101, 514}).result, 0u);
        // These 14 and the replayed row make 15, the limit. If the two rows deleted above had been
        // counted, or had lowered the count, the next creation would not be the first to fail.
        for (uint32_t i = 1; i <= 14; ++i)
          ASSERT_EQ(request(cairn::CAIRN_CREATE, {0x0A000000 + i, 514}).result, 0u) << i;
        EXPECT_EQ(request(cairn::CAIRN_CREATE, {0x0A000020, 514}).result, 35u)
            << "the replayed row counts; the rows of what the logger knew do not, neither when deleted";
      },
      options);
}

}  // namespace
}  // namespace sysLogger::test
