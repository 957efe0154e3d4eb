// The driver over the NP model: processor management with its
// notifications and image loads, the memory-management answers, the
// diagnostics' DMU configuration, the port interfaces, the classifier's
// downloads and hit counts, the debug services, the guided reads of
// tree-search memory, and the test interface.
#include "hw/np4gs3/np_model_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_cls.h"
#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_tsm.h"
#include "np_model_test_support.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "np_model_calls.h"

namespace hw::np4gs3 {
namespace {

using model_test::on_upcall;
using model_test::Seen;

// Each call of run() builds a new kernel, model and driver and empties seen(), so handles, tables
// and counters start afresh in every body. An ASSERT inside the lambda leaves only that lambda,
// not the test around it.
class NpModelCalls : public model_test::ModelDriverTest {
 protected:
  // Registers with on_upcall and no user pointer, so the processor's upcalls land in the shared
  // seen() list. The NP number goes into the first two bytes of the record. A failed registration
  // is reported by EXPECT and the caller goes on with whatever handle holds, 0 if the call left it
  // alone.
  uint32_t registerNp(uint16_t np) {
    uint8_t proc[NP_NPMS_PROC_BYTES] = {};
    ose::put16(proc, 0, np);
    uint32_t handle = 0;
    EXPECT_EQ(np_npms_proc_register(nullptr, on_upcall, &handle, proc), NP_RC_SUCCESS);
    return handle;
  }
  // Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15 and so on. Images of different
  // seeds differ from their first byte, which lets the test tell their digests apart.
  static std::vector<uint8_t> image(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
  }

  using PortInterface = NpModelDriver::PortInterface;
};

TEST_F(NpModelCalls, AProcessorBootsThroughItsThreeImagesAndIsEnabledAndDisabled) {
  run([&] {
    // Registering already queues one upcall with the processor's present state. It has to be
    // drained here, or the loop below would find it in front of the first image request.
    const uint32_t h = registerNp(1);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, NP_NPMS_UPCALL_STATE);
    EXPECT_EQ(seen[0].np, 1);
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>{NP_NPMS_NOT_ACTIVE});

    // The first byte chooses the mode: 3 leads to NP_NPMS_ACTIVE and 1, further down, to
    // NP_NPMS_ACTIVE_DIAGS. The same record that is refused here is accepted after the boot, so it
    // is the state that decides and not the parameters.
    uint8_t enable[NP_NPMS_ENABLE_BYTES] = {3};
    EXPECT_EQ(np_npms_proc_enable(h, enable), NP_RC_NPMS_INVALID_STATE);  // not booted
    uint8_t boot[NP_NPMS_BOOT_BYTES] = {};
    ASSERT_EQ(np_npms_proc_boot(h, boot), NP_RC_SUCCESS);
    // Indexed by image type less one, so this order must follow the order in which the driver asks
    // for the types. The size of the third is checked again in the load records.
    const std::vector<uint8_t> images[] = {image(59228, 1), image(16245, 2), image(132728, 3)};
    // Boot queues the request for the first image, and each image accepted queues the request for
    // the next. Draining once per turn therefore finds exactly one upcall, whose single data byte
    // is the type wanted.
    for (uint8_t type = NP_IMAGE_BOOT; type <= NP_IMAGE_OPERATIONAL; ++type) {
      seen = drain();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].type, NP_NPMS_UPCALL_LOAD_IMAGE);
      EXPECT_EQ(seen[0].data, std::vector<uint8_t>{type});
      // Only the image asked for is taken.
      EXPECT_EQ(np_npms_load_available(h, type % 3 + 1, 4, images[0].data()), NP_RC_NPMS_INVALID_STATE);
      // The offer refused just above names type % 3 + 1, which turns 1 into 2, 2 into 3 and 3 into
      // 1, so it is a valid type but not the one asked for. The refusal leaves the request open:
      // the right image is still taken next.
      const auto& bytes = images[type - 1];
      ASSERT_EQ(np_npms_load_available(h, type, uint32_t(bytes.size()), bytes.data()), NP_RC_SUCCESS);
    }
    // After the third image there is no further request; the one upcall waiting reports the new
    // state instead.
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>{NP_NPMS_STATE_BOOT_COMPLETE});
    // The driver keeps a record of each accepted image for the NP, in load order. The three
    // refused offers are not among them, hence exactly three.
    const auto loads = driver->loads(1);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[0].type, NP_IMAGE_BOOT);
    EXPECT_EQ(loads[2].size, 132728u);
    EXPECT_NE(loads[0].digest, loads[1].digest);
    np_npms_proc_status_s status;
    ASSERT_EQ(np_npms_proc_status(h, &status), NP_RC_SUCCESS);
    EXPECT_EQ(status.bytes[0], NP_NPMS_STATE_BOOT_COMPLETE);
    EXPECT_EQ(ose::get16(status.bytes, 2), 3);

    ASSERT_EQ(np_npms_proc_enable(h, enable), NP_RC_SUCCESS);
    EXPECT_EQ(drain().at(0).data, std::vector<uint8_t>{NP_NPMS_ACTIVE});
    // Enabling a processor that is already active is allowed and changes its mode, with a new
    // state upcall.
    enable[0] = 1;
    ASSERT_EQ(np_npms_proc_enable(h, enable), NP_RC_SUCCESS);
    EXPECT_EQ(drain().at(0).data, std::vector<uint8_t>{NP_NPMS_ACTIVE_DIAGS});
    // The poll queues nothing here, since no exception was posted: the next drain finds the state
    // change of the disable at index 0.
    EXPECT_EQ(np_npms_poll_request(h), NP_RC_SUCCESS);
    ASSERT_EQ(np_npms_proc_disable(h), NP_RC_SUCCESS);
    EXPECT_EQ(drain().at(0).data, std::vector<uint8_t>{NP_NPMS_NOT_ACTIVE});
    // A disabled processor can't simply be enabled again, although its three images were loaded:
    // the state, not the load records, is what enable looks at.
    EXPECT_EQ(np_npms_proc_enable(h, enable), NP_RC_NPMS_INVALID_STATE);

    // From here on the handle is dead, and calls on it answer NP_RC_BAD_HANDLE instead of a state
    // error.
    ASSERT_EQ(np_npms_proc_deregister(h), NP_RC_SUCCESS);
    EXPECT_EQ(np_npms_proc_boot(h, boot), NP_RC_BAD_HANDLE);
    EXPECT_EQ(np_npms_poll_request(h), NP_RC_BAD_HANDLE);
  });
}

TEST_F(NpModelCalls, RegistrationsOfNoNpOrWithoutBlocksAreRefusedAndANewOneReplacesTheOld) {
  run([&] {
    uint32_t handle = 0;
    uint8_t proc[NP_NPMS_PROC_BYTES] = {};
    ose::put16(proc, 0, 2);  // the model has NPs 0 and 1
    // Three refusals, each with one thing wrong: an NP the model lacks, no processor record, no
    // upcall. The record of the third still names NP 2 as well.
    EXPECT_EQ(np_npms_proc_register(nullptr, on_upcall, &handle, proc), NP_RC_BADPARMS);
    EXPECT_EQ(np_npms_proc_register(nullptr, on_upcall, &handle, nullptr), NP_RC_BADPARMS);
    EXPECT_EQ(np_npms_proc_register(nullptr, nullptr, &handle, proc), NP_RC_BADPARMS);
    // No registration has succeeded, so handle stands for no processor, and the size is 0. The
    // answer is NP_RC_BADPARMS, not NP_RC_BAD_HANDLE.
    EXPECT_EQ(np_npms_load_available(handle, 1, 0, proc), NP_RC_BADPARMS);
    const uint32_t first = registerNp(0);
    // One NP has one registration at a time. The second call succeeds, gets a handle of its own
    // and ends the first, whose handle is refused from then on.
    const uint32_t second = registerNp(0);
    EXPECT_NE(first, second);
    EXPECT_EQ(drain().size(), 1u);  // the first registration's answer went with it
    EXPECT_EQ(np_npms_poll_request(first), NP_RC_BAD_HANDLE);
    EXPECT_EQ(np_npms_poll_request(second), NP_RC_SUCCESS);
  });
}

