// The kit's hooks and the file layer: the query split and the session id
// carried into the user name, the soft pages and their escaped values, and
// the pages served from the document root and nothing outside it. The kit
// runs over its memory porting layer in a kernel of the test's, with the
// real file layer on the kernel's volumes; the running server's pages are
// then fetched with curl.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "allegro/document_root.h"
#include "allegro/kit_hooks.h"
#include "allegro/sessions.h"
#include "allegro/sfs.h"
#include "kit/httpd/httpd.h"
#include "loopback_port.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "www_fixture.h"

namespace allegro {
namespace {

namespace fs = std::filesystem;
using httpd::test::loopback_closed;
using httpd::test::loopback_connect;
using httpd::test::loopback_send;
using httpd::test::loopback_take;
using httpd::test::pump;

// The fixture tests write files below a temporary root, run a kernel whose volumes lie on that
// root, and compare what the hooks and the file layer give back with tables of expected values.
// Most of the traffic is raw HTTP text from a loopback client, and the kit answers it when it is
// pumped. Two recording callbacks append what they were handed to a vector, which they reach
// through a global pointer that must be set while the kit runs. Two tests call the file layer
// directly, one of them without the kit, and the last one asks a running server through curl.
constexpr uint16_t kHttpPort = 80;
// Twenty digits: a sid of this length is put before the login as "12345678901234567890:op", while
// the three digits of "sid=123" leave the name plain "op".
const std::string kId = "12345678901234567890";
const std::string kOpPw = "Authorization: Basic b3A6cHc=\r\n";  // op:pw

// What the hooks left on the requests: "path|argument|user" of each CGI
// request, "path|stored query|user|form" of each page opened.
std::vector<std::string>* g_seen = nullptr;

void record_exit(httpd::RpData*, httpd::rpCgi* cgi) {
  // A null argument buffer is written as "(none)", so a request whose query went whole to the
  // store can be told from one with an empty argument text.
  g_seen->push_back(std::string(cgi->fPathPtr) + "|" + (cgi->fArgumentBufferPtr ? cgi->fArgumentBufferPtr : "(none)") +
                    "|" + cgi->fUserNamePtr);
  // The answer is final within this call and carries no page, so the tests judge the recorded
  // strings and not a body.
  cgi->fResponseState = httpd::kRpCgiFinal;
  cgi->fResponseType = httpd::kRpCgiNoPage;
}

int record_file_states(httpd::RpRequest* request, int result, httpd::RpFileObject* object) {
  // Recorded before the real handler runs, so the strings are as the query and login steps left
  // them. The handler then gets the arguments untouched and the page is served as usual.
  g_seen->push_back(std::string(object->url) + "|" + httpd::RpGetStoredQuery(request) + "|" +
                    httpd::RpGetUserNameBuffer(request) + "|" + httpd::RpGetFormBuffer(request));
  return RpHandleFileStates(request, result, object);
}

// Only "op" with "pw" logs in (and holds every realm).
int op_only(httpd::RpRequest*, void*, const char* user, const char* password, uint32_t*, uint8_t* access) {
  const std::string name(user);
  // The user name may carry the session id before a colon. For "12345678901234567890:op" find
  // gives 20 and the text from 21 on is "op"; for a plain "op" find gives npos, npos + 1 wraps to
  // 0 and the whole name is kept.
  const std::string login = name.substr(name.find(':') + 1);
  *access = 255;
  return login == "op" && std::string(password) == "pw";
}

// The kit with the web server's hooks over the memory port, its file layer
// on the volumes of the kernel's root.
class KitWithHooks : public ::testing::Test {
 protected:
  // The directories are made up front because the symlink tests place links straight into www(),
  // and put() makes just the parents of the file it writes.
  void SetUp() override {
    fs::create_directories(www() + "/sub");
    fs::create_directories(www() + "/help");
  }
  std::string www() const { return root_.path() + "/ftl0/www"; }
  // Takes a path on the volume, so "/www/a.htm" lies inside the document root and "/secret.txt"
  // beside it. An existing file is replaced. The stream is a temporary that closes at the end of
  // the statement, so the text is in the file before the next line runs.
  void put(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(root_.path() + "/ftl0" + path).parent_path());
    std::ofstream(root_.path() + "/ftl0" + path, std::ios::binary) << text;
  }

