// The compiler process in a test kernel: the test's "corral.7" sends the
// requests, a slice "RD.7.3" announces itself and fetches program chunks,
// and what the compiler wrote is loaded beside the engine's model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/test_kernel.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_handles.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/process/babel_process.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/model_interpreter.h"
#include "table_records.h"

namespace strata::babel {
namespace {

// The process names in this file spell the number out ("corral.7", "babel.7", "RD.7.3"), as does
// the "7" given to VAZI_SUBSCRIBER, so a change here has to reach those strings too.
constexpr uint16_t kVSwitch = 7;
constexpr uint32_t kSlot = 3;
// The test's order to a slice to fetch.
constexpr ose::SIGSELECT kFetch = 0x7E01, kFetched = 0x7E02;

// The definitions written to config.h before the compiler starts. The predicates of the example
// rules name headers from here, and PENDING is absent because the lint test puts it in
// pendingConfig.h alone.
constexpr const char* kConfig =
    "header METHOD; header URI; header COOKIE; header REFERER; header RESPONSE_CODE; header LOCATION;\n"
    "header H; parse R \"(a)\"; field CLIENT from H parse R type ipv4;\n";

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// cares about the difference asks exists() or looks for content.
std::string read(const std::string& path) {
  std::string text;
  const int fd = ose::open(path.c_str(), ose::EFS_O_RDONLY);
  char chunk[512];
  ssize_t got;
  while (fd >= 0 && (got = ose::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
  if (fd >= 0) ose::close(fd);
  return text;
}

// Truncates, so a second write replaces the file whole. A failed assertion leaves this function
// alone: the calling test is marked failed but runs on.
void write(const std::string& path, const std::string& text) {
  const int fd = ose::open(path.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ose::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ose::close(fd);
}

bool exists(const std::string& path) {
  ose::Stat st{};
  return ose::stat(path.c_str(), &st) == 0;
}

// A program's file is named by its handle in eight hex digits: handle 0x000C0205 gives
// "000c0205.tcl", 12 characters and the terminator, which fit the 16 of `name`.
std::string program_path(uint32_t handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.tcl", unsigned(handle));
  return Babel::path(kVSwitch, name);
}

// One chunk answer as the slice saw it.
struct Chunk {
  uint32_t status = 0;
  std::string data;  // the whole data area
  uint32_t address = 0;
};

// The processes a test spawns share the fixture's members without a lock. What keeps them apart is
// the order of signals: fetch() fills `pendingAsks_` before it orders the slice, and reads
// `chunks_` after the slice has reported.
class BabelProcessTest : public ::testing::Test {
 protected:
  // Runs `body` as the layer "corral.7" beside a compiler, with the records
  // the test fills behind the layer handle.
  void asCorral(const std::function<void()>& body) {
    ose::KernelConfig config = ose::test::virtual_config();
    config.root = root_.path();
    ose::test::in_kernel(
        [&] {
          // The directory and the definitions are made before the compiler is started, so the
          // first request already finds config.h.
          ose::mkdir(Babel::path(kVSwitch, "").c_str());
          write(Babel::path(kVSwitch, "config.h"), kConfig);
          options_.vSwitch = kVSwitch;
          // The pointer is the one issued with the layer handle below, `&records_`, so the cast
          // must stay in step with that call. Each call gives a fresh view over the same tables.
          options_.records = [](void* layer) -> std::unique_ptr<BabelRecords> {
            return std::make_unique<RecordsView>(*static_cast<TableRecords*>(layer));
          };
          ose::SEMAPHORE* done = ose::create_sem(0);
          // The test's body runs inside this process, not in the one that entered the kernel: the
          // compiler takes compiles, lints and notices from "corral.7", and the answers come back
          // to the process that asked.
          corral_ = ose::test::spawn("corral.7", 16, [&] {
            if (throughEntry_) {
              // This way runs the module's own entry, which is given neither `options_` nor the
              // view over the test's tables.
              babel_ = ose::create_process(
                  ose::OS_PRI_PROC, "babel.7", [] { babel_main(0, nullptr); }, 0, 20, 0, 0, nullptr, 0, 0);
              // Set between creation and start, so that the variable is in place when the entry
              // looks for its vSwitch.
              ose::set_env(babel_, "VAZI_SUBSCRIBER", "7");
              ose::start(babel_);
            } else {
              babel_ = ose::test::spawn("babel.7", 20, [&] { babel_serve(options_); });
            }
            // The compiler has found the layer once it answers.
            layerHandle_ = babel_issueHandle(BabelObject::kLayer, &records_);
            // An assertion that fails in the body returns from the body alone, so the steps below
            // still run and the waiting outer process is released.
            body();
            ose::kill_proc(babel_);
            // The entry's semaphore goes with this kernel.
            zorm::SetCompilationSemaphore(nullptr);
            ose::signal_sem(done);
          });
          // Holds the kernel's first process until the body has ended and the compiler is killed.
          // The semaphore starts at 0, so the wait cannot pass early.
          ose::wait_sem(done);
        },
        config);
  }

  // A compile request of `number` for `object`, as corral sends it.
  void sendCompile(ose::SIGSELECT number, uint32_t object, ose::PROCESS to = 0) {
    ose::SIGNAL* sig = ose::alloc(BabelCompile::kSize, number);
    ose::put16(sig, BabelHeader::kWord, BabelHeader::kWordValue);
    ose::put8(sig, BabelHeader::kVSwitch, uint8_t(kVSwitch));
    // Objects travel as handles, not pointers: a handle that was released, or issued for another
    // kind of object, is found to name nothing.
    ose::put32(sig, BabelCompile::kObjectHandle, object);
    ose::put32(sig, BabelCompile::kLayerHandle, layerHandle_);
    // Without `to` the request goes to the current `babel_`, which a test may have replaced by a
    // restarted process.
    ose::send(&sig, to ? to : babel_);
  }
  // The answer `number` from the compiler within `ms`, or 0.
  ose::SIGSELECT answer(ose::SIGSELECT number, ose::OSTIME ms = 20000) {
    // The first element of a selection counts the numbers after it; a selection of {0}, used
    // further down, takes any signal.
    const ose::SIGSELECT selection[] = {1, number};
    // Signals with other numbers or from other senders stay queued, so a waiting chunk report or a
    // late answer is not lost here.
    ose::SIGNAL* sig = ose::receive_from(ms, selection, babel_);
    if (!sig) return 0;
    const ose::SIGSELECT got = ose::get32(sig, 0);
    ose::free_buf(&sig);
    return got;
  }
  // The compiler writes its results into `vs` itself (`faultBits`, `policyAddr`), so the object
  // must outlive the request and its results are read after the answer. A return of 0 means no
  // answer came in time; a refused program still returns the done number.
  ose::SIGSELECT compile(VirtServiceTableStruct& vs) {
    sendCompile(kBabelCompileVs, babel_issueHandle(BabelObject::kVirtualService, &vs));
    return answer(kBabelCompileVsDone);
  }
  ose::SIGSELECT compile(ServiceGroupTableStruct& group) {
    sendCompile(kBabelCompileSg, babel_issueHandle(BabelObject::kServiceGroup, &group));
    return answer(kBabelCompileSgDone);
  }
  // Nothing is awaited here. A test that checks what a notice removed first has a later compile
  // answered, which shows that the notice queued ahead of it was taken.
  void sendInstalled(ose::SIGSELECT number, uint16_t index) {
    ose::SIGNAL* sig = ose::alloc(BabelInstalled::kSize, number);
    ose::put16(sig, BabelHeader::kWord, BabelHeader::kWordValue);
    ose::put16(sig, BabelInstalled::kIndex, index);
    ose::send(&sig, babel_);
  }

  // A slice "RD.7.<slot>" (by default announced) that fetches the chunks
  // `asks` ({handle, offset, length}) and reports what came back.
  struct Ask {
    uint32_t handle, offset, length;
  };
  // The slice runs on the card of its slot unless `card` names another.
  ose::PROCESS startSlice(const char* name, uint32_t slot, bool announce, int card = -1) {
    // The slice gets a block of its own because the card belongs to the block: passing card 0 with
    // slot 3 gives a process with the right name in the wrong place.
    const ose::PROCESS block = ose::create_block(name, 0, false, 0, false);
    ose::set_block_card(block, card < 0 ? slot : uint32_t(card));
    // `slot` and `announce` are captured by value, since this function returns while the process
    // lives on. The asks and answers go through the fixture.
    return ose::test::spawn(
        name, 15,
        [this, slot, announce] {
          // The announcement is sent before the loop, so it lies ahead of the slice's first chunk
          // request in the compiler's queue.
          if (announce) {
            ose::SIGNAL* hello = ose::alloc(BabelSlicePresent::kSize, kBabelSlicePresent);
            ose::put32(hello, BabelSlicePresent::kSlot, slot);
            ose::send(&hello, babel_);
          }
          // The slice serves one order after another until it is killed, so a test can fetch
          // several times through one announcement.
          for (;;) {
            const ose::SIGSELECT fetch[] = {1, kFetch};
            ose::SIGNAL* order = ose::receive(fetch);
            // The sender is read before the buffer is freed, as it is a property of the signal.
            const ose::PROCESS from = ose::sender(&order);
            ose::free_buf(&order);
            for (const Ask& a : pendingAsks_) {
              // Number and size come from the fixture, so that a test can ask by the other request
              // number or send a signal one byte too short.
              ose::SIGNAL* sig = ose::alloc(chunkSize_, chunkNumber_);
              ose::put16(sig, 4, 1);
              ose::put8(sig, BabelChunk::kSubscriber, uint8_t(chunkSubscriber_));
              ose::put32(sig, BabelChunk::kHandle, a.handle);
              ose::put32(sig, BabelChunk::kOffset, a.offset);
              ose::put32(sig, BabelChunk::kLength, a.length);
              // A mark that differs with each offset: offset 512 sends 0xC0DE0200. The answer has
              // to carry it back, which ties it to its request.
              ose::put32(sig, BabelChunk::kAddress, 0xC0DE0000 + a.offset);
              ose::send(&sig, babel_);
              const ose::SIGSELECT any[] = {2, kBabelChunkRequestDone, kBabelChunkResponseDone};
              // A request that is dropped costs the full five seconds, so twelve dropped asks in
              // one order would use up the 60 seconds fetch() waits.
              ose::SIGNAL* got = ose::receive_from(5000, any, babel_);
              // An unanswered ask leaves no entry, so the tests read a refusal from the number of
              // chunks that came back.
              if (!got) continue;
              Chunk c;
              c.status = ose::get32(got, BabelChunk::kStatus);
              c.address = ose::get32(got, BabelChunk::kAddress);
              // The whole data area is kept whatever the status says, so that a test can also
              // check the bytes behind a short chunk.
              c.data.assign(reinterpret_cast<const char*>(got) + BabelChunk::kData, BabelChunk::kMaxData);
              // Notes how many compile answers the layer had counted when this chunk arrived; the
              // queueing test judges the order by it.
              compileAnswersBeforeChunk_.push_back(compileAnswers_);
              chunks_.push_back(c);
              ose::free_buf(&got);
            }
            ose::SIGNAL* done = ose::alloc(8, kFetched);
            // Sent after the last ask, answered or not, to the process that gave the order.
            ose::send(&done, from);
          }
        },
        block);
  }
  // The chunks of `asks` through `slice`, in order; fewer when some went
  // unanswered.
  std::vector<Chunk> fetch(ose::PROCESS slice, std::vector<Ask> asks) {
    // Emptied before the order, so the result holds this fetch alone. The asks must be in place
    // before the order is sent too, because the slice reads them from the fixture as it goes.
    chunks_.clear();
    pendingAsks_ = std::move(asks);
    ose::test::send_new(kFetch, slice, 8);
    const ose::SIGSELECT done[] = {1, kFetched};
    ose::SIGNAL* sig = ose::receive_from(60000, done, slice);
    if (sig) ose::free_buf(&sig);
    // Returned as a copy, so a later fetch does not change what the test holds.
    return chunks_;
  }
  // A whole program through chunks of 512 bytes and less.
  std::string fetchProgram(ose::PROCESS slice, uint32_t handle, uint32_t length) {
    std::vector<Ask> asks;
    // Steps of 512 bytes with the rest at the end: a length of 1300 asks for 512 at 0, 512 at 512
    // and 276 at 1024. A length of 0 asks for nothing and gives an empty text.
    for (uint32_t at = 0; at < length; at += 512) asks.push_back({handle, at, std::min<uint32_t>(512, length - at)});
    std::string text;
    const std::vector<Chunk> got = fetch(slice, asks);
    for (size_t i = 0; i < got.size(); ++i) {
      // The last ask is cut to what is left of the program, so it too is expected as a full read
      // and not as a short one.
      EXPECT_EQ(got[i].status, BabelChunk::kRead) << i;
      // Drops the part of the data area behind the bytes asked for.
      text += got[i].data.substr(0, asks[i].length);
    }
    return text;
  }

  // The layer-7 service of the example: GET to one group, images to
  // another, the forwarded protocol inserted.
  VirtServiceTableStruct& exampleService() {
    // Fills the fixture's tables and its one service, and returns a reference: tests change rules
    // or the name afterwards and compile the same object again.
    records_.rule("get", "METHOD == \"GET\"");
    records_.rule("images", "URI matches \"/images/*\"");
    records_.rule("all", "true");
    // The number is the policy's index, which the model reports as "fpID 1" when this policy
    // decides.
    records_.qp("byMethod", 1, "get");
    records_.qp("byPath", 2, "images");
    records_.qt("proto", "all").customHeader = "X-Forwarded-Proto: https";
    vs_.index = 12;
    vs_.name = "web";
    vs_.hostName = "www.example.com";
    vs_.port = 80;
    // The order of the list decides: a GET for an image matches both predicates and goes to
    // "byMethod".
    vs_.reqPolicies = {"byMethod", "byPath"};
    vs_.reqTransforms = {"proto"};
    return vs_;
  }

  // A group of index `index` whose response policy "pp" (index 5) takes
  // the redirects.
  ServiceGroupTableStruct redirectGroup(uint16_t index) {
    // The index is left to the caller so that a group can share the service's 12, which must not
    // mix up their programs.
    records_.rule("moved", "RESPONSE_CODE == \"302\"");
    RespPolicyTableStruct& pp = records_.pps["pp"];
    pp.name = "pp";
    pp.index = 5;
    pp.objectRule = "moved";
    ServiceGroupTableStruct group;
    group.index = index;
    group.name = "pool";
    group.ppList = insertToNameListHead("pp", new _corralNameList, nullptr);
    return group;
  }

  // Passes each look-up on to the test's tables and holds them by reference. A rule changed
  // between two compiles is therefore seen by the second, and the fault marks of a compile land in
  // the records the test inspects.
  struct RecordsView final : BabelRecords {
    explicit RecordsView(TableRecords& t) : t(t) {}
    ReqPolicyTableStruct* requestPolicy(const std::string& n) override { return t.requestPolicy(n); }
    RespPolicyTableStruct* responsePolicy(const std::string& n) override { return t.responsePolicy(n); }
    ReqTransformTableStruct* requestTransform(const std::string& n) override { return t.requestTransform(n); }
    RespTransformTableStruct* responseTransform(const std::string& n) override { return t.responseTransform(n); }
    const ObjectRuleTableStruct* objectRule(const std::string& n) override { return t.objectRule(n); }
    const CookiePersistenceTableStruct* cookieProfile(const std::string& n) override { return t.cookieProfile(n); }
    TableRecords& t;
  };

  ose::test::TempDir root_;
  // To be set before asCorral(), which reads it once when it starts the compiler.
  bool throughEntry_ = false;
  BabelProcessOptions options_;
  TableRecords records_;
  VirtServiceTableStruct vs_;
  ose::PROCESS corral_ = 0, babel_ = 0;
  uint32_t layerHandle_ = 0;
  std::vector<Ask> pendingAsks_;
  std::vector<Chunk> chunks_;
  // These three shape each chunk request. A test that changes one puts it back before it expects
  // ordinary answers from the same slice.
  ose::OSBUFSIZE chunkSize_ = BabelChunk::kSize;
  ose::SIGSELECT chunkNumber_ = kBabelChunkRequest;
  uint32_t chunkSubscriber_ = kVSwitch;
  int compileAnswers_ = 0;
  std::vector<int> compileAnswersBeforeChunk_;
};

using BabelProcess = BabelProcessTest;
using BabelChunks = BabelProcessTest;

// The decisions of a program over messages, in the engine's model.
std::vector<std::string> decisions(const std::string& program, const std::vector<std::string>& messages) {
  return zorm::test::decisions(ZORM_POLICY_MODEL, program, messages);
}

// Chosen to tell the two policies of the example apart: GET alone, neither, the image path alone,
// both at once, and a path that resembles "/images/" without matching it.
const std::vector<std::string> kRequests = {
    "method GET uri /",      "method POST uri /", "method POST uri /images/a.png", "method GET uri /images/a.png",
    "method PUT uri /img/x",
};

TEST_F(BabelProcess, AServiceCompilesIntoThreeProgramsTheSliceFetchesInChunks) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    const std::string source = read(Babel::path(kVSwitch, "web.zs"));
    EXPECT_NE(source.find("pragma program \"vs12\";\npragma host \"www.example.com\";\npragma port 80;\n"),
              std::string::npos)
        << source;
    // Index 12 is 0x000C in the upper half, and the class of a service's first generation is 2 in
    // bits 8-11, which gives 0x000C0200.
    const uint32_t base = babel_baseHandle(12, false, 0);
    EXPECT_EQ(base, 0x000C0200u);
    EXPECT_EQ(vs.faultBits, 0);
    EXPECT_EQ(vs.policyAddr.bytes[0], 0);
    EXPECT_EQ(vs.policyAddr.bytes[1], 0);
    // The programs take base + 4 to base + 6, here 0x000C0204 to 0x000C0206, each with a file of
    // its own. The length in the record is the file's size, which the slice relies on to know how
    // much to fetch.
    for (uint32_t space = 0; space < 3; ++space) {
      EXPECT_EQ(vs.policyAddr.handle(space), base + 4 + space);
      ose::Stat st{};
      ASSERT_EQ(ose::stat(program_path(base + 4 + space).c_str(), &st), 0);
      EXPECT_EQ(vs.policyAddr.length(space), st.size);
    }
    // The fourth address space of a service stays without a program.
    EXPECT_EQ(vs.policyAddr.handle(3), BabelPolicyAddrSpace::kNoProgram);

    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    const std::string policy = fetchProgram(slice, vs.policyAddr.handle(1), vs.policyAddr.length(1));
    EXPECT_EQ(policy, read(program_path(base + 5)));
    // The fourth request is the one where both predicates hold, and the first policy of the list
    // wins it.
    EXPECT_EQ(decisions(policy, kRequests), (std::vector<std::string>{"fpID 1", "none", "fpID 2", "fpID 1", "none"}));
    const std::string transform = fetchProgram(slice, vs.policyAddr.handle(2), vs.policyAddr.length(2));
    EXPECT_EQ(decisions(transform, {"method GET uri /"}),
              std::vector<std::string>{"hiCH EoH X-Forwarded-Proto: https"});
    EXPECT_EQ(fetchProgram(slice, vs.policyAddr.handle(0), vs.policyAddr.length(0)), "return [GPP 0]\n");
  });
}

TEST_F(BabelProcess, AGroupCompilesItsResponseProgram) {
  asCorral([&] {
    ServiceGroupTableStruct group = redirectGroup(4);
    ASSERT_EQ(compile(group), kBabelCompileSgDone);
    EXPECT_EQ(group.faultBits, 0);
    const uint32_t base = babel_baseHandle(4, true, 0);
    // Index 4 with class 4, a group's first generation: 0x00040400.
    EXPECT_EQ(base, 0x00040400u);
    EXPECT_EQ(group.policyAddr.handle(1), base + 5);
    const std::string program = read(program_path(base + 5));
    // The 5 is the index of the response policy, not the group's 4.
    EXPECT_EQ(decisions(program, {"method GET uri / status 302", "method GET uri / status 200"}),
              (std::vector<std::string>{"fpID 5", "none"}));
  });
}

TEST_F(BabelProcess, AFailingPredicateMarksItsPolicyAndServesNoProgram) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    // A string field compared with a number: the full compile's error.
    records_.rule("images", "URI == 5");
    // A refused program is still answered as done. The outcome lies in the fault bits and in the
    // marks on the records.
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.faultBits, 0x02);
    // The compiler's error is traced from its line in the source back to the rule that gave the
    // line, so the sound policy and the transform stay unmarked.
    EXPECT_EQ(records_.qps["byPath"].compileState, kCompileRejected);
    EXPECT_EQ(records_.qps["byMethod"].compileState, 0);
    EXPECT_EQ(records_.qts["proto"].compileState, 0);
    // One faulty rule withdraws the whole set of programs: the service is not served with its
    // remaining policies.
    for (uint32_t space = 0; space < 4; ++space)
      EXPECT_EQ(vs.policyAddr.handle(space), BabelPolicyAddrSpace::kNoProgram);
    const uint32_t base = babel_baseHandle(12, false, 0);
    for (uint32_t kind = 4; kind <= 6; ++kind) EXPECT_FALSE(exists(program_path(base + kind))) << kind;

