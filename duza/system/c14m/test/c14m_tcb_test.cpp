// The TCB template manager and its row managers on a recording provider VI:
// requests and releases as the forwarding processes send them, the answers,
// the events, the writes of an installation and of a reset, the scrub.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/c14mgr_c14status.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "hw/api/c14_commands.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace duza::c14m {
namespace {

using duza::test::C14ViDouble;
using duza::test::word_at;
using test::C14mWorld;

constexpr uint32_t kOffset = 0xFF000;
constexpr Address kBase = 0x300FF00000;

// An answer the pool sent to the test: 0x835's words 2 to 6.
struct Reply {
  uint32_t status, tag, handle, sessionId, key;
  bool operator==(const Reply&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << "{status " << r.status << ", tag " << r.tag << ", handle " << r.handle << ", sid 0x" << std::hex
             << r.sessionId << std::dec << ", key " << r.key << "}";
}

// A pool of `count` templates on a recording provider VI, its owner's
// vSwitches provisioned as the test makes them; the VIs the test opens
// belong to the test process. Big tables stay on the heap.
struct Pool {
  explicit Pool(uint32_t count) {
    saved.assign(C14ViProv::s_vis, C14ViProv::s_vis + C14ViProv::kVis);
    mgr->init(bm.get(), vi.get());
    mgr->phaseTransition(C14MGR_PRE_PHASE_1);
    mgr->setNoProvisioned(count, kBase, kOffset);
  }
  ~Pool() {
    mgr.reset();
    std::copy(saved.begin(), saved.end(), C14ViProv::s_vis);
  }
  // VI `vinum` of vSwitch `vSwitch`, owned by `owner` (the test unless
  // named); the vSwitch provisioned with its row manager.
  void open(uint32_t vinum, uint8_t vSwitch, ose::PROCESS owner = ose::current_process()) {
    C14ViPVi& entry = C14ViProv::s_vis[vinum];
    entry = {};
    entry.open = true;
    entry.subscriber = vSwitch;
    entry.owner = owner;
    bm->setSubProvisioned(vSwitch, true);
    mgr->subCreate(vSwitch);
  }
  // A request or release as the dispatcher hands it over: sent by the test.
  static ose::SIGNAL* signal(ose::SIGSELECT number, const std::array<uint32_t, 4>& words,
                             ose::OSBUFSIZE size = kTcbTemplateRequestBytes) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    for (uint32_t i = 0; i < 4 && 8 + 4 * i <= size; ++i) ose::put32(sig, 4 + 4 * i, words[i]);
    ose::send(&sig, ose::current_process());
    return ose::receive(ose::test::Sel{number});
  }
  void request(uint32_t vinum, uint32_t key = 0, uint32_t tag = 2) {
    ose::SIGNAL* sig = signal(kTcbTemplateAlloc, {1, tag, vinum, key});
    mgr->alloc_(sig);
    ose::free_buf(&sig);
  }
  void release(uint32_t handle, uint32_t vinum) {
    ose::SIGNAL* sig = signal(kTcbTemplateFree, {1, 2, handle, vinum});
    mgr->free_(sig);
    ose::free_buf(&sig);
  }
  // The TTE answers the next `count` commands (all outstanding when 0),
  // the answer to command n carrying data words data(n, 0..7).
  void answer(uint32_t count = 0, const std::function<uint32_t(uint32_t, uint32_t)>& data = {}) {
    if (count == 0) count = uint32_t(vi->commands.size()) - answered;
    for (uint32_t i = 0; i < count; ++i, ++answered) {
      const C14ViDouble::Command& cmd = vi->commands[answered];
      std::vector<uint8_t> bytes(C14RespWrap::kMsgOffset + 44, 0);
      for (uint32_t w = 0; w < 8 && data; ++w)
        ose::put32(bytes.data(), C14RespWrap::kMsgOffset + 12 + 4 * w, data(answered, w));
      vi->queueResponse(bytes, cmd.callback, cmd.user, nullptr);
      ASSERT_TRUE(vi->respCall());
    }
  }
  // Requests answered through the TTE: the replies in order.
  std::vector<Reply> grant(uint32_t vinum, uint32_t times, uint32_t key = 0) {
    std::vector<Reply> replies;
    for (uint32_t i = 0; i < times; ++i) {
      request(vinum, key);
      answer();
      replies.push_back(reply());
    }
    return replies;
  }
  // The next 0x835 to the test; all ones when none came within a second.
  static Reply reply(ose::OSTIME wait = 1000) {
    ose::SIGNAL* sig = ose::receive_w_tmo(wait, ose::test::Sel{kTcbTemplateAllocReply});
    if (sig == nullptr) return {~0u, ~0u, ~0u, ~0u, ~0u};
    EXPECT_EQ(ose::sigsize(&sig), kTcbTemplateReplyBytes);
    EXPECT_EQ(ose::get32(sig, 4), 1u);
    const Reply r{ose::get32(sig, 8), ose::get32(sig, 12), ose::get32(sig, 16), ose::get32(sig, 20),
                  ose::get32(sig, 24)};
    ose::free_buf(&sig);
    return r;
  }
  static bool noReply() { return reply(30).status == ~0u; }
  static Reply granted(uint32_t handle, uint32_t key = 0, uint32_t tag = 2) {
    return {VIPROVIDER_SUCCESS, tag, handle, kOffset + handle, key};
  }
  static Reply refused(uint32_t status, uint32_t tag = 2) { return {status, tag, TcbMgr::kNoTemplate, 0, 0}; }

