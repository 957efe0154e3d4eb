// The NTP manager of a card against a service played by the test.

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/ntp_manager.h"
#include "oselib/ntp/ntp_signals.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose::test;
using namespace ntpk;

NtpConfig config() {
  NtpConfig c;
  NtpServer ip;
  ip.address = 0x0A000001;
  ip.key = 3;
  ip.prefer = ip.burst = true;
  ip.minpoll = 4;
  ip.maxpoll = 6;
  NtpServer lnh;
  lnh.path = "box_1/tq_ntp";
  c.servers = {ip, lnh};
  c.keys = {{3, "secret"}};
  c.local_clock = 5;
  c.parameters = 0x41;
  c.drift = 0.25e-3;
  c.drift_interval = 60;
  c.rtc_interval = 0;
  c.enabled = false;
  return c;
}

// The signal carries a double as its 64-bit pattern, so the bits are copied and not converted as a
// number.
double double_at(ose::SIGNAL* sig, size_t off) {
  const uint64_t bits = ose::get64(sig, off);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The card's service: a process "tq_ntp" that hands the test what it gets.
ose::PROCESS fake_service() {
  // Taken before the spawn: inside the lambda, current_process() would name the new process
  // itself.
  const ose::PROCESS test = ose::current_process();
  return spawn("tq_ntp", 20, [test] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      // Passes the signal on under its original sender, so the test still sees the manager as the
      // sender.
      ose::send_w_s(&sig, ose::sender(&sig), test);
    }
  });
}

// The selection holds a count and then the numbers, so signals with other numbers stay queued.
// Null after the timeout, which is why callers assert before reading.
ose::SIGNAL* next(ose::SIGSELECT number) {
  const ose::SIGSELECT selection[] = {1, number};
  return ose::receive_w_tmo(1000, selection);
}

// A signal of the service to the manager.
void from_service(ose::PROCESS service, ose::PROCESS manager, ose::SIGSELECT number, ose::OSBUFSIZE size,
                  const std::function<void(ose::SIGNAL*)>& fill = {}) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  // The first 4 bytes hold the signal number and must stay; the rest is zeroed so that fields a
  // test leaves out read as 0. The size must be at least 4, or the subtraction wraps.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  if (fill) fill(sig);
  ose::send_w_s(&sig, service, manager);
}