    // A predicate that would close its choice never reaches the source.
    records_.qps["byPath"].compileState = 0;
    // Fault bits and mark are cleared by hand, so that the checks below speak for this compile and
    // not for the last.
    vs.faultBits = 0;
    // Copied as text into a choice, this would end the block early and open a second one,
    // forwarding to 9 under a condition of its own.
    records_.rule("images", "true { forward 9; } case true");
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.faultBits, 0x02);
    EXPECT_EQ(records_.qps["byPath"].compileState, kCompileRejected);
    EXPECT_EQ(records_.qps["byMethod"].compileState, 0);
    EXPECT_EQ(read(Babel::path(kVSwitch, "web.zs")).find("forward 9"), std::string::npos);

    // The first error in a transform's lines marks that transform alone.
    records_.qps["byPath"].compileState = 0;
    vs.faultBits = 0;
    records_.rule("images", "URI matches \"/images/*\"");
    records_.rule("all", "URI == 5");
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.faultBits, 0x02);
    EXPECT_EQ(records_.qts["proto"].compileState, kCompileRejected);
    EXPECT_EQ(records_.qps["byMethod"].compileState, 0);
    EXPECT_EQ(records_.qps["byPath"].compileState, 0);
    EXPECT_EQ(vs.policyAddr.handle(2), BabelPolicyAddrSpace::kNoProgram);
    // Nothing of the refused compile is served.
    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    // Asks for the transform program in both generations, as the refused compile could have left
    // it in either.
    const std::vector<Chunk> got =
        fetch(slice, {{babel_baseHandle(12, false, 0) + 6, 0, 16}, {babel_baseHandle(12, false, 1) + 6, 0, 16}});
    // An announced slice gets an answer for an unknown handle, where an unannounced one gets none.
    ASSERT_EQ(got.size(), 2u);
    for (const Chunk& c : got) EXPECT_EQ(c.status, BabelChunk::kUnknownHandle);
  });
}

