// The policy engine's core over its policy memory: the write window, the
// installation of the slot a write lands in, with each outcome's event,
// and a fresh memory emptying every slot.
#include <gtest/gtest.h>
#include <tcl.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/ope_transforms.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "duza/system/testing/c14_double.h"
#include "duza/mgmt/osm_events_seen.h"
#include "context_managers.h"
#include "ope_fakes.h"
#include "road_policy.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using loadmod::test::be_the_event_manager;
using loadmod::test::in_module;
using ObjectProcessing::HandleKind;
using test::entry;

// The window is 0x40000 up to, not including, 0x70000. writeMem and policyByte take addresses in
// it, so each offset into the image has kBase added first.
constexpr uint32_t kBase = 0x40000;
constexpr uint32_t kSize = 0x30000;
// The entries fill the front of the image and the texts start right behind them. Divided by 256,
// this is the unit an entry uses to name the first text.
constexpr uint32_t kTexts = OPE::kPolicyEntriesBytes;  // the first text's offset

// An engine with its policy memory in place and three texts that call the fake program commands,
// so an entry naming `texts` installs at once. Both helpers read an event after each write, which
// keeps a write's event from being taken for that of the next one.
class OpeCoreMemory {
 public:
  // The order counts: FakePrograms adds its commands to the engine's interpreter, so it follows
  // initialize, and setDleMemSubscr supplies the image that the three texts are then written to.
  OpeCoreMemory() {
    ope_.initialize(nullptr, nullptr, nullptr, nullptr);
    programs_ = std::make_unique<test::FakePrograms>(ope_);
    ope_.setDleMemSubscr(kBase, kSize);
    text(0, "parseProgram");
    text(1, "policyProgram");
    text(2, "transformProgram");
  }

  // The null-terminated `body` at text position `unit`.
  void text(uint32_t unit, const std::string& body) {
    // `unit` counts from the start of the text area, while an entry counts from the start of the
    // image. The terminating null is written too, so a shorter body put over a longer one ends
    // where it should. ASSERT_TRUE leaves only this helper, not the test that called it.
    ASSERT_TRUE(ope_.writeMem(kBase + kTexts + unit * 256, body.c_str(), uint32_t(body.size() + 1)));
    // Id 0 stands for no event.
    EXPECT_EQ(test::next_event(10).id, 0u) << "a text installs nothing";
  }
  // Writes `bytes` at slot `slot`; the one event it raises.
  test::SeenOsmEvent write(uint32_t slot, const std::vector<uint8_t>& bytes) {
    // True is expected even of a write that is too large for an entry: that one is reported by its
    // event alone, and false is kept for a write outside the window.
    EXPECT_TRUE(ope_.writeMem(kBase + slot * OPE::kPolicyEntryBytes, bytes.data(), uint32_t(bytes.size())));
    // An installed entry raises nothing, so the usual wait is kept short; a write larger than an
    // entry must raise its error and gets the longer one.
    return test::next_event(bytes.size() > OPE::kPolicyEntryBytes ? 1000 : 50);
  }
  // Image units, ready to go into an entry. text(0) writes at kTexts + 0 * 256, which is image
  // unit kTexts / 256, the value of texts[0].
  const uint32_t texts[3] = {kTexts / 256, kTexts / 256 + 1, kTexts / 256 + 2};
  OPE ope_;
  // The fakes' maker holds a reference to ope_, so it is declared after it and destroyed before
  // it.
  std::unique_ptr<test::FakePrograms> programs_;
};

// The text of an installation event. Slot 7 with "Uninstalled" and `failed` false gives "Policy
// installation for offset (7) succeeded: Uninstalled".
std::string installation(uint32_t slot, const char* outcome, bool failed) {
  char text[200];
  std::snprintf(
      text, sizeof text,
      failed ? "Policy installation for offset (%d) failed: %s" : "Policy installation for offset (%d) succeeded: %s",
      int(slot), outcome);
  return text;
}