TEST_F(NpModelCalls, MemoryManagementIsAnsweredPerNpWithTheRecordEchoedAndATablesRopeUser) {
  run([&] {
    uint32_t mms = 0;
    ASSERT_EQ(np_mms_rcvCtrl_register(nullptr, on_upcall, &mms), NP_RC_SUCCESS);
    // Byte 0 is the table's number. Byte 1 is sent as 0 and comes back filled with the rope user
    // that the NP gave the table.
    const uint8_t table19[28] = {19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0x60};
    const uint8_t table2[28] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x26};
    // In a mask the highest bit is NP 0 and the next one NP 1: 0x8000 is NP 0, 0x4000 NP 1 and
    // 0xC000 both. With NP_DEST_ONE_NP the same argument is a plain NP number instead.
    const auto both = np_req_header(mms, 7, NP_DEST_NP_MASK, 0xC000);
    ASSERT_EQ(np_tms_define_table(both, table19), NP_RC_SUCCESS);
    // One call on two NPs gives two answers, in ascending NP order, each with the correlator of
    // the header.
    auto seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].np, 0);
    EXPECT_EQ(seen[1].np, 1);
    EXPECT_EQ(seen[0].type, 32);
    EXPECT_EQ(seen[0].correlator, 7u);
    // The expected answer is the request with byte 1 replaced by 1, as table 19 is the first table
    // defined in the NP.
    std::vector<uint8_t> echoed(table19, table19 + 28);
    echoed[1] = 1;
    EXPECT_EQ(seen[0].data, echoed);
    // Both requests go to NP 0 alone, where table 19 already holds rope user 1. Table 2 is new
    // there and gets 2; table 19 must come back with 1 again and not with 3.
    ASSERT_EQ(np_tms_define_table(np_req_header(mms, 8, NP_DEST_ONE_NP, 0), table2), NP_RC_SUCCESS);
    ASSERT_EQ(np_tms_define_table(np_req_header(mms, 9, NP_DEST_ONE_NP, 0), table19), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].data[1], 2);  // the second table of NP 0
    EXPECT_EQ(seen[1].data[1], 1);  // a table defined again keeps its rope user

    const uint8_t block[12] = {0x00, 0x07, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00};
    ASSERT_EQ(np_mas_alloc_memory_block(np_req_header(mms, 1, NP_DEST_ONE_NP, 1), block), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 64);
    // Unlike a table definition, the block allocation comes back unchanged, all twelve bytes.
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>(block, block + 12));
    // NP 1 took two requests, the table 19 definition sent to both NPs and the block allocation.
    // Requests 8 and 9 went to NP 0 and must not show up here. The rope user is written into the
    // answer, not into the kept record.
    const auto records = driver->mmsRecords(1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].call, NpddCall::mas_alloc_memory_block);
    EXPECT_EQ(records[0].bytes, std::vector<uint8_t>(table19, table19 + 28));  // as sent, byte for byte

    EXPECT_EQ(np_mas_alloc_memory_block(np_req_header(mms + 99, 1, NP_DEST_ONE_NP, 1), block),
              NP_RC_USER_HANDLE_NOT_FOUND);
    EXPECT_EQ(np_tems_policer_queryCounters(both, 0, nullptr), NP_RC_NOT_READY);  // not modelled
    // A silenced NP still takes the call, which returns success, but makes no answer. So a request
    // to both NPs brings one upcall, from NP 0.
    driver->silence(1, true);
    ASSERT_EQ(np_tims_config_hw_timer(both, block), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].np, 0);
    // The user handle ends here, and the same request that just succeeded is now refused at the
    // call, without an upcall.
    ASSERT_EQ(np_rcvCtrl_deregister(mms), NP_RC_SUCCESS);
    EXPECT_EQ(np_tims_config_hw_timer(both, block), NP_RC_USER_HANDLE_NOT_FOUND);
  });
}

TEST_F(NpModelCalls, ADownloadInstallsTheTableInItsNpsAndTheHitCountsAnswerFromIt) {
  run([&] {
    uint32_t cls = 0;
    ASSERT_EQ(np_cls_rcvCtrl_register(nullptr, on_upcall, &cls), NP_RC_SUCCESS);
    // Every rule uses the same all-zero key, description and action; the rules differ in their
    // counter number alone, which is what the hit count request asks by.
    const uint8_t key[np_cls_rule_key::kSize] = {}, description[np_cls_description::kSize] = {},
                  action[np_cls_action::kSize] = {};
    const auto add = [&](uint16_t counter) {
      uint32_t rule = 0;
      return np_cls_addStaticRule_ip(cls, 1, key, description, action, 0, counter, 0, &rule);
    };
    ASSERT_EQ(add(5), NP_RC_SUCCESS);
    ASSERT_EQ(add(6), NP_RC_SUCCESS);
    // Adding a rule changes the table kept for the next download. The NPs' own tables stay as they
    // are until np_cls_download.
    EXPECT_EQ(np_cls_installed(model->device(0)), 0u) << "nothing before the download";
    ASSERT_EQ(np_cls_download(np_req_header(cls, 3, NP_DEST_NP_MASK, 0x8000)), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, NP_CLS_ASYN_DOWNLOAD);
    EXPECT_EQ(seen[0].completion, NP_CC_SUCCESS);
    EXPECT_EQ(np_cls_installed(model->device(0)), 2u);
    EXPECT_EQ(np_cls_installed(model->device(1)), 0u) << "only the NPs of the header";
    // The driver's record of the download and the NP's installed table must agree: two rules in
    // each.
    EXPECT_EQ(driver->clsDownloaded(0).size(), 2u);

    // The request carries the counter number in its first two bytes; 6 is the counter of the
    // second rule.
    uint8_t request[4] = {};
    ose::put16(request, 0, 6);
    // NP 1 is asked too, although the download went to NP 0 alone. It answers in the same form,
    // with the counter number and a count of 0, so an NP without a table is no error here.
    ASSERT_EQ(np_cls_getRuleHitCount(np_req_header(cls, 4, NP_DEST_NP_MASK, 0xC000), 1, request), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, NP_CLS_ASYN_RULE_COUNT);
      // Sixteen bytes: the counter number at offset 4 and a 64-bit count at offset 8.
      ASSERT_EQ(s.data.size(), 16u);
      EXPECT_EQ(ose::get16(s.data.data(), 4), 6) << "the counter asked";
      EXPECT_EQ(ose::get64(s.data.data(), 8), 0u) << "no packet taken yet";
    }

    // A table past the NP's room fails and leaves the last one.
    for (uint32_t n = 2; n <= NP_CLS_INSTALLED; ++n) ASSERT_EQ(add(0xFFFF), NP_RC_SUCCESS);
    // The loop ran from 2 to NP_CLS_INSTALLED and added NP_CLS_INSTALLED - 1 rules to the two
    // already there, so the table is one rule too large. The call still succeeds; the failure
    // arrives as the completion code of the upcall.
    ASSERT_EQ(np_cls_download(np_req_header(cls, 5, NP_DEST_NP_MASK, 0x8000)), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].completion, NP_CC_NO_LEAF_MEMORY);
    // The failed download replaced nothing: both the NP and the driver's record still have the two
    // rules of the first one, so an oversized table can't leave the NP with half of it.
    EXPECT_EQ(np_cls_installed(model->device(0)), 2u);
    EXPECT_EQ(driver->clsDownloaded(0).size(), 2u);
  });
}

TEST_F(NpModelCalls, TheDebugServicesViewAndChangeEachNpsMemoriesAndRefuseWhatTheyLack) {
  run([&] {
    uint32_t dbgs = 0;
    ASSERT_EQ(np_dbgs_rcvCtrl_register(nullptr, on_upcall, &dbgs), NP_RC_SUCCESS);
    const auto on = [&](uint16_t np) { return np_req_header(dbgs, 9, NP_DEST_ONE_NP, np); };
    const uint8_t word[4] = {1, 2, 3, 4};
    // Four bytes at 0x12, two bytes into the range that the next call views from 0x10. They should
    // therefore show up at index 2 to 5 of that view.
    ASSERT_EQ(np_dbgs_memory_modify(on(0), NP_DBGS_MEM_D0, 0x12, 4, word), NP_RC_SUCCESS);
    // A view counts in units of 8 bytes and rounds up: 9 bytes make two units, so 16 bytes come
    // back.
    ASSERT_EQ(np_dbgs_memory_view(on(0), NP_DBGS_MEM_D0, 0x10, 9), NP_RC_SUCCESS);
    ASSERT_EQ(np_dbgs_memory_view(on(1), NP_DBGS_MEM_D0, 0x10, 9), NP_RC_SUCCESS);
    ASSERT_EQ(np_dbgs_memory_view(on(0), NP_DBGS_MEM_D1, 0x10, 8), NP_RC_SUCCESS);
    // Another memory id, an address above 24 bits, a view of more than 4096
    // units, a change past the memory's end.
    EXPECT_EQ(np_dbgs_memory_view(on(0), 3, 0x10, 8), NP_RC_BADPARMS);
    // 0x1000000 is the first address that needs a 25th bit.
    EXPECT_EQ(np_dbgs_memory_view(on(0), NP_DBGS_MEM_D0, 0x1000000, 8), NP_RC_BADPARMS);
    // 4096 * 8 + 1 is 32769 bytes, which rounds up to 4097 units, one too many.
    EXPECT_EQ(np_dbgs_memory_view(on(0), NP_DBGS_MEM_D0, 0, 4096 * 8 + 1), NP_RC_BADPARMS);
    // The start is still inside the memory, but 0xFFFFFE + 4 is 0x1000002, two bytes past its end.
    // The change is refused as a whole.
    EXPECT_EQ(np_dbgs_memory_modify(on(0), NP_DBGS_MEM_D0, 0xFFFFFE, 4, word), NP_RC_BADPARMS);
    // The four accepted calls answer in the order they were made. The four refused ones leave no
    // upcall, so a caller learns of them from the return code.
    const auto seen = drain();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, NP_DBGS_UPCALL_MODIFY);
    EXPECT_TRUE(seen[0].data.empty());
    EXPECT_EQ(seen[1].type, NP_DBGS_UPCALL_VIEW);
    EXPECT_EQ(seen[1].count, 2) << "9 bytes: two units";
    EXPECT_EQ(seen[1].data, (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen[2].np, 1);
    EXPECT_EQ(seen[2].data, std::vector<uint8_t>(16, 0)) << "each NP its own memory";
    EXPECT_EQ(seen[3].data, std::vector<uint8_t>(8, 0)) << "each memory its own bytes";
  });
}

