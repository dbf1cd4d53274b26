// The PD and billboard controllers: base operations, settings, the version
// read over WinUSB and over the hub's I2C bridge, and the set-to-sink
// sequence with its callback words.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/isp.h"
#include "discovery/records.h"
#include "pd/billboard_ctrl.h"
#include "pd/pd_transport.h"
#include "settings/hub_ini_setting.h"
#include "support/driver_machine.h"
#include "support/pd_machine.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using qvl::sim::Pc;

class PdCtrlTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    qvl::PdDevices() = qvl::PdDeviceTable{};
    qvl::HubIniSetting::GetInstance().SetDefaults();
  }
  void TearDown() override {
    qvl::ClosePdDevices();
    qvl::PdDevices() = qvl::PdDeviceTable{};
    qvl::HubIniSetting::GetInstance().SetDefaults();
    LogTest::TearDown();
  }
  // A WinUSB handle of the device on `port`, opened as the billboard
  // sequence opens it (not through the PD table).
  static qvl::plat::WinUsbHandle OpenDirectly(unsigned port) {
    qvl::plat::Handle file = qvl::plat::kInvalidHandle;
    const std::string path = UsbDevicePath("USB\\VID_3C4E&PID_0F01\\7&" + std::to_string(port));
    EXPECT_EQ(Pc::Get().CreateFile(Pc::WindowsPath(path), 0xC0000000u, 3, 3, 0x40000080u, file), 0u);
    qvl::plat::WinUsbHandle h = 0;
    EXPECT_EQ(Pc::Get().WinUsbInitialize(file, h), 0u);
    return h;
  }
  // A billboard device entry for the PD device on `port`.
  static std::unique_ptr<qvl::DeviceEntry> Entry(unsigned port, std::uint32_t deviceType = 1) {
    auto e = std::make_unique<qvl::DeviceEntry>();
    e->record = new qvl::QvDevInfo;
    const std::string id = "USB\\VID_3C4E&PID_0F01\\7&" + std::to_string(port);
    qvl::CopyField(e->record->instanceId, id);
    qvl::CopyField(e->record->interfacePath, UsbDevicePath(id));
    e->record->descriptor.idVendor = 0x3C4E;
    e->record->descriptor.idProduct = 0x0F01;
    e->record->deviceType = deviceType;
    return e;
  }
};

TEST_F(PdCtrlTest, BaseOperationsAreNotSupported) {
  qvl::IspCtrl base;
  qvl::QvPdCtrl pd;
  qvl::QvBillboardCtrl billboard;
  qvl::DeviceEntry entry;
  std::vector<std::uint8_t> dump;
  for (qvl::IspCtrl* c : {&base, static_cast<qvl::IspCtrl*>(&pd), static_cast<qvl::IspCtrl*>(&billboard)}) {
    auto first = std::make_shared<std::vector<std::uint8_t>>(4);
    auto second = std::make_shared<std::vector<std::uint8_t>>(4);
    EXPECT_EQ(c->UpdateFirmware(&entry), 0xE0000002u);
    EXPECT_EQ(c->DumpFlash(&entry, dump), 0xE0000002u);
    EXPECT_EQ(c->EraseFlash(&entry), 0xE0000002u);
    EXPECT_EQ(c->Program(&entry, first, second), 0xE0000002u);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(c->Isp(&entry), 0xE0000002u);
    EXPECT_EQ(c->Reset(&entry), 0xE0000002u);
  }
  qvl::FwVersionRecord out;
  EXPECT_EQ(base.GetFwVersion(&entry, out), 0xE0000002u);
  // Callbacks are installed only with both context and function.
  qvl::ProgressCallback cb;
  cb.context = 1;
  pd.SetCallback(&cb);
  EXPECT_EQ(pd.Callback().context, 1u);
  pd.SetCallback(nullptr);
  EXPECT_EQ(pd.Callback().context, 0u);
}

TEST_F(PdCtrlTest, SettingsAreTakenAtConstruction) {
  auto& s = qvl::HubIniSetting::GetInstance();
  s.BlockOldSetPdToSinkFail = false;
  s.SkipSetPdToSinkProcess = true;
  s.ReadADC = true;
  s.DelayTimeBeforePDSetToSink = 3;
  s.PdRecovery = 1;
  qvl::QvBillboardCtrl c;
  EXPECT_FALSE(c.m_bBlockOldSetPdToSinkFail);
  EXPECT_TRUE(c.m_bSkipSetPdToSinkProcess);
  EXPECT_TRUE(c.m_bReadAdc);
  EXPECT_EQ(c.m_dwDelayTimeBeforePDSetToSink, 3u);
  EXPECT_TRUE(c.m_bRecovery);
  EXPECT_EQ(c.m_pIsp, &qvl::CIspEx::GetInstance());
  s.SetDefaults();
  qvl::QvPdCtrl d;
  EXPECT_TRUE(d.m_bBlockOldSetPdToSinkFail);
  EXPECT_FALSE(d.m_bRecovery);
}

