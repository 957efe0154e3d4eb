// The device-access client against the card's device server and against a
// fake of it: requests kept until the server appears, answers matched by the
// client's own keys, the server's death, both forms and their refusals.
#include "appmgr/ddal_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "dispatch_loop.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/test_kernel.h"

namespace kos::test {

using ose::test::spawn;
namespace dd = appmgr;
namespace {

// The kernel of these tests shares its Linux process with those of the print
// proxy, whose arena has this size.
void in_kernel(std::function<void()> body) {
  // The body runs as a process of a fresh kernel. An ASSERT that fails in it only leaves that
  // body, so the kernel still ends and its result is still checked here.
  ose::KernelConfig config = ose::test::virtual_config();
  config.arena_bytes = 256u << 20;
  EXPECT_EQ(ose::test::in_kernel(std::move(body), config), 0);
}

// What the callbacks heard, one line each.
std::vector<std::string> g_heard;
using Heard = std::vector<std::string>;

// Prints no prefix, so a refusal reads "19000002" in the expected lines and a success reads "0".
// The status a callback gets is 0 on success, while the calls themselves return DDAL_SUCCESS,
// which is 1.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

// The line reads event, user word, status: "event 1 3 0" is event 1 for the user word 3 that Async
// gives to ddal_init, with a good status.
void on_event(uint32_t event, uint32_t user, uint32_t status) {
  g_heard.push_back("event " + std::to_string(event) + " " + std::to_string(user) + " " + hex(status));
}
void on_query(uint32_t user, const char* result) {
  g_heard.push_back("query " + std::to_string(user) + " '" + result + "'");
}
// Holds what the last open or close callback was given, which is null when the answer named no
// handle of the client. The tests compare it and do not look through it, since the client may have
// freed the handle by then.
DdalHandle* g_handle_seen = nullptr;
void on_handle(DdalHandle* h, uint32_t user, uint32_t status) {
  g_handle_seen = h;
  g_heard.push_back("handle " + std::to_string(user) + " " + hex(status));
}
// The info block is read as a zero-terminated name at its start and a 32-bit word at byte 80. For
// the test device that gives "testdev 1".
void on_info(DdalHandle*, uint32_t user, const uint8_t* info, uint32_t status) {
  g_heard.push_back("info " + std::to_string(user) + " " + reinterpret_cast<const char*>(info) + " " +
                    std::to_string(ose::get32(info, 80)) + " " + hex(status));
}
// The data is taken by its length and not as a C string, so zero bytes inside an answer stay in
// the line and the expected text has to hold them too.
void on_ioctl(uint32_t user, uint32_t code, const uint8_t* data, uint32_t length, uint32_t status) {
  g_heard.push_back("ioctl " + std::to_string(user) + " " + std::to_string(code) + " [" +
                    std::string(reinterpret_cast<const char*>(data), length) + "] " + hex(status));
}

// An asynchronous client on a dispatcher of the calling process.
struct Async {
  // The order matters: ddal_init fails in a kernel without rootbios, so that is installed first.
  // The heard lines are global and outlive a test, hence the clear. A constructor cannot hold an
  // ASSERT, so the checks here let the test go on.
  Async() {
    g_heard.clear();
    board::install_rootbios();
    EXPECT_EQ(utils::dispatch_Init(&d), utils::DISPATCH_DONE);
    EXPECT_EQ(ddal_init(d, on_event, 3, &client), DDAL_SUCCESS);
  }
  // Lets the server answer, then runs the receive loop over what came.
  void pump() {
    // The delay gives up the processor for a tick, in which the server can take the requests and
    // answer them. The callbacks run in the dispatch after it, so nothing is heard between two
    // pumps.
    ose::delay(1);
    loadmod::test::dispatch_pending(d);
  }
  utils::Dispatcher* d = nullptr;
  // There is no destructor: each test finalizes the client itself, and does so while its kernel
  // still runs. ddal_finalize takes the address and sets the pointer to null.
  DdalClient* client = nullptr;
};

TEST(DdalAsync, AnOpenIsQueuedUntilTheServerAppears) {
  in_kernel([] {
    Async a;
    DdalHandle* h = nullptr;
    // The handle is given out at once, before any server has seen the request. It is the same
    // pointer that the callback brings later.
    ASSERT_EQ(ddal_open(a.client, "TestDev", "rw", on_handle, 5, &h), DDAL_SUCCESS);
    ASSERT_NE(h, nullptr);
    // Unlike the open and the query around it, a devinfo is not kept while there is no server. It
    // is refused at once, and its user word 6 is missing from the lines heard below.
    EXPECT_EQ(ddal_devinfo(a.client, h, on_info, 6), DDAL_SERVER_NOT_UP);
    ASSERT_EQ(ddal_query(a.client, dd::DDAL_QUERY_DEVICE, "testdev", nullptr, on_query, 4), DDAL_SUCCESS);
    a.pump();
    EXPECT_EQ(g_heard, Heard{});

    dd::start_ddal();
    a.pump();
    // The server's appearance is told first, as event 1, and then the kept requests are answered.
    // The names were given as "TestDev" and "testdev", and both find the same device.
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "handle 5 0", "query 4 'test'"})) << "in the order they were made";
    EXPECT_EQ(g_handle_seen, h);
    ASSERT_EQ(ddal_finalize(&a.client), DDAL_SUCCESS);
    EXPECT_EQ(a.client, nullptr);
  });
}

