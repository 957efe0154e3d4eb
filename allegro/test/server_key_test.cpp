// The HTTPS server's key from the key manager (its stand-in, FakeTessera,
// answering the key service by row index): fetched, checked, installed and
// reset inside the running server; openssl s_client and curl as clients.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "allegro/as_task.h"
#include "allegro/keypairs_table.h"
#include "allegro/server_control_block.h"
#include "allegro/server_key.h"
#include "allegro/www_events.h"
#include "loadmod/heap/heap.h"
#include "cairn/embmgt/em.h"
#include "ose/bytes.h"
#include "ose/seen_signal.h"
#include "ose/test_kernel.h"
#include "tessera/fake_tessera.h"
#include "tessera/tessera_signals.h"
#include "utils/dispatch.h"
#include "www_fixture.h"

namespace allegro {
namespace {

using tessera::test::FakeKeyPair;
using tessera::test::FakeTessera;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A certified RSA pair (CN "key-manager-pair") and its bare public key, made
// by openssl once per program.
struct Pem {
  std::string key, certificate, public_key;
};
const Pem& rsa_pair() {
  static const Pem pem = [] {
    char dir[] = "/tmp/www-key-XXXXXX";
    const std::string d = mkdtemp(dir);
    const std::string made = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=key-manager-pair -days 2 -keyout " +
                             d + "/k.pem -out " + d + "/c.pem 2>/dev/null && openssl pkey -in " + d +
                             "/k.pem -pubout -out " + d + "/p.pem 2>/dev/null";
    EXPECT_EQ(std::system(made.c_str()), 0);
    Pem p{read_file(d + "/k.pem"), read_file(d + "/c.pem"), read_file(d + "/p.pem")};
    std::system(("rm -rf " + d).c_str());
    return p;
  }();
  return pem;
}

class WebServerKey : public test::WwwTest {
 protected:
  // Configures the key `name` of row `index` on the running server and has
  // it installed (with the key manager `manager`): the certState after it.
  uint32_t install(const char* name, int32_t index, ose::PROCESS manager) {
    uint32_t state = 0;
    in_www([&](ServerControlBlock& block) {
      std::snprintf(block.serverKeyName, sizeof block.serverKeyName, "%s", name);
      block.serverKeyIndex = index;
      block.keyManagerPid = manager;
      tqImportCertAndKey();
      state = block.certState;
    });
    return state;
  }
  // The subject line s_client shows for the server's certificate, or what
  // it said when the handshake failed.
  std::string subject(const std::string& options = "") {
    kosInetApi::test::Program client("echo | timeout 20 openssl s_client -connect 127.0.0.1:" +
                                     std::to_string(saved_.httpsPort) + " " + options + " 2>&1");
    const std::string& got = client.output();
    const size_t at = got.find("subject=");
    return at == std::string::npos ? "(none)" : got.substr(at, got.find('\n', at) - at);
  }
  size_t count(uint32_t event) { return event_texts(event).size(); }
  // The HTTPS connections the kit holds.
  int secure_connections() {
    int open = 0;
    in_www([&](ServerControlBlock&) {
      httpd::RpData* kit = AsKitInstance();
      for (unsigned i = 0; i < httpd::kRpConnections; ++i) {
        const int state = httpd::RpGetConnectionState(kit, i);
        if (state != httpd::kRpConnectionIdle && state != httpd::kRpConnectionWaiting)
          open += int(httpd::RpConnectionIsSecure(kit, i));
      }
    });
    return open;
  }