// The upcall signals waiting for the calling process, taken (not
// delivered).
uint32_t upcall_signals() {
  uint32_t signals = 0;
  // An OSE selection list begins with the number of entries behind it, so this one picks a single
  // signal number and leaves other signals in the queue. With a timeout of 0 the receive returns
  // null at once when none of them waits, which ends the loop.
  const ose::SIGSELECT upcalls[] = {1, NpModelDriver::kUpcallSig};
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, upcalls)) {
    ++signals;
    // A received buffer belongs to the receiver, so it has to be freed here. The answer inside is
    // dropped, and its upcall is never made.
    ose::free_buf(&sig);
  }
  return signals;
}

// An upcall that, on a view of D0, asks for a view of D1 from inside the
// upcall; it notes an upcall made while another runs.
struct Chained {
  // Filled by the registration that also passes this object as user pointer. The upcall uses it
  // for its own request, so the object must live as long as the registration can still deliver.
  uint32_t handle = 0;
  bool inside = false, nested = false;
  static uint32_t upcall(void* user, const np_upcall_s& u) {
    auto& c = *static_cast<Chained*>(user);
    // nested stays true once set, so the test can look at it after all upcalls. It becomes true if
    // an upcall starts before the one before it has reached the end.
    c.nested |= c.inside;
    c.inside = true;
    on_upcall(nullptr, u);
    // Only correlator 1 triggers the extra request, which itself carries 2. Its answer therefore
    // asks for nothing more, and the chain ends.
    if (u.correlator == 1) {
      EXPECT_EQ(np_dbgs_memory_view(np_req_header(c.handle, 2, NP_DEST_ONE_NP, 0), NP_DBGS_MEM_D1, 0, 8),
                NP_RC_SUCCESS);
    }
    // Reset last, after the request above. Were the driver to deliver that request's answer from
    // inside the call, the inner upcall would still find inside set and mark nested.
    c.inside = false;
    return 0;
  }
};

TEST_F(NpModelCalls, AnswersWaitForTheLoopThatAsksForThemInOrderAndComeAsSignalsToAProcessThatNeverAsked) {
  run([&] {
    Chained chained;
    ASSERT_EQ(np_dbgs_rcvCtrl_register(&chained, Chained::upcall, &chained.handle), NP_RC_SUCCESS);
    // All views go through the one registration, to NP 0; the correlator tells the answers apart
    // in seen().
    const auto view = [&](uint32_t correlator, uint32_t memory) {
      return np_dbgs_memory_view(np_req_header(chained.handle, correlator, NP_DEST_ONE_NP, 0), memory, 0, 8);
    };
    // Before the process's loop first asks: a signal for each answer.
    ASSERT_EQ(view(7, NP_DBGS_MEM_D0), NP_RC_SUCCESS);
    // This must come before the first deliverReady, since that call is what makes this process an
    // asking one. The signal is freed unseen, so correlator 7 never gets into seen().
    EXPECT_EQ(upcall_signals(), 1u);
    // Returns 0, but has a lasting effect: from this call on, the driver keeps answers ready for
    // this process instead of sending signals.
    EXPECT_EQ(driver->deliverReady(), 0u) << "the signal's answer is not ready here too";

    // From then on: nothing comes as a signal; the loop makes the upcalls
    // in order, the one an upcall asked for after that upcall returned.
    const uint8_t word[4] = {9, 8, 7, 6};
    // Correlator 1 makes Chained ask for a view of its own as soon as its upcall runs, but not
    // before, so at this point two answers are on their way: 1 and 3.
    ASSERT_EQ(view(1, NP_DBGS_MEM_D0), NP_RC_SUCCESS);
    ASSERT_EQ(np_dbgs_memory_modify(np_req_header(chained.handle, 3, NP_DEST_ONE_NP, 1), NP_DBGS_MEM_D0, 0, 4, word),
              NP_RC_SUCCESS);
    EXPECT_EQ(upcall_signals(), 0u);
    EXPECT_TRUE(model_test::seen().empty()) << "no upcall during a call";
    model_test::seen().clear();
    // Two answers were ready when the call began, and the third was made by the first upcall while
    // it ran. The call goes on until nothing is ready, so it counts 3, and the new answer goes to
    // the end of the line: 1, 3, 2.
    EXPECT_EQ(driver->deliverReady(), 3u);
    const auto& seen = model_test::seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].correlator, 1u);
    EXPECT_EQ(seen[0].type, NP_DBGS_UPCALL_VIEW);
    EXPECT_EQ(seen[1].correlator, 3u);
    EXPECT_EQ(seen[1].type, NP_DBGS_UPCALL_MODIFY);
    EXPECT_EQ(seen[1].np, 1);
    EXPECT_EQ(seen[2].correlator, 2u) << "the upcall's own request, answered after it";
    EXPECT_FALSE(chained.nested);
    EXPECT_EQ(driver->deliverReady(), 0u);

    // An answer made while a signal waits comes as a signal behind it.
    constexpr ose::SIGSELECT kEarlier = 0x7E99;
    // The process sends itself an unrelated signal, so its queue is not empty when the next answer
    // is made. A directly delivered answer would overtake that signal; sent as a signal, it keeps
    // its place.
    ose::test::send_new(kEarlier, ose::current_process());
    ASSERT_EQ(view(8, NP_DBGS_MEM_D0), NP_RC_SUCCESS);
    EXPECT_EQ(driver->deliverReady(), 0u);
    // Taking any signal has to give the earlier one first. The first four bytes of a buffer are
    // its signal number.
    ose::SIGNAL* first = ose::receive(ose::kAnySignal);
    EXPECT_EQ(ose::get32(first, 0), kEarlier);
    ose::free_buf(&first);
    EXPECT_EQ(upcall_signals(), 1u);

    // Another process's loop makes none of this process's upcalls; its own
    // requests on this process's registration are no one's to answer.
    ASSERT_EQ(view(4, NP_DBGS_MEM_D0), NP_RC_SUCCESS);
    // Starts at a value that no correct run leaves, so the check for 0 below can't pass unless the
    // other process really stored its result.
    uint32_t othersMade = 99;
    ASSERT_TRUE(ose::test::returns([&] {
      othersMade = driver->deliverReady();
      // The request itself is accepted although the registration belongs to another process. No
      // answer becomes ready for the caller, so the second deliverReady adds 0 too.
      EXPECT_EQ(view(5, NP_DBGS_MEM_D0), NP_RC_SUCCESS);
      othersMade += driver->deliverReady();
    }));
    EXPECT_EQ(othersMade, 0u);
    // A registration that ended takes nothing more.
    ASSERT_EQ(view(6, NP_DBGS_MEM_D0), NP_RC_SUCCESS);
    // Answers 4 and 6 are both still ready for this process. The deregistration that follows must
    // drop them, so the loop makes no upcall with a user pointer whose registration is over.
    model_test::seen().clear();
    ASSERT_EQ(np_rcvCtrl_deregister(chained.handle), NP_RC_SUCCESS);
    EXPECT_EQ(driver->deliverReady(), 0u);
    EXPECT_TRUE(model_test::seen().empty());
  });
}