TEST(DdalAsync, AQueryAndAControlReachTheTestDeviceAndAnswerWithItsCodes) {
  in_kernel([] {
    Async a;
    dd::start_ddal();
    a.pump();
    // Drops the "event 1 3 0" of the server's appearance, so that the expected lines below hold
    // answers alone.
    g_heard.clear();
    struct Query {
      int32_t query_class;
      const char *first, *second;
      std::string result;
    };
    // A device query answers with the type, a type query with the device's name, and an attribute
    // query with the value. What is not found gives an empty string instead of an error, and names
    // match whatever their case.
    const Query queries[] = {
        {dd::DDAL_QUERY_DEVICE, "TESTDEV", nullptr, "test"}, {dd::DDAL_QUERY_DEVICE, "nodev", nullptr, ""},
        {dd::DDAL_QUERY_TYPE, "Test", nullptr, "testdev"},   {dd::DDAL_QUERY_ATTRIBUTE, "testdev", "VERSION", "1.0"},
        {dd::DDAL_QUERY_ATTRIBUTE, "testdev", "colour", ""},
    };
    Heard expected;
    // The index serves as the user word and so ties each answer to its row: row 2 must come back
    // as "query 2 'testdev'".
    for (uint32_t i = 0; i < std::size(queries); ++i) {
      const Query& q = queries[i];
      ASSERT_EQ(ddal_query(a.client, q.query_class, q.first, q.second, on_query, i), DDAL_SUCCESS);
      expected.push_back("query " + std::to_string(i) + " '" + q.result + "'");
    }
    // The two values lie just outside the classes 0 to 2. The client refuses them in the call
    // itself, so on_query is not run with the user word 99.
    for (int32_t bad : {3, -1})
      EXPECT_EQ(ddal_query(a.client, bad, "testdev", "", on_query, 99), DDAL_DEVICE_NOT_FOUND);
    a.pump();
    EXPECT_EQ(g_heard, expected) << "nothing was sent for the bad classes";

    g_heard.clear();
    DdalHandle* h = nullptr;
    ASSERT_EQ(ddal_open(a.client, "testdev", nullptr, on_handle, 5, &h), DDAL_SUCCESS);
    // Asked before the open's answer came: kept on the handle, sent after it.
    ASSERT_EQ(ddal_ioctl(a.client, h, board::TESTDEV_ECHO, "abc", 3, on_ioctl, 7), DDAL_SUCCESS);
    a.pump();
    ASSERT_EQ(ddal_devinfo(a.client, h, on_info, 6), DDAL_SUCCESS);
    ASSERT_EQ(ddal_ioctl(a.client, h, board::TESTDEV_VERSION, nullptr, 0, on_ioctl, 8), DDAL_SUCCESS);
    // The client does not know the device's codes, so the call succeeds. The refusal comes with
    // the answer, as empty data and status 19000002.
    ASSERT_EQ(ddal_ioctl(a.client, h, 99, "x", 1, on_ioctl, 9), DDAL_SUCCESS);
    a.pump();
    ASSERT_EQ(ddal_close(a.client, h, on_handle, 10), DDAL_SUCCESS);
    a.pump();
    // An array keeps the zero bytes of the version word, and the length passed below leaves out
    // just the literal's own terminator. Built from a plain pointer, the string would end after
    // the bracket.
    const char version[] = "ioctl 8 2 [\0\1\0\0] 0";
    EXPECT_EQ(g_heard, (Heard{"handle 5 0", "ioctl 7 1 [abc] 0", "info 6 testdev 1 0",
                              std::string(version, sizeof version - 1), "ioctl 9 99 [] 19000002", "handle 10 0"}));
    EXPECT_EQ(ddal_close(a.client, h, on_handle, 11), DDAL_BAD_FD) << "the close's answer freed the handle";
    ddal_finalize(&a.client);
  });
}