  FakeTessera fake_;
};

TEST_F(WebServerKey, ACertifiedRsaPairIsInstalledAndOthersAreRefusedByTheirEvent) {
  const Pem& pem = rsa_pair();
  fake_.keyPairs[3] = FakeKeyPair{0, 2048, bytes_of(pem.key), bytes_of(pem.certificate), {}, {}, 2};
  fake_.keyPairs[4] = FakeKeyPair{0, 2048, bytes_of(pem.key), bytes_of(pem.public_key), {}, {}, 2};
  fake_.keyPairs[5] = FakeKeyPair{0, 2048, bytes_of(pem.key), bytes_of(pem.certificate), {}, {}, 1};  // DSA
  fake_.keyPairs[6] = FakeKeyPair{3, 2048, {}, {}, {}, {}, 2};                                        // result 3
  serving_secure([&](const std::string& secure) {
    fake_.start();
    const ose::PROCESS manager = fake_.pid();
    EXPECT_EQ(install("web", 3, manager), kCertValid);
    EXPECT_EQ(count(www_evt_key_import_success.id), 1u);
    EXPECT_EQ(subject(), "subject=CN = key-manager-pair");
    EXPECT_EQ(subject("-tls1_2"), "subject=CN = key-manager-pair");
    EXPECT_EQ(subject("-tls1_3"), "subject=CN = key-manager-pair");
    for (const char* old_version : {"-tls1", "-tls1_1"})
      EXPECT_EQ(subject(std::string(old_version) + " -cipher 'DEFAULT:@SECLEVEL=0'"), "(none)") << old_version;
    const ose::test::SeenSignal* request = fake_.last(tessera::tessera_GetKeyAndCertSig);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->size(), 288u);
    EXPECT_EQ(ose::get32(request->bytes.data(), 8), kKeyServiceCookie);
    EXPECT_EQ(ose::get16(request->bytes.data(), 14), 3u);
    EXPECT_NE(curl("-k -u op:pw " + secure + "/cgi/echo?a=1").find("HTTP/1.1 200 OK"), std::string::npos);

    const struct {
      const char* name;
      int32_t index;
      ose::PROCESS manager;
      const loadmod::EventRecord* event;  // null: none
      int requests;                       // sent to the manager
    } refused[] = {
        {"web", 4, manager, &www_evt_key_not_certified, 1},
        {"web", 5, manager, &www_evt_key_not_rsa, 1},
        {"web", 6, manager, &www_evt_key_retrieval_fail, 1},
        {"", 3, manager, nullptr, 0},  // no key configured
        {"web", 3, 0, nullptr, 0},     // the key manager unknown
    };
    for (const auto& r : refused) {
      const int before = fake_.count(tessera::tessera_GetKeyAndCertSig);
      const size_t events = r.event ? count(r.event->id) : 0;
      EXPECT_EQ(install(r.name, r.index, r.manager), kCertInvalid) << r.index;
      EXPECT_EQ(fake_.count(tessera::tessera_GetKeyAndCertSig) - before, r.requests) << r.index;
      if (r.event) {
        EXPECT_EQ(count(r.event->id), events + 1) << r.index;
      }
    }
    // The installed key stays until a reset drops it.
    EXPECT_EQ(subject(), "subject=CN = key-manager-pair");
    fake_.kill();
  });
}

TEST_F(WebServerKey, ASilentManagerFailsTheFetchAndAStrayAnswerIsPassedOver) {
  const Pem& pem = rsa_pair();
  fake_.keyPairs[3] = FakeKeyPair{0, 2048, bytes_of(pem.key), bytes_of(pem.certificate), {}, {}, 2};
  serving_secure([&](const std::string&) {
    fake_.strayFirst = true;
    fake_.start();
    EXPECT_EQ(install("web", 3, fake_.pid()), kCertValid);
    // Nothing of that exchange is left to answer the next request.
    fake_.strayFirst = false;
    fake_.silent = true;
    const size_t failed = count(www_evt_key_retrieval_fail.id);
    EXPECT_EQ(install("web", 3, fake_.pid()), kCertInvalid);
    EXPECT_EQ(count(www_evt_key_retrieval_fail.id), failed + 1);
    fake_.kill();
  });
}

// A key manager of the test's that answers a request first with a 5522 of
// another cookie (an RSA word it would refuse), then with the pair's
// answer; a bystander sends its own 5522 before.
TEST_F(WebServerKey, OnlyTheManagersAnswerWithTheRequestsCookieIsTaken) {
  const Pem& pem = rsa_pair();
  serving_secure([&](const std::string&) {
    const auto answer = [&](uint32_t cookie, uint32_t alg) {
      using A = tessera::TesseraKeyAndCertAnswer;
      const std::string pair = pem.key + pem.certificate;
      ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(A::kData + pair.size()), tessera::tessera_GetKeyAndCertAck);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, A::kData - 4);
      ose::put32(sig, 4, 1);
      ose::put32(sig, 8, cookie);
      ose::put32(sig, A::kAlg, alg);
      ose::put32(sig, A::kKeyLength, uint32_t(pem.key.size()));
      ose::put32(sig, A::kCertLength, uint32_t(pem.certificate.size()));
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + A::kData, pair.data(), pair.size());
      return sig;
    };
    const ose::PROCESS bystander = ose::test::spawn("bystander", 15, [] { ose::receive(ose::kAnySignal); });
    const ose::PROCESS manager = ose::test::spawn("manager", 15, [&] {
      ose::SIGNAL* request = ose::receive(ose::kAnySignal);
      const ose::PROCESS from = ose::sender(&request);
      ose::free_buf(&request);
      ose::SIGNAL* other = answer(kKeyServiceCookie + 1, tessera::kTesseraAlgDsa);
      ose::send(&other, from);
      ose::SIGNAL* ours = answer(kKeyServiceCookie, tessera::kTesseraAlgRsa);
      ose::send(&ours, from);
      ose::receive(ose::kAnySignal);
    });
    int fetched = -1;
    in_www([&](ServerControlBlock&) {
      ose::SIGNAL* early = answer(kKeyServiceCookie, tessera::kTesseraAlgDsa);
      ose::send_w_s(&early, bystander, ose::current_process());
      char* text = nullptr;
      fetched = TesseraApi::GetCertAndKey(3, &text, manager);
      if (text) loadmod::free(text);
    });
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(count(www_evt_key_not_rsa.id), 0u);
    ose::kill_proc(manager);
    ose::kill_proc(bystander);
  });
}