TEST_F(BabelProcess, HostileNamesStayInsideTheDirectory) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    // Each dot and slash becomes one "_": the six characters of "../../" give six, and the slash
    // before "boot" one more.
    vs.name = "../../ftl0/boot";
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.faultBits, 0);
    EXPECT_TRUE(exists(Babel::path(kVSwitch, "______ftl0_boot.zs")));
    EXPECT_FALSE(exists("/ftl0/boot.zs"));
    EXPECT_FALSE(exists("/ftl0/boot.err"));
  });
}

TEST_F(BabelProcess, AHandleThatNamesNothingIsAnsweredWithoutACompile) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    const uint32_t handle = babel_issueHandle(BabelObject::kVirtualService, &vs);
    // The handle was genuine until this call, so the request carries a stale one and not a made-up
    // number.
    babel_releaseHandle(handle);
    sendCompile(kBabelCompileVs, handle);
    EXPECT_EQ(answer(kBabelCompileVsDone), kBabelCompileVsDone);
    // A group's handle in a service's request names nothing either.
    sendCompile(kBabelCompileSg, babel_issueHandle(BabelObject::kVirtualService, &vs));
    EXPECT_EQ(answer(kBabelCompileSgDone), kBabelCompileSgDone);
    // The source file would be the first trace of a compile, so its absence shows that neither
    // request started one.
    EXPECT_FALSE(exists(Babel::path(kVSwitch, "web.zs")));
  });
}

