// The broker's developer command "cairnbroker": its registration with the
// shell daemon, and what each sub-command prints of the running broker.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/platform.h"
#include "ose/files.h"
#include "ose/services.h"

namespace cairn::test {
namespace {

// Runs the developer command the way the shell does and compares the text it prints, mostly
// character for character. Each run gets its own process in the broker's block, with standard
// output sent to a file that is read back once the process reports that it is done. The broker
// must be started first, because brokerPid selects that block and receives the requests that
// create rows. What the command shows is set up beforehand: stored rows through create(),
// registrations through holder and owner processes, and a saved file for the dump.
class DevApi : public BrokerTest {
 protected:
  // Runs "cairnbroker" with `words` in a process of the broker's block whose
  // standard output is a file; what it printed.
  std::string command(const std::vector<std::string>& words) {
    std::vector<std::string> copies{"cairnbroker"};
    copies.insert(copies.end(), words.begin(), words.end());
    // The pointers go into the strings of copies, so that vector must be complete before they are
    // taken: growing it later could move the strings. Both vectors are used by reference in the
    // other process and must live until it has reported.
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    constexpr ose::SIGSELECT kRan = 0x7E61;
    const ose::PROCESS waiter = ose::current_process();
    // Stays -1 if the command never sets it, so that the check for 0 below fails.
    int status = -1;
    spawn(
        "command", 20,
        [&] {
          // Truncating matters because every run uses the same file: a short output would
          // otherwise keep the tail of a longer earlier one.
          int fd = ose::open("/ram/command.out", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
          ose::dup2(fd, 1);
          // If the open itself returned descriptor 1, the duplication changed nothing and closing
          // fd would close the standard output just set up.
          if (fd != 1) ose::close(fd);
          status = ose::shell_run_cmd(ose::shell_find_cmd("cairnbroker"), int(argv.size()), argv.data());
          // Closed before the signal is sent, so the waiter reads a finished file.
          ose::close(1);
          send_new(kRan, waiter);
        },
        ose::get_bid(brokerPid));
    // Until this signal arrives, the other process may still use the locals it captured by
    // reference.
    take(kRan);
    EXPECT_EQ(status, 0);
    std::ifstream in(root.path() + "/ram/command.out");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Creates the row {id, size} of `table` for the vSwitch/vRouter word.
  void create(uint32_t table, uint32_t word, uint32_t id, uint32_t size) {
    // The id serves both as the request id and as the row's key. A failed assertion here leaves
    // only this helper; the calling test goes on.
    cairn_Signal_t* answer = ask({CAIRN_CREATE, table, word, 0, 6, id, row_of(id, size)});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    cairn_free_buf(&answer);
  }
};

// Compared as a whole, so blanks count too, such as the one that ends the dumpcdb line.
const char kHelp[] =
    " \n"
    "   CAIRN-Broker  Development API\n"
    " \n"
    "      cairnbroker: <cmd> <arg1> <arg2> <...>\n"
    " \n"
    " Dump/Display:\n"
    " \n"
    "      tables     [<tablename>]\n"
    "      regdump    [<tablename> [<processid> [<owner|observer> [subrealm]]]]\n"
    "      rowsize    <tablename>\n"
    "      rowcount   <tablename> <subrealm>\n"
    "      dumptable  <tablename> <subrealm>\n"
    "      tableprops <tablename>\n"
    "      fieldprops <tablename> [<fieldname>]\n"
    "      dumpcdb    <cdbfile_name> \n"
    " \n";

// The line of 80 dashes between the column headings and the rows, in dumptable and dumpcdb alike.
const std::string kRule(80, '-');

TEST_F(DevApi, TheBrokerRegistersTheCommandAndItsHelpIsTheDefault) {
  run([&] {
    startBroker();
    const ose::ShellCommand* registered = ose::shell_cmd(ose::shell_find_cmd("cairnbroker"));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->usage, "cairnbroker");
    EXPECT_EQ(registered->description, "Development interface for the CAIRN-Broker");
    EXPECT_EQ(registered->options[1], 20u);
    EXPECT_EQ(registered->options[2], 4096u);
    char proxy[32];
    // The proxy's name ends in the broker's process id as eight hex digits, padded with zeros:
    // 0x1002a gives "ose_cmd_proxy:0001002a". That is 22 characters, which fit the buffer.
    std::snprintf(proxy, sizeof proxy, "ose_cmd_proxy:%08x", brokerPid);
    EXPECT_TRUE(ose::hunt(proxy, 0, nullptr, nullptr)) << "one proxy for the broker's process";

    EXPECT_EQ(command({}), kHelp);
    EXPECT_EQ(command({"help"}), kHelp);
    EXPECT_EQ(command({"frobnicate"}), "cairnbroker: unknown command \"frobnicate\"\n");
    // Every word is cut to 79 characters.
    EXPECT_EQ(command({std::string(80, 'x')}), "cairnbroker: unknown command \"" + std::string(79, 'x') + "\"\n");
    EXPECT_EQ(command({"tables", std::string(79, 'x') + "*"}), "") << "the star was cut off: one name, unknown";
  });
}

TEST_F(DevApi, TablesListsTheRegisteredNamesAPatternSelects) {
  run([&] {
    startBroker();
    struct Case {
      std::string pattern;
      std::vector<std::string> names;  // in the listing, in this order; none listed besides
      bool all = false;                // the listing holds other names too
    };
    // The patterns have a star in front, at the end, in the middle, at both ends, or none. Without
    // a star the whole name must match, so "brokerTestRow" does not find "brokerTestRows". The
    // expected names stand in byte order, upper case before lower: VRouter, VSwitch, View.
    const Case cases[] = {
        {"*Config", {"realmConfig", "subscriberConfig"}},
        {"brokerTestV*", {"brokerTestVRouter", "brokerTestVSwitch", "brokerTestView"}},
        {"brokerTestV*h", {"brokerTestVSwitch"}},
        {"*TestS*", {"brokerTestSingle", "brokerTestStored"}},
        {"broker*Rows", {"brokerTestRows"}},
        {"brokerTestRows", {"brokerTestRows"}},
        {"brokerTestRow", {}},
        {"", {"brokerTestNamed", "brokerTestOwned", "brokerTestRows"}, true},
        {"*", {"brokerTestRows", "realmConfig"}, true},
    };
    for (const Case& c : cases) {
      const std::string listing = command({"tables", c.pattern});
      if (c.all) {
        // The added newline lets the first line match like the others. With a newline on both
        // sides a name matches a whole line only, never part of a longer name.
        const std::string lines = "\n" + listing;
        size_t at = 0;
        for (const std::string& n : c.names) {
          // Each search starts where the last name was found, so the names must also appear in the
          // given order, with others allowed between them.
          at = lines.find("\n" + n + "\n", at);
          EXPECT_NE(at, std::string::npos) << c.pattern << " " << n << "\n" << listing;
        }
        continue;
      }
      std::string expected;
      for (const std::string& n : c.names) expected += n + "\n";
      EXPECT_EQ(listing, expected) << c.pattern;
    }
    // Two stars are accepted only as the first and last character around a text; these other
    // combinations are refused with a message instead of an empty listing.
    for (const char* unsupported : {"***", "*a*b", "a*b*", "a**"})
      EXPECT_EQ(command({"tables", unsupported}), std::string("Unsupported pattern match \"") + unsupported + "\"\n");
  });
}

TEST_F(DevApi, RegdumpListsTheRegistrationsTheFiltersPass) {
  run([&] {
    startBroker();
    Holder owner("rowOwner", brokerPid);
    Holder observer("rowWatcher", brokerPid, "brokerTestRows", true);
    Holder vSwitchOwner("vsOwner", brokerPid, "brokerTestVSwitch", false, 0x0300);
    char ownerLine[160], observerLine[160], vSwitchLine[160];
    // The columns are padded with blanks: a subrealm of 0 prints as "0x0" and three blanks, 0x300
    // as "0x300" and one, each followed by the blank that ends the line.
    std::snprintf(ownerLine, sizeof ownerLine, "%-15s OWNER    %-25s 0x%-4x \n", "rowOwner", "brokerTestRows", 0);
    std::snprintf(observerLine, sizeof observerLine, "%-15s OBSERVER %-25s 0x%-4x \n", "rowWatcher", "brokerTestRows",
                  0);
    std::snprintf(vSwitchLine, sizeof vSwitchLine, "%-15s OWNER    %-25s 0x%-4x \n", "vsOwner", "brokerTestVSwitch",
                  0x300);

    // An empty word leaves its filter open, so a later filter can be given alone. Only one
    // observer is registered, hence the single line.
    EXPECT_EQ(command({"regdump", "", "", "OBSERVER"}), observerLine);
    EXPECT_EQ(command({"regdump", "brokerTestRows", "rowOwner"}), ownerLine);
    // The table is kept per vSwitch, so the vRouter byte is dropped: 0x0305 becomes 0x0300 and
    // matches, while 0x0405 on the next line becomes 0x0400 and does not.
    EXPECT_EQ(command({"regdump", "brokerTestVSwitch", "", "", "0x0305"}), vSwitchLine) << "masked to the vSwitch";
    EXPECT_EQ(command({"regdump", "brokerTestVSwitch", "", "", "0x0405"}), "");
    const std::string all = command({"regdump"});
    // The lines are searched for rather than the whole output compared, so neither their order nor
    // further registrations matter.
    for (const char* line : {ownerLine, observerLine, vSwitchLine}) EXPECT_NE(all.find(line), std::string::npos) << all;

    struct Case {
      std::vector<std::string> words;
      std::string printed;
    };
    // The type is matched with its case: "OBSERVER" passes above and "observer" is refused. In
    // "12x" the one trailing letter makes the whole number invalid.
    const Case refused[] = {
        {{"regdump", "", "", "observer"}, "Invalid regtype specified \"observer\"\n"},
        {{"regdump", "", "noSuchProcess"}, "Process \"noSuchProcess\" not found\n"},
        {{"regdump", "", "", "", "12x"}, "Could not parse \"12x\" as unsigned int\n"},
        {{"regdump", "noSuchTable"}, "couldn't find table \"noSuchTable\"\n"},
    };
    for (const Case& c : refused) EXPECT_EQ(command(c.words), c.printed) << c.words.back();
  });
}

TEST_F(DevApi, RegdumpPrintsTheKeyFieldsOfARegistration) {
  run([&] {
    startBroker();
    // A registration of the rows whose key field 256 holds "ab".
    spawn("keyed", 16, [&] {
      const char table[] = "brokerTestRows";
      const uint32_t name = sizeof table;
      // Two fields make up the area: the table name with 8 bytes of tag and length, and the key
      // field of 8 + 2 bytes padded to 12. The name takes 15 bytes with its terminator, padded to
      // 16, so the area is 8 + 16 + 12 = 36.
      const uint32_t area = 8 + ((name + 3) & ~3u) + 12;
      ose::SIGNAL* sig = ose::alloc(kArea + area, CAIRN_REGISTER);
      // Everything after the signal number is zeroed, so the padding and the header words not set
      // below are 0.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, ose::sigsize(&sig) - 4);
      ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
      ose::put32(sig, kTableVersion, 1);
      ose::put32(sig, kAreaLength, area);
      ose::put32(sig, kArea, 1);
      ose::put32(sig, kArea + 4, name);
      std::memcpy(reinterpret_cast<char*>(sig) + kArea + 8, table, name);
      const size_t key = kArea + 8 + ((name + 3) & ~3u);
      ose::put32(sig, key, 256);
      // The length is that of the value without its padding; regdump prints it as it stands.
      ose::put32(sig, key + 4, 2);
      std::memcpy(reinterpret_cast<char*>(sig) + key + 8, "ab", 2);
      ose::send(&sig, brokerPid);
      // Waiting for the response keeps the process from going on before the broker has answered
      // the registration.
      ose::free_buf(&(sig = ose::receive(Sel{CAIRN_REG_RESP})));
      // Waits for a number this test does not send, which keeps the process alive while regdump
      // looks at its registration.
      ose::receive(Sel{0x7FFF});
    });
    settle();
    char line[160];
    // The key field prints in hex as tag, length and bytes: 256 is 0100, the length 2 is 0002, and
    // "ab" is 6162.
    std::snprintf(line, sizeof line, "%-15s OWNER    %-25s 0x%-4x 0100:0002:6162:\n", "keyed", "brokerTestRows", 0);
    EXPECT_EQ(command({"regdump", "brokerTestRows"}), line);
  });
}

TEST_F(DevApi, RowsizeRowcountAndDumptableReadTheStoredRows) {
  run([&] {
    startBroker();
    const uint32_t owned = smdb_table__brokerTestOwned.id();
    // Two rows go to vSwitch 1 and one to vSwitch 2, so that a count or dump which ignored the
    // vSwitch would show three.
    create(owned, 0x0100, 1, 10);
    create(owned, 0x0100, 2, 20);
    create(owned, 0x0200, 3, 30);
    EXPECT_EQ(command({"rowsize", "brokerTestOwned"}),
              "..calculating 'rowsize'...\nRow size: " + std::to_string(smdb_table__brokerTestOwned.rowSize + 44) +
                  " + sizeof variable length fields\n");
    EXPECT_EQ(command({"rowcount", "brokerTestOwned", "0x101"}), "rowcount: 2\n") << "vSwitch 1, any vRouter";
    EXPECT_EQ(command({"rowcount", std::to_string(owned), "0x200"}), "rowcount: 1\n") << "the table by id";
    EXPECT_EQ(command({"rowcount", "brokerTestOwned", "0x101x"}), "Error: invalid subscriber/realm specification\n");
    EXPECT_EQ(command({"rowcount", "brokerTestRows", "0"}), "Table \"brokerTestRows\" is not persistent\n");
    // Every heading and value carries its field's index and is followed by a blank, the last one
    // too. The row of vSwitch 2 must not appear.
    EXPECT_EQ(command({"dumptable", "brokerTestOwned", "0x100"}),
              "\n0)id 1)size \n" + kRule + "\n0)1 1)10 \n0)2 1)20 \n\n");
    // The rows of a table its owners serve come from the owners.
    OwnerOf<RowsOwner> owner("rowOwner");
    // The rows can be set after the owner has started, since they are asked for only when the dump
    // runs. The empty note prints as its index and nothing more.
    owner.table->rows = {{"a", {1, "first"}}, {"b", {2, ""}}};
    EXPECT_EQ(command({"dumptable", "brokerTestRows", "0"}),
              "\n0)name 1)size 2)note \n" + kRule + "\n0)a 1)1 2)first \n0)b 1)2 2) \n\n");

    struct Case {
      std::vector<std::string> words;
      std::string printed;
    };
    // Commands that need a subrealm refuse a table name alone with the same message as no words at
    // all. rowsize prints its progress line before it looks the table up, so that line precedes
    // the error. A word of digits is looked up as an id.
    const Case missing[] = {
        {{"rowsize"}, "<tablename> argument is missing\n"},
        {{"tableprops"}, "<tablename> argument is missing\n"},
        {{"fieldprops"}, "<tablename> argument is missing\n"},
        {{"rowcount", "brokerTestOwned"}, "<tablename> and <subrealm> arguments have to be specified\n"},
        {{"dumptable"}, "<tablename> and <subrealm> arguments have to be specified\n"},
        {{"dumpcdb"}, "<cdbfile_name> argument is missing\n"},
        {{"rowsize", "nothing"}, "..calculating 'rowsize'...\ncouldn't find table \"nothing\"\n"},
        {{"tableprops", "99999"}, "couldn't find table \"99999\"\n"},
    };
    for (const Case& c : missing) EXPECT_EQ(command(c.words), c.printed) << c.words[0];
  });
}

TEST_F(DevApi, TablepropsAndFieldpropsPrintTheSchema) {
  run([&] {
    startBroker();
    const smdb_table& t = smdb_table__brokerTestOwned;
    // Version and id are taken from the table itself, so the expected text holds whatever numbers
    // it has; the remaining lines are fixed by the schema.
    EXPECT_EQ(command({"tableprops", "brokerTestOwned"}),
              "\nDisp Name     : brokerTestOwned\n"
              "Version       : " +
                  std::to_string(t.version()) +
                  "\n"
                  "Id            : " +
                  std::to_string(t.id()) +
                  "\n"
                  "Type          : Persistent Table\n"
                  "Virtualization: vSwitch\n"
                  "Owner Required: false\n"
                  "TypeBasedView : false\n"
                  "Num Keys      : 1\n"
                  "Num Values    : 1\n"
                  "Num Deprecated: 0\n"
                  "Properties    : creatable modifiable\n"
                  "Description   : Stored rows of one vSwitch\n\n");
    // The key is required and cannot be modified, unlike size below. Each block brings its own
    // leading and trailing blank lines, so the output for both fields is simply the two joined.
    const std::string id =
        "\nIndex         : 0\n"
        "Display Name  : id\n"
        "Type          : unsigned32\n"
        "Properties    : creatable persistent required\n"
        "Header        : id\n"
        "Description   : The row\n\n";
    const std::string size =
        "\nIndex         : 1\n"
        "Display Name  : size\n"
        "Type          : unsigned32\n"
        "Properties    : creatable modifiable persistent\n"
        "Header        : size\n"
        "Description   : Its size\n\n";
    EXPECT_EQ(command({"fieldprops", "brokerTestOwned"}), id + size);
    EXPECT_EQ(command({"fieldprops", "brokerTestOwned", "0"}), id) << "up to field 0";
    EXPECT_EQ(command({"fieldprops", "brokerTestOwned", "id"}), id);
    EXPECT_EQ(command({"fieldprops", "brokerTestOwned", "size"}), "") << "not the first field's name";
  });
}

TEST_F(DevApi, DumpcdbPrintsAFileAndLeavesTheLiveCountersAlone) {
  run([&] {
    startBroker();
    const uint32_t stored = stored_id();
    create(stored, 0, 1, 10);
    create(stored, 0, 2, 20);
    // The file names are chosen before the save; the path read after it is the one handed to the
    // command.
    cdb_files::chooseNames();
    smdb_cdb::default_cdb()->dumpCdb(nullptr);
    const std::string file = cairn_config::cdb_filename;
    smdb_cdb_table* rows = smdb_cdb::default_cdb()->lookup(smdb_table__brokerTestStored);
    ASSERT_NE(rows, nullptr);
    // Changed after the save, so that a dump which loaded the file's counter into the live table
    // would replace 77 and be noticed below.
    rows->setNextTestAndIncrID(0, 77);  // moved on since the save

    const std::string printed = command({"dumpcdb", file});
    EXPECT_EQ(printed.find("CDB Format Version: 2\n"), 0u) << printed;
    EXPECT_NE(printed.find("CDB Software Version: "), std::string::npos) << printed;
    // The rows were created with id and size only, so the note, never set, prints as N/A.
    EXPECT_NE(printed.find("\n\ntable: brokerTestStored version: 1 vS/vR: 0x0\n0)id 1)size 2)note \n" + kRule +
                           "\n0)1 1)10 2)N/A \n0)2 1)20 2)N/A \n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("cdbdump failed"), std::string::npos) << printed;
    uint32_t next = 0;
    ASSERT_TRUE(rows->nextTestAndIncrID(0, next));
    EXPECT_EQ(next, 77u) << "the file's counter is not the live table's";

    // The same bytes with the trailer's last byte changed.
    std::string bytes;
    {
      std::ifstream in(root.path() + file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // There must be content ahead of the checksum, so that the byte changed next belongs to the
    // trailer of a real file.
    ASSERT_GT(bytes.size(), cdb_md5::kBytes);
    // Flipping one bit always changes the byte and keeps the length, so the checksum is the only
    // thing that can fail.
    bytes.back() = char(bytes.back() ^ 1);
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the command opens it.
    std::ofstream(root.path() + "/ftl0/damaged.dat", std::ios::binary) << bytes;
    EXPECT_EQ(command({"dumpcdb", "/ftl0/damaged.dat"}), "file \"/ftl0/damaged.dat\" failed checksum\n");
    // Finding the text at position 0 checks the beginning only; the reason that follows the colon
    // is left open.
    EXPECT_EQ(
        command({"dumpcdb", "/ftl0/absent.dat"}).rfind("failed opening file \"/ftl0/absent.dat\" for reading: ", 0),
        0u);
  });
}

}  // namespace
}  // namespace cairn::test
