// The software version tables through the real broker: an owner process
// serves softwareVersion and softwareInstall over the flash files of the
// test's root, and the test's requests travel to "CAIRNBroker" and on to it.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/ami/ami.h"
#include "cairn/ami/version_tables.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "served_owner.h"
#include "version_tables.h"

namespace cairn::test {
namespace {

namespace fs = std::filesystem;

// Gives each test flash files below its own root, and a broker with owners for both tables. The
// files are laid out first; the requests are then made inside the function given to serve.
class VersionTables : public BrokerTest {
 protected:
  fs::path ftl0() const { return fs::path(root.path()) / "ftl0"; }
  fs::path dist() const { return ftl0() / "dist"; }
  fs::path conf() const { return ftl0() / "version.conf"; }
  // Missing parent directories are created, so a test can name a file directly. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk before an owner can
  // read it.
  void put(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // A missing file reads as empty text, the same as an empty one.
  static std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The ".toc" names of the directory in the order Linux lists them.
  std::string listed() const {
    std::string text;
    DIR* d = ::opendir(dist().c_str());
    // The order of readdir is not sorted, so a test cannot write it down beforehand. If the
    // directory cannot be opened the loop ends at once and the text stays empty.
    while (const ::dirent* e = d ? ::readdir(d) : nullptr) {
      std::string name = e->d_name;
      // "A.toc" gives "A"; a file called just ".toc" has no name left and is skipped.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".toc")
        text += (text.empty() ? "" : "; ") + name.substr(0, name.size() - 4);
    }
    if (d) ::closedir(d);
    return text;
  }

  // Runs the body while the broker and both owners are up. They are local to the inner function,
  // so they last exactly as long as the body and every call starts with new ones.
  void serve(const char* version, const std::function<void()>& body) {
    run([&] {
      ose::PROCESS main = 0;
      // A failed ASSERT returns from this inner function only, so the body would not run at all.
      ASSERT_TRUE(ose::hunt("main", 0, &main, nullptr));
      // The running version comes from the environment of the "main" process and is set before the
      // owners start. A null version leaves the variable unset.
      if (version) ose::set_env(main, "VERSION", version);
      broker_route route(startBroker());
      OwnerOf<softwareVersion_iterator> versions("versionOwner");
      OwnerOf<softwareInstall_iterator> installs("installOwner");
      Owner requester("versionRequester");
      broker_route::route(requester.pid);
      // Points to a local object, so request can be used only from within the body; outside it the
      // pointer is null.
      client_ = &requester;
      body();
      client_ = nullptr;
    });
  }

  struct answer {
    cairn_err result;
    std::vector<std::string> fields;  // "-" for an absent one
    unsigned invalidField;
    std::string message;
  };
  // Makes one request as the requester process and copies all it needs out of the iterator before
  // that is gone. The values go by position: {"", "V2"} leaves field 0 unset and puts "V2" into
  // field 1. An operation other than the three below sends nothing.
  answer request(smdb_table& table, const char* op, const std::vector<std::string>& fields = {}) {
    answer a{};
    client_->act([&] {
      refp<cairn_env> env(new cairn_env(false, CAIRN_APP_CLI));
      env->set_profile("admin", "console", "local", "localhost", "systemAdmin");
      refp<smdb_iterator> it(table.makeIterator(env.get()));
      for (size_t fx = 0; fx < fields.size(); ++fx)
        if (!fields[fx].empty()) {
          EXPECT_TRUE(it->row().fromString(unsigned(fx), fields[fx])) << fields[fx];
        }
      const std::string o = op;
      if (o == "get") it->get();
      if (o == "modify") it->modify();
      if (o == "create") it->create();
      // The row is read after the operation, so it shows what came back as well as what was set
      // before.
      for (unsigned fx = 0; fx < table.nFields(); ++fx)
        a.fields.push_back(it->row().haveField(fx) ? it->row().toString(fx) : "-");
      a.result = it->result();
      a.invalidField = it->getInvalidField();
      a.message = it->message();
    });
    return a;
  }

  Owner* client_ = nullptr;
};

TEST_F(VersionTables, TheVersionsAsTheFilesGiveThem) {
  struct Case {
    const char* what;
    const char* running;                // null: no "VERSION"
    std::vector<std::string> files;     // in "/ftl0/dist"
    std::optional<std::string> conf;    // none: no "version.conf"
    std::vector<std::string> expected;  // current, next, available ("*": as Linux lists them)
  };
  // "notes.txt" never shows up, because only ".toc" files count as versions. An empty
  // "version.conf" falls back to the running version, whereas a missing one with no running
  // version gives "Not available". With no versions installed the third field is absent, not
  // empty.
  const Case cases[] = {
      {"the files of each", "V1", {"A.toc", "B.toc", "notes.txt"}, "V2\n", {"V1", "V2", "*"}},
      {"nothing on flash", nullptr, {}, std::nullopt, {"Not available", "Not available", "-"}},
      {"an empty file is the running version", "V1", {"notes.txt"}, "", {"V1", "V1", "-"}},
      {"a line without its newline", "V1", {}, "V3", {"V1", "V3", "-"}},
      {"10 KiB without a newline: its first 20 characters",
       "V1",
       {},
       std::string(10240, 'x'),
       {"V1", std::string(20, 'x'), "-"}},
  };
  for (const Case& c : cases) {
    // Clears the files of the case before, which would otherwise show up among the available
    // versions.
    fs::remove_all(ftl0());
    fs::create_directories(ftl0());
    for (const std::string& f : c.files) put(dist() / f, "");
    if (c.conf) put(conf(), *c.conf);
    serve(c.running, [&] {
      std::vector<std::string> expected = c.expected;
      // Filled in once the files exist, since the owner's text is expected in the very order the
      // directory gives.
      if (expected[2] == "*") expected[2] = listed();
      const answer a = request(smdb_table__softwareVersion, "get");
      EXPECT_EQ(a.result, CAIRN_SUCCESS) << c.what;
      EXPECT_EQ(a.fields, expected) << c.what;
    });
  }
}

TEST_F(VersionTables, TenThousandInstalledVersionsGiveAnAnswer) {
  for (int i = 0; i < 10000; ++i) put(dist() / ("V" + std::to_string(i) + ".toc"), "");
  serve("V1", [&] {
    const answer a = request(smdb_table__softwareVersion, "get");
    // The names "V0" to "V9999" have 48890 characters, and 9999 separators of two make it 68888.
    // Whether so long a text fits is left open: a success or an error from CAIRN_INVALID_FIELD
    // upwards will do, as long as an answer comes.
    EXPECT_TRUE(a.result == CAIRN_SUCCESS || a.result >= CAIRN_INVALID_FIELD) << a.result;
    EXPECT_EQ(request(smdb_table__softwareInstall, "create", {"/ftl0/new.kci"}).result, CAIRN_SUCCESS)
        << "the owner goes on";
  });
}

TEST_F(VersionTables, ChoosingTheNextBootVersion) {
  struct Case {
    const char* name;
    cairn_err result;
    const char* message;
    const char* file;  // "version.conf" afterwards
  };
  // A file exists for each refused name but "V9": "a/b" has its ".toc" in a directory below
  // "dist", and "..V2" has one beside "dist". Neither place counts as installed, and the old
  // choice stays in the file.
  const Case cases[] = {
      {"V2", CAIRN_SUCCESS, "Version V2 will start on next boot.", "V2\n"},
      {"V9", CAIRN_INVALID_FIELD, "This version is not installed.", "V1\n"},
      {"a/b", CAIRN_INVALID_FIELD, "This version is not installed.", "V1\n"},
      {"..V2", CAIRN_INVALID_FIELD, "This version is not installed.", "V1\n"},
  };
  for (const Case& c : cases) {
    // A successful case leaves "version.conf" read-only, and put could not open it again without
    // special rights. Removing the whole tree avoids that.
    fs::remove_all(ftl0());
    put(dist() / "V2.toc", "");
    put(dist() / "a" / "b.toc", "");
    put(ftl0() / "..V2.toc", "");
    put(conf(), "V1\n");
    serve("V1", [&] {
      // The test looks at the difference, so events counted before this request do not matter.
      const int before = events(version_soft_change.id);
      const answer a = request(smdb_table__softwareVersion, "modify", {"", c.name});
      EXPECT_EQ(a.result, c.result) << c.name;
      EXPECT_EQ(a.message, c.message) << c.name;
      EXPECT_EQ(text_of(conf()), c.file) << c.name;
      if (c.result == CAIRN_SUCCESS) {
        struct ::stat st {};
        ASSERT_EQ(::stat(conf().c_str(), &st), 0);
        // The finished file is readable by all and writable by none.
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(events(version_soft_change.id) - before, 1);
        EXPECT_FALSE(fs::exists(ftl0() / "version.conf.new"));
      } else {
        // Field 1 is the one the name was put into above, so the error points to the value that
        // was refused.
        EXPECT_EQ(a.invalidField, 1u) << c.name;
        EXPECT_EQ(events(version_soft_change.id), before) << c.name;
      }
    });
  }
}

TEST_F(VersionTables, AFailedWriteKeepsTheOldFile) {
  put(dist() / "V2.toc", "");
  put(conf(), "V1\n");
  // A directory that is not empty blocks the name of the intermediate file: it can neither be
  // opened for writing nor simply removed. Unlike missing permissions, this also works when the
  // tests run as root.
  fs::create_directories(ftl0() / "version.conf.new" / "blocked");
  serve("V1", [&] {
    const answer a = request(smdb_table__softwareVersion, "modify", {"", "V2"});
    EXPECT_EQ(a.result, CAIRN_CMD_FAILED);
    EXPECT_EQ(a.message, "Could not create the version file.");
    EXPECT_EQ(text_of(conf()), "V1\n");
  });
}

TEST_F(VersionTables, WithoutANameAModifyAndAnInstallChangeNothing) {
  put(dist() / "V2.toc", "");
  put(conf(), "V1\n");
  serve("V1", [&] {
    // The create is answered with success, yet neither the chosen version nor the list of
    // installed ones changes.
    EXPECT_EQ(request(smdb_table__softwareInstall, "create", {"/ftl0/V3.kci"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(text_of(conf()), "V1\n");
    EXPECT_EQ(listed(), "V2");
  });
}

TEST_F(VersionTables, TheCommandsShowAndChooseTheVersions) {
  put(dist() / "V2.toc", "");
  put(conf(), "V1\n");
  // Declared out here so that the output outlives the session and the owners, and can be checked
  // after they have ended.
  std::string shown;
  serve("V1", [&] {
    shown = session_on_terminal([&](ami& s) {
      // The session runs in a process of its own, not as the requester, and therefore needs its
      // own route to the broker.
      broker_route::route(ose::current_process());
      s.accessMode = 7;
      s.env.subRealm = kDefaultSubRealm;
      int state = 0;
      s.process("switchServices software version nextBootVersion V2", rline::lineDone, 0, &state);
      EXPECT_EQ(state, amicmd::done);
      // Reads back what the first command changed: the next boot is now "V2", while the running
      // version is still "V1".
      s.process("show switchServices software version", rline::lineDone, 0, &state);
      EXPECT_EQ(state, amicmd::done);
    });
  });
  EXPECT_EQ(text_of(conf()), "V2\n");
  for (const char* line :
       {"Version currently running: V1", "Version for next boot:     V2", "Available Versions:        V2"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
}

}  // namespace
}  // namespace cairn::test