TEST_F(WebServerKey, AResetClosesAndReopensHttpsAbortsItsConnectionsAndDropsTheKey) {
  const Pem& pem = rsa_pair();
  fake_.keyPairs[3] = FakeKeyPair{0, 2048, bytes_of(pem.key), bytes_of(pem.certificate), {}, {}, 2};
  serving_secure([&](const std::string&) {
    fake_.start();
    ASSERT_EQ(install("web", 3, fake_.pid()), kCertValid);
    // A client that holds its TLS connection open, once its handshake is
    // done: s_client shows the server's certificate then (the kit counts
    // the connection secure from its accept on).
    kosInetApi::test::Program held(
        "sleep 30 | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(saved_.httpsPort) + " 2>&1");
    ASSERT_TRUE(eventually([&] { return held.written().find("\nsubject=") != std::string::npos; }, 20))
        << held.written();
    ASSERT_EQ(secure_connections(), 1);
    in_www([&](ServerControlBlock&) { tqResetSslKey(); });
    EXPECT_EQ(count(www_evt_key_reset.id), 1u);
    EXPECT_EQ(secure_connections(), 0);
    const std::string said = held.output();
    EXPECT_NE(said.find("key-manager-pair"), std::string::npos) << said;
    // Open again, without a key: no handshake succeeds.
    EXPECT_TRUE(listening(saved_.httpsPort));
    EXPECT_EQ(subject(), "(none)");
    EXPECT_EQ(install("web", 3, fake_.pid()), kCertValid);
    EXPECT_EQ(subject(), "subject=CN = key-manager-pair");
    fake_.kill();
  });
}

// The key-pair observer as the agent hands it a row of the key manager's
// table: the row's key set, then the operation.
struct ObservedPairs : keypairsTable {
  using keypairsTable::keypairsTable;
  enum Op { kCreated, kModified, kRemoved };
  cairn::cairn_err saw(Op op, uint32_t index, const char* name) {
    key_id = cairn::cairn_NamedIndex_t(index, name);
    return op == kCreated ? create_imp() : op == kModified ? modify_imp() : remove_imp();
  }
};

TEST_F(WebServerKey, TheObserverInstallsTheConfiguredPairAsItComesOrChangesDropsItAsItGoesAndIgnoresOthers) {
  const Pem& pem = rsa_pair();
  fake_.keyPairs[3] = FakeKeyPair{0, 2048, bytes_of(pem.key), bytes_of(pem.certificate), {}, {}, 2};
  serving_secure([&](const std::string&) {
    fake_.start();
    utils::Dispatcher* dispatcher = nullptr;
    std::unique_ptr<ObservedPairs> pairs;
    uint32_t agent = 0;
    const auto sees = [&](ObservedPairs::Op op, uint32_t index, const char* name) {
      uint32_t state = 0;
      in_www([&](ServerControlBlock& block) {
        EXPECT_EQ(pairs->saw(op, index, name), cairn::CAIRN_SUCCESS);
        state = block.certState;
      });
      return state;
    };
    in_www([&](ServerControlBlock& block) {
      ASSERT_EQ(utils::dispatch_Init(&dispatcher), utils::DISPATCH_DONE);
      agent = cairn::em_Init(dispatcher, 0, nullptr);
      pairs = std::make_unique<ObservedPairs>(cairn::em_Lib::fromHandle(agent));
      std::snprintf(block.serverKeyName, sizeof block.serverKeyName, "%s", "web");
      block.serverKeyIndex = -1;
      block.keyManagerPid = fake_.pid();
      tqResetSslKey();  // the test's own key
      block.certState = kCertInvalid;
    });
    // Another pair comes and goes: nothing changes.
    EXPECT_EQ(sees(ObservedPairs::kCreated, 3, "other"), kCertInvalid);
    EXPECT_EQ(sees(ObservedPairs::kRemoved, 3, "other"), kCertInvalid);
    EXPECT_EQ(block().serverKeyIndex, -1);
    EXPECT_EQ(subject(), "(none)");
    // The configured pair comes: its index kept and the pair installed.
    EXPECT_EQ(sees(ObservedPairs::kCreated, 3, "web"), kCertValid);
    EXPECT_EQ(block().serverKeyIndex, 3);
    EXPECT_EQ(subject(), "subject=CN = key-manager-pair");
    // Another pair changes: the key stays, without a reset.
    const size_t resets = count(www_evt_key_reset.id);
    EXPECT_EQ(sees(ObservedPairs::kModified, 4, "other"), kCertValid);
    EXPECT_EQ(count(www_evt_key_reset.id), resets);
    // The configured pair changes: dropped, then installed again.
    EXPECT_EQ(sees(ObservedPairs::kModified, 3, "web"), kCertValid);
    EXPECT_EQ(count(www_evt_key_reset.id), resets + 1);
    EXPECT_EQ(subject(), "subject=CN = key-manager-pair");
    // The configured pair goes: no key, no handshake, the listener open.
    EXPECT_EQ(sees(ObservedPairs::kRemoved, 3, "web"), kCertInvalid);
    EXPECT_EQ(block().serverKeyIndex, -1);
    EXPECT_TRUE(listening(saved_.httpsPort));
    EXPECT_EQ(subject(), "(none)");
    in_www([&](ServerControlBlock&) {
      pairs.reset();
      cairn::em_Cleanup(agent);
      utils::dispatch_Cleanup(dispatcher);
    });
    fake_.kill();
  });
}

}  // namespace
}  // namespace allegro
