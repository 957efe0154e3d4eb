// The buffered socket over the socket-service stand-in: curl served a
// download and a status page, names and texts that must not change the
// answer, buffered writes, reads up to a delimiter, a silent peer and a peer
// that closed.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cairn/httpd/bsocket.h"
#include "ose/test_kernel.h"
#include "ksl_fixture.h"

namespace cairn {
namespace {

using namespace kosInetApi;
using namespace kosInetApi::test;

using Buffered = SocketTest;

// A bsocket on one end of a connected pair; the other end for the test.
struct Pair {
  Pair() {
    // The bsocket is given one end of a socketpair by hand, with `connected` set to match, so the
    // tests need neither a listener nor a connect. From then on it owns sv[0] and closes it when
    // deleted; the Pair closes only sv[1].
    EXPECT_EQ(ksl_socketpair(BSD_AF_UNIX, BSD_SOCK_STREAM, 0, sv), 0);
    socket = new bsocket(false, bsocket::inet, bsocket::stream, bsocket::ip, 5);
    socket->descriptor = sv[0];
    socket->connected = true;
  }
  ~Pair() {
    // After sent() the pointer is null, and deleting null does nothing.
    delete socket;
    ksl_close(sv[1]);
  }
  // Everything the bsocket sent until it was closed.
  std::string sent() {
    // Deleting comes first because it sends what is still buffered and closes the descriptor.
    // Without the close the read loop below would wait for more instead of meeting the end of the
    // stream.
    delete socket;
    socket = nullptr;
    std::string all;
    char piece[4096];
    int n;
    while ((n = ksl_read(sv[1], piece, sizeof piece)) > 0) all.append(piece, size_t(n));
    return all;
  }
  void peer_writes(const std::string& text) { ksl_write(sv[1], text.data(), int(text.size())); }

