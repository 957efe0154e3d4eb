// The data path started again under traffic: an HTTP and an HTTPS service
// of the running box (tls_box.h) carry wrk's kept-alive load when the
// slice card's fast path module (conduit) or its control point's module
// (helm, which holds the complex's TTE) is killed; the box starts it again,
// the subscriber manager and corral configure the slice again, and curl
// through each service is answered again within kServedAgain of the kill.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tls_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kServedAgain = 5s;
constexpr int kWrkSeconds = 8;

class DataPathRestartBox : public HttpsBox {
 protected:
  void SetUp() override {
    if (!duza::box_test::has("wrk")) GTEST_SKIP() << "wrk is not installed";
    HttpsBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(serve(https()));
    ASSERT_NO_FATAL_FAILURE(
        rows(duza::box_test::cat("create CORRAL 0=plain|1=HTTP|2=h1:default|3=", dotted(kVip), "|5=TCP|6=80|7=qp1\n")));
    ASSERT_TRUE(eventually([&] { return answered(false); }, 60)) << why();
    wrkTls_ = writeWrkTlsConfig();
  }

  std::string url(bool tls) const { return (tls ? "https://" : "http://") + dotted(kVip) + "/"; }

  // Whether one curl request through the HTTPS (`tls`) or the HTTP service
  // is answered by a back end within a second.
  bool answered(bool tls) {
    std::vector<std::string> argv = {"curl", "-sS", "-m", "1"};
    if (tls) argv.insert(argv.end(), clientOptions_.begin(), clientOptions_.end());
    argv.push_back(url(tls));
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    const std::string answer = output_of(command);
    std::lock_guard<std::mutex> held(answersLock_);
    lastAnswer_[tls] = answer;
    return answer.rfind("back end ", 0) == 0;
  }
  std::string lastAnswer(bool tls) {
    std::lock_guard<std::mutex> held(answersLock_);
    return lastAnswer_[tls];
  }

  // wrk's kept-alive run of kWrkSeconds through the HTTPS (`tls`) or the
  // HTTP service: its output.
  std::string wrk(bool tls) {
    const std::vector<std::string> argv = {"env", "OPENSSL_CONF=" + wrkTls_,         "wrk",   "-c", "32", "-t", "2",
                                           "-d",  std::to_string(kWrkSeconds) + "s", url(tls)};
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    return output_of(command);
  }

  // Whether the client's namespace holds an established connection to
  // the service's port (wrk's run has begun).
  bool connectedTo(uint16_t port) const {
    std::string command;
    for (const std::string& word : net_.in_client({"ss", "-Htn", "state", "established"})) command += word + " ";
    return !output_of(command + "'( dport = :" + std::to_string(port) + " )'").empty();
  }

  // Kills the module `name` of card 1 during wrk's runs through both
  // services, once both connected; each service is asked until it answers
  // again: within kServedAgain of the kill, and the box started the module
  // again.
  void killDuringTraffic(const std::string& name) {
    const pid_t before = box_->module_pid(name, 1);
    ASSERT_GT(before, 0) << name << " does not run on card 1";
    std::future<std::string> plain = std::async(std::launch::async, [&] { return wrk(false); });
    std::future<std::string> tls = std::async(std::launch::async, [&] { return wrk(true); });
    ASSERT_TRUE(eventually([&] { return connectedTo(80) && connectedTo(kHttpsPort); }, kWrkSeconds))
        << "wrk's connections to both services";
    ASSERT_EQ(::kill(before, SIGKILL), 0);
    const Clock::time_point killed = Clock::now();
    const auto servedAgain = [&](bool tls) {
      return std::async(std::launch::async, [this, tls, killed] {
        while (Clock::now() - killed < 4 * kServedAgain)
          if (answered(tls)) return Clock::now() - killed;
        return Clock::duration::max();
      });
    };
    std::future<Clock::duration> plainAgain = servedAgain(false), tlsAgain = servedAgain(true);
    const Clock::duration plainAfter = plainAgain.get(), tlsAfter = tlsAgain.get();
    const std::string plainRun = plain.get(), tlsRun = tls.get();
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LE(plainAfter, kServedAgain) << "HTTP answered again after " << ms(plainAfter) << " ms; last answer "
                                        << lastAnswer(false) << "\n"
                                        << plainRun << why();
    EXPECT_LE(tlsAfter, kServedAgain) << "HTTPS answered again after " << ms(tlsAfter) << " ms; last answer "
                                      << lastAnswer(true) << "\n"
                                      << tlsRun << why();
    std::printf("%s killed: HTTP answered again after %lld ms, HTTPS after %lld ms\n", name.c_str(),
                static_cast<long long>(ms(plainAfter)), static_cast<long long>(ms(tlsAfter)));
    for (const std::string* run : {&plainRun, &tlsRun})
      EXPECT_NE(run->find(" requests in "), std::string::npos) << "wrk carried load: " << *run;
    const pid_t after = box_->module_pid(name, 1);
    EXPECT_GT(after, 0);
    EXPECT_NE(after, before) << "started again";
    // And both carry a client's load again.
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
      EXPECT_TRUE(answered(tls));
    }
  }

  std::string wrkTls_;
  std::mutex answersLock_;
  std::string lastAnswer_[2];
};

TEST_F(DataPathRestartBox, TheFastPathKilledUnderTrafficServesBothServicesAgainWithinFiveSeconds) {
  killDuringTraffic("conduit");
}

TEST_F(DataPathRestartBox, TheControlPointKilledUnderTrafficServesBothServicesAgainWithinFiveSeconds) {
  killDuringTraffic("helm");
}

}  // namespace
