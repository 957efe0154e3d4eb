// The SFTP server in a load module: requests decoded from a session's SFTP
// input and answered into its output, over files of the flash volume (the
// test's process holds the session's slot); the SFTP process fed by
// request signals from a test process in the session's place, its answers
// in reply signals; the attribute codec, the status mapping and the long
// names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kit/ssh2/wire.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "runtime_fixture.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_sftp.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "utils/secret_stores.h"

namespace ssh {
namespace {

using namespace loadmod::test;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kRead = 5, kWrite = 6, kFstat = 8, kSetstat = 9,
                  kFsetstat = 10, kOpendir = 11, kReaddir = 12, kRemove = 13, kMkdir = 14, kRealpath = 16, kStat = 17,
                  kRename = 18, kReadlink = 19, kSymlink = 20, kExtended = 200;
constexpr uint8_t kStatus = 101, kHandle = 102, kData = 103, kName = 104, kAttrs = 105;
constexpr uint32_t kRead_ = 0x1, kWrite_ = 0x2, kCreat = 0x8, kTrunc = 0x10;

// A request: its type, then fields appended by the caller; framed by its
// length.
struct Req {
  Bytes b;
  explicit Req(uint8_t type) : b{type} {}
  Req& u32(uint32_t v) { return ssh2::put_u32(b, v), *this; }
  Req& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  Req& str(std::string_view s) { return ssh2::put_string(b, s), *this; }
  Req& str(const Bytes& s) { return ssh2::put_string(b, s), *this; }
  std::string framed() const {
    Bytes out;
    ssh2::put_u32(out, uint32_t(b.size()));
    out.insert(out.end(), b.begin(), b.end());
    return {out.begin(), out.end()};
  }
};

// One answer decoded: its type and id, and what follows.
struct Answer {
  uint8_t type = 0;
  uint32_t id = 0;
  Bytes rest;
  uint32_t status() const { return ose::get32(rest.data(), 0); }
  std::string status_text() const {
    ssh2::WireReader in(std::span<const uint8_t>(rest).subspan(4));
    return std::string(in.text());
  }
  Bytes string() const {
    ssh2::WireReader in(rest);
    const auto s = in.bytes();
    return {s.begin(), s.end()};
  }
};

// The answers in `output`, which they leave.
std::vector<Answer> answers(std::string& output) {
  std::vector<Answer> got;
  size_t at = 0;
  while (output.size() - at >= 5) {
    const auto* p = reinterpret_cast<const uint8_t*>(output.data()) + at;
    const uint32_t length = ose::get32(p, 0);
    if (output.size() - at < 4 + size_t(length)) break;
    Answer a;
    a.type = p[4];
    const size_t fields = a.type == kVersion ? 5 : 9;
    if (length + 4 >= fields) {
      if (a.type != kVersion) a.id = ose::get32(p, 5);
      a.rest.assign(p + fields, p + 4 + length);
    }
    got.push_back(std::move(a));
    at += 4 + length;
  }
  output.erase(0, at);
  return got;
}

// A session's slot held by the test's process, its SFTP state made, the
// working directory the SFTP start directory ("/ftl0/dist/").
struct Sftp {
  std::unique_ptr<SshdEnv> env = std::make_unique<SshdEnv>();
  SshdSession* slot;
  SftpInfo* info = nullptr;
  explicit Sftp(uint32_t privilege = 4) {
    sshd_SetEnvPtr(env.get());
    slot = env->SshdEnvGetSessionPtr(0);
    slot->inUse = 1;
    slot->sesType = 3;
    slot->sesKillCode = SSHD_KILL_NONE;
    slot->userPrivilegeLevel = privilege;
    std::strcpy(slot->userName, "op");
    std::strcpy(slot->clientAddrText, "127.0.0.1");
    slot->spawnPid = ose::current_process();
    EXPECT_EQ(sshd_sftp_init(), 1);
    info = slot->sftpInfo;
    ose::mkdir("/ftl0/dist");
    sshd_SetRootDirectory(3);
  }
  // The client's INIT.
  void init(uint32_t version = 3) { ask(Req(kInit).u32(version).framed()); }
  ~Sftp() { sshd_SetEnvPtr(nullptr); }
  // The answers to `request` (none when it ended the session: `failure`).
  std::vector<Answer> ask(const std::string& bytes, std::string* failure = nullptr) {
    info->input += bytes;
    std::string why;
    while (!info->input.empty()) {
      const size_t before = info->input.size();
      if (!sftp_process_request(*info, slot, &why)) {
        if (failure) *failure = why;
        break;
      }
      if (info->input.size() == before) break;
    }
    return answers(info->output);
  }
  Answer one(const Req& request) {
    std::vector<Answer> got = ask(request.framed());
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{} : got[0];
  }
  Bytes open(const std::string& path, uint32_t pflags) {
    const Answer a = one(Req(kOpen).u32(7).str(path).u32(pflags).u32(0));
    EXPECT_EQ(a.type, kHandle) << path;
    return a.string();
  }
};

void write_file(const char* path, const std::string& bytes) {
  const int fd = ose::open(path, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ose::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ose::close(fd);
}

std::string read_file(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return "<none>";
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ose::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
  ose::close(fd);
  return bytes;
}

// Requests answered with one status each, over a few files of the start
// directory: the code, and the text of version 3.
TEST(SftpServer, RequestsAnsweredWithAStatus) {
  in_module([] {
    Sftp s;
    s.init();
    write_file("/ftl0/dist/a.txt", "alpha");
    write_file("/ftl0/dist/b.txt", "beta");
    const Bytes handle = s.open("a.txt", kRead_);
    struct Case {
      const char* name;
      Req request;
      uint32_t code;
    };
    const Case cases[] = {
        {"OPEN read of a missing file", std::move(Req(kOpen).u32(1).str("missing").u32(kRead_).u32(0)), 1},
        {"OPEN read of a directory", std::move(Req(kOpen).u32(1).str("/ftl0").u32(kRead_).u32(0)), 1},
        {"READ at the end", std::move(Req(kRead).u32(1).str(handle).u64(5).u32(100)), 1},
        {"READ of a bad handle", std::move(Req(kRead).u32(1).str("abc").u64(0).u32(100)), 4},
        {"RENAME onto an existing file", std::move(Req(kRename).u32(1).str("a.txt").str("b.txt")), 4},
        {"SETSTAT", std::move(Req(kSetstat).u32(1).str("a.txt").u32(0x4).u32(0777)), 4},
        {"FSETSTAT", std::move(Req(kFsetstat).u32(1).str(handle).u32(0)), 4},
        {"READLINK", std::move(Req(kReadlink).u32(1).str("a.txt")), 4},
        {"SYMLINK", std::move(Req(kSymlink).u32(1).str("l").str("a.txt")), 4},
        {"EXTENDED", std::move(Req(kExtended).u32(1).str("statvfs@openssh.com").str("/")), 8},
        {"STAT of a missing file (ENOENT)", std::move(Req(kStat).u32(1).str("missing")), 2},
        {"STAT out of the volume (EACCES)", std::move(Req(kStat).u32(1).str("../../../etc/passwd")), 3},
        {"OPEN out of the volume", std::move(Req(kOpen).u32(1).str("/ftl0/../x").u32(kWrite_ | kCreat).u32(0)), 3},
        {"STAT of a long name (ENAMETOOLONG)", std::move(Req(kStat).u32(1).str(std::string(300, 'n'))), 5},
        {"CLOSE of a free handle", std::move(Req(kClose).u32(1).str(Bytes{0, 0, 0, 99})), 2},
        {"a path cut short", std::move(Req(kStat).u32(1).u32(100).u32(0x41414141)), 5},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Answer a = s.one(c.request);
      EXPECT_EQ(a.type, kStatus);
      EXPECT_EQ(a.id, 1u);
      EXPECT_EQ(a.status(), c.code);
      EXPECT_EQ(a.status_text(), sftp_status_text(c.code));
    }
    EXPECT_EQ(read_file("/ftl0/dist/a.txt"), "alpha");
    EXPECT_EQ(read_file("/ftl0/dist/b.txt"), "beta");
    EXPECT_EQ(read_file("/ftl0/x"), "<none>");
  });
}

TEST(SftpServer, InitReadWriteAndTheStartDirectory) {
  in_module([] {
    Sftp s;
    std::vector<Answer> got = s.ask(Req(kInit).u32(3).framed());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, kVersion);
    EXPECT_EQ(got[0].rest, (Bytes{0, 0, 0, 3})) << "version 3, no extensions";

    const Bytes handle = s.open("big.bin", kWrite_ | kCreat | kTrunc);
    const std::string block(10000, 'z');
    Answer a = s.one(Req(kWrite).u32(2).str(handle).u64(0).str(block));
    EXPECT_EQ(a.status(), 0u);
    EXPECT_EQ(s.one(Req(kClose).u32(3).str(handle)).status(), 0u);
    EXPECT_EQ(read_file("/ftl0/dist/big.bin"), block);

    const Bytes reading = s.open("big.bin", kRead_);
    a = s.one(Req(kRead).u32(4).str(reading).u64(0).u32(100000));
    EXPECT_EQ(a.type, kData);
    EXPECT_EQ(a.string().size(), 4096u) << "a READ is cut to 4096 bytes";
    a = s.one(Req(kRead).u32(5).str(reading).u64(9000).u32(4096));
    EXPECT_EQ(a.string().size(), 1000u);
    a = s.one(Req(kFstat).u32(6).str(reading));
    EXPECT_EQ(a.type, kAttrs);
    EXPECT_EQ(ose::get32(a.rest.data(), 0), 0xFu);
    EXPECT_EQ(ose::get32(a.rest.data(), 8), 10000u);

    a = s.one(Req(kRealpath).u32(7).str(""));
    ASSERT_EQ(a.type, kName);
    ssh2::WireReader in(a.rest);
    EXPECT_EQ(in.u32(), 1u);
    EXPECT_EQ(in.text(), "/ftl0/dist");
    EXPECT_EQ(in.text(), "/ftl0/dist");
    EXPECT_EQ(in.u32(), 0u) << "no attributes";
  });
}

TEST(SftpServer, AClientOfVersionTwoGetsStatusesWithoutTexts) {
  in_module([] {
    Sftp s;
    s.init(2);
    const Answer a = s.one(Req(kStat).u32(1).str("missing"));
    EXPECT_EQ(a.type, kStatus);
    EXPECT_EQ(a.rest, (Bytes{0, 0, 0, 2}));
  });
}

TEST(SftpServer, MkdirTakesItsPermissionsAndTheHundredFirstHandleIsRefused) {
  in_module([] {
    Sftp s;
    EXPECT_EQ(s.one(Req(kMkdir).u32(1).str("kept").u32(0x4).u32(040750)).status(), 0u);
    EXPECT_EQ(s.one(Req(kMkdir).u32(2).str("open").u32(0)).status(), 0u);
    ose::Stat st{};
    ASSERT_EQ(ose::stat("/ftl0/dist/kept", &st), 0);
    EXPECT_EQ(st.mode & 0777, 0750u);
    // 0777, less what the process's umask takes away on Linux.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(ose::stat("/ftl0/dist/open", &st), 0);
    EXPECT_EQ(st.mode & 0777, 0777u & ~mask);

    write_file("/ftl0/dist/f", "x");
    for (size_t i = 0; i < kSftpHandles; ++i) s.open("f", kRead_);
    EXPECT_EQ(s.one(Req(kOpen).u32(3).str("f").u32(kRead_).u32(0)).status(), 4u);
    EXPECT_EQ(s.one(Req(kOpendir).u32(4).str(".")).status(), 4u);
  });
}

TEST(SftpServer, ReaddirGivesTenEntriesAtATimeThenTheEnd) {
  in_module([] {
    Sftp s;
    ose::mkdir("/ftl0/dist/many");
    for (int i = 0; i < 25; ++i) write_file(("/ftl0/dist/many/f" + std::to_string(i)).c_str(), "1234");
    const Answer opened = s.one(Req(kOpendir).u32(1).str("many"));
    ASSERT_EQ(opened.type, kHandle);
    std::vector<uint32_t> counts;
    for (uint32_t id = 2;; ++id) {
      const Answer a = s.one(Req(kReaddir).u32(id).str(opened.string()));
      if (a.type != kName) {
        EXPECT_EQ(a.status(), 1u);
        break;
      }
      ssh2::WireReader in(a.rest);
      counts.push_back(in.u32());
      in.text();
      EXPECT_TRUE(in.text().starts_with("-rw-r--r--   1 nouser nogroup        4 "));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{10, 10, 5}));
  });
}

// The account store and the other secret stores are out of SFTP's reach by
// any name.
TEST(SftpServer, TheSecretStoresAreNeitherReadListedRenamedNorRemoved) {
  in_module([] {
    Sftp s;
    s.init();
    write_file(utils::kLocalAccountsFile, "op:hash");
    struct Case {
      const char* name;
      Req request;
    };
    const Case cases[] = {
        {"OPEN read", std::move(Req(kOpen).u32(1).str("/ftl0/accounts").u32(kRead_).u32(0))},
        {"OPEN by a relative name", std::move(Req(kOpen).u32(1).str("../accounts").u32(kRead_).u32(0))},
        {"OPEN write", std::move(Req(kOpen).u32(1).str("/ftl0//accounts").u32(kWrite_ | kTrunc).u32(0))},
        {"STAT", std::move(Req(kStat).u32(1).str("/ftl0/./accounts"))},
        {"RENAME", std::move(Req(kRename).u32(1).str("/ftl0/accounts").str("/ftl0/dist/taken"))},
        {"REMOVE", std::move(Req(kRemove).u32(1).str("/ftl0/accounts"))},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Answer a = s.one(c.request);
      EXPECT_EQ(a.type, kStatus);
      EXPECT_EQ(a.status(), 3u);
    }
    EXPECT_EQ(read_file(utils::kLocalAccountsFile), "op:hash");
    const Answer opened = s.one(Req(kOpendir).u32(2).str("/ftl0"));
    const Answer listed = s.one(Req(kReaddir).u32(3).str(opened.string()));
    ASSERT_EQ(listed.type, kName);
    const std::string names(listed.rest.begin(), listed.rest.end());
    EXPECT_NE(names.find("dist"), std::string::npos);
    EXPECT_EQ(names.find("accounts"), std::string::npos);
  });
}

TEST(SftpServer, AWriteBelowItsPrivilegeIsNotAnsweredAndEndsTheSession) {
  in_module([] {
    Sftp s(3);
    write_file("/ftl0/dist/r", "read");
    s.open("r", kRead_);
    EXPECT_TRUE(s.ask(Req(kOpen).u32(2).str("r").u32(kWrite_).u32(0).framed()).empty());
    EXPECT_EQ(s.slot->sesKillCode, uint32_t(SSHD_KILL_PRIVS));
    s.slot->sesKillCode = SSHD_KILL_NONE;
    s.slot->sesKillTime = 0;
    EXPECT_TRUE(s.ask(Req(kRemove).u32(3).str("r").framed()).empty());
    EXPECT_EQ(s.slot->sesKillCode, uint32_t(SSHD_KILL_PRIVS));
    EXPECT_EQ(read_file("/ftl0/dist/r"), "read");
  });
}

// Framing of the input: a request waits for its last byte, two in a row
// are both answered, the unread rest of one is skipped, an unknown type is
// not answered, a length above 262144 ends the session.
TEST(SftpServer, TheInputIsCutIntoRequestsByTheirLengths) {
  in_module([] {
    Sftp s;
    const std::string stat = Req(kStat).u32(1).str("missing").framed();
    EXPECT_TRUE(s.ask(stat.substr(0, 3)).empty());
    EXPECT_TRUE(s.ask(stat.substr(3, 6)).empty());
    EXPECT_EQ(s.ask(stat.substr(9)).size(), 1u);
    EXPECT_EQ(s.ask(stat + stat).size(), 2u);
    Req padded(kStat);
    padded.u32(5).str("missing").str("left over");
    const std::vector<Answer> got = s.ask(padded.framed() + Req(kRealpath).u32(6).str("").framed());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 5u);
    EXPECT_EQ(got[1].type, kName);
    EXPECT_TRUE(s.ask(Req(77).u32(8).framed()).empty()) << "an unknown type";
    std::string failure;
    Bytes huge;
    ssh2::put_u32(huge, kSftpMaxRequest + 1);
    huge.push_back(kStat);
    EXPECT_TRUE(s.ask(std::string(huge.begin(), huge.end()), &failure).empty());
    EXPECT_EQ(failure, "process - bad msg-length");
  });
}

