// The PD WinUSB transport against the simulated PC's WinUSB devices: the
// search, the table, the requests and the sequences with their retries.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pd/pd_transport.h"
#include "support/pd_machine.h"
#include "unit/log_fixture.h"

namespace qvltest {
namespace {

using qvl::sim::Pc;

// Runs the PD transport functions on simulated machines and checks what they return, send, log and
// sleep. A test loads a machine into the shared Pc, then searches or opens it through the one
// table behind PdDevices(), from which the WinUSB handles are taken. Requests are checked
// afterwards in the Pc's journal. A machine must be loaded before the search, and the table closed
// before the next open, because an opened table is not searched again. The last test checks
// instead how the machine file itself is validated.
class PdTransportTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    qvl::PdDevices() = qvl::PdDeviceTable{};
  }
  void TearDown() override {
    // Close before clearing: assigning a fresh table first would lose the handles while they are
    // still open.
    qvl::ClosePdDevices();
    qvl::PdDevices() = qvl::PdDeviceTable{};
    LogTest::TearDown();
  }
  // Opens the one PD device of `machine` and gives its WinUSB handle.
  qvl::plat::WinUsbHandle OpenOne(const json& machine) {
    Pc::Get().Load(machine);
    int count = 0;
    // EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and this method
    // returns a handle. After a failure the test therefore goes on with whatever slot 0 holds.
    EXPECT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01));
    EXPECT_EQ(count, 1);
    // The handle still belongs to the table, so callers release it with ClosePdDevices().
    return qvl::PdDevices().winusb[0];
  }
};

TEST_F(PdTransportTest, SearchStopsAtSixteenDevices) {
  std::vector<json> devices;
  for (unsigned port = 1; port <= 17; ++port) devices.push_back(PdDevice(port));
  Pc::Get().Load(Machine(devices));
  // Starts at -1 so that the 16 below can only come from the search.
  int count = -1;
  EXPECT_EQ(qvl::FindPdDevicePaths(count, 0x3C4E, 0x0F01), 0u);
  EXPECT_EQ(count, 16);
  // The last path kept is that of port 16, at index 15. The closing # keeps a longer number from
  // matching.
  EXPECT_NE(std::string(qvl::PdDevices().paths[15]).find("7&16#"), std::string::npos);
  // Paths are kept upper-cased, so that an instance id finds its device.
  EXPECT_EQ(qvl::FindPdDeviceIndex("USB\\VID_3C4E&PID_0F01\\7&3"), 2);
  // Port 17 was present on the machine but fell beyond the sixteen paths, so its id is unknown to
  // the table.
  EXPECT_EQ(qvl::FindPdDeviceIndex("USB\\VID_3C4E&PID_0F01\\7&17"), -1);
  EXPECT_EQ(qvl::FindPdDeviceIndex("usb\\vid_3c4e&pid_0f01\\7&3"), -1);  // case-sensitive
  EXPECT_EQ(qvl::FindPdDeviceIndex(""), -1);
}

TEST_F(PdTransportTest, OtherProductsAreSkippedSilently) {
  Pc::Get().Load(Machine({PdDevice(1, json::object(), 0x0F02), PdDevice(2)}));
  int count = 0;
  const std::string log = Shown(0xFFFFFFFF, [&] { EXPECT_EQ(qvl::FindPdDevicePaths(count, 0x3C4E, 0x0F01), 0u); });
  EXPECT_EQ(count, 1);
  EXPECT_NE(std::string(qvl::PdDevices().paths[0]).find("7&2#"), std::string::npos);
  // The whole log is compared, so a line about the skipped product would fail here. The number
  // counts matches: the device on port 2 is reported as no.1.
  EXPECT_EQ(log, "Current OS = 8\nQuarvel PD device no.1 found.\n");
  // None at all: the no-more-items error.
  Pc::Get().Load(Machine({PdDevice(1, json::object(), 0x0F02)}));
  EXPECT_EQ(qvl::FindPdDevicePaths(count, 0x3C4E, 0x0F01), 259u);
  // The count is set back to 0 from the 1 of the previous search, even though this search returns
  // an error.
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01));
}