  // Starts the kit inside a kernel, runs `body` and takes the kit down again. Files may be put
  // before the call or from within `body`, as the kernel's root is the fixture's temporary
  // directory.
  void run(const std::function<void()>& body) {
    ose::KernelConfig config = ose::test::virtual_config();
    config.root = root_.path();
    ASSERT_EQ(ose::test::in_kernel(
                  [&] {
                    httpd::test::loopback_reset();
                    // Set before the kit exists, because the recorders use the pointer without a
                    // null check.
                    g_seen = &seen_;
                    httpd::RpPorting porting;
                    porting.tcp = httpd::test::loopback_port();
                    // This callback and file_states are the recorders; the other hooks are the
                    // server's own, so a recorded string shows what RpCheckQuery and the session
                    // user hook made of the request.
                    porting.cgi = record_exit;
                    porting.session_user = tqAddSessionIdToUsername;
                    porting.files = sfs_port();
                    porting.check_query = RpCheckQuery;
                    porting.file_states = record_file_states;
                    porting.soft_page_function = RpSoftPageFunction;
                    porting.indexed_string = SpGetIndexedString;
                    kit_ = httpd::AllegroTaskInitMemory(porting);
                    ASSERT_NE(kit_, nullptr);
                    // The password check and the realm are in place before the port starts, so the
                    // first request already meets them.
                    httpd::RpSetExternalPasswordFunction(kit_, op_only);
                    httpd::RpSetRealmInformation(kit_, 1, "VeycoAppSwitch", 2);
                    ASSERT_EQ(httpd::AllegroTaskInitPort(kit_, kHttpPort, httpd::kRpPortHttp), 0);
                    ASSERT_EQ(httpd::AllegroTaskInitStart(kit_), 0);
                    pump(kit_);
                    // A failed ASSERT in `body` returns from `body` alone, so the kit is still
                    // taken down below.
                    body();
                    httpd::AllegroTaskDeInit(kit_);
                    // Cleared after the kit is gone, so no hook can run with a null pointer.
                    g_seen = nullptr;
                  },
                  config),
              0);
  }

  // The answer to `request_line` (with the headers `headers`) of a new
  // client; *client is it.
  std::string exchange(const std::string& request_line, const std::string& headers = "", int* client = nullptr,
                       const std::string& body = "") {
    const int c = loopback_connect(kHttpPort);
    std::string request = request_line + " HTTP/1.1\r\nHost: h\r\n" + headers;
    // The length is sent for a body alone: "cmd=x" gives 5, and a GET carries no such header. The
    // blank line that ends the headers follows in both cases.
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    loopback_send(c, request + "\r\n" + body);
    // The whole request is waiting by now. The kit reads and answers it during this call, so the
    // answer can be taken right after.
    pump(kit_);
    // The helper does not close the connection, so a caller can ask afterwards whether the kit
    // did.
    if (client) *client = c;
    return loopback_take(c);
  }
  // Without a '\r' the whole answer comes back, so an empty answer gives an empty line and not an
  // exception.
  static std::string status_line(const std::string& answer) { return answer.substr(0, answer.find('\r')); }
  static std::string body_of(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }

