// The parse programs of "GPP", "FPP" and "RPP" run on objects as the engine
// runs them, and the "::DR" elements that name the Extraction's entries.
#include "duza/fastpath/ope_object_parse.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <memory>
#include <string>

#include "duza/fastpath/ope_context.h"

namespace ObjectParse {
namespace {

using ObjectProcessing::HandleKind;

// Runs the GPP, FPP and RPP commands in a Tcl interpreter and checks what their parse programs
// leave in an Extraction. initialize() has to come first, since it ties the interpreter, the
// registry and extraction_ together. parse() then evaluates a command, finds the program behind
// the handle it returns and runs it on a private copy of the object. entry() reads the outcome
// back through the ::DR names, so a check covers the naming as well as the parsing. Each test has
// its own fixture, but the parse() calls within one test share extraction_.
class OpeObjectParse : public ::testing::Test {
 protected:
  void SetUp() override { interp_ = Tcl_CreateInterp(); }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // Kept out of SetUp because one test has to lock ::DR before Initialize runs.
  void initialize() { ASSERT_TRUE(Initialize(interp_, registry_, extraction_)); }

  std::string run(const std::string& script) {
    const int code = Tcl_Eval(interp_, script.c_str());
    const std::string result = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? result : "ERROR: " + result;
  }

  // Runs the program a command builds on `object` (copied into a buffer
  // with the parser's two bytes of room behind it).
  void parse(const std::string& command, const std::string& object, bool passive) {
    Program* program = registry_.find<Program>(std::stoll(run(command)), HandleKind::ParseProgram);
    ASSERT_NE(program, nullptr) << command;
    // A member holds the copy so that the entries can still be read after parse() returns. The
    // next parse() frees it, so read the entries before then. make_unique zeroes the array, which
    // leaves the two spare bytes 0 at the start.
    buffer_ = std::make_unique<uint8_t[]>(object.size() + 2);
    std::memcpy(buffer_.get(), object.data(), object.size());
    ObjectProcessing::Context context;
    context.objectData = buffer_.get();
    context.rxLength = static_cast<uint32_t>(object.size());
    context.isPassive = passive;
    EXPECT_TRUE((*program)(&context));
  }

  // The entry a "::DR" element names.
  duza::Delineation* entry(const std::string& name) {
    const std::string handle = run("set ::DR(" + name + ")");
    // A name missing from ::DR makes run() return an "ERROR" text, on which stoll would throw; it
    // is looked up as handle 0 instead.
    auto* record = registry_.find<ExtractionEntry>(std::stoll(handle.rfind("ERROR", 0) == 0 ? "0" : handle),
                                                   HandleKind::ExtractionEntry);
    return record != nullptr ? record->entry : nullptr;
  }

  // A null start means absent, which keeps a header that was not found apart from one found with
  // an empty value.
  static std::string text(const duza::Delineation* d) {
    return d->start != nullptr ? std::string(d->start, d->length) : "(absent)";
  }