  std::unique_ptr<BmTable> bm = std::make_unique<BmTable>();
  std::unique_ptr<TcbMgr> mgr = std::make_unique<TcbMgr>();
  std::unique_ptr<C14ViDouble> vi = std::make_unique<C14ViDouble>();
  std::vector<C14ViPVi> saved;
  uint32_t answered = 0;
};

bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A full pool answers by the vSwitch's use against its minimum, and before
// the maximum is looked at; the maximum refuses at aMax (0 sets none).
TEST(TcbMgr, RequestsAreRefusedByThePoolAndTheVSwitchsShares) {
  struct Case {
    const char* name;
    uint32_t templates, gMin, aMax, granted;
    uint32_t status;
    std::vector<std::string> events;  // their beginnings
  };
  const std::string exhausted = "template resource allocation request, resource exhausted, vSwitch=1, allocated=1";
  const Case cases[] = {
      {"exhausted below gMin",
       1,
       2,
       0,
       1,
       VIPROVIDER_BELOW_GMIN_EXHAUSTED,
       {exhausted + ", requested=1, configured=0",
        "Internal application error detected - TcbMgr::Alloc: template resources exhausted prior to servicing "
        "request with < gMin used. ("}},
      {"exhausted at gMin", 1, 1, 0, 1, VIPROVIDER_EXHAUSTED, {exhausted}},
      {"exhaustion before the maximum", 1, 0, 1, 1, VIPROVIDER_EXHAUSTED, {exhausted}},
      {"aMax 3: the fourth",
       8,
       0,
       3,
       3,
       VIPROVIDER_ALLOWED_MAX,
       {"template resource allocation request, allowable max exceeded, vSwitch=1, allocated=3, requested=1, "
        "configured=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      Pool pool(c.templates);
      pool.open(5, 1);
      pool.mgr->setSubShares(1, c.gMin, c.aMax);
      for (uint32_t h = 0; h < c.granted; ++h) EXPECT_EQ(pool.grant(5, 1)[0], Pool::granted(h));
      pool.request(5, 0, 9);
      EXPECT_EQ(Pool::reply(), Pool::refused(c.status, 9));
      const std::vector<std::string> texts = world.quiet_texts();
      ASSERT_EQ(texts.size(), c.events.size());
      for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(starts(texts[i], c.events[i])) << texts[i];
      EXPECT_EQ(pool.mgr->getSubInUse(1), c.granted);
      EXPECT_EQ(pool.vi->commands.size(), 32u * c.granted) << "a refusal writes nothing";
    });
  }
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(8);
    pool.open(5, 1);
    pool.mgr->setSubShares(1, 0, 0);
    const std::vector<Reply> replies = pool.grant(5, 8);
    EXPECT_EQ(replies.back(), Pool::granted(7)) << "aMax 0 sets no limit";
    EXPECT_EQ(pool.mgr->getSubPeakTcbsInUse(1), 8u);
    EXPECT_EQ(pool.mgr->peakInUse(), 8u);
  });
}