TEST_F(PdTransportTest, InterfaceClassByWindowsVersion) {
  // The maker's GUID before Windows 8.1; the system's from 8.1 on and for
  // versions not listed (Vista).
  for (const char* windows : {"7", "8"}) {
    // The device is registered the same way in both loops and only the Windows version changes.
    // Found or 259 thus shows which interface class the search asked for.
    Pc::Get().Load(Machine({PdDevice(1, json::object(), 0x0F01, "billboard")}, windows));
    int count = 0;
    EXPECT_EQ(qvl::FindPdDevicePaths(count, 0x3C4E, 0x0F01), 0u) << windows;
  }
  for (const char* windows : {"8.1", "10", "vista"}) {
    Pc::Get().Load(Machine({PdDevice(1, json::object(), 0x0F01, "billboard")}, windows));
    int count = 0;
    EXPECT_EQ(qvl::FindPdDevicePaths(count, 0x3C4E, 0x0F01), 259u) << windows;
  }
}

TEST_F(PdTransportTest, FirstPathFailingToOpen) {
  json machine = Machine({PdDevice(1), PdDevice(2)});
  // Only the path of port 1 is refused, with Windows error 5 (access denied), so the search still
  // finds both devices and the failure comes at opening.
  machine["faults"] = {{{"call", "CreateFile"}, {"path", UsbDevicePath("USB\\VID_3C4E&PID_0F01\\7&1")},
                        {"error", 5}}};
  Pc::Get().Load(machine);
  int count = -1;
  ASSERT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01));
  EXPECT_EQ(count, 1);
  const auto& table = qvl::PdDevices();
  // File slots follow the path order, while WinUSB slots are filled without gaps. Here the second
  // device has file slot 1 but WinUSB slot 0, so one index must not be used for both arrays.
  EXPECT_EQ(table.files[0], qvl::plat::kInvalidHandle);
  EXPECT_NE(table.files[1], qvl::plat::kInvalidHandle);
  EXPECT_NE(table.winusb[0], 0u);  // the second device is WinUSB slot 0
  EXPECT_EQ(table.winusb[1], 0u);
  // Bit 0x80 of an endpoint address marks the direction to the host: 0x81 and 0x83 are IN
  // endpoints, 0x02 is an OUT endpoint. They are stored under the WinUSB slot, not the file slot.
  EXPECT_EQ(table.bulkIn[0], 0x81);
  EXPECT_EQ(table.bulkOut[0], 0x02);
  EXPECT_EQ(table.interrupt[0], 0x83);
  EXPECT_EQ(table.speed[0], 3);
  // An opened table is left alone.
  count = 7;
  EXPECT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01));
  // The second open returns true without writing the count, so a caller cannot learn the number of
  // devices from it.
  EXPECT_EQ(count, 7);
  qvl::ClosePdDevices();
  EXPECT_FALSE(table.opened);
  EXPECT_EQ(Pc::Get().OpenObjects().size(), 0u) << Pc::Get().OpenObjects().dump();
}

