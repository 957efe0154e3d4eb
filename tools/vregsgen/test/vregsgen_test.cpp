// The register-class generator: the documents it refuses (each with its
// file, line and reason) and the files it leaves alone (Vregsgen), and the
// classes it writes, held to the rule's golden layouts of the command
// processor's registers and of test/rule.xml (VregsRule): print order, print kinds, separators, reserved bits,
// zeroing and creation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_message.h"
#include "ose/test_command.h"
#include "ose/test_kernel.h"
#include "common_spec_class_vregs.h"
#include "rule_using_vregs.h"
#include "rule_vregs.h"

// The test record's short dump, written beside its class as a payload dump
// is.
duza::duzaOstringstream& duza::M_TestVarCmd::dumpSmall(duzaOstringstream& stream, const M_TestVarCmd& record,
                                                       const uint8_t* data, uint32_t len, const void* /*unused*/) {
  // A null payload counts as length 0 whatever len says. Both numbers go out in the radix the
  // stream already has, as nothing here sets one.
  return stream << "sn=" << record.getSn() << " payload=" << (data != nullptr ? len : 0);
}

// The test structure's member written by hand.
uint32_t duza::S_TestTemplate::keyTimesTwo() const { return 2 * getKey(); }

// The test enumeration's members written by hand.
const char* duza::TestLevel::shout(uint32_t value) { return value == HIGH ? "HIGH!" : ascii(value); }
// Compares the object's own value, while shout and counted take theirs as an argument, which is
// the form a field's text= member needs: static const char* name(uint32_t value).
bool duza::TestLevel::isHigh() const { return value == HIGH; }
// Turns a number into a word without an enumeration behind it: 1 gives "once", and 0 or anything
// above 1 gives "often".
const char* duza::R_TestLevel::counted(uint32_t value) { return value == 1 ? "once" : "often"; }

namespace {

using duza::duzaOstringstream;

using Outcome = ose::test::CommandOutcome;

// Runs the generator as a separate process on documents written into a temporary directory, so a
// test judges it by exit status, output text and the files it leaves. The address map fixture
// further down derives from this one and shares its directory and write().
class Vregsgen : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& body) {
    std::string path = dir_.path() + "/" + name;
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a generator run can open it. Writing a second time under the same name replaces the
    // first document.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vregs>\n" << body << "</vregs>\n";
    return path;
  }

  // Generates the unit u, whose files the tests then find as out/u_vregs.h and out/u_vregs.cpp.
  // The arguments are joined with bare spaces, so names passed to write() must contain none.
  Outcome generate(const std::vector<std::string>& documents) {
    std::string command = std::string(PYTHON) + " " + VREGSGEN + " --unit u --out " + dir_.path() + "/out";
    for (const std::string& d : documents) command += " " + d;
    return ose::test::run_command(command);
  }

  // googletest builds a new fixture object for each test, so a test starts with its own directory
  // and finds no output of another one.
  ose::test::TempDir dir_;
};

