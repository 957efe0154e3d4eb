// The command line, the predefined names, identifier classification, field
// uses, output file names and netmask prefix lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/eli/envmod.h"
#include "kit/eli/oil.h"
#include "kit/eli/strings.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/names.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/report.h"

namespace zorm {
namespace {

// Compared character by character with the text printed, so the blanks after SourceFile count.
const char kUsage[] =
    "Usage: zorm [options] parameters\n"
    "  Items marked with * may be repeated.\n"
    "  Options:\n"
    "    --help          Display this usage message\n"
    "    -c              request/client policy\n"
    "    -s              response/server policy\n"
    "    -o int          base handle for output files\n"
    "    --subscriber int subscriber number\n"
    "    --temp string   directory for compiler temp files\n"
    "  Parameters:\n"
    "    SourceFile      \n";

class ZormCommandLine : public ::testing::Test {
 protected:
  // Several tests also call this between the rows of their tables, so it has to work when repeated
  // and on state that is already clear.
  void TearDown() override {
    ClearCommandLine();
    ResetReports();
    eli::ResetDefTable();
    eli::ResetEnvironments();
    eli::ResetOil();
    eli::ResetStringTables();
    currentClassification = kIdentifierCode;
  }
  // Runs the command line "zorm" + args; true when it ended the compilation.
  static bool run(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"zorm"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken after words is complete, as a later insertion could move the strings.
    // The closing null is not part of the count given to clp_init.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    try {
      clp_init(static_cast<int>(words.size()), argv.data());
      return false;
    } catch (const CompilationAbandoned&) {
      return true;
    }
  }
  // -99 tells an option that was not given from one with a value, 0 included.
  static int value(eli::DefTableKey key) { return eli::Getint(prop::OptionValue, key, -99); }
  // For options known to be given: a missing one would pass -99 to the string table as an index.
  static std::string text(eli::DefTableKey key) { return eli::StringTable(value(key)); }
};

TEST_F(ZormCommandLine, ArgumentVectors) {
  struct Case {
    std::vector<std::string> args;
    std::string reports;  // the error output, usage text excluded
    bool ended;
    int request, response, base;
    const char* source;
  };
  // An error does not stop the scan: later arguments are still taken, so the source file is known
  // even when the compilation ends. A repeated -c is counted to 2 and a repeated -o keeps its last
  // value. An unknown -x is taken as the source. 4294967294 is 2^32 - 2 and reads back as -2 from
  // an int. A second source file ends the run with the usage text alone.
  const Case cases[] = {
      {{"-c", "-o", "4352", "web.zs"}, "", false, 1, 0, 4352, "web.zs"},
      {{"-s", "-o", "4352", "g.zs"}, "", false, 0, 1, 4352, "g.zs"},
      {{"web.zs"}, "", false, 0, 0, -99, "web.zs"},
      {{"-o", "4294967294", "a.zs"}, "", false, 0, 0, -2, "a.zs"},
      {{"-o42", "a.zs"}, "-o must not have a joined value\n", true, 0, 0, -99, "a.zs"},
      {{"-o"}, "-o must have a value\n", true, 0, 0, -99, nullptr},
      {{"-c", "-c", "a.zs"}, "-c can only be given once\n", true, 2, 0, -99, "a.zs"},
      {{"-x"}, "", false, 0, 0, -99, "-x"},
      {{"-cx", "a.zs"}, "-c must not have a value\n", true, 1, 0, -99, "a.zs"},
      {{"-o", "1", "-o", "2", "a.zs"}, "-o can only be given once\n", true, 0, 0, 2, "a.zs"},
      {{"--help"}, "", true, 0, 0, -99, nullptr},
      {{"--helpme"}, "--help must not have a value\n", true, 0, 0, -99, nullptr},
      {{"a.zs", "b.zs"}, "", true, 0, 0, -99, "a.zs"},
      {{}, "", false, 0, 0, -99, nullptr},
  };
  for (const Case& c : cases) {
    std::string what = "args:";
    for (const std::string& a : c.args) what += " " + a;
    bool ended = run(c.args);
    EXPECT_EQ(ended, c.ended) << what;
    const std::string& out = ErrorOutput();
    std::size_t usage = out.find("Usage: ");
    // Without a usage text find gives npos, and substr then returns the whole output, so stray
    // messages are caught as well.
    EXPECT_EQ(out.substr(0, usage), c.reports) << what;
    // The usage text must appear exactly when the compilation was ended.
    EXPECT_EQ(usage != std::string::npos, c.ended) << what;
    if (usage != std::string::npos) {
      EXPECT_EQ(out.substr(usage), kUsage) << what;
    }
    EXPECT_EQ(RequestPolicy, c.request) << what;
    EXPECT_EQ(ResponsePolicy, c.response) << what;
    EXPECT_EQ(value(OutputBaseKey), c.base) << what;
    EXPECT_EQ(SourceFileName() ? std::string(SourceFileName()) : "(none)", c.source ? c.source : "(none)") << what;
    // Both names must hold the same key, also when no source was given and there is none to hold.
    EXPECT_EQ(CLP_InputFile, SourceFile) << what;
    // The counts, option keys and error output would otherwise run on into the next row.
    TearDown();
  }
}

TEST_F(ZormCommandLine, SubscriberAndTempAreKept) {
  ASSERT_FALSE(run({"--subscriber", "3", "--temp", "/x", "-c", "p.zs"}));
  EXPECT_EQ(value(Subscriber), 3);
  EXPECT_EQ(Subscriber_count, 1);
  EXPECT_EQ(text(TempDir), "/x");
  EXPECT_EQ(TempDir_count, 1);
  EXPECT_EQ(RequestPolicy, 1);
  EXPECT_EQ(error_count, 0);
  // Clearing must bring the keys back to NoKey, not just zero the counts.
  ClearCommandLine();
  EXPECT_EQ(Subscriber, eli::NoKey);
  EXPECT_EQ(TempDir, eli::NoKey);
  EXPECT_EQ(RequestPolicy, 0);
}

TEST_F(ZormCommandLine, BadArgumentsEndTheCompilationCleanly) {
  std::string long_arg(4096, 'x');
  EXPECT_FALSE(run({long_arg}));  // no option: the source file
  ASSERT_NE(SourceFileName(), nullptr);
  EXPECT_EQ(std::strlen(SourceFileName()), 4096U);
  TearDown();
  EXPECT_TRUE(run({"-o" + long_arg}));  // an option with a joined value
  TearDown();
  // The first -s is legal and the other 99 are errors, while the count still rises to 100.
  std::vector<std::string> repeated(100, "-s");
  EXPECT_TRUE(run(repeated));
  EXPECT_EQ(ResponsePolicy, 100);
  EXPECT_EQ(error_count, 99);
  TearDown();
  // The second file name ends this run whatever becomes of the number; the point is that 4096
  // digits do no harm on the way.
  EXPECT_TRUE(run({"-o", std::string(4096, '9'), "a", "b"}));
  // No arguments at all, not even the program name.
  EXPECT_NO_THROW(clp_init(0, nullptr));
  // Here the count is 0 and the vector holds nothing but its closing null.
  char* empty[] = {nullptr};
  EXPECT_NO_THROW(clp_init(0, empty));
}

TEST_F(ZormCommandLine, OutputFileNames) {
  struct Case {
    std::vector<std::string> args;
    int kind;
    const char* name;
  };
  // The name is the base plus the kind as eight hexadecimal digits. Without -o the base is
  // 0xdead0000. The last row wraps around: 4294967294 + 4 is 2^32 + 2, which leaves 2 in 32 bits.
  const Case cases[] = {
      {{"-c", "-o", "331776", "a.zs"}, 4, "00051004.tcl"},  // 331776 is 0x00051000
      {{"-c", "-o", "331776", "a.zs"}, 5, "00051005.tcl"},
      {{"-c", "-o", "331776", "a.zs"}, 6, "00051006.tcl"},
      {{"a.zs"}, 4, "dead0004.tcl"},
      {{"a.zs"}, 5, "dead0005.tcl"},
      {{"a.zs"}, 6, "dead0006.tcl"},
      {{"-o", "4294967294", "a.zs"}, 4, "00000002.tcl"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(run(c.args));
    EXPECT_STREQ(TargetFilename(c.kind), c.name);
    TearDown();
  }
}

TEST_F(ZormCommandLine, NetmaskPrefixLengths) {
  // 0 is the answer for an empty mask and also for one whose set bits do not run down from the
  // top, such as 1 or 0xff00ff00. A caller cannot tell the two apart by the result.
  const std::pair<std::uint32_t, int> cases[] = {
      {0xffffff00, 24}, {0xffffffff, 32}, {0, 0}, {0x80000000, 1}, {1, 0}, {0xff00ff00, 0}, {0xfffffffe, 31},
  };
  for (const auto& [mask, length] : cases) EXPECT_EQ(CIDR(mask), length) << std::hex << mask;
}

int classify(const char* text) {
  // Starts at a value that no classification here uses, so a code left unset shows up in the
  // comparison.
  int code = -1;
  int idn = 0;
  ClassifyIdn(text, static_cast<int>(std::strlen(text)), &code, &idn);
  // The index handed back must lead to the same spelling in the string table.
  EXPECT_STREQ(eli::StringTable(idn), text);
  return code;
}

TEST_F(ZormCommandLine, PredefinedNamesAndTheirClassification) {
  // Builds the root environment with the predefined names; the lookups below need it.
  InitPreDef();
  ASSERT_NE(eli::RootEnv, eli::NoEnv);
  EXPECT_EQ(eli::KeyOf(eli::BindingInEnv(eli::RootEnv, eli::MakeName("int"))),
            eli::KeyOf(eli::BindingInEnv(eli::RootEnv, eli::MakeName("integer"))));
  // int and integer are one key, while int and long are two.
  EXPECT_NE(Predef.intKey, Predef.longKey);
  EXPECT_EQ(eli::TransDefTableKey(prop::TypeOf, Predef.intKey), Predef.integerType);
  EXPECT_STREQ(eli::GetCharPtr(prop::TypeName, Predef.keywordSetType, ""), "keywordSet");
  // string has a type for operator identification and ipv4 has none.
  EXPECT_NE(GettOilType(prop::OilType, Predef.stringType, eli::OilInvalidType), eli::OilInvalidType);
  EXPECT_EQ(GettOilType(prop::OilType, Predef.ipv4Type, eli::OilInvalidType), eli::OilInvalidType);
  EXPECT_EQ(eli::GetDefTableKey(prop::Type, Predef.trueKey, eli::NoKey), Predef.boolType);
  for (const char* type : {"int", "integer", "long", "bool", "string", "ipv4", "keyword", "keywordSet", "list"})
    EXPECT_EQ(classify(type), kTypeIdentifierCode) << type;
  for (int current : {kIdentifierCode, kKeywordIdentifierCode}) {
    // A name that is neither a type nor a keyword takes whatever classification is current. true
    // and false belong here, and so does "Int", since case matters.
    currentClassification = current;
    for (const char* other : {"true", "false", "web", "Int"}) EXPECT_EQ(classify(other), current) << other;
  }
  // A name whose type is neither a keyword nor a type, read in an unknown
  // classification.
  eli::DefTableKey odd = eli::NewKey();
  // The type is a fresh key without properties, so nothing marks it as a keyword.
  eli::ResetDefTableKey(prop::TypeOf, odd, eli::NewKey());
  eli::BindKey(eli::RootEnv, eli::MakeName("odd"), odd);
  currentClassification = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(classify("odd"), 7);
  EXPECT_EQ(classify("web"), 7);
  // Two names were classified but one line is printed, so one of the two calls was silent though
  // both return the 7.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "IdnOrType -- ERROR\n");
  currentClassification = kIdentifierCode;
  testing::internal::CaptureStdout();
  EXPECT_EQ(classify("odd"), kIdentifierCode);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A keyword's type makes a keyword identifier.
  eli::DefTableKey kw_type = eli::NewKey(), kw = eli::NewKey();
  // The mark sits on the type of the name, not on the name's own key. The result then differs from
  // the current classification, which is still kIdentifierCode.
  eli::Resetint(prop::IsKeyword, kw_type, 1);
  eli::ResetDefTableKey(prop::TypeOf, kw, kw_type);
  eli::BindKey(eli::RootEnv, eli::MakeName("GET"), kw);
  EXPECT_EQ(classify("GET"), kKeywordIdentifierCode);
  // A long identifier is classified like any other.
  std::string long_name(10000, 'z');
  EXPECT_EQ(classify(long_name.c_str()), kIdentifierCode);
}

TEST_F(ZormCommandLine, UsedCountsTheFieldAndEveryParent) {
  eli::DefTableKey header = eli::NewKey(), field = eli::NewKey(), sub = eli::NewKey(), other = eli::NewKey();
  eli::ResetDefTableKey(prop::Parent, field, header);
  eli::ResetDefTableKey(prop::Parent, sub, field);
  // Raises sub, field and header by one. The next call raises field and header again, which gives
  // 1, 2 and 2; NoKey changes nothing.
  Used(sub);
  Used(field);
  Used(eli::NoKey);
  EXPECT_EQ(eli::Getint(prop::InUse, sub, 0), 1);
  EXPECT_EQ(eli::Getint(prop::InUse, field, 0), 2);
  EXPECT_EQ(eli::Getint(prop::InUse, header, 0), 2);
  EXPECT_EQ(eli::Getint(prop::InUse, other, 0), 0);
  // A field taken from itself is counted once, not for ever.
  eli::ResetDefTableKey(prop::Parent, other, other);
  Used(other);
  EXPECT_EQ(eli::Getint(prop::InUse, other, 0), 1);
}

}  // namespace
}  // namespace zorm