TEST_F(PdTransportTest, DevicesThatCannotBeOpenedCompletelyAreLeftOut) {
  json noWinusb = PdDevice(1);
  noWinusb.erase("winusb");
  json badPipe = PdDevice(3);
  Pc::Get().Load(Machine({noWinusb, PdDevice(2, {{"initializeError", 31}}), badPipe, PdDevice(4)}));
  int count = 0;
  std::string log = Shown(qvl::kLevelError, [&] { EXPECT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01)); });
  // Ports 3 and 4 open. Ports 1 and 2 each fail at the WinUSB step and log one line.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(log, "Initialize WinUSB device fail!\nInitialize WinUSB device fail!\n");
  qvl::ClosePdDevices();
  // A failed pipe query frees the handle and abandons the device.
  json machine = Machine({PdDevice(1), PdDevice(2)});
  // The first pipe query succeeds and the second fails, so the device is given up when its WinUSB
  // handle is already open. The count of 1 shows that the other device is still opened.
  machine["faults"] = {{{"call", "WinUsbQueryPipe"}, {"nth", 2}, {"error", 31}}};
  Pc::Get().Load(machine);
  log = Shown(qvl::kLevelError, [&] { EXPECT_TRUE(qvl::OpenPdDevices(count, 0x3C4E, 0x0F01)); });
  EXPECT_EQ(count, 1);
  EXPECT_EQ(log, "Query pipe info fail!\n");
  qvl::ClosePdDevices();
  // Handles of the abandoned device must be gone too, not just those recorded in the table.
  EXPECT_EQ(Pc::Get().OpenObjects().size(), 0u) << Pc::Get().OpenObjects().dump();
}

TEST_F(PdTransportTest, RequestsCarryTheirSetupPackets) {
  const auto h = OpenOne(Machine({PdDevice(1)}));
  std::uint8_t byte = 0;
  // ReadSpiFlash takes no length and requests 4096 bytes, so its buffer must hold that many.
  std::vector<std::uint8_t> flash(4096);
  EXPECT_TRUE(qvl::ReadSpiSfr(h, byte));
  EXPECT_TRUE(qvl::ReadxData(h, byte));
  EXPECT_TRUE(qvl::ReadSpiFlash(h, 0x12, 0x34, flash.data()));
  EXPECT_TRUE(qvl::ReadCode(h, 0x3FF0, 16, flash.data()));
  std::uint8_t adc[6];
  EXPECT_TRUE(qvl::ReadAdcBytes(h, adc));
  EXPECT_TRUE(qvl::GetPDtoSinkStatus_WinUSB(h, byte));
  EXPECT_TRUE(qvl::WriteSpiFlash(h, 0x12, 0x34, 4, flash.data()));
  EXPECT_TRUE(qvl::EraseSpiFlash(h, 0x12));
  EXPECT_TRUE(qvl::SoftwareReset(h, 4));
  EXPECT_TRUE(qvl::SetPDtoSink_WinUSB(h));
  std::vector<std::vector<unsigned>> packets;
  for (const json& e : Pc::Get().Journal())
    if (e.value("ev", "") == "winusb-request")
      packets.push_back({e["bmRequestType"], e["bRequest"], e["wValue"], e["wIndex"], e["wLength"]});
  // 0xC0 with 0x82 reads from the device, 0x40 with 0x83 writes to it. The low byte of wValue
  // selects the operation and the high byte can carry an argument: flash arguments 0x12 and 0x34
  // give wValue 0x1203 and wIndex 0x3400, and SoftwareReset(h, 4) gives 0x0405. ReadCode puts its
  // whole address, 0x3FF0, in wIndex.
  const std::vector<std::vector<unsigned>> expected = {
      {0xC0, 0x82, 0x0001, 0x009E, 1}, {0xC0, 0x82, 0x0002, 0x00E0, 1}, {0xC0, 0x82, 0x1203, 0x3400, 4096},
      {0xC0, 0x82, 0x0004, 0x3FF0, 16}, {0xC0, 0x82, 0x0005, 0, 6},    {0xC0, 0x82, 0x0006, 0, 1},
      {0x40, 0x83, 0x1203, 0x3400, 4},  {0x40, 0x83, 0x1204, 0, 0},    {0x40, 0x83, 0x0405, 0, 0},
      {0x40, 0x83, 0x0007, 0, 0}};
  EXPECT_EQ(packets, expected);
  // An invalid handle sends nothing.
  const std::size_t before = Pc::Get().Journal().size();
  const std::string log = Shown(qvl::kLevelError, [&] { EXPECT_FALSE(qvl::ReadSpiSfr(qvl::plat::kInvalidHandle, byte)); });
  EXPECT_EQ(log, "qvl::ReadSpiSfr() handle == INVALID_HANDLE_VALUE.\n");
  EXPECT_EQ(Pc::Get().Journal().size(), before);
}

