// The device server against requests that do not keep to their layouts:
// each is answered as one that names nothing, and the server lives on.
#include <cstring>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "ose/test_kernel.h"

namespace appmgr::test {

using namespace ose::test;
namespace {

TEST(DdalServer, AnswersShortAndOverlongRequestsWithRefusals) {
  in_kernel([] {
    ose::PROCESS ddal = start_ddal();
    struct Case {
      ose::SIGSELECT request;
      ose::OSBUFSIZE size;
      ose::SIGSELECT reply;
      size_t status;  // the refusal's offset: device id or status, 0 when refused
    };
    const Case cases[] = {
        {DDAL_OPEN_REQUEST, 4, DDAL_OPEN_REPLY, ddal_open::kDevice},
        {DDAL_OPEN_REQUEST, 12, DDAL_OPEN_REPLY, ddal_open::kDevice},  // a name cut by the buffer's end
        {DDAL_CLOSE_REQUEST, 4, DDAL_CLOSE_REPLY, ddal_close::kStatus},
        {DDAL_INFO_REQUEST, 8, DDAL_INFO_REPLY, ddal_info::kStatus},
        {DDAL_IOCTL_REQUEST, 4, DDAL_IOCTL_REPLY, ddal_ioctl::kStatus},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* reply = ask(ddal, c.request, c.size, c.reply, [&](ose::SIGNAL* s) {
        if (c.size >= 12) std::memcpy(reinterpret_cast<uint8_t*>(s) + 8, "test", 4);  // no NUL before the end
      });
      ASSERT_NE(reply, nullptr) << std::hex << c.request << " " << c.size;
      EXPECT_EQ(ose::get32(reply, c.status), 0u) << std::hex << c.request << " " << c.size;
      ose::free_buf(&reply);
    }
    ose::SIGNAL* reply = ask(ddal, DDAL_QUERY_REQUEST, 4, DDAL_QUERY_REPLY);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), ddal_query::kResult + 1) << "an empty result";
    ose::free_buf(&reply);

    // A control request that says it carries more data than it does.
    reply = ask(ddal, DDAL_IOCTL_REQUEST, ddal_ioctl::kHeaderBytes + 4, DDAL_IOCTL_REPLY, [](ose::SIGNAL* s) {
      ose::put32(s, ddal_ioctl::kDevice, 1);
      ose::put32(s, ddal_ioctl::kCode, board::TESTDEV_ECHO);
      ose::put32(s, ddal_ioctl::kLength, 4000);
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get32(reply, ddal_ioctl::kStatus), 0u);
    EXPECT_EQ(ose::get32(reply, ddal_ioctl::kReplyLength), 0u);
    ose::free_buf(&reply);

    send_new(0x1B01, ddal);  // a number it does not serve: dropped
    reply = ask(ddal, DDAL_INFO_REQUEST, ddal_info::kBytes, DDAL_INFO_REPLY, [](ose::SIGNAL* s) {
      ose::put32(s, ddal_info::kHandle, 7);
      ose::put32(s, ddal_info::kDevice, 1);
      ose::put32(s, ddal_info::kKey, 8);
      ose::put32(s, ddal_info::kUser, 9);
    });
    ASSERT_NE(reply, nullptr) << "still serving";
    EXPECT_EQ(ose::sigsize(&reply), ddal_info::kReplyBytes);
    EXPECT_EQ(ose::get32(reply, ddal_info::kHandle), 7u);
    EXPECT_EQ(ose::get32(reply, ddal_info::kStatus), 1u);
    EXPECT_EQ(ose::get32(reply, ddal_info::kKey), 8u);
    EXPECT_EQ(ose::get32(reply, ddal_info::kUser), 9u);
    EXPECT_STREQ(reinterpret_cast<char*>(reply) + ddal_info::kBlock, "testdev");
    EXPECT_EQ(ose::get32(reply, ddal_info::kBlock + 80), 1u);
    ose::free_buf(&reply);
  });
}

}  // namespace
}  // namespace appmgr::test