// Each case is a small document with one thing wrong, and the generator must exit with 1 and say
// what and where. A new rule of the format gets its refusal here as one more row.
TEST_F(Vregsgen, RefusesWhatTheFormatDoesNotAllow) {
  struct Case {
    // Names the case in a failure, since the cases run through the same two checks in one loop.
    const char* what;
    // Kept as std::string because some bodies are put together at run time from the shared
    // enumeration and a class.
    std::string body;
    // A part of the expected output, not the whole of it. Most rows include the file name and
    // line, which also pins the place the generator blames.
    std::string message;
  };
  const std::string rev = "<enumeration name=\"E\"><item value=\"1\" name=\"one\"/></enumeration>\n";
  const Case cases[] = {
      {"an unknown element", "<regster name=\"R\"/>\n", "bad.xml:3: <vregs> may not hold <regster>"},
      {"an unknown attribute", "<class name=\"R\" colour=\"red\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: <class> has no attribute colour"},
      {"an unknown field attribute", "<class name=\"R\">\n<field name=\"a\" bits=\"0\" width=\"1\"/>\n</class>\n",
       "bad.xml:4: <field> has no attribute width"},
      {"a field outside its word", "<class name=\"R\">\n<field name=\"a\" bits=\"32..31\"/>\n</class>\n",
       "bad.xml:4: bits '32..31' is no run of bits within a 32-bit word"},
      {"bits upside down", "<class name=\"R\">\n<field name=\"a\" bits=\"3..7\"/>\n</class>\n",
       "bad.xml:4: bits '3..7' is no run of bits"},
      {"a field outside the class's words",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"2\" bits=\"0\"/>\n</class>\n",
       "bad.xml:4: field a lies in word 2, outside the class's 2"},
      {"two fields of one name",
       "<class name=\"R\">\n<field name=\"a\" bits=\"1\"/>\n<field name=\"a\" bits=\"0\"/>\n</class>\n",
       "bad.xml:5: class R has two fields a"},
      {"a flag of two bits", "<class name=\"R\">\n<field name=\"a\" bits=\"1..0\" print=\"flag\"/>\n</class>\n",
       "bad.xml:4: print kind flag does not fit field a of width 2"},
      {"a number of one bit", "<class name=\"R\">\n<field name=\"a\" bits=\"0\" print=\"unsigned\"/>\n</class>\n",
       "print kind unsigned does not fit field a of width 1"},
      {"a subscriber of seven bits",
       "<class name=\"R\">\n<field name=\"a\" bits=\"6..0\" print=\"subscriber\"/>\n</class>\n",
       "print kind subscriber does not fit field a of width 7"},
      {"a vi of eight bits", "<class name=\"R\">\n<field name=\"a\" bits=\"7..0\" print=\"vi\"/>\n</class>\n",
       "print kind vi does not fit field a of width 8"},
      {"a session of sixteen bits",
       "<class name=\"R\">\n<field name=\"a\" bits=\"15..0\" print=\"session\"/>\n</class>\n",
       "print kind session does not fit field a of width 16"},
      {"a stream of twenty bits", "<class name=\"R\">\n<field name=\"a\" bits=\"19..0\" print=\"stream\"/>\n</class>\n",
       "print kind stream does not fit field a of width 20"},
      {"an unknown print kind", "<class name=\"R\">\n<field name=\"a\" bits=\"3..0\" print=\"hex\"/>\n</class>\n",
       "bad.xml:4: print 'hex' is none of"},
      {"rows out of order in a word",
       "<class name=\"R\">\n<field name=\"a\" bits=\"3\"/>\n<field name=\"b\" bits=\"4\"/>\n</class>\n",
       "bad.xml:5: field b is out of print order (it comes before a"},
      {"a lower word first",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"0\" bits=\"0\"/>\n"
       "<field name=\"b\" word=\"1\" bits=\"0\"/>\n</class>\n",
       "bad.xml:5: field b is out of print order"},
      {"an aggregate after its part",
       "<class name=\"R\">\n<field name=\"part\" bits=\"7\"/>\n<field name=\"all\" bits=\"7..0\"/>\n</class>\n",
       "bad.xml:5: field all is out of print order"},
      {"two groups out of order",
       "<class name=\"R\">\n<field name=\"low\" bits=\"7..0\"/>\n<field name=\"high\" bits=\"15..8\"/>\n</class>\n",
       "bad.xml:5: field high is out of print order"},
      {"long texts for some items only",
       "<enumeration name=\"E\">\n<item value=\"1\" name=\"a\" description=\"A\"/>\n<item value=\"2\" "
       "name=\"b\"/>\n</enumeration>\n",
       "bad.xml:5: enumeration E: every item has a description, or none"},
      {"a piece outside the class",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"1\" bits=\"3..0\" "
       "low-word=\"2\" low-bits=\"31..0\"/>\n</class>\n",
       "bad.xml:4: field a: the pieces of a field lie in words of the class"},
      {"a structure reusing header bits",
       "<class name=\"S\" kind=\"structure\" header-bits=\"own\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: structure S: only a message has header bits to reuse"},
      {"create flags on the header's code",
       "<class name=\"M\" kind=\"message\" words=\"3\" code=\"1\" create-flags=\"0x200000\"/>\n",
       "bad.xml:3: message M: create flags are word 0 bits 20..0 of a message or word 0 of a structure"},
      {"create flags on a register", "<class name=\"R\" create-flags=\"1\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: register R: create flags are word 0 bits 20..0 of a message or word 0 of a structure"},
      {"a structure without fields", "<class name=\"S\" kind=\"structure\" words=\"2\"/>\n",
       "bad.xml:3: class S has no field"},
      {"a payload dump of a structure",
       "<class name=\"S\" kind=\"structure\" payload-dump=\"hand\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: structure S: only a message has a payload to dump"},
      {"a payload dump of a fixed-length message",
       "<enumeration name=\"C\" table=\"t\" values=\"4\"><item value=\"1\" name=\"a\" fixed=\"12\" "
       "record=\"M\"/></enumeration>\n<class name=\"M\" kind=\"message\" words=\"3\" code=\"1\" "
       "payload-dump=\"hand\"/>\n",
       "bad.xml:4: message M has a payload dump, but no code of variable length names it"},
      {"field constants of a message",
       "<class name=\"M\" kind=\"message\" words=\"4\" code=\"1\" field-constants=\"yes\">"
       "<field name=\"a\" word=\"3\" bits=\"0\"/></class>\n",
       "bad.xml:3: message M: field constants are a register's or a structure's"},
      {"a field constant of two pieces",
       "<class name=\"S\" kind=\"structure\" words=\"2\" field-constants=\"yes\">\n<field name=\"a\" word=\"1\" "
       "bits=\"3..0\" low-word=\"0\" low-bits=\"31..0\"/>\n</class>\n",
       "bad.xml:3: structure S: a field of two pieces has no constant of one word's bits"},
      {"a text of a field that prints otherwise",
       "<class name=\"R\">\n<field name=\"a\" bits=\"1..0\" print=\"flag\" text=\"shout\"/>\n</class>\n",
       "bad.xml:4: print kind flag does not fit field a of width 2"},
      {"a text of a field of a kind of its own",
       "<class name=\"R\">\n<field name=\"a\" bits=\"7..0\" print=\"subscriber\" text=\"shout\"/>\n</class>\n",
       "bad.xml:4: field a: text= names the member it prints by"},
      {"a text its class does not declare",
       "<class name=\"R\">\n<field name=\"a\" bits=\"1..0\" text=\"shout\"/>\n</class>\n",
       "bad.xml:4: field a: R declares no member \"static const char* shout(uint32_t value)\""},
      {"a text its enumeration does not declare",
       rev +
           "<class name=\"R\">\n<field name=\"a\" bits=\"1..0\" print=\"enum\" enum=\"E\" text=\"shout\"/>\n</class>\n",
       "bad.xml:5: field a: E declares no member \"static const char* shout(uint32_t value)\""},
      {"an enumeration's member with its body",
       "<enumeration name=\"E\"><item value=\"1\" name=\"one\"/>\n<member declaration=\"int f() { return 1; }\"/>\n"
       "</enumeration>\n",
       "bad.xml:4: member 'int f() { return 1; }': a declaration alone"},
      {"a member with its body",
       "<class name=\"R\">\n<field name=\"a\" bits=\"0\"/>\n<member declaration=\"int f() { return 1; }\"/>\n"
       "</class>\n",
       "bad.xml:5: member 'int f() { return 1; }': a declaration alone"},
      {"pieces that share bits of their word",
       "<class name=\"R\">\n<field name=\"a\" bits=\"7..6\" low-word=\"0\" low-bits=\"6..5\"/>\n</class>\n",
       "bad.xml:4: field a: its two pieces share bits of word 0"},
      {"a register that extends", "<class name=\"R\" extends=\"S\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: register R extends S: only a structure extends another"},
      {"an extension shorter than its base",
       "<class name=\"S\" kind=\"structure\" words=\"3\"><field name=\"a\" bits=\"0\"/></class>\n"
       "<class name=\"T\" kind=\"structure\" words=\"2\" extends=\"S\"><field name=\"b\" bits=\"1\"/></class>\n",
       "bad.xml:4: T extends S, which is no structure of the unit of at most its 2 words"},
      {"an extension naming its base's field",
       "<class name=\"S\" kind=\"structure\" words=\"2\"><field name=\"a\" bits=\"0\"/></class>\n"
       "<class name=\"T\" kind=\"structure\" words=\"2\" extends=\"S\">\n<field name=\"a\" bits=\"1\"/>\n</class>\n",
       "bad.xml:5: field a of T is S's already"},
      {"a register as a macro's data", "<class name=\"R\" macro=\"1\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: register R: only a structure that extends none is a macro's data record or prints by hand"},
      {"a message printed by hand",
       "<class name=\"M\" kind=\"message\" words=\"4\" code=\"1\" printer=\"hand\">"
       "<field name=\"a\" word=\"3\" bits=\"0\"/></class>\n",
       "bad.xml:3: message M: only a structure that extends none is a macro's data record or prints by hand"},
      {"a macro's data printed by hand",
       "<class name=\"S\" kind=\"structure\" macro=\"7\" printer=\"hand\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: structure S: a macro's data record prints by the rule"},
      {"a macro index past the table",
       "<class name=\"S\" kind=\"structure\" macro=\"512\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: macro 512 is outside 0..511"},
      {"a piece past its word",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"1\" bits=\"3..0\" "
       "low-word=\"0\" low-bits=\"32..0\"/>\n</class>\n",
       "bad.xml:4: low-bits '32..0' is no run of bits within a 32-bit word"},
      {"a piece's word without its bits",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"1\" bits=\"3..0\" "
       "low-word=\"0\"/>\n</class>\n",
       "bad.xml:4: field a: low-word names the word of low-bits"},
      {"a chip of two pieces",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"1\" bits=\"1..0\" "
       "low-word=\"0\" low-bits=\"31..30\" print=\"chip\"/>\n</class>\n",
       "bad.xml:4: field a of two pieces prints as a number, not as chip"},
      {"a wide number printed as a word",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"1\" bits=\"3..0\" "
       "low-word=\"0\" low-bits=\"31..0\" print=\"unsigned\"/>\n</class>\n",
       "bad.xml:4: print kind unsigned does not fit field a of width 36"},
      {"a narrow number printed as wide",
       "<class name=\"R\">\n<field name=\"a\" bits=\"31..0\" print=\"wide\"/>\n</class>\n",
       "bad.xml:4: print kind wide does not fit field a of width 32"},
      {"an enumeration that is not there",
       "<class name=\"R\">\n<field name=\"a\" bits=\"3..0\" print=\"enum\" enum=\"Nowhere\"/>\n</class>\n",
       "bad.xml:4: field a: no enumeration Nowhere in the unit"},
      {"an enum field without its enumeration",
       "<class name=\"R\"><field name=\"a\" bits=\"3..0\" print=\"enum\"/></class>\n",
       "an enum field names its enumeration"},
      {"two items of one value",
       "<enumeration name=\"E\">\n<item value=\"1\" name=\"a\"/>\n<item value=\"1\" name=\"b\"/>\n"
       "</enumeration>\n",
       "bad.xml:5: enumeration E has two items of value 1"},
      {"words of one piece", "<class name=\"R\">\n<field name=\"a\" bits=\"31..0\" print=\"words\"/>\n</class>\n",
       "bad.xml:4: print kind words does not fit field a of width 32"},
      {"an address of two pieces wider than 40 bits",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"a\" word=\"1\" bits=\"15..0\" low-word=\"0\" "
       "low-bits=\"31..0\" print=\"address\"/>\n</class>\n",
       "bad.xml:4: print kind address does not fit field a of width 48"},
      {"a register of three words", "<class name=\"R\" words=\"3\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:3: register R has 3 words: a register class has one or two"},
      {"a derived class whose base is not there",
       "<class name=\"T\" kind=\"structure\" words=\"2\" extends=\"S\">\n<field name=\"b\" bits=\"1\"/>\n</class>\n",
       "bad.xml:3: T extends S, which is no structure of the unit"},
      {"a class without fields", "<class name=\"R\"/>\n", "class R has no field"},
      {"a message without its code",
       "<class name=\"M\" kind=\"message\" words=\"4\"><field name=\"a\" word=\"3\" bits=\"0\"/></class>\n",
       "a message class names its command code"},
      {"a message field on the header",
       "<class name=\"M\" kind=\"message\" words=\"4\" code=\"1\">\n<field name=\"a\" word=\"2\" "
       "bits=\"24\"/>\n</class>\n",
       "bad.xml:4: field a lies on the message header's bits of word 2"},
      {"a view of nothing", "<view name=\"V\" of=\"R\"/>\n",
       "bad.xml:3: view V: R is no register or structure class of the unit"},
      {"a name described twice", rev + "<class name=\"E\"><field name=\"a\" bits=\"0\"/></class>\n",
       "bad.xml:4: E is described twice"},
      {"an address high byte of another width",
       "<class name=\"S\" kind=\"structure\" words=\"2\">\n<field name=\"hi\" word=\"1\" bits=\"3..0\"/>\n"
       "<field name=\"a\" word=\"0\" bits=\"31..0\" print=\"address\" high=\"hi\"/>\n</class>\n",
       "bad.xml:5: address a: high='hi' names no 8-bit field"},
      {"a code table without its size",
       "<enumeration name=\"C\" table=\"c_info\"><item value=\"1\" name=\"a\" "
       "fixed=\"12\"/></enumeration>\n",
       "bad.xml:3: a code table names its table (table=) and its number of values (values=), together"},
      {"a code outside its table",
       "<enumeration name=\"C\" table=\"c_info\" values=\"4\">\n<item value=\"4\" name=\"a\" fixed=\"12\"/>\n"
       "</enumeration>\n",
       "bad.xml:4: code 4 lies outside the table's 4 values"},
      {"a code without its size",
       "<enumeration name=\"C\" table=\"c_info\" values=\"4\">\n<item value=\"1\" name=\"a\"/>\n</enumeration>\n",
       "bad.xml:4: code a needs its fixed record's bytes"},
      {"a code attribute the table has not",
       "<enumeration name=\"C\" table=\"c_info\" values=\"4\">\n<item value=\"1\" name=\"a\" fixed=\"12\" "
       "attrs=\"varlen bulk\"/>\n</enumeration>\n",
       "bad.xml:4: code a: unknown attribute 'bulk'"},
      {"an answer that is no code",
       "<enumeration name=\"C\" table=\"c_info\" values=\"4\">\n<item value=\"1\" name=\"a\" fixed=\"12\"/>\n"
       "<item value=\"2\" name=\"b\" fixed=\"12\" answer=\"c\"/>\n</enumeration>\n",
       "bad.xml:5: code b: its answer c is no other code of C"},
      {"a size on a plain enumeration",
       "<enumeration name=\"C\">\n<item value=\"1\" name=\"a\" fixed=\"12\"/>\n</enumeration>\n",
       "bad.xml:4: <item> has no attribute fixed"},
      {"a record of another size",
       "<enumeration name=\"C\" table=\"c_info\" values=\"4\">\n<item value=\"1\" name=\"a\" fixed=\"12\" "
       "record=\"M\"/>\n</enumeration>\n<class name=\"M\" kind=\"message\" words=\"4\" code=\"1\">"
       "<field name=\"b\" word=\"3\" bits=\"0\"/></class>\n",
       "bad.xml:4: code a names record M, which is no 12-byte message of code 1"},
      {"a record of another code",
       "<enumeration name=\"C\" table=\"c_info\" values=\"4\">\n<item value=\"1\" name=\"a\" fixed=\"16\" "
       "record=\"M\"/>\n</enumeration>\n<class name=\"M\" kind=\"message\" words=\"4\" code=\"2\">"
       "<field name=\"b\" word=\"3\" bits=\"0\"/></class>\n",
       "bad.xml:4: code a names record M, which is no 16-byte message of code 1"},
      {"entries without an offset", "<class name=\"R\" entries=\"4\">\n<field name=\"a\" bits=\"0\"/>\n</class>\n",
       "bad.xml:3: R has entries or a stride but no offset"},
      {"a stride shorter than the class",
       "<class name=\"S\" kind=\"structure\" words=\"2\" offset=\"0\" stride=\"4\">\n<field name=\"a\" "
       "bits=\"0\"/>\n</class>\n",
       "bad.xml:3: S: a stride of 4 bytes does not hold its 2 words"},
      {"a message with an offset",
       "<class name=\"M\" kind=\"message\" words=\"4\" code=\"1\" offset=\"0\"><field name=\"a\" word=\"3\" "
       "bits=\"0\"/></class>\n",
       "message M has no offset"},
      {"malformed XML", "<class name=\"R\">\n", "bad.xml:4: mismatched tag"},
  };
  // The checks inside are EXPECT, so one case that goes wrong is reported and the remaining ones
  // still run.
  for (const Case& c : cases) {
    // Every case reuses the name bad.xml, which the expected messages spell out.
    Outcome run = generate({write("bad.xml", c.body)});
    EXPECT_EQ(run.status, 1) << c.what;
    // Python also exits with 1 on an uncaught exception, so the status alone could not tell a
    // refusal from a crash. The message text makes the difference, and the whole output is shown
    // when it is absent.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
  }
}