TEST_F(PdTransportTest, StatusCheckMapsAndRetries) {
  // Statuses 1 and 4 are answered but still give -1, so -1 does not only mean that the controller
  // was silent.
  for (auto [status, expected] : {std::pair{0, 0}, {2, 1}, {3, 2}, {1, -1}, {4, -1}}) {
    const auto h = OpenOne(Machine({PdDevice(1, {{"status", status}})}));
    EXPECT_EQ(qvl::CheckPdStatus(h), expected) << status;
    qvl::ClosePdDevices();
  }
  // Two failures: two 500 ms sleeps, then the answer.
  auto h = OpenOne(Machine({PdDevice(1, {{"status", 2}, {"fail", {{"status", 2}}}})}));
  EXPECT_EQ(qvl::CheckPdStatus(h), 1);
  EXPECT_EQ(SleptMs(), 1000u);
  qvl::ClosePdDevices();
  // A controller that never answers: three attempts.
  h = OpenOne(Machine({PdDevice(1, {{"answers", false}})}));
  const std::string log = Shown(qvl::kLevelError, [&] { EXPECT_EQ(qvl::CheckPdStatus(h), -1); });
  EXPECT_EQ(WinUsbRequests(), (std::vector<std::string>{"status!", "status!", "status!"}));
  // The sleep also follows the last failed attempt: 3 x 500 ms, not 2 x 500.
  EXPECT_EQ(SleptMs(), 1500u);
  EXPECT_NE(log.find("qvl::ReadSpiSfr() fail. getLastError()=121\n"), std::string::npos) << log;
  EXPECT_NE(log.find("qvl::CheckPdStatus() CheckPdStatus ReadSpiSfr fail.\n"), std::string::npos) << log;
}

TEST_F(PdTransportTest, ModelCheckRetriesTenTimes) {
  // Nine failures leave the tenth attempt to succeed, after 9 x 500 = 4500 ms. With ten failures,
  // as below, no attempt is left.
  auto h = OpenOne(Machine({PdDevice(1, {{"model", 0x04}, {"fail", {{"model", 9}}}})}));
  EXPECT_TRUE(qvl::ReadxData(h));
  EXPECT_EQ(SleptMs(), 4500u);
  qvl::ClosePdDevices();
  h = OpenOne(Machine({PdDevice(1, {{"model", 0x04}, {"fail", {{"model", 10}}}})}));
  EXPECT_FALSE(qvl::ReadxData(h));
  EXPECT_EQ(WinUsbRequests().size(), 10u);
  qvl::ClosePdDevices();
  // These models are answered but refused; 0x04 above is accepted.
  for (int model : {1, 2, 3}) {
    h = OpenOne(Machine({PdDevice(1, {{"model", model}})}));
    EXPECT_FALSE(qvl::ReadxData(h)) << model;
    qvl::ClosePdDevices();
  }
}