TEST_F(BabelProcess, LintsAnswerTheCompilersTextAndTheDependencies) {
  asCorral([&] {
    write(Babel::path(kVSwitch, "config.h"),
          std::string(kConfig) +
              "namespace user;\nheader :user:Host text \"Host\";\nparse :user:re \"(.*)\";\n"
              "field :user:hostName from Host extract 1 parse re type string;\n"
              "split :user:parts from Host at \".\";\n");
    write(Babel::path(kVSwitch, "pendingConfig.h"), std::string(kConfig) + "header PENDING;\n");
    std::string error;
    BabelDependencies deps;
    // The predicate uses bare names; the dependencies come back scoped, "hostName" as
    // "user:hostName", sorted into fields and lists.
    EXPECT_TRUE(Babel::lint("hostName == \"a\" and parts has \"a\" == \"b\"", false, error, deps, kVSwitch)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(deps.parsedVariables, std::vector<std::string>{"user:hostName"});
    EXPECT_EQ(deps.parsedLists, std::vector<std::string>{"user:parts"});
    EXPECT_TRUE(deps.derivedVariables.empty());

    EXPECT_FALSE(Babel::lint("METHOD ==", false, error, deps, kVSwitch));
    // "METHOD ==" has nine characters, so the missing operand is reported at column 10, in the
    // predicate's own coordinates and not those of the source built around it.
    EXPECT_EQ(error.rfind("1:10: ERROR: syntax error", 0), 0u) << error;
    // The refused lint also clears the list the previous one had filled.
    EXPECT_TRUE(deps.parsedVariables.empty());

    const std::string longName(500, 'n');
    EXPECT_FALSE(Babel::lint(longName + " present", false, error, deps, kVSwitch));
    // The message would be 39 characters of text and the 500 of the name, 539 in all, and is cut
    // to 512.
    EXPECT_EQ(error.size(), 512u);
    EXPECT_EQ(error.rfind("1:1: ERROR: identifier is not defined: nnn", 0), 0u) << error;

    // The same predicate passes or fails by the flag alone, which selects the file of definitions
    // the lint includes.
    EXPECT_TRUE(Babel::lint("PENDING present", true, error, deps, kVSwitch)) << error;
    EXPECT_FALSE(Babel::lint("PENDING present", false, error, deps, kVSwitch));
    EXPECT_NE(error.find("PENDING"), std::string::npos) << error;
  });
}

// A definition whose name is longer than a dependency may be: the lint is
// answered and the predicate refused, and the next lint is answered as
// before.
TEST_F(BabelProcess, ADependencyNameTooLongRefusesThePredicate) {
  asCorral([&] {
    // With "user:" in front the scoped name has 508 characters.
    const std::string name(503, 'd');
    write(Babel::path(kVSwitch, "config.h"), std::string(kConfig) +
                                                 "namespace user;\nheader :user:Host text \"Host\";\n"
                                                 "parse :user:re \"(.*)\";\nfield :user:" +
                                                 name + " from Host extract 1 parse re type string;\n");
    std::string error;
    BabelDependencies deps;
    EXPECT_FALSE(Babel::lint(name + " present", false, error, deps, kVSwitch));
    EXPECT_EQ(error, "PolicyCompiler dependency file parsedVariable.dep unreadable\n");
    EXPECT_TRUE(deps.parsedVariables.empty());
    // The file holds the name whole, so the refusal comes from reading it back and not from a name
    // cut short on the way out.
    EXPECT_EQ(read(Babel::path(kVSwitch, "parsedVariable.dep")), "user:" + name + "\n");
    EXPECT_TRUE(Babel::lint("METHOD == \"GET\"", false, error, deps, kVSwitch)) << error;
  });
}

TEST_F(BabelProcess, BadInputIsAnsweredOrRefused) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    // No definitions: the include fails, the service is refused.
    ose::unlink(Babel::path(kVSwitch, "config.h").c_str());
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.faultBits, 0x02);
    EXPECT_EQ(vs.policyAddr.handle(1), BabelPolicyAddrSpace::kNoProgram);
    // Half written: a statement cut short.
    vs.faultBits = 0;
    write(Babel::path(kVSwitch, "config.h"), "header METHOD; header URI; header COO");
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.faultBits, 0x02);
    // 10,000 requests queued at once, each answered in turn.
    constexpr int kQueued = 10000;
    // A released handle keeps each of the queued requests from costing a compile while it still
    // has to be answered.
    const uint32_t gone = babel_issueHandle(BabelObject::kVirtualService, &vs);
    babel_releaseHandle(gone);
    // All requests are sent before the first answer is taken, so they pile up in the compiler's
    // queue.
    for (int i = 0; i < kQueued; ++i) sendCompile(kBabelCompileVs, gone);
    int answered = 0;
    while (answer(kBabelCompileVsDone, 1000) == kBabelCompileVsDone) ++answered;
    // The loop ends after a second without an answer, so both a lost answer and one too many would
    // show in the count.
    EXPECT_EQ(answered, kQueued);
  });
}