// Bit 3 before bit 4 is the order refused above as out of print order. With order="listed" the
// same rows must be accepted and written as they stand.
TEST_F(Vregsgen, AListedOrderIsKeptWhereTheClassSaysSo) {
  Outcome run = generate({write("listed.xml",
                                "<class name=\"R\" order=\"listed\"><field name=\"a\" bits=\"3\"/>"
                                "<field name=\"b\" bits=\"4\"/></class>\n")});
  // Stops here if the run failed, because the file read next would then not be there.
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(dir_.path() + "/out/u_vregs.cpp");
  std::string source(std::istreambuf_iterator<char>(in), {});
  // Looks for the opening of each field's table row. If the source could not be read, both
  // searches give npos, which is not less than itself, so the check fails instead of passing on
  // nothing.
  EXPECT_LT(source.find("{\"a\""), source.find("{\"b\"")) << source;
}

// Leaving files alone matters to a build that goes by modification times: a header touched without
// a change would rebuild whatever includes it.
TEST_F(Vregsgen, AnUnchangedUnitIsNotWrittenAgain) {
  std::string document = write("one.xml", "<class name=\"R\"><field name=\"a\" bits=\"0\"/></class>\n");
  ASSERT_EQ(generate({document}).status, 0);
  // Access time and modification time, both 1000 seconds after the epoch. Backdating is needed
  // because two runs can fall within the same second, and comparing their times would then miss a
  // rewrite.
  const struct timeval long_ago[2] = {{1000, 0}, {1000, 0}};
  // The result of utimes need not be checked here: if it failed, the time would not be 1000 and
  // the last check would say so.
  for (const char* name : {"/out/u_vregs.h", "/out/u_vregs.cpp"}) utimes((dir_.path() + name).c_str(), long_ago);
  // The same document again, unchanged, so the text the generator works out equals what is on
  // disk.
  ASSERT_EQ(generate({document}).status, 0);
  struct stat after {};
  for (const char* name : {"/out/u_vregs.h", "/out/u_vregs.cpp"}) {
    ASSERT_EQ(stat((dir_.path() + name).c_str(), &after), 0);
    // A rewrite would have set the present time, which is far from 1000. The header and the source
    // are checked separately, as either could be rewritten alone.
    EXPECT_EQ(after.st_mtime, 1000) << name << ": an unchanged unit is not written again";
  }
}

// An address map's rows name register classes of the unit once each, lie
// apart and say their geometry whole; the map is written as its class's
// add_registers, one row each in the map's order.
class Vregsmap : public Vregsgen {
 protected:
  static constexpr const char* kRegisters =
      "<class name=\"R\"><field name=\"a\" bits=\"3..0\"/></class>\n"
      "<class name=\"Q\"><field name=\"a\" bits=\"0\"/></class>\n"
      "<class name=\"P\"><field name=\"a\" bits=\"0\"/></class>\n"
      "<class name=\"S\" kind=\"structure\" words=\"2\"><field name=\"a\" bits=\"0\"/></class>\n";
  // Maps are generated one at a time by name, and --out names the file itself here, not a
  // directory as in generate(). The output is m.cpp whichever map is asked for.
  Outcome generateMap(const std::string& body, const char* map = "m") {
    const std::string document = write("map.xml", std::string(kRegisters) + body);
    return ose::test::run_command(std::string(PYTHON) + " " + VREGSGEN + " --map " + map + " --out " + dir_.path() +
                                  "/out/m.cpp " + document);
  }
};

// Unlike the table of refusals above, this one mixes in rows that must be accepted, so that each
// limit is tried from both sides.
TEST_F(Vregsmap, RefusesRowsTheUnitDoesNotBear) {
  struct Case {
    const char* what;
    std::string rows;
    // Left empty for rows the generator must accept; the loop takes the expected exit status from
    // that.
    std::string message;
  };
  // R at 0 with stride 8 and indexes 0..3 has entries of 4 bytes at 0, 8, 0x10 and 0x18. Q at 0x18
  // meets the last one and is refused, while Q at 0x14 falls in the gap after the third and is
  // accepted. Naming the other row in over= allows the overlap from either side, but naming a
  // third row, P, does not. The flags 0x6 contain the bit 0x4, and 4 bytes from 0xFFFFFFFFFE run
  // past the end of a 40-bit space.
  const Case cases[] = {
      {"no class", "<row register=\"X\" address=\"0\"/>", "map.xml:8: map m: row X is no register class"},
      {"a structure", "<row register=\"S\" address=\"0\"/>", "row S is no register class of the unit"},
      {"twice", "<row register=\"R\" address=\"0\"/>\n<row register=\"R\" address=\"8\"/>",
       "map.xml:9: map m: row R is registered twice"},
      {"overlapping",
       "<row register=\"R\" address=\"0\" stride=\"8\" indexes=\"0..3\"/>\n"
       "<row register=\"Q\" address=\"0x18\"/>",
       "map.xml:9: map m: row Q overlaps R at 0x0000000018"},
      {"between strided entries",
       "<row register=\"R\" address=\"0\" stride=\"8\" indexes=\"0..3\"/>\n"
       "<row register=\"Q\" address=\"0x14\"/>",
       ""},
      {"a stride without indexes", "<row register=\"R\" address=\"0\" stride=\"4\"/>",
       "row R: an array has both a stride and its indexes"},
      {"indexes from 1", "<row register=\"R\" address=\"0\" stride=\"4\" indexes=\"1..3\"/>",
       "row R: indexes '1..3' is not 0..last"},
      {"a stride shorter than the size",
       "<row register=\"R\" address=\"0\" size=\"8\" stride=\"4\" "
       "indexes=\"0..1\"/>",
       "row R: a stride of 4 bytes does not hold its 8"},
      {"elements that overlap one another, so said",
       "<row register=\"R\" address=\"0\" size=\"8\" stride=\"4\" indexes=\"0..1\" over=\"R\"/>", ""},
      {"a view of another row's words",
       "<row register=\"R\" address=\"0\" stride=\"8\" indexes=\"0..3\"/>\n"
       "<row register=\"Q\" address=\"0x18\" over=\"R\"/>",
       ""},
      {"a row viewed again by name",
       "<row register=\"R\" address=\"0\" stride=\"8\" indexes=\"0..3\" over=\"Q\"/>\n"
       "<row register=\"Q\" address=\"0x18\"/>",
       ""},
      {"a view of a third row's words",
       "<row register=\"R\" address=\"0\" stride=\"8\" indexes=\"0..3\"/>\n"
       "<row register=\"Q\" address=\"0x18\" over=\"P\"/>\n<row register=\"P\" address=\"0x100\"/>",
       "map.xml:9: map m: row Q overlaps R at 0x0000000018"},
      {"a view of a row the map has not", "<row register=\"R\" address=\"0\" over=\"Q\"/>",
       "map.xml:8: map m: row R views Q again, which the map does not"},
      {"the registry's flag", "<row register=\"R\" address=\"0\" flags=\"0x6\"/>",
       "row R: flag 0x4 is the registry's own"},
      {"beyond 40 bits", "<row register=\"R\" address=\"0xFFFFFFFFFE\"/>", "row R ends beyond the 40-bit"},
      {"no address", "<row register=\"R\"/>", "row R needs its address"},
  };
  for (const Case& c : cases) {
    Outcome run = generateMap("<map name=\"m\">\n" + c.rows + "\n</map>\n");
    // An accepted row must exit with 0 and a refused one with 1.
    EXPECT_EQ(run.status, c.message.empty() ? 0 : 1) << c.what << ": " << run.output;
    // Searching for an empty text succeeds at position 0, so for accepted rows this line holds by
    // itself and the status above is the real check.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
  }
  // The document is good but holds the map m, while the command asks for one called other: the
  // name has to be found, not just any map.
  Outcome none = generateMap("<map name=\"m\">\n<row register=\"R\" address=\"0\"/>\n</map>\n", "other");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.output.find("no map other in"), std::string::npos) << none.output;
}