  // TearDown deletes the interpreter while the registry and the Extraction still exist, as members
  // are destroyed after it.
  Tcl_Interp* interp_ = nullptr;
  ObjectProcessing::HandleRegistry registry_;
  duza::Extraction extraction_{};
  std::unique_ptr<uint8_t[]> buffer_;
};

const std::string kRequest =
    "GET /a/b.html HTTP/1.1\r\nHost: www:8080\r\nTimeout: 5\r\nAccept: text/html\r\nCookie: a=1\r\n"
    "Connection: close\r\n\r\n";
// Cookie and Accept are here to tell the tables apart: GPP's response table picks up the Cookie,
// while RPP leaves both absent.
const std::string kResponse =
    "HTTP/1.1 200 OK\r\nSet-Cookie: x=1\r\nCookie: a=1\r\nAccept: x\r\nServer: s\r\nContent-Length: 12\r\n\r\n";

TEST_F(OpeObjectParse, TheVariablesNameTheEntries) {
  initialize();
  EXPECT_EQ(run("set ::DR(Host)"), run("set ::DR(HOST_HEADER)"));
  EXPECT_NE(run("set ::DR(Host)"), run("set ::DR(HOST)"));
  EXPECT_EQ(run("info exists ::DR(UPGRADE)"), "0");
  EXPECT_EQ(run("info exists ::DR(EXPECT)"), "0");
  // Counts names, not entries: Host and HOST_HEADER are two of the 46 but share one entry, so a
  // new alias changes this number too.
  EXPECT_EQ(run("array size ::DR"), "46");
  const struct {
    const char* name;
    duza::Delineation duza::Extraction::*entry;
  } cases[] = {
      {"RxData", &duza::Extraction::RxData},
      {"Host", &duza::Extraction::HOST_HEADER},
      {"URI_BASENAME", &duza::Extraction::URI_BASENAME},
      {"AcceptLanguage", &duza::Extraction::ACCEPT_LANGUAGE},
      {"SERVER", &duza::Extraction::SERVER},
      {"PORT", &duza::Extraction::PORT},
      {"EoH", &duza::Extraction::EoH},
  };
  // Compares addresses within extraction_, so the check holds before anything has been parsed.
  for (const auto& c : cases) EXPECT_EQ(entry(c.name), &(extraction_.*c.entry)) << c.name;
}

TEST_F(OpeObjectParse, EachProgramChoosesItsParsers) {
  initialize();
  // FPP runs while extraction_ is still fresh, so the absent host shows that this program did not
  // fill it, whatever a later run may clear.
  parse("FPP 0", kRequest, true);
  EXPECT_EQ(text(entry("HOST_HEADER")), "(absent)");
  EXPECT_EQ(text(entry("URI")), "/a/b.html");
  EXPECT_EQ(text(entry("Accept")), "text/html");
  EXPECT_EQ(text(entry("COOKIE")), "a=1");
  EXPECT_NE(entry("CONNECTION")->start, nullptr);
  EXPECT_EQ(extraction_.badHeaderMsg, nullptr);  // the Timeout header (id 61) is ignored

  parse("GPP 0", kRequest, true);
  EXPECT_EQ(text(entry("HOST_HEADER")), "www");
  EXPECT_EQ(text(entry("HOST_HEADER_PORT")), "8080");
  EXPECT_EQ(text(entry("URI")), "/a/b.html");

  // Not passive: a response, read with the response table, which has
  // every parser but the Host parser (RPP's own table has fewer).
  parse("GPP 0", kResponse, false);
  EXPECT_EQ(text(entry("RESPONSE_CODE")), "200");
  EXPECT_EQ(text(entry("COOKIE")), "a=1");
  EXPECT_EQ(text(entry("ContentLength")), "12");

  parse("RPP 0", kResponse, false);
  EXPECT_EQ(text(entry("RESPONSE_CODE")), "200");
  EXPECT_EQ(entry("RESPONSE_CODE")->value, 200u);
  // The GPP run just above left "a=1" here, so this also shows that a run does not keep the
  // entries of the one before.
  EXPECT_EQ(text(entry("COOKIE")), "(absent)");
  EXPECT_EQ(text(entry("ACCEPT")), "(absent)");
  EXPECT_NE(entry("Server")->start, nullptr);
  EXPECT_EQ(entry("CONTENT_LENGTH")->value, 12u);
}

TEST_F(OpeObjectParse, TheProgramsKeepTheirBitmap) {
  initialize();
  // The registry hands out the base type Program; the tables and the bitmap are members of
  // FieldsProgram.
  auto* program = dynamic_cast<FieldsProgram*>(
      registry_.find<Program>(std::stoll(run("RPP 0x80000001")), HandleKind::ParseProgram));
  ASSERT_NE(program, nullptr);
  // The value has its top bit set and does not fit a signed 32-bit integer, so it shows that the
  // bitmap survives the command unchanged.
  EXPECT_EQ(program->bitmap, 0x80000001u);
  EXPECT_NE(dynamic_cast<ResponseProgram*>(program), nullptr);
  EXPECT_EQ(program->dispatchTable1[61], nullptr);
  EXPECT_EQ(program->requestTable[61], nullptr);
  EXPECT_EQ(program->dispatchTable1[7], nullptr);
  EXPECT_EQ(program->responseTable[7], nullptr);
  // The tables are indexed by header id. Id 7 is Host, which the request table parses although
  // this program's own table and the response table leave it null.
  EXPECT_EQ(program->requestTable[7], duza::parseHostHeader);
}

TEST_F(OpeObjectParse, CommandRefusals) {
  initialize();
  // Taken after initialize(), which has already registered handles; a refused command must add
  // none.
  const size_t live = registry_.live();
  EXPECT_EQ(run("GPP"), "ERROR: wrong # args: should be \"GPP bitmap\"");
  EXPECT_EQ(run("FPP 1 2"), "ERROR: wrong # args: should be \"FPP bitmap\"");
  EXPECT_EQ(run("RPP x"), "ERROR: expected integer but got \"x\"");
  EXPECT_EQ(registry_.live(), live);
}

TEST_F(OpeObjectParse, ALockedArrayFailsTheInitialisation) {
  // The array exists before the trace is set, and from then on a write to any element fails.
  // RxData is named in the error because it is the first element written, and the missing GPP
  // shows that no command was made by then.
  run("array set ::DR {}; trace add variable ::DR write {apply {args {error locked}}}");
  EXPECT_FALSE(Initialize(interp_, registry_, extraction_));
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp_)), "couldn't set var \"RxData\"");
  EXPECT_EQ(run("info commands GPP"), "");
}

}  // namespace
}  // namespace ObjectParse