TEST(DdalAsync, DirectControlTakesItsHandlesByAddressAndItsArgumentAsABlock) {
  in_kernel([] {
    Async a;
    dd::start_ddal();
    DdalHandle* h = nullptr;
    ASSERT_EQ(ddal_open(a.client, "testdev", "", on_handle, 1, &h), DDAL_SUCCESS);
    // The echo code returns the first word, here 42. There are five words because 20 bytes is the
    // length that has to be refused as too long below.
    const uint32_t args[5] = {42, 1, 2, 3, 4};
    // This form takes the client and the handle by address and the argument as a pointer with a
    // length. It reports a missing client or an unusable handle as a negative errno instead of a
    // DDAL code.
    EXPECT_EQ(ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, args, 16, nullptr, 0), -ENOEXEC)
        << "before the open's answer";
    a.pump();
    EXPECT_EQ(ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, args, 8, nullptr, 0), 42);
    // With no argument block the device still gets its words, all zero, so the echo returns 0.
    // That is a result of the device and not an error of the call.
    EXPECT_EQ(ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, nullptr, 0, nullptr, 0), 0) << "zero-filled";
    EXPECT_EQ(ddal_sync_ioctl(&a.client, &h, board::TESTDEV_VERSION, nullptr, 0, nullptr, 0),
              int32_t(board::kTestDevVersion));
    // A second client, of the synchronous form, in the same process. It shows that this call
    // serves either form, and it supplies a handle that the first client must refuse.
    DdalClient* sync = nullptr;
    ASSERT_EQ(ddal_sync_init(&sync), DDAL_SUCCESS);
    DdalHandle* theirs = nullptr;
    ASSERT_EQ(ddal_sync_open(sync, "testdev", "", &theirs), DDAL_SUCCESS);
    // The block starts at the second word here, so the echo returns 1 and not 42.
    EXPECT_EQ(ddal_sync_ioctl(&sync, &theirs, board::TESTDEV_ECHO, args + 1, 4, nullptr, 0), 1) << "either form";
    DdalClient* none = nullptr;
    DdalHandle* no_handle = nullptr;
    uint32_t result = 0;
    struct Case {
      const char* what;
      int32_t rc;
    };
    // The calls run here, in the order listed, while the table is being filled. The loop further
    // down only compares, so a later call on the same handles could not change these results.
    const Case cases[] = {
        {"no client pointer", ddal_sync_ioctl(nullptr, &h, board::TESTDEV_ECHO, args, 4, nullptr, 0)},
        {"no client", ddal_sync_ioctl(&none, &h, board::TESTDEV_ECHO, args, 4, nullptr, 0)},
        {"no handle pointer", ddal_sync_ioctl(&a.client, nullptr, board::TESTDEV_ECHO, args, 4, nullptr, 0)},
        {"no handle", ddal_sync_ioctl(&a.client, &no_handle, board::TESTDEV_ECHO, args, 4, nullptr, 0)},
        {"another's handle", ddal_sync_ioctl(&a.client, &theirs, board::TESTDEV_ECHO, args, 4, nullptr, 0)},
        {"argument too long", ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, args, 20, nullptr, 0)},
        {"argument not of words", ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, args, 6, nullptr, 0)},
        {"argument missing", ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, nullptr, 4, nullptr, 0)},
        {"a result block missing", ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, args, 4, nullptr, 4)},
        {"a result block for a code without one",
         ddal_sync_ioctl(&a.client, &h, board::TESTDEV_VERSION, nullptr, 0, &result, 4)},
        {"an unknown code", ddal_sync_ioctl(&a.client, &h, 77, nullptr, 0, nullptr, 0)},
    };
    // Matched to the table by position, so a new case needs its result at the same index. A
    // missing client gives -EIO, a missing or foreign handle -ENXIO, a malformed block
    // DDAL_FAILURE, and what the device itself refuses DDAL_ERR_NOT_FOUND.
    const int32_t expected[] = {-EIO,
                                -EIO,
                                -ENXIO,
                                -ENXIO,
                                -ENXIO,
                                DDAL_FAILURE,
                                DDAL_FAILURE,
                                DDAL_FAILURE,
                                DDAL_FAILURE,
                                DDAL_ERR_NOT_FOUND,
                                DDAL_ERR_NOT_FOUND};
    for (uint32_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].rc, expected[i]) << cases[i].what;
    // The refused call with a result block must have left that block as it was.
    EXPECT_EQ(result, 0u);
    // The echo into a block: the arguments, as far as the block goes.
    uint32_t echoed[3] = {};
    // Eight bytes take two of the three words, 42 and 1. The third keeps its zero, which shows
    // that the given length bounds the copy. The return value is still the first word.
    EXPECT_EQ(ddal_sync_ioctl(&a.client, &h, board::TESTDEV_ECHO, args, 8, echoed, 8), 42);
    EXPECT_EQ(echoed[0], 42u);
    EXPECT_EQ(echoed[1], 1u);
    EXPECT_EQ(echoed[2], 0u) << "past the block";
    // The handle belongs to the synchronous client, so it is closed through that client and before
    // the client goes.
    ddal_sync_close(sync, theirs);
    ddal_finalize(&sync);
    ddal_finalize(&a.client);
  });
}