  // Outlives run(), so files written before the kernel starts are still there when a request asks
  // for them.
  ose::test::TempDir root_;
  httpd::RpData* kit_ = nullptr;
  std::vector<std::string> seen_;
};

using WebKitHooks = KitWithHooks;
using WebFiles = KitWithHooks;

// Rows under /cgi/ are recorded by record_exit with three fields, rows for /t.htm by
// record_file_states with four. For "/t.htm?act=a?b=1" the store holds "b=1" and the form buffer
// "act=a", hence "/t.htm|b=1|op|act=a". With "?3&sid=..." nothing is split, and the same text
// stands in both fields.
TEST_F(WebKitHooks, TheQueryGoesToTheArgumentsOrTheQueryStoreAndItsSessionIdNamesTheUser) {
  put("/www/t.htm", "page");
  run([&] {
    const struct {
      std::string request_line, body, seen;
    } cases[] = {
        // The whole query is the argument text; its sid names the session.
        {"GET /cgi/action?sid=" + kId + "&cmd=x", "", "/cgi/action|sid=" + kId + "&cmd=x|" + kId + ":op"},
        // A query that begins with a digit goes whole to the store.
        {"GET /cgi/page?3&sid=" + kId, "", "/cgi/page|(none)|op"},
        {"GET /t.htm?3&sid=" + kId, "", "/t.htm|3&sid=" + kId + "|op|3&sid=" + kId},
        // Up to a second "?" the argument text, after it the store.
        {"GET /cgi/xml?act=a?b=1", "", "/cgi/xml|act=a|op"},
        {"GET /t.htm?act=a?b=1", "", "/t.htm|b=1|op|act=a"},
        // A session id too short or too long names nobody.
        {"GET /cgi/action?sid=123&cmd=x", "", "/cgi/action|sid=123&cmd=x|op"},
        // The sid of a posted form names the session as one in the URL.
        {"POST /cgi/action", "cmd=x&sid=" + kId, "/cgi/action|cmd=x&sid=" + kId + "|" + kId + ":op"},
        {"POST /cgi/action?sid=" + kId, "cmd=x", "/cgi/action|cmd=x|" + kId + ":op"},
    };
    for (const auto& c : cases) {
      seen_.clear();
      exchange(c.request_line, kOpPw, nullptr, c.body);
      // One request must reach a recorder exactly once. This has to be an ASSERT, since the next
      // line reads element 0.
      ASSERT_EQ(seen_.size(), 1u) << c.request_line;
      EXPECT_EQ(seen_[0], c.seen) << c.request_line;
    }
  });
}

TEST_F(WebKitHooks, SoftPagesShowTheFormsSessionIdEscapedTheAccessModeAndTheIndexedString) {
  // The brackets show where each value begins and ends, so a tag that yields nothing reads "[]".
  // The unknown name "other" gives nothing, while the tag with an empty name stays in the page as
  // written.
  const std::string page = "[<!--sp:sessionId-->][<!--sp:accessMode-->][<!--sp#7-->][<!--sp:other-->][<!--sp:-->]";
  // The same text goes to three paths, so a difference between the answers comes from the path
  // alone.
  put("/www/t.htm", page);
  put("/www/help/t.htm", page);
  put("/www/t.txt", page);
  run([&] {
    const struct {
      std::string path, body;
    } cases[] = {
        {"/t.htm?sid=" + kId, "[" + kId + "][http][The Indexed String][][<!--sp:-->]"},
        {"/t.htm?3&sid=" + kId, "[" + kId + "][http][The Indexed String][][<!--sp:-->]"},
        {"/t.htm", "[][http][The Indexed String][][<!--sp:-->]"},
        // A value from the query never becomes markup of the page.
        {"/t.htm?sid=%22%3E%3Cscript%3E&x=1", "[&quot;&gt;&lt;script&gt;][http][The Indexed String][][<!--sp:-->]"},
        // At most 24 characters of the sid.
        {"/t.htm?sid=" + kId + "abcdefgh", "[" + kId + "abcd][http][The Indexed String][][<!--sp:-->]"},
        // The help and what is no HTML go as stored.
        {"/help/t.htm?sid=" + kId, page},
        {"/t.txt?sid=" + kId, page},
    };
    // The sid with "abcdefgh" behind it has 28 characters, and the page shows 24 of them: the
    // twenty digits and "abcd". In the markup row the %22%3E%3C is decoded first and escaped
    // afterwards, which is why entities appear and not percent signs.
    for (const auto& c : cases) {
      const std::string got = exchange("GET " + c.path, kOpPw);
      EXPECT_EQ(status_line(got), "HTTP/1.1 200 OK") << c.path;
      EXPECT_EQ(body_of(got), c.body) << c.path;
    }
    // The soft page of a posted form reads the form's sid.
    EXPECT_EQ(body_of(exchange("POST /t.htm", kOpPw, nullptr, "a=1&sid=" + kId)),
              "[" + kId + "][http][The Indexed String][][<!--sp:-->]");
  });
}

TEST_F(WebKitHooks, APageOfARealmNeedsALoginAndAMissingFileTableAbortsTheConnection) {
  put("/www/home_f.htm", "home");
  put("/www/default.htm", "start");
  run([&] {
    EXPECT_EQ(status_line(exchange("GET /default.htm")), "HTTP/1.1 200 OK");
    // A well-formed sid does not stand in for a password: the page is still refused and the
    // browser is asked to log in.
    const std::string refused = exchange("GET /home_f.htm?sid=" + kId);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"VeycoAppSwitch\""), std::string::npos);
    EXPECT_EQ(status_line(exchange("GET /home_f.htm", "Authorization: Basic b3A6eA==\r\n")),
              "HTTP/1.1 401 Unauthorized");  // op:x
    EXPECT_EQ(body_of(exchange("GET /home_f.htm?sid=" + kId, kOpPw)), "home");

    // Gives 0 because the pages served above have closed their files; with one still open the
    // result would be kSfsFilesStillOpen.
    ASSERT_EQ(SfsCloseFileSystem(), 0);
    int client = -1;
    EXPECT_EQ(exchange("GET /default.htm", "", &client), "");
    EXPECT_TRUE(loopback_closed(client));
    ASSERT_EQ(SfsOpenFileSystem(httpd::kRpConnections), 0);  // for the kit's end
  });
}

