// FTP load balancing through the broker: the data service an FTP control
// service brings, its ports and timers, its removal with the control, a
// data service that cannot be made, and both in the data path (the control
// through the compiler, its handle handed to its data service).

#include <gtest/gtest.h>

#include <cstdio>

#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "l4_fixture.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/fake_babel.h"

namespace strata::test {
namespace {

using hal::hal_virtual_service_s;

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

TEST_F(CorralFtp, TheControlsHandleTakesItsDataServiceIntoTheDataPath) {
  start([&](CorralProcess& process) {
    ready(process);
    engine(1);
    babel::test::FakeBabel compiler(kTestVSwitch);
    compiler.start();
    duza::test::FakeOsm osm{uint8_t(kTestVSwitch)};
    osm.start();
    ASSERT_TRUE(await([&] {
      return process.corral->babelPid == compiler.pid() && process.corral->osmData &&
             process.corral->osmData->osmPid == osm.pid();
    }));
    ASSERT_EQ(control(kAppFtp), 0u);
    ASSERT_TRUE(await([&] { return osm.count(duza::OA_VSAD) == 2; }));
    EXPECT_EQ(compiler.count(babel::kBabelCompileVs), 1) << "the control alone goes through the compiler";
    const auto vsAdd = [&](uint16_t index) {
      const hal::test::FakeRequest* found = nullptr;
      for (const hal::test::FakeRequest& r : agent.requests)
        if (r.number == 0x11a4 && r.u32(32 + hal_virtual_service_s::kVsId) == index) found = &r;
      return found;
    };
    ASSERT_NE(vsAdd(7), nullptr);
    const hal::test::FakeRequest* data = vsAdd(519);
    ASSERT_NE(data, nullptr) << "the data service follows once its control's handle came";
    EXPECT_EQ(data->u16(32 + hal_virtual_service_s::kFtpLowerPort), 40000);
    EXPECT_EQ(data->u16(32 + hal_virtual_service_s::kFtpUpperPort), 40009);
    EXPECT_EQ(vsAdd(7)->u16(32 + hal_virtual_service_s::kFtpLowerPort), 0) << "the control has no data ports";
    // The real services' records of an FTP service.
    const hal::test::FakeRequest* group = agent.last(SgAdd::kNumber);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->u16(SgAdd::kRecords + hal_real_service_s::kLowerPort), 1000) << "port 1001 less one";
    EXPECT_EQ(group->u16(SgAdd::kRecords + hal_real_service_s::kUpperPort), 1001);
    EXPECT_EQ(group->u16(SgAdd::kRecords + hal_real_service_s::kLowerEphemeralPort), 0);
    EXPECT_EQ(group->u16(SgAdd::kRecords + hal_real_service_s::kUpperEphemeralPort), 0xFFFF);
    // The subscriber manager's records: the control names its data service.
    std::vector<const ose::test::SeenSignal*> adds;
    for (const ose::test::SeenSignal& r : osm.requests)
      if (r.number == duza::OA_VSAD) adds.push_back(&r);
    ASSERT_EQ(adds.size(), 2u);
    for (const ose::test::SeenSignal* add : adds) {
      const bool ctl = add->u32(duza::OsmVsAdd::kIndex) == 7;
      EXPECT_EQ(add->u32(duza::OsmVsAdd::kFtp), 519u);
      EXPECT_EQ(add->u16(duza::OsmVsAdd::kFtp + 4), 20) << (ctl ? "the active port" : "its own port");
      EXPECT_EQ(add->u16(duza::OsmVsAdd::kFtp + 6), 40000);
      EXPECT_EQ(add->u16(duza::OsmVsAdd::kFtp + 8), 40009);
      EXPECT_EQ(add->u32(duza::OsmVsAdd::kFtp + 12), 5u) << "ten ports, five pairs";
    }
    // The data service carries its control's handle into the manager.
    const uint32_t handle = adds[0]->u32(duza::OsmVsAdd::kIndex) == 519 ? adds[0]->u32(duza::OsmVsAdd::kHandle)
                                                                        : adds[1]->u32(duza::OsmVsAdd::kHandle);
    char line[80];
    std::snprintf(line, sizeof line, "Setting npHandle for FTP Data VS f1_FTPD to %d", int(handle));
    EXPECT_TRUE(hasLine(line));
    EXPECT_NE(handle, 0xFFFFFFFFu);
    osm.kill();
    compiler.kill();
  });
}

}  // namespace
}  // namespace strata::test
