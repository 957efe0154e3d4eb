// The web server's module-test fixture and its stand-ins.

#include "www_fixture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "allegro/sessions.h"
#include "allegro/www_signals.h"
#include "authentication/auth_api.h"
#include "authentication/auth_service.h"
#include "authentication/auth_signals.h"
#include "authentication/local_accounts.h"
#include "cairn/smdb/counter_offsets.h"
#include "kit/httpd/httpd.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "loadmod/signals/event_signals.h"
#include "loadmod/vazi/vazi.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/secret_stores.h"

namespace allegro::test {
namespace {

using kosInetApi::test::Program;

constexpr ose::SIGSELECT kChange = 0x7E00;      // to www: run the pending change
constexpr ose::SIGSELECT kChangeDone = 0x7E01;  // its answer
constexpr ose::SIGSELECT kHeld = 0x7E10;        // a request process holds a request
constexpr ose::SIGSELECT kRelease = 0x7E11;     // to it: go on

// What the stand-ins share with the test: one test at a time runs.
struct Shared {
  SavedConfig saved;
  // The change in_www wants run; run_change calls it in www's process when kChange arrives. There
  // is one slot, so a second change may be stored only after the first was answered.
  std::function<void(ServerControlBlock&)> change;
  ose::PROCESS test = 0;
  // Filled only when held() drains the test's kHeld signals, so a request already waiting may not
  // be listed here yet.
  std::vector<ose::PROCESS> held;
  std::vector<std::pair<uint32_t, std::string>> events;
  std::vector<std::string> auth_lines;
  bool profiles_valid = true;
  int module_ends = 0;
};
// with_www assigns a fresh Shared before it starts a process, so events, held requests and log
// lines of one run don't reach the next.
Shared g;

// Runs inside www by way of kChangeMap. A kChange from another process than the test is ignored.
// The answer goes out after the change returned, so the test sees its effects once in_www is back.
int run_change(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != g.test) return 0;
  if (ServerControlBlock* block = ktcsDataPtr()) g.change(*block);
  ose::SIGNAL* done = ose::alloc(4, kChangeDone);
  ose::send(&done, g.test);
  return 0;
}
// The registration in fake_start_up passes the length of this map as a literal 1; a further entry
// needs that count raised too.
const utils::dispatch_map_s kChangeMap[] = {{kChange, run_change}};

// The management start-up: the saved configuration, and the test's door
// into www.
int fake_start_up(utils::Dispatcher* dispatcher, utils::EZNS*) {
  ServerControlBlock* block = ktcsDataPtr();
  block->adminState = g.saved.adminState;
  block->accessMode = g.saved.accessMode;
  block->sessionTimeout = g.saved.sessionTimeout;
  block->httpPort = g.saved.httpPort;
  block->httpsPort = g.saved.httpsPort;
  uint32_t id = 0;
  utils::dispatch_Register(dispatcher, kChangeMap, 1, &id, 0);
  return 0;
}

// The management side's profile check, as the test has it answer.
int test_profile_check(authentication::authRequestOrderV1*) { return g.profiles_valid ? 1 : 0; }

void keep_auth_line(const std::string& line) { g.auth_lines.push_back(line); }

// The authentication process with the test's accounts.
ose::PROCESS start_authentication(const std::vector<Account>& accounts) {
  // The accounts are formatted and written to the file, and the file closed, before the process is
  // spawned, so it finds them complete. with_www has set config_.root by then, which decides where
  // the file lies.
  std::vector<authentication::local_account> kept;
  std::string reason;
  for (const Account& account : accounts)
    EXPECT_TRUE(
        authentication::set_account(kept, account.user, account.profile, account.vSwitch, account.password, &reason))
        << reason;
  const std::string text = authentication::format_accounts(kept);
  const int fd = ose::open(utils::kLocalAccountsFile, ose::EFS_O_WRONLY | ose::EFS_O_CREAT, 0600);
  EXPECT_GE(fd, 0);
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
  return ose::test::spawn(authentication::kAuthProcessName, 16, authentication::auth_main);
}

// Reads a text whose address the signal holds as a 32-bit word at `offset`. A zero word gives
// "(none)", so an echo page of a request without a user shows "(none)" in that place.
std::string text_of(ose::SIGNAL* sig, size_t offset) {
  const uint32_t word = ose::get32(sig, offset);
  return word ? ose::fromWord32<const char>(word) : "(none)";
}

// The value after "key=" up to the next "&" or the end; empty when the key is missing. In
// "n=1024&k=5", key "n" is found at 0 and the "&" at 6, so 6 - 0 - 1 - 1 = 4 characters are taken:
// "1024". The search finds "key=" anywhere in the text, so within one path no key may end in the
// name of another.
std::string parameter(const std::string& argument, const std::string& key) {
  const size_t at = argument.find(key + "=");
  if (at == std::string::npos) return {};
  const size_t end = argument.find('&', at);
  return argument.substr(at + key.size() + 1, end == std::string::npos ? end : end - at - key.size() - 1);
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape counts only with both digits present: "%2Fa" gives "/a", while a "%" with fewer
    // than two characters after it is copied as it stands. A "+" stays a "+".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

char* on_heap(const std::string& text) {
  auto* copy = static_cast<char*>(loadmod::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// "/cgi/clear": the baseline "v" of field "f" of row "r" of table "t", in
// the map of the session "o", as the table code clears a counter.
std::string clear_counter(const std::string& argument, const authentication::authRequestOrderV1* order) {
  // The leading "0" turns a missing parameter into 0 instead of an exception from stoull; "12"
  // becomes "012", which still reads as decimal 12.
  auto number = [&](const char* key) { return std::stoull("0" + parameter(argument, key)); };
  // An explicit "o" wins over the request's own order; with neither, the session is 0.
  const uint32_t session = parameter(argument, "o").empty() && order ? order->id : uint32_t(number("o"));
  // ccGetMap is a hook and may be unset; that and a session without a map both answer "no map".
  cairn::ccmap* map = cairn::ccGetMap ? cairn::ccGetMap(session) : nullptr;
  if (!map) return "no map";
  const cairn::ckey key{new cairn::rkey(uint32_t(number("t")), 0, 0, 0, parameter(argument, "r")),
                        unsigned(number("f"))};
  cairn::ccInsertMap(*map, key, number("v"));
  return "cleared";
}

// The page generator: the page and its kind for a request.
char* generate(const std::string& path, const std::string& argument, const std::string& user, uint32_t transport,
               const authentication::authRequestOrderV1* order, uint32_t* kind) {
  *kind = 0;
  if (path == "/cgi/echo" || path == "/cgi/action" || path == "/cgi/help")
    return on_heap(path + "|" + argument + "|" + user + "|" + std::to_string(transport));
  // A null page with a chosen kind: "k=4" answers kind 4 without a text, and a missing "k" answers
  // kind 0.
  if (path == "/cgi/kind") {
    *kind = uint32_t(std::stoul("0" + parameter(argument, "k")));
    return nullptr;
  }
  if (path == "/cgi/redirect") {
    *kind = httpd::kRpCgiRedirect;
    return on_heap(percent_decoded(parameter(argument, "to")));
  }
  if (path == "/cgi/xml") return on_heap("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed/>\n");
  if (path == "/cgi/debug") return on_heap("debug text\n");
  // "n=1024" gives 1024 letters "b". Without "n" the page is an empty text, which is not the same
  // as the null that means no page.
  if (path == "/cgi/big") return on_heap(std::string(std::stoul("0" + parameter(argument, "n")), 'b'));
  if (path == "/cgi/clear") return on_heap(clear_counter(argument, order));
  *kind = httpd::kRpCgiNoPage;
  return nullptr;
}

// Each process serves one request at a time: it takes a WWW_REQUEST, lets generate make the page
// and sends the same signal back as the WWW_RESPONSE.
void fake_web_request_task() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    // The size is checked before a field is read, since the offsets below are valid only in a
    // signal of at least kWwwRequestBytes.
    if (ose::get32(sig, 0) != WWW_REQUEST || ose::sigsize(&sig) < kWwwRequestBytes) {
      ose::free_buf(&sig);
      continue;
    }
    const std::string path = text_of(sig, kWwwRequestPath), argument = text_of(sig, kWwwRequestArgument);
    const std::string user = text_of(sig, kWwwRequestUser);
    // The process dies before it answers, so www is left with a request whose process is gone.
    if (path == "/cgi/die") ose::kill_proc(ose::current_process());
    // "hold" works for any path, as it is looked for in the argument before the page is made. The
    // wait selects only kRelease, so other signals stay queued meanwhile.
    if (argument.find("hold") != std::string::npos) {
      ose::SIGNAL* held = ose::alloc(4, kHeld);
      ose::send(&held, g.test);
      ose::SIGNAL* go = ose::receive(ose::test::Sel{kRelease});
      ose::free_buf(&go);
    }
    uint32_t kind = 0;
    const uint32_t order = ose::get32(sig, kWwwRequestOrder);
    char* page = generate(path, argument, user, ose::get32(sig, kWwwRequestTransport),
                          order ? ose::fromWord32<const authentication::authRequestOrderV1>(order) : nullptr, &kind);
    // The request's buffer is overwritten from here on; its texts were copied and the page made
    // before that.
    ose::put32(sig, 0, WWW_RESPONSE);
    ose::put32(sig, kWwwResponseText, page ? ose::toWord32(page) : 0);
    ose::put32(sig, kWwwResponseKind, kind);
    ose::send(&sig, ose::sender(&sig));
  }
}

// Keeps the id and text of each event. The zero bytes after the header become spaces, so strings
// that follow one another read as one text a test can search.
void collect_events() {
  for (;;) {
    ose::SIGNAL* ev = ose::receive(ose::test::Sel{loadmod::EVT_SIGNAL});
    const size_t size = ose::sigsize(&ev);
    std::string text;
    for (size_t at = loadmod::EVT_HEADER_BYTES; at < size; ++at) {
      const char c = reinterpret_cast<const char*>(ev)[at];
      text += c ? c : ' ';
    }
    g.events.emplace_back(ose::get32(ev, loadmod::EVT_OFF_ID), text);
    ose::free_buf(&ev);
  }
}

// with_www puts this process's id into dedido_pid, so it receives the VAZI_END_MODULE signals that
// module_ended reports.
void count_module_ends() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::test::Sel{loadmod::VAZI_END_MODULE});
    ++g.module_ends;
    ose::free_buf(&sig);
  }
}

}  // namespace