// What counts is where a path ends up, not whether it holds "..": "/sub/../a.htm" comes back to
// the root and is served, while "/../secret.txt" ends beside it. A refusal looks the same as a
// missing file, 404.
TEST_F(WebFiles, PathsThatLeaveTheRootAreRefusedAsMissingAndThoseInsideAreServed) {
  put("/www/a.htm", "A");
  put("/www/sub/b.txt", "B");
  put("/secret.txt", "S");
  put("/www/sub/secret.txt", "inside");
  // The request for "/out.txt" holds no dots at all, so it can be refused only by following the
  // link. "/in.htm" is a link too and must still be served.
  fs::create_symlink("../secret.txt", www() + "/out.txt");
  fs::create_symlink("a.htm", www() + "/in.htm");
  // "/ftl0/www" and the path: 79 characters served, 80 refused.
  const std::string name79 = "/" + std::string(65, 'n') + ".txt", name80 = "/" + std::string(66, 'n') + ".txt";
  // The slash, 65 letters and ".txt" make 70 characters, and the 9 of "/ftl0/www" bring them to
  // 79. If the default root changes in length, this fails before the table gives misleading
  // results.
  ASSERT_EQ(std::string(kDefaultWwwRoot).size() + name79.size(), 79u);
  put("/www" + name79, "79");
  put("/www" + name80, "80");
  run([&] {
    // Two rows guard the decoding. "/sub%5csecret.txt" would reach the existing "/sub/secret.txt"
    // if a backslash counted as a separator, and "/a.htm%00.txt" would serve "A" if the path were
    // cut at the NUL.
    const struct {
      std::string path;
      int status;
      std::string body;
    } cases[] = {
        {"/a.htm", 200, "A"},
        {"/sub/b.txt", 200, "B"},
        {"/sub/../a.htm", 200, "A"},
        {"/sub/%2e%2e/a.htm", 200, "A"},
        {"/in.htm", 200, "A"},
        {name79, 200, "79"},
        {"/../secret.txt", 404, ""},
        {"/sub/../../secret.txt", 404, ""},
        {"/%2e%2e/secret.txt", 404, ""},
        {"/sub/%2E%2E/%2e%2e/secret.txt", 404, ""},
        {"/out.txt", 404, ""},
        {name80, 404, ""},
        {"/missing.htm", 404, ""},
        {"/sub%5csecret.txt", 404, ""},
        {"/a.htm%00.txt", 404, ""},
        {"/sub/secret.txt", 200, "inside"},
    };
    for (const auto& c : cases) {
      const std::string got = exchange("GET " + c.path, kOpPw);
      EXPECT_EQ(status_line(got).substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.path;
      // The text of a refusal is not fixed here. It is searched for a capital S instead, which is
      // all that secret.txt holds.
      if (c.status == 200)
        EXPECT_EQ(body_of(got), c.body) << c.path;
      else
        EXPECT_EQ(body_of(got).find('S'), std::string::npos) << c.path;
    }
    EXPECT_NE(exchange("GET /sub/b.txt", kOpPw).find("Content-Type: text/plain\r\n"), std::string::npos);
  });
}

TEST_F(WebFiles, APageServedBeforeIsCheckedAgainWhenItsNameComesToNameAnotherFile) {
  put("/www/p.htm", "first");
  put("/www/q.htm", "Q");
  put("/secret.txt", "S");
  run([&] {
    EXPECT_EQ(body_of(exchange("GET /p.htm", kOpPw)), "first");
    // Asked a second time so that anything remembered from the first serving is in use before the
    // name changes.
    EXPECT_EQ(body_of(exchange("GET /p.htm", kOpPw)), "first");
    // The rows build on each other, all with the same name: a link out of the root, a new file, a
    // link inside, and out again. The last row shows that the good answer for q.htm does not carry
    // over.
    const struct {
      const char* becomes;  // what "p.htm" is made to name: a link, or (null) a new file
      int status;
      std::string body;
    } changes[] = {
        {"../secret.txt", 404, ""},
        {nullptr, 200, "second"},
        {"q.htm", 200, "Q"},
        {"../secret.txt", 404, ""},
    };
    for (const auto& c : changes) {
      // The old name has to go first. create_symlink fails on an existing name, and put() would
      // write through a link: after the first row "second" would land in secret.txt.
      fs::remove(www() + "/p.htm");
      if (c.becomes) {
        fs::create_symlink(c.becomes, www() + "/p.htm");
      } else {
        put("/www/p.htm", "second");
      }
      const std::string got = exchange("GET /p.htm", kOpPw);
      SCOPED_TRACE(c.becomes ? c.becomes : "a new file");
      EXPECT_EQ(status_line(got).substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
      if (c.status == 200) {
        EXPECT_EQ(body_of(got), c.body);
      }
      // Checked for served rows as well, which works because neither "second" nor "Q" holds a
      // capital S.
      EXPECT_EQ(body_of(got).find('S'), std::string::npos);
    }
  });
}

// A page changed while it is read goes out as its open found it: up to the
// size its open status gave, ending there.
TEST_F(WebFiles, APageIsReadUpToTheSizeItsOpenStatusGave) {
  const struct {
    const char* what;
    std::string before, after;  // the file at the open, and as it is rewritten in place then
    std::string read;
  } cases[] = {
      {"unchanged", "ABCDEFGHIJ", "ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"grown", "ABC", "ABCDEFGH", "ABC"},
      {"shrunk", "ABCDEF", "AB", "AB"},
      {"empty", "", "", ""},
  };
  run([&] {
    const unsigned entry = httpd::kRpConnections - 1;  // one the kit's connections leave alone
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      put("/www/c.htm", c.before);
      ASSERT_EQ(SfsOpenFile(entry, "/c.htm"), 0);
      bool complete = false;
      httpd::SfsFileInfo info;
      // The status must be asked before the rewrite below, as it fixes how far the file is read: 3
      // bytes for "grown", although 8 are there later.
      ASSERT_EQ(SfsOpenStatus(entry, &complete, &info), 0);
      EXPECT_EQ(info.size, c.before.size());
      {
        // Opening with in and out keeps the old content, so the bytes change in the very file that
        // the entry has open. The block closes the stream, so they are written before the resize.
        std::fstream file(www() + "/c.htm", std::ios::in | std::ios::out | std::ios::binary);
        file << c.after;
      }
      // Needed for "shrunk": writing "AB" over "ABCDEF" leaves six bytes, and this cuts them to
      // two. For the other rows the size is already right.
      fs::resize_file(www() + "/c.htm", c.after.size());
      std::string read;
      int status = httpd::kSfsData;
      // The bound makes a layer that never reports the end fail the test and not hang it. Ten
      // bytes through the buffer of four need at least three data steps, and one more for the end.
      for (int step = 0; step < 10 && status == httpd::kSfsData; ++step) {
        uint8_t buffer[4];
        uint32_t count = 0;
        ASSERT_EQ(SfsReadFile(entry, buffer, sizeof buffer), 0);
        ASSERT_EQ(SfsReadStatus(entry, &status, &count), 0);
        // The count is used with a data status alone; the step that reports the end adds nothing.
        read.append(reinterpret_cast<const char*>(buffer), status == httpd::kSfsData ? count : 0);
      }
      EXPECT_EQ(status, httpd::kSfsEndOfFile);
      EXPECT_EQ(read, c.read);
      EXPECT_EQ(SfsCloseFile(entry), 0);
    }
  });
}

// Runs in a kernel of its own without the kit, because it opens and closes the file table itself.
TEST_F(WebFiles, TheRootComesFromRootWhenItsDataDirectoryExistsAndTheCallsGiveTheirResultCodes) {
  put("/www/a.htm", "A");
  put("/box/data/www/b.htm", "B");
  fs::create_directories(root_.path() + "/ftl0/bare");
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root_.path();
  ASSERT_EQ(ose::test::in_kernel(
                [&] {
                  const ose::PROCESS block = ose::get_bid(ose::current_process());
                  const auto home = [] {
                    const auto* text =
                        reinterpret_cast<const char*>(ose::get_envp(ose::current_process(), "HTTP_WWW_HOME"));
                    return std::string(text ? text : "(none)");
                  };
                  const struct {
                    const char* root;  // null: unset
                    std::string home;
                  } roots[] = {{nullptr, "/ftl0/www"},
                               {"/ftl0/bare", "/ftl0/www"},
                               {"/ftl0/none", "/ftl0/www"},
                               {"/ftl0/box", "/ftl0/box/data/www"}};
                  // Each row sets ROOT, opens the file system and reads which root the open left
                  // in HTTP_WWW_HOME. The null row must come first, as ROOT is not unset again.
                  // "/ftl0/bare" exists but has no data directory, so it falls back like the
                  // missing "/ftl0/none".
                  for (const auto& r : roots) {
                    if (r.root) ose::set_env(block, "ROOT", r.root);
                    ASSERT_EQ(SfsOpenFileSystem(httpd::kRpConnections), 0);
                    EXPECT_EQ(home(), r.home) << (r.root ? r.root : "unset");
                    EXPECT_EQ(SfsCloseFileSystem(), 0);
                  }
                  // There is no "/ftl0/data", so the default root is in use again. Under the last
                  // row's root "/a.htm" would be missing.
                  ose::set_env(block, "ROOT", "/ftl0");

                  // No table yet, then the layer's answers.
                  EXPECT_EQ(SfsOpenFile(0, "/a.htm"), httpd::kSfsNoFileTable);
                  EXPECT_EQ(SfsCloseFileSystem(), httpd::kSfsNoMemory);
                  ASSERT_EQ(SfsOpenFileSystem(2), 0);
                  // With two entries the valid numbers are 0 and 1; number 2 gets the same code as
                  // a table that was never opened.
                  EXPECT_EQ(SfsOpenFile(2, "/a.htm"), httpd::kSfsNoFileTable);
                  EXPECT_EQ(SfsOpenFile(0, "/missing.htm"), httpd::kSfsNoSuchFile);
                  EXPECT_EQ(SfsFileExist("/missing.htm"), httpd::kSfsNoSuchFile);
                  EXPECT_EQ(SfsFileExist("/../www/a.htm"), 0);
                  EXPECT_EQ(SfsFileExist("/../cfgUtil"), httpd::kSfsNoSuchFile);
                  EXPECT_EQ(SfsReadFile(0, nullptr, 0), httpd::kSfsNotOpen);

                  // Every descriptor taken: the open fails.
                  std::vector<int> taken;
                  for (int fd; (fd = ose::open("/ftl0/www/a.htm", ose::EFS_O_RDONLY)) >= 0;) taken.push_back(fd);
                  // The file exists, so this code differs from the kSfsNoSuchFile of a missing
                  // one. The descriptors must be given back before the next open can work.
                  EXPECT_EQ(SfsOpenFile(0, "/a.htm"), httpd::kSfsOpenFailed);
                  for (const int fd : taken) ose::close(fd);

                  ASSERT_EQ(SfsOpenFile(0, "/a.htm"), 0);
                  bool complete = false;
                  httpd::SfsFileInfo info;
                  ASSERT_EQ(SfsOpenStatus(0, &complete, &info), 0);
                  EXPECT_TRUE(complete);
                  EXPECT_EQ(info.size, 1u);
                  EXPECT_EQ(info.mime, httpd::kRpMimeHtml);
                  EXPECT_GT(info.date, 0u);
                  uint8_t buffer[8];
                  int status = 0;
                  uint32_t count = 0;
                  // A read takes two calls: this one fills the buffer, and SfsReadStatus tells how
                  // many bytes came. The file of one byte gives a count of 1 and then, on the
                  // second round, the end.
                  ASSERT_EQ(SfsReadFile(0, buffer, sizeof buffer), 0);
                  ASSERT_EQ(SfsReadStatus(0, &status, &count), 0);
                  EXPECT_EQ(status, httpd::kSfsData);
                  EXPECT_EQ(count, 1u);
                  ASSERT_EQ(SfsReadFile(0, buffer, sizeof buffer), 0);
                  ASSERT_EQ(SfsReadStatus(0, &status, &count), 0);
                  EXPECT_EQ(status, httpd::kSfsEndOfFile);
                  // Closed with a file still open.
                  EXPECT_EQ(SfsCloseFileSystem(), httpd::kSfsFilesStillOpen);
                },
                config),
            0);
}

// The running server serves the document root it installed, soft pages
// with the access mode of their connection, to curl.
class WebFilesCurl : public test::WwwTest {};

TEST_F(WebFilesCurl, CurlGetsTheInstalledPagesAndTheirSoftValuesOverHttpAndHttps) {
  serving_secure([&](const std::string& secure) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(saved_.httpPort);
    for (size_t i = 0; i < kDocumentPageCount; ++i) {
      const std::string path = kDocumentPages[i].path;
      if (path == "/home_f.htm" || path == "/intro.htm") continue;  // behind the login
      EXPECT_EQ(curl(plain + path).substr(0, 15), "HTTP/1.1 200 OK") << path;
    }
    const std::string script = curl(plain + "/scripts/setFocus.js");
    EXPECT_NE(script.find("Content-Type: application/javascript\r\n"), std::string::npos) << script;
    EXPECT_NE(script.find("function setFocusIdValue(name, value)"), std::string::npos);
    // The pictures come as they are, NUL bytes and all.
    for (const char* picture : {"/images/msg/s_icon.gif", "/images/next_over.gif"}) {
      const std::string answer = curl(plain + picture);
      EXPECT_NE(answer.find("Content-Type: image/gif\r\n"), std::string::npos) << picture;
      // The expected bytes are looked up in the table of installed pages. The check for its end
      // pointer must come before page->text is read.
      const DocumentPage* page = std::find_if(kDocumentPages, kDocumentPages + kDocumentPageCount,
                                              [&](const DocumentPage& p) { return std::string(p.path) == picture; });
      ASSERT_NE(page, kDocumentPages + kDocumentPageCount) << picture;
      // The blank line is part of the compared text, so the body must equal the picture from its
      // first byte to its last.
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(page->text))) << picture;
      EXPECT_TRUE(std::string(page->text).starts_with(std::string("GIF89a", 6))) << picture;
      // Makes sure the picture really holds a NUL, without which the comparison above would not
      // show that such bytes get through.
      EXPECT_NE(std::string(page->text).find('\0'), std::string::npos) << picture;
    }
    EXPECT_NE(curl(plain + "/webmgr.htm").find("<span id=\"mode\">http</span>"), std::string::npos);
    EXPECT_NE(curl("-k " + secure + "/webmgr.htm").find("<span id=\"mode\">https</span>"), std::string::npos);

    EXPECT_EQ(curl(plain + "/home_f.htm?sid=" + kId).substr(0, 12), "HTTP/1.1 401");
    const std::string home = curl("-u op:pw '" + plain + "/home_f.htm?sid=" + kId + "'");
    EXPECT_EQ(home.substr(0, 15), "HTTP/1.1 200 OK") << home;
    EXPECT_NE(home.find("href=\"/cgi/menu?act=nav-sys&amp;sid=" + kId + "\""), std::string::npos) << home;
    EXPECT_NE(curl("-u op:pw '" + plain + "/home_f.htm?sid=%22%3E%3Cb%3E'")
                  .find("<span id=\"sid\">&quot;&gt;&lt;b&gt;</span>"),
              std::string::npos);
    // The dots are encoded because curl by default takes plain ".." segments out of a URL before
    // it sends the request.
    EXPECT_EQ(curl(plain + "/%2e%2e/cfgUtil").substr(0, 12), "HTTP/1.1 404");
  });
}

}  // namespace
}  // namespace allegro