// The cases run in order on one engine and one slot, so each also shows that the state left by the
// case before it is replaced.
TEST(OpeCore, EachEntryOutcomeWithItsEvent) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    const uint32_t t = m.texts[0];
    struct Case {
      const char* name;
      std::vector<uint8_t> bytes;
      std::vector<uint32_t> setup;  // text units written with the case's body first
      const char* body;
      const loadmod::EventRecord* event;  // null: installed, no event
      const char* outcome;
    };
    // Units t + 10 and up are free for the cases' own texts. "expr 0" answers handle 0, the NULL
    // result; "set x abc" answers no number at all; naming t + 1 twice yields a policy program
    // where a transform is wanted. Nothing writes t + 14, so it reads as an empty text in the
    // zeroed image. Unit 0xFFFF is offset 0xFFFF00, far past the image's 0x30000 bytes.
    const Case cases[] = {
        {"installed", entry(OPE::kPolicyMagic, 0, m.texts), {}, nullptr, nullptr, ""},
        {"magic 0", entry(0, 0, m.texts), {}, nullptr, &duza_spe_policy_installation, "Uninstalled"},
        {"bad magic",
         entry(0xD1E1900E, 0, m.texts),
         {},
         nullptr,
         &duza_spe_policy_installation_error,
         "Invalid magic number in Policy Information"},
        {"FTP load balancing",
         entry(OPE::kPolicyMagic, 3, m.texts),
         {},
         nullptr,
         &duza_spe_policy_installation,
         "Installed FTPLB policy"},
        {"kind 2 is HTTP", entry(OPE::kPolicyMagic, 2, m.texts), {}, nullptr, nullptr, ""},
        {"NULL result",
         entry(OPE::kPolicyMagic, 0, {t + 10, t + 1, t + 2}),
         {t + 10},
         "expr 0",
         &duza_spe_policy_installation_error,
         "result is NULL"},
        {"no number",
         entry(OPE::kPolicyMagic, 0, {t, t + 11, t + 2}),
         {t + 11},
         "set x abc",
         &duza_spe_policy_installation_error,
         "Can't find program"},
        {"the wrong kind",
         entry(OPE::kPolicyMagic, 0, {t, t + 1, t + 1}),
         {},
         nullptr,
         &duza_spe_policy_installation_error,
         "Can't find program"},
        {"a Tcl error",
         entry(OPE::kPolicyMagic, 0, {t + 12, t + 1, t + 2}),
         {t + 12},
         "error {no such predicate}",
         &duza_spe_policy_installation_error,
         "no such predicate"},
        {"reaching out",
         entry(OPE::kPolicyMagic, 0, {t + 13, t + 1, t + 2}),
         {t + 13},
         "open /etc/passwd",
         &duza_spe_policy_installation_error,
         "invalid command name \"open\""},
        {"empty text",
         entry(OPE::kPolicyMagic, 0, {t + 14, t + 1, t + 2}),
         {},
         nullptr,
         &duza_spe_policy_installation_error,
         "Policy program is 0 length, not installing"},
        {"text past the memory",
         entry(OPE::kPolicyMagic, 0, {0xFFFF, t + 1, t + 2}),
         {},
         nullptr,
         &duza_spe_policy_installation_error,
         "Policy program text lies outside policy memory"},
    };
    // The slot is shared on purpose: "NULL result" follows the installed HTTP entry, so its
    // failure must also take an installed slot down.
    const uint32_t slot = 7;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Turns the entry's image unit back into the text area's unit: t + 10 becomes 10.
      for (uint32_t unit : c.setup) m.text(unit - kTexts / 256, c.body);
      const test::SeenOsmEvent seen = m.write(slot, c.bytes);
      // An event means not installed, even one that reports success: the magic 0 and FTP load
      // balancing cases both leave the slot closed, with kObjProcErr at its gate.
      const bool installed = c.event == nullptr;
      EXPECT_EQ(m.ope_.block(slot).installed, installed);
      EXPECT_EQ(m.ope_.evaluationGate(slot), installed ? 0u : OPE::kObjProcErr);
      if (installed) {
        EXPECT_EQ(seen.id, 0u) << seen.text;
        // The lookup goes by kind as well as by handle, so it shows that the slot's transform
        // handle names a transform program.
        EXPECT_NE(
            m.ope_.handles().find<ObjectTransform::Program>(m.ope_.block(slot).transform, HandleKind::TransformProgram),
            nullptr);
      } else {
        EXPECT_EQ(seen.id, c.event->id);
        // The wording follows the event: only the error event says "failed", while "Uninstalled"
        // and "Installed FTPLB policy" are worded as successes.
        EXPECT_EQ(seen.text, installation(slot, c.outcome, c.event == &duza_spe_policy_installation_error));
      }
    }
  });
}