// One single register and one array go in, and their table rows are compared as text down to the
// number of digits.
TEST_F(Vregsmap, TheMapIsWrittenRowByRowInItsOrder) {
  // The first row sets each mask and the flags but neither size nor stride. The second does the
  // opposite, so between them the defaults of both kinds show.
  Outcome run = generateMap(
      "<map name=\"m\">\n"
      "<row register=\"R\" address=\"0x6f01000000\" read=\"0xf\" write=\"0x3\" reset=\"0x8\" "
      "reset-mask=\"0xf\" flags=\"0x12\"/>\n"
      "<row register=\"Q\" address=\"0x00d0000200\" size=\"0x20\" stride=\"0x20000\" indexes=\"0..255\"/>\n"
      "</map>\n");
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(dir_.path() + "/out/m.cpp");
  const std::string source(std::istreambuf_iterator<char>(in), {});
  // With no size given the row gets 0x4, the one word of R. A register that is no array has stride
  // 0 and count 0. The address is written with a digit separator before its low 32 bits, and the
  // masks follow as read, write, reset and reset mask.
  const std::string first =
      "{0x6F'01000000, 0x4, \"R\", 0x0, 0, 0x0000000f, 0x00000003, 0x00000008, 0x0000000f, 0x12},";
  // The indexes 0..255 become the count 256, the last index plus one. The stated size 0x20
  // replaces the register's own 4 bytes, and masks left out of the row are written as zero.
  const std::string second =
      "{0x00'D0000200, 0x20, \"Q\", 0x20000, 256, 0x00000000, 0x00000000, 0x00000000, "
      "0x00000000, 0x0},";
  EXPECT_NE(source.find(first), std::string::npos) << source;
  // Compares positions in the file, so the rows must follow the document's order: the first has
  // the higher address and would come second if rows were sorted.
  EXPECT_LT(source.find(first), source.find(second)) << source;
  EXPECT_NE(source.find("#include \"duza/system/m.h\""), std::string::npos) << source;
  // The rows reach the registry through this one function, named after the map's class, which must
  // be declared in the header included above it.
  EXPECT_NE(source.find("void m::add_registers(VregsRegInfo* info) { info->add_rows(kRows); }"), std::string::npos)
      << source;
}

// ---------------------------------------------------------------------------
// The classes of test/rule.xml

class VregsRule : public testing::Test {
 protected:
  // What `object` prints with `sep` into a stream of radix `base`.
  template <class T>
  std::string print(const T& object, const char* sep, char base = 'h') {
    // The stream is shared by the calls within a test, so the text of the call before has to go
    // first. Without this each result would begin with the earlier ones.
    stream_.clear();
    // Set on each call, because a radix chosen for one print would otherwise carry over into the
    // next.
    stream_.setBase(base);
    stream_ << object.dump(sep);
    // Copied into a string of its own, as the next call clears the stream the view looks into.
    return std::string(stream_.view());
  }

  // Used by print() and directly by the tests that call _dump. Those clear it themselves between
  // uses, and some rely on the radix a new stream starts with.
  duzaOstringstream stream_;
};

TEST_F(VregsRule, ARegisterPrintsEveryFieldInTheRulesOrder) {
  duza::R_CmpCfg cfg{};
  // A field of value zero is still printed, so the line has the same fields whatever the register
  // holds.
  EXPECT_EQ(print(cfg, ", "),
            "TteUsageEvents=0, CacheFlush=0, PciSingleThread=0, Pci64Ena=0, TraceTraffic=0, NoMbmDealloc=0, "
            "DuzaMemLog=0");
  cfg.setTteUsageEvents(1);
  cfg.setPci64Ena(1);
  cfg.setDuzaMemLog(42);
  // TteUsageEvents is bit 11 (0x800), Pci64Ena bit 8 (0x100) and DuzaMemLog the low six bits (42
  // is 0x2A), which add up to 0x92A.
  EXPECT_EQ(cfg.word(0), 0x92Au);
  EXPECT_EQ(print(cfg, ", "),
            "TteUsageEvents=1, CacheFlush=0, PciSingleThread=0, Pci64Ena=1, TraceTraffic=0, NoMbmDealloc=0, "
            "DuzaMemLog=2a");
  // Only the six-bit number follows the radix, 42 here against 2a before; flags look the same in
  // both.
  EXPECT_EQ(print(cfg, ", ", 'd'),
            "TteUsageEvents=1, CacheFlush=0, PciSingleThread=0, Pci64Ena=1, TraceTraffic=0, NoMbmDealloc=0, "
            "DuzaMemLog=42");
}

// Fields can be reached through constants as well as through their own accessors. The two ways
// must agree on the bits, which is tested by writing through one and reading through the other.
TEST_F(VregsRule, FieldConstantsSetAndGetByTableAndListTheFields) {
  duza::S_TestTemplate value{}, mask{};
  EXPECT_EQ(print(value, ", "), "Cmd=NONE, Key=0, Whole=0") << "an enumeration of the common unit";
  // One loop works for fields of different widths, since the constant carries the word and the bit
  // range. Both of these lie in word 1.
  for (const duza::RegField& field : {duza::S_TestTemplate::Cmd, duza::S_TestTemplate::Key}) {
    // The value is wider than either field on purpose, so anything not cut off would spill into
    // neighbouring bits.
    value.set(field, 0xFFFFFF);
    mask.setAll(field);
  }
  // Cmd holds bits 27..26, giving 0x0C000000, and Key bits 15..0, giving 0xFFFF. Bits 25..16 stay
  // clear, which shows that neither value leaked.
  EXPECT_EQ(value.word(1), 0x0C00FFFFu) << "each value cut to its field";
  EXPECT_EQ(mask.word(1), 0x0C00FFFFu);
  // Cmd held 3 until now. Writing 2 must also clear the low bit, so a set that merely added bits
  // would still read 3.
  value.set(duza::S_TestTemplate::Cmd, 2);
  EXPECT_EQ(value.get(duza::S_TestTemplate::Cmd), 2u);
  EXPECT_EQ(value.getCmd(), 2u);
  EXPECT_EQ(print(value, ", "), "Cmd=ENDSESSION, Key=ffff, Whole=0");
  // Whole is as wide as its word. This is the edge for the mask arithmetic, because shifting a
  // 32-bit one by 32 is undefined in C++.
  value.set(duza::S_TestTemplate::Whole, 0xDEADBEEF);
  EXPECT_EQ(value.get(duza::S_TestTemplate::Whole), 0xDEADBEEFu);
  // Key is still 0xFFFF from the loop, and its double needs 17 bits: the result is not cut to the
  // field's 16.
  EXPECT_EQ(value.keyTimesTwo(), 0x1FFFEu);

  std::string names;
  // The list gives the fields in print order with the same places as the constants: the higher
  // word first, and within a word the higher bits first.
  for (const duza::VregsField& row : duza::S_TestTemplate::fieldList()) {
    const duza::RegField bits = row.bits();
    names += std::string(row.name) + "@" + std::to_string(bits.word) + ":" + std::to_string(bits.high) + "-" +
             std::to_string(bits.low) + " ";
  }
  EXPECT_EQ(names, "Cmd@1:27-26 Key@1:15-0 Whole@0:31-0 ");
}

TEST_F(VregsRule, AnEnumerationsMembersAndAFieldPrintedByOne) {
  // 0x105 holds 1 in bits 1..0 and again in bits 3..2, plus bit 8. Level and Other have the same
  // value, but Level prints through the handwritten shout and gets its exclamation mark, while
  // Other prints the plain name.
  EXPECT_EQ(print(duza::R_TestLevel(0x105), ", "), "Count=once, Other=HIGH, Level=HIGH!");
  EXPECT_EQ(print(duza::R_TestLevel(0x0), ", ", 'd'), "Count=often, Other=LOW, Level=LOW");
  // 0xF puts 3 in both two-bit fields, a value without a name. The handwritten shout passes such
  // values on to ascii, so it answers ?E as well.
  EXPECT_EQ(print(duza::R_TestLevel(0xF), ", "), "Count=often, Other=?E, Level=?E");
  EXPECT_TRUE(duza::TestLevel{1}.isHigh());
  EXPECT_FALSE(duza::TestLevel{0}.isHigh());
}