  int sv[2] = {-1, -1};
  bsocket* socket = nullptr;
};

// The listener binds to port 0, which lets the system choose a free port; this asks which one it
// got.
uint16_t port_of_socket(int descriptor) {
  Address a{};
  int len = int(a.size());
  ksl_getsockname(descriptor, a.data(), &len);
  return port_of(a);
}

// Serves one request of curl with `answer` and returns what curl printed.
std::string serve_curl(const std::string& path, const std::function<void(bsocket&)>& answer) {
  bsocket listener(true);
  EXPECT_FALSE(listener.failed);
  // ksl_bind, ksl_listen and ksl_accept return true on failure, hence EXPECT_FALSE.
  EXPECT_FALSE(listener.ksl_bind(0, kLoopback));
  EXPECT_FALSE(listener.ksl_listen(4));
  // curl starts only after the listen, so its connection can wait in the queue until it is
  // accepted. The time limit ends curl if no answer comes.
  Program curl("curl -s -i --max-time 10 http://127.0.0.1:" + std::to_string(port_of_socket(listener.descriptor)) +
               path);
  bsocket* connection = nullptr;
  unsigned long peer = 0;
  EXPECT_FALSE(listener.ksl_accept(connection, peer));
  // The EXPECT above does not stop the function, so a null connection must leave here before it is
  // used.
  if (!connection) return "";
  EXPECT_EQ(peer, kLoopback);
  EXPECT_TRUE(connection->connected);
  std::string request;
  // The whole request head, up to its blank line, is taken in before the answer is written.
  EXPECT_TRUE(connection->readStringWithDelimiter(request, "\r\n\r\n"));
  EXPECT_EQ(request.rfind("GET " + path + " HTTP/1.1\r\n", 0), 0u) << request;
  answer(*connection);
  // The answer carries no length, so curl takes the closing of the connection as its end. Waiting
  // for curl's output before this delete would wait for an answer that has not ended.
  delete connection;
  return curl.output();
}

TEST_F(Buffered, ServesADownloadToCurl) {
  run([] {
    std::string got = serve_curl("/config.txt", [](bsocket& s) {
      EXPECT_TRUE(s.writeDownloadHeaders("config.txt", "text/plain"));
      s << "line one\n" << 42u << '\n';
    });
    EXPECT_EQ(got,
              "HTTP/1.0 200 OK\r\nServer: CAIRN\r\nContent-disposition: attachment; filename=config.txt\r\n"
              "Content-Type: text/plain\r\n\r\nline one\n42\n");
  });
}

TEST_F(Buffered, ServesTheFinalStatusPageToCurl) {
  run([] {
    std::string got = serve_curl("/status", [](bsocket& s) {
      EXPECT_TRUE(s.displayFinalStatusMessage("Saved <b>all</b> & \"done\""));
      // The page is final: the call sends it and closes the socket, before serve_curl deletes the
      // object.
      EXPECT_EQ(s.descriptor, -1);
    });
    EXPECT_EQ(got,
              "HTTP/1.0 200 OK\r\nServer: CAIRN\r\nContent-Type: text/html\r\n\r\n<HTML>\r\n<BODY BGCOLOR=white>\r\n"
              "<PRE>Saved &lt;b&gt;all&lt;/b&gt; &amp; &quot;done&quot;</PRE>\r\n</BODY>\r\n</HTML>");
  });
}

TEST_F(Buffered, FileNamesCannotChangeTheHeaders) {
  struct Case {
    std::string name;
    const char* written;
  };
  // A name of plain characters stands bare, and a blank is enough to have it quoted. CR and LF
  // become one '_' each, so "a\r\nSet" gives "a__Set" and stays on one header line. A quote or
  // backslash gets a backslash before it, and an empty name is written as two quotes.
  const Case cases[] = {
      {"backup-1.cfg", "backup-1.cfg"},
      {"my file.txt", "\"my file.txt\""},
      {"a\r\nSet-Cookie: x=1", "\"a__Set-Cookie: x=1\""},
      {"q\"uo\\te", "\"q\\\"uo\\\\te\""},
      {"", "\"\""},
  };
  run([&] {
    for (const Case& c : cases) {
      // sent() uses up the socket, so each name needs a fresh pair.
      Pair p;
      p.socket->writeDownloadHeaders(c.name, "application/octet-stream");
      EXPECT_EQ(p.sent(),
                std::string("HTTP/1.0 200 OK\r\nServer: CAIRN\r\nContent-disposition: attachment; filename=") +
                    c.written + "\r\nContent-Type: application/octet-stream\r\n\r\n");
    }
  });
}

TEST_F(Buffered, AContentTypeThatWouldEndItsHeaderIsRefused) {
  run([] {
    // CR and LF together, LF alone and CR alone are each refused. The refusal is told by the
    // return value only; `failed` stays false.
    for (const char* type : {"text/html\r\nSet-Cookie: x=1", "text/html\nLocation: /", "text/plain\r"}) {
      Pair p;
      EXPECT_FALSE(p.socket->writeDownloadHeaders("a.txt", type)) << type;
      EXPECT_FALSE(p.socket->failed) << "the socket itself is fine";
      EXPECT_EQ(p.sent(), "") << "nothing is written";
    }
    Pair p;
    EXPECT_TRUE(p.socket->writeDownloadHeaders("a.txt", "text/plain; charset=utf-8"));
  });
}

TEST_F(Buffered, SmallWritesAreGatheredAndLargeOnesGoDirectly) {
  run([] {
    Pair p;
    const std::string a(1000, 'a'), b(1000, 'b');
    // The first 1000 bytes are held. The next 1000 do not fit beside them, so both blocks go out
    // in order and the count returns to 0.
    EXPECT_EQ(p.socket->ksl_write(a.data(), 1000), 1000);
    EXPECT_EQ(p.socket->sendCount, 1000);
    EXPECT_EQ(p.socket->ksl_write(b.data(), 1000), 1000);  // does not fit: both sent
    EXPECT_EQ(p.socket->sendCount, 0);
    EXPECT_EQ(p.socket->ksl_write("", 0), 0);
    *p.socket << std::string("xy") << "z" << '!' << 1234567u;
    // 2 + 1 + 1 characters and the 7 digits of 1234567 make 11; they leave the buffer only when
    // sent() deletes the socket.
    EXPECT_EQ(p.socket->sendCount, 11);
    EXPECT_EQ(p.sent(), a + b + "xyz!1234567");
  });
}

TEST_F(Buffered, ReadsUpToADelimiter) {
  struct Step {
    std::string arrives;  // written by the peer before the read
    int count;
    bool found;
    std::string text;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the split case the first read gives "ab" and keeps back the '\r', which may begin the
  // delimiter; the '\n' that arrives next completes it, and "\r\n" comes out whole. In the last
  // case 15 bytes meet a buffer of 8: 8 come without the delimiter, then 7 with it.
  const Case cases[] = {
      {"all at once", {{"ab\r\ncd", 4, true, "ab\r\n"}, {"", 2, false, "cd"}}},
      {"the line end split", {{"ab\r", 2, false, "ab"}, {"\ncd", 2, true, "\r\n"}, {"", 2, false, "cd"}}},
      {"a false start", {{"a\r\rb\r\n", 6, true, "a\r\rb\r\n"}}},
      {"longer than the buffer", {{"0123456789abc\r\n", 8, false, "01234567"}, {"", 7, true, "89abc\r\n"}}},
  };
  run([&] {
    for (const Case& c : cases) {
      Pair p;
      for (const Step& s : c.steps) {
        if (!s.arrives.empty()) p.peer_writes(s.arrives);
        char buffer[8];
        // Starting from the opposite of the expected value exposes a read that leaves `found`
        // unset.
        bool found = !s.found;
        int n = p.socket->readWithDelimiter(buffer, sizeof buffer, "\r\n", found);
        EXPECT_EQ(n, s.count) << c.what;
        EXPECT_EQ(found, s.found) << c.what;
        if (n > 0) {
          EXPECT_EQ(std::string(buffer, size_t(n)), s.text) << c.what;
        }
      }
    }
  });
}

TEST_F(Buffered, FileDataEndsBeforeTheBoundary) {
  run([] {
    Pair p;
    p.socket->boundary = "--XyZ";
    p.peer_writes("file data\r\n--XyZ\r\nnext");
    char buffer[64];
    bool found = false;
    // The 9 bytes are "file data" alone: the line end before the boundary belongs to the boundary.
    // Both are consumed, so the next read starts with the "\r\n" after it.
    EXPECT_EQ(p.socket->readFile(buffer, sizeof buffer, found), 9);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::string(buffer, 9), "file data");
    std::string rest;
    *p.socket >> rest;
    EXPECT_EQ(rest, "\r\nnext");
  });
}

TEST_F(Buffered, APeerThatClosedGivesSixty) {
  run([] {
    Pair p;
    p.peer_writes("last");
    // The expected answer is false while "last" waits unread, true once it has been read, and
    // false again after the peer has closed.
    EXPECT_FALSE(p.socket->isPeerConnected());
    char buffer[16];
    EXPECT_EQ(p.socket->ksl_read(buffer, sizeof buffer), 4);
    EXPECT_TRUE(p.socket->isPeerConnected());
    ksl_close(p.sv[1]);
    // Keeps ~Pair from closing a descriptor number that may by then belong to something else.
    p.sv[1] = -1;
    // The end of the stream is reported as -1 with the timeout error, not as a read of 0 bytes.
    EXPECT_EQ(p.socket->ksl_read(buffer, sizeof buffer), -1);
    EXPECT_TRUE(p.socket->failed);
    EXPECT_EQ(p.socket->error, bsocket::kTimedOut);
    EXPECT_FALSE(p.socket->isPeerConnected());
  });
}

TEST_F(Buffered, DrainingDiscardsWhatIsHeldAndWhatArrives) {
  run([] {
    Pair p;
    p.peer_writes("one two");
    char c;
    // Reading one byte leaves the rest of "one two" held in the bsocket, while " three" arrives
    // behind it on the socket; the drain has to discard both.
    EXPECT_EQ(p.socket->ksl_read(&c, 1), 1);
    p.peer_writes(" three");
    // Only the sending side is shut, which gives the drain an end of stream to reach; the
    // descriptor stays open for ~Pair.
    ksl_shutdown(p.sv[1], BSD_SHUT_WR);
    EXPECT_EQ(p.socket->drainReceiveData(), -1);
    EXPECT_EQ(p.socket->readCount, 0);
  });
}

TEST_F(Buffered, ASilentPeerTimesOut) {
  // The setting must be made before run() starts the kernel.
  config_.virtual_clock = true;  // the five seconds pass at once
  run([] {
    Pair p;
    char buffer[4];
    const ose::OSTICK before = ose::get_ticks();
    EXPECT_EQ(p.socket->receive(buffer, sizeof buffer), -1);
    EXPECT_GE(ose::get_ticks() - before, 5000u);
    EXPECT_EQ(p.socket->error, bsocket::kTimedOut);
    EXPECT_TRUE(p.socket->failed);
  });
}

TEST_F(Buffered, WithoutAConnectionNothingIsTried) {
  run([] {
    bsocket s(false);
    char buffer[4];
    EXPECT_EQ(s.receive(buffer, 4), -1);
    EXPECT_EQ(s.transmit(buffer, 4), -1);
    EXPECT_EQ(s.ksl_write(buffer, 4), -1);
    EXPECT_EQ(s.ksl_read(buffer, 4), -1);
    EXPECT_EQ(s.flushBufferedData(), 0);
    // Calls refused for want of a connection return -1 but do not mark the socket as failed.
    EXPECT_FALSE(s.failed);
    // A zero length is a broken precondition: it ends the process.
    EXPECT_FALSE(ose::test::returns([&] { s.receive(buffer, 0); }));
  });
}

}  // namespace
}  // namespace cairn
