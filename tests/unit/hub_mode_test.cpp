// Hub vendor commands against the simulated driver's hubs: ISP mode, the
// flash status poll, the hub mode check and the update machinery's requests.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "access/hub_vendor_command.h"
#include "access/isp.h"
#include "discovery/records.h"
#include "support/driver_machine.h"
#include "simpc/filter_driver_model.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using qvl::sim::Pc;

class HubModeTest : public LogTest {
 protected:
  // A fresh hub access object on a driver that lists `hub`, opened.
  void OpenOn(const json& hub) {
    Pc::Get().Load(DriverMachine({hub}));
    isp = std::make_unique<qvl::CIspEx>();
    ASSERT_EQ(isp->OpenDevice(), 1);
  }
  std::string ErrorsOf(const std::function<void()>& f) { return Shown(qvl::kLevelError, f); }
  std::unique_ptr<qvl::CIspEx> isp;
};

json Busy(std::uint32_t polls, std::uint16_t bcdDev = 0x0620) {
  json hub = DriverHub(1, 0x0210, bcdDev);
  hub["busyPolls"] = polls;
  return hub;
}

TEST_F(HubModeTest, PollRdsrWaitsAtLeastFifteenHundredMilliseconds) {
  OpenOn(Busy(0xFFFFFFFF));
  const std::uint64_t start = Pc::Get().NowMs();
  EXPECT_FALSE(isp->PollRdsr(500));
  EXPECT_GE(Pc::Get().NowMs() - start, 1500u);
  EXPECT_LT(Pc::Get().NowMs() - start, 1600u);
  EXPECT_EQ(isp->m_strLastError, "443 Read RDSR ERROR.");
  // A longer timeout is kept.
  const std::uint64_t again = Pc::Get().NowMs();
  EXPECT_FALSE(isp->PollRdsr(3000));
  EXPECT_GE(Pc::Get().NowMs() - again, 3000u);
  EXPECT_LT(Pc::Get().NowMs() - again, 3100u);

  // A failed status read counts as busy.
  Pc::Get().Load({{"filterDriver", DriverMachine({DriverHub(1, 0x0210)})["filterDriver"]},
                  {"faults", {{{"call", "DeviceIoControl"}, {"code", "0x222008"}, {"times", 1000}, {"error", 31}}}}});
  isp = std::make_unique<qvl::CIspEx>();
  ASSERT_EQ(isp->OpenDevice(), 1);
  const std::string log = ErrorsOf([&] { EXPECT_FALSE(isp->PollRdsr(0)); });
  EXPECT_EQ(log.find("Send QV_IOCTL_USB_REQUEST ERROR! 31\nPolling RDSR failed!\n"), 0u) << log;
  EXPECT_NE(log.find("443 Read RDSR ERROR.\n"), std::string::npos);

  OpenOn(Busy(3));
  const std::uint64_t t = Pc::Get().NowMs();
  EXPECT_TRUE(isp->PollRdsr(500));
  EXPECT_EQ(Pc::Get().NowMs() - t, 150u);
  const auto polls = VendorRequests();
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls[0]["bmRequestType"], 0xC0);
  EXPECT_EQ(polls[0]["bRequest"], 0x82);
  EXPECT_EQ(polls[0]["wValue"], 0x0502);
  EXPECT_EQ(polls[0]["wLength"], 1);
}

TEST_F(HubModeTest, ModifyHubIspModeEntersIspAndWaitsForTheFlash) {
  OpenOn(Busy(2));
  EXPECT_EQ(isp->ModifyHubIspMode(0), 1);
  const auto sent = VendorRequests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["effect"], "enter-isp");
  EXPECT_EQ(sent[0]["wValue"], 1);
  EXPECT_EQ(sent[0]["bmRequestType"], 0x40);
  EXPECT_TRUE(Pc::Get().FilterDriverModel().Devices()[0].isp);

  EXPECT_EQ(isp->ModifyHubIspMode(1), 0);  // no such hub
  OpenOn(Busy(0xFFFFFFFF));
  EXPECT_EQ(isp->ModifyHubIspMode(0), 0);
  EXPECT_EQ(isp->m_strLastError, "443 Read RDSR ERROR.");

  // The base object opens the driver itself and sends a 259-byte request.
  Pc::Get().Load(DriverMachine({DriverHub(1, 0x0210)}));
  qvl::CISP base;
  EXPECT_EQ(base.ModifyHubIspMode(0), 1);
  ASSERT_FALSE(VendorRequests().empty());
  EXPECT_EQ(VendorRequests()[0]["effect"], "enter-isp");
  EXPECT_EQ(base.SwitchIspMode(1), 0u);
  EXPECT_EQ(VendorRequests().back()["effect"], "exit-isp");
  base.CloseDevice();
  EXPECT_EQ(base.SwitchIspMode(0), qvl::kStatusTransferFailed);
  EXPECT_EQ(base.m_strLastError, "ISP mode ERROR!");
  Pc::Get().Load(json::object());
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(base.ModifyHubIspMode(0), 0); }),
            "CreateFile ERROR, 2\n301 Error:Detect hub failed!\nModifyHubIspMode OpenDevice fail.\n");

  isp->m_pRequestBuffer.reset();
  EXPECT_EQ(isp->SwitchIspMode(0), qvl::kStatusNoRequestBuffer);
}