// The SFTP process of the test's slot, the test's process in its
// session's place: request bytes sent as the session forwards them, and
// what comes back.
struct SftpProcess {
  Sftp& s;
  ose::PROCESS pid;
  explicit SftpProcess(Sftp& sftp)
      : s(sftp),
        pid(ose::create_process(
            ose::OS_PRI_PROC, "sshdF:0.0", [] { sftp_spawn(); }, 0, 20, 0, 0, nullptr, 0, 0)) {
    s.slot->sftpPid = pid;
    ose::start(pid);
  }
  // One request signal of `number`, counted as forwarded as the session
  // counts it.
  void send(ose::SIGSELECT number, const std::string& bytes) const {
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(sftp::kData + bytes.size() + sftp::kSlack), number);
    ose::put32(sig, sftp::kLength, uint32_t(bytes.size()));
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + sftp::kData, bytes.data(), bytes.size());
    if (ose::current_process() == s.slot->spawnPid) s.slot->sftpForwardedBytes += uint32_t(bytes.size());
    ose::send(&sig, pid);
  }
  // `bytes` in pieces of 4096, the last an SSHD_SFTP_REQUEST_SIG.
  void forward(const std::string& bytes) const {
    for (size_t at = 0; at < bytes.size(); at += kSftpReplyPiece) {
      const bool last = at + kSftpReplyPiece >= bytes.size();
      send(last ? SSHD_SFTP_REQUEST_SIG : SSHD_SFTP_REQUEST_FRAG_SIG, bytes.substr(at, kSftpReplyPiece));
    }
  }
  // The signals of `selection` that come within half a second of each
  // other: number and length word.
  using Got = std::vector<std::pair<ose::SIGSELECT, uint32_t>>;
  static Got next(const ose::SIGSELECT* selection) {
    Got got;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(500, selection)) {
      got.emplace_back(ose::get32(sig, 0), ose::get32(sig, sftp::kLength));
      ose::free_buf(&sig);
    }
    return got;
  }
  static Got replies() { return next(kReplies); }
  // The answer to `request`, one reply signal long.
  Answer ask(const Req& request) const {
    forward(request.framed());
    ose::SIGNAL* sig = ose::receive_w_tmo(1000, kReplies);
    if (!sig) return {};
    std::string bytes(reinterpret_cast<const char*>(sig) + sftp::kData, ose::get32(sig, sftp::kLength));
    ose::free_buf(&sig);
    std::vector<Answer> got = answers(bytes);
    return got.size() == 1 ? got[0] : Answer{};
  }
  static constexpr ose::SIGSELECT kReplies[] = {2, SSHD_SFTP_REPLY_SIG, SSHD_SFTP_REPLY_FRAG_SIG};
};