TEST_F(PdTransportTest, AdcLimits) {
  // The highest accepted values are 0x3B in byte 0 and 0x09 in byte 4; the other bytes may be
  // 0xFF. One step higher in either byte is enough to fail, as the loop below shows.
  auto h = OpenOne(Machine({PdDevice(1, {{"adc", {0x3B, 0xFF, 0xFF, 0xFF, 0x09, 0xFF}}})}));
  EXPECT_EQ(qvl::ReadAdc(h), 0u);
  // A reset follows only a reading within the limits.
  EXPECT_EQ(WinUsbRequests(), (std::vector<std::string>{"adc", "reset"}));
  qvl::ClosePdDevices();
  for (const json& adc : {json{0x3C, 0, 0, 0, 0, 0}, json{0, 0, 0, 0, 0x0A, 0}}) {
    h = OpenOne(Machine({PdDevice(1, {{"adc", adc}})}));
    EXPECT_EQ(qvl::ReadAdc(h), 0xE0002406u) << adc;
    EXPECT_EQ(WinUsbRequests(), std::vector<std::string>{"adc"});
    qvl::ClosePdDevices();
  }
  h = OpenOne(Machine({PdDevice(1, {{"fail", {{"adc", 1}}}})}));
  // A failed read returns the same code as a reading beyond the limits; the log line tells them
  // apart.
  const std::string log = Shown(qvl::kLevelError, [&] { EXPECT_EQ(qvl::ReadAdc(h), 0xE0002406u); });
  EXPECT_NE(log.find("Read ADC failed!\n"), std::string::npos);
}

TEST_F(PdTransportTest, ShortAnswersCountAsFailed) {
  const auto h = OpenOne(Machine({PdDevice(1, {{"answerBytes", 3}})}));
  std::uint8_t adc[6];
  const std::string log = Shown(qvl::kLevelError, [&] { EXPECT_FALSE(qvl::ReadAdcBytes(h, adc)); });
  // Three of six bytes arrived, which is reported as error 13 (invalid data). The log says ReadAdc
  // although ReadAdcBytes was called.
  EXPECT_EQ(log, "qvl::ReadAdc() fail. getLastError()=13\n");
  std::uint8_t byte = 0;
  EXPECT_TRUE(qvl::ReadSpiSfr(h, byte));  // one byte fits
}

TEST_F(PdTransportTest, MasksHaveWildcards) {
  auto bytes = [](const char* text) { return reinterpret_cast<const std::uint8_t*>(text); };
  // MaskMismatch gives the index of the first differing byte, or -1 when the mask fits. The
  // results below count from 0: the digit after "R-" is index 2 and the last dash is index 14.
  EXPECT_EQ(qvl::MaskMismatch(bytes("R-0AB-20QQQQQQ-Z"), qvl::kCodeMemoryMask), -1);
  EXPECT_EQ(qvl::MaskMismatch(bytes("R-0\xff\xff-20\x01\x02\x03\x04\x05\x06-\x00"), qvl::kCodeMemoryMask), -1);
  EXPECT_EQ(qvl::MaskMismatch(bytes("R-1AB-20QQQQQQ-Z"), qvl::kCodeMemoryMask), 2);
  EXPECT_EQ(qvl::MaskMismatch(bytes("R-0AB-20QQQQQQ_Z"), qvl::kCodeMemoryMask), 14);
  EXPECT_EQ(qvl::MaskMismatch(bytes("0123456789SPI\0\0\0"), qvl::kSpiFlashMask), -1);
  EXPECT_EQ(qvl::MaskMismatch(bytes("0123456789SPX\0\0\0"), qvl::kSpiFlashMask), 12);
}