TEST_F(PdCtrlTest, VersionOverWinUsb) {
  Pc::Get().Load(Machine({PdDevice(1), PdDevice(2, {{"version", {0x06, 0x58}}})}));
  qvl::QvPdCtrl c;
  qvl::FwVersionRecord out;
  auto entry = Entry(2);
  EXPECT_EQ(c.GetFwVersion(entry.get(), out), 0u);
  EXPECT_EQ(out.firmwareVersion, 0x0658u);
  // The billboard controller reads it as the PD controller does.
  qvl::QvBillboardCtrl billboard;
  qvl::FwVersionRecord same;
  EXPECT_EQ(billboard.GetFwVersion(entry.get(), same), 0u);
  EXPECT_EQ(same.firmwareVersion, 0x0658u);
  bool policy = false;
  for (const json& e : Pc::Get().Journal())
    if (e.value("ev", "") == "winusb-power-policy")
      policy = e["device"] == "USB\\VID_3C4E&PID_0F01\\7&2" && e["policy"] == 0x81 && e["value"] == 0;
  EXPECT_TRUE(policy);
  // A controller whose version read fails still gets version 0 and result 0.
  qvl::ClosePdDevices();
  Pc::Get().Load(Machine({PdDevice(1, {{"answers", false}})}));
  out.firmwareVersion = 0x1234;
  auto first = Entry(1);
  EXPECT_EQ(c.GetFwVersion(first.get(), out), 0u);
  EXPECT_EQ(out.firmwareVersion, 0u);
  // No device: the search fails.
  qvl::ClosePdDevices();
  Pc::Get().Load(Machine({}));
  out.firmwareVersion = 0x1234;
  EXPECT_EQ(c.GetFwVersion(first.get(), out), 0xE0002401u);
  EXPECT_EQ(out.firmwareVersion, 0u);
}

TEST_F(PdCtrlTest, VersionOverTheHubsI2cBridge) {
  json hub = DriverHub(1, 0x0210);
  hub["pdInfo"] = {2, 0};
  hub["pdVersion"] = {0xD2, 0x04, 0x77, 0x39, 0x30, 0x77};
  Pc::Get().Load(DriverMachine({hub}));
  auto& isp = qvl::CIspEx::GetInstance();
  ASSERT_EQ(isp.OpenDevice(), 1);
  ASSERT_EQ(isp.SetHubIndex(0), 1);
  qvl::QvPdCtrl c;
  qvl::FwVersionRecord out;
  auto entry = Entry(1, 0);
  EXPECT_EQ(c.GetFwVersion(entry.get(), out), 0u);
  EXPECT_EQ(out.firmwareVersion, 0x1234u);  // 0x04D2 is 1234
  // The second controller's version (0x3039 is 12345) in slot 3.
  EXPECT_EQ(entry->componentFlags & 0x8u, 0x8u);
  EXPECT_EQ(entry->slots[3][1], 0x12345u);
  std::vector<unsigned> values;
  for (const json& r : VendorRequests()) values.push_back(r["wValue"]);
  EXPECT_EQ(values, (std::vector<unsigned>{10, 13}));

  // The ISP type from the settings: no first request; type 0 reads nothing.
  const std::size_t from = Pc::Get().Journal().size();
  qvl::HubIniSetting::GetInstance().IspType = 2;
  qvl::HubIniSetting::GetInstance().PdCount = 1;
  qvl::QvPdCtrl fromSettings;
  EXPECT_EQ(fromSettings.GetFwVersion(entry.get(), out), 0u);
  EXPECT_EQ(VendorRequests(from).size(), 1u);
  hub["pdInfo"] = {1, 7};  // ISP type 0
  qvl::HubIniSetting::GetInstance().SetDefaults();
  Pc::Get().Load(DriverMachine({hub}));
  ASSERT_EQ(isp.OpenDevice(), 1);
  qvl::QvPdCtrl none;
  out.firmwareVersion = 0xABCD;
  EXPECT_EQ(none.GetFwVersion(entry.get(), out), 0u);
  EXPECT_EQ(out.firmwareVersion, 0xABCDu);
  EXPECT_EQ(VendorRequests().size(), 1u);
  // Without the driver the first request fails, logged twice.
  isp.CloseDevice();
  const std::string log = Shown(qvl::kLevelError, [&] { EXPECT_NE(none.GetFwVersion(entry.get(), out), 0u); });
  EXPECT_NE(log.find("qvl::QvPdCtrl::GetPdCountAndIspType_I2C() ln:1 fail!(0xE0000102)\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("qvl::QvPdCtrl::GetFwVersion() ln:3 fail!(0xE0000102)\n"), std::string::npos) << log;
}

TEST_F(PdCtrlTest, DecimalDigitsReadAsHex) {
  EXPECT_EQ(qvl::DecimalDigitsAsHex(1234), 0x1234u);
  EXPECT_EQ(qvl::DecimalDigitsAsHex(0), 0u);
  EXPECT_EQ(qvl::DecimalDigitsAsHex(65535), 0x65535u);
}

// The host of the callback record; its context word is a number, not a
// pointer (the word holds 32 bits).
struct Host {
  static Host& Get() {
    static Host host;
    return host;
  }
  static void Call(std::uint32_t context, std::uint32_t kind, const void* data) {
    if (context != 7) return;
    Host* host = &Get();
    auto* record = static_cast<qvl::ProgressCallback*>(const_cast<void*>(data));
    host->calls.push_back({kind, record->extra[1]});
    record->extra[2] = host->answer;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  std::uint32_t answer = 0;
};

TEST_F(PdCtrlTest, SetToSinkByStatus) {
  for (auto [status, expected] : {std::pair{1u, 0u}, {5u, 0u}, {0u, 0x70002003u}, {2u, 0x70002003u}}) {
    Pc::Get().Load(Machine({PdDevice(1, {{"sinkStatus", status}})}));
    int count = 0;
    ASSERT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01));
    qvl::QvPdCtrl c;
    EXPECT_EQ(c.SetPDtoSink(qvl::PdDevices().winusb[0], 0, 0x3C4E, 0x0F01), expected) << status;
    const std::vector<std::string> sent = expected == 0 ? std::vector<std::string>{"setToSink", "sinkStatus", "reset"}
                                                        : std::vector<std::string>{"setToSink", "sinkStatus"};
    EXPECT_EQ(WinUsbRequests(), sent) << status;
    EXPECT_EQ(SleptMs(), 2000u);
    qvl::ClosePdDevices();
  }
  // A stop with a callback installed tells the host (fourth word 3).
  Pc::Get().Load(Machine({PdDevice(1, {{"sinkStatus", 0}})}));
  int count = 0;
  ASSERT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01));
  Host& host = Host::Get();
  host.calls.clear();
  qvl::ProgressCallback cb;
  cb.context = 7;
  cb.function = &Host::Call;
  qvl::QvPdCtrl c;
  c.SetCallback(&cb);
  EXPECT_EQ(c.SetPDtoSink(qvl::PdDevices().winusb[0], 0, 0x3C4E, 0x0F01), 0x70002003u);
  EXPECT_EQ(host.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{6, 3}}));
}