TEST(OpeCore, ReinstallingReleasesTheSlotsPrograms) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    // The interpreter's own records (the extraction's entries) stay.
    const size_t own = m.ope_.handles().live();
    m.write(3, entry(OPE::kPolicyMagic, 0, m.texts));
    const size_t live = m.ope_.handles().live();
    // One handle each for the parse, policy and transform programs.
    EXPECT_EQ(live, own + 3u);
    m.write(3, entry(OPE::kPolicyMagic, 0, m.texts));
    EXPECT_EQ(m.ope_.handles().live(), live) << "the programs replaced are gone";
    // A failing transform leaves the two programs before it, not installed.
    const uint32_t t = m.texts[0];
    // Nothing was written at t + 20, so the transform's text is empty and fails after the parse
    // and policy programs have loaded.
    m.write(3, entry(OPE::kPolicyMagic, 0, {t, t + 1, t + 20}));
    EXPECT_FALSE(m.ope_.block(3).installed);
    EXPECT_NE(m.ope_.block(3).policy, 0u);
    EXPECT_EQ(m.ope_.block(3).transform, 0u);
    // The two programs left by the failed installation go as well, which brings the count back to
    // `own`.
    m.write(3, entry(0, 0, m.texts));
    EXPECT_EQ(m.ope_.handles().live(), own) << "magic 0 uninstalls";
  });
}

// A parse program of the interpreter's own commands, installed through the
// policy memory, fills the engine's extraction for the policy after it.
TEST(OpeCore, AnInstalledFieldsProgramFillsTheExtraction) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    // Replaces "parseProgram" in the first text, so texts[0] now names a real parse program while
    // the policy and transform stay fakes.
    m.text(0, "GPP 0");
    m.write(7, entry(OPE::kPolicyMagic, 0, m.texts));
    ASSERT_TRUE(m.ope_.block(7).installed);
    // The negative Content-Length fails the scan, but the Host line stands before it, so the host
    // is filled all the same.
    const struct {
      std::string object;
      uint32_t status;
      const char* host;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: origin1:8080\r\n\r\n", 0, "origin1"},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n", ObjectProcessing::kObjScanErr, "h"},
    };
    for (const auto& c : cases) {
      std::vector<uint8_t> buffer(c.object.begin(), c.object.end());
      // Two zero bytes follow the object in the buffer; rxLength leaves them out.
      buffer.resize(buffer.size() + 2);
      ObjectProcessing::Context context;
      context.objectData = buffer.data();
      context.rxLength = uint32_t(c.object.size());
      context.isPassive = true;
      // The slot's number, not a byte offset: the entry was written at slot 7.
      context.policyOffset = 7;
      // programs_->policy is the last fake made, which is the one slot 7 installed. Taking its
      // count before each object lets the check below stand for that object alone.
      const uint32_t runs = m.programs_->policy->runs;
      m.ope_.evaluate(&context);
      EXPECT_EQ(context.status, c.status) << c.object;
      // The policy runs once after a good parse and not at all after a failed one.
      EXPECT_EQ(m.programs_->policy->runs, runs + (c.status == 0 ? 1u : 0u));
      const Delineation& host = m.ope_.extraction.HOST_HEADER;
      EXPECT_EQ(std::string(host.start, host.length), c.host);
    }
    // Only the second object counts as a bad header.
    EXPECT_EQ(m.ope_.badHeaderCount, 1u);
  });
}

