// FTP load balancing through the broker: the data service an FTP control
// service brings, its ports and timers, its removal with the control, and a
// data service that cannot be made.

#include <gtest/gtest.h>

#include "l4_fixture.h"

namespace strata::test {
namespace {

class CorralFtp : public CorralL4Services {
 protected:
  uint32_t control(uint32_t type, const std::string& range = "40000-40009", uint32_t* message = nullptr) {
    ServiceRow row{"f1", 7, type, kVip, 21};
    row.more = [&](cairn_SignalBuffer& b) {
      b.putTag(256 + VS::ftpDataPortRange_fx);
      toSignal(range, b);
      word(b, VS::ftpDataShortRxTimer_fx, 9);
      word(b, VS::ftpDataLongRxTimer_fx, 10);
    };
    return service(row, message);
  }
};

struct FtpCase {
  uint32_t type, dataType, dataPort;
};

class CorralFtpTypes : public CorralFtp, public testing::WithParamInterface<FtpCase> {};

TEST_P(CorralFtpTypes, AControlServiceBringsItsDataService) {
  const FtpCase& c = GetParam();
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(control(c.type), 0u);
    const VirtServiceTableStruct* ctl = vs(process, 7);
    const VirtServiceTableStruct* data = vs(process, 519);
    ASSERT_NE(ctl, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(ctl->ftpDataVs, 519);
    EXPECT_EQ(ctl->ftpPortLow, 40000);
    EXPECT_EQ(ctl->ftpPortHigh, 40009);
    EXPECT_EQ(data->name, "f1_FTPD");
    EXPECT_EQ(data->appServiceType, c.dataType);
    EXPECT_EQ(data->port, c.dataPort);
    EXPECT_EQ(data->vip, kVip);
    EXPECT_EQ(data->handle, 0xFFFFFFFFu) << "until the control's is known";
    EXPECT_EQ(data->groupId, ctl->groupId);
    EXPECT_EQ(data->ftpShortTimer, 9);
    EXPECT_EQ(data->ftpLongTimer, 10);
    EXPECT_TRUE(hasLine("Creating data VirtualService for FTP VS f1_FTPD"));
    EXPECT_FALSE(hasLine("Configuring Virtual Service f1_FTPD, ID 519")) << "it follows its control";

    ASSERT_EQ(
        ask(cairn::CAIRN_DELETE, "CORRAL", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, VS::name_fx, 7, "f1"); }),
        0u);
    EXPECT_TRUE(await([&] { return !vs(process, 7) && !vs(process, 519); })) << "both go";
  });
}

INSTANTIATE_TEST_SUITE_P(Types, CorralFtpTypes,
                         testing::Values(FtpCase{kAppFtp, kAppFtpData, 20}, FtpCase{kAppSslFtp, kAppSslFtpData, 995}),
                         [](const testing::TestParamInfo<FtpCase>& info) {
                           return info.param.type == kAppFtp ? std::string("Ftplb") : std::string("SslFtp");
                         });

TEST_F(CorralFtp, TheDataServiceFollowsItsControlsChanges) {
  start([&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(control(kAppFtp), 0u);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, VS::name_fx, 7, "f1");
                    word(b, VS::IPaddress_fx, kVip + 1);
                    word(b, VS::port_fx, 2121);
                    word(b, VS::ftpDataShortRxTimer_fx, 3);
                  }),
              0u);
    const VirtServiceTableStruct* data = vs(process, 519);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->vip, kVip + 1);
    EXPECT_EQ(data->port, 20) << "its own port stays";
    EXPECT_EQ(data->appServiceType, kAppFtpData);
    EXPECT_EQ(data->ftpShortTimer, 3);
    EXPECT_EQ(vs(process, 7)->port, 2121);
  });
}

TEST_F(CorralFtp, TheDataPortsAreARangeLowToHigh) {
  start([&](CorralProcess& process) {
    ready(process);
    EXPECT_EQ(control(kAppFtp, "40009-40000"), 35u);
    EXPECT_EQ(control(kAppFtp, "40000"), 35u);
    EXPECT_EQ(control(kAppFtp, "400000-4000001"), 35u) << "more than 11 characters";
    EXPECT_EQ(vs(process, 7), nullptr);
    EXPECT_EQ(control(kAppFtp, "1-1"), 0u);
  });
}

TEST_F(CorralFtp, AControlWhoseDataServiceCannotBeMadeIsNotKept) {
  start([&](CorralProcess& process) {
    ready(process);
    // Something holds the data service's index already.
    process.act([&] {
      CORRALTable& table = *process.corral->virtualServices;
      ASSERT_TRUE(table.entities.addEntity(table.allocEntity("squatter", 519)));
    });
    EXPECT_EQ(control(kAppFtp), 38u);
    EXPECT_EQ(texts(corral_evt_ftp_data_vs_config_failed.id), (std::vector<std::string>{"f1"}));
    EXPECT_TRUE(await([&] { return vs(process, 7) == nullptr; })) << "the control goes too";
    EXPECT_EQ(vs(process, 519)->name, "squatter");
  });
}

}  // namespace
}  // namespace strata::test