TEST_F(PdTransportTest, FirmwareVersionTextFromCodeMemoryOrFlash) {
  char text[128] = {};
  // A filler value, to show whether the version bytes are written.
  std::uint8_t version[2] = {0xAA, 0xAA};
  auto h = OpenOne(Machine({PdDevice(1, {{"status", 0}, {"codeId", "R-012-20260310-A"}})}));
  // Status 0 leads to code memory, which supplies only the text. A caller must not use the version
  // bytes after this path.
  EXPECT_EQ(qvl::GetCurrentFwVersion(h, text, version), 1);
  EXPECT_STREQ(text, "R-012-20260310-A");
  EXPECT_EQ(version[0], 0xAA);  // not written
  qvl::ClosePdDevices();
  h = OpenOne(Machine({PdDevice(1, {{"status", 0}, {"codeId", "R-112-20260310-A"}})}));
  std::string log = Shown(qvl::kLevelError, [&] { EXPECT_EQ(qvl::GetCurrentFwVersion(h, text, version), 0); });
  // The id is checked against the mask: index 2 holds '1' (0x31) where '0' (0x30) is required.
  EXPECT_EQ(log, "data[2]:31 incorrect!, should be 30\n");
  qvl::ClosePdDevices();
  // Status 3 leads to SPI flash, which supplies both the text and the two version bytes.
  h = OpenOne(Machine({PdDevice(1, {{"status", 3}, {"versionText", "QV PD"}, {"version", {0x06, 0x58}}})}));
  EXPECT_EQ(qvl::GetCurrentFwVersion(h, text, version), 1);
  EXPECT_STREQ(text, "QV PD");
  EXPECT_EQ(version[0], 0x06);
  EXPECT_EQ(version[1], 0x58);
  qvl::ClosePdDevices();
  // A failed status read counts as SPI flash.
  h = OpenOne(Machine({PdDevice(1, {{"fail", {{"status", 3}, {"code", 2}}}})}));
  log = Shown(qvl::kLevelError, [&] { EXPECT_EQ(qvl::GetCurrentFwVersion(h, text, version), 0); });
  // Three failed status reads use up all attempts of CheckPdStatus, and the message names the
  // flash read, which shows the branch taken.
  EXPECT_NE(log.find("qvl::GetCurrentFwVersion() ReadSpiFlash fail.\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace qvltest

namespace qvltest {
namespace {

// The "winusb" key is checked as strictly as the rest of the machine file.
TEST(SimWinUsb, MachineFileKeysAreChecked) {
  struct Case {
    json winusb;
    // The start of the expected message, not always its full text.
    std::string what;
  };
  // The misspelled keys are deliberate. The device under test stands at index 1 of the machine's
  // list, hence devices[1].
  const Case cases[] = {
      {{{"stauts", 1}}, "machine.devices[1].winusb: unknown key \"stauts\""},
      {{{"status", 256}}, "machine.devices[1].winusb.status: expected at most 255"},
      {{{"adc", {1, 2, 3}}}, "machine.devices[1].winusb.adc: the ADC answer is 6 bytes"},
      {{{"codeId", "R-012-20260310-A-and-more"}}, "machine.devices[1].winusb.codeId: at most 16 bytes"},
      {{{"fail", {{"statu", 1}}}}, "machine.devices[1].winusb.fail: unknown key \"statu\""},
      {{{"initializeError", 0}}, "machine.devices[1].winusb.initializeError: an error code is not 0"},
      {{{"pipes", {{{"type", "bulky"}, {"id", 1}}}}}, "machine.devices[1].winusb.pipes[0].type: expected"},
      {{{"reenumerate", {{"path", ""}}}}, "machine.devices[1].winusb.reenumerate.path: must not be empty"},
  };
  for (const Case& c : cases) {
    try {
      qvl::sim::Pc::Get().Load(Machine({PdDevice(1, c.winusb)}));
      // Reached only if Load accepts the bad file. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.what;
    } catch (const qvl::sim::MachineError& e) {
      // rfind with position 0 looks only at the start of the message, so a result of 0 means that
      // it begins with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.what, 0), 0u) << e.what();
    }
  }
  json faults = Machine({PdDevice(1)});
  faults["faults"] = {{{"call", "WinUsbControlTransfer"}, {"error", 31}}};
  EXPECT_NO_THROW(qvl::sim::Pc::Get().Load(faults));
  // Fault entries use the simulator's spelling without the underscore, not the Windows API name.
  // Nothing else changes, so the exception must come from the name.
  faults["faults"][0]["call"] = "WinUsb_ControlTransfer";
  EXPECT_THROW(qvl::sim::Pc::Get().Load(faults), qvl::sim::MachineError);
  // This test has no fixture, so it resets the shared Pc itself.
  qvl::sim::Pc::Get().Reset();
}

}  // namespace
}  // namespace qvltest
