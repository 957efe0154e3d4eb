// The whole hierarchy on two slices, through the table layer's handlers:
// a service with two request policies and a group holding a response
// policy and two real services, then a modify, a deactivate and a delete
// of the service. Children's items stand before the service's on a
// configure and after it on a deactivate or deconfigure; each answer
// leaves with the last slice's closure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::kSliceA;
using test::kSliceB;
using test::Subscriber;
using Codes = std::vector<uint32_t>;

struct Step {
  const char* name;
  std::function<ose::SIGNAL*()> request;
  ose::SIGSELECT closure;
  uint32_t id;
  Codes onEachSlice;  // after the slice's closure item
  ose::SIGSELECT answer;
};

test::VsAdd service() {
  test::VsAdd add = test::vs_on({kSliceA, kSliceB});
  add.policies = {5, 6};
  add.groups = {12};
  return add;
}

TEST(OsmHierarchy, AServiceWithPoliciesAndAGroupOnTwoSlicesFromAddToDelete) {
  test::on_runtime([] {
    {
      Subscriber s;
      s.slice(kSliceA);
      s.slice(kSliceB);
      test::RsAdd rs30, rs31;
      rs31.id = 31;
      test::PpAdd pp;
      test::QpAdd qp5, qp6;
      qp6.id = 6;
      test::SgAdd sg;
      sg.policies = {21};
      sg.services = {30, 31};
      const std::vector<Step> steps = {
          {"real service 30", [&] { return rs30.build(); }, OO_RSCL, 30, {OI_RSCL}, 0x212a},
          {"real service 31", [&] { return rs31.build(); }, OO_RSCL, 31, {OI_RSCL}, 0x212a},
          {"request policy 5", [&] { return qp5.build(); }, OO_QPCL, 5, {OI_QPCL}, 0x2124},
          {"request policy 6", [&] { return qp6.build(); }, OO_QPCL, 6, {OI_QPCL}, 0x2124},
          {"response policy 21", [&] { return pp.build(); }, OO_PPCL, 21, {OI_PPCL}, 0x2130},
          {"group 12, no service yet", [&] { return sg.build(); }, OO_SGCL, 12, {OI_SGCL}, 0x2127},
          {"service 7",
           [] { return service().build(); },
           OO_VSCL,
           7,
           {OI_PPCF, OI_PPSS, OI_RSCF, OI_RSSS, OI_RSCF, OI_RSSS, OI_SGCF, OI_SGSS, OI_QPCF, OI_QPSS, OI_QPCF, OI_QPSS,
            OI_VSCF, OI_VSSS, OI_VSCL},
           0x2121},
          {"service 7 again",
           [] { return service().build(); },
           OO_VSCL,
           7,
           {OI_PPSS, OI_RSSS, OI_RSSS, OI_SGSS, OI_QPSS, OI_QPSS, OI_VSCF, OI_VSSS, OI_VSCL},
           0x2121},
          {"deactivate service 7",
           [] { return test::vs_request(OA_VSDE, 7); },
           OO_VSCL,
           7,
           {OI_VSSS, OI_QPSS, OI_QPSS, OI_SGSS, OI_PPSS, OI_RSSS, OI_RSSS, OI_VSCL},
           0x2123},
          {"delete service 7",
           [] { return test::vs_request(OA_VSDL, 7); },
           OO_VSCL,
           7,
           {OI_VSSS, OI_VSDC, OI_QPSS, OI_QPDC, OI_QPSS, OI_QPDC, OI_SGSS, OI_SGDC, OI_PPSS, OI_PPDC, OI_RSSS, OI_RSDC,
            OI_RSSS, OI_RSDC, OI_VSCL},
           0x2122},
      };
      for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        s.mark(kSliceA);
        s.mark(kSliceB);
        ose::SIGNAL* request = step.request();
        s.route(&request);
        EXPECT_EQ(request, nullptr);
        EXPECT_EQ(s.codes(kSliceA), step.onEachSlice);
        EXPECT_EQ(s.codes(kSliceB), step.onEachSlice);
        for (const osm_sliceId& slice : {kSliceA, kSliceB}) {
          EXPECT_EQ(test::answer_received(step.answer, 5), 0u) << "answered before the closures";
          ose::SIGNAL* closure = test::closure_of(step.closure, slice, step.id, 1);
          s.route(&closure);
          ose::free_buf(&closure);
        }
        EXPECT_EQ(test::answer_received(step.answer), step.answer);
      }
      EXPECT_EQ(s.tables.virtualServices.find(7), nullptr) << "erased with its delete";
    }
    test::drain_signals();
  });
}

}  // namespace
}  // namespace duza