TEST_F(HubModeTest, CheckHubModeByTheMaskRomTable) {
  const struct {
    std::uint16_t bcdDev;
    int result;
  } cases[] = {{0x0400, 1}, {0x0619, 1}, {0x0164, 1}, {0x0656, 1}, {0x0620, 0}, {0x0403, 0}, {0x0657, 0}};
  for (const auto& c : cases) {
    OpenOn(DriverHub(1, 0x0210, c.bcdDev));
    EXPECT_EQ(isp->CheckHubMode(0), c.result) << std::hex << c.bcdDev;
    EXPECT_EQ(isp->m_hubRecordCache[0].bcdDev, c.bcdDev);
    const auto sent = VendorRequests();
    if (c.result == 1) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["bRequest"], 0x73);
    EXPECT_EQ(sent[0]["wValue"], 4);
    EXPECT_EQ(sent[0]["wIndex"], 0x06FF);
    EXPECT_EQ(sent[0]["data"], json::array({1}));
    EXPECT_EQ(sent[1]["effect"], "restart");
  }
  // The base object opens and closes the driver around the check.
  Pc::Get().Load(DriverMachine({DriverHub(1, 0x0210, 0x0620)}));
  qvl::CISP base;
  EXPECT_EQ(base.CheckHubMode(0), 0);
  EXPECT_EQ(Pc::Get().OpenHandles(), 0u);
  EXPECT_EQ(base.CheckHubMode(1), -1);

  Pc::Get().Load({{"filterDriver", DriverMachine({DriverHub(1, 0x0210, 0x0620)})["filterDriver"]},
                  {"faults", {{{"call", "DeviceIoControl"}, {"code", "0x222008"}, {"error", 31}}}}});
  EXPECT_EQ(base.CheckHubMode(0), -1);
}

TEST_F(HubModeTest, AHubChosenByIdentityIsLookedUpAfterTheOpen) {
  // The base object enumerates again before each operation: the hub is
  // looked up in that enumeration, not in one made before.
  Pc::Get().Load(DriverMachine({DriverHub(1, 0x0210, 0x0620), DriverHub(2, 0x0210, 0x0620)}));
  qvl::UsbDevInfo record;
  record.descriptor.bcdUSB = 0x0210;
  qvl::CopyField(record.instanceId, "USB\\VID_3C4E&PID_0620\\5&2");
  const qvl::HubChoice hub{-1, &record, nullptr};
  qvl::CISP base;
  EXPECT_EQ(base.ModifyHubIspMode(hub), 1);
  EXPECT_EQ(base.CheckHubMode(hub), 0);
  for (const json& r : VendorRequests()) EXPECT_EQ(r["handle"], 2) << r.dump();
  EXPECT_EQ(VendorRequests().back()["effect"], "restart");

  // A hub the driver does not list: nothing is sent.
  const std::size_t before = VendorRequests().size();
  qvl::CopyField(record.instanceId, "USB\\VID_3C4E&PID_0620\\5&3");
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(base.ModifyHubIspMode(hub), 0); }),
            "SetHubIndex() no selected hub is USB\\VID_3C4E&PID_0620\\5&3.\n"
            "ModifyHubIspMode Unable to set hub index!\n");
  EXPECT_EQ(base.CheckHubMode(hub), -1);
  EXPECT_EQ(VendorRequests().size(), before);
}

TEST_F(HubModeTest, ToolStringTableIsEmpty) {
  std::uint8_t out[qvl::kToolStringSize];
  Pc::Get().Load(DriverMachine({DriverHub(1, 0x0210)}));
  isp = std::make_unique<qvl::CIspEx>();
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(isp->GetQVString(0, out), 0); }), "driver memory block is null!\n");
  ASSERT_EQ(isp->OpenDevice(), 1);
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(isp->GetQVString(0, out), 0); }),
            "GetQVString::Unable to find QV tool string\n");
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(isp->GetQVString(0, nullptr), 0); }), "GetQVString::Invalid null point.\n");
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(isp->GetQVString(5, out), 0); }), "GetQVString::InstanceID() is invalid.\n");
}

TEST_F(HubModeTest, VendorCommandsOfTheUpdateMachinery) {
  json hub = Busy(0xFFFFFFFF);
  hub["spiLocked"] = true;
  OpenOn(hub);
  qvl::HubVendorCommand cmd(isp.get());
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(cmd.EnterIspMode(3), qvl::kStatusFlashTimeout); }),
            "qvl::HubVendorCommand::EnterIspMode() ln:2 fail!(0xE0000012)\n");
  EXPECT_EQ(VendorRequests()[0]["wValue"], 0x0301);
  EXPECT_EQ(cmd.ExitIspMode(), 0u);
  EXPECT_EQ(cmd.AutoHotPlug(), 0u);
  EXPECT_EQ(VendorRequests().back()["effect"], "hot-plug");
  EXPECT_EQ(cmd.BridgeI2cSlaveQvHub(), 0u);
  EXPECT_EQ(cmd.LockGpioSpiFlash(), qvl::kStatusNotSupported);
  EXPECT_EQ(VendorRequests().back()["effect"], "spi-unlock");
  EXPECT_EQ(cmd.WriteFlashUnprotected(), qvl::kStatusNotSupported);

  hub = DriverHub(1, 0x0210);
  hub["bridge"] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAB};
  OpenOn(hub);
  cmd.m_pIsp = isp.get();
  EXPECT_EQ(cmd.BridgeI2cSlaveQvHub(), qvl::kStatusBridgeMismatch);
  EXPECT_EQ(cmd.EnterIspMode(0), 0u);
  isp->m_iHubIndex = 8;
  EXPECT_EQ(ErrorsOf([&] { EXPECT_EQ(cmd.BridgeI2cSlaveQvHub(), qvl::kStatusHubIndex); }),
            "Exceed the maximum hub number! 8\nqvl::HubVendorCommand::BridgeI2cSlaveQvHub() ln:1 fail!(0xE0000107)\n");
}

}  // namespace
}  // namespace qvltest
