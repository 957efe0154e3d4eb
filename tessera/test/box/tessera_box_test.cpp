// The key manager in the running default box as an operator meets it over
// Debian's telnet: a pair generated, certified by a test certificate and
// exported in one box, imported into a second box that holds the first
// one's export key (the key pasted, its password asked), and found again
// when the first box starts anew; with
// the salt deleted and another start the pair is unusable until the old
// passphrase comes back; the certificate and the request held to the
// openssl command.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"

namespace {

namespace fs = std::filesystem;
using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;

std::string account(const fs::path& root) {
  return output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                   root.string() + " --create --stdin op systemAdmin");
}

// The session's mode against the box on `port`, its files in `dir`.
std::string session(const char* mode, uint16_t port, const fs::path& dir) {
  return output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " TESSERA_SESSION " " + std::string(mode) + " " +
                   std::to_string(port) + " " + dir.string());
}

// The summary's rows of the pair `name` in a session's `file`: its type,
// its details and the fingerprint they give ("" when it is not listed).
struct Shown {
  std::string type, details, fingerprint;
};
Shown shown(const fs::path& dir, const std::string& name, const char* file = "show.txt") {
  const std::string text = read_text(dir / file);
  std::smatch m;
  const std::regex row("Key ID +" + name + "\n(?:.*\n)*?Type +(\\w+)\nDetails +(.*)");
  if (!std::regex_search(text, m, row)) return {};
  Shown pair{m[1], m[2], ""};
  const std::regex fingerprint("^Fingerprint: ([0-9a-f:]+)$");
  if (std::regex_search(pair.details, m, fingerprint)) pair.fingerprint = m[1];
  return pair;
}

// A box on its own root and telnet port, up to its login.
struct Box {
  explicit Box(const fs::path& root)
      : port(hw::testing::test_port()), run(appmgr::test::default_box(port), {}, appmgr::test::Output::files, root) {
    account(root);
  }
  bool serving() {
    return eventually([&] { return hw::testing::tcp_listening(port); }, 180);
  }
  uint16_t port;
  BoxRun run;
};

TEST(TesseraBox, APairMadeOverTelnetIsCertifiedMovesToASecondBoxReplaysAndNeedsItsSalt) {
  const fs::path dir = fs::temp_directory_path() / ("tessera-box-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path one = dir / "one", two = dir / "two", made = dir / "made", taken = dir / "taken",
                 again = dir / "again", unsalted = dir / "unsalted";
  for (const fs::path& d : {made, taken, again, unsalted, two / "card0" / "ftl0"}) fs::create_directories(d);
  Shown web;
  {
    Box box(one);
    ASSERT_TRUE(box.serving()) << box.run.box_log();
    ASSERT_EQ(session("make", box.port, made), "OK\n") << box.run.box_log();
    web = shown(made, "web");
    EXPECT_EQ(web.type, "certifiedPair") << read_text(made / "show.txt");
    EXPECT_EQ(box.run.stop(30), 0);
  }
  // The test certificate is its own issuer, the request signed by its key.
  const std::string cert = (made / "cert.pem").string();
  EXPECT_EQ(output_of("openssl verify -CAfile " + cert + " " + cert + " 2>&1"), cert + ": OK\n");
  EXPECT_NE(output_of("openssl req -verify -noout -in " + (made / "request.pem").string() + " 2>&1").find("verify OK"),
            std::string::npos);
  EXPECT_NE(output_of("openssl x509 -noout -subject -in " + cert).find("www.example.com"), std::string::npos);
  EXPECT_NE(output_of("openssl x509 -noout -text -in " + cert).find("Public-Key: (2048 bit)"), std::string::npos)
      << "a new pair is of 2048 bits";

  // A second box with the first one's export key takes the key as op
  // pastes it and the certificate as a file of its own volume.
  fs::copy_file(made / "key.txt", taken / "key.txt");
  fs::copy_file(made / "cert.pem", two / "card0" / "ftl0" / "cert.pem");
  fs::copy_file(one / "card0" / "ftl0" / "tesseraExportKey", two / "card0" / "ftl0" / "tesseraExportKey");
  ASSERT_FALSE(web.fingerprint.empty());
  // The session `mode` on the box of `root`: the pair `name` it shows is
  // the certified pair made in the first box.
  const auto showsTheFirstPair = [&](const fs::path& root, const char* mode, const fs::path& out,
                                     const std::string& name) {
    Box box(root);
    ASSERT_TRUE(box.serving()) << box.run.box_log();
    EXPECT_EQ(session(mode, box.port, out), "OK\n") << box.run.box_log();
    const Shown pair = shown(out, name);
    EXPECT_EQ(pair.type, "certifiedPair") << mode << ": " << read_text(out / "show.txt");
    EXPECT_EQ(pair.fingerprint, web.fingerprint) << mode;
    EXPECT_EQ(box.run.stop(30), 0);
  };
  showsTheFirstPair(two, "take", taken, "moved");
  // The first box again: its pair comes back from the stored rows; op
  // deletes the salt.
  showsTheFirstPair(one, "forget", again, "web");

  // Started without its salt the box holds the pair's key as it was stored
  // and uses it for nothing, until the old passphrase is set again.
  {
    Box box(one);
    ASSERT_TRUE(box.serving()) << box.run.box_log();
    EXPECT_EQ(session("unusable", box.port, unsalted), "OK\n") << box.run.box_log();
    const Shown locked = shown(unsalted, "web");
    EXPECT_EQ(locked.type, "malformed") << read_text(unsalted / "show.txt");
    EXPECT_NE(locked.details.find("this key pair is unusable"), std::string::npos) << locked.details;
    const Shown restored = shown(unsalted, "web", "restored.txt");
    EXPECT_EQ(restored.type, "certifiedPair") << read_text(unsalted / "restored.txt");
    EXPECT_EQ(restored.fingerprint, web.fingerprint);
    EXPECT_EQ(box.run.stop(30), 0);
  }
  fs::remove_all(dir);
}

}  // namespace
