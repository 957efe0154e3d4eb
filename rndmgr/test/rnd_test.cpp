// The random-number service in a module of the test, on a card with its
// device server: requests and their answers, a platform without the
// generator, what it refuses, its client, its shell command, and the bytes
// judged by Debian's rngtest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "loadmod/lmdef.h"
#include "loadmod/vazi/vazi.h"
#include "module_fixture.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "rndmgr/rnd.h"
#include "runtime_fixture.h"
#include "utils/platinfo.h"

namespace rndmgr::test {
namespace {

using namespace ose::test;
using loadmod::test::EventSink;

// Runs each test's body against a freshly loaded service: in_service starts the device server,
// loads the module, opens the event sink and starts the process before it calls the body. Tests
// then send raw requests with ask_bytes, go through the client library or run the shell command,
// and check the events raised on the way. The sink and the service's process id are set up by
// in_service, so they are to be used only within the body. The platform type passed in decides
// whether a generator is there.
constexpr uint32_t kRndAt = loadmod::VAZI_ANCHOR_ADDRESS + 0x90;
// The load entry in in_service repeats the address, name, version and 870400 given here; keep the
// two alike.
VAZI_POCDEF(rnd_main, kRndAt, "rndmgr", "1.0", 0, rndmgr::rnd_main, 20480, 20, 0, 870400, rndmgr::rnd_buffer_sizes,
            262144, 0, nullptr);

// The upper 16 bits of the service's event ids: 0x640004 >> 16 is 0x64.
constexpr uint32_t kRndModule = 0x64;
constexpr uint32_t kNoRngEvent = 0x640004;
constexpr uint32_t kStrayEvent = 0x640002;
constexpr uint32_t kWithoutGenerator = 1;  // a platform type without feature 2

class Service : public evtMgr::test::ModuleTest {
 protected:
  // Runs `body` with the service started on a platform of `platform`.
  void in_service(const std::function<void()>& body, uint32_t platform = 5) {
    run(
        [&] {
          appmgr::start_ddal();
          load({{"rnd_main", kRndAt, "rndmgr", "1.0", 870400}});
          // Opened before the service starts, so that events from its start-up are caught too.
          sink = std::make_unique<EventSink>();
          service = start("rndmgr");
          // A fatal assertion leaves only this lambda, which is enough to skip the body when the
          // service did not start.
          ASSERT_NE(service, 0u);
          // Gives the service time to register its name and reach its receive loop.
          ose::delay(10);
          body();
          // Released while the run is still going on; the fixture's destructor comes only after
          // run has returned.
          sink.reset();
        },
        platform);
  }

  // The answer of the service to a request of `size` bytes for `count`.
  ose::SIGNAL* ask_bytes(uint32_t count, ose::OSBUFSIZE size = kRequestBytes) {
    // Returns null when no answer comes within a second. A request below the full size keeps the
    // zeros ask() put behind its number.
    return ask(service, utils::RND_REQUEST, size, utils::RND_REPLY, [&](ose::SIGNAL* s) {
      if (size >= kRequestBytes) {
        ose::put32(s, kOffTag, 0x7A6);
        ose::put32(s, kOffCount, count);
      }
    });
  }

  // The ids of the service's events raised until none comes for a second.
  std::vector<uint32_t> events() {
    std::vector<uint32_t> ids;
    // An id of 0 ends the loop. Events of other modules are dropped, and those read are used up,
    // so a second call reports only newer ones.
    for (uint32_t id; (id = sink->next().id) != 0;)
      if ((id >> 16) == kRndModule) ids.push_back(id);
    return ids;
  }

  std::unique_ptr<EventSink> sink;
  ose::PROCESS service = 0;
};

TEST_F(Service, ThirteenBytesAreReadAsSixteenAndDeliveredAsThirteen) {
  in_service([this] {
    // The device's direct control, watched: what length it is asked for.
    std::vector<uint32_t> lengths;
    // Takes the place of the direct control and passes each call on to the device, so the read
    // still yields real data. The words hold the request, the device's id and then the arguments
    // of the ioctl: w[2] is the address, w[3] the length.
    ose::bios_install(
        "rootbios", [&](ose::OSADDRESS, ose::OSADDRESS words, ose::OSADDRESS, ose::OSADDRESS) -> ose::OSADDRESS {
          const auto* w = reinterpret_cast<const uint32_t*>(words);
          lengths.push_back(w[3]);
          uint32_t answer = 0;
          return board::device_by_id(w[1])->direct(w[0], w + 2, &answer) ? answer : appmgr::DDAL_ERR_NOT_FOUND;
        });
    ose::SIGNAL* reply = ask_bytes(13);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), 24u + 13);
    EXPECT_EQ(ose::get32(reply, kOffVersion), 1u);
    EXPECT_EQ(ose::get32(reply, kOffTag), 0x7A6u);
    EXPECT_EQ(ose::get32(reply, kOffResult), uint32_t(RND_OK));
    EXPECT_EQ(ose::get32(reply, kOffDelivered), 13u);
    ose::free_buf(&reply);
    // A single entry also shows that one request causes one read; 13 is rounded up to 16.
    EXPECT_EQ(lengths, std::vector<uint32_t>{16}) << "the device is read in multiples of 8";
    EXPECT_EQ(events(), std::vector<uint32_t>{});
  });
}

