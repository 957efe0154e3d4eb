// The FTP engine's control connection over the socket-service stand-in:
// against a scripted server (a Linux listener that answers every command
// line with the case's bytes) replies of one and many lines, the 227's
// address and port, codes that are none, NUL bytes, long lines, a server
// that closes mid-reply or says nothing; the debug echo without the
// password; and against Debian's pyftpdlib (a user with write rights in a
// directory of the test's own) the login, the directories and files, a
// refused password and the session's end; against Debian's vsftpd (as
// root) an anonymous session's files both ways and its listing.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hw/testing/free_port.h"
#include "ksl_fixture.h"
#include "oselib/ftp/ftp_engine.h"
#include "ftp_servers.h"
#include "ose/files.h"

namespace oselib::ftp {
namespace {

namespace fs = std::filesystem;
using test::have_pyftpdlib;
using test::PyFtpd;
using test::Vsftpd;

// A Linux listener on 127.0.0.1 that greets each connection with "220 hi"
// and answers every line it reads with `answer` (then closes, when told).
class ScriptedServer {
 public:
  // Binds, listens and learns its port before the thread starts, so a test can read port() and
  // connect as soon as the constructor returns: a connection made before accept() waits in the
  // backlog.
  explicit ScriptedServer(std::string answer, bool close_after = false)
      : answer_(std::move(answer)), close_after_(close_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port stays 0 and the kernel picks a free one; getsockname() below reads back
    // which. Tests can then run side by side without agreeing on a port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0)
      ADD_FAILURE() << "no listener: " << std::strerror(errno);
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes a thread still waiting in accept(). A thread already reading a connection
  // ends when the client closes, so a test closes its sockets before the server leaves scope, or
  // the join would wait for ever.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  uint16_t port() const { return port_; }
  // The command lines it read.
  std::string heard() const { return heard_; }

 private:
  // Serves a single connection: the greeting first, then one answer per line feed read. A failed
  // accept() means the destructor has shut the listener down, so the thread just ends.
  void serve() {
    const int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    send_all(c, "220 hi\r\n");
    char byte = 0;
    while (::read(c, &byte, 1) == 1) {
      // Kept byte by byte, line ends included, so a test can look for a whole command such as
      // "PASS ...\r\n" exactly as it travelled.
      heard_ += byte;
      if (byte != '\n') continue;
      // An empty answer sends nothing at all, which turns this into the server that greets and
      // then stays silent.
      send_all(c, answer_);
      // Closing after the first answer gives a client that still expects lines an end of stream to
      // read.
      if (close_after_) break;
    }
    ::close(c);
  }
  static void send_all(int c, const std::string& bytes) {
    // A long answer may not fit the socket's buffer, so send() can take part of it; the loop goes
    // on from the first unsent byte. An error, such as a client that has gone, drops the rest.
    for (size_t sent = 0; sent < bytes.size();) {
      // Without MSG_NOSIGNAL, sending to a client that has closed would raise SIGPIPE and end the
      // whole test program.
      const ssize_t n = ::send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  std::string answer_;
  bool close_after_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string heard_;
  std::thread thread_;
};

// Base of the engine's tests: it makes connections whose lines are gathered in one string, so a
// test can check both what an operation answers and what the user was told.
class FtpReplies : public kosInetApi::test::SocketTest {
 protected:
  // Answers a connection not yet hooked up to a server. Its line handler points at this fixture
  // rather than at the connection, so the returned object may be moved, but it must not outlive
  // the test.
  ftp_connection connection(uint8_t verbose = kFtpEveryLine) {
    ftp_connection c;
    c.verbose = verbose;
    c.lines = [this](const char* text) { said_ += text; };
    return c;
  }
  // Grows over all connections of a test; a test clears it before checking that a text came from a
  // later step.
  std::string said_;
};

// Runs each reply through a server of its own, since the server closes after one answer and a
// leftover byte of one case would otherwise reach the next.
TEST_F(FtpReplies, OneReplyIsReadToItsLastLineAndItsCodeAnswered) {
  struct Case {
    const char* what;
    std::string answer;
    uint32_t code;
    bool whole = true;  // no byte of it left for the next reply
  };
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "150-line " + std::to_string(i) + "\r\n";
  // In the block, "150-a" opens the reply and " 150 inside" does not close it, because the code
  // must stand at the start of the line and be followed by a space; "150 c" does. The NUL case
  // passes its length, 9, as a plain literal would end at the NUL. Code 0 stands for no valid
  // reply.
  const Case cases[] = {
      {"one line", "200 NOOP ok\r\n", 200},
      {"a block", "150-a\r\n150-b\r\n 150 inside\r\n150 c\r\n", 150},
      {"10,000 lines", many + "150 end\r\n", 150},
      {"codes of 4 and 7 digits are none", "1234 x\r\n1234567 y\r\n250 z\r\n", 250},
      {"a NUL in a line", std::string("200 a\0b\r\n", 9), 200},
      {"a line of 300 bytes is cut", "200 " + std::string(296, 'x') + "\r\n", 200, false},
      {"the passive mode's address", "227 Entering Passive Mode (10,0,0,5,4,1)\r\n", 227},
      {"a 227 number beyond 255", "227 Entering Passive Mode (10,0,0,256,4,1)\r\n", 0},
      {"a 227 without \"(\"", "227 Entering Passive Mode 10,0,0,5,4,1\r\n", 0},
      {"the server closes mid-reply", "150-a\r\n", 0},
  };
  run([&] {
    for (const Case& k : cases) {
      ScriptedServer server(k.answer, true);
      ftp_connection c = connection(kFtpSilent);
      ASSERT_EQ(hookup(c, "127.0.0.1", server.port()), 1) << k.what;
      EXPECT_EQ(ftpSendCmd(c, "NOOP", nullptr, kFtpSilent), k.code) << k.what;
      if (k.whole) {
        // Bytes left here would be taken for the start of the next command's reply. The cut line
        // of 300 bytes is exempt from this check.
        EXPECT_EQ(c.pending, "") << k.what;
      }
      if (k.code == 227) {
        // From (10,0,0,5,4,1): the first four numbers give 0x0A000005 in host order, the last two
        // the port, 4 * 256 + 1 = 1025.
        EXPECT_EQ(c.pasv_addr, 0x0A000005u);
        EXPECT_EQ(c.port, 1025);
      }
      ftp_close_sockets(c);
    }
  });
}

TEST_F(FtpReplies, EveryLineIsShownAtLevelTwoAndASilentServerAnswersNothingAfterFiveSeconds) {
  run([&] {
    {
      // The inner block ends this server, and joins its thread, before the silent one starts; the
      // connection is closed first so that the join can return.
      ScriptedServer server("150-first\r\n150 last\r\n");
      ftp_connection c = connection();
      ASSERT_EQ(hookup(c, "127.0.0.1", server.port()), 1);
      EXPECT_EQ(ftpSendCmd(c, "LIST", nullptr, kFtpEveryLine), 150u);
      // The full text in order: the connect message, the greeting, then both lines of the reply,
      // with the carriage returns gone.
      EXPECT_EQ(said_, "Connected to 127.0.0.1.\n220 hi\n150-first\n150 last\n");
      ftp_close_sockets(c);
    }
    said_.clear();
    // It still greets, so hookup() succeeds and the wait under test is that of the command, not of
    // the connect.
    ScriptedServer silent("");
    ftp_connection c = connection();
    ASSERT_EQ(hookup(c, "127.0.0.1", silent.port()), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ftpSendCmd(c, "PWD", nullptr, kFtpEveryLine), 0u);
    // The lower bound leaves 100 ms of slack under the five seconds; there is no upper bound, so a
    // loaded machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
    EXPECT_NE(said_.find("No answer from remote server\n"), std::string::npos) << said_;
    ftp_close_sockets(c);
  });
}

// The scripted server answers 331 to USER and to PASS alike, so the login sends both commands and
// ends with 331 as its result.
TEST_F(FtpReplies, DebugEchoesCommandsButNeverThePassword) {
  run([&] {
    ScriptedServer server("331 password\r\n");
    ftp_connection c = connection();
    ASSERT_EQ(hookup(c, "127.0.0.1", server.port()), 1);
    const char* toggle[] = {"debug"};
    // The command is a toggle and a new connection has debug off, so one call turns it on.
    ftpi_debug(c, 1, toggle);
    const char* user[] = {"user", "op", "op-secret-1"};
    EXPECT_EQ(ftpi_user(c, 3, user), 331);
    EXPECT_NE(said_.find("Debug enabled.\n"), std::string::npos) << said_;
    EXPECT_NE(said_.find("Command: USER op\n"), std::string::npos) << said_;
    // The line feed right after PASS matters: it shows that the echo ends there, with no argument
    // behind it.
    EXPECT_NE(said_.find("Command: PASS\n"), std::string::npos) << said_;
    EXPECT_EQ(said_.find("op-secret-1"), std::string::npos) << said_;
    ftp_close_sockets(c);
    // The server did receive the password, so it is the echo that leaves it out and not the
    // command.
    EXPECT_NE(server.heard().find("PASS op-secret-1\r\n"), std::string::npos);
  });
}

// Each failure answers 0 and tells its reason as a line, while ctrl stays -1; the same connection
// can therefore be tried again and again without a close in between.
TEST_F(FtpReplies, WithoutAServerNothingIsConnectedAndQuitAnswers221) {
  run([&] {
    ftp_connection c = connection();
    const uint16_t closed = hw::testing::test_port();
    const char* open[] = {"open", "127.0.0.1", nullptr};
    const std::string port = std::to_string(closed);
    // Filled in here because the argument array holds bare pointers: the port's string has to
    // exist first and to live as long as the call.
    open[2] = port.c_str();
    EXPECT_EQ(ftpi_setpeer(c, 3, open), 0);
    EXPECT_EQ(c.ctrl, -1);
    EXPECT_NE(said_.find("Failed to connect to server.\n"), std::string::npos) << said_;
    const char* bare[] = {"open"};
    EXPECT_EQ(ftpi_setpeer(c, 1, bare), 0);
    EXPECT_NE(said_.find("usage: open host-name [port]\n"), std::string::npos) << said_;
    const char* quit[] = {"quit"};
    // No server is there to reply, yet the answer is the 221 of a normal goodbye, so callers can
    // treat both ends of a session alike.
    EXPECT_EQ(ftpi_quit(c, 1, quit), 221);
    const char* host[] = {"open", "no.such.host"};
    EXPECT_EQ(ftpi_setpeer(c, 2, host), 0);
  });
}

// Adds two directories under the test's root: one that a real FTP server serves, and one that the
// box sees as "/ftl0/local". Tests compare files directly on the host's disk, beside what the
// session reports.
class FtpEngine : public FtpReplies {
 protected:
  // The box's root is set here, before a test body calls run(). The directory members are already
  // initialized by then, as their initializers run before this body.
  FtpEngine() {
    config_.root = root_.path();
    fs::create_directories(served_);
    fs::create_directories(local_);
  }
  // op's session with `port`, logged in.
  static void log_in(ftp_connection& c, const std::string& port) {
    // The answer is 215, the code `system` gets as well, rather than the 230 of a login: a
    // successful open ends with the server's system reply. A failed assertion leaves this helper
    // but not the calling test.
    const char* open[] = {"open", "127.0.0.1", port.c_str(), "op", "op-secret-1"};
    ASSERT_EQ(ftpi_setpeer(c, 5, open), 215);
  }
  const fs::path served_ = fs::path(root_.path()) / "served";
  const fs::path local_ = fs::path(root_.path()) / "ftl0" / "local";  // the volume's "/ftl0/local"
  void SetUp() override {
    // Skipping in SetUp() keeps the test body from running, and it holds for every test on this
    // fixture.
    if (!have_pyftpdlib()) GTEST_SKIP() << "no pyftpdlib (tools/setup installs python3-pyftpdlib)";
  }
};

TEST_F(FtpEngine, AnOperatorsSessionLogsInWorksOnDirectoriesAndFilesAndEnds) {
  const fs::path& served = served_;
  std::ofstream(served / "a.txt") << "one\n";
  PyFtpd server(served);
  ASSERT_TRUE(server.up());
  const std::string port = std::to_string(server.port());
  run([&] {
    ftp_connection c = connection();
    const char* open[] = {"open", "127.0.0.1", port.c_str(), "op", "op-secret-1"};
    EXPECT_EQ(ftpi_setpeer(c, 5, open), 215);
    EXPECT_TRUE(c.connected);
    // A second open on a live session answers 1 and leaves the session as it is; the steps below
    // go on using it.
    EXPECT_EQ(ftpi_setpeer(c, 5, open), 1);
    EXPECT_NE(said_.find("Already connected, use close first.\n"), std::string::npos) << said_;
    struct Step {
      int (*op)(ftp_connection&, int, const char* const*);
      std::vector<const char*> argv;
      int reply;
    };
    // The order counts: "d" must exist before `cd` and be left by `cdup` before `rmdir`; a.txt
    // becomes b.txt, so the first delete finds it (250) and the second does not (550). `ascii`
    // comes after `binary` and decides the type checked below.
    const Step steps[] = {
        {ftpi_pwd, {"pwd"}, 257},
        {ftpi_makedir, {"mkdir", "d"}, 257},
        {ftpi_cd, {"cd", "d"}, 250},
        {ftpi_cdup, {"cdup"}, 250},
        {ftpi_renamefile, {"rename", "a.txt", "b.txt"}, 250},
        {ftpi_renamefile, {"rename", "missing.txt", "c.txt"}, 550},
        {ftpi_delete, {"delete", "b.txt"}, 250},
        {ftpi_delete, {"delete", "b.txt"}, 550},
        {ftpi_removedir, {"rmdir", "d"}, 250},
        {ftpi_setbinary, {"binary"}, 200},
        {ftpi_setascii, {"ascii"}, 200},
        {ftpi_syst, {"system"}, 215},
        {ftpi_quote, {"quote", "NOOP"}, 200},
    };
    for (const Step& s : steps)
      EXPECT_EQ(s.op(c, int(s.argv.size()), s.argv.data()), s.reply) << s.argv[0] << " " << said_;
    EXPECT_NE(said_.find("File b.txt deleted.\n"), std::string::npos) << said_;
    EXPECT_NE(said_.find("File b.txt not deleted.\n"), std::string::npos) << said_;
    EXPECT_FALSE(fs::exists(served / "a.txt"));
    EXPECT_FALSE(fs::exists(served / "d"));
    // The type left by the last mode step, `ascii`.
    EXPECT_EQ(c.type, 2);
    const char* quit[] = {"quit"};
    EXPECT_EQ(ftpi_quit(c, 1, quit), 221);
    EXPECT_EQ(c.ctrl, -1);
    EXPECT_FALSE(c.connected);

    said_.clear();
    const char* wrong[] = {"open", "127.0.0.1", port.c_str(), "op", "wrong-secret-9"};
    // A refused login answers the server's 530 and leaves `connected` false, though the server was
    // reached. The disconnect below then answers 1 instead of 221 and resets ctrl.
    EXPECT_EQ(ftpi_setpeer(c, 5, wrong), 530);
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(said_.find("wrong-secret-9"), std::string::npos) << said_;
    const char* close[] = {"close"};
    EXPECT_EQ(ftpi_disconnect(c, 1, close), 1);
    EXPECT_EQ(c.ctrl, -1);
  });
}

// A transfer command and its end, as the tables and the shell run them:
// the command, then the wait for the data process and the final reply.
int transferred(int (*op)(ftp_connection&, int, const char* const*), ftp_connection& c, std::vector<const char*> argv) {
  const int started = op(c, int(argv.size()), argv.data());
  // 2 means that the transfer has started and its data process is at work. Other answers are
  // final: 0 when a local file cannot be used, 550 when the server refuses.
  if (started != 2) return started;
  // After the wait, c.reply holds the closing reply, such as 226, instead of the one that opened
  // the transfer.
  ftpi_wait_datadone(c);
  return int(c.reply);
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Stream buffer iterators copy each byte, white space included. A file that is missing gives an
  // empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `n` bytes of a pattern that is no text.
std::string patterned(int n) {
  std::string bytes;
  // Multiples of 7 modulo 256, shifted by one more every 251 bytes, so a lost or repeated block
  // shows. Byte 1 is 7, byte 251 is 1757 + 1 = 1758, thus 222. Byte 38 is 266, thus 10, a line
  // feed, so a text mode conversion would show as well.
  for (int i = 0; i < n; ++i) bytes += char(i * 7 + i / 251);
  return bytes;
}

// In binary mode, passive then active: the server's "image.bin" (`bytes`)
// got into `local` under "passive.bin" and "active.bin", and `local`'s
// "up.cfg" put as `putAs` "passive.cfg" and "active.cfg" into `served`.
// `said` is what the session told.
void moves_files_in_both_modes(ftp_connection& c, const fs::path& local, const fs::path& served,
                               const std::string& bytes, const std::string& putAs, const std::string& said) {
  std::ofstream(local / "up.cfg") << "hostname veyco\n";
  const char* binary[] = {"binary"};
  // In ASCII mode line ends may be converted, and the byte for byte comparison below would fail.
  ASSERT_EQ(ftpi_setbinary(c, 1, binary), 200);
  for (const uint8_t passive : {1, 0}) {
    c.passive = passive;
    const std::string mode = passive ? "passive" : "active";
    // The mode is part of both names, so a file left by the passive round cannot pass for the
    // active one. With `putAs` "pub/" the upload goes to "pub/passive.cfg".
    const std::string got = mode + ".bin", sent = putAs + mode + ".cfg";
    EXPECT_EQ(transferred(ftpi_get, c, {"get", "image.bin", got.c_str()}), 226) << said;
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
    // binary bytes.
    EXPECT_TRUE(contents(local / got) == bytes) << got << " differs from the served file";
    EXPECT_EQ(transferred(ftpi_put, c, {"put", "up.cfg", sent.c_str()}), 226) << said;
    EXPECT_EQ(contents(served / sent), "hostname veyco\n") << sent;
  }
}

// The server's passive replies name another address than its own: the box
// connects to the control connection's peer all the same.
TEST_F(FtpEngine, FilesGoBothWaysInBothModesAndListingsReachTheUser) {
  const fs::path& served = served_;
  const fs::path& local = local_;
  const std::string bytes = patterned(300000);
  std::ofstream(served / "image.bin", std::ios::binary) << bytes;
  // Stands in the volume's root as "/ftl0/accounts", for the checks at the end that neither a put
  // nor a get touches it.
  std::ofstream(fs::path(root_.path()) / "ftl0" / "accounts") << "secret";
  PyFtpd server(served, "h.masquerade_address = '10.9.9.9'\n");
  ASSERT_TRUE(server.up());
  const std::string port = std::to_string(server.port());
  run([&] {
    // Local names without a leading slash, such as "up.cfg", are taken from this directory.
    ASSERT_EQ(ose::chdir("/ftl0/local"), 0);
    ftp_connection c = connection();
    log_in(c, port);
    moves_files_in_both_modes(c, local, served, bytes, "sent-", said_);
    EXPECT_NE(said_.find("Received 300000 bytes in "), std::string::npos) << said_;
    // "hostname veyco" and its line feed make 15 bytes.
    EXPECT_NE(said_.find("Transmitted 15 bytes in "), std::string::npos) << said_;
    EXPECT_EQ(transferred(ftpi_put, c, {"put", "/none.cfg"}), 0);
    EXPECT_NE(said_.find("Failed to open local file /none.cfg.\n"), std::string::npos) << said_;
    // The local file is opened before a transfer begins, so a failure there leaves no data process
    // behind.
    EXPECT_EQ(c.data_process, 0u);
    // Without a remote name the file keeps its local one.
    EXPECT_EQ(transferred(ftpi_put, c, {"put", "up.cfg"}), 226) << said_;
    EXPECT_EQ(contents(served / "up.cfg"), "hostname veyco\n");

    said_.clear();
    // "-" as the local name sends the file's text to the user's lines instead of a file.
    EXPECT_EQ(transferred(ftpi_get, c, {"get", "sent-active.cfg", "-"}), 226);
    EXPECT_NE(said_.find("hostname veyco\n"), std::string::npos) << said_;
    said_.clear();
    EXPECT_EQ(transferred(ftpi_ls, c, {"ls"}), 226);
    EXPECT_NE(said_.find("image.bin"), std::string::npos) << said_;
    EXPECT_EQ(transferred(ftpi_get, c, {"get", "missing.bin"}), 550);
    // A get refused by the server must not leave an empty local file.
    EXPECT_FALSE(fs::exists(local / "missing.bin"));
    EXPECT_EQ(c.data_process, 0u);
    // The account store is neither sent nor overwritten.
    EXPECT_EQ(transferred(ftpi_put, c, {"put", "/ftl0/accounts", "stolen"}), 0);
    EXPECT_EQ(transferred(ftpi_get, c, {"get", "image.bin", "/ftl0/accounts"}), 0);
    EXPECT_FALSE(fs::exists(served / "stolen"));
    EXPECT_EQ(contents(fs::path(root_.path()) / "ftl0" / "accounts"), "secret");
    const char* quit[] = {"quit"};
    ftpi_quit(c, 1, quit);
  });
}

// Debian's vsftpd as the server of an anonymous session: files both ways
// in both modes, a listing, a file it has not, the end.
TEST_F(FtpEngine, VsftpdServesAnAnonymousSessionInBothModes) {
  if (geteuid() != 0) GTEST_SKIP() << "vsftpd runs as root only";
  if (access("/usr/sbin/vsftpd", X_OK) != 0) GTEST_SKIP() << "no vsftpd (tools/setup installs it)";
  Vsftpd server(fs::path(root_.path()) / "vsftpd");
  ASSERT_TRUE(server.up());
  const std::string bytes = patterned(200000);
  std::ofstream(server.root() / "image.bin", std::ios::binary) << bytes;
  const std::string port = std::to_string(server.port());
  run([&] {
    ASSERT_EQ(ose::chdir("/ftl0/local"), 0);
    ftp_connection c = connection();
    const char* open[] = {"open", "127.0.0.1", port.c_str(), "anonymous", "box@"};
    ASSERT_EQ(ftpi_setpeer(c, 5, open), 215) << said_;
    // Uploads go to "pub/", while image.bin is fetched from the server's root. The listing below
    // looks for the passive.cfg stored here.
    moves_files_in_both_modes(c, local_, server.root(), bytes, "pub/", said_);
    said_.clear();
    EXPECT_EQ(transferred(ftpi_ls, c, {"ls", "pub"}), 226) << said_;
    EXPECT_NE(said_.find("passive.cfg"), std::string::npos) << said_;
    EXPECT_EQ(transferred(ftpi_get, c, {"get", "missing.bin"}), 550) << said_;
    const char* quit[] = {"quit"};
    EXPECT_EQ(ftpi_quit(c, 1, quit), 221);
  });
}

TEST(FtpNames, AListedNameLandsInTheLocalDirectoryByItsLastComponentOrNotAtAll) {
  struct Case {
    const char* listed;
    const char* name;  // null: skipped
  };
  // The part after the last slash counts, whatever directories stand before it:
  // "../config/cdb.dat" gives "cdb.dat". When that part is empty, "." or "..", as in "dir/" or
  // "dir/..", the name is refused.
  const Case cases[] = {
      {"a.txt", "a.txt"},
      {"dir/a.txt", "a.txt"},
      {"../config/cdb.dat", "cdb.dat"},
      {"/ftl0/accounts", "accounts"},
      {"", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"dir/", nullptr},
      {"dir/..", nullptr},
  };
  for (const Case& k : cases) {
    std::string name;
    EXPECT_EQ(ftp_local_name(k.listed, &name), k.name != nullptr) << k.listed;
    if (k.name) {
      EXPECT_EQ(name, k.name) << k.listed;
    }
  }
}

TEST_F(FtpEngine, ManyFilesGoByAPatternAndALongListingIsCut) {
  const fs::path& served = served_;
  const fs::path& local = local_;
  fs::create_directories(served / "many");
  fs::create_directories(served / "sel");
  // Each file contains its own name, so the checks after `mget` also notice contents that were
  // swapped.
  for (const char* name : {"m1.txt", "m2.txt"}) std::ofstream(served / "sel" / name) << name;
  std::ofstream(served / "other.txt") << "other";
  // 100 names of 29 characters: 64 whole ones and a part fit 2000 bytes.
  for (int i = 100; i < 200; ++i)
    std::ofstream(served / "many" / ("long_name_for_the_listing" + std::to_string(i) + "x"));
  std::ofstream(local / "up1.cfg") << "1";
  std::ofstream(local / "up2.cfg") << "2";
  PyFtpd server(served);
  ASSERT_TRUE(server.up());
  const std::string port = std::to_string(server.port());
  run([&] {
    ASSERT_EQ(ose::chdir("/ftl0/local"), 0);
    ftp_connection c = connection(kFtpMessages);
    log_in(c, port);
    c.passive = 1;
    // pyftpdlib lists no pattern: "." stands for one, in a directory of
    // the files it selects.
    const char* sel[] = {"cd", "sel"};
    ASSERT_EQ(ftpi_cd(c, 2, sel), 250);
    const char* mget[] = {"mget", "."};
    EXPECT_EQ(ftpi_mget(c, 2, mget), 0) << said_;
    EXPECT_EQ(contents(local / "m1.txt"), "m1.txt");
    EXPECT_EQ(contents(local / "m2.txt"), "m2.txt");
    EXPECT_FALSE(fs::exists(local / "other.txt"));
    const char* mdelete[] = {"mdelete", "."};
    EXPECT_EQ(ftpi_mdelete(c, 2, mdelete), 0) << said_;
    EXPECT_FALSE(fs::exists(served / "sel" / "m1.txt"));
    EXPECT_FALSE(fs::exists(served / "sel" / "m2.txt"));
    EXPECT_TRUE(fs::exists(served / "other.txt"));
    const char* up[] = {"cdup"};
    // Back to the served directory itself, where the uploads of `mput` are looked for.
    ASSERT_EQ(ftpi_cdup(c, 1, up), 250);
    const char* mput[] = {"mput", "up*"};
    EXPECT_EQ(ftpi_mput(c, 2, mput), 2);
    // Read at once, without ftpi_wait_datadone(): by the time `mput` returns, its files have been
    // stored.
    EXPECT_EQ(contents(served / "up1.cfg"), "1");
    EXPECT_EQ(contents(served / "up2.cfg"), "2");
    const char* none[] = {"mput", "none*"};
    ftpi_mput(c, 2, none);
    EXPECT_NE(said_.find("No file matching none*\n"), std::string::npos) << said_;

    const char* cd[] = {"cd", "many"};
    ASSERT_EQ(ftpi_cd(c, 2, cd), 250);
    const char* all[] = {"mget", "."};
    ftpi_mget(c, 2, all);
    int fetched = 0;
    for (const auto& entry : fs::directory_iterator(local))
      fetched += entry.path().filename().string().rfind("long_name_for_the_listing", 0) == 0;
    // With its CR LF a name takes 31 bytes: 64 names fill 1984 of the 2000, and the 16 bytes left
    // hold just a part of the 65th, which must not be fetched under a cut name.
    EXPECT_EQ(fetched, 64);

    said_.clear();
    const char* missing[] = {"lcd", "missing"};
    EXPECT_EQ(ftpi_lcd(c, 2, missing), 0);
    EXPECT_NE(said_.find("Directory does not exist.\n"), std::string::npos) << said_;
    const char* lcd[] = {"lcd"};
    // Without an argument it reports the current directory, which shows that the failed change
    // above left it alone.
    EXPECT_EQ(ftpi_lcd(c, 1, lcd), 1);
    EXPECT_NE(said_.find("Local directory now /ftl0/local\n"), std::string::npos) << said_;
    const char* reset[] = {"reset"};
    EXPECT_EQ(ftpi_reset(c, 1, reset), 1);
    EXPECT_NE(said_.find("Queue empty.\n"), std::string::npos) << said_;
    const char* quit[] = {"quit"};
    ftpi_quit(c, 1, quit);
  });
}

TEST_F(FtpEngine, AProcessOfTheBoxOpensASessionWritesAndReadsARemoteFileAndClosesIt) {
  const fs::path& served = served_;
  const fs::path& local = local_;
  fs::create_directories(served / "dir");
  std::ofstream(local / "whole.cfg") << "whole";
  PyFtpd server(served);
  ASSERT_TRUE(server.up());
  const std::string port = std::to_string(server.port());
  run([&] {
    ASSERT_EQ(ose::chdir("/ftl0/local"), 0);
    EXPECT_EQ(ftp_open("127.0.0.1", std::to_string(hw::testing::test_port()).c_str(), "op", "op-secret-1"), nullptr);
    // Unlike the port without a server, which gives null, a refused login still gives a
    // connection. The caller can read the reason in `reply` and has to close it.
    ftp_connection* refused = ftp_open("127.0.0.1", port.c_str(), "op", "wrong-secret-9");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reply, 530u);
    EXPECT_FALSE(refused->connected);
    ftp_close(refused);

    ftp_connection* c = ftp_open("127.0.0.1", port.c_str(), "op", "op-secret-1");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->connected);
    EXPECT_EQ(ftp_open_file(c, "streamed.bin", 'w'), 125);  // pyftpdlib's when it holds the connection
    EXPECT_EQ(ftp_write(c, "abc", 3), 3);
    // A write of no bytes answers 0 and adds nothing, so the file holds "abc" below.
    EXPECT_EQ(ftp_write(c, "def", 0), 0);
    EXPECT_EQ(ftp_close_file(c), 1);
    EXPECT_EQ(c->reply, 226u);
    // Had the closing 226 been left unread, it would be taken here for the answer to NOOP.
    EXPECT_EQ(ftp_quote(c, "NOOP"), 200);  // the transfer's reply was read
    EXPECT_EQ(contents(served / "streamed.bin"), "abc");
    EXPECT_EQ(ftp_open_file(c, "streamed.bin", 'a'), 125);
    EXPECT_EQ(ftp_write(c, "def", 3), 3);
    ftp_close_file(c);
    EXPECT_EQ(contents(served / "streamed.bin"), "abcdef");
    EXPECT_EQ(ftp_open_file(c, "streamed.bin", 'r'), 125);
    char got[16] = {};
    int n = 0;
    // One read may bring less than the whole file, so the loop gathers until 0 (the end) or an
    // error, and offers no more than the room left in the buffer.
    for (int r; (r = ftp_read(c, got + n, int(sizeof got) - 1 - n)) > 0;) n += r;
    EXPECT_EQ(std::string(got, size_t(n)), "abcdef");
    ftp_close_file(c);
    EXPECT_EQ(ftp_open_file(c, "missing.bin", 'r'), 550);
    EXPECT_EQ(c->data, -1);
    // The remote name comes first here and the local one second; ftp_get() below takes the local
    // name first.
    EXPECT_EQ(ftp_put(c, "dir/whole.cfg", "whole.cfg"), 226);
    EXPECT_EQ(contents(served / "dir" / "whole.cfg"), "whole");
    EXPECT_EQ(ftp_cd(c, "dir"), 250);
    EXPECT_EQ(ftp_get(c, "back.cfg", "whole.cfg"), 226);
    EXPECT_EQ(contents(local / "back.cfg"), "whole");
    EXPECT_EQ(ftp_delete(c, "whole.cfg"), 250);
    EXPECT_FALSE(fs::exists(served / "dir" / "whole.cfg"));
    EXPECT_EQ(ftp_close(c), 221);
  });
}

}  // namespace
}  // namespace oselib::ftp