TEST(DdalAsync, ARefusedOpenFreesItsHandle) {
  in_kernel([] {
    Async a;
    dd::start_ddal();
    a.pump();
    DdalHandle* h = nullptr;
    // Success here means only that the request was taken. That there is no such device is known
    // when the answer comes, and it reaches the caller through on_handle.
    ASSERT_EQ(ddal_open(a.client, "nodev", "r", on_handle, 5, &h), DDAL_SUCCESS);
    ASSERT_EQ(ddal_devinfo(a.client, h, on_info, 6), DDAL_SUCCESS) << "kept until the answer";
    a.pump();
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "handle 5 19000002"})) << "the kept request went with the handle";
    // The pointer is stale by now, yet it may still be passed: the client answers DDAL_BAD_FD for
    // a handle it does not hold.
    EXPECT_EQ(ddal_devinfo(a.client, h, on_info, 6), DDAL_BAD_FD);
    ddal_finalize(&a.client);
  });
}

TEST(DdalAsync, TheServersDeathIsReportedAndItsReturnServesTheKeptRequests) {
  in_kernel([] {
    Async a;
    ose::PROCESS server = dd::start_ddal();
    DdalHandle* h = nullptr;
    ddal_open(a.client, "testdev", "", on_handle, 5, &h);
    a.pump();
    ose::kill_proc(server);
    a.pump();
    // The death comes as event 5 with the server-down status, unasked: no request was under way
    // when the server was killed.
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "handle 5 0", "event 5 3 19000001"}));
    // The answer is not DDAL_BAD_FD: the handle outlives the server and can be used again once one
    // is back. Until then its requests are refused and not kept, while the query below is kept.
    EXPECT_EQ(ddal_devinfo(a.client, h, on_info, 6), DDAL_SERVER_NOT_UP);
    EXPECT_EQ(ddal_close(a.client, h, on_handle, 6), DDAL_SERVER_NOT_UP);
    ASSERT_EQ(ddal_query(a.client, dd::DDAL_QUERY_TYPE, "test", nullptr, on_query, 7), DDAL_SUCCESS);
    g_heard.clear();
    dd::start_ddal();
    a.pump();
    // The return is told by the same event as the first appearance. The kept query goes out
    // without a new call, and now reaches a different server process.
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "query 7 'testdev'"}));
    ASSERT_EQ(ddal_devinfo(a.client, h, on_info, 8), DDAL_SUCCESS);
    a.pump();
    EXPECT_EQ(g_heard.back(), "info 8 testdev 1 0") << "the device's id holds across the server's restart";
    ddal_finalize(&a.client);
  });
}

// A fake "ddal": keeps a copy of every request and answers it with what
// `answer` makes of it (nothing when it gives null).
std::vector<std::vector<uint8_t>> g_requests;
// The request stays the fake's own: `answer` may read it but must neither free nor return it,
// since it is freed here afterwards. The sender is read before that. The copy starts with the
// signal number, so the same offsets serve for the copy and for the signal.
ose::PROCESS fake_server(std::function<ose::SIGNAL*(ose::SIGNAL*)> answer) {
  g_requests.clear();
  return spawn("ddal", 10, [answer = std::move(answer)] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      auto* bytes = reinterpret_cast<uint8_t*>(sig);
      g_requests.emplace_back(bytes, bytes + ose::sigsize(&sig));
      ose::SIGNAL* reply = answer(sig);
      ose::PROCESS from = ose::sender(&sig);
      ose::free_buf(&sig);
      if (reply) ose::send(&reply, from);
    }
  });
}

// Reads up to the first zero byte, so it relies on the client ending each name field with one,
// even where the name was cut.
std::string text(const std::vector<uint8_t>& request, size_t off) {
  return reinterpret_cast<const char*>(request.data() + off);
}