// The SFTP process between its session (the test's process) and a sender
// of the same module that is none of the session's: what the session
// sends is answered in reply signals of at most 4096 bytes; others are
// dropped.
TEST(SftpServer, TheProcessAnswersItsSessionInPiecesAndNoOneElse) {
  in_module([] {
    Sftp s;
    write_file("/ftl0/dist/x", "x");
    const SftpProcess p(s);
    const std::string stat = Req(kStat).u32(1).str("x").framed();
    p.send(SSHD_SFTP_REQUEST_FRAG_SIG, stat.substr(0, 4));
    p.send(SSHD_SFTP_REQUEST_FRAG_SIG, stat.substr(4, 4));
    // The rest of the request comes as a signal: the process waits for it.
    ose::delay(50);
    ASSERT_TRUE(ose::get_pcb(p.pid).has_value());
    EXPECT_EQ(ose::get_pcb(p.pid)->status, ose::ProcStatus::receive) << "a part of a request: waiting, not polling";
    p.send(SSHD_SFTP_REQUEST_FRAG_SIG, stat.substr(8, 2));
    p.send(SSHD_SFTP_REQUEST_SIG, stat.substr(10));
    using Got = SftpProcess::Got;
    EXPECT_EQ(p.replies(), (Got{{SSHD_SFTP_REPLY_SIG, 41}})) << "one ATTRS, at the last piece";
    p.send(SSHD_SFTP_REQUEST_SIG, stat + stat);
    EXPECT_EQ(p.replies(), (Got{{SSHD_SFTP_REPLY_SIG, 41}, {SSHD_SFTP_REPLY_SIG, 41}}));

    // Another process of the module in the session's place is not heard.
    ose::test::spawn("intruder", 20, [&] { p.send(SSHD_SFTP_REQUEST_SIG, stat); });
    EXPECT_TRUE(p.replies().empty());

    s.info->output.assign(10000, 'o');
    sftp_send_reply(*s.info, s.slot, ose::current_process(), 10000);
    EXPECT_EQ(p.replies(),
              (Got{{SSHD_SFTP_REPLY_FRAG_SIG, 4096}, {SSHD_SFTP_REPLY_FRAG_SIG, 4096}, {SSHD_SFTP_REPLY_SIG, 1808}}));
    EXPECT_TRUE(s.info->output.empty());
  });
}