// The caller chooses the separator, and it must not appear before the first field or after the
// last. A caller wanting a line end adds it itself, as dumpCout does.
TEST_F(VregsRule, TheSeparatorGoesBetweenFieldsOnly) {
  duza::R_CmpCfg cfg{};
  // Bits 11..0 are the register's fields: six flags and the six-bit number, which prints as 3f.
  cfg.setWord(0, 0xFFF);
  EXPECT_EQ(print(cfg, ""),
            "TteUsageEvents=1CacheFlush=1PciSingleThread=1Pci64Ena=1TraceTraffic=1NoMbmDealloc=1DuzaMemLog=3f");
  EXPECT_EQ(print(cfg, "\n\t"),
            "TteUsageEvents=1\n\tCacheFlush=1\n\tPciSingleThread=1\n\tPci64Ena=1\n\tTraceTraffic=1\n\t"
            "NoMbmDealloc=1\n\tDuzaMemLog=3f");
}

TEST_F(VregsRule, AnEnumerationPrintsItsNameAndUndefinedValuesAsUnknown) {
  duza::R_CmpRev rev{};
  // Bit 17 is Vis256 and the low byte 0x81 is Rev, the value 129 named HEAD.
  rev.setWord(0, 0x20081);
  EXPECT_EQ(print(rev, " "), "SrpExists=0 DleExists=0 TteExists=0 SmmExists=0 OnDle=0 Vis256=1 Rev=HEAD");
  // 131 fits the field but has no name. It must print as unknown and leave Vis256 as it was.
  rev.setRev(131);
  EXPECT_EQ(print(rev, " "), "SrpExists=0 DleExists=0 TteExists=0 SmmExists=0 OnDle=0 Vis256=1 Rev=?E");
  // Zero is no revision either, so a zeroed register prints ?E for Rev and not an empty text.
  EXPECT_STREQ(duza::CmpRev{0}.ascii(), "?E");
  EXPECT_STREQ(duza::CmpRev{duza::CmpRev::BOOTMAX}.ascii(), "BOOTMAX");

  // A two-bit status whose four values are all defined never prints "?E".
  duza::S_TestWait wait{};
  // Goes through the four values a two-bit field can hold.
  for (uint32_t status = 0; status < 4; ++status) {
    wait.setStatus(status);
    const std::string text = print(wait, ",");
    EXPECT_EQ(text.find("?E"), std::string::npos) << text;
    // The comma after the name makes this an exact match: without it a longer name beginning with
    // the same letters would pass too.
    EXPECT_NE(text.find(std::string("Status=") + duza::TestFlightStatus::ascii(status) + ","), std::string::npos);
  }
}

TEST_F(VregsRule, AnEnumerationWithLongTextsAnswersThemAndUnknownForTheRest) {
  EXPECT_STREQ(duza::TestPoint::description(0), "Total");
  // The text has quotation marks and a backslash, which need escaping in a C++ string literal.
  // Coming back unchanged shows that the generator escaped them.
  EXPECT_STREQ(duza::TestPoint{7}.description(), "a \"quoted\" back\\slash");
  EXPECT_STREQ(duza::TestPoint{7}.ascii(), "QUOTED");
  // The values right next to the defined 0 and 7, and the largest possible one. A lookup that used
  // the value as an index without checking its range would go wrong on these.
  for (uint32_t value : {1u, 6u, 8u, 0xFFFFFFFFu}) {
    // The answer for an unknown value is a printable text and not a null pointer, so it can go
    // straight into a stream.
    EXPECT_STREQ(duza::TestPoint::description(value), "?E") << value;
    EXPECT_STREQ(duza::TestPoint::ascii(value), "?E") << value;
  }
}

TEST_F(VregsRule, ASecretPrintsItsLabelAndNeverItsValue) {
  duza::R_TestKey key{};
  // Gen is the top digit 3, Key the six digits ABCDEF in bits 27..4, and Slot the last digit 5.
  // With different digits throughout, part of the key in the output would be easy to see.
  key.setWord(0, 0x3ABCDEF5);
  EXPECT_EQ(key.getKey(), 0xABCDEFu) << "the value is there to read";
  // The label and its equals sign remain, so the line keeps its shape, and the fields on both
  // sides print as usual.
  EXPECT_EQ(print(key, ", "), "Gen=3, Key=, Slot=5");
  EXPECT_EQ(print(key, "", 'd'), "Gen=3Key=Slot=5");
}

TEST_F(VregsRule, AZeroObjectAndTheFormattedKindsIgnoreTheRadix) {
  duza::S_TestWait wait{};
  // At zero the formatted kinds show their fixed widths: three hex digits after vi, two after s,
  // ten for an address or a word, and six after 0x for a stream.
  const std::string zero =
      "Marker=0 Status=Free Next=0 CinVin=vi000 CouSubscr=s00 AnyErr=0 RtnBitsErr=0 UserErr=0 AddrHi=0 "
      "Addr=0000000000 Word=0000000000 Session=0 Stream=0x000000";
  EXPECT_EQ(print(wait, " ", 'd'), zero);
  // The same expected text serves both radices, because a plain zero is the same digit in each and
  // the formatted kinds bring their own notation.
  EXPECT_EQ(print(wait, " ", 'h'), zero);
  // 0x12A is 298 in decimal, so a stream number that followed the radix would be noticed at once.
  wait.setStream(0x12A);
  wait.setCouSubscr(3);
  for (char base : {'d', 'h'}) {
    // The patterns below begin with a space, so that they match a whole field name and not the end
    // of a longer one.
    const std::string text = print(wait, " ", base);
    EXPECT_NE(text.find(" Stream=0x00012a"), std::string::npos) << text;
    EXPECT_NE(text.find(" CouSubscr=s03 "), std::string::npos) << text;
  }
}

// Big has 34 bits and so does not fit a 32-bit insertion. In a decimal stream small values print
// as decimal and large ones change to hexadecimal with 0x; in a hexadecimal stream it has ten
// digits and no prefix.
TEST_F(VregsRule, AWideNumberPrintsThroughTheSixtyFourBitInsertion) {
  struct Case {
    uint64_t big;
    const char* decimal;
    const char* hexadecimal;
  };
  // The change lies between 0x7FFFFFFF and 0x80000000, the end of the signed 32-bit range, and not
  // at 2^32. The last two values also use the bits above the low word, 0x3FFFFFFFF being the
  // largest that fits.
  const Case cases[] = {
      {0, "0", "0000000000"},
      {5, "5", "0000000005"},
      {0x7FFFFFFF, "2147483647", "007fffffff"},
      {0x80000000, "0x0080000000", "0080000000"},
      {0x3FFFFFFFF, "0x03ffffffff", "03ffffffff"},
      {0x200000000, "0x0200000000", "0200000000"},
  };
  for (const Case& c : cases) {
    duza::S_TestWide wide{};
    // Tag and Count stand before and after Big in the output and are plain numbers. They show that
    // Big's formatting does not change how its neighbours print: 0xA5 is 165 and 0x10 is 16.
    wide.setTag(0xA5);
    wide.setCount(0x10);
    wide.setBig(c.big);
    EXPECT_EQ(wide.getBig(), c.big);
    EXPECT_EQ(print(wide, " ", 'd'), std::string("Tag=165 Big=") + c.decimal + " Count=16") << std::hex << c.big;
    EXPECT_EQ(print(wide, " ", 'h'), std::string("Tag=a5 Big=") + c.hexadecimal + " Count=10") << std::hex << c.big;
  }
  // The pieces are word 2's bits 1..0 above word 1; the rest stays.
  duza::S_TestWide wide{};
  wide.setWord(2, 0xA5000000);
  // Thirty-four ones: two go to the bottom of word 2 beside the tag already there, and thirty-two
  // fill word 1.
  wide.setBig(0x3FFFFFFFF);
  EXPECT_EQ(wide.word(2), 0xA5000003u);
  EXPECT_EQ(wide.word(1), 0xFFFFFFFFu);
  EXPECT_EQ(wide.word(0), 0u);
}

TEST_F(VregsRule, AFieldOfTwoPiecesInAnotherWordOrderJoinsTheMoreSignificantFirst) {
  // Here the more significant piece is in the lower word: 0xAB in word 0 bits 7..0, then 0xCD in
  // word 1 bits 31..24. Joining the pieces by word number would give 0xCDAB.
  duza::S_TestSplit split{};
  split.setWord(0, 0xFFFFFFAB);  // bits 31..8 belong to no field
  split.setWord(1, 0xCD123456);
  EXPECT_EQ(split.getLength(), 0xABCDu);
  EXPECT_EQ(print(split, ", "), "Length=abcd, Rest=123456");
  EXPECT_EQ(print(split, ", ", 'd'), "Length=43981, Rest=1193046");
  // 0x12 replaces the low byte of word 0 and 0x34 the top byte of word 1. The reserved ones in
  // word 0 and Rest's 123456 must survive.
  split.setLength(0x1234);
  EXPECT_EQ(split.word(0), 0xFFFFFF12u);
  EXPECT_EQ(split.word(1), 0x34123456u);
}

TEST_F(VregsRule, AFieldOfTwoPiecesInWordsApartJoinsThem) {
  duza::S_TestApart apart{};
  apart.setWord(2, 0xFFFFFF01);
  // The low piece is bits 6..0, so of the byte 0x85 just the 5 counts and bit 7 belongs to no
  // field. Taking the whole byte would give 0x185.
  apart.setWord(0, 0xFFFFFF85);
  EXPECT_EQ(apart.getLength(), 0x85u) << "word 2's 1 above word 0's 5";
  // Nine ones: seven go to word 0 and two to word 2. Bit 7 of word 0 was set before and stays so,
  // which makes the word 0xFFFFFFFF.
  apart.setLength(0x1FF);
  EXPECT_EQ(apart.word(2), 0xFFFFFF03u);
  EXPECT_EQ(apart.word(0), 0xFFFFFFFFu);
  // Word 1 lies between the two pieces and must not be touched by the setter.
  EXPECT_EQ(apart.word(1), 0u);
}