TEST(OpeCore, ATooLargeEntryWriteStillInstallsItsSlot) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    std::vector<uint8_t> bytes = entry(OPE::kPolicyMagic, 0, m.texts);
    const std::vector<uint8_t> next = entry(OPE::kPolicyMagic, 0, m.texts);
    // The four extra bytes are a valid magic number that would fall on slot 6, so the check on
    // that slot below has something to catch.
    bytes.insert(bytes.end(), next.begin(), next.begin() + 4);  // 36 bytes
    const test::SeenOsmEvent seen = m.write(5, bytes);
    EXPECT_EQ(seen.id, duza_spe_policy_write_error.id);
    char text[160];
    // For slot 5 the address is 0x40000 + 5 * 32, printed as 0x000400a0.
    std::snprintf(text, sizeof text, "Error writing policy memory at address 0x%08x : %s",
                  kBase + 5 * OPE::kPolicyEntryBytes, "attempt to write PolicyEntry that is too large");
    EXPECT_EQ(seen.text, text);
    EXPECT_TRUE(m.ope_.block(5).installed) << "re-installed all the same";
    EXPECT_FALSE(m.ope_.block(6).installed) << "only the slot the write starts in";
  });
}

TEST(OpeCore, TheWindowsEndAndAFreshMemoryEmptiesEverySlot) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    // Taken before any entry is written; the texts alone install nothing.
    const size_t own = m.ope_.handles().live();
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The write covers 0x6FFF8 to 0x6FFFF, so the window's last byte holds 8. Starting one byte
    // later, it would end at 0x70000, the first address outside.
    EXPECT_TRUE(m.ope_.writeMem(kBase + kSize - 8, data, 8)) << "ending at base + size";
    EXPECT_EQ(m.ope_.policyByte(kBase + kSize - 1), 8);
    EXPECT_FALSE(m.ope_.writeMem(kBase + kSize - 7, data, 8)) << "one byte more";
    const test::SeenOsmEvent refused = test::next_event();
    EXPECT_EQ(refused.id, duza_spe_policy_write_error.id);
    EXPECT_NE(refused.text.find("attempt to write beyond end of policy memory"), std::string::npos);
    for (uint32_t slot : {0u, 1u, 4095u}) m.write(slot, entry(OPE::kPolicyMagic, 0, m.texts));
    ASSERT_TRUE(m.ope_.block(4095).installed);
    // Setting the same window again must release the nine programs of the three slots as well as
    // clear the image.
    m.ope_.setDleMemSubscr(kBase, kSize);
    for (uint32_t slot = 0; slot < OPE::kPolicySlots; ++slot) {
      // ASSERT rather than EXPECT, so that one fault does not print a failure for each of
      // thousands of slots.
      ASSERT_FALSE(m.ope_.block(slot).installed) << slot;
      ASSERT_EQ(m.ope_.block(slot).parse, 0u) << slot;
    }
    EXPECT_EQ(m.ope_.handles().live(), own);
    // This byte held the "p" of "parseProgram".
    EXPECT_EQ(m.ope_.policyByte(kBase + kTexts), 0) << "the image is zeroed";
  });
}