// A put as Debian's sftp sends it: a write of 32 KiB and the start of the
// next one hold the session's window (40960 bytes wait). Once the write is
// done with, while its 15 ms pause still runs, the count of waiting bytes
// is the next request's alone and the session is woken to open the
// window, so that the client sends the rest of that request meanwhile; the
// write's answer follows the pause. (Woken only after the answer, each
// write of a put waited for a window round trip after its pause.)
TEST(SftpServer, AWriteDoneWithOpensTheWindowForTheNextDuringItsPause) {
  in_module([] {
    Sftp s;
    const SftpProcess p(s);
    ASSERT_EQ(p.ask(Req(kInit).u32(3)).type, kVersion);
    const Answer opened = p.ask(Req(kOpen).u32(1).str("put.bin").u32(kWrite_ | kCreat | kTrunc).u32(0));
    ASSERT_EQ(opened.type, kHandle);
    const Bytes handle = opened.string();
    const std::string write = Req(kWrite).u32(2).str(handle).u64(0).str(std::string(32768, 'w')).framed();
    const std::string next = Req(kWrite).u32(3).str(handle).u64(32768).str(std::string(32768, 'n')).framed();
    const size_t started = 8200;
    // Length, type, id, code, "Success" and an empty language tag.
    const uint32_t kOkStatus = 4 + 1 + 4 + 4 + 4 + 7 + 4;
    ASSERT_GE(write.size() + started, kSshdFlowControlBytes);
    const ose::OSTICK sent = ose::get_ticks();  // the virtual clock
    p.forward(write + next.substr(0, started));
    static const ose::SIGSELECT kWakeOrAnswer[] = {2, SSHD_WAKEUP, SSHD_SFTP_REPLY_SIG};
    ose::SIGNAL* first = ose::receive_w_tmo(1000, kWakeOrAnswer);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ose::get32(first, 0), SSHD_WAKEUP) << "woken before the write's answer";
    ose::free_buf(&first);
    const ose::OSTICK woken = ose::get_ticks();
    EXPECT_LT(woken - sent, sshd_sftp_write_pause(32768)) << "woken while the pause runs";
    EXPECT_EQ(s.slot->sftpInputBytes, started);
    EXPECT_EQ(sshd_FlowControlSession(s.slot), 0);
    static const ose::SIGSELECT kAnswer[] = {1, SSHD_SFTP_REPLY_SIG};
    ose::SIGNAL* answer = ose::receive_w_tmo(1000, kAnswer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, sftp::kLength), kOkStatus);
    ose::free_buf(&answer);
    EXPECT_GE(ose::get_ticks() - sent, sshd_sftp_write_pause(32768)) << "the write's status after its pause";

    p.forward(next.substr(started));
    EXPECT_EQ(p.replies(), (SftpProcess::Got{{SSHD_SFTP_REPLY_SIG, kOkStatus}}));
    EXPECT_EQ(s.slot->sftpInputBytes, 0u);
    const std::string written = read_file("/ftl0/dist/put.bin");
    EXPECT_TRUE(written == std::string(32768, 'w') + std::string(32768, 'n')) << written.size() << " bytes written";
  });
}