// One object with a different value in nearly every field, printed in both radices, so that a
// change of order, kind or width shows up somewhere in the line.
TEST_F(VregsRule, AStructurePrintsFromItsHighestWordAndEveryKindInEitherRadix) {
  duza::S_TestWait wait{};
  wait.setMarker(0xCAFE);
  wait.setStatus(2);
  wait.setNext(0x2A5);      // bits 29..6: 0x00000A940 in the word
  wait.setAnyErr(0x80001);  // RtnBitsErr and UserErr under it
  // AddrHi is the upper byte of the address. Addr prints joined with it as 6f01000000, and AddrHi
  // also prints as a number of its own, 6f or 111 by radix.
  wait.setAddrHi(0x6F);
  wait.setAddr(0x01000000);
  // Set as a whole word. It prints with ten digits, so 0xDEADBEEF gets two leading zeros.
  wait.setWord(2, 0xDEADBEEF);
  // A session number prints in decimal in both radices, so the hexadecimal line below also has
  // 1000 and not 3e8.
  wait.setSession(1000);
  wait.setStream(0xABC);
  // CinVin and CouSubscr are views of Next's bits, the higher-reaching first;
  // the aggregate AnyErr comes before its parts.
  const std::string hex =
      "Marker=cafe Status=Waiting Next=2a5 CinVin=vi000 CouSubscr=s00 AnyErr=80001 RtnBitsErr=1 UserErr=1 "
      "AddrHi=6f Addr=6f01000000 Word=00deadbeef Session=1000 Stream=0x000abc";
  EXPECT_EQ(print(wait, " "), hex);
  const std::string dec =
      "Marker=51966 Status=Waiting Next=677 CinVin=vi000 CouSubscr=s00 AnyErr=524289 RtnBitsErr=1 UserErr=1 "
      "AddrHi=111 Addr=6f01000000 Word=00deadbeef Session=1000 Stream=0x000abc";
  EXPECT_EQ(print(wait, " ", 'd'), dec);

  // The order of these two calls matters, because the fields share bits. CouSubscr comes second
  // and replaces the low byte of 0x3A5, leaving 0x31F; the other way round its value would be
  // lost.
  wait.setCinVin(0x3A5);
  wait.setCouSubscr(0x1F);  // the low 8 bits of CinVin
  EXPECT_EQ(wait.getCinVin(), 0x31Fu);
  const std::string views = print(wait, " ", 'd');
  EXPECT_NE(views.find("CinVin=vi31f CouSubscr=s1f "), std::string::npos) << views;
}

TEST_F(VregsRule, ReservedBitsStayInTheWordAndNeverPrint) {
  duza::R_CmpCfg cfg{};
  cfg.setWord(0, 0xFFFFF000);  // only reserved bits
  cfg.setCacheFlush(1);
  // 0x7F has seven ones. Without the cut the seventh would land in bit 6 and switch on
  // NoMbmDealloc, the flag next to it.
  cfg.setDuzaMemLog(0x7F);  // cut to the field's six bits
  // The reserved 0xFFFFF000, CacheFlush at 0x400 and the number 0x3F. Keeping reserved bits lets a
  // register be read, changed in one field and written back.
  EXPECT_EQ(cfg.word(0), 0xFFFFF43Fu);
  EXPECT_EQ(print(cfg, ","),
            "TteUsageEvents=0,CacheFlush=1,PciSingleThread=0,Pci64Ena=0,TraceTraffic=0,NoMbmDealloc=0,DuzaMemLog=3f");
  // Clearing a flag takes away just its own bit: 0x43F becomes 0x03F and the reserved part stays.
  cfg.setCacheFlush(0);
  EXPECT_EQ(cfg.word(0), 0xFFFFF03Fu);
}

TEST_F(VregsRule, FieldsZeroClearsEveryWord) {
  duza::R_CmpCfg cfg{};
  cfg.setWord(0, 0xFFFFFFFF);
  // Reserved bits go too, unlike with the setters: the whole word becomes zero, not just the
  // fields in it.
  cfg.fieldsZero();
  EXPECT_EQ(cfg.word(0), 0u);

  duza::S_TestWait wait{};
  // Fills the words and not the fields, so words or bits that no field names start out as ones
  // too.
  for (uint32_t i = 0; i < duza::S_TestWait::kWords; ++i) wait.setWord(i, 0xFFFFFFFF);
  wait.fieldsZero();
  // Pins the length itself. The loops run to kWords and would quietly cover less if the class
  // became shorter.
  ASSERT_EQ(duza::S_TestWait::kWords, 16u);
  for (uint32_t i = 0; i < duza::S_TestWait::kWords; ++i) EXPECT_EQ(wait.word(i), 0u) << "word " << i;
}

TEST_F(VregsRule, DumpCoutWritesOneFieldALineIntoOut) {
  duza::R_CmpRev rev{};
  rev.setSrpExists(1);
  rev.setRev(128);
  // oOut is shared by the whole program, so text left by other code has to go before the
  // comparison. It is cleared again at the end for whoever uses it next.
  duza::oOut.clear();
  // Uses a newline and a tab as the separator and adds one newline after the last field, so
  // one-field lines after the first are indented.
  rev.dumpCout();
  EXPECT_EQ(std::string(duza::oOut.view()),
            "SrpExists=1\n\tDleExists=0\n\tTteExists=0\n\tSmmExists=0\n\tOnDle=0\n\tVis256=0\n\tRev=BOOTMIN\n");
  duza::oOut.clear();
}

TEST_F(VregsRule, CreateGivesAZeroedObjectAndAMessageItsCode) {
  duza::S_TestWait* wait = duza::S_TestWait::create();
  ASSERT_NE(wait, nullptr);
  for (uint32_t i = 0; i < duza::S_TestWait::kWords; ++i) EXPECT_EQ(wait->word(i), 0u);
  // Objects from create() are given back with free and not with delete, and the caller owns them.
  free(wait);

  duza::M_TestCmd* cmd = duza::M_TestCmd::create();
  ASSERT_NE(cmd, nullptr);
  // The command code sits in word 0 from bit 21 up. 0x15 is 21, the code listed as TESTC in the
  // code table below.
  EXPECT_EQ(cmd->word(0), 0x15u << 21) << "the command code and nothing else";
  for (uint32_t i = 1; i < duza::M_TestCmd::kWords; ++i) EXPECT_EQ(cmd->word(i), 0u);
  // Count is 24 bits wide and shares word 2 with the header's subscriber byte, which must stay
  // zero.
  cmd->setCount(0x123456);
  cmd->setOffset(7);
  EXPECT_EQ(cmd->word(2), 0x123456u) << "the subscriber's byte is the header's";
  free(cmd);
}

TEST_F(VregsRule, AVariableLengthRecordIsCreatedWithItsPayload) {
  // The payload asked for, the length the record must state, and the size of the whole allocation,
  // which is 20 bytes of fixed record plus the payload rounded up to 4.
  struct Case {
    uint32_t payload, length;
    size_t bytes;
  };
  // A payload of 3 takes 4 bytes, making 24, while 8 needs no padding and makes 28. The largest,
  // 65535, is the most a 16-bit length can hold; one more is the first to be refused below.
  for (Case c : {Case{0, 0, 20}, Case{3, 3, 24}, Case{8, 8, 28}, Case{65535, 65535, 20 + 65536}}) {
    duza::M_TestVarCmd* cmd = duza::M_TestVarCmd::create(c.payload);
    ASSERT_NE(cmd, nullptr);
    // The length field keeps the exact payload, 3 and not the padded 4, beside the code 3 above
    // it.
    EXPECT_EQ(cmd->word(0), 3u << 21 | c.length) << c.payload;
    // The allocation holds the payload: its last byte is there, zeroed.
    const uint8_t* bytes = cmd->bytes;
    // Reads the last byte of the padded size, which lies beyond the fixed record whenever there is
    // a payload. An allocation that left out the payload or its padding would be overrun here,
    // which a memory checker reports.
    EXPECT_EQ(bytes[c.bytes - 1], 0u) << c.payload;
    free(cmd);
  }  // A payload Length cannot count has no record (near 2^32 the size would
  // wrap).
  for (uint32_t payload : {65536u, 0xFFFFFFFCu, 0xFFFFFFFFu})
    EXPECT_EQ(duza::M_TestVarCmd::create(payload), nullptr) << payload;
}

TEST_F(VregsRule, APayloadDumpIsDeclaredForTheHandWrittenOne) {
  duza::M_TestVarCmd cmd{};
  cmd.setSn(9);
  // Passed separately, since this record is a local object with no payload behind it. The last
  // argument may be null because the handwritten dump does not use it.
  const uint8_t payload[4] = {};
  stream_.clear();
  duza::M_TestVarCmd::dumpSmall(stream_, cmd, payload, 4, nullptr);
  EXPECT_EQ(std::string(stream_.view()), "sn=9 payload=4");
}