// An asking loop that ended (an agent killed with an answer ready for its
// loop and another behind a signal) leaves nothing behind once the next
// loop joins: neither its place among the askers nor its answers.
TEST_F(NpModelCalls, AnAskingProcessThatEndedLeavesNoAnswersOrPlaceOnceTheNextLoopJoins) {
  run([&] {
    // kParked tells the test that the other process has reached its wait. kQueued stays unread in
    // that process's own queue, to force the second answer behind a signal.
    constexpr ose::SIGSELECT kParked = 0x7E98, kQueued = 0x7E99;
    const ose::PROCESS test = ose::current_process();
    const ose::PROCESS gone = ose::test::spawn("gone", 10, [test] {
      uint32_t handle = 0;
      ASSERT_EQ(np_dbgs_rcvCtrl_register(nullptr, on_upcall, &handle), NP_RC_SUCCESS);
      // The first ask makes the process one of the askers. Without it both answers below would go
      // out as signals and none would be kept ready.
      EXPECT_EQ(npdd_deliver_ready(), 0u);
      const auto view = [&](uint32_t correlator) {
        EXPECT_EQ(np_dbgs_memory_view(np_req_header(handle, correlator, NP_DEST_ONE_NP, 0), NP_DBGS_MEM_D0, 0, 8),
                  NP_RC_SUCCESS);
      };
      view(1);  // ready for the loop
      ose::test::send_new(kQueued, ose::current_process());
      view(2);  // behind the queued signal
      // Sent after both requests, so once the test has taken it, both answers exist and the counts
      // below are not a matter of timing.
      ose::test::send_new(kParked, test);
      // The test sends no such signal; the process stays here, alive with its answers undelivered,
      // until it is killed.
      ose::receive(ose::test::Sel{0x7E97});
    });
    ose::test::take(kParked);
    // The one asker is the spawned process: the test's own process has not called deliverReady
    // yet.
    ASSERT_EQ(driver->readyAskers(), 1u);
    ASSERT_EQ(driver->answersKept(), 2u);
    ose::kill_proc(gone);

    uint32_t handle = 0;
    ASSERT_EQ(np_dbgs_rcvCtrl_register(nullptr, on_upcall, &handle), NP_RC_SUCCESS);
    model_test::seen().clear();
    // This first ask does two things: it enters the test's process among the askers and clears out
    // what the ended one left. The count of askers is therefore 1 before and after, but for a
    // different process, while the kept answers fall from 2 to 0.
    EXPECT_EQ(driver->deliverReady(), 0u);
    EXPECT_EQ(driver->readyAskers(), 1u) << "the ended loop's place went";
    EXPECT_EQ(driver->answersKept(), 0u) << "the ended loop's answers went";
    // After the clearing, the new loop works as usual: one request, one answer, with its own
    // correlator.
    ASSERT_EQ(np_dbgs_memory_view(np_req_header(handle, 3, NP_DEST_ONE_NP, 0), NP_DBGS_MEM_D0, 0, 8), NP_RC_SUCCESS);
    EXPECT_EQ(driver->deliverReady(), 1u);
    ASSERT_EQ(model_test::seen().size(), 1u);
    EXPECT_EQ(model_test::seen()[0].correlator, 3u);
  });
}

TEST_F(NpModelCalls, AGuidedReadCopiesEntriesIntoTheCallersDataAndAWriteKeepsWhatLiesBeforeItsOffset) {
  run([&] {
    uint32_t msg = 0;
    ASSERT_EQ(np_msg_rcvCtrl_register(nullptr, on_upcall, &msg), NP_RC_SUCCESS);
    // The first four bytes of the buffer are the signal number, so the 64 bytes of data begin
    // behind them.
    ose::SIGNAL* buffer = ose::alloc(4 + 64, 0);
    uint8_t* data = reinterpret_cast<uint8_t*>(buffer) + 4;
    // Builds the 24-byte command: code at 0, table at 6, entry at 10, offset within the entry at
    // 12, size at 16, number of entries at 18 and the address of the caller's data as a 32-bit
    // word at 20. Code 0x50 writes and 0x4F reads.
    const auto command = [&](uint8_t code, uint16_t entry, uint16_t offset, uint8_t size, uint8_t* at) {
      uint8_t frameHeader[12] = {}, c[24] = {};
      c[0] = code;
      ose::put16(c, 6, NP_TSM_EVENT_TRACE);
      ose::put16(c, 10, entry);
      ose::put16(c, 12, offset);
      c[16] = size;
      ose::put16(c, 18, 1);
      ose::put32(c, 20, ose::toWord32(at));
      return np_msg_fmt_guided_command_1s(np_req_header(msg, 7, NP_DEST_ONE_NP, 0), frameHeader, c);
    };
    uint8_t entry[64];
    for (uint8_t i = 0; i < 64; ++i) entry[i] = uint8_t(i);
    // Fills entry 3 directly in NP 0's memory, past the driver, with byte i holding i. Whatever
    // the commands change or leave can then be read off by position.
    ASSERT_TRUE(np_tsm_write(model->device(0), NP_TSM_EVENT_TRACE, 3, 1, 64, entry, 64));
    std::memset(data, 0x77, 64);
    // Writes four bytes of 0x77 at offset 4, so bytes 4 to 7 change and 0 to 3 and 8 to 63 have to
    // stay.
    ASSERT_EQ(command(0x50, 3, 4, 4, data), NP_RC_SUCCESS);
    // Cleared so that what is found afterwards can come from the read alone. The ninth byte, still
    // 0, shows that the read of 8 bytes stopped there.
    std::memset(data, 0, 64);
    ASSERT_EQ(command(0x4F, 3, 0, 8, data), NP_RC_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 9), (std::vector<uint8_t>{0, 1, 2, 3, 0x77, 0x77, 0x77, 0x77, 0}))
        << "read during the call: the bytes before the offset kept";
    EXPECT_EQ(np_tsm_entry(model->device(0), NP_TSM_EVENT_TRACE, 3)[8], 8) << "and those behind it";
    // The event trace has 1024 entries; a part past an entry's end is refused.
    EXPECT_EQ(command(0x4F, 1024, 0, 8, data), NP_RC_BADPARMS);
    // Offset 60 plus 8 bytes is 68, past the 64 bytes of an entry, although both numbers fit on
    // their own.
    EXPECT_EQ(command(0x4F, 3, 60, 8, data), NP_RC_BADPARMS);
    ose::free_buf(&buffer);
    // One answer each for the accepted write and read. The data was already there when the read
    // call returned, so the buffer could be freed before the upcalls were made.
    EXPECT_EQ(drain().size(), 2u);
  });
}

