// The policy engine's core over its policy memory: the write window, the
// installation of the slot a write lands in, with each outcome's event,
// and a fresh memory emptying every slot.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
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
#include "runtime_fixture.h"

namespace duza {
namespace {

using loadmod::test::be_the_event_manager;
using loadmod::test::in_module;
using ObjectProcessing::HandleKind;
using test::entry;

constexpr uint32_t kBase = 0x40000;
constexpr uint32_t kSize = 0x30000;
constexpr uint32_t kTexts = OPE::kPolicyEntriesBytes;  // the first text's offset

class OpeCoreMemory {
 public:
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
    ASSERT_TRUE(ope_.writeMem(kBase + kTexts + unit * 256, body.c_str(), uint32_t(body.size() + 1)));
    EXPECT_EQ(test::next_event(10).id, 0u) << "a text installs nothing";
  }
  // Writes `bytes` at slot `slot`; the one event it raises.
  test::SeenOsmEvent write(uint32_t slot, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(ope_.writeMem(kBase + slot * OPE::kPolicyEntryBytes, bytes.data(), uint32_t(bytes.size())));
    return test::next_event(bytes.size() > OPE::kPolicyEntryBytes ? 1000 : 50);
  }
  const uint32_t texts[3] = {kTexts / 256, kTexts / 256 + 1, kTexts / 256 + 2};
  OPE ope_;
  std::unique_ptr<test::FakePrograms> programs_;
};

std::string installation(uint32_t slot, const char* outcome, bool failed) {
  char text[200];
  std::snprintf(
      text, sizeof text,
      failed ? "Policy installation for offset (%d) failed: %s" : "Policy installation for offset (%d) succeeded: %s",
      int(slot), outcome);
  return text;
}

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
    const uint32_t slot = 7;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (uint32_t unit : c.setup) m.text(unit - kTexts / 256, c.body);
      const test::SeenOsmEvent seen = m.write(slot, c.bytes);
      const bool installed = c.event == nullptr;
      EXPECT_EQ(m.ope_.block(slot).installed, installed);
      EXPECT_EQ(m.ope_.evaluationGate(slot), installed ? 0u : OPE::kObjProcErr);
      if (installed) {
        EXPECT_EQ(seen.id, 0u) << seen.text;
        EXPECT_NE(
            m.ope_.handles().find<ObjectTransform::Program>(m.ope_.block(slot).transform, HandleKind::TransformProgram),
            nullptr);
      } else {
        EXPECT_EQ(seen.id, c.event->id);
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
    EXPECT_EQ(live, own + 3u);
    m.write(3, entry(OPE::kPolicyMagic, 0, m.texts));
    EXPECT_EQ(m.ope_.handles().live(), live) << "the programs replaced are gone";
    // A failing transform leaves the two programs before it, not installed.
    const uint32_t t = m.texts[0];
    m.write(3, entry(OPE::kPolicyMagic, 0, {t, t + 1, t + 20}));
    EXPECT_FALSE(m.ope_.block(3).installed);
    EXPECT_NE(m.ope_.block(3).policy, 0u);
    EXPECT_EQ(m.ope_.block(3).transform, 0u);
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
    m.text(0, "GPP 0");
    m.write(7, entry(OPE::kPolicyMagic, 0, m.texts));
    ASSERT_TRUE(m.ope_.block(7).installed);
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
      buffer.resize(buffer.size() + 2);
      ObjectProcessing::Context context;
      context.objectData = buffer.data();
      context.rxLength = uint32_t(c.object.size());
      context.isPassive = true;
      context.policyOffset = 7;
      const uint32_t runs = m.programs_->policy->runs;
      m.ope_.evaluate(&context);
      EXPECT_EQ(context.status, c.status) << c.object;
      EXPECT_EQ(m.programs_->policy->runs, runs + (c.status == 0 ? 1u : 0u));
      const Delineation& host = m.ope_.extraction.HOST_HEADER;
      EXPECT_EQ(std::string(host.start, host.length), c.host);
    }
    EXPECT_EQ(m.ope_.badHeaderCount, 1u);
  });
}