TEST(DdalAsync, RequestsCarryKeysAndLowerCasedNamesButNoAddresses) {
  in_kernel([] {
    Async a;
    // A silent server is enough here: the test looks at the requests that arrive, and no callback
    // has to run.
    fake_server([](ose::SIGNAL*) { return nullptr; });
    // Lets the client find the fake first, so that the calls below send at once.
    a.pump();
    // A hundred characters for a field that holds 79 and a zero. The cut leaves the 20 capitals,
    // now lower case, and 59 of the 80 that follow.
    std::string hundred = std::string(20, 'A') + std::string(80, 'b');
    ddal_query(a.client, dd::DDAL_QUERY_ATTRIBUTE, "HiFn", hundred.c_str(), on_query, 0xCAFE);
    // Null names are accepted. This second query also shows that the transaction number grows by
    // one with each query.
    ddal_query(a.client, dd::DDAL_QUERY_DEVICE, nullptr, nullptr, on_query, 0);
    DdalHandle* h = nullptr;
    ddal_open(a.client, "NITROX", "0123456789abcdefXYZ", on_handle, 0xBEEF, &h);
    ose::delay(1);
    ASSERT_EQ(g_requests.size(), 3u);
    const auto& q = g_requests[0];
    ASSERT_EQ(q.size(), dd::ddal_query::kBytes);
    EXPECT_EQ(ose::get32(q.data(), dd::ddal_query::kTransaction), 31090u) << "the first query's transaction";
    EXPECT_EQ(ose::get32(g_requests[1].data(), dd::ddal_query::kTransaction), 31091u);
    EXPECT_EQ(ose::get32(q.data(), dd::ddal_query::kClass), 2u);
    EXPECT_EQ(ose::get32(q.data(), dd::ddal_query::kUser), 0xCAFEu);
    EXPECT_EQ(text(q, dd::ddal_query::kFirst), "hifn");
    EXPECT_EQ(text(q, dd::ddal_query::kSecond), std::string(20, 'a') + std::string(59, 'b')) << "cut to 79";
    const auto& o = g_requests[2];
    ASSERT_EQ(o.size(), dd::ddal_open::kBytes);
    EXPECT_EQ(text(o, dd::ddal_open::kName), "nitrox");
    EXPECT_EQ(text(o, dd::ddal_open::kMode), "0123456789abcde") << "cut to 15";
    EXPECT_EQ(ose::get32(o.data(), dd::ddal_open::kUser), 0xBEEFu);
    // Widened to size_t so that each 32-bit word can be tested as a pointer. An address of the
    // arena in one of these words would show that the client sends its pointers out.
    for (size_t key : {ose::get32(q.data(), dd::ddal_query::kKey), ose::get32(o.data(), dd::ddal_open::kKey),
                       ose::get32(o.data(), dd::ddal_open::kHandle)}) {
      EXPECT_NE(key, 0u);
      EXPECT_FALSE(ose::arena::contains(reinterpret_cast<void*>(key))) << "a key, not an address";
    }
    ddal_finalize(&a.client);
  });
}

// An open's answer for the request `open`, naming `handle`.
ose::SIGNAL* open_answer(const std::vector<uint8_t>& open, uint32_t handle) {
  ose::SIGNAL* reply = ose::alloc(dd::ddal_open::kReplyBytes, dd::DDAL_OPEN_REPLY);
  ose::put32(reply, dd::ddal_open::kHandle, handle);
  ose::put32(reply, dd::ddal_open::kDevice, 1);
  ose::put32(reply, dd::ddal_open::kReplyKey, ose::get32(open.data(), dd::ddal_open::kKey));
  ose::put32(reply, dd::ddal_open::kReplyUser, 0);
  ose::put32(reply, dd::ddal_open::kServerWord, 0);
  return reply;
}

TEST(DdalAsync, OnlyTheServersAnswersToTheClientsOwnKeysCount) {
  in_kernel([] {
    Async a;
    // Read here, because inside the spawned body the current process would be the other one.
    ose::PROCESS me = ose::current_process();
    ose::PROCESS fake = fake_server([](ose::SIGNAL*) { return nullptr; });
    a.pump();
    DdalHandle* h = nullptr;
    ddal_open(a.client, "testdev", "", on_handle, 5, &h);
    ose::delay(1);
    ASSERT_EQ(g_requests.size(), 1u);
    const std::vector<uint8_t> open = g_requests[0];
    uint32_t handle = ose::get32(open.data(), dd::ddal_open::kHandle);

    // From another process, the answer and a hunt signal change nothing.
    spawn("other", 10, [&] {
      ose::SIGNAL* forged = open_answer(open, handle);
      ose::send(&forged, me);
      ose::SIGNAL* hunt = ose::alloc(dd::kDdalSupervisionBytes, dd::DDAL_HUNT_SIG);
      ose::send(&hunt, me);
    });
    a.pump();
    // The one line comes from the fake's own appearance. The forged answer held the right key and
    // the right handle, so it was turned down for its sender alone.
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0"}));

    // From the server, an answer naming another handle fails the open.
    ose::SIGNAL* wrong = open_answer(open, handle + 1000);
    // Sent in the fake's name, so the answer passes the check of the sender and its wrong handle
    // is what decides.
    ose::send_w_s(&wrong, fake, me);
    a.pump();
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "handle 5 19000002"}));
    EXPECT_EQ(g_handle_seen, nullptr) << "the answer named no handle of the client";
    EXPECT_EQ(ddal_devinfo(a.client, h, on_info, 6), DDAL_BAD_FD) << "the open cannot complete: freed";

    // An answer to a key already answered is not the client's.
    ose::SIGNAL* again = open_answer(open, handle);
    ose::send_w_s(&again, fake, me);
    a.pump();
    EXPECT_EQ(g_heard.size(), 2u);
    ddal_finalize(&a.client);
  });
}