TEST_F(BabelProcess, InstalledNoticesRemoveThePreviousGeneration) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    // A service's programs alternate between these two sets of files, so that a new set can be
    // written while the slices still run the other.
    const uint32_t first = babel_baseHandle(12, false, 0), second = babel_baseHandle(12, false, 1);
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.policyAddr.handle(1), first + 5);
    // Tells the compiler that the slices now hold the first generation; from here on a recompile
    // must leave those files alone.
    sendInstalled(kBabelVsInstalled, 12);
    // While the slices hold the first, a recompile goes to the other
    // generation, as often as it comes.
    const std::string firstPolicy = read(program_path(first + 5));
    records_.rule("get", "METHOD == \"POST\"");
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.policyAddr.handle(1), second + 5);
    // A recompile without a notice in between overwrites the second generation again, since no
    // slice has been reported to hold it.
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.policyAddr.handle(1), second + 5);
    EXPECT_EQ(read(program_path(first + 5)), firstPolicy);
    EXPECT_NE(read(program_path(second + 5)), firstPolicy);
    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    // The generation in use can still be fetched after two recompiles.
    EXPECT_EQ(fetchProgram(slice, first + 5, uint32_t(firstPolicy.size())), firstPolicy);

    sendInstalled(kBabelVsInstalled, 12);
    // A group's compile after the notice: the notice was taken before it.
    ServiceGroupTableStruct marker;
    marker.index = 9;
    marker.name = "g";
    ASSERT_EQ(compile(marker), kBabelCompileSgDone);
    EXPECT_FALSE(exists(program_path(first + 5)));
    EXPECT_TRUE(exists(program_path(second + 5)));
    // And back: the next generation is the first again.
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_EQ(vs.policyAddr.handle(1), first + 5);
    sendInstalled(kBabelVsInstalled, 12);
    ASSERT_EQ(compile(marker), kBabelCompileSgDone);
    EXPECT_FALSE(exists(program_path(second + 5)));
    EXPECT_TRUE(exists(program_path(first + 5)));
  });
}