// A vSwitch not provisioned here, and a VI outside the table, closed or
// not the sender's: status 6 to the sender, nothing taken.
TEST(TcbMgr, RequestsOfNoVSwitchOfTheSenderGetStatus6) {
  C14mWorld::run({}, [](C14mWorld& world) {
    Pool pool(4);
    pool.open(5, 1);
    pool.bm->setSubProvisioned(1, false);
    pool.request(5, 0, 7);
    EXPECT_EQ(Pool::reply(), Pool::refused(VIPROVIDER_NOT_PROVISIONED, 7));
    const std::vector<std::string> texts = world.quiet_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(starts(texts[0], "Internal application error detected - TcbMgr::Alloc: Sub not configured. ("))
        << texts[0];

    pool.open(6, 2, world.card());  // another process's VI
    C14ViProv::s_vis[8] = {};       // closed
    pool.open(9, 2);
    C14ViProv::s_vis[9].shutDown = true;
    for (uint32_t vinum : {6u, 8u, 9u, 256u, 0xFFFFFFFFu}) {
      pool.request(vinum, 0, 3);
      EXPECT_EQ(Pool::reply(), Pool::refused(VIPROVIDER_NOT_PROVISIONED, 3)) << "VI " << vinum;
    }
    EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{});
    EXPECT_EQ(pool.mgr->noFree(), 4u);
    EXPECT_TRUE(pool.vi->commands.empty());

    ose::SIGNAL* shortOne = Pool::signal(kTcbTemplateAlloc, {1, 2, 5, 0}, 16);
    pool.mgr->alloc_(shortOne);
    ose::free_buf(&shortOne);
    EXPECT_TRUE(Pool::noReply()) << "a request shorter than its layout is dropped";
    EXPECT_EQ(pool.mgr->noFree(), 4u);
  });
}

// Releases refused: each its event, no answer, the template as it was.
TEST(TcbMgr, RefusedReleasesChangeNothing) {
  struct Case {
    const char* name;
    uint32_t handle, vinum;
    const char* text;
  };
  const Case cases[] = {
      {"handle 4096", 4096, 5, "TcbMgr::Free: Handle to template given by app is out of range."},
      {"a free template", 2, 5, "TcbMgr::Free: Template is not associated with vswitch"},
      {"above the provisioned", 7, 5, "TcbMgr::Free: Template is not associated with vswitch"},
      {"another VI's template", 0, 6, "TcbMgr::Free: Template is not associated with vswitch"},
      {"a template still installing", 1, 5, "TcbMgr::Free: Template is not in allocated state when free received."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      Pool pool(4);
      pool.open(5, 1);
      pool.open(6, 1);
      EXPECT_EQ(pool.grant(5, 1)[0], Pool::granted(0));
      pool.request(5);  // template 1 stays installing
      pool.release(c.handle, c.vinum);
      const std::vector<std::string> texts = world.quiet_texts();
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_TRUE(starts(texts[0], std::string("Internal application error detected - ") + c.text)) << texts[0];
      EXPECT_TRUE(Pool::noReply());
      EXPECT_EQ(pool.mgr->entry(0).state, TcbMgr::kAllocated);
      EXPECT_EQ(pool.mgr->entry(1).state, TcbMgr::kInstalling);
      EXPECT_EQ(pool.mgr->noFree(), 2u);
      EXPECT_EQ(pool.mgr->getSubInUse(1), 2u);
      EXPECT_EQ(pool.vi->commands.size(), 64u) << "no reset written";
      pool.answer();
      EXPECT_EQ(Pool::reply(), Pool::granted(1)) << "the installation goes on";
    });
  }
  C14mWorld::run({}, [](C14mWorld& world) {
    Pool pool(4);
    pool.open(5, 1);
    EXPECT_EQ(pool.grant(5, 1)[0], Pool::granted(0));
    pool.bm->setSubProvisioned(1, false);
    pool.release(0, 5);
    const std::vector<std::string> texts = world.quiet_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("TcbMgr::free, attempt to free resource on slice, vSwitch not provisioned here."),
              std::string::npos);
    pool.bm->setSubProvisioned(1, true);
    pool.open(6, 2, world.card());
    pool.release(0, 6);  // not the sender's VI: a line only
    EXPECT_EQ(world.quiet_texts(), std::vector<std::string>{});
    EXPECT_EQ(pool.mgr->entry(0).state, TcbMgr::kAllocated);
  });
}

// First in, first out: 3 provisioned and taken, 1 then 0 released, the next
// two requests get 1 then 0; the counts and lists follow.
TEST(TcbMgr, TemplatesComeBackFirstInFirstOut) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(3);
    pool.open(5, 1);
    EXPECT_EQ(pool.grant(5, 3), (std::vector<Reply>{Pool::granted(0), Pool::granted(1), Pool::granted(2)}));
    EXPECT_EQ(pool.grant(5, 1)[0], Pool::refused(VIPROVIDER_EXHAUSTED));
    pool.release(1, 5);
    pool.release(0, 5);
    EXPECT_EQ(pool.mgr->noFree(), 2u);
    EXPECT_EQ(pool.mgr->getWalkFree(), 2u);
    EXPECT_EQ(pool.mgr->getSubInUse(1), 1u);
    EXPECT_EQ(pool.mgr->entry(1).state, TcbMgr::kFree);
    EXPECT_EQ(pool.mgr->entry(1).viNumber, 0u);
    EXPECT_EQ(pool.grant(5, 2), (std::vector<Reply>{Pool::granted(1), Pool::granted(0)}));

    std::vector<uint32_t> listed;
    uint32_t key = 0, sid = 0;
    void* cursor = nullptr;
    do {
      key = sid = ~0u;
      cursor = pool.mgr->walkSubList(1, &key, &sid, cursor);
      listed.push_back(sid);
    } while (cursor != nullptr);
    EXPECT_EQ(listed, (std::vector<uint32_t>{kOffset + 0, kOffset + 1, kOffset + 2})) << "most recently taken first";
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(pool.mgr->walkSubList(2, &key, &sid, nullptr), nullptr);
  });
}