// The pauses of the SFTP process over a timer that ends each wait late,
// with some work between two pauses: a run of answer pieces and writes
// keeps its pace on average (plain waits added the lateness to each), and
// is never ahead of it by more than half a millisecond.
TEST(SftpServer, PausesKeepTheirPaceOverATimerThatEndsThemLate) {
  struct Case {
    uint64_t late_us, work_us;
  };
  for (const Case c : {Case{0, 0}, Case{70, 10}, Case{400, 30}, Case{900, 0}}) {
    SftpPace pace;
    const uint64_t start = 5000000;
    uint64_t now = start, paced = 0;
    for (int i = 0; i < 1000; ++i) {
      const ose::OSTIME ms = i % 3 == 0 ? 15 : 1;  // a write, its answer and a read's answer
      paced += uint64_t(ms) * 1000;
      const ose::OSTIME wait = pace.wait_ms(ms, now);
      now += uint64_t(wait) * 1000 + (wait > 0 ? c.late_us : 0) + c.work_us;
      ASSERT_GE(now - start + 500, paced) << c.late_us << " us late, pause " << i;
    }
    EXPECT_LE(now - start, paced + 1500) << c.late_us << " us late";
  }
  struct Step {
    uint64_t after_due_us;  // when the pause begins, after the last one's due end
    ose::OSTIME ms, wait;
  };
  SftpPace pace;
  uint64_t due = 1000000;
  EXPECT_EQ(pace.wait_ms(15, due - 15000), 15u) << "the first pause, in full";
  for (const Step step : {Step{70, 1, 1}, Step{600, 1, 0}, Step{300, 15, 15}, Step{999, 15, 14}, Step{1500, 1, 0},
                          Step{2001, 1, 1}, Step{50000, 15, 15}}) {
    EXPECT_EQ(pace.wait_ms(step.ms, due + step.after_due_us), step.wait) << step.after_due_us << " us after";
    const bool new_run = step.after_due_us > 2000;
    due += (new_run ? step.after_due_us : 0) + step.ms * 1000;
  }
}