TEST_F(BabelProcess, AGroupsInstalledNoticeRemovesItsPreviousGenerationAlone) {
  asCorral([&] {
    ServiceGroupTableStruct group = redirectGroup(12);
    // Service and group share the index, so their handles differ in the class bits alone:
    // 0x000C0200 against 0x000C0400 for the first generation.
    VirtServiceTableStruct& vs = exampleService();  // index 12 too
    const uint32_t first = babel_baseHandle(12, true, 0), second = babel_baseHandle(12, true, 1);
    ASSERT_EQ(compile(group), kBabelCompileSgDone);
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    sendInstalled(kBabelSgInstalled, 12);
    ASSERT_EQ(compile(group), kBabelCompileSgDone);
    EXPECT_EQ(group.policyAddr.handle(1), second + 5);
    // The service's notice of the same index leaves the group's programs.
    sendInstalled(kBabelVsInstalled, 12);
    // Here the service's compile is also the marker: its answer shows that the notice before it
    // was taken.
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_TRUE(exists(program_path(first + 5)));
    EXPECT_TRUE(exists(program_path(second + 5)));
    sendInstalled(kBabelSgInstalled, 12);
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    EXPECT_FALSE(exists(program_path(first + 5)));
    EXPECT_TRUE(exists(program_path(second + 5)));
  });
}