const std::string& test_key_and_certificate() {
  static const std::string pem = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from an hour ago until 365 days from now, so a small clock difference doesn't make it
    // "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 365);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The issuer equals the subject and the key signs its own certificate, which makes it
    // self-signed. Signing comes last because the signature covers all the fields set above.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted, followed by the certificate in the
    // same PEM text.
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_X509(out, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // `data` points into the BIO's own memory, so the text is copied before BIO_free.
    std::string text(data, size_t(length));
    BIO_free(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return text;
  }();
  return pem;
}

void WwwTest::with_www(const SavedConfig& saved, const std::function<void()>& body, bool with_standin) {
  saved_ = saved;
  if (!saved_.httpPort) saved_.httpPort = test_port();
  if (!saved_.httpsPort) saved_.httpsPort = test_port();
  config_.root = root_.path();  // the authentication process reads its accounts there
  run(
      [&] {
        loadmod::reset_module_state();
        g = Shared();
        g.saved = saved_;
        g.test = ose::current_process();
        // The hooks are set before www is created, as www calls them from its start on. They are
        // cleared after the body, so they don't stay set for later code.
        wbInitWebBrokerApi = fake_start_up;
        wbWebReqTask = request_task_ ? request_task_ : fake_web_request_task;
        wbValidProfile = profile_check_ ? profile_check_ : test_profile_check;
        authentication::auth_set_log(keep_auth_line);
        auth_ = start_authentication(accounts_);
        // The collector must take events before www starts, because the start-up event is what the
        // wait below looks for.
        loadmod::test::open_events_to(ose::test::spawn("eventMgr", 10, collect_events));
        loadmod::dedido_pid = ose::test::spawn("DEDIDO:portico", 10, count_module_ends);
        // Created, then given its environment, and only then started, so www finds both variables
        // when it first runs.
        www_ = ose::create_process(ose::OS_PRI_PROC, "www", AsTask, 8192, 20, 0, 0, nullptr, 0, 0);
        ose::set_env(www_, "VAZI_SUBSCRIBER", "255");
        ose::set_env(www_, "VAZI_REALM", "0");
        ose::start(www_);
        ASSERT_TRUE(eventually([&] { return !events().empty(); })) << "www never raised its start-up event";
        body();
        wbInitWebBrokerApi = nullptr;
        wbWebReqTask = nullptr;
        wbValidProfile = nullptr;
        authentication::auth_set_log(nullptr);
      },
      with_standin);
}

void WwwTest::serving(const std::function<void()>& body, SavedConfig saved) {
  with_www(saved, [&] {
    // Captures what www prints to standard error until it listens; the captured text is dropped.
    // Output from the body on is shown again.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    testing::internal::GetCapturedStderr();
    body();
  });
}

void WwwTest::serving_secure(const std::function<void(const std::string& secure)>& body) {
  SavedConfig saved;
  saved.accessMode = kModeBoth;
  serving(
      [&] {
        ASSERT_TRUE(eventually([&] { return listening(saved_.httpsPort); }));
        // The key goes in through www itself, so www must be running; the body starts once the
        // import has been answered.
        give_key();
        body("https://127.0.0.1:" + std::to_string(saved_.httpsPort));
      },
      saved);
}

// Stores the change, wakes www with kChange and waits up to 20 s for its answer. The test is
// blocked meanwhile, so the change may capture the caller's locals by reference.
void WwwTest::in_www(const std::function<void(ServerControlBlock&)>& change) {
  g.change = change;
  ose::SIGNAL* sig = ose::alloc(4, kChange);
  ose::send(&sig, www_);
  ose::SIGNAL* done = ose::receive_from(20000, ose::test::Sel{kChangeDone}, www_);
  ASSERT_NE(done, nullptr) << "www did not run the change";
  ose::free_buf(&done);
}

ServerControlBlock WwwTest::block() {
  // www's memory, read between two of its kernel calls: also while it runs
  // no signal of the test's.
  const auto* b = reinterpret_cast<const ServerControlBlock*>(ose::get_envp(www_, kKtcsDataVariable));
  // The environment variable holds the address of www's block itself, hence the cast. Until www
  // has set it, the result is a default block.
  return b ? *b : ServerControlBlock();
}

void WwwTest::give_key() {
  in_www([](ServerControlBlock&) {
    const std::string& pem = test_key_and_certificate();
    ASSERT_EQ(httpd::SsiImportDeviceCertificate(AsKitInstance(), pem.data(), pem.size(), nullptr), 0);
  });
}

// With the default 10 this makes 1000 tries, 10 ms apart, and one last check after the final
// delay. The time `done` itself takes comes on top, so a slow check lengthens the wait.
bool WwwTest::eventually(const std::function<bool()>& done, int seconds) {
  for (int tries = 0; tries < seconds * 100; ++tries) {
    if (done()) return true;
    ose::delay(10);
  }
  return done();
}

// Makes a real connection and closes it without a request, so the server sees one short connection
// for each call. It runs in ose::blocking because www lives in the same program and has to go on
// meanwhile.
bool WwwTest::listening(uint16_t port) {
  return ose::blocking([port] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  });
}