TEST_F(NpModelCalls, GuidedWritesLandInTheMemoryOfEachNpAndAreEchoed) {
  run([&] {
    uint32_t msg = 0;
    ASSERT_EQ(np_msg_rcvCtrl_register(nullptr, on_upcall, &msg), NP_RC_SUCCESS);
    // Two 4-byte entries from 5, or one for three from 40 when duplicated.
    ose::SIGNAL* buffer = ose::alloc(4 + 8, 0);
    uint8_t* data = reinterpret_cast<uint8_t*>(buffer) + 4;
    for (uint8_t i = 0; i < 8; ++i) data[i] = uint8_t(0xA0 + i);
    // Same command layout as for a guided read, with the offset left at 0. All entries come from
    // the one data buffer, A0 to A7.
    const auto write = [&](uint8_t code, uint16_t table, uint16_t first, uint16_t count, uint16_t nps,
                           uint8_t size = 4) {
      uint8_t frameHeader[12] = {}, command[24] = {};
      command[0] = code;
      ose::put16(command, 6, table);
      ose::put16(command, 10, first);
      command[16] = size;
      ose::put16(command, 18, count);
      ose::put32(command, 20, ose::toWord32(data));
      return np_msg_fmt_guided_command_1s(np_req_header(msg, 7, NP_DEST_NP_MASK, nps), frameHeader, command);
    };
    ASSERT_EQ(write(0x50, 130, 5, 2, 0xC000), NP_RC_SUCCESS);
    // 0x80 added to the write code makes it a duplicate: the first 4 bytes of the data go into
    // entries 40, 41 and 42. The mask 0x4000 is NP 1 alone.
    ASSERT_EQ(write(0xD0, 131, 40, 3, 0x4000), NP_RC_SUCCESS);
    // Refused whole, before any NP took a part: another command, a table
    // the NPs lack, an entry larger than the table's (the NP ring's are 8
    // bytes), entries past the table's last.
    const struct {
      uint8_t code;
      uint16_t table, first, count;
      uint8_t size;
    } refused[] = {{0x42, 130, 5, 2, 4},
                   {0x50, 128, 5, 2, 4},
                   {0x50, 136, 5, 2, 4},
                   {0x50, 134, 5, 1, 9},
                   {0x50, 130, 65535, 2, 4}};
    // The mask names both NPs, so a command that was checked only on the way could have changed NP
    // 0 before failing. The last row begins at the last 16-bit address and asks for two entries.
    for (const auto& r : refused)
      EXPECT_EQ(write(r.code, r.table, r.first, r.count, 0xC000, r.size), NP_RC_BADPARMS) << r.table << " " << r.first;
    // Freed before the upcalls and before the memory is looked at: the NPs must hold copies, not
    // pointers into this buffer.
    ose::free_buf(&buffer);
    const auto seen = drain();
    // Two answers for the write to both NPs and one for the duplicate to NP 1; the five refused
    // commands add none.
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 1);
      EXPECT_EQ(s.completion, NP_CC_SUCCESS);
      // The answer is the 12-byte frame header followed by the 24-byte command. The table at
      // offset 6 of the command is thus at 18, and the first entry at 10 is at 22.
      ASSERT_EQ(s.data.size(), 36u);
    }
    EXPECT_EQ(ose::get16(seen[0].data.data(), 18), 130) << "the command echoed";
    EXPECT_EQ(ose::get16(seen[0].data.data(), 22), 5);
    // The entries lie in each NP's own memory, where any module reads them,
    // and stay after the writer's data went back.
    for (uint32_t np : {0u, 1u}) {
      EXPECT_EQ(np_tsm_entry(model->device(np), 130, 5), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3})) << np;
      EXPECT_EQ(np_tsm_entry(model->device(np), 130, 6), (std::vector<uint8_t>{0xA4, 0xA5, 0xA6, 0xA7})) << np;
      // The driver's own reader must show the same bytes as the NP's memory.
      EXPECT_EQ(driver->tsmEntry(np, 130, 6), np_tsm_entry(model->device(np), 130, 6)) << np;
      EXPECT_TRUE(np_tsm_entry(model->device(np), 130, 65534).empty()) << "nothing of the refused writes";
    }
    // Two entries from 5 are 5 and 6, so 7 was not written. An entry that was never written reads
    // as empty, not as zeros.
    EXPECT_TRUE(np_tsm_entry(model->device(0), 130, 7).empty());
    for (uint16_t address : {40, 41, 42})
      EXPECT_EQ(np_tsm_entry(model->device(1), 131, address), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}))
          << "duplicated to " << address;
    EXPECT_TRUE(np_tsm_entry(model->device(0), 131, 40).empty()) << "only the NPs of the header";
    // NP_TSM_ENTRIES is one past the last valid address; reading there gives an empty result.
    EXPECT_TRUE(np_tsm_entry(model->device(1), 130, NP_TSM_ENTRIES).empty());
    // A reset of the NP empties its tables; the other NP keeps its own.
    np_reset(model->device(1));
    EXPECT_TRUE(np_tsm_entry(model->device(1), 130, 5).empty());
    EXPECT_TRUE(driver->tsmEntry(1, 131, 40).empty());
    EXPECT_EQ(np_tsm_entry(model->device(0), 130, 5).size(), 4u);
  });
}

TEST(NpTsm, EachTableHoldsEntriesOfItsSizeOverTheWholeAddressRange) {
  ose::test::in_kernel([] {
    // This test works on the NP's memory alone, without a driver or upcalls, and so needs just one
    // NP and not the fixture.
    std::unique_ptr<NpModel> model = NpModel::create(1);
    ASSERT_NE(model, nullptr);
    NpDevice* np = model->device(0);
    const std::pair<uint16_t, uint32_t> sizes[] = {{129, 32}, {130, 32}, {131, 64}, {132, 4},
                                                   {133, 4},  {134, 8},  {135, 16}};
    for (const auto& [table, bytes] : sizes) {
      EXPECT_EQ(np_tsm_entry_bytes(table), bytes) << table;
      // The first byte is the table's number, so each table's entry is recognisable by itself. The
      // check after the loop relies on that.
      std::vector<uint8_t> entry(bytes);
      for (uint32_t i = 0; i < bytes; ++i) entry[i] = uint8_t(table + i);
      // The first and the last entry, whole, and a shorter one read back
      // as written.
      EXPECT_TRUE(np_tsm_write(np, table, 0, 1, bytes, entry.data(), 0)) << table;
      EXPECT_TRUE(np_tsm_write(np, table, NP_TSM_ENTRIES - 1, 1, bytes, entry.data(), 0)) << table;
      // Two bytes into an entry that could hold more: the NP remembers the length written, and the
      // read gives back two bytes, not a padded entry.
      EXPECT_TRUE(np_tsm_write(np, table, 7, 1, 2, entry.data(), 0)) << table;
      // One byte more than the table's entry size is refused, and entry 8 must still be empty
      // afterwards.
      EXPECT_FALSE(np_tsm_write(np, table, 8, 1, bytes + 1, entry.data(), 0)) << table;
      EXPECT_EQ(np_tsm_entry(np, table, 0), entry) << table;
      EXPECT_EQ(np_tsm_entry(np, table, NP_TSM_ENTRIES - 1), entry) << table;
      EXPECT_EQ(np_tsm_entry(np, table, 7), std::vector<uint8_t>(entry.begin(), entry.begin() + 2)) << table;
      EXPECT_TRUE(np_tsm_entry(np, table, 8).empty()) << table;
    }
    // No table overlaps the next: each still holds what it was given.
    for (const auto& [table, bytes] : sizes) EXPECT_EQ(np_tsm_entry(np, table, 0).at(0), uint8_t(table)) << table;
    // A table number just behind the last one has an entry size of 0, which is how an unknown
    // table is told.
    EXPECT_EQ(np_tsm_entry_bytes(136), 0u);
  });
}

TEST_F(NpModelCalls, TreeEntriesAreAddedReadAndDeletedPerNpByKeyAndQualifier) {
  // Has to be set before run(), which creates the model from it.
  nps = 3;  // the third outside every request's NPs
  run([&] {
    uint32_t mms = 0;
    ASSERT_EQ(np_mms_rcvCtrl_register(nullptr, on_upcall, &mms), NP_RC_SUCCESS);
    // A 48-bit key on VLAN 12 with a 2-byte leaf.
    const auto request = [](uint16_t vlan, uint16_t leafBytes) {
      // The 24-byte request: table 20 at 0, key length in bits at 2, the six key bytes at 4 to 9,
      // the VLAN as qualifier at 10, the leaf's length at 12 and the leaf itself at 14.
      std::vector<uint8_t> r(24, 0);
      ose::put16(r.data(), 0, 20);
      ose::put16(r.data(), 2, 48);
      r[4] = 0x02;
      r[9] = 0x42;
      ose::put16(r.data(), 10, vlan);
      ose::put16(r.data(), 12, leafBytes);
      ose::put16(r.data(), 14, 301);
      return r;
    };
    // The NP looks entries up by the key bytes with the VLAN appended, here 0 and 12. The same six
    // bytes on another VLAN are therefore another entry.
    const std::vector<uint8_t> key{0x02, 0, 0, 0, 0, 0x42, 0, 12};
    const auto header = [&](uint16_t nps) { return np_req_header(mms, 9, NP_DEST_NP_MASK, nps); };
    ASSERT_EQ(np_tms_add_an_entry(header(0xC000), request(12, 2).data()), NP_RC_SUCCESS);
    // The leaf is 301, which is 1 * 256 + 45, high byte first.
    EXPECT_EQ(driver->treeEntry(1, 20, key), (std::vector<uint8_t>{1, 45}));
    EXPECT_TRUE(driver->treeEntry(2, 20, key).empty()) << "only the NPs of the header";
    ASSERT_EQ(np_tms_read_an_entry(header(0x4000), request(12, 2).data()), NP_RC_SUCCESS);
    // VLAN 13 was never added. The call still returns success, as with every request here; that
    // the entry is missing is told by the completion code of its answer.
    ASSERT_EQ(np_tms_read_an_entry(header(0x4000), request(13, 2).data()), NP_RC_SUCCESS);
    ASSERT_EQ(np_tms_delete_an_entry(header(0xC000), request(12, 0).data()), NP_RC_SUCCESS);
    // The delete before this one already took the entry out of both NPs, so this second one on NP
    // 0 finds nothing.
    ASSERT_EQ(np_tms_delete_an_entry(header(0x8000), request(12, 0).data()), NP_RC_SUCCESS);
    const auto seen = drain();
    // In order: two answers to the add, one to each read, two to the first delete and one to the
    // second. That puts the reads at index 2 and 3 and the deletes at 4 to 6.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].type, 45);
    EXPECT_EQ(seen[0].data, request(12, 2)) << "the request echoed";
    EXPECT_EQ(seen[2].type, 48);
    // The 24 bytes of the request with the 2-byte leaf behind them, so the leaf is read at offset
    // 24.
    EXPECT_EQ(seen[2].data.size(), 26u) << "the request, then the leaf";
    EXPECT_EQ(ose::get16(seen[2].data.data(), 24), 301);
    EXPECT_EQ(seen[3].completion, NP_CC_NO_ENTRY_TO_READ_OR_UPDATE) << "another VLAN's key";
    EXPECT_EQ(seen[4].type, 46);
    EXPECT_EQ(seen[4].completion, NP_CC_SUCCESS);
    EXPECT_EQ(seen[6].completion, NP_CC_NO_ENTRY_TO_READ_OR_UPDATE) << "deleted already";
    EXPECT_TRUE(driver->treeEntry(0, 20, key).empty());
  });
}