TEST(SftpAttrs, ModesAndLongNamesReadAsLsPrintsThem) {
  struct Case {
    uint32_t mode;
    const char* text;
  };
  const Case modes[] = {{0100640, "-rw-r-----"}, {040755, "drwxr-xr-x"}, {020666, "crw-rw-rw-"},
                        {0120777, "lrwxrwxrwx"}, {060600, "brw-------"}, {010604, "Frw----r--"},
                        {0140700, "?rwx------"}};
  for (const Case& c : modes) EXPECT_EQ(strmode(c.mode), c.text) << std::oct << c.mode;

  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t now = 1798365600;  // 27 Dec 2026 10:00 UTC
  ose::Stat st{};
  st.mode = 0100644;
  st.size = 1024;
  st.mtime = uint32_t(now);
  EXPECT_EQ(ls_file("a.bin", st, now + 60), "-rw-r--r--   1 nouser nogroup     1024 Dec 27 10:00 a.bin");
  st.mtime = uint32_t(now - 15768001);
  EXPECT_EQ(ls_file("old.bin", st, now), "-rw-r--r--   1 nouser nogroup     1024 Jun 27  2026 old.bin");
}

TEST(SftpAttrs, ErrorsAndOpenFlagsMapToTheirSftpForms) {
  struct ErrorCase {
    int error;
    uint32_t code;
  };
  const ErrorCase errors[] = {{0, 0},
                              {ose::BSD_ENOENT, 2},
                              {ose::BSD_EBADF, 2},
                              {ose::BSD_ENOTDIR, 2},
                              {ose::BSD_ELOOP, 2},
                              {ose::BSD_EPERM, 3},
                              {ose::BSD_EACCES, 3},
                              {ose::BSD_EFAULT, 3},
                              {ose::BSD_EINVAL, 5},
                              {ose::BSD_ENAMETOOLONG, 5},
                              {ose::BSD_ENOSPC, 4},
                              {ose::BSD_EEXIST, 4}};
  for (const ErrorCase& c : errors) EXPECT_EQ(errno_to_portable(c.error), c.code) << c.error;
  EXPECT_STREQ(sftp_status_text(9), "Operation unsupported");
  EXPECT_STREQ(sftp_status_text(1), "End of file");

  struct FlagCase {
    uint32_t pflags;
    int flags;
  };
  const FlagCase flags[] = {
      {0x1, ose::EFS_O_RDONLY},
      {0x2, ose::EFS_O_WRONLY},
      {0x3, ose::EFS_O_RDWR},
      {0x2 | 0x4, ose::EFS_O_WRONLY},
      {0x2 | 0x8 | 0x10, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC},
      {0x2 | 0x8 | 0x20, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_EXCL},
  };
  for (const FlagCase& c : flags) EXPECT_EQ(flags_from_portable(c.pflags), c.flags) << c.pflags;
  EXPECT_EQ(sshd_AdjustAttrMode(0100644), 0100644u) << "the platform reports the type bits of <sys/stat.h>";
}

}  // namespace
}  // namespace ssh
