// The machine file's codec: what it writes reads back as what was written,
// field by field, for every machine the tests and examples hold.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "machinefile/machine_file.h"
#include "support/process.h"

namespace qvltest {
namespace {

using nlohmann::json;
namespace mf = qvl::mf;

// Read(Write(m)) == m for the machine of `text`; a file the codec refuses
// has nothing to write.
void ExpectReadsBack(const std::string& text, const std::string& origin) {
  mf::MachineFile m;
  try {
    m = mf::ReadText(text, origin);
  } catch (const mf::MachineError&) {
    return;
  }
  const std::string written = mf::WriteText(m);
  mf::MachineFile again;
  ASSERT_NO_THROW(again = mf::ReadText(written, "written")) << written;
  EXPECT_TRUE(again == m) << origin << " reads back otherwise; written:\n" << written;
  EXPECT_EQ(mf::WriteText(again), written);
}

// Every section and every value a reader would not default, in each of the
// forms the reader takes: whatever the writer leaves out fails the round trip.
const char* const kEverything = R"json({
  "windows": {"major": 5, "minor": 1, "servicePack": 3, "rtlGetVersion": false},
  "wow64": true,
  "systemDirectory": "D:\\WINNT\\system32",
  "program": "C:\\Tools\\Halvane.exe",
  "threadId": 77,
  "localTime": "2026-02-03 04:05:06",
  "devices": [
    {"instanceId": "USB\\ROOT_HUB30\\4&1", "locationPaths": ["PCIROOT(0)#PCI(1400)#USBROOT(0)"],
     "interfaces": [{"class": "hub", "path": "\\\\?\\usb#root_hub30#4&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"}],
     "hub": {"portCount": 6, "ports": [
       {"port": 1, "userConnectable": false, "companion": {"link": "USB#OTHER", "port": 5, "index": 2}},
       {"port": 2, "companion": {"hub": "USB\\VID_3C4E&PID_0610\\5&2", "port": 1}, "nodeName": "NAME",
        "actualLength": 300, "connectionError": 22, "connectorError": 1167, "nameError": 5},
       {"port": 4}]}},
    {"instanceId": "USB\\VID_3C4E&PID_0610\\5&2", "parent": "USB\\ROOT_HUB30\\4&1", "address": 2,
     "locationPaths": ["PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", "ACPI(_SB_)#ACPI(PCI0)"],
     "interfaces": [{"class": "hub", "path": "\\\\?\\usb#vid_3c4e&pid_0610#5&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"},
                    {"class": "{12345678-1234-1234-1234-1234567890ab}", "path": "\\\\?\\other#1"}],
     "registry": {"EnableSelectiveSuspend": 1, "Mode": "fast"},
     "usb": {"port": 3, "descriptor": {"idVendor": "0x3C4E", "idProduct": "0x0610", "bcdDevice": "0x0112",
                                      "iManufacturer": 1, "iProduct": 2},
             "lowSpeed": true,
             "strings": {"0x01": "Maker", "0x02": [8, 3, 65, 0, 0, 1, 66, 0],
                         "0x80": {"0x0409": "QV hub", "0x0000": {"error": 121}}, "0x81": {}},
             "bos": {"reads": [[5, 15, 12, 0, 1], {"containerId": "{01020304-0506-0708-090a-0b0c0d0e0f10}"}]}},
     "hub": {"portCount": 4}},
    {"instanceId": "USB\\VID_3C4E&PID_5750\\6&3", "parent": "USB\\VID_3C4E&PID_0610\\5&2", "address": 1,
     "interfaces": [{"class": "usbdevice", "path": "\\\\?\\usb#vid_3c4e&pid_5750#6&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}],
     "enabled": false,
     "usb": {"descriptor": [18, 1, 0, 2, 0, 0, 0, 64], "isHub": true, "connected": false, "bos": {"error": 1167}},
     "winusb": {"status": 2, "model": 7, "adc": [1, 2, 3, 4, 5, 6], "codeId": "R-1", "spiId": [65, 66],
                "versionText": "QV PD V01.00", "version": [1, 0], "sinkStatus": 0,
                "reenumerate": {"path": "\\\\?\\usb#vid_3c4e&pid_5750#6&4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
                "speed": 1, "pipes": [{"type": "control", "id": 0}, {"type": "isochronous", "id": 129}],
                "initializeError": 31, "answers": false, "answerBytes": 3, "fail": {"erase": 2}}},
    {"instanceId": "USB\\VID_3C4E&PID_5751\\6&5", "parent": "USB\\VID_3C4E&PID_0610\\5&2", "address": 4,
     "interfaces": [{"class": "billboard", "path": "\\\\?\\usb#billboard#1"}],
     "usb": {"descriptor": {}, "bos": [5, 15, 5, 0, 0]},
     "winusb": {"reenumerate": true}}
  ],
  "hid": [
    {"vid": "0x2E6A", "pid": "0xC302", "interfaces": [
      {"path": "\\\\?\\hid#vid_2e6a&pid_c302&col01#1", "usagePage": "0xFF00", "usage": 1, "inputReportLength": 1,
       "outputReportLength": 2, "featureReportLength": 9, "feature": [3, 1, 2],
       "detailError": 13, "openError": 5, "heldExclusively": true, "accessDenied": true, "attributesFail": true,
       "preparsedDataFail": true, "featureFail": true},
      {"usagePage": 12, "usage": 1}]}
  ],
  "power": {"ac": 0, "dc": 1},
  "shell": {"programs": {"C:\\Tools\\fw.exe": {"runMs": 300, "exitCode": 3, "instance": 31, "process": false,
                                                "waitResult": 258},
                         "C:\\Tools\\other.exe": {}},
            "messages": [40, 10]},
  "filterDriver": {"serialNo": 9, "devNum": 3, "listBytes": 12, "devices": [
    {"handle": 7, "type": 2, "vid": "0x3C4E", "pid": "0x0610", "bcdDev": "0x0112", "bcdUSB": "0x0300", "byte14": 4,
     "containerId": "{C}", "instanceId": "USB\\VID_3C4E&PID_0610\\5&2", "busyPolls": 2,
     "bridge": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "spiLocked": true, "requestBytes": 4, "pdInfo": [1, 2],
     "pdVersion": [1, 2, 3, 4, 5, 6]},
    {}]},
  "faults": [{"call": "DeviceIoControl", "nth": 2, "times": 3, "error": 31, "code": 2229260},
             {"call": "CreateFile", "error": 5, "path": "\\\\.\\qvusbflt"}]
})json";

TEST(MachineFile, EverySectionReadsBackAsWritten) {
  const mf::MachineFile m = mf::ReadText(kEverything, "everything");
  ExpectReadsBack(kEverything, "everything");
  // Nothing was left at its default by accident: each part holds something.
  EXPECT_TRUE(m.localTime && m.filterDriver && !m.faults.empty() && !m.winusb.empty() && !m.registry.empty());

  // The short forms: ASCII strings as text, a device descriptor by its
  // fields, ids in hex, a companion hub by its instance id where the file
  // has it and by its name where not.
  const json w = json::parse(mf::WriteText(m));
  const json& hub = w["devices"][1];
  EXPECT_EQ(hub["usb"]["strings"]["0x01"], "Maker");
  EXPECT_EQ(hub["usb"]["strings"]["0x80"]["0x0409"], "QV hub");
  EXPECT_TRUE(hub["usb"]["strings"]["0x02"].is_array());
  EXPECT_EQ(hub["usb"]["descriptor"]["idVendor"], "0x3C4E");
  EXPECT_EQ(w["devices"][0]["hub"]["ports"][1]["companion"], json({{"hub", hub["instanceId"]}, {"port", 1}}));
  EXPECT_EQ(w["devices"][0]["hub"]["ports"][0]["companion"]["link"], "USB#OTHER");
  EXPECT_EQ(w["hid"][0]["vid"], "0x2E6A");
}

// What no machine file can hold is refused, not written as something else.
TEST(MachineFile, WhatNoFileHoldsIsNotWritten) {
  mf::MachineFile m;
  m.pc.devices.push_back({});
  m.pc.devices[0].instanceId = "USB\\X\\1";
  m.registry[0]["Blob"] = mf::RegValue{3, {1, 2}};  // REG_BINARY
  EXPECT_THROW(mf::Write(m), std::invalid_argument);
  m.registry.clear();
  m.pc.devices[0].usb.emplace();
  m.pc.devices[0].usb->strings[1] = {{qvl::wm::kAnyLanguage, {4, 3, 65, 0}}, {0x0409, {4, 3, 66, 0}}};
  EXPECT_THROW(mf::Write(m), std::invalid_argument);
}

TEST(MachineFile, ExampleMachinesReadBackAsWritten) {
  const auto files = FilesIn(std::string(QVL_EXAMPLES_DIR) + "/machines");
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) ExpectReadsBack(ReadFile(f), f);
}

// The PCs of the scenario tests, kept by their scenario_machines run
// (QVL_SCENARIO_MACHINES); skipped without them.
TEST(MachineFile, ScenarioMachinesReadBackAsWritten) {
  const char* dir = std::getenv("QVL_SCENARIO_MACHINES");
  const auto files = dir ? FilesIn(dir) : std::vector<std::string>{};
  if (files.empty()) GTEST_SKIP() << "no scenario machines kept (run through ctest)";
  for (const std::string& f : files) ExpectReadsBack(ReadFile(f), f);
}

}  // namespace
}  // namespace qvltest