// The arguments go into a shell command line as they are, so a caller has to quote a URL with "&"
// in it. Errors of curl land in the returned text too.
std::string WwwTest::curl(const std::string& arguments) {
  Program p("curl -s -i --max-time 20 " + arguments + " 2>&1");
  return p.output();
}

std::string WwwTest::http(const std::string& path_and_more) const {
  return curl("http://127.0.0.1:" + std::to_string(saved_.httpPort) + path_and_more);
}

std::vector<ose::PROCESS> WwwTest::held() {
  // The timeout of 0 takes only what has already arrived, so tests poll this with eventually. A
  // released process stays in the list.
  for (ose::SIGNAL* sig; (sig = ose::receive_w_tmo(0, ose::test::Sel{kHeld}));) {
    g.held.push_back(ose::sender(&sig));
    ose::free_buf(&sig);
  }
  return g.held;
}

void WwwTest::release(ose::PROCESS request_process) {
  ose::SIGNAL* go = ose::alloc(4, kRelease);
  ose::send(&go, request_process);
}

std::vector<uint32_t> WwwTest::events() {
  std::vector<uint32_t> ids;
  for (const auto& e : g.events) ids.push_back(e.first);
  return ids;
}

std::vector<std::string> WwwTest::event_texts(uint32_t id) {
  std::vector<std::string> texts;
  for (const auto& e : g.events)
    if (e.first == id) texts.push_back(e.second);
  return texts;
}

std::vector<std::string> WwwTest::auth_lines() { return g.auth_lines; }

// Read at each check, so it applies from the next login on. It has no effect when the test set its
// own profile_check_.
void WwwTest::set_profiles_valid(bool valid) { g.profiles_valid = valid; }

bool WwwTest::module_ended() { return g.module_ends > 0; }

}  // namespace allegro::test
