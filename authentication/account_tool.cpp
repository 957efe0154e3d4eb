// account [--root DIR] [--create] [--stdin] [--ssh LEVEL] NAME PROFILE
// [VSWITCH]: adds or changes a local account of the box whose root is DIR
// (./var, as the appliance's); LEVEL is its SSH privilege (a changed
// account keeps its own when not given, a new one has session). A root that holds none of a box's files is refused
// unless
// --create asks to make it. The password is read twice from the terminal
// without echo, or once from standard input with --stdin; never from the
// command line.

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "authentication/local_accounts.h"
#include "utils/secret_stores.h"

namespace {

// The management card's flash volume in a box root.
constexpr const char* kManagementCard = "/card0";

constexpr const char* kUsage =
    "usage: account [--root DIR] [--create] [--stdin] [--ssh LEVEL] NAME PROFILE [VSWITCH]\n"
    "  DIR      the box's root (./var by default); --create makes it when it holds no box's files yet\n"
    "  PROFILE  systemAdmin, systemOperator, vSwitchAdmin or vSwitchOperator\n"
    "  VSWITCH  the account's vSwitch number (0 when not given)\n"
    "  --stdin  reads the password once from standard input, not twice from the terminal\n"
    "  LEVEL    the SSH privilege: none, session (a new account's), sftpRead or sftpWrite\n";

int usage(const std::string& why) {
  std::cerr << "account: " << why << "\n" << kUsage;
  return 2;
}

// Whether `root` holds a box's files: its log, its lock or the management
// card's volumes.
bool holds_a_box(const std::string& root) {
  std::error_code ec;
  for (const char* file : {"box.log", "box.lock", "card0"})
    if (std::filesystem::exists(root + "/" + file, ec)) return true;
  return false;
}

// What reading the password came to.
enum class password_read { read, unread, differ };

// One line from the terminal without echo; false when it cannot be read.
bool read_hidden(std::FILE* terminal, const char* prompt, std::string& line) {
  std::fputs(prompt, stderr);
  termios saved{};
  const int fd = fileno(terminal);
  const bool isTerminal = tcgetattr(fd, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  char buffer[256];
  const bool got = std::fgets(buffer, sizeof buffer, terminal) != nullptr;
  if (isTerminal) tcsetattr(fd, TCSAFLUSH, &saved);
  std::fputs("\n", stderr);
  line = got ? buffer : "";
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return got;
}

password_read read_password(bool fromStdin, std::string& password) {
  if (fromStdin) return read_hidden(stdin, "", password) ? password_read::read : password_read::unread;
  std::FILE* terminal = std::fopen("/dev/tty", "r");
  if (!terminal) return password_read::unread;
  std::string again;
  const bool read = read_hidden(terminal, "Password: ", password) && read_hidden(terminal, "Again: ", again);
  std::fclose(terminal);
  if (!read) return password_read::unread;
  return password == again ? password_read::read : password_read::differ;
}

// Writes the file anew, readable by its owner only, in one step.
bool write_private(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return written && ::chmod(temporary.c_str(), 0600) == 0 && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// What the command line asks for.
struct Arguments {
  std::string root = "var";
  bool fromStdin = false, create = false, help = false;
  unsigned sshPrivs = 0;  // the account's own, or session for a new one
  unsigned vSwitch = 0;
  std::vector<std::string> words;
};

// The arguments; the reason when they are not a command's.
std::string parse_arguments(int argc, char** argv, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      a.help = true;
      return "";
    }
    if (arg == "--root" && i + 1 < argc) {
      a.root = argv[++i];
    } else if (arg == "--create") {
      a.create = true;
    } else if (arg == "--stdin") {
      a.fromStdin = true;
    } else if (arg == "--ssh" && i + 1 < argc) {
      a.sshPrivs = authentication::ssh_privs_named(argv[++i]);
      if (!a.sshPrivs) return "\"" + std::string(argv[i]) + "\" is no SSH privilege";
    } else if (arg.starts_with("--")) {
      return "unknown option \"" + arg + "\"";
    } else {
      a.words.push_back(arg);
    }
  }
  if (a.words.size() < 2 || a.words.size() > 3) return "a name and a profile, and perhaps a vSwitch";
  if (a.words.size() == 3) {
    std::istringstream number(a.words[2]);
    if (!(number >> a.vSwitch) || !number.eof()) return "\"" + a.words[2] + "\" is no vSwitch number";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const std::string why = parse_arguments(argc, argv, args); !why.empty()) return usage(why);
  if (args.help) {
    std::cout << kUsage;
    return 0;
  }
  const std::string& root = args.root;
  const std::vector<std::string>& words = args.words;
  const bool create = args.create, fromStdin = args.fromStdin;
  const unsigned vSwitch = args.vSwitch;
  unsigned sshPrivs = args.sshPrivs;
  // An account under a root no box runs on is never read.
  if (!create && !holds_a_box(root))
    return usage("\"" + root + "\" holds no box's files (box.log, card0); --create makes it a box's root");
  const std::string volume = root + kManagementCard + "/ftl0";
  const std::string path = root + kManagementCard + utils::kLocalAccountsFile;
  std::error_code ec;
  std::filesystem::create_directories(volume, ec);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<authentication::local_account> accounts = authentication::parse_accounts(text.str());
  std::string password, reason;
  switch (read_password(fromStdin, password)) {
    case password_read::read: break;
    case password_read::unread: return usage("no password was read");
    case password_read::differ: std::cerr << "account: the two passwords differ\n"; return 2;
  }
  if (!sshPrivs) {
    const authentication::local_account* kept = authentication::find_account(accounts, words[0].c_str());
    sshPrivs = kept ? kept->sshPrivs : authentication::kSshSessionPrivs;
  }
  if (!authentication::set_account(accounts, words[0], words[1], vSwitch, password, &reason, sshPrivs)) {
    std::cerr << "account: " << reason << "\n";
    return 2;
  }
  if (!write_private(path, authentication::format_accounts(accounts))) {
    std::cerr << "account: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "account \"" << words[0] << "\" set\n";
  return 0;
}