// The shared use sums each vSwitch's use above its minimum; the share
// queries answer 0 above vSwitch 250.
TEST(TcbMgr, SharedUseCountsOnlyWhatExceedsTheMinimums) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(16);
    pool.open(5, 1);
    pool.open(6, 2);
    pool.open(7, 62);  // outside the summed vSwitches
    pool.grant(5, 5);
    pool.grant(6, 1);
    pool.grant(7, 3);
    pool.mgr->setSubShares(1, 2, 0);
    pool.mgr->setSubShares(2, 4, 0);
    EXPECT_EQ(pool.mgr->getNoSharedInUse(), 3u);
    pool.mgr->setSubShares(251, 7, 8);
    EXPECT_EQ(pool.mgr->getSubGMin(251), 0u);
    EXPECT_EQ(pool.mgr->getSubAMax(251), 0u);
    EXPECT_EQ(pool.mgr->getSubGMin(2), 4u);
  });
}

// Provisioning: handles in order, addresses 256 bytes apart across the low
// word's carry; init forgets every template.
TEST(TcbMgr, ProvisioningLaysTheTemplatesOutFromTheBase) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(0);
    pool.mgr->setNoProvisioned(4096, 0x12FFFFFF00, 0x100);
    EXPECT_EQ(pool.mgr->noFree(), 4096u);
    EXPECT_EQ(pool.mgr->getWalkFree(), 4096u);
    EXPECT_EQ(pool.mgr->entry(0).address, 0x12FFFFFF00u);
    EXPECT_EQ(pool.mgr->entry(1).address, 0x1300000000u);
    EXPECT_EQ(pool.mgr->entry(4095).state, TcbMgr::kFree);
    EXPECT_EQ(pool.mgr->getFreeTemplate(), 0u);
    EXPECT_EQ(pool.mgr->peakInUse(), 1u);
    pool.mgr->init(pool.bm.get(), pool.vi.get());
    EXPECT_EQ(pool.mgr->noFree(), 0u);
    EXPECT_EQ(pool.mgr->entry(4095).state, TcbMgr::kNotProvisioned);
    EXPECT_EQ(pool.mgr->getFreeTemplate(), TcbMgr::kNoTemplate);
  });
}

// An installation: 32 AccessTcb commands of 28 bytes carrying the row's
// image pair by pair under full masks, the vSwitch's number in TqSubscr
// and TqSubscrValid clear; the answer only after the 32nd write's.
TEST(TcbInstall, TheRowsImageIsWrittenAndAnsweredAfterTheLastWrite) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(4);
    pool.open(5, 3);
    TemplateRow* row = pool.mgr->subMgr(3)->lookupTemplateTableByKey(0);
    ASSERT_NE(row, nullptr);
    row->tcb.set(Tcb::TqSubscr, 5);
    row->tcb.set(Tcb::TqSubscrValid, 1);
    row->tcb.set(Tcb::SessKey, 0xA5A5A5A5);
    pool.request(5, 0x77, 0x1234);
    EXPECT_EQ(pool.mgr->entry(0).templateKey, 0u) << "no row of key 0x77: the default row's";
    EXPECT_EQ(row->tcb.get(Tcb::TqSubscr), 5u) << "the row unchanged";
    EXPECT_EQ(row->tcb.get(Tcb::TqSubscrValid), 1u);
    Tcb expected = row->tcb;
    expected.set(Tcb::TqSubscr, 3);
    expected.set(Tcb::TqSubscrValid, 0);
    ASSERT_EQ(pool.vi->commands.size(), 32u);
    for (uint32_t i = 0; i < 32; ++i) {
      const auto cmd =
          c14AccessTcb(C14ChipNum::TTE, 2 * i, kOffset, ~0u, ~0u, expected.word(2 * i), expected.word(2 * i + 1));
      EXPECT_EQ(pool.vi->commands[i].msg, std::vector<uint8_t>(cmd.bytes, cmd.bytes + 28)) << "write " << i;
    }
    EXPECT_EQ(word_at(pool.vi->commands[1].msg, 20), 0xA5A5A5A5u) << "word 2 in the second write";
    EXPECT_EQ(row->useCount, 1u);
    EXPECT_EQ(row->pending, 1u);
    pool.answer(31);
    EXPECT_TRUE(Pool::noReply());
    EXPECT_EQ(pool.mgr->entry(0).state, TcbMgr::kInstalling);
    pool.answer(1);
    EXPECT_EQ(Pool::reply(), Pool::granted(0, 0, 0x1234));
    EXPECT_EQ(pool.mgr->entry(0).state, TcbMgr::kAllocated);
    EXPECT_EQ(row->pending, 0u);
    EXPECT_EQ(pool.vi->respConsumed, 32u) << "every answer released";
  });
}