TEST(OpeCore, TheInstallationsDebugLines) {
  test::in_card_module([](const std::function<std::string()>& ring) {
    OpeCoreMemory m;
    const uint32_t t = m.texts[0];
    // Nothing is written at t + 30, so the parse and policy load and the transform fails on an
    // empty text. One write thus brings out the lines of success and of failure.
    m.write(9, entry(OPE::kPolicyMagic, 0, {t, t + 1, t + 30}));
    const std::string text = ring();
    // Each line is looked for on its own, so their order is not checked. 196608 is kSize in
    // decimal.
    for (const char* line :
         {"setDleMemSubscr: Attempting to allocate 196608 bytes\n", "OPE: writeMem: finished\n",
          "OPE: Installing policy offset 9\n", "OPE: loading parse: [parseProgram]\n", "OPE: Parse loaded\n",
          "OPE: loading policy: [policyProgram]\n", "OPE: Policy installed\n", "OPE: loading transform: []\n",
          "OPE: Transform installation error: Policy program is 0 length, not installing\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Matched only up to "0x", which leaves the address out of the check.
    EXPECT_NE(text.find("OPE: writeMem: about to write 32 to 0x"), std::string::npos);
  });
}

// Installs in `slot` the parse, policy and transform programs the compiler
// wrote for `policy` from its base handle `base`; the slot's transform
// program, or null when the slot took none.
ObjectTransform::Program* install_compiled(OpeCoreMemory& m, const char* policy, uint32_t base, uint32_t slot) {
  // Text units spaced to leave room for long programs: 10 units, or 2560 bytes, for the parse
  // program and 20 units, or 5120 bytes, for the policy. A longer one would lose its tail to the
  // text written after it, as nothing here checks the lengths.
  const uint32_t texts[3] = {10, 20, 40};
  const std::array<std::string, 3> programs = test::compiled_programs(policy, base);
  uint32_t units[3];
  for (uint32_t i = 0; i < 3; ++i) {
    m.text(texts[i], programs[i]);
    units[i] = kTexts / 256 + texts[i];
  }
  m.write(slot, entry(OPE::kPolicyMagic, 0, units));
  const ObjectProcessing::EvaluationBlock& block = m.ope_.block(slot);
  // EXPECT, because ASSERT cannot be used in a function that returns a value. The caller tests the
  // returned pointer instead.
  EXPECT_TRUE(block.installed);
  return m.ope_.handles().find<ObjectTransform::Program>(block.transform, HandleKind::TransformProgram);
}

// The rest of a head's text from one of `choices`.
template <size_t N>
const char* pick(std::mt19937& random, const char* const (&choices)[N]) {
  // Each element is equally likely, so a text listed twice is drawn twice as often.
  return choices[random() % N];
}

// Request heads as browsers, crawlers and scripts send them.
std::string recordedHead(std::mt19937& random) {
  // GET fills three of the five places, so about 60% of the heads are GETs.
  const char* const methods[] = {"GET", "GET", "GET", "POST", "HEAD"};
  // Near misses stand beside plain paths. "/a.htm.html" tells the matcher's rule from a
  // backtracking glob: under "*.html" the second "." fails after ".htm" and is consumed, and no
  // later "." is left to start again from, so it does not match.
  const char* const paths[] = {"/",
                               "/index.html",
                               "/a.htm.html",
                               "/img/logo.png",
                               "/img/x/y.png",
                               "/img/logo.png.bak",
                               "/img/.png",
                               "/api/v1/items",
                               "/api/",
                               "/search?q=shoes&page=2",
                               "/products/17.html?ref=home",
                               "/very/long/path/to/some/resource/file.html"};
  // The lines vary the header name's case, the host's case, the port and the blanks around the
  // colon.
  const char* const hosts[] = {"Host: www.example.com",
                               "Host: www.example.com:8080",
                               "host: api.example.com:443",
                               "Host: cdn.example.net",
                               "HOST: WWW.EXAMPLE.COM",
                               "Host: localhost:8080",
                               "Host: m",
                               "Host: a : 9000"};
  // The empty string leaves the header out, here and in the lists below.
  const char* const agents[] = {"User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
                                "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0)",
                                "User-Agent: Googlebot/2.1 (+http://www.google.com/bot.html)",
                                "user-agent: curl/8.5.0",
                                "User-Agent: Mozilla/5.0 (compatible; bingbot/2.0)",
                                "User-Agent: Mozilla/10.0 (x)",
                                ""};
  // "XSID=7", "SID=" and "SID=7x" each come close to "SID=7" without being that cookie, and SID
  // stands both first and last among several.
  const char* const cookies[] = {"",
                                 "",
                                 "Cookie: SID=7",
                                 "Cookie: theme=dark; SID=7",
                                 "Cookie: SID=42; theme=light",
                                 "Cookie: XSID=7",
                                 "Cookie: SID=",
                                 "Cookie: a=1; SID=7x"};
  const char* const accepts[] = {"", "Accept: */*", "Accept: text/html,application/xhtml+xml  "};
  const char* const referers[] = {"", "", "Referer: http://www.example.com/"};
  const std::string method = pick(random, methods);
  std::string head = method + " " + pick(random, paths) + " HTTP/1.1\r\n" + pick(random, hosts) + "\r\n";
  for (const std::string line :
       {pick(random, agents), pick(random, cookies), pick(random, accepts), pick(random, referers)}) {
    // An empty choice has to be skipped: its bare CRLF would end the head early.
    if (!line.empty()) head += line + "\r\n";
  }
  // A POST announces an empty body, so the object is complete with its head.
  if (method == "POST") head += "Content-Length: 0\r\n";
  return head + "\r\n";
}

// The engine's fields as "NAME=text" (a number for the integer field),
// "!NAME" when absent.
std::string fieldsOf(const duza::Extraction& x) {
  // Names and order must match the list in the overload below, with the port last, because the two
  // results are compared as whole strings.
  const struct {
    const char* name;
    duza::Delineation duza::Extraction::*entry;
  } fields[] = {{"METHOD", &duza::Extraction::METHOD},           {"URI", &duza::Extraction::URI},
                {"HOST_HEADER", &duza::Extraction::HOST_HEADER}, {"USER_AGENT", &duza::Extraction::USER_AGENT},
                {"COOKIE", &duza::Extraction::COOKIE},           {"ACCEPT", &duza::Extraction::ACCEPT},
                {"REFERER", &duza::Extraction::REFERER}};
  std::string text;
  for (const auto& f : fields) {
    const duza::Delineation& d = x.*f.entry;
    text +=
        d.start ? std::string(f.name) + "=" + std::string(d.start, d.length) + "\n" : "!" + std::string(f.name) + "\n";
  }
  // The port is compared by its parsed number, not by its text.
  const duza::Delineation& port = x.HOST_HEADER_PORT;
  return text + (port.start ? "HOST_HEADER_PORT=" + std::to_string(port.value) + "\n" : "!HOST_HEADER_PORT\n");
}

// The same from the reference's dict of fields.
std::string fieldsOf(Tcl_Interp* tcl, const std::string& dict) {
  std::string text;
  for (const char* name :
       {"METHOD", "URI", "HOST_HEADER", "USER_AGENT", "COOKIE", "ACCEPT", "REFERER", "HOST_HEADER_PORT"}) {
    // The dict goes in as a variable's value, so braces, brackets or dollar signs in a head are
    // not read as script.
    Tcl_SetVar(tcl, "f", dict.c_str(), 0);
    // A missing key ends the script with a code other than TCL_OK, which keeps an absent field
    // apart from one whose value is empty.
    const std::string script =
        std::string("if {[dict exists $f ") + name + "]} {dict get $f " + name + "} else {return -code break}";
    const int code = Tcl_Eval(tcl, script.c_str());
    text += code == TCL_OK ? std::string(name) + "=" + Tcl_GetStringResult(tcl) + "\n" : "!" + std::string(name) + "\n";
  }
  return text;
}

// Which of the transform's "X-P<n>: 1" lines a rewritten head carries, as
// the reference's list of fifteen 0s and 1s.
std::string predicatesOf(const std::string& rewritten) {
  std::string held;
  for (int n = 1; n <= 15; ++n) {
    // The colon and the CRLFs on both sides make the match exact: "X-P1: 1" is not found in
    // "X-P10: 1" or "X-P11: 1".
    held += rewritten.find("\r\nX-P" + std::to_string(n) + ": 1\r\n") != std::string::npos ? "1" : "0";
    // No blank after the last digit, so the text equals a Tcl list's and digit n, counted from 0,
    // stands at index 2 * n.
    if (n < 15) held += " ";
  }
  return held;
}

std::string tclEval(Tcl_Interp* tcl, const std::string& script) {
  // A script error is recorded with its script and message, and the caller goes on with the error
  // text as the result, which then fails its comparison too.
  EXPECT_EQ(Tcl_Eval(tcl, script.c_str()), TCL_OK) << script << ": " << Tcl_GetStringResult(tcl);
  return Tcl_GetStringResult(tcl);
}

// The compiler's parse program and predicates (test/policies/heads.zs,
// compiled at build time), installed through policy memory and evaluated on
// 1,000 recorded request heads: every field the predicates read, every
// predicate (each shows as a header the transform inserts) and the policy's
// choice equal what Tcl computes from the head's text alone
// (heads_reference.tcl, its glob the automaton's rule).
TEST(OpeObjectParse, CompiledPredicatesOverRecordedHeadsAsTclComputesThem) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    ObjectTransform::Program* transform = install_compiled(m, "ope_heads_policy", 0x200, 3);
    // The pointer is used in each round below, so the test cannot go on without it.
    ASSERT_NE(transform, nullptr);

    // An interpreter apart from the engine's, so the reference shares none of its commands or
    // variables.
    std::unique_ptr<Tcl_Interp, void (*)(Tcl_Interp*)> tcl(Tcl_CreateInterp(), Tcl_DeleteInterp);
    // Read here, not by Tcl: once the engine's interpreter runs, Tcl's file
    // system is the box's volumes for every interpreter of the process.
    ASSERT_EQ(Tcl_Eval(tcl.get(), test::text_of(OPE_HEADS_REFERENCE).c_str()), TCL_OK)
        << Tcl_GetStringResult(tcl.get());
    // A fixed seed, so that a failing head comes up again in the next run.
    std::mt19937 random(136);
    test::C14ViDouble vi;
    // One byte more than the room of 4096 given to execute.
    std::vector<uint8_t> out(4097);
    int seen[15] = {};
    for (int i = 0; i < 1000; ++i) {
      const std::string object = recordedHead(random);
      SCOPED_TRACE(object);
      // Set as a variable for the same reason as the dict in fieldsOf: the head's own characters
      // must not be read as Tcl.
      Tcl_SetVar(tcl.get(), "head", object.c_str(), 0);
      const std::string fields = tclEval(tcl.get(), "head_fields $head");
      Tcl_SetVar(tcl.get(), "fields", fields.c_str(), 0);

      std::vector<uint8_t> buffer(object.begin(), object.end());
      buffer.resize(buffer.size() + 2);
      ObjectProcessing::Context context;
      context.objectData = buffer.data();
      context.rxLength = uint32_t(object.size());
      context.isPassive = true;
      context.policyOffset = 3;
      // Fills m.ope_.extraction, which the next round overwrites, so the fields are compared
      // within the round.
      m.ope_.evaluate(&context);
      ASSERT_EQ(context.status, 0u);
      EXPECT_EQ(fieldsOf(m.ope_.extraction), fieldsOf(tcl.get(), fields));
      EXPECT_EQ(std::to_string(context.policyId), tclEval(tcl.get(), "policy_id $fields"));

      // The VI and the buffer are needed only from here on: evaluate has already chosen the
      // policy, and the transform sends its rewritten head through the VI.
      context.vi = &vi;
      context.transformBuffer = out.data();
      const size_t writes = vi.commands.size();
      // Stands when the prologue declines the object: the untouched head has no X-P lines, so the
      // reference must then answer fifteen zeros.
      std::string rewritten = object;
      if (transform->prologue(&context)) {
        ASSERT_TRUE(transform->execute(&context, 4096));
        // Exactly one command per rewritten head, so back() below is this round's and not an
        // earlier one's.
        ASSERT_EQ(vi.commands.size(), writes + 1);
        rewritten.assign(vi.commands.back().dma.begin(), vi.commands.back().dma.end());
      }
      const std::string held = predicatesOf(rewritten);
      EXPECT_EQ(held, tclEval(tcl.get(), "predicates $fields"));
      // held reads like "1 0 1", so the digit of X-P3 (n = 2) is at index 4.
      for (int n = 0; n < 15; ++n) seen[n] += held[2 * n] == '1';
    }
    // Every predicate both held and failed somewhere among the heads.
    for (int n = 0; n < 15; ++n) {
      // A predicate that gave the same answer for all 1,000 heads would agree with the reference
      // without being put to the test.
      EXPECT_GT(seen[n], 0) << "X-P" << n + 1;
      EXPECT_LT(seen[n], 1000) << "X-P" << n + 1;
    }
  });
}

}  // namespace
}  // namespace duza