TEST_F(NpModelCalls, ACounterReadAnswersTheSetAndAReadAndClearZeroesIt) {
  run([&] {
    uint32_t mms = 0;
    ASSERT_EQ(np_mms_rcvCtrl_register(nullptr, on_upcall, &mms), NP_RC_SUCCESS);
    // Sets three counters of entry 77 in table 30. The second is above 32 bits, to show that both
    // halves of a counter are answered; the fourth is left unset on purpose.
    driver->setCounters(0, 30, 77, {5, 1ull << 33, 7});
    uint8_t read[12] = {30};
    ose::put32(read, 4, 77);
    read[8] = 3;  // counters 0 to 3
    read[9] = 1;
    // The clearing read goes first: it has to answer the old values, and the plain read behind it
    // then shows the zeros.
    ASSERT_EQ(np_cms_read_clear_counter(np_req_header(mms, 4, NP_DEST_NP_MASK, 0x8000), read), NP_RC_SUCCESS);
    ASSERT_EQ(np_cms_read_counter(np_req_header(mms, 5, NP_DEST_NP_MASK, 0x8000), read), NP_RC_SUCCESS);
    const auto seen = drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 98);
    // Twelve bytes of request, then 8 bytes for each of four counters, 44 in all. Counter n begins
    // at 12 + 8 * n, so counter 1 is at 20 and counter 3 at 36.
    ASSERT_EQ(seen[0].data.size(), 12u + 8 * 4);
    EXPECT_EQ(seen[0].data[0], 30);
    EXPECT_EQ(ose::get32(seen[0].data.data(), 4), 77u);
    EXPECT_EQ(ose::get32(seen[0].data.data(), 12), 5u) << "low word first";
    // 1 << 33 is 2 * 2^32, so the high word is 2. It comes behind the low word, at 24.
    EXPECT_EQ(ose::get32(seen[0].data.data(), 20 + 4), 2u) << "counter 1's high word";
    EXPECT_EQ(ose::get32(seen[0].data.data(), 36), 0u) << "a counter never set";
    EXPECT_EQ(seen[1].type, 97);
    EXPECT_EQ(ose::get32(seen[1].data.data(), 12), 0u) << "cleared by the first read";
    EXPECT_EQ(driver->counters(0, 30, 77), (std::vector<uint64_t>{0, 0, 0, 0}));
  });
}

// A wrap test's frames come back through the DMU's own wrap or a looped
// PHY (counted through the port), else the first is lost.
TEST_F(NpModelCalls, AWrapTestPassesWhereItsFramesAreLoopedAndTimesOutElsewhere) {
  const struct {
    const char* name;
    uint8_t dmu, tx, rx;
    bool phyLoop;
    uint8_t ok, completion;
    uint32_t counted;  // frames out of port 3, and in
  } cases[] = {
      {"inside the DMU", 1, 3, 3, false, 1, 0, 0},
      {"at the PHY", 0, 3, 3, true, 1, 0, 6},
      {"no plug", 0, 3, 3, false, 0, 2, 0},
      {"to another port", 0, 3, 4, true, 0, 2, 0},
  };
  // Each case runs in a kernel and model of its own, so the port counts start at 0 and can be
  // compared with an exact number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&] {
      uint32_t diag = 0;
      ASSERT_EQ(np_diag_rcvCtrl_register(nullptr, on_upcall, &diag), NP_RC_SUCCESS);
      // Only port 3 is looped. In the last case the test listens on port 4 instead, so it times
      // out in spite of the loop.
      np_set_port_loopback(model->device(1), 3, c.phyLoop);
      uint8_t params[NP_DIAG_WRAP_PARAMS_BYTES] = {c.dmu, c.tx, c.rx};
      // Smallest size, largest size and step: 64, then 164; the next, 264, would pass 200.
      ose::put16(params, 12, 64);
      ose::put16(params, 14, 200);
      ose::put16(params, 16, 100);  // 64, 164
      // Three loops over two sizes make 6 frames, the count expected when the frames go through
      // the port. Frames wrapped inside the DMU don't reach it, so that case passes with a count
      // of 0.
      ose::put16(params, 22, 3);
      // The destination is the broadcast address, which is why the frames show in the broadcast
      // counters, in both directions.
      uint8_t pattern[NP_DIAG_WRAP_PATTERN_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      ASSERT_EQ(np_diag_start_wrap(np_req_header(diag, 9, NP_DEST_ONE_NP, 1), params, pattern), NP_RC_SUCCESS);
      const auto seen = drain();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].type, NP_DIAG_UPCALL_WRAP);
      EXPECT_EQ(seen[0].correlator, 9u);
      ASSERT_EQ(seen[0].data.size(), NP_DIAG_WRAP_RESULT_BYTES);
      EXPECT_EQ(seen[0].data[0], c.ok);
      EXPECT_EQ(seen[0].data[8], c.completion);
      EXPECT_EQ(ose::get16(seen[0].data.data(), 12), c.ok ? 3 : 0) << "loops";
      // A passing test ends with the last size tried. A failing one stops at its first frame, with
      // no loop completed and the size still 64.
      EXPECT_EQ(ose::get16(seen[0].data.data(), 14), c.ok ? 164 : 64) << "frame size";
      EXPECT_EQ(np_port_counts(model->device(1), 3, 2).at(19), c.counted) << "broadcasts out";
      EXPECT_EQ(np_port_counts(model->device(1), 3, 1).at(12), c.counted) << "and in";
      EXPECT_EQ(driver->wrapPattern(1), std::vector<uint8_t>(pattern, pattern + sizeof pattern));
      // 64 is refused as a port to send from. The call fails at once, without an upcall.
      params[1] = 64;
      EXPECT_EQ(np_diag_start_wrap(np_req_header(diag, 9, NP_DEST_ONE_NP, 1), params, pattern), NP_RC_BADPARMS);
      EXPECT_EQ(np_diag_start_wrap(np_req_header(diag, 9, NP_DEST_ONE_NP, 1), params, nullptr), NP_RC_BADPARMS);
    });
  }
}

TEST_F(NpModelCalls, TheDiagnosticsConfigureADmusRegistersAndExceptionsReachTheProcessor) {
  run([&] {
    uint32_t diag = 0;
    ASSERT_EQ(np_diag_rcvCtrl_register(nullptr, on_upcall, &diag), NP_RC_SUCCESS);
    // The word at offset 4 * k of the record goes to register k of the DMU's block: offset 4 to
    // 0xA0010041, offset 12 to 0xA0010043.
    uint8_t config[NP_DIAG_DMU_CFG_BYTES] = {};
    ose::put32(config, 4, 0x00C00C00);
    ose::put32(config, 8, 0x00100400);
    ose::put32(config, 12, 0x1);
    ASSERT_EQ(np_diag_dmu_cfg(np_req_header(diag, 2, NP_DEST_ONE_NP, 1), 2, config), NP_RC_SUCCESS);
    auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, NP_DIAG_UPCALL_DMU_CFG);
    EXPECT_EQ(seen[0].data, (std::vector<uint8_t>{1, 2}));
    // Read from NP 1's registers directly, so the test sees what the call really set and not just
    // that it was answered.
    uint32_t value = 0;
    ASSERT_TRUE(np_cab_value(model->device(1), 0xA0010040 + 1, &value));
    EXPECT_EQ(value, 0x00C00C00u);
    ASSERT_TRUE(np_cab_value(model->device(1), 0xA0010040 + 3, &value));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(np_diag_dmu_cfg(np_req_header(diag, 2, NP_DEST_ONE_NP, 1), 4, config), NP_RC_BADPARMS);

    uint8_t report[NP_NPMS_EXCEPTION_BYTES] = {69, 1};
    // Without a registered processor there is nobody to tell, and the report is turned down with
    // false instead of being kept for later.
    EXPECT_FALSE(driver->injectException(0, report));  // no processor registered
    const uint32_t processor = registerNp(0);
    // Throws away the state upcall of the registration, so that the exception is the first thing
    // found afterwards.
    drain();
    ASSERT_TRUE(driver->injectException(0, report));
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, NP_NPMS_UPCALL_EXCEPTION);
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>(report, report + NP_NPMS_EXCEPTION_BYTES));

    // A report posted on the NP from elsewhere is raised at the processor's
    // next poll, once.
    report[0] = 68;
    np_post_exception(model->device(0), report);
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(np_npms_poll_request(processor), NP_RC_SUCCESS);
    seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, NP_NPMS_UPCALL_EXCEPTION);
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>(report, report + NP_NPMS_EXCEPTION_BYTES));
    // The first poll took the report off the NP. A second poll succeeds but has nothing left to
    // raise.
    ASSERT_EQ(np_npms_poll_request(processor), NP_RC_SUCCESS);
    EXPECT_TRUE(drain().empty());
  });
}

