// The header rewrites as the engine runs them on an object: the texts each
// transform writes, the order of the chosen transforms, deletions, the
// Location rewrite on the served host, the room of the transform buffer,
// and what the commands refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duza/fastpath/ope_policy_programs.h"
#include "duza/fastpath/ope_transforms.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/testing/c14_double.h"
#include "ope_language.h"

namespace ObjectTransform {
namespace {

using ObjectPolicy::test::Language;
using ObjectProcessing::HandleKind;

constexpr uint8_t kFill = 0xAA;

class OpeTransforms : public Language {
 protected:
  void SetUp() override {
    Language::SetUp();
    ASSERT_TRUE(Initialize(interp_, registry_, extraction_));
  }

  TransformProgram* transformProgram(const std::string& script) {
    const std::string handle = run(script);
    auto* built = dynamic_cast<TransformProgram*>(
        registry_.find<Program>(handle.rfind("ERROR", 0) == 0 ? 0 : std::stoll(handle), HandleKind::TransformProgram));
    EXPECT_NE(built, nullptr) << script << ": " << handle;
    return built;
  }

  // Parses `object` (a response unless `request`), runs the response or
  // request program for its facts, then the transform program a script
  // builds with `room` bytes of a buffer one byte larger: the block
  // written, or "(failed)" / "(none)".
  std::string transform(const std::string& script, const std::string& object, int room = -1, bool request = false) {
    ObjectPolicy::Program* facts = program(request ? "RQP 16384 0" : "RSP 0");
    parse(object, request);
    (*facts)(&context_);
    TransformProgram* built = transformProgram(script);
    if (built == nullptr) return "(no program)";
    context_.vi = &vi_;
    context_.objectData = reinterpret_cast<uint8_t*>(buffer_.get());
    if (!built->prologue(&context_)) return "(none)";
    const uint32_t bytes = room >= 0 ? static_cast<uint32_t>(room) : 2048;
    out_.assign(bytes + 1, kFill);
    context_.transformBuffer = out_.data();
    const size_t sent = vi_.commands.size();
    if (!built->execute(&context_, bytes)) {
      EXPECT_EQ(vi_.commands.size(), sent) << "a failed run writes nothing";
      return "(failed)";
    }
    EXPECT_EQ(vi_.commands.size(), sent + 1);
    const std::vector<uint8_t>& block = vi_.commands.back().dma;
    EXPECT_EQ(out_[block.size()], 0) << "the NUL behind the block";
    return std::string(block.begin(), block.end());
  }