TEST(DdalAsync, CallsRefuseWhatTheyCannotUse) {
  in_kernel([] {
    Async a;
    dd::start_ddal();
    DdalClient* sync = nullptr;
    ASSERT_EQ(ddal_sync_init(&sync), DDAL_SUCCESS);
    DdalHandle* h = nullptr;
    ASSERT_EQ(ddal_open(a.client, "testdev", "", on_handle, 1, &h), DDAL_SUCCESS);
    a.pump();
    DdalHandle* theirs = nullptr;
    ASSERT_EQ(ddal_sync_open(sync, "testdev", "", &theirs), DDAL_SUCCESS);
    char* text = nullptr;
    uint8_t* info = nullptr;
    struct Case {
      const char* call;
      // Kept as functions and run by the loop in the order listed, on the same clients. A refused
      // call must leave its client and handle alone, or the rows after it would fail for another
      // reason.
      std::function<int32_t()> run;
      int32_t result;
    };
    // The form of the client is checked before the handle: a devinfo on the synchronous client
    // gives DDAL_BAD_OP although the handle is that client's own. A missing out pointer gives
    // DDAL_FAILURE, except in ddal_sync_init, which answers DDAL_BAD_HANDLE.
    const Case cases[] = {
        {"query without client", [] { return ddal_query(nullptr, 0, "", "", on_query, 0); }, DDAL_BAD_HANDLE},
        {"open without client", [&] { return ddal_open(nullptr, "testdev", "", on_handle, 0, &h); }, DDAL_BAD_HANDLE},
        {"close without client", [&] { return ddal_close(nullptr, h, on_handle, 0); }, DDAL_BAD_HANDLE},
        {"sync query without client", [&] { return ddal_sync_query(nullptr, 0, "", "", &text); }, DDAL_BAD_HANDLE},
        {"finalize without client", [] { return ddal_finalize(nullptr); }, DDAL_BAD_HANDLE},
        {"query on the sync client", [&] { return ddal_query(sync, 0, "", "", on_query, 0); }, DDAL_BAD_OP},
        {"devinfo on the sync client", [&] { return ddal_devinfo(sync, theirs, on_info, 0); }, DDAL_BAD_OP},
        {"sync query on the async client", [&] { return ddal_sync_query(a.client, 0, "x", "", &text); }, DDAL_BAD_OP},
        {"sync ioctl on the async client", [&] { return ddal_sync_ioctl(a.client, h, 1, 0, 0, 0, 0); }, DDAL_BAD_OP},
        {"close without handle", [&] { return ddal_close(a.client, nullptr, on_handle, 0); }, DDAL_BAD_FD},
        {"close of another's handle", [&] { return ddal_close(a.client, theirs, on_handle, 0); }, DDAL_BAD_FD},
        {"sync devinfo of another's", [&] { return ddal_sync_devinfo(sync, h, &info); }, DDAL_BAD_FD},
        {"open without out pointer", [&] { return ddal_open(a.client, "testdev", "", on_handle, 0, nullptr); },
         DDAL_FAILURE},
        {"ioctl without its data", [&] { return ddal_ioctl(a.client, h, 1, nullptr, 4, on_ioctl, 0); }, DDAL_FAILURE},
        {"sync query without result", [&] { return ddal_sync_query(sync, 0, "testdev", "", nullptr); }, DDAL_FAILURE},
        {"sync devinfo without info", [&] { return ddal_sync_devinfo(sync, theirs, nullptr); }, DDAL_FAILURE},
        {"init without out pointer", [&] { return ddal_init(a.d, on_event, 0, nullptr); }, DDAL_FAILURE},
        {"sync init without out pointer", [] { return ddal_sync_init(nullptr); }, DDAL_BAD_HANDLE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.result) << c.call;
    a.pump();
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "handle 1 0"})) << "no refused call sent anything";
    ddal_finalize(&a.client);
    ddal_finalize(&sync);
  });
  // A second kernel, in which nobody installs rootbios. Both forms must then fail to start and
  // leave the caller's pointer null.
  in_kernel([] {
    utils::Dispatcher* d = nullptr;
    utils::dispatch_Init(&d);
    DdalClient* c = nullptr;
    EXPECT_EQ(ddal_init(d, on_event, 0, &c), DDAL_FAILURE) << "no rootbios";
    EXPECT_EQ(ddal_sync_init(&c), DDAL_FAILURE);
    EXPECT_EQ(c, nullptr);
  });
}

