// What the suites of the model's driver share: each upcall as it arrived,
// and a fixture that runs a test body in a kernel over a model of two NPs
// with the driver installed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "np_model_test_support.h"
#include "ose/test_kernel.h"

namespace hw::np4gs3::model_test {

struct Seen {
  uint16_t type;
  uint16_t np;
  uint32_t correlator;
  std::vector<uint8_t> data;
  uint16_t count, expected;
  uint8_t completion;
};

inline std::vector<Seen>& seen() {
  static std::vector<Seen> upcalls;
  return upcalls;
}

inline uint32_t on_upcall(void*, const np_upcall_s& u) {
  seen().push_back({u.type, u.sourceNp, u.correlator, std::vector<uint8_t>(u.data, u.data + u.bytes), u.count,
                    u.expected, u.completion});
  return 0;
}

class ModelDriverTest : public ::testing::Test {
 protected:
  // `body` in a kernel, with the driver over `nps` NPs; `started` first.
  void run(const std::function<void()>& body) {
    ose::test::in_kernel([&] {
      model = NpModel::create(nps);
      ASSERT_NE(model, nullptr);
      seen().clear();
      {
        NpModelDriver d(*model);
        driver = &d;
        started();
        body();
      }
      model.reset();
    });
  }
  virtual void started() {}
  // The receive loop: every upcall waiting, in order.
  std::vector<Seen> drain() {
    seen().clear();
    deliver_waiting(*driver);
    return seen();
  }

  uint32_t nps = 2;
  std::unique_ptr<NpModel> model;
  NpModelDriver* driver = nullptr;
};

}  // namespace hw::np4gs3::model_test