TEST(OpeCore, ATooLargeEntryWriteStillInstallsItsSlot) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    std::vector<uint8_t> bytes = entry(OPE::kPolicyMagic, 0, m.texts);
    const std::vector<uint8_t> next = entry(OPE::kPolicyMagic, 0, m.texts);
    bytes.insert(bytes.end(), next.begin(), next.begin() + 4);  // 36 bytes
    const test::SeenOsmEvent seen = m.write(5, bytes);
    EXPECT_EQ(seen.id, duza_spe_policy_write_error.id);
    char text[160];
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
    const size_t own = m.ope_.handles().live();
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(m.ope_.writeMem(kBase + kSize - 8, data, 8)) << "ending at base + size";
    EXPECT_EQ(m.ope_.policyByte(kBase + kSize - 1), 8);
    EXPECT_FALSE(m.ope_.writeMem(kBase + kSize - 7, data, 8)) << "one byte more";
    const test::SeenOsmEvent refused = test::next_event();
    EXPECT_EQ(refused.id, duza_spe_policy_write_error.id);
    EXPECT_NE(refused.text.find("attempt to write beyond end of policy memory"), std::string::npos);
    for (uint32_t slot : {0u, 1u, 4095u}) m.write(slot, entry(OPE::kPolicyMagic, 0, m.texts));
    ASSERT_TRUE(m.ope_.block(4095).installed);
    m.ope_.setDleMemSubscr(kBase, kSize);
    for (uint32_t slot = 0; slot < OPE::kPolicySlots; ++slot) {
      ASSERT_FALSE(m.ope_.block(slot).installed) << slot;
      ASSERT_EQ(m.ope_.block(slot).parse, 0u) << slot;
    }
    EXPECT_EQ(m.ope_.handles().live(), own);
    EXPECT_EQ(m.ope_.policyByte(kBase + kTexts), 0) << "the image is zeroed";
  });
}