TEST(DdalSync, CallsWaitForTheirAnswers) {
  in_kernel([] {
    board::install_rootbios();
    // Starts the server at tick 5, after the client has begun to wait. The tick count checked
    // below shows that ddal_sync_init really blocked until then.
    spawn("later", 20, [] {
      ose::delay(5);
      dd::start_ddal();
    });
    DdalClient* c = nullptr;
    ASSERT_EQ(ddal_sync_init(&c), DDAL_SUCCESS) << "waits until the server exists";
    EXPECT_GE(ose::get_ticks(), 5u);

    char* result = nullptr;
    ASSERT_EQ(ddal_sync_query(c, dd::DDAL_QUERY_ATTRIBUTE, "TestDev", "vendor", &result), DDAL_SUCCESS);
    EXPECT_STREQ(result, "appliance");
    // The result string is allocated for the caller, who gives it back to the module's heap. The
    // info block below is handed over in the same way.
    loadmod::free(result);
    // The pointer still holds the freed string's address here. The call sets it to null when there
    // is no result, so it cannot be taken for a new string.
    EXPECT_EQ(ddal_sync_query(c, dd::DDAL_QUERY_DEVICE, "nodev", nullptr, &result), DDAL_FAILURE);
    EXPECT_EQ(result, nullptr) << "an empty result gives none";
    EXPECT_EQ(ddal_sync_query(c, 3, "testdev", nullptr, &result), DDAL_DEVICE_NOT_FOUND);

    DdalHandle* h = nullptr;
    // A synchronous open returns the server's refusal directly, where the asynchronous form brings
    // it to the callback, and leaves the handle null.
    EXPECT_EQ(ddal_sync_open(c, "nodev", "", &h), DDAL_ERR_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(ddal_sync_open(c, "testdev", "0123456789abcdef", &h), DDAL_SUCCESS);
    uint8_t* info = nullptr;
    ASSERT_EQ(ddal_sync_devinfo(c, h, &info), DDAL_SUCCESS);
    // The block holds the device's name at byte 0, its type at byte 32 and a word at byte 80, the
    // one on_info prints.
    EXPECT_STREQ(reinterpret_cast<char*>(info), "testdev");
    EXPECT_STREQ(reinterpret_cast<char*>(info + 32), "test");
    EXPECT_EQ(ose::get32(info, 80), 1u);
    loadmod::free(info);

    // Control goes through "rootbios", without a signal.
    EXPECT_EQ(ddal_sync_ioctl(c, h, board::TESTDEV_ECHO, 42, 1, 2, 3), 42);
    EXPECT_EQ(ddal_sync_ioctl(c, h, board::TESTDEV_VERSION, 0, 0, 0, 0), int32_t(board::kTestDevVersion));
    EXPECT_EQ(ddal_sync_ioctl(c, h, 77, 0, 0, 0, 0), DDAL_ERR_NOT_FOUND);

    ASSERT_EQ(ddal_sync_close(c, h), DDAL_SUCCESS);
    EXPECT_EQ(ddal_sync_close(c, h), DDAL_BAD_FD) << "freed by the close";
    EXPECT_EQ(ddal_sync_ioctl(c, h, board::TESTDEV_ECHO, 1, 0, 0, 0), DDAL_BAD_FD);
    ddal_finalize(&c);
  });
}

TEST(DdalSync, TheRandomNumberGeneratorFillsABufferOfTheArena) {
  in_kernel([] {
    board::install_rootbios();
    dd::start_ddal();
    DdalClient* c = nullptr;
    ASSERT_EQ(ddal_sync_init(&c), DDAL_SUCCESS);
    char* path = nullptr;
    // A type query gives the name of the device, and that name is what the open below takes. It
    // must not be freed before then.
    ASSERT_EQ(ddal_sync_query(c, dd::DDAL_QUERY_TYPE, "HIFN7951", "", &path), DDAL_SUCCESS)
        << "the type matches whatever its case";
    EXPECT_STREQ(path, "hifn7951");
    DdalHandle* h = nullptr;
    ASSERT_EQ(ddal_sync_open(c, path, "x", &h), DDAL_SUCCESS);
    loadmod::free(path);

    constexpr uint32_t kBytes = 4096;
    // The control call takes the buffer as a 32-bit word, so it has to lie in the arena, where the
    // module's heap gets its memory. Eight zeroed bytes follow the requested length to catch a
    // write past it.
    auto* buffer = static_cast<uint8_t*>(loadmod::calloc(1, kBytes + 8));
    ASSERT_EQ(ddal_sync_ioctl(c, h, board::HIFN_RNG_READ, ose::toWord32(buffer), kBytes, 0, 0), DDAL_SUCCESS);
    // Counts how often each byte value occurs. With 4096 bytes there are about 16 of each of the
    // 256 values, so more than 200 different ones is a loose bound that random data meets with
    // ease.
    std::vector<int> seen(256);
    for (uint32_t i = 0; i < kBytes; ++i) ++seen[buffer[i]];
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int n) { return n > 0; }), 200) << "random bytes";
    for (uint32_t i = kBytes; i < kBytes + 8; ++i) EXPECT_EQ(buffer[i], 0) << "nothing past the length";
    // The first 8 of the 16 bytes lie in the arena and the other 8 past its end. The whole range
    // has to be checked, not just its start.
    EXPECT_EQ(ddal_sync_ioctl(c, h, board::HIFN_RNG_READ, uint32_t(ose::arena::g_end) - 8, 16, 0, 0),
              DDAL_ERR_NOT_FOUND)
        << "only bytes of the arena are written";
    EXPECT_EQ(ddal_sync_ioctl(c, h, board::HIFN_RNG_READ, 0, 16, 0, 0), DDAL_ERR_NOT_FOUND);
    // Codes belong to a device: the echo that the test device knows is refused on this one.
    EXPECT_EQ(ddal_sync_ioctl(c, h, board::TESTDEV_ECHO, 1, 0, 0, 0), DDAL_ERR_NOT_FOUND);
    loadmod::free(buffer);
    ddal_sync_close(c, h);
    ddal_finalize(&c);
  });
}