// A release writes the reset image (the defaults, both copies 0) and frees
// the template at once; the row's use count stops at 0.
TEST(TcbInstall, AReleaseResetsTheTemplateAndFreesItAtOnce) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(2);
    pool.open(5, 3);
    TemplateRow* row = pool.mgr->subMgr(3)->lookupTemplateTableByKey(0);
    EXPECT_EQ(row->tcb.get(Tcb::IpParametersCopy), 0x05400000u);
    pool.grant(5, 1);
    pool.release(0, 5);
    EXPECT_EQ(pool.mgr->entry(0).state, TcbMgr::kFree) << "before the TTE answered";
    EXPECT_EQ(pool.mgr->noFree(), 2u);
    EXPECT_EQ(row->useCount, 0u);
    ASSERT_EQ(pool.vi->commands.size(), 64u);
    const Tcb& reset = TcbSubMgr::resetTcb();
    EXPECT_EQ(reset.get(Tcb::IpParametersCopy), 0u);
    EXPECT_EQ(reset.get(Tcb::IpParameters), 0x05400000u);
    EXPECT_EQ(reset.get(Tcb::RcvMss), 1460u);
    for (uint32_t i = 0; i < 32; ++i) {
      const auto cmd =
          c14AccessTcb(C14ChipNum::TTE, 2 * i, kOffset, ~0u, ~0u, reset.word(2 * i), reset.word(2 * i + 1));
      EXPECT_EQ(pool.vi->commands[32 + i].msg, std::vector<uint8_t>(cmd.bytes, cmd.bytes + 28)) << "write " << i;
    }
    pool.answer();
    EXPECT_TRUE(Pool::noReply()) << "a reset's answers are only released";
    EXPECT_EQ(pool.vi->respConsumed, 64u);

    pool.grant(5, 1);  // template 1
    row->useCount = 0;
    pool.release(1, 5);
    EXPECT_EQ(row->useCount, 0u) << "stops at 0";
  });
}

// A scrub resets every template of the vSwitch, allocated or installing,
// most recently taken first; the installation's late answers only count.
TEST(TcbInstall, AScrubFreesInstalledAndInstallingTemplates) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(4);
    pool.open(5, 3);
    pool.open(6, 4);
    pool.mgr->setSubShares(3, 1, 4);
    pool.grant(5, 2);
    pool.grant(6, 1);  // template 2, another vSwitch's
    pool.request(5);   // template 3 installing
    pool.answer(10);
    EXPECT_EQ(pool.mgr->scrubSubscriber(3), 1);
    EXPECT_EQ(pool.mgr->getSubInUse(3), 0u);
    EXPECT_EQ(pool.mgr->getSubGMin(3), 0u);
    EXPECT_EQ(pool.mgr->getSubAMax(3), 0u);
    EXPECT_EQ(pool.mgr->noFree(), 3u);
    EXPECT_EQ(pool.mgr->entry(2).state, TcbMgr::kAllocated);
    std::vector<uint32_t> order;
    while (pool.mgr->noFree() != 0) order.push_back(pool.mgr->getFreeTemplate());
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 0}));
    TemplateRow* row = pool.mgr->subMgr(3)->lookupTemplateTableByKey(0);
    EXPECT_EQ(row->pending, 1u);
    pool.answer();
    EXPECT_TRUE(Pool::noReply()) << "the scrubbed installation is not answered";
    EXPECT_EQ(row->pending, 0u);
    EXPECT_EQ(pool.mgr->entry(3).state, TcbMgr::kFree) << "not made allocated by the late answers";
  });
}

// A vSwitch deleted with an installation outstanding: its row outlives the
// manager, the late answers are counted and released, nothing answers.
TEST(TcbInstall, LateAnswersAfterTheVSwitchWasDeletedOnlyCount) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(2);
    pool.open(5, 3);
    pool.request(5);
    pool.answer(5);
    pool.mgr->subDelete(3);
    EXPECT_EQ(pool.mgr->subMgr(3), nullptr);
    EXPECT_EQ(pool.mgr->noFree(), 2u);
    pool.answer();
    EXPECT_TRUE(Pool::noReply());
    EXPECT_EQ(pool.vi->respConsumed, 64u);
    EXPECT_EQ(pool.mgr->entry(0).state, TcbMgr::kFree);
  });
}