// A port interface's life: made for a port of an NP the model has, its
// configure lists kept, each completion answered on the header's user handle
// with the registered ifIndex behind the code.
TEST_F(NpModelCalls, APortInterfaceKeepsItsListsAndAnswersItsCompletionsWithItsIfIndex) {
  run([&] {
    uint32_t ims = 0;
    ASSERT_EQ(np_ims_rcvCtrl_register(nullptr, on_upcall, &ims), NP_RC_SUCCESS);
    // Byte 3 is the NP and byte 4 the port. Byte 0 must be 1 for a port: the same descriptor with
    // 2 there is refused further down.
    const uint8_t port9OfNp1[8] = {1, 0, 0, 1, 9, 0};
    uint32_t handle = 0;
    ASSERT_EQ(np_ims_interface_create(port9OfNp1, &handle), NP_RC_SUCCESS);
    // Points at the driver's own object, not a copy, so the checks below see each change. It may
    // be used until np_ims_interface_delete, and not after.
    const PortInterface* itf = driver->portInterface(handle);
    ASSERT_NE(itf, nullptr);
    // Filled with 0xEE so that all eight bytes are shown to be written, the zeros at the end
    // included.
    uint8_t id[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(np_ims_interfaceid_find(handle, id), NP_RC_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(id, id + 8), (std::vector<uint8_t>{1, 0, 0, 1, 9, 0, 0, 0})) << "its descriptor";
    EXPECT_EQ(np_ims_interfaceid_find(handle + 1, id), NP_RC_BAD_HANDLE);
    EXPECT_EQ(itf->np, 1u);
    EXPECT_EQ(itf->port, 9u);
    const uint8_t noSuchNp[8] = {1, 0, 0, 2, 9, 0}, notAPort[8] = {2, 0, 0, 1, 9, 0};
    uint32_t other = 0;
    EXPECT_EQ(np_ims_interface_create(noSuchNp, &other), NP_RC_BADPARMS);
    EXPECT_EQ(np_ims_interface_create(notAPort, &other), NP_RC_BADPARMS);

    const np_req_header_s header = np_req_header(ims, 0, NP_DEST_ONE_NP, 1, 2);
    // Two items of 8 bytes. Each begins with a 16-bit type and a 16-bit length that counts the
    // whole item: type 1, then type 21. The second argument of configure is the number of items,
    // so 1 takes the first 8 bytes and 2 takes all 16.
    const uint8_t items[] = {0, 1, 0, 8, 2, 0, 0, 0, 0, 21, 0, 8, 0, 7, 0, 0};
    ASSERT_EQ(np_ims_interface_configure(handle, 1, items, header), NP_RC_SUCCESS);
    EXPECT_TRUE(drain().empty()) << "configured before registration: no ifIndex to name it by";
    ASSERT_EQ(np_ims_interface_register(handle, nullptr, 0x80000009), NP_RC_SUCCESS);
    ASSERT_EQ(np_ims_interface_configure(handle, 2, items, header), NP_RC_SUCCESS);
    ASSERT_EQ(np_ims_interface_enable(handle, header), NP_RC_SUCCESS);
    EXPECT_TRUE(itf->enabled);
    ASSERT_EQ(np_ims_interface_disable(handle, header), NP_RC_SUCCESS);
    EXPECT_FALSE(itf->enabled);
    // Four bytes of code, 0 for success, then the ifIndex 0x80000009 of the registration.
    const std::vector<uint8_t> done = {0, 0, 0, 0, 0x80, 0, 0, 9};
    const auto seen = drain();
    ASSERT_EQ(seen.size(), 3u);
    // In the order of the calls: configure, enable, disable. The first configure has no answer,
    // though its list is kept as batch 0.
    const uint16_t types[] = {2, 3, 4};
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].type, types[i]);
      EXPECT_EQ(seen[i].np, 1u);
      EXPECT_EQ(seen[i].data, done) << i;
    }
    ASSERT_EQ(itf->batches.size(), 2u);
    EXPECT_EQ(itf->batches[0], std::vector<uint8_t>(items, items + 8)) << "kept although unanswered";
    EXPECT_EQ(itf->batches[1], std::vector<uint8_t>(items, items + sizeof items));

    // A counter block: the interface's NP and port counts behind the code,
    // the ifIndex and the block.
    const uint8_t broadcast[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // One broadcast of 60 bytes in each direction. The counters take it as 64 octets, as the 4
    // bytes of the Ethernet check sequence belong to the frame but not to this buffer.
    np_count_port_frame(model->device(1), 9, true, broadcast, sizeof broadcast);
    np_count_port_frame(model->device(1), 9, false, broadcast, sizeof broadcast);
    ASSERT_EQ(np_ims_get_counter_block(handle, np_req_header(ims, 0x51, NP_DEST_ONE_NP, 1), 1), NP_RC_SUCCESS);
    EXPECT_EQ(np_ims_get_counter_block(handle, header, 5), NP_RC_BADPARMS);
    const auto counts = drain();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].type, 96);
    EXPECT_EQ(counts[0].correlator, 0x51u);
    ASSERT_EQ(counts[0].data.size(), 12u + 4 * NP_PORT_RX_COUNTERS);
    // Code, ifIndex and block number, four bytes each. The counters follow from offset 12, four
    // bytes each, so counter n is at 12 + 4 * n.
    EXPECT_EQ(std::vector<uint8_t>(counts[0].data.begin(), counts[0].data.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0, 0, 9, 0, 0, 0, 1}));
    EXPECT_EQ(ose::get32(counts[0].data.data(), 12 + 4 * 2), 1u) << "a frame of 64 bytes";
    EXPECT_EQ(ose::get32(counts[0].data.data(), 12 + 4 * 12), 1u) << "a broadcast";
    EXPECT_EQ(ose::get32(counts[0].data.data(), 12 + 4 * 18), 64u) << "its octets";

    // The interface handle is good and the user handle in the header is not. The two are checked
    // apart, with different return codes.
    const np_req_header_s nobody = np_req_header(ims + 100, 0, NP_DEST_ONE_NP, 1, 2);
    EXPECT_EQ(np_ims_interface_enable(handle, nobody), NP_RC_USER_HANDLE_NOT_FOUND);
    ASSERT_EQ(np_ims_interface_deregister(handle), NP_RC_SUCCESS);
    // Deregistering takes away the ifIndex but keeps the interface, so the pointer still holds.
    // Only the delete below ends it, and every later call on the handle is refused.
    EXPECT_EQ(itf->ifIndex, 0u);
    ASSERT_EQ(np_ims_interface_delete(handle), NP_RC_SUCCESS);
    EXPECT_EQ(driver->portInterface(handle), nullptr);
    EXPECT_EQ(np_ims_interface_enable(handle, header), NP_RC_BAD_HANDLE);
    EXPECT_EQ(np_ims_interface_delete(handle), NP_RC_BAD_HANDLE);
    EXPECT_EQ(np_ims_interfaceid_find(handle, id), NP_RC_BAD_HANDLE);
  });
}