TEST_F(PdCtrlTest, SetToSinkAfterReenumeration) {
  const json machine = Machine({PdDevice(1, {{"reenumerate", {{"path", UsbDevicePath("USB\\VID_3C4E&PID_0F01\\8&1")}}}})});
  // The old handle stops answering; the device is searched again, and the
  // block switch (on by default) stops the sequence.
  Pc::Get().Load(machine);
  const auto old = OpenDirectly(1);
  {
    qvl::QvPdCtrl c;
    EXPECT_EQ(c.SetPDtoSink(old, 0, 0x3C4E, 0x0F01), 0x70002003u);
    EXPECT_EQ(WinUsbRequests(), (std::vector<std::string>{"setToSink", "sinkStatus!"}));
    EXPECT_NE(std::string(qvl::PdDevices().paths[0]).find("8&1"), std::string::npos);
    EXPECT_NE(qvl::PdDevices().winusb[0], 0u);
  }
  qvl::ClosePdDevices();
  // Without the block switch the host is asked (fourth word 1); its answer 0
  // stops, any other goes on with a reset on the new handle.
  Host& host = Host::Get();
  qvl::ProgressCallback cb;
  cb.context = 7;
  cb.function = &Host::Call;
  for (std::uint32_t answer : {0u, 1u}) {
    Pc::Get().Load(machine);
    const auto h = OpenDirectly(1);
    qvl::HubIniSetting::GetInstance().BlockOldSetPdToSinkFail = false;
    qvl::QvPdCtrl c;
    c.SetCallback(&cb);
    host.answer = answer;
    host.calls.clear();
    EXPECT_EQ(c.SetPDtoSink(h, 0, 0x3C4E, 0x0F01), answer ? 0u : 0x70002003u);
    EXPECT_EQ(host.calls, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{6, 1}}));
    qvl::ClosePdDevices();
  }
}

TEST_F(PdCtrlTest, SetToSinkWithoutTheDeviceNumber) {
  // A PD device number outside the table gives no handle: 0, and no reset.
  Pc::Get().Load(Machine({PdDevice(1, {{"reenumerate", true}})}));
  const auto h = OpenDirectly(1);
  qvl::QvPdCtrl c;
  EXPECT_EQ(c.SetPDtoSink(h, -1, 0x3C4E, 0x0F01), 0u);
  EXPECT_EQ(WinUsbRequests(), (std::vector<std::string>{"setToSink", "sinkStatus!"}));
}

}  // namespace
}  // namespace qvltest