TEST_F(BabelProcess, ARestartedProcessServesTheFilesAndKeepsTheirGeneration) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    const uint32_t first = babel_baseHandle(12, false, 0);
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    const std::string policy = read(program_path(first + 5));
    // The new process begins with nothing but the files in the directory, and has to learn from
    // them which generation the slices may hold.
    ose::kill_proc(babel_);
    // `babel_` must be replaced, because requests are sent to it and answers are accepted from it
    // alone.
    babel_ = ose::test::spawn("babel.7", 20, [&] { babel_serve(options_); });
    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    EXPECT_EQ(fetchProgram(slice, first + 5, uint32_t(policy.size())), policy);
    // The programs the slices may hold stay while a recompile runs.
    records_.rule("get", "METHOD == \"POST\"");
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    const uint32_t second = babel_baseHandle(12, false, 1);
    EXPECT_EQ(vs.policyAddr.handle(1), second + 5);
    EXPECT_EQ(read(program_path(first + 5)), policy);
    // Once the slices hold the new ones, the earlier process's go.
    sendInstalled(kBabelVsInstalled, 12);
    ServiceGroupTableStruct marker;
    marker.index = 9;
    marker.name = "g";
    ASSERT_EQ(compile(marker), kBabelCompileSgDone);
    for (uint32_t kind = 4; kind <= 6; ++kind) {
      EXPECT_FALSE(exists(program_path(first + kind))) << kind;
      EXPECT_TRUE(exists(program_path(second + kind))) << kind;
    }
  });
}

// The compiler's events are debug events of its process: a compile writes
// no line to the module's standard error.
TEST_F(BabelProcess, ACompileWritesNothingToStandardError) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    ::testing::internal::CaptureStderr();
    const ose::SIGSELECT answered = compile(vs);
    // The capture ends before the first assertion, which could otherwise leave the body with
    // standard error still captured.
    const std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(answered, kBabelCompileVsDone);
    EXPECT_EQ(written.find("zorm:"), std::string::npos) << written;
  });
}

TEST_F(BabelProcess, RequestsAreTakenOnlyFromTheirSenders) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    // A stranger's compile is freed unanswered.
    int strangerAnswers = -1;
    ose::SEMAPHORE* done = ose::create_sem(0);
    ose::test::spawn("stranger", 15, [&] {
      sendCompile(kBabelCompileVs, babel_issueHandle(BabelObject::kVirtualService, &vs), babel_);
      const ose::SIGSELECT any[] = {0};
      // Two seconds without a signal of any kind count as no answer.
      ose::SIGNAL* got = ose::receive_w_tmo(2000, any);
      strangerAnswers = got ? 1 : 0;
      if (got) ose::free_buf(&got);
      ose::signal_sem(done);
      ose::receive(any);
    });
    ose::wait_sem(done);
    EXPECT_EQ(strangerAnswers, 0);
    EXPECT_FALSE(exists(Babel::path(kVSwitch, "web.zs")));
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);

    // A stranger's lint is freed unanswered, and its installed notice
    // removes nothing.
    const uint32_t first = babel_baseHandle(12, false, 0);
    // Sets up a generation worth protecting: the first is installed, the recompile lies in the
    // second, and a notice that was accepted now would delete the first.
    sendInstalled(kBabelVsInstalled, 12);
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    ose::test::spawn("stranger2", 15, [&] {
      std::string error;
      BabelDependencies deps;
      strangerAnswers = Babel::lint("METHOD == \"GET\"", false, error, deps, kVSwitch) ? 1 : 0;
      sendInstalled(kBabelVsInstalled, 12);
      ose::signal_sem(done);
      const ose::SIGSELECT any[] = {0};
      ose::receive(any);
    });
    ose::wait_sem(done);
    EXPECT_EQ(strangerAnswers, 0);
    EXPECT_EQ(answer(kBabelLintDone, 2000), 0u) << "nor is corral answered in its place";
    // A group's compile, which leaves the service's generations, after the
    // notice.
    ServiceGroupTableStruct marker;
    marker.index = 9;
    marker.name = "g";
    ASSERT_EQ(compile(marker), kBabelCompileSgDone);
    EXPECT_TRUE(exists(program_path(first + 5))) << "the slices' generation stays";

    // Chunks only from a slice that announced itself as the process of its
    // slot, and only for this vSwitch.
    const uint32_t handle = vs.policyAddr.handle(1);
    // The right kind of name, but no announcement.
    EXPECT_TRUE(fetch(startSlice("RD.7.4", 4, false), {{handle, 0, 16}}).empty());
    // Announces slot 3 from a process that does not bear the slot's name.
    EXPECT_TRUE(fetch(startSlice("impostor", kSlot, true), {{handle, 0, 16}}).empty());
    EXPECT_TRUE(fetch(startSlice("RD.7.3", kSlot, true, 0), {{handle, 0, 16}}).empty()) << "the slot's name elsewhere";
    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    // The slice is known by now, so the subscriber number alone decides that this request is
    // dropped.
    chunkSubscriber_ = 8;
    EXPECT_TRUE(fetch(slice, {{handle, 0, 16}}).empty());
    chunkSubscriber_ = kVSwitch;
    EXPECT_EQ(fetch(slice, {{handle, 0, 16}}).size(), 1u);
    // A slice that ended is forgotten: its successor announces itself.
    ose::kill_proc(slice);
    // The successor has its predecessor's name and card but has not announced itself, so it does
    // not inherit the place.
    EXPECT_TRUE(fetch(startSlice("RD.7.3", kSlot, false), {{handle, 0, 16}}).empty());
  });
}