  duza::test::C14ViDouble vi_;
  std::vector<uint8_t> out_;
};

const std::string kResponse = "HTTP/1.1 200 OK\r\nServer: s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// Only the header block is rewritten: the blank line after it is sent from
// the object.
const std::string kHead = "HTTP/1.1 200 OK\r\nServer: s\r\nConnection: close\r\nContent-Length: 0\r\n";

TEST_F(OpeTransforms, WhatTheInsertionsWrite) {
  context_.sslCipher = 47;
  EXPECT_EQ(transform("TPgm [TP [T] [hiSSL $::DR(EoH) X-Cipher] 0]", kResponse),
            kHead + "X-Cipher: TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA\r\n");
  context_.sslCipher = 6;
  EXPECT_EQ(transform("TPgm [TP [T] [hiSSL $::DR(EoH) X-Cipher] 0]", kResponse),
            kHead + "X-Cipher: TLS_CIPHERS_UNKNOWN\r\n");
  context_.clientAddress = 0x0A000001;
  EXPECT_EQ(transform("TPgm [TP [T] [hiSIP $::DR(EoH) X-Client] 0]", kResponse), kHead + "X-Client: 10.0.0.1\r\n");
  context_.forceKeepAlive = true;
  EXPECT_EQ(transform("TPgm [TP [T] [hiC $::DR(EoH)] 0]", kResponse), kHead + "Connection: keep-alive\r\n");
  context_.forceKeepAlive = false;
  EXPECT_EQ(transform("TPgm [TP [T] [hiC $::DR(EoH)] 0]", kResponse), kHead + "Connection: close\r\n");
  EXPECT_EQ(transform("TPgm [TP [T] [hiCH $::DR(EoH) \"X-A: 1\\r\\nX-B: %s\\r\\n\"] 0]", kResponse),
            kHead + "X-A: 1\r\nX-B: %s\r\n");
  // The compiler's strings hold no line end: the last line gets its own
  // rather than running into the header after it.
  EXPECT_EQ(transform("TPgm [TP [T] [hiCH $::DR(EoH) {X-A: 1}] 0]", kResponse), kHead + "X-A: 1\r\n");

  // The sticky cookie by the request's record; the command's own texts are
  // not written.
  ObjectProcessing::Context request;
  context_.requestContext = &request;
  request.cookiePersistence = registry_.find<ObjectProcessing::Persistence::SwitchManagedCookie>(
      std::stoll(run("pSMC {Set-Cookie: SRV=} {; path=/}")), HandleKind::SwitchManagedCookie);
  context_.stickyHash = 0x1F;
  EXPECT_EQ(transform("TPgm [TP [T] [hiSH $::DR(EoH) P S] 0]", kResponse),
            kHead + "Set-Cookie: SRV=0000001f; path=/\r\n");
  request.cookiePersistence = nullptr;  // no record: nothing written, the run goes on
  EXPECT_EQ(transform("TPgm [TP [T] [hiSH $::DR(EoH) P S] 0]", kResponse), kHead);
  context_.requestContext = nullptr;  // no request: the run fails
  EXPECT_EQ(transform("TPgm [TP [T] [hiSH $::DR(EoH) P S] 0]", kResponse), "(failed)");
}

TEST_F(OpeTransforms, TheChosenTransformsRunInHeaderOrder) {
  // Built from the last rule to the first; on one line the later rule's
  // transform comes first.
  EXPECT_EQ(transform("set tp [TP [T] [hiCH $::DR(Server) \"X-2: b\\r\\n\"] 0]\n"
                      "set tp [TP [T] [hiCH $::DR(EoH) \"X-3: c\\r\\n\"] $tp]\n"
                      "set tp [TP [T] [hiCH $::DR(Server) \"X-1: a\\r\\n\"] $tp]\n"
                      "TPgm $tp",
                      kResponse),
            "HTTP/1.1 200 OK\r\nX-2: b\r\nX-1: a\r\nServer: s\r\nConnection: close\r\nContent-Length: 0\r\n"
            "X-3: c\r\n");
  // Only the rules whose predicates hold.
  EXPECT_EQ(transform("TPgm [TP [F] [hiCH $::DR(EoH) \"X-1: a\\r\\n\"] [TP [present $::DR(Server)] "
                      "[hiCH $::DR(EoH) \"X-2: b\\r\\n\"] 0]]",
                      kResponse),
            kHead + "X-2: b\r\n");
  // None holds: no buffer is taken.
  EXPECT_EQ(transform("TPgm [TP [F] [hiC $::DR(EoH)] [TP [absent $::DR(Server)] [hd $::DR(Server)] 0]]", kResponse),
            "(none)");
  EXPECT_EQ(transform("TPgm 0", kResponse), "(none)");
}

TEST_F(OpeTransforms, ADeletionRemovesItsLineOnce) {
  EXPECT_EQ(transform("TPgm [TP [T] [hd $::DR(Connection)] [TP [T] [hd $::DR(Connection)] 0]]", kResponse),
            "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 0\r\n");
  EXPECT_EQ(extraction_.CONNECTION.lineLength, 0u);
  // The connection header rewritten: the old line out, the wanted one in.
  context_.forceConnection = true;
  context_.forceKeepAlive = true;
  EXPECT_EQ(transform("TPgm [TP [CD] [hd $::DR(Connection)] [TP [CI] [hiC $::DR(EoH)] 0]]",
                      "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"),
            "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n");
}

// The program that served the request, with its host and port.
TEST_F(OpeTransforms, TheLocationOnTheServedHost) {
  duza::OPE ope;
  ObjectProcessing::EvaluationBlock block;
  ObjectProcessing::Context request;
  request.evaluationBlock = &block;
  auto served = std::make_unique<ObjectPolicy::ForwardingProgram>(extraction_, nullptr);
  ObjectPolicy::ForwardingProgram* program = served.get();
  block.policy = ope.handles().add<ObjectPolicy::Program>(HandleKind::PolicyProgram, std::move(served));
  program->host = "www";
  program->hasHost = true;
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: http://www:8080/a/b\r\nContent-Length: 0\r\n\r\n";
  const char* script = "TPgm [TP [APR $::DR(LOCATION)] [tLM $::DR(LOCATION)] 0]";
  const struct {
    uint32_t port;
    const char* location;
  } cases[] = {{443, "Location: https://www/a/b\r\n"}, {8443, "Location: https://www:8443/a/b\r\n"}};
  for (const auto& c : cases) {
    program->port = c.port;
    context_ = {};
    context_.ope = &ope;
    context_.requestContext = &request;
    EXPECT_EQ(transform(script, redirect),
              std::string("HTTP/1.1 302 Found\r\n") + c.location + "Content-Length: 0\r\n");
  }
  EXPECT_EQ(transform(script, "HTTP/1.1 302 Found\r\nLocation: http://other/a\r\n\r\n"), "(none)");
  program->hasHost = false;  // no served host: no Location names it
  EXPECT_EQ(transform(script, redirect), "(none)");
}

TEST_F(OpeTransforms, TheRoomOfTheBuffer) {
  const char* script = "TPgm [TP [T] [hiCH $::DR(Server) \"X-1: a\\r\\n\"] [TP [T] [hd $::DR(Connection)] 0]]";
  const std::string expected = "HTTP/1.1 200 OK\r\nX-1: a\r\nServer: s\r\nContent-Length: 0\r\n";
  // Exactly the block's length: the NUL goes into the spare byte.
  EXPECT_EQ(transform(script, kResponse, static_cast<int>(expected.size())), expected);
  // One byte short, wherever it falls short: the run fails.
  EXPECT_EQ(transform(script, kResponse, static_cast<int>(expected.size()) - 1), "(failed)");
  EXPECT_EQ(transform(script, kResponse, 20), "(failed)");  // within the insertion
  EXPECT_EQ(transform(script, kResponse, 10), "(failed)");  // within the first copy
  EXPECT_EQ(transform(script, kResponse, 0), "(failed)");
}

TEST_F(OpeTransforms, TheCommandsRefuseAHeaderTheyCouldNotWriteWhole) {
  const struct {
    const char* script;
    const char* error;  // null: builds
  } cases[] = {
      {"hiCH $::DR(EoH) \"X-A: 1\\r\\n\"", nullptr},
      {"hiCH $::DR(EoH) \"X-A: 1\\r\\nX-B:\\r\\n\"", nullptr},
      {"hiCH $::DR(EoH) \"X-A: 1\"", nullptr},  // as the compiler writes it: the line end is added
      {"hiCH $::DR(EoH) \"X-A: 1\\r\\nX-B: 2\"", nullptr},
      {"hiCH $::DR(EoH) \"X-A: 1\\n\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) \"X-A: 1\\r\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) \"X-A: 1\\rX-B: 2\\r\\n\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) \"X-A: a\\0b\\r\\n\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) \": 1\\r\\n\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) \"X A: 1\\r\\n\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) \"\\r\\n\"", "header must be whole header lines"},
      {"hiCH $::DR(EoH) {}", "header must be whole header lines"},
      {"hiSSL $::DR(EoH) \"X-C\\r\\nSet-Cookie: a=1\"", "headerName must not hold a line end"},
      {"hiSIP $::DR(EoH) \"X-C\\n\"", "headerName must not hold a line end"},
      {"hiSH $::DR(EoH) \"a\\r\" b", "prefix must not hold a line end"},
      {"hiSH $::DR(EoH) a \"b\\0\"", "suffix must not hold a line end"},
      {"hiSH $::DR(EoH) a", "wrong # args: should be \"hiSH dr prefix suffix\""},
      {"hiC", "wrong # args: should be \"hiC dr\""},
      {"hd 0", "bad handle \"0\": should be \"hd delineation\""},
      {"TP [T] [T] 0", "bad handle \"%\": should be \"TP predicate transform next\""},
      {"TP [T] [hd $::DR(EoH)] 7", "bad handle \"7\": should be \"TP predicate transform next\""},
      {"TPgm [hd $::DR(EoH)]", "bad handle \"%\": should be \"TPgm policyList\""},
      {"TPgm", "wrong # args: should be \"TPgm policyList\""},
  };
  for (const auto& c : cases) {
    const std::string result = run(c.script);
    if (c.error == nullptr) {
      EXPECT_EQ(result.rfind("ERROR", 0), std::string::npos) << c.script << ": " << result;
      continue;
    }
    std::string expected = c.error;
    const size_t mark = expected.find('%');
    if (mark != std::string::npos) {
      const size_t quote = result.find('"');
      expected.replace(mark, 1, result.substr(quote + 1, result.find('"', quote + 1) - quote - 1));
    }
    EXPECT_EQ(result, "ERROR: " + expected) << c.script;
  }
  // A rule's transform is spent.
  const std::string t = run("set t [hd $::DR(EoH)]");
  EXPECT_EQ(run("TP [T] $t 0").rfind("ERROR", 0), std::string::npos);
  EXPECT_EQ(run("TP [T] $t 0"), "ERROR: bad handle \"" + t + "\": should be \"TP predicate transform next\"");
}

}  // namespace
}  // namespace ObjectTransform
