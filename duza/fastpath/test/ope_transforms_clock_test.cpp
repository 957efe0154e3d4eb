// The sticky cookie's expiry, on the box's calendar: a virtual clock shows
// the date the cookie carries and that it moves with the calendar.
#include <gtest/gtest.h>

#include <string>

#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/ope_transforms.h"
#include "duza/fastpath/ope_values.h"
#include "ose/kernel.h"
#include "ose/test_kernel.h"

namespace ObjectTransform {
namespace {

// What the insertion writes for a hash of 0x1f with `record`.
std::string inserted(const ObjectProcessing::Persistence::SwitchManagedCookie& record) {
  uint8_t out[256] = {};
  ObjectProcessing::Context request;
  request.cookiePersistence = &record;
  ObjectProcessing::Context response;
  response.requestContext = &request;
  response.stickyHash = 0x1F;
  response.outStart = response.outCursor = out;
  response.outRoom = sizeof out - 1;
  duza::Delineation eoh{};
  StickyHashInsertion insertion(&eoh, "ignored", "ignored");
  if (!insertion(&response)) return "(failed)";
  return std::string(reinterpret_cast<char*>(out), response.outCursor - out);
}

TEST(OpeTransforms, TheDynamicCookieExpiresByTheBoxsCalendar) {
  ose::KernelConfig config = ose::test::virtual_config();
  config.calendar_start = 1700000000;  // Tue, 14 Nov 2023 22:13:20 UTC
  EXPECT_EQ(
      ose::test::in_kernel(
          [] {
            const ObjectProcessing::Persistence::SwitchManagedCookie dynamic("Set-Cookie: SRV=", "; path=/", 60, true);
            EXPECT_EQ(inserted(dynamic), "Set-Cookie: SRV=0000001f; path=/; expires=Tue, 14-Nov-2023 22:14:20 UTC\r\n");
            ose::clock_advance(26 * 3600 * 1000);
            EXPECT_EQ(inserted(dynamic), "Set-Cookie: SRV=0000001f; path=/; expires=Thu, 16-Nov-2023 00:14:20 UTC\r\n");
            const ObjectProcessing::Persistence::SwitchManagedCookie fixed("Set-Cookie: SRV=", "; path=/", 60, false);
            EXPECT_EQ(inserted(fixed), "Set-Cookie: SRV=0000001f; path=/\r\n");
          },
          config),
      0);
}

}  // namespace
}  // namespace ObjectTransform