TEST(DdalSync, AServerThatDiesDuringACallEndsTheWait) {
  in_kernel([] {
    board::install_rootbios();
    // The fake dies on the first request it gets, before answering. Killing the current process
    // does not return, so the null below only satisfies the signature.
    ose::PROCESS fake = fake_server([](ose::SIGNAL*) {
      ose::kill_proc(ose::current_process());
      return nullptr;
    });
    DdalClient* c = nullptr;
    ASSERT_EQ(ddal_sync_init(&c), DDAL_SUCCESS);
    char* result = nullptr;
    EXPECT_EQ(ddal_sync_query(c, dd::DDAL_QUERY_DEVICE, "testdev", nullptr, &result), DDAL_SERVER_NOT_UP);
    EXPECT_EQ(ose::get_ptype(fake), ose::OS_ZOOMBIE);
    // With the death known, a call returns at once instead of waiting for a server as
    // ddal_sync_init does.
    EXPECT_EQ(ddal_sync_query(c, dd::DDAL_QUERY_DEVICE, "testdev", nullptr, &result), DDAL_SERVER_NOT_UP)
        << "no server yet";
    dd::start_ddal();
    // The client is the old one, without a new init, and it finds the new server within this call.
    ASSERT_EQ(ddal_sync_query(c, dd::DDAL_QUERY_DEVICE, "testdev", nullptr, &result), DDAL_SUCCESS)
        << "the client took the returned server";
    EXPECT_STREQ(result, "test");
    loadmod::free(result);
    ddal_finalize(&c);
  });
}

TEST(DdalSync, ClientsOfBothFormsInOneProcessTakeOnlyTheirOwnAnswers) {
  in_kernel([] {
    Async a;
    dd::start_ddal();
    DdalClient* sync = nullptr;
    ASSERT_EQ(ddal_sync_init(&sync), DDAL_SUCCESS) << "its wait passed over the other client's hunt signal";
    a.pump();
    // Sent first and left unanswered as far as the dispatcher knows: its answer reaches the same
    // process while the call below waits for another one.
    ASSERT_EQ(ddal_query(a.client, dd::DDAL_QUERY_DEVICE, "testdev", nullptr, on_query, 1), DDAL_SUCCESS);
    char* result = nullptr;
    ASSERT_EQ(ddal_sync_query(sync, dd::DDAL_QUERY_TYPE, "test", nullptr, &result), DDAL_SUCCESS);
    EXPECT_STREQ(result, "testdev") << "not the answer to the other client's query, which came first";
    loadmod::free(result);
    // The synchronous wait left the other client's answer in place, so the dispatcher still finds
    // it here.
    a.pump();
    EXPECT_EQ(g_heard, (Heard{"event 1 3 0", "query 1 'test'"}));
    ddal_finalize(&sync);
    ddal_finalize(&a.client);
  });
}

TEST(Ddal, ErrorTexts) {
  // Success is 1, so 0 has no name although it is the good status in the callbacks. The values -9
  // and 2 lie just past the known codes, and the two large ones are statuses that servers' answers
  // and events carry.
  const std::pair<int32_t, const char*> texts[] = {
      {1, "DDAL_SUCCESS"},
      {-1, "DDAL_FAILURE"},
      {-2, "DDAL_DEVICE_NOT_FOUND"},
      {-3, "DDAL_MEM_ALLOC_FAILURE"},
      {-4, "DDAL_BAD_OP"},
      {-5, "DDAL_BAD_HANDLE"},
      {-6, "DDAL_BAD_FD"},
      {-7, "DDAL_INVALID_FD"},
      {-8, "DDAL_FD_NOT_OPEN"},
      {-9, "Unknown DDAL ERROR"},
      {0x19000001, "DDAL_ERR_SERVER_DOWN"},
      {0x19000002, "DDAL_ERR_NOT_FOUND"},
      {0, "Unknown DDAL ERROR"},
      {2, "Unknown DDAL ERROR"},
  };
  for (const auto& [code, text] : texts) EXPECT_STREQ(ddal_err(code), text) << code;
}

}  // namespace
}  // namespace kos::test