// Without a row for the key nor a default row: the built-in values, key 0.
TEST(TcbInstall, WithoutADefaultRowTheBuiltInValuesAreWritten) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(2);
    pool.open(5, 3);
    pool.mgr->subMgr(3)->lookupTemplateTableByKey(0)->templateKey = 9;  // as if row 0 were gone
    pool.request(5, 4, 2);
    ASSERT_EQ(pool.vi->commands.size(), 32u);
    TemplateRow builtIn(0);
    builtIn.tcb.set(Tcb::TqSubscr, 3);
    EXPECT_EQ(word_at(pool.vi->commands[18].msg, 20), builtIn.tcb.word(36)) << "IpParameters";
    EXPECT_EQ(word_at(pool.vi->commands[3].msg, 24), builtIn.tcb.word(7)) << "TqSubscr 3";
    pool.answer();
    EXPECT_EQ(Pool::reply(), Pool::granted(0, 0));
    EXPECT_EQ(pool.mgr->subMgr(3)->lookupTemplateTableByKey(9)->useCount, 0u);
  });
}

// A TCB read for the debug shell: `id` a session, or a template when
// `isTemplate`.
ose::SIGNAL* tcbRead(uint32_t id, uint32_t isTemplate, ose::OSBUFSIZE size = kC14mTcbReadBytes) {
  ose::SIGNAL* sig = ose::alloc(size, kC14mTcbReadRequest);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, kC14mTcbReadOffId, id);
  ose::put32(sig, kC14mTcbReadOffIsTemplate, isTemplate);
  return sig;
}

// The handler as the dispatcher offers it the request sent by `from`: 1
// when it kept the buffer.
int offer(ose::SIGNAL* sig, ose::PROCESS from = ose::current_process()) {
  ose::send_w_s(&sig, from, ose::current_process());
  sig = ose::receive(ose::test::Sel{kC14mTcbReadRequest});
  const int kept = TcbMgr::c14ReadTcb(sig, 0);
  if (kept == 0) ose::free_buf(&sig);
  return kept;
}

// A row manager's signal as the dispatcher offers it, sent by `from`.
int offerSubMgrSignal(ose::SIGSELECT number, uint32_t handle, ose::PROCESS from = ose::current_process(),
                      ose::OSBUFSIZE size = kTcbSubMgrSignalBytes) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (size >= kTcbSubMgrSignalBytes) ose::put32(sig, 8, handle);
  ose::send_w_s(&sig, from, ose::current_process());
  sig = ose::receive(ose::test::Sel{number});
  const int kept = TcbMgr::tcbSubMgrSignal(sig, 0);
  if (kept == 0) ose::free_buf(&sig);
  return kept;
}

// A request word of the fuzz: small, around the VI table, all ones or any.
uint32_t fuzzWord(std::mt19937& random) {
  switch (random() % 4) {
    case 0: return random() % 8;
    case 1: return random() % 300;
    case 2: return 0xFFFFFFFFu - random() % 2;
    default: return uint32_t(random());
  }
}

// The images of the vSwitches' rows, in order.
std::vector<std::vector<uint8_t>> rowImages(const TcbMgr& mgr, std::initializer_list<uint8_t> vSwitches) {
  std::vector<std::vector<uint8_t>> images;
  for (uint8_t v : vSwitches) {
    const TcbSubMgr& rows = *mgr.subMgr(v);
    for (const TemplateRow* r = rows.walkTemplateTable(nullptr); r != nullptr; r = rows.walkTemplateTable(r))
      images.emplace_back(r->tcb.bytes, r->tcb.bytes + Tcb::kBytes);
  }
  return images;
}