TEST_F(Service, WithoutTheGeneratorEveryRequestAnswersThePlatformError) {
  in_service(
      [this] {
        // Asked twice to show that the service outlives the failure and checks the platform anew,
        // with one event for each request.
        for (int i = 0; i < 2; ++i) {
          ose::SIGNAL* reply = ask_bytes(32);
          ASSERT_NE(reply, nullptr);
          EXPECT_EQ(ose::get32(reply, kOffResult), uint32_t(RND_PLATFORM_ERROR));
          EXPECT_EQ(ose::get32(reply, kOffDelivered), 0u);
          ose::free_buf(&reply);
        }
        EXPECT_EQ(events(), (std::vector<uint32_t>{kNoRngEvent, kNoRngEvent}));
      },
      kWithoutGenerator);
}

TEST_F(Service, CountsTheLargestBufferCannotCarryAnswerNoMemory) {
  in_service([this] {
    struct Case {
      uint32_t count;
      uint32_t result;
      ose::OSBUFSIZE size;
    };
    // kMaxCount is 8168, which with the 24 header bytes fills 8192 exactly; one more is refused
    // with a bare header. 0xFFFFFFFF would wrap to a size of 23 if the header were added before
    // the check. A count of 0 succeeds without bytes.
    const Case cases[] = {
        {kMaxCount, RND_OK, 8192},
        {kMaxCount + 1, RND_NO_MEM, 24},
        {0xFFFFFFFF, RND_NO_MEM, 24},
        {0, RND_OK, 24},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* reply = ask_bytes(c.count);
      ASSERT_NE(reply, nullptr) << c.count;
      EXPECT_EQ(ose::get32(reply, kOffResult), c.result) << c.count;
      EXPECT_EQ(ose::get32(reply, kOffDelivered), c.result == RND_OK ? c.count : 0) << c.count;
      EXPECT_EQ(ose::sigsize(&reply), c.size) << c.count;
      ose::free_buf(&reply);
    }
  });
}

TEST_F(Service, ASignalWithoutTheRequestsLayoutIsReportedAndTheServiceGoesOn) {
  in_service([this] {
    // The service takes it for a stray signal and sends nothing, so ask gives up after its second.
    EXPECT_EQ(ask_bytes(32, 20), nullptr) << "a request shorter than 24 bytes";
    send_new(0x4D7F, service);
    ose::delay(10);
    // One event for the short request and one for the unknown number.
    EXPECT_EQ(events(), (std::vector<uint32_t>{kStrayEvent, kStrayEvent}));
    ose::SIGNAL* reply = ask_bytes(32);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, kOffResult), uint32_t(RND_OK));
    ose::free_buf(&reply);
  });
}

TEST_F(Service, ThePlatformLibrarysClientGetsItsBytes) {
  in_service([this] {
    std::string names;
    // A match at position 0 requires the service's name to be the first that its process holds.
    for (const auto& h : registry.holders)
      if (h.pid == service) names += h.name + " ";
    EXPECT_EQ(names.find(kRandomService), 0u) << "the service publishes its name: " << names;
    // Zeroed so that bytes the client failed to fill count as zeros below.
    uint8_t bytes[64] = {};
    ASSERT_EQ(utils::platGetRandom(service, sizeof bytes, bytes), 1);
    int zeros = 0;
    for (uint8_t b : bytes) zeros += b == 0;
    // Random data has on average 64 / 256 = 0.25 zero bytes here, so eight or more would point to
    // bytes that were not filled.
    EXPECT_LT(zeros, 8) << "64 bytes of the generator";
  });
}