// The module's entry: the vSwitch from the start's environment, the
// compilations under the module's semaphore.
TEST_F(BabelProcess, TheModuleEntryServesItsVSwitch) {
  throughEntry_ = true;
  asCorral([&] {
    std::string error;
    BabelDependencies deps;
    EXPECT_TRUE(Babel::lint("METHOD == \"GET\"", false, error, deps, kVSwitch)) << error;
    EXPECT_FALSE(Babel::lint("METHOD == 1", false, error, deps, kVSwitch));
    EXPECT_NE(error.find("ERROR"), std::string::npos) << error;
    // The entry has set the module's semaphore; asCorral() takes it back once the compiler is
    // killed.
    EXPECT_NE(zorm::CompilationSemaphore(), nullptr);
  });
}

TEST_F(BabelChunks, ChunksAsTheSliceAsks) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    // A policy long enough for more than two chunks.
    records_.rule("images", "URI matches \"/images/" + std::string(400, 'x') + "*\"");
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    const uint32_t handle = vs.policyAddr.handle(1), length = vs.policyAddr.length(1);
    ASSERT_GT(length, 512u);
    const std::string program = read(program_path(handle));
    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    // The start of the last chunk: a length of 1100 gives 1100 / 512 = 2, so 1024, and leaves 76
    // bytes of the 512 asked for.
    const uint32_t last = length / 512 * 512;
    const struct {
      const char* what;
      Ask ask;
      uint32_t status;
      std::string data;
    } cases[] = {
        {"the first chunk", {handle, 0, 512}, BabelChunk::kRead, program.substr(0, 512)},
        {"a chunk of less", {handle, 3, 7}, BabelChunk::kRead, program.substr(3, 7)},
        {"the last chunk, partial", {handle, last, 512}, BabelChunk::kShort, program.substr(last)},
        {"past the end", {handle, length + 10, 16}, BabelChunk::kShort, ""},
        {"an unknown handle", {0x00FF0205, 0, 512}, BabelChunk::kUnknownHandle, ""},
        {"too long for the data area", {handle, 0, 513}, BabelChunk::kTooLong, ""},
    };
    std::vector<Ask> asks;
    for (const auto& c : cases) asks.push_back(c.ask);
    const std::vector<Chunk> got = fetch(slice, asks);
    // Each of these requests is answered, the failing ones too; their status tells them apart.
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, cases[i].status) << cases[i].what;
      // Whatever the program does not fill must be zero up to 512 bytes, so no bytes of an earlier
      // signal reach the slice.
      EXPECT_EQ(got[i].data, cases[i].data + std::string(512 - cases[i].data.size(), '\0')) << cases[i].what;
      EXPECT_EQ(got[i].address, 0xC0DE0000 + cases[i].ask.offset) << cases[i].what;
    }
    // A request shorter than its layout is freed unanswered.
    chunkSize_ = BabelChunk::kSize - 1;
    EXPECT_TRUE(fetch(slice, {{handle, 0, 16}}).empty());
    chunkSize_ = BabelChunk::kSize;
    chunkNumber_ = kBabelChunkResponse;
    EXPECT_EQ(fetch(slice, {{handle, 0, 16}}).size(), 1u);
  });
}

TEST_F(BabelChunks, AChunkGoesAheadOfQueuedCompiles) {
  asCorral([&] {
    VirtServiceTableStruct& vs = exampleService();
    ASSERT_EQ(compile(vs), kBabelCompileVsDone);
    const uint32_t handle = vs.policyAddr.handle(1);
    const ose::PROCESS slice = startSlice("RD.7.3", kSlot, true);
    // Proves that the slice is accepted before the queue is built, so that the order of the
    // answers is all that is left to test.
    ASSERT_EQ(fetch(slice, {{handle, 0, 16}}).size(), 1u);
    // Three compiles queued, then a chunk asked; the compiler runs only
    // once both wait.
    ServiceGroupTableStruct groups[3];
    // The order comes from the priorities, where a lower number runs first: the slice at 15 and
    // this process at 16 both go ahead of the compiler at 20, so their requests wait together when
    // it runs.
    for (int i = 0; i < 3; ++i) {
      groups[i].index = uint16_t(20 + i);
      groups[i].name = "g" + std::to_string(i);
      sendCompile(kBabelCompileSg, babel_issueHandle(BabelObject::kServiceGroup, &groups[i]));
    }
    pendingAsks_ = {{handle, 0, 16}};
    // Drops the entry that the first fetch left.
    compileAnswersBeforeChunk_.clear();
    // Sent directly, because fetch() would wait for the slice here and the compile answers could
    // not be counted meanwhile.
    ose::test::send_new(kFetch, slice, 8);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(answer(kBabelCompileSgDone), kBabelCompileSgDone);
      ++compileAnswers_;
    }
    const ose::SIGSELECT done[] = {1, kFetched};
    ose::SIGNAL* sig = ose::receive_from(60000, done, slice);
    ASSERT_NE(sig, nullptr);
    ose::free_buf(&sig);
    // One chunk, taken while no compile answer had been counted, although the three compiles were
    // queued before it.
    EXPECT_EQ(compileAnswersBeforeChunk_, std::vector<int>{0});
  });
}

}  // namespace
}  // namespace strata::babel