// One random request or release, its TTE writes answered: a whole request
// is answered once with one of the request's statuses, a short one or a
// release not at all.
void fuzzOnce(Pool& pool, std::mt19937& random) {
  static const std::set<uint32_t> kStatuses = {VIPROVIDER_SUCCESS, VIPROVIDER_ALLOWED_MAX,
                                               VIPROVIDER_BELOW_GMIN_EXHAUSTED, VIPROVIDER_EXHAUSTED,
                                               VIPROVIDER_NOT_PROVISIONED};
  const bool alloc = random() % 2 == 0;
  const ose::OSBUFSIZE size =
      random() % 5 == 0 ? ose::OSBUFSIZE(random() % kTcbTemplateRequestBytes) + 4 : kTcbTemplateRequestBytes;
  const uint32_t vinum = random() % 3 == 0 ? fuzzWord(random) : 1 + random() % 3;
  // A request's key, or a release's handle (often one of the pool's).
  const uint32_t last = alloc || random() % 2 == 0 ? fuzzWord(random) : uint32_t(random() % 8);
  const uint32_t tag = fuzzWord(random);
  ose::SIGNAL* sig =
      Pool::signal(alloc ? kTcbTemplateAlloc : kTcbTemplateFree, {fuzzWord(random), tag, vinum, last}, size);
  if (alloc) {
    pool.mgr->alloc_(sig);
  } else {
    pool.mgr->free_(sig);
  }
  ose::free_buf(&sig);
  pool.answer();
  const std::string what = std::string(alloc ? "request" : "release") + " of " + std::to_string(size) + " bytes, VI " +
                           std::to_string(vinum) + ", word 4 " + std::to_string(last);
  if (alloc && size >= kTcbTemplateRequestBytes) {
    const uint32_t status = Pool::reply().status;
    EXPECT_TRUE(kStatuses.count(status)) << status << ": " << what;
  }
  EXPECT_TRUE(Pool::noReply()) << what;
}

// Requests and releases of random words and sizes, from the owner of the
// VIs (VI 3 is another process's): every whole request is answered once
// with one of the request's statuses, a short one or a release none; the
// pool's count holds, nothing is given for another's VI, and no row's image
// changes.
TEST(TcbMgr, RandomRequestsAndReleasesKeepThePoolAndTheRows) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(8);
    const ose::PROCESS other = ose::create_process(ose::OS_PHANTOM, "other", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    pool.open(1, 3);
    pool.open(2, 4);
    pool.open(3, 5, other);
    pool.mgr->setSubShares(3, 2, 0);
    pool.mgr->setSubShares(4, 1, 5);
    pool.mgr->subMgr(3)->appendRow(9, tcbDefaults());
    const std::vector<std::vector<uint8_t>> before = rowImages(*pool.mgr, {3, 4, 5});
    std::mt19937 random(171);
    for (int i = 0; i < 400; ++i) {
      SCOPED_TRACE(i);
      fuzzOnce(pool, random);
      const uint32_t inUse = pool.mgr->getSubInUse(3) + pool.mgr->getSubInUse(4) + pool.mgr->getSubInUse(5);
      ASSERT_EQ(inUse + pool.mgr->noFree(), 8u);
      ASSERT_EQ(pool.mgr->getWalkFree(), pool.mgr->noFree());
    }
    EXPECT_EQ(pool.mgr->getSubInUse(5), 0u) << "VI 3 is another's: nothing given for it";
    EXPECT_EQ(rowImages(*pool.mgr, {3, 4, 5}), before);
    ose::kill_proc(other);
  });
}