// A port's IP interface is its own agent's: another agent's interface of
// the port (made from the port's advert) leaves it alone and names the
// port only where that agent's routes and ARP entries name it. The own
// interface outlives a reset of the NP, which empties the NP's tables, and
// is the port's again at its next configuration; the other's names the
// port still.
TEST_F(NpModelCalls, APortsIpInterfaceIsItsOwnAgentsAndOutlivesAResetOfTheNp) {
  run([&] {
    uint32_t ims = 0;
    ASSERT_EQ(np_ims_rcvCtrl_register(nullptr, on_upcall, &ims), NP_RC_SUCCESS);
    registerNp(1);
    const uint8_t port9OfNp1[8] = {1, 0, 0, 1, 9, 0};
    uint32_t own = 0, other = 0;
    ASSERT_EQ(np_ims_interface_create(port9OfNp1, &own), NP_RC_SUCCESS);
    // Runs the create in another process, which makes the second interface another agent's. Both
    // succeed for the same port.
    ASSERT_TRUE(ose::test::returns([&] { ASSERT_EQ(np_ims_interface_create(port9OfNp1, &other), NP_RC_SUCCESS); }));
    NpDevice* np1 = model->device(1);
    // The second create must not take the port over: it still carries the handle of its own agent.
    EXPECT_EQ(np_ipps_port(np1, 9).handle, own);
    EXPECT_EQ(np_ipps_port_of_handle(np1, other), 9) << "the other's handle names the port";
    NpArp arp;
    // The ARP entry names the other agent's handle, not the port. Finding it by port 9 works only
    // if that handle leads to the port.
    arp.handle = other;
    arp.address = 0x0A000002;
    ASSERT_EQ(np_ipps_add_arp(np1, arp), NP_CC_SUCCESS);
    NpArp found;
    EXPECT_TRUE(np_ipps_find_port_arp(np1, 9, 0, 0x0A000002, &found));
    EXPECT_FALSE(np_ipps_find_port_arp(np1, 8, 0, 0x0A000002, &found));

    np_reset(np1);
    EXPECT_FALSE(np_ipps_port(np1, 9).valid);
    const np_req_header_s header = np_req_header(ims, 0, NP_DEST_ONE_NP, 1, 2);
    // A single configuration item of type 21 and length 8 that holds 7, the context expected on
    // the port afterwards.
    const uint8_t context7[] = {0, 21, 0, 8, 0, 7, 0, 0};
    ASSERT_TRUE(
        ose::test::returns([&] { ASSERT_EQ(np_ims_interface_configure(other, 1, context7, header), NP_RC_SUCCESS); }));
    // The reset emptied the port, and the other agent may not fill it again, though its configure
    // call succeeds. Only the own agent's call, next, brings the port back with its handle and
    // context.
    EXPECT_FALSE(np_ipps_port(np1, 9).valid) << "not by the other's configuration";
    ASSERT_EQ(np_ims_interface_configure(own, 1, context7, header), NP_RC_SUCCESS);
    const NpIpPort port = np_ipps_port(np1, 9);
    EXPECT_TRUE(port.valid);
    EXPECT_EQ(port.handle, own);
    EXPECT_EQ(port.context, 7u);

    EXPECT_EQ(np_ipps_port_of_handle(np1, other), 9) << "kept through the reset";
    ASSERT_TRUE(ose::test::returns([&] { ASSERT_EQ(np_ims_interface_delete(other), NP_RC_SUCCESS); }));
    // No port belongs to the handle any more, which is told by -1.
    EXPECT_EQ(np_ipps_port_of_handle(np1, other), -1);
    EXPECT_EQ(np_ipps_port(np1, 9).handle, own) << "the other's delete leaves the port";
  });
}

// Port mirroring kept in each NP of the target, answered 2 to 5.
TEST_F(NpModelCalls, PortMirroringIsKeptInTheTargetNpsAndAnsweredPerCall) {
  run([&] {
    uint32_t pm = 0;
    ASSERT_EQ(np_pm_rcvCtrl_register(nullptr, on_upcall, &pm), NP_RC_SUCCESS);
    const np_req_header_s both = np_req_header(pm, 7, NP_DEST_NP_MASK, 0xC000);
    ASSERT_EQ(np_pm_enable_observing_port(both, 5), NP_RC_SUCCESS);
    EXPECT_EQ(np_observing_port(model->device(0)), 5);
    EXPECT_EQ(np_observing_port(model->device(1)), 5);
    // The record names port 9 at bytes 3 and 12 and the pair 1 and 5 at bytes 9 and 17. The checks
    // below find them as the mirrored port and as the observing NP and port.
    uint8_t descriptor[20] = {};
    descriptor[2] = 1, descriptor[3] = 9, descriptor[9] = 1, descriptor[10] = 5;
    descriptor[11] = 0, descriptor[12] = 9, descriptor[17] = 1, descriptor[18] = 5;
    const np_req_header_s one = np_req_header(pm, 8, NP_DEST_ONE_NP, 0);
    ASSERT_EQ(np_pm_start_port_mirroring(one, descriptor), NP_RC_SUCCESS);
    const NpMirroring m = np_mirroring(model->device(0));
    EXPECT_TRUE(m.active);
    EXPECT_EQ(m.port, 9);
    EXPECT_TRUE(m.in);
    EXPECT_FALSE(m.out);
    // The destination is kept as the CAB base of the observing NP, not as its number. NP 1 itself
    // keeps no mirroring, since the request went to NP 0.
    EXPECT_EQ(m.toNpCab, np_cab_base(model->device(1))) << "observing blade 1";
    EXPECT_EQ(m.toPort, 5);
    EXPECT_FALSE(np_mirroring(model->device(1)).active);
    ASSERT_EQ(np_pm_stop_port_mirroring(one), NP_RC_SUCCESS);
    EXPECT_FALSE(np_mirroring(model->device(0)).active);
    ASSERT_EQ(np_pm_disable_observing_port(both, 5), NP_RC_SUCCESS);
    EXPECT_EQ(np_observing_port(model->device(1)), -1);
    std::vector<uint16_t> types;
    for (const Seen& s : drain()) {
      types.push_back(s.type);
      EXPECT_EQ(s.data, std::vector<uint8_t>{0});
    }
    // Two answers for the enable on both NPs, one for the start, one for the stop and two for the
    // disable. None was drained in between, so this is also the order of the calls.
    EXPECT_EQ(types, (std::vector<uint16_t>{2, 2, 4, 5, 3, 3}));
    EXPECT_EQ(np_pm_stop_port_mirroring(np_req_header(pm + 1, 0, NP_DEST_ONE_NP, 0)), NP_RC_USER_HANDLE_NOT_FOUND);
  });
}

TEST_F(NpModelCalls, TheCabRegistersHoldADmuInResetCompleteItsInitAndRefuseOtherAddresses) {
  run([&] {
    NpDevice* np = model->device(0);
    // Before cab_init there is no bus to work on, and the control call says so. The same call
    // succeeds right after the initialisation.
    EXPECT_EQ(cab_cntl(CAB_CNTL_RESTART), CAB_RC_NOT_INIT);
    // Ties the CAB functions to NP 0 by its base address and to the model by the two bus
    // functions. Every cab_read and cab_write below goes through them.
    ASSERT_EQ(cab_init(np_cab_base(np), np_cab_bus_write, np_cab_bus_read), CAB_RC_OK);
    EXPECT_EQ(cab_cntl(CAB_CNTL_RESTART), CAB_RC_OK);
    EXPECT_EQ(cab_cntl(2), CAB_RC_BAD_PARMS);

    uint32_t value = 0;
    ASSERT_EQ(cab_read(0x200008F0, &value), CAB_RC_OK);
    EXPECT_EQ(value, 0x131u);
    np_set_chip_version(np, 0x7120);
    ASSERT_EQ(cab_read(0x200008F0, &value), CAB_RC_OK);
    EXPECT_EQ(value, 0x7120u);

    np_dmu_hold_reset(np, 1, true);
    ASSERT_EQ(cab_read(0xA0010020, &value), CAB_RC_OK);
    // Bit n stands for DMU n, so holding DMU 1 gives 0x2. Releasing it clears the bit again.
    EXPECT_EQ(value, 0x2u);
    np_dmu_hold_reset(np, 1, false);
    ASSERT_EQ(cab_read(0xA0010020, &value), CAB_RC_OK);
    EXPECT_EQ(value, 0u);

    // DMU C's init bit sets its done bit, and only its.
    ASSERT_EQ(cab_masked_write(0xA0008100, 0x10000000u << 2, 0x10000000u << 2), CAB_RC_OK);
    ASSERT_EQ(cab_read(0xA0008200, &value), CAB_RC_OK);
    // The init bit 0x10000000 and the done bit 0x08000000 are both moved by 2 for this DMU.
    // Comparing the whole word shows that no other DMU's bit came on with it.
    EXPECT_EQ(value, 0x08000000u << 2);

    for (uint32_t address : {0xA0010014u, 0x08140000u, 0x25C03200u, 0u}) {
      // A marker, set again for each address: a refused read must leave the caller's variable as
      // it was.
      value = 0x5A5A;
      EXPECT_EQ(cab_write(address, 1), CAB_RC_NO_REGISTER) << std::hex << address;
      EXPECT_EQ(cab_read(address, &value), CAB_RC_NO_REGISTER);
      EXPECT_EQ(value, 0x5A5Au);
    }
  });
}

}  // namespace
}  // namespace hw::np4gs3