TEST_F(VregsRule, AMessageOfTheHeaderAlonePrintsTheHeader) {
  duza::M_TestHeaderCmd cmd{};
  // A message without fields of its own, so its dump has to equal what the plain message class
  // prints for the same bytes.
  cmd.setWord(0, 4u << 21);
  cmd.setWord(2, 0x05000000);
  stream_.clear();
  // The expected text comes from the message class itself and not from a literal, so a change to
  // the header's format does not break this test.
  duza::Message(cmd.bytes, duza::M_TestHeaderCmd::kBytes)._dump(stream_, " ");
  const std::string header(stream_.view());
  stream_.clear();
  cmd._dump(stream_, " ");
  EXPECT_EQ(std::string(stream_.view()), header);
}

TEST_F(VregsRule, AMessagePrintsTheHeaderThenItsOwnFields) {
  duza::M_TestCmd cmd{};
  cmd.setWord(0, 0x15u << 21);
  cmd.setWord(2, 0x05000000);
  cmd.setCount(3);
  cmd.setOffset(0x40);
  stream_.clear();
  stream_.setBase('h');
  duza::Message(cmd.bytes, duza::M_TestCmd::kBytes)._dump(stream_, " ");
  const std::string header(stream_.view());
  // An empty header would make the prefix comparison below true for any text, so the test stops
  // here in that case.
  ASSERT_FALSE(header.empty());
  // print() sets the radix to h, the one the header was printed with above. Different radices
  // would make equal headers look different.
  EXPECT_EQ(print(cmd, " ").substr(0, header.size()), header);
  stream_.clear();
  cmd._dump(stream_, " ");
  // The separator also stands between the header and the first field. Offset comes before Count,
  // which is in word 2 beside the header's byte.
  EXPECT_EQ(std::string(stream_.view()), header + " Offset=40 Count=3");
}

TEST_F(VregsRule, ACodeTableHoldsARowForEveryValue) {
  struct Row {
    uint32_t code;
    duza::C14CmdCodeEntry row;
    const char* name;
  };
  // Taken from both ends and the middle of the table. Codes without a name, such as 0 and 63, have
  // a row as well, so the table can be indexed directly by code. Row 21 names 53 as its answer,
  // which is the code of TESTR.
  const Row rows[] = {
      {0, {0, 0, 0, 1, 0}, "?E"},      {3, {20, 1, 0, 0, 0}, "TESTVC"}, {21, {16, 0, 0, 0, 53}, "TESTC"},
      {53, {12, 0, 1, 1, 0}, "TESTR"}, {63, {0, 0, 0, 1, 0}, "?E"},
  };
  // Five bytes a row for 64 values. This also proves that the rows have no padding, which the byte
  // comparison below depends on.
  static_assert(sizeof duza::test_code_info == 64 * 5);
  for (const Row& r : rows) {
    const duza::C14CmdCodeEntry& got = duza::test_code_info[r.code];
    EXPECT_EQ(std::memcmp(&got, &r.row, sizeof got), 0) << r.code;
    EXPECT_STREQ(duza::TestCode::ascii(r.code), r.name);
  }
}

TEST_F(VregsRule, ACodesRecordPrintsAMessageOfThatCode) {
  duza::M_TestCmd cmd{};
  cmd.setWord(0, 0x15u << 21);
  cmd.setCount(3);
  cmd.setOffset(0x40);
  stream_.clear();
  cmd._dump(stream_, ",");
  const std::string expected(stream_.view());
  stream_.clear();
  // The dispatch picks the record class from the code in word 0 and must print exactly what that
  // class prints by itself.
  EXPECT_TRUE(duza::test_code_info_dumpRecord(duza::Message(cmd.bytes, duza::M_TestCmd::kBytes), stream_, ","));
  EXPECT_EQ(stream_.view(), expected);

  // A code without a record of the unit, and a message too short for its
  // record by a word (the caller prints the header): neither prints.
  cmd.setWord(0, 53u << 21);
  stream_.clear();
  EXPECT_FALSE(duza::test_code_info_dumpRecord(duza::Message(cmd.bytes, duza::M_TestCmd::kBytes), stream_, ","));
  // A refusal must leave the stream untouched, because the caller then prints the header into it
  // and half a record would stand in front.
  EXPECT_TRUE(stream_.view().empty());
  cmd.setWord(0, 0x15u << 21);
  // The code is right again and just the stated length is 4 bytes short, so this refusal comes
  // from the size check alone.
  EXPECT_FALSE(duza::test_code_info_dumpRecord(duza::Message(cmd.bytes, duza::M_TestCmd::kBytes - 4), stream_, ","));
  EXPECT_TRUE(stream_.view().empty()) << stream_.view();
}

// A record of the rule's code table in a unit that uses the rule's: that
// unit's dispatch prints it, the table's own does not, and its code's
// varlen gives it create(payloadBytes).
TEST_F(VregsRule, AUsingUnitsRecordPrintsThroughItsOwnDispatch) {
  duza::M_TestUsingCmd* cmd = duza::M_TestUsingCmd::create(5);
  ASSERT_NE(cmd, nullptr);
  // The code 22 with the exact payload length 5, not rounded up to 8.
  EXPECT_EQ(cmd->word(0), 22u << 21 | 5u);
  cmd->setRef(0x42);
  stream_.clear();
  cmd->_dump(stream_, ",");
  const std::string expected(stream_.view());
  // No radix was set in this test, so a new stream must start in hexadecimal: in decimal 0x42
  // would print as 66.
  EXPECT_NE(expected.find(",Ref=42"), std::string::npos) << expected;
  const duza::Message message(cmd->bytes, duza::M_TestUsingCmd::kBytes);
  stream_.clear();
  EXPECT_FALSE(duza::test_code_info_dumpRecord(message, stream_, ","));
  // The stream is not cleared after the refusal just above. The comparison that follows therefore
  // also shows that the table's own dispatch wrote nothing.
  EXPECT_TRUE(duza::test_code_info_rule_using_dumpRecord(message, stream_, ","));
  EXPECT_EQ(stream_.view(), expected);
  stream_.clear();
  // One word less than the fixed record. The using unit's dispatch has to check the length just as
  // the table's own does.
  const duza::Message shorter(cmd->bytes, duza::M_TestUsingCmd::kBytes - 4);
  EXPECT_FALSE(duza::test_code_info_rule_using_dumpRecord(shorter, stream_, ","));
  EXPECT_TRUE(stream_.view().empty()) << stream_.view();
  free(cmd);
}

TEST_F(VregsRule, ABlocksRegisterKnowsItsPlace) {
  // With 4 entries 16 bytes apart from 0x2fff0, the entries are at 0x2fff0, 0x30000, 0x30010 and
  // 0x30020.
  EXPECT_EQ(duza::R_TestBlkCfg::kOffset, 0x2fff0u);
  EXPECT_EQ(duza::R_TestBlkCfg::kEntries, 4u);
  EXPECT_EQ(duza::R_TestBlkCfg::kStride, 16u);
  EXPECT_EQ(duza::R_TestChipBlkCfg::kOffset, 0x2fff0u) << "a chip's instance sits where its block's register does";
}

TEST_F(VregsRule, APerChipViewPrintsAsItsSharedClass) {
  duza::R_TestChipBlkCfg chip{};
  // The top bit is Enable, the 5 in the next digit is Mode, and the low sixteen bits are Limit.
  chip.setWord(0, 0x8500FFFF);
  duza::R_TestBlkCfg shared{};
  shared.setWord(0, 0x8500FFFF);
  EXPECT_EQ(print(chip, ", "), "Enable=1, Mode=5, Limit=ffff");
  // Compared with the shared class as well as with a literal, so the two classes cannot drift
  // apart unnoticed.
  EXPECT_EQ(print(chip, ", "), print(shared, ", "));
  EXPECT_EQ(print(duza::R_TestChipBlkCfg(0x8500FFFF), ", "), "Enable=1, Mode=5, Limit=ffff") << "made from a word";
  // create() on the view returns the view's own type and not a pointer to the shared class.
  duza::R_TestChipBlkCfg* created = duza::R_TestChipBlkCfg::create();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->word(0), 0u);
  free(created);
}

TEST_F(VregsRule, ARegisterOfTwoWordsPrintsItsSecondWordFirst) {
  duza::R_TestPair pair{};
  pair.setTail(5);
  pair.setKind(3);
  pair.setHead(7);
  EXPECT_EQ(pair.word(1), 5u);
  // Kind is 3 starting at bit 20, giving 0x300000, and Head adds 7 at the bottom.
  EXPECT_EQ(pair.word(0), 0x300007u);
  EXPECT_EQ(print(pair, ", "), "Tail=5, Kind=Done, Head=7");
  duza::R_TestPair1 view{};
  // The view is a type of its own, so it is filled word by word, which also shows that both words
  // are where the shared class has them.
  for (uint32_t i = 0; i < 2; ++i) view.setWord(i, pair.word(i));
  EXPECT_EQ(print(view, ", "), "Tail=5, Kind=Done, Head=7") << "its view";
  EXPECT_EQ(duza::R_TestPair::kBytes, 8u);
}

// A structure derived from S_TestBase, its base's words set as in every
// case below.
template <class T>
T derived() {
  // The braces zero any further words, so a longer structure starts with just the two words set
  // here.
  T s{};
  // The top bit is set so that a signed print would come out negative; the expected decimal is
  // 2147483664.
  s.setWord(1, 0x80000010);
  s.setWord(0, 0x1234);
  return s;
}