TEST(OpeCore, TheInstallationsDebugLines) {
  test::in_card_module([](const std::function<std::string()>& ring) {
    OpeCoreMemory m;
    const uint32_t t = m.texts[0];
    m.write(9, entry(OPE::kPolicyMagic, 0, {t, t + 1, t + 30}));
    const std::string text = ring();
    for (const char* line :
         {"setDleMemSubscr: Attempting to allocate 196608 bytes\n", "OPE: writeMem: finished\n",
          "OPE: Installing policy offset 9\n", "OPE: loading parse: [parseProgram]\n", "OPE: Parse loaded\n",
          "OPE: loading policy: [policyProgram]\n", "OPE: Policy installed\n", "OPE: loading transform: []\n",
          "OPE: Transform installation error: Policy program is 0 length, not installing\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_NE(text.find("OPE: writeMem: about to write 32 to 0x"), std::string::npos);
  });
}

// A program the policy compiler wrote at build time from
// test/policies/<name>.zs (base handle 256: the parse program 0x104, the
// policy 0x105, the transform 0x106).
std::string compiled(const char* file) {
  std::ifstream in(std::string(OPE_ROAD_PROGRAMS) + "/" + file);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << file;
  return text.str();
}

// The CRC-32 of the query hash, bit by bit: reflected, from 0, no final
// inversion.
uint32_t referenceCrc(const std::string& text) {
  uint32_t crc = 0;
  for (unsigned char c : text) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(OpePolicyRoad, RecordedRequestsThroughTheInstalledPrograms) {
  in_module([] {
    be_the_event_manager();
    OpeCoreMemory m;
    // road.zs: cookie persistence, a query-hash rule, the client's address,
    // the Connection header rewritten, a fixed header.
    m.text(10, compiled("00000104.tcl"));
    m.text(20, compiled("00000105.tcl"));
    m.text(40, compiled("00000106.tcl"));
    const uint32_t units[3] = {kTexts / 256 + 10, kTexts / 256 + 20, kTexts / 256 + 40};
    m.write(7, entry(OPE::kPolicyMagic, 0, units));
    const ObjectProcessing::EvaluationBlock& block = m.ope_.block(7);
    ASSERT_TRUE(block.installed);
    auto* transform = m.ope_.handles().find<ObjectTransform::Program>(block.transform, HandleKind::TransformProgram);
    ASSERT_NE(transform, nullptr);

    const char* const paths[] = {"/search?q=shoes&page=2", "/search?lang=en", "/products/17.html", "/", "/search"};
    std::mt19937 random(137);
    test::C14ViDouble vi;
    std::vector<uint8_t> out(4097);
    for (int i = 0; i < 1000; ++i) {
      const std::string path = paths[random() % 5];
      const uint32_t sid = random() % 3 == 0 ? 0 : uint32_t(random() % 100000);
      const int connection = int(random() % 3);  // none, keep-alive, close
      std::string head = "GET " + path + " HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\n";
      if (sid != 0) head += "Cookie: theme=dark; SID=" + std::to_string(sid) + "\r\n";
      const std::string connectionLine[] = {"", "Connection: keep-alive\r\n", "Connection: close\r\n"};
      head += connectionLine[connection] + "User-Agent: road/1\r\n";
      const std::string object = head + "\r\n";

      // What the configuration says of this request.
      uint16_t id = 30;
      bool hashed = false;
      uint32_t hash = 0;
      if (sid != 0) {
        id = 10, hashed = true, hash = sid;
      } else if (path.rfind("/search", 0) == 0) {
        id = 20;
        const size_t q = path.find("q=");
        if (q != std::string::npos) hashed = true, hash = referenceCrc(path.substr(q + 2, path.find('&', q) - q - 2));
      }
      const bool keptOpen = connection != 2;  // HTTP/1.1 asked to close
      std::string rewritten = head;
      if (keptOpen && connection == 1) rewritten.erase(rewritten.find(connectionLine[1]), connectionLine[1].size());
      const uint32_t client = 0x0A000000u | uint32_t(i);
      char clientLine[64];
      std::snprintf(clientLine, sizeof clientLine, "X-Client: 10.0.%u.%u\r\n", (client >> 8) & 0xFF, client & 0xFF);
      // Insertions at one place land in the reverse order of their rules.
      rewritten += clientLine + std::string(keptOpen ? "Connection: close\r\n" : "") + "X-Served-By: fastpath\r\n";

      std::vector<uint8_t> buffer(object.begin(), object.end());
      buffer.resize(buffer.size() + 2);
      ObjectProcessing::Context context;
      context.objectData = buffer.data();
      context.rxLength = uint32_t(object.size());
      context.isPassive = true;
      context.policyOffset = 7;
      context.clientAddress = client;
      context.forceConnection = true;
      context.forceKeepAlive = false;
      m.ope_.evaluate(&context);
      SCOPED_TRACE(object);
      ASSERT_EQ(context.status, 0u);
      EXPECT_TRUE(context.policyMatched);
      EXPECT_EQ(context.policyId, id);
      EXPECT_EQ(context.stickyHashValid, hashed);
      EXPECT_EQ(context.stickyHash, hashed ? hash : 0u);
      EXPECT_EQ(context.cookiePersistence != nullptr, sid != 0);

      context.vi = &vi;
      context.transformBuffer = out.data();
      ASSERT_TRUE(transform->prologue(&context));
      ASSERT_TRUE(transform->execute(&context, 4096));
      const std::vector<uint8_t>& written = vi.commands.back().dma;
      EXPECT_EQ(std::string(written.begin(), written.end()), rewritten);
    }
  });
}

}  // namespace
}  // namespace duza