TEST(NtpManager, StartsEachServiceConfiguresItWhenAskedAndLogsWhatItReports) {
  in_kernel([] {
    std::vector<std::string> lines;
    NtpManagerHooks hooks;
    hooks.log = [&](const std::string& line) { lines.push_back(line); };
    const ose::PROCESS manager = start_ntp_manager("box", 0, config(), hooks);
    ose::PROCESS service = fake_service();

    ose::SIGNAL* start = next(NTP_START_REQUEST);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(ose::sender(&start), manager);
    EXPECT_DOUBLE_EQ(double_at(start, kStartDrift), 0.25e-3);
    EXPECT_EQ(ose::get32(start, kStartDriftInterval), 60u);
    EXPECT_EQ(ose::get32(start, kStartManager), manager);
    EXPECT_EQ(ose::get32(start, kStartUseNameServer), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(start) + kStartName, "box_0/tq_ntp");
    ose::free_buf(&start);

    from_service(service, manager, NTP_REQUEST_CONFIG, 8);
    ose::SIGNAL* global = next(NTP_GLOBAL_CONFIG_REQUEST);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(ose::get32(global, kConfigOperation), kConfigOperationSet);
    const uint32_t words[] = {2, 3, 0x13, 900, 10, 15, 60, 5, 1, 10, 0};
    for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(ose::get32(global, kConfigWords + 4 * i), words[i]) << i;
    ose::free_buf(&global);
    ose::SIGNAL* parameters = next(NTP_SET_PARAMETERS_REQUEST);
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(ose::get32(parameters, kParameters), 0x41u);
    ose::free_buf(&parameters);
    ose::SIGNAL* keys = next(NTP_AUTH_KEYS_REQUEST);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(ose::get32(keys, kKeyCount), 1u);
    EXPECT_EQ(ose::get32(keys, kKeys), 3u);
    // Each key's text follows its 4-byte number.
    EXPECT_STREQ(reinterpret_cast<char*>(keys) + kKeys + 4, "secret");
    ose::free_buf(&keys);
    ose::SIGNAL* local = next(NTP_ADD_LOCAL_CLOCK_REQUEST);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(ose::get8(local, kLocalStratum), 5);
    ose::free_buf(&local);
    ose::SIGNAL* ip = next(NTP_ADD_IP_SERVER_REQUEST);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ose::get32(ip, kIpAddress), 0x0A000001u);
    EXPECT_EQ(ose::get32(ip, kIpKey), 3u);
    EXPECT_EQ(ose::get32(ip, kIpPrefer), 1u);
    EXPECT_EQ(ose::get32(ip, kIpBurst), 1u);
    EXPECT_EQ(ose::get8(ip, kIpMinPoll), 4);
    EXPECT_EQ(ose::get8(ip, kIpMaxPoll), 6);
    EXPECT_EQ(ose::get8(ip, kIpVersion), 4);
    // Refused: the reply is the request's buffer, renumbered.
    ose::put32(ip, 0, NTP_ADD_IP_SERVER_REQUEST + 1);
    // The status takes the word after the signal number; the manager logs it in hex, as 0xa002
    // below.
    ose::put32(ip, 4, NTP_BAD_KEY);
    ose::send_w_s(&ip, service, manager);
    // The refusal of the first server does not keep the second from being requested.
    ose::SIGNAL* lnh = next(NTP_ADD_LNH_SERVER_REQUEST);
    ASSERT_NE(lnh, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(lnh) + kLnhPath, "box_1/tq_ntp");
    // The configuration sets no poll interval for this server, so 6 is the default and not a value
    // from config().
    EXPECT_EQ(ose::get8(lnh, kLnhMinPoll), 6);
    ose::free_buf(&lnh);

    from_service(service, manager, NTP_NOTIFY, 30, [](ose::SIGNAL* s) {
      ose::put32(s, kNotifyCode, NTP_NOTIFY_CLOCK_SET);
      std::strcpy(reinterpret_cast<char*>(s) + kNotifyText, "old->new");
    });
    from_service(service, manager, NTP_NOTIFY, 12, [](ose::SIGNAL* s) { ose::put32(s, kNotifyCode, 3); });
    // The letters run to the signal's last byte, so the manager has to bound the text by the
    // signal's size; it logs just "abcd".
    from_service(service, manager, NTP_NOTIFY, 12, [](ose::SIGNAL* s) {
      ose::put32(s, kNotifyCode, 5);
      std::memcpy(reinterpret_cast<char*>(s) + kNotifyText, "abcd", 4);  // not terminated
    });
    from_service(service, manager, NTP_NEW_DRIFT, 32, [](ose::SIGNAL* s) {
      const double drift = 1.5e-6, offset = -0.001;
      uint64_t d, o;
      std::memcpy(&d, &drift, 8);
      std::memcpy(&o, &offset, 8);
      ose::put64(s, 8, d);
      ose::put64(s, 16, o);
      ose::put32(s, 24, 1000015000);
    });
    // Too short for the fields that the previous signal carried up to byte 28, so it is logged as
    // short and its values are not read.
    from_service(service, manager, NTP_NEW_DRIFT, 12);
    send_new(NTP_NOTIFY, manager, 12);  // not from the service
    // Lets the manager work through its queue before the lines are compared.
    ose::delay(10);
    const std::vector<std::string> expected = {
        "NTP_ADD_IP_SERVER_REQUEST 10.0.0.1 refused: 0xa002",
        "NTP_NOTIFY 1 old->new",
        "NTP_NOTIFY 3",
        "NTP_NOTIFY 5 abcd",
        "NTP_NEW_DRIFT drift 0.000001500 offset -0.001000 scale 1000015000",
        "a short signal 0x855c of 12 bytes, ignored",
        "signal 0x855d from 0x" +
            [] {
              char t[16];
              std::snprintf(t, sizeof t, "%x", ose::current_process());
              return std::string(t);
            }() +
            ", not the service, ignored",
    };
    // Comparing the whole vector checks the order and also that nothing else was logged.
    EXPECT_EQ(lines, expected);

    // The service ends; the next one is started again.
    ose::kill_proc(service);
    service = fake_service();
    start = next(NTP_START_REQUEST);
    ASSERT_NE(start, nullptr);
    ose::free_buf(&start);
    // No delay is needed here: the new start request has arrived, and the end of the old service
    // was logged before it.
    EXPECT_EQ(lines.back(), "tq_ntp ended");
  });
}

}  // namespace
}  // namespace appmgr::test