TEST_F(VregsRule, ADerivedStructurePrintsItsBaseThenItsOwnFields) {
  duza::S_TestLonger longer = derived<duza::S_TestLonger>();
  longer.setWord(2, 99);
  // The base part can be reached as an object of its own, and reads the same words.
  EXPECT_EQ(longer.base().getLow(), 0x1234u);
  struct Case {
    const char* what;
    std::string hexadecimal, decimal;
    const char* wantHexadecimal;
    const char* wantDecimal;
  };
  // Base fields come first even where the derived ones name bits of a higher word. Top is bit 31
  // of word 1, and Byte is the low byte of 0x1234, so 34 or 52 by radix. A structure that adds no
  // fields prints exactly like its base, with no separator left over at the end.
  const Case cases[] = {
      {"the base", print(derived<duza::S_TestBase>(), ";"), print(derived<duza::S_TestBase>(), ";", 'd'),
       "High=80000010;Low=1234", "High=2147483664;Low=4660"},
      {"no fields of its own", print(derived<duza::S_TestSame>(), ";"), print(derived<duza::S_TestSame>(), ";", 'd'),
       "High=80000010;Low=1234", "High=2147483664;Low=4660"},
      {"names of its base's bits", print(derived<duza::S_TestNames>(), ";"),
       print(derived<duza::S_TestNames>(), ";", 'd'), "High=80000010;Low=1234;Top=1;Byte=34",
       "High=2147483664;Low=4660;Top=1;Byte=52"},
      {"a word of its own", print(longer, ";"), print(longer, ";", 'd'), "High=80000010;Low=1234;More=63",
       "High=2147483664;Low=4660;More=99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hexadecimal, c.wantHexadecimal) << c.what;
    EXPECT_EQ(c.decimal, c.wantDecimal) << c.what;
  }
  EXPECT_EQ(print(derived<duza::S_TestSame>(), ""), "High=80000010Low=1234") << "an empty separator";
}

// A unit naming another's enumerations and classes: read, not written.
TEST_F(Vregsgen, AUnitNamesTheClassesOfTheUnitItUses) {
  const std::string used = write("used.xml",
                                 "<enumeration name=\"E\"><item value=\"1\" name=\"ONE\"/></enumeration>\n"
                                 "<class name=\"R_Shared\"><field name=\"a\" bits=\"3..0\"/></class>\n");
  const std::string own =
      write("own.xml",
            "<class name=\"R\"><field name=\"e\" bits=\"1..0\" print=\"enum\" enum=\"E\"/></class>\n"
            "<view name=\"R_Chip\" of=\"R_Shared\"/>\n");
  // Without the used document the same input must fail, which shows that the success below comes
  // from the options and not from a looser check.
  Outcome alone = generate({own});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.output.find("own.xml:3: field e: no enumeration E in the unit"), std::string::npos) << alone.output;
  const std::string out = dir_.path() + "/out";
  // The two options belong together: --use gives the document to read and --use-unit the name its
  // header is included by.
  Outcome run = ose::test::run_command(std::string(PYTHON) + " " + VREGSGEN + " --unit u --use-unit v --use " + used +
                                       " --out " + out + " " + own);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(out + "/u_vregs.h");
  const std::string header(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(header.find("#include \"v_vregs.h\""), std::string::npos) << header;
  // The view is written in this unit although it derives from a class of the other, so the include
  // above is what makes it compile.
  EXPECT_NE(header.find("class R_Chip : public R_Shared"), std::string::npos) << header;
  EXPECT_EQ(header.find("class R_Shared {"), std::string::npos) << "the used unit's class is not written again";
  EXPECT_EQ(header.find("class E {"), std::string::npos) << "nor its enumeration";
  // The list macro holds this unit's own classes. R_Shared is absent, or code expanding both
  // units' lists would handle it twice.
  EXPECT_NE(header.find("#define U_VREGS_CLASSES(X) X(R) X(R_Chip)"), std::string::npos) << header;
  // Drops --use and keeps --use-unit. The generator must say so instead of ignoring the lone
  // option.
  Outcome unpaired =
      ose::test::run_command(std::string(PYTHON) + " " + VREGSGEN + " --unit u --use-unit v --out " + out + " " + own);
  EXPECT_EQ(unpaired.status, 1);
  EXPECT_NE(unpaired.output.find("--use-unit and --use go together"), std::string::npos) << unpaired.output;
  // A chip's instance of a shared register neither unit has stops the build.
  const std::string stray = write("stray.xml",
                                  "<class name=\"R\"><field name=\"a\" bits=\"0\"/></class>\n"
                                  "<view name=\"R_ChipNone\" of=\"R_Missing\"/>\n");
  Outcome missing = ose::test::run_command(std::string(PYTHON) + " " + VREGSGEN + " --unit u --use-unit v --use " +
                                           used + " --out " + out + " " + stray);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(
      missing.output.find("stray.xml:4: view R_ChipNone: R_Missing is no register or structure class of the unit"),
      std::string::npos)
      << missing.output;
}

// A unit's records of the used unit's code table: held against their
// codes' rows where the record is described, printed by a dispatch of the
// unit's own, and the table's unit writes none for them.
TEST_F(Vregsgen, AUnitsRecordsOfTheUsedCodeTableAreCheckedAndDispatched) {
  // The table names M_Two as the record of code 2, but the class itself is described in the
  // documents of the using unit below.
  const std::string table = write("table.xml",
                                  "<enumeration name=\"Code\" table=\"code_info\" values=\"8\">\n"
                                  "  <item value=\"2\" name=\"TWOC\" fixed=\"16\" record=\"M_Two\"/>\n"
                                  "</enumeration>\n");
  const std::string out = dir_.path() + "/out";
  auto generateUsing = [&](const std::string& own) {
    return ose::test::run_command(std::string(PYTHON) + " " + VREGSGEN + " --unit u --use-unit v --use " + table +
                                  " --out " + out + " " + own);
  };
  // Four words are the 16 bytes the table states, and the code is 2 on both sides.
  const std::string right = write("right.xml",
                                  "<class name=\"M_Two\" kind=\"message\" words=\"4\" code=\"2\">\n"
                                  "  <field name=\"a\" word=\"3\" bits=\"3..0\"/></class>\n");
  Outcome run = generateUsing(right);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(out + "/u_vregs.h");
  const std::string header(std::istreambuf_iterator<char>(in), {});
  // The function's name has the using unit between the table's name and the ending, so several
  // units can each have a dispatch for the same table without a clash.
  EXPECT_NE(header.find("bool code_info_u_dumpRecord(const Message& message"), std::string::npos) << header;
  EXPECT_EQ(header.find("bool code_info_dumpRecord("), std::string::npos) << header;
  const std::string wrong = write("wrong.xml",
                                  "<class name=\"M_Two\" kind=\"message\" words=\"5\" code=\"2\">\n"
                                  "  <field name=\"a\" word=\"3\" bits=\"3..0\"/></class>\n");
  Outcome refused = generateUsing(wrong);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("wrong.xml:3: code TWOC names record M_Two, which is no 16-byte message of code 2"),
            std::string::npos)
      << refused.output;
  // The table's own unit must still generate by itself although the record it names is not
  // described there.
  Outcome alone = ose::test::run_command(std::string(PYTHON) + " " + VREGSGEN + " --unit v --out " + out + " " + table);
  ASSERT_EQ(alone.status, 0) << alone.output;
  std::ifstream tableIn(out + "/v_vregs.h");
  const std::string tableHeader(std::istreambuf_iterator<char>(tableIn), {});
  // Searches for the common ending of the name, so a dispatch under any prefix would be found.
  EXPECT_EQ(tableHeader.find("_dumpRecord("), std::string::npos) << "no record of the table in its own unit";
}

TEST_F(VregsRule, TwoPiecesPrintAsTwoWordsAnAddressOrAnEnumeration) {
  duza::S_TestPieces pieces{};
  // Both values are 40 bits wide. Ticks puts its top byte 0x12 into word 3 bits 23..16 and the
  // rest into word 0; Where puts 0x20 into the low byte of word 2 and the rest into word 1.
  pieces.setTicks(0x1200000010);
  pieces.setWhere(0x2000001000);
  EXPECT_EQ(pieces.word(3), 0x120000u);
  EXPECT_EQ(pieces.word(0), 0x10u);
  EXPECT_EQ(pieces.word(2), 0x20u);
  EXPECT_EQ(pieces.word(1), 0x1000u);
  for (char base : {'h', 'd'})
    EXPECT_EQ(print(pieces, " ", base), "Busy=Free Ticks=0000001200000010 Status=Free Where=2000001000") << base;
  // All ones in both fields next to a Status of zero: the print below still says Free, so neither
  // value ran into the status bits in words 2 and 3.
  pieces.setTicks(0xFFFFFFFFFF);
  pieces.setWhere(0xFFFFFFFFFF);
  pieces.setBusy(1);
  EXPECT_EQ(print(pieces, " "), "Busy=Sent Ticks=000000ffffffffff Status=Free Where=ffffffffff");
  // The status's high bit in word 3, its low bit in word 2.
  pieces.setStatus(2);
  EXPECT_EQ(pieces.word(3) >> 8 & 1, 1u);
  EXPECT_EQ(pieces.word(2) >> 8 & 1, 0u);
  EXPECT_EQ(print(pieces, " "), "Busy=Sent Ticks=000000ffffffffff Status=Waiting Where=ffffffffff");
  // The opposite pattern to the 2 before. The high bit in word 3 must be cleared as well as the
  // low one set, and joining the bits the wrong way round would read 2.
  pieces.setStatus(1);
  EXPECT_EQ(pieces.getStatus(), 1u);
  EXPECT_NE(print(pieces, " ").find(" Status=Sent "), std::string::npos);
}

}  // namespace