// Splits at newlines and drops whatever follows the last one: "\n a\n" gives an empty line and "
// a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST_F(Service, TheShellCommandPrintsEightBytesALine) {
  in_service([this] {
    // Starts at a value the command does not return, so the check shows that the result was really
    // set.
    int result = -1;
    std::string printed = run_command({"rndmgr_get", "0x20"}, service, &result);
    std::vector<std::string> lines = lines_of(printed);
    EXPECT_EQ(result, 0) << printed;
    // 0x20 is 32 bytes: the empty line at the start and four lines of eight, each byte taking
    // three characters, 24 a line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    for (size_t i = 1; i < 5; ++i) {
      EXPECT_EQ(lines[i].size(), 24u) << lines[i];
      EXPECT_EQ(lines[i][0], ' ') << lines[i];
    }
    std::string usage = run_command({"rndmgr_get"}, service, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(usage.find("Normal usage: rndmgr_get <numbytes [range 32-256]>\n"
                         "With no user information, will retrieve a default of 32 bytes\n\n"),
              0u)
        << usage;
    // Two lines of usage, the empty one and four of bytes, as the default is 32.
    EXPECT_EQ(lines_of(usage).size(), 7u);
  });
}

TEST_F(Service, TheShellCommandRefusesWhatIsNoCountOfItsRange) {
  in_service([this] {
    struct Case {
      std::string argument;
      std::string printed;
    };
    // The values just outside the range at both ends, a negative number that wraps, and trailing
    // text, which is reported before the range is looked at although 12 is too small as well.
    const Case cases[] = {
        {"31", "Error: invalid byte request (31)\nrndmgr_get <numbytes [range 32-256]>\n"},
        {"257", "Error: invalid byte request (257)\nrndmgr_get <numbytes [range 32-256]>\n"},
        {"-1", "Error: invalid byte request (-1)\nrndmgr_get <numbytes [range 32-256]>\n"},
        {"12ab", "Invalid argument `ab'\nUsage: rndmgr_get <numbytes [range 32-256]>\n"},
    };
    for (const Case& c : cases) {
      int result = 0;
      EXPECT_EQ(run_command({"rndmgr_get", c.argument}, service, &result), c.printed) << c.argument;
      EXPECT_EQ(result, 20) << c.argument;
    }
  });
}

TEST_F(Service, TheShellCommandReportsAFailedRead) {
  in_service(
      [this] {
        // The command reads in its own process, so this covers the path that sends no request to
        // the service.
        int result = 0;
        EXPECT_EQ(run_command({"rndmgr_get", "32"}, service, &result),
                  "Error: random call failed with RND_PLATFORM_ERROR\n");
        EXPECT_EQ(result, 20);
      },
      kWithoutGenerator);
}

// FIPS 140-2 tests of 2,500,000 bits drawn through the service: a sound
// source fails about one block of 20,000 bits in a thousand.
TEST_F(Service, RngtestPassesTheBytesOfTheService) {
  if (std::system("command -v rngtest >/dev/null 2>&1") != 0) GTEST_SKIP() << "rngtest (rng-tools5) is not installed";
  in_service([this] {
    // 125 blocks of 20,000 bits are 312,500 bytes, and the 4 for the start make 312,504.
    constexpr size_t kBytes = 2500000 / 8 + 4;  // rngtest takes the first 32 bits to start
    // Below the 8168 bytes a reply can carry; the loop makes 40 requests, the last for 504 bytes.
    constexpr uint32_t kChunk = 8000;
    std::vector<uint8_t> bytes(kBytes);
    for (size_t at = 0; at < kBytes; at += kChunk) {
      uint32_t n = uint32_t(std::min<size_t>(kChunk, kBytes - at));
      ASSERT_EQ(utils::platGetRandom(service, n, bytes.data() + at), 1) << at;
    }
    std::string input = root.path() + "/rng.bin", report = root.path() + "/rngtest.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // rngtest reads it.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(kBytes));
    std::string command = "rngtest -c 125 < " + input + " > " + report + " 2>&1";
    // The exit status is dropped because a few failed blocks are allowed; the counts in the report
    // decide.
    ose::blocking([&] { (void)std::system(command.c_str()); });
    std::ifstream in(report);
    std::string text(std::istreambuf_iterator<char>(in), {});
    size_t successes = text.find("FIPS 140-2 successes: ");
    size_t failures = text.find("FIPS 140-2 failures: ");
    ASSERT_NE(successes, std::string::npos) << text;
    ASSERT_NE(failures, std::string::npos) << text;
    // 22 and 21 are the lengths of the two labels searched for above, so atoi starts at the
    // number.
    int passed = std::atoi(text.c_str() + successes + 22);
    int failed = std::atoi(text.c_str() + failures + 21);
    // Makes sure that every block was judged, so that a run cut short does not pass for having few
    // failures.
    EXPECT_EQ(passed + failed, 125) << text;
    // At one failure in a thousand, 125 blocks give 0.125 on average; two leave room for chance.
    EXPECT_LE(failed, 2) << text;
  });
}

}  // namespace
}  // namespace rndmgr::test