// The replay's end names its row manager by handle: one of an older manager
// of the vSwitch (deleted and made again), a short one or one from another
// process is freed with a line and configures nothing; the current one's
// configures the vSwitch.
TEST(TcbMgr, TheReplayClosureReachesOnlyTheManagerItNames) {
  C14mWorld::run({}, [](C14mWorld& world) {
    Pool pool(8);
    pool.open(1, 3);
    const uint32_t old = pool.mgr->subMgr(3)->handle();
    EXPECT_EQ(old & 0xFF, 3u) << "the vSwitch in the low byte";
    pool.mgr->subDelete(3);
    pool.mgr->subCreate(3);
    const uint32_t current = pool.mgr->subMgr(3)->handle();
    EXPECT_NE(current, old);
    EXPECT_EQ(offerSubMgrSignal(kTcbSubMgrReplayClosure, old), 0);
    char gone[64];
    std::snprintf(gone, sizeof gone, "for row manager 0x%x, which is gone: freed", old);
    EXPECT_NE(world.ring().find(gone), std::string::npos) << world.ring();
    EXPECT_EQ(offerSubMgrSignal(kTcbSubMgrReplayClosure, current, ose::current_process(), 8), 0);
    const ose::PROCESS other = ose::create_process(ose::OS_PHANTOM, "other", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(offerSubMgrSignal(kTcbSubMgrReplayClosure, current, other), 0);
    EXPECT_NE(world.ring().find("is not the control point's own: freed"), std::string::npos) << world.ring();
    ose::kill_proc(other);
    EXPECT_EQ(pool.mgr->sub(3).configured, 0u);
    EXPECT_EQ(offerSubMgrSignal(kTcbSubMgrReplayClosure, current), 0);
    EXPECT_EQ(pool.mgr->sub(3).configured, 1u);
  });
}

// Two reads: the second back at once as busy, the first after its eight
// answers with the 64 words; eight reads of eight words from the session.
TEST(TcbInstall, TheTcbIsReadBackInEightPieces) {
  C14mWorld::run({}, [](C14mWorld&) {
    Pool pool(8);
    EXPECT_EQ(offer(tcbRead(0x12345, 0)), 1);
    EXPECT_EQ(offer(tcbRead(3, 1)), 1);
    ose::SIGNAL* busy = ose::receive_w_tmo(1000, ose::test::Sel{kC14mTcbReadReply});
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(ose::get32(busy, kC14mTcbReadOffStatus), 1u);
    EXPECT_EQ(ose::get32(busy, kC14mTcbReadOffId), 3u) << "the second request itself";
    ose::free_buf(&busy);
    ASSERT_EQ(pool.vi->commands.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
      const auto cmd = c14AccessTcb(C14ChipNum::TTE, 8 * i, 0x12345, 0, 0, 0, 0);
      EXPECT_EQ(pool.vi->commands[i].msg, std::vector<uint8_t>(cmd.bytes, cmd.bytes + 28)) << "read " << i;
    }
    pool.answer(7, [](uint32_t n, uint32_t w) { return 0xC0DE0000 | (8 * n + w); });
    EXPECT_EQ(ose::receive_w_tmo(30, ose::test::Sel{kC14mTcbReadReply}), nullptr) << "one answer still due";
    pool.answer(1, [](uint32_t n, uint32_t w) { return 0xC0DE0000 | (8 * n + w); });
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, ose::test::Sel{kC14mTcbReadReply});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, kC14mTcbReadOffStatus), 0u);
    EXPECT_EQ(ose::get32(reply, kC14mTcbReadOffWords), 64u);
    EXPECT_EQ(ose::get32(reply, kC14mTcbReadOffId), 0x12345u);
    for (uint32_t w = 0; w < 64; ++w) EXPECT_EQ(ose::get32(reply, kC14mTcbReadOffTcb + 4 * w), 0xC0DE0000 | w) << w;
    ose::free_buf(&reply);
    EXPECT_FALSE(c14ReadBufferInUse);

    EXPECT_EQ(offer(tcbRead(7, 1)), 1);
    ASSERT_EQ(pool.vi->commands.size(), 16u);
    EXPECT_EQ(word_at(pool.vi->commands[8].msg, 8), kOffset + 7) << "a template's session";
    pool.answer();
    reply = ose::receive_w_tmo(1000, ose::test::Sel{kC14mTcbReadReply});
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
  });
}

// A request shorter than the reply, or from another module's process: freed
// with a line, nothing read.
TEST(TcbInstall, ABadTcbReadIsFreedWithALine) {
  C14mWorld::run({}, [](C14mWorld& world) {
    Pool pool(8);
    EXPECT_EQ(offer(tcbRead(1, 0, kC14mTcbReadBytes - 1)), 0);
    EXPECT_NE(world.ring().find("shorter than its layout: freed"), std::string::npos);
    const ose::PROCESS shell = ose::create_process(ose::OS_PHANTOM, "shell", nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    ose::set_phantom_slot(shell, 5);
    EXPECT_EQ(offer(tcbRead(1, 0), shell), 0);
    EXPECT_NE(world.ring().find(" is not of C14M's load module: freed"), std::string::npos);
    EXPECT_TRUE(pool.vi->commands.empty());
    EXPECT_FALSE(c14ReadBufferInUse);
    ose::kill_proc(shell);
  });
}

// A read's answer when none is expected ends the slice.
TEST(TcbInstall, AnUnexpectedReadAnswerIsSliceFatal) {
  C14mWorld::run({}, [](C14mWorld& world) {
    c14mgr_installReportHandlers();
    auto pool = std::make_shared<Pool>(8);
    const ose::PROCESS victim = ose::test::spawn(
        "victim", 20,
        [pool] {
          std::vector<uint8_t> bytes(C14RespWrap::kMsgOffset + 44, 0);
          C14RespWrap answer{bytes.data(), uint32_t(bytes.size())};
          uint8_t slot[32];
          TcbMgr::tcbReadCallback(pool->vi.get(), slot, &answer, nullptr);
        },
        world.card());
    const std::vector<std::string> texts = world.texts_until(c14m_detected_error_fatal);
    ASSERT_GE(texts.size(), 1u);
    EXPECT_NE(texts[0].find("c14Status, Tcb read callback internal error."), std::string::npos) << texts[0];
    EXPECT_TRUE(C14mWorld::stops(victim));
    ose::kill_proc(victim);
  });
}

}  // namespace
}  // namespace duza::c14m
