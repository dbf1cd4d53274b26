// Brenmoor over hidraw: what it reads of sysfs, the machine it makes of a
// small sysfs tree, and Brenmoor on that machine.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "brenmoor/brenmoor.h"
#include "brenmoor/messages.h"
#include "native/brenmoor/hidraw.h"
#include "native/brenmoor/sysfs_text.h"
#include "simpc/pc.h"
#include "native/brenmoor/backend.h"
#include "support/description_json.h"
#include "winmodel/text.h"
#include "support/failing_os.h"
#include "support/process.h"

namespace qvltest {
namespace {

using brenmoor::hidraw::HidId;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(HidrawSysfs, HidIdIsTheUeventsHidIdLine) {
  const struct {
    const char* what;
    const char* uevent;
    std::optional<HidId> id;
  } cases[] = {
      {"as the kernel writes it",
       "DRIVER=hid-generic\nHID_ID=0003:00002E6A:0000C302\nHID_NAME=Dock\nHID_PHYS=usb-0000:00:14.0-2/input1\n",
       HidId{3, 0x2E6A, 0xC302}},
      {"lower-case hex, no line end", "HID_ID=0005:0000046d:0000b01a", HidId{5, 0x046D, 0xB01A}},
      {"no HID_ID line", "DRIVER=hid-generic\nMODALIAS=hid:b0003g0001v00002E6Ap0000C302\n", std::nullopt},
      {"another key ending in HID_ID", "XHID_ID=0003:00002E6A:0000C302\n", std::nullopt},
      {"a vendor id beyond 16 bits", "HID_ID=0003:00012E6A:0000C302\n", std::nullopt},
      {"a field missing", "HID_ID=0003:00002E6A\n", std::nullopt},
      {"an empty field", "HID_ID=0003::0000C302\n", std::nullopt},
      {"not hex", "HID_ID=0003:00002E6G:0000C302\n", std::nullopt},
      {"text after the product id", "HID_ID=0003:00002E6A:0000C302 \n", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<HidId> id = brenmoor::hidraw::ParseHidId(c.uevent);
    ASSERT_EQ(id.has_value(), c.id.has_value()) << c.what;
    if (!id) continue;
    EXPECT_EQ(id->bus, c.id->bus) << c.what;
    EXPECT_EQ(id->vendorId, c.id->vendorId) << c.what;
    EXPECT_EQ(id->productId, c.id->productId) << c.what;
  }
}

TEST(HidrawSysfs, NamesOfInterfaceDirectoriesAndNodes) {
  const struct {
    const char* name;
    std::optional<unsigned> usbInterface, hidraw;
  } cases[] = {
      {"1-2:1.0", 0, std::nullopt},
      {"3-1.4.2:2.11", 11, std::nullopt},
      {"1-2", std::nullopt, std::nullopt},  // the USB device, not an interface
      {"usb1", std::nullopt, std::nullopt},
      {"1-2:1.", std::nullopt, std::nullopt},
      {"1-2:1.256", std::nullopt, std::nullopt},
      {"0003:2E6A:C302.0001", std::nullopt, std::nullopt},  // a HID device
      {"uhid", std::nullopt, std::nullopt},
      {"hidraw0", std::nullopt, 0},
      {"hidraw12", std::nullopt, 12},
      {"hidraw", std::nullopt, std::nullopt},
      {"hidraw1a", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brenmoor::hidraw::ParseUsbInterfaceNumber(c.name), c.usbInterface) << c.name;
    EXPECT_EQ(brenmoor::hidraw::ParseHidrawName(c.name), c.hidraw) << c.name;
  }
}

TEST(HidrawSysfs, LinksResolveByTheirText) {
  const struct {
    const char* dir;
    const char* target;
    const char* path;
  } cases[] = {
      {"/sys/class/hidraw", "../../devices/pci0000:00/1-2/1-2:1.1/0003:2E6A:C302.0001/hidraw/hidraw0",
       "/sys/devices/pci0000:00/1-2/1-2:1.1/0003:2E6A:C302.0001/hidraw/hidraw0"},
      {"/sys/devices/1-2:1.1/0003:2E6A:C302.0001/hidraw/hidraw0", "../../../0003:2E6A:C302.0001",
       "/sys/devices/1-2:1.1/0003:2E6A:C302.0001"},
      {"/sys/a", "./b//c/.", "/sys/a/b/c"},
      {"/sys/a", "/dev/x", "/dev/x"},
      {"/sys", "../../../x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(brenmoor::hidraw::ResolveLink(c.dir, c.target), c.path) << c.target;
}

// The part of an interface path that a hash makes, masked.
std::string Masked(std::string path) {
  const std::size_t at = path.find("#1&");
  if (at != std::string::npos && at + 11 <= path.size()) path.replace(at + 3, 8, "HHHHHHHH");
  return path;
}

TEST(HidrawSysfs, InterfacePathsAsWindowsFormsThem) {
  const HidId dock{3, 0x2E6A, 0xC302};
  const struct {
    std::optional<unsigned> usbInterface;
    std::size_t collection, collections;
    const char* path;
  } cases[] = {
      {0, 1, 3, "\\\\?\\hid#vid_2e6a&pid_c302&mi_00&col02#1&HHHHHHHH&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
      {11, 0, 1, "\\\\?\\hid#vid_2e6a&pid_c302&mi_0b#1&HHHHHHHH&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
      {std::nullopt, 0, 1, "\\\\?\\hid#vid_2e6a&pid_c302#1&HHHHHHHH&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Masked(brenmoor::hidraw::InterfacePath(dock, c.usbInterface, c.collection, c.collections, "/sys/x")),
              c.path);
  // The made-up part tells devices apart and stays the same for one device.
  const std::string a = brenmoor::hidraw::InterfacePath(dock, 0, 0, 2, "/sys/devices/1-2:1.0/0003:2E6A:C302.0001");
  EXPECT_EQ(a, brenmoor::hidraw::InterfacePath(dock, 0, 0, 2, "/sys/devices/1-2:1.0/0003:2E6A:C302.0001"));
  EXPECT_NE(a, brenmoor::hidraw::InterfacePath(dock, 0, 0, 2, "/sys/devices/1-3:1.0/0003:2E6A:C302.0002"));
}

using Bytes = std::vector<std::uint8_t>;

// The dock's vendor collection with feature report 1 (8 bytes), and a
// consumer-control collection with input report 2 (16 bits).
const Bytes kDockDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x08,
                               0x09, 0x02, 0xB1, 0x02, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,
                               0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};
// A keyboard: one collection, an 8-byte input report without report ID.
const Bytes kKeyboardDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0};
const Bytes kCutShort = {0x06, 0x00};

// A fake sysfs under `root`, laid out as the kernel's: the HID device's
// directory `dir` (under /sys/devices), its hidraw/<node> directory with the
// `device` link, the class link and the /dev node (a plain file).
void AddHidraw(const std::string& root, const std::string& dir, const std::string& node, const std::string& hidId,
               const Bytes& descriptor) {
  const std::string hid = root + "/sys/devices/" + dir;
  fs::create_directories(hid + "/hidraw/" + node);
  WriteFile(hid + "/uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=x\n");
  WriteFile(hid + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
  fs::create_directory_symlink("../../../" + fs::path(dir).filename().string(), hid + "/hidraw/" + node + "/device");
  fs::create_directories(root + "/sys/class/hidraw");
  fs::create_directory_symlink("../../devices/" + dir + "/hidraw/" + node, root + "/sys/class/hidraw/" + node);
  WriteFile(root + "/dev/" + node, "");
}

// A dock on port 2 (hidraw0) and a keyboard on port 3 (hidraw1).
void AddDockAndKeyboard(const TempDir& root) {
  AddHidraw(root.path(), "usb1/1-2/1-2:1.0/0003:2E6A:C002.0001", "hidraw0", "0003:00002E6A:0000C002",
            kDockDescriptor);
  AddHidraw(root.path(), "usb1/1-3/1-3:1.0/0003:046D:C077.0002", "hidraw1", "0003:0000046D:0000C077",
            kKeyboardDescriptor);
}

// Every interface path of a description, masked.
json MaskedPaths(json hid) {
  for (json& device : hid)
    for (json& i : device["interfaces"]) i["path"] = Masked(i["path"].get<std::string>());
  return hid;
}

// The hash part of an interface path.
std::string MadeUp(const json& i) {
  const std::string path = i["path"];
  return path.substr(path.find("#1&"), 11);
}

// The system's calls on a tree under `root`, as if it were the file system's root.
class RootedOs : public qvl::native::PosixOs {
 public:
  explicit RootedOs(std::string root) : root_(std::move(root)) {}
  int ListDir(const std::string& p, std::vector<std::string>& n) override { return PosixOs::ListDir(root_ + p, n); }
  int ReadLink(const std::string& p, std::string& t) override { return PosixOs::ReadLink(root_ + p, t); }
  int ReadFile(const std::string& p, std::string& c) override { return PosixOs::ReadFile(root_ + p, c); }
  int OpenReadWrite(const std::string& node) override { return PosixOs::OpenReadWrite(root_ + node); }
  int GetFeature(const std::string& node, std::uint8_t* b, std::uint32_t length, std::uint32_t& got) override {
    return PosixOs::GetFeature(root_ + node, b, length, got);
  }

 private:
  std::string root_;
};

brenmoor::hidraw::Description Describe(const TempDir& root, std::vector<brenmoor::hidraw::DockProblem>& problems) {
  RootedOs os(root.path());
  return brenmoor::hidraw::DescribeHidraw(problems, brenmoor::IsDock, os);
}

// Brenmoor on the native backend of the description.
std::string RunBrenmoor(brenmoor::hidraw::Description& d, qvl::native::Os& os = qvl::native::RealOs()) {
  brenmoor::hidraw::HidPc hid(d, os);
  testing::internal::CaptureStdout();
  brenmoor::Run(hid);
  return testing::internal::GetCapturedStdout();
}

TEST(HidrawMachine, OneDevicePerHidDeviceAndOneInterfacePerCollection) {
  TempDir root;
  // Listed by number (9 before 10); a device that cannot be read is left out.
  AddHidraw(root.path(), "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:2E6A:C302.0001", "hidraw10",
            "0003:00002E6A:0000C302", kDockDescriptor);
  AddHidraw(root.path(), "virtual/misc/uhid/0005:046D:B01A.0002", "hidraw9", "0005:0000046D:0000B01A",
            kKeyboardDescriptor);
  AddHidraw(root.path(), "virtual/misc/uhid/0005:046D:B01B.0003", "hidraw2", "0005:0000046D:0000B01B", kCutShort);

  std::vector<brenmoor::hidraw::DockProblem> problems;
  brenmoor::hidraw::Description d = Describe(root, problems);
  const std::string guid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const json expected = {
      {{"vid", "0x046D"},
       {"pid", "0xB01A"},
       {"interfaces",
        {{{"path", "\\\\?\\hid#vid_046d&pid_b01a#1&HHHHHHHH&0&0000" + guid},
          {"usagePage", "0x0001"}, {"usage", "0x0006"}, {"inputReportLength", 9}, {"outputReportLength", 0},
          {"featureReportLength", 0}}}}},
      {{"vid", "0x2E6A"},
       {"pid", "0xC302"},
       {"interfaces",
        {{{"path", "\\\\?\\hid#vid_2e6a&pid_c302&mi_01&col01#1&HHHHHHHH&0&0000" + guid},
          {"usagePage", "0xFF00"}, {"usage", "0x0001"}, {"inputReportLength", 0}, {"outputReportLength", 0},
          {"featureReportLength", 9}},
         {{"path", "\\\\?\\hid#vid_2e6a&pid_c302&mi_01&col02#1&HHHHHHHH&0&0001" + guid},
          {"usagePage", "0x000C"}, {"usage", "0x0001"}, {"inputReportLength", 3}, {"outputReportLength", 0},
          {"featureReportLength", 0}}}}}};
  EXPECT_EQ(MaskedPaths(qvl::test::HidJson(d.hid)), expected);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_EQ(d.nodes[qvl::test::HidJson(d.hid)[1]["interfaces"][1]["path"].get<std::string>()], "/dev/hidraw10");
  // The dock's collections are on USB device 1-2; the keyboard on uhid is on none.
  EXPECT_EQ(d.usbDevices[qvl::test::HidJson(d.hid)[1]["interfaces"][0]["path"].get<std::string>()], "1-2");
  EXPECT_EQ(d.usbDevices.count(qvl::test::HidJson(d.hid)[0]["interfaces"][0]["path"].get<std::string>()), 0u);
  // The made-up part is the device's: its collections share it, the sysfs
  // tree's place in the file system does not change it.
  EXPECT_EQ(MadeUp(qvl::test::HidJson(d.hid)[1]["interfaces"][0]), MadeUp(qvl::test::HidJson(d.hid)[1]["interfaces"][1]));
  EXPECT_NE(MadeUp(qvl::test::HidJson(d.hid)[1]["interfaces"][0]), MadeUp(qvl::test::HidJson(d.hid)[0]["interfaces"][0]));
  TempDir other;
  AddHidraw(other.path(), "virtual/misc/uhid/0005:046D:B01A.0002", "hidraw9", "0005:0000046D:0000B01A",
            kKeyboardDescriptor);
  EXPECT_EQ(qvl::test::HidJson(Describe(other, problems).hid)[0], qvl::test::HidJson(d.hid)[0]);

  // Brenmoor finds the vendor collection, opens it and asks the node itself,
  // which is no hidraw device here: the machine's own answer would be zeros.
  RootedOs os(root.path());
  EXPECT_EQ(RunBrenmoor(d, os), "\r\nWARNING: Can not check the Dovrel Kestra2 MCU & PD FW version!\r\n");
}

// The system's calls on a tree under `root`, each node that is opened noted.
class NotingOs : public RootedOs {
 public:
  using RootedOs::RootedOs;
  std::vector<std::string> opened;
  int OpenReadWrite(const std::string& node) override {
    opened.push_back(node);
    return RootedOs::OpenReadWrite(node);
  }
};

// Only a node whose uevent names a dock is opened (the keyboard's never is,
// though it would not open either), and a dock's node that does not open for
// reading and writing is accessDenied. Here /dev lacks both nodes, as in a
// container that was given /sys only.
TEST(HidrawMachine, OnlyDockNodesAreOpenedAndOneThatDoesNotOpenIsAccessDenied) {
  TempDir root;
  AddDockAndKeyboard(root);
  AddHidraw(root.path(), "usb1/1-4/1-4:1.0/0003:0483:5750.0003", "hidraw2", "0003:00000483:00005750", kCutShort);
  for (const char* node : {"dev/hidraw0", "dev/hidraw1"}) fs::remove(root / node);

  std::vector<brenmoor::hidraw::DockProblem> problems;
  NotingOs os(root.path());
  brenmoor::hidraw::Description d = brenmoor::hidraw::DescribeHidraw(problems, brenmoor::IsDock, os);
  EXPECT_EQ(os.opened, std::vector<std::string>{"/dev/hidraw0"});
  ASSERT_EQ(d.hid.size(), 2u);
  for (const json& device : qvl::test::HidJson(d.hid))
    for (const json& i : device["interfaces"])
      EXPECT_EQ(i.value("accessDenied", false), device["vid"] == "0x2E6A") << i["path"];
  // Only what keeps a dock from being read is said; the keyboard is not.
  const std::vector<std::string> said = {
      "/dev/hidraw0 (the dock, HID device 2e6a:c002) cannot be opened for reading and writing: No such file or "
      "directory. /sys lists the dock, /dev does not have its node: in a container, make the host's /dev/hidraw0 "
      "available inside it.",
      "/sys/class/hidraw/hidraw2 (the dock, HID device 0483:5750): its report descriptor cannot be read "
      "(it is not well formed).",
  };
  std::vector<std::string> worded;
  for (const auto& p : problems) worded.push_back(brenmoor::DockProblem(p));
  EXPECT_EQ(worded, said);

  // The query open, which asks for no access, still works; the dock's
  // read-write open fails as Windows fails it without rights.
  qvl::sim::Pc::Get().Load({{"hid", qvl::test::HidJson(d.hid)}});
  const std::wstring path = qvl::sim::AnsiToWideLatin1(qvl::test::HidJson(d.hid)[0]["interfaces"][0]["path"].get<std::string>());
  brenmoor::Handle h = brenmoor::kInvalidHandle;
  qvl::wm::HidModel& model = qvl::sim::Pc::Get().HidModel();
  const std::uint32_t share = brenmoor::kFileShareRead | brenmoor::kFileShareWrite;
  EXPECT_EQ(model.CreateFile(path, 0, share, brenmoor::kOpenExisting, 0, h), 0u);
  model.CloseHandle(h);
  // ERROR_ACCESS_DENIED
  EXPECT_EQ(model.CreateFile(path, brenmoor::kGenericRead, share, brenmoor::kOpenExisting, 0, h), 5u);
  EXPECT_EQ(RunBrenmoor(d), "\r\nWARNING: HID_Open error!\r\n");

  // A node the user may only read (root may open anything) names the udev rule.
  if (geteuid() != 0) {
    WriteFile(root / "dev/hidraw0", "");
    fs::permissions(root / "dev/hidraw0", fs::perms::owner_read);
    problems.clear();
    Describe(root, problems);
    ASSERT_FALSE(problems.empty());
    const std::string said = brenmoor::DockProblem(problems[0]);
    EXPECT_NE(said.find("Permission denied. The udev rule 70-qv-hubs.rules"), std::string::npos) << said;
  }
}

// Every call failing in turn: the dock is described whole or not at all, the
// simulated PC takes every description, and a failed feature read is a
// failed HidD_GetFeature.
TEST(HidrawMachine, EveryCallFailingInTurn) {
  TempDir root;
  AddDockAndKeyboard(root);
  RootedOs os(root.path());
  std::vector<brenmoor::hidraw::DockProblem> problems;
  FailingOs counting(os, 0, 0);
  const json whole = qvl::test::HidJson(brenmoor::hidraw::DescribeHidraw(problems, brenmoor::IsDock, counting).hid);
  for (int error : {EIO, EACCES, ENOENT}) {
    for (int n = 1; n <= counting.calls; ++n) {
      FailingOs failing(os, n, error);
      problems.clear();
      brenmoor::hidraw::Description d = brenmoor::hidraw::DescribeHidraw(problems, brenmoor::IsDock, failing);
      for (const json& device : qvl::test::HidJson(d.hid)) {
        const auto same = std::find_if(whole.begin(), whole.end(), [&](const json& w) { return w["pid"] == device["pid"]; });
        ASSERT_NE(same, whole.end());
        EXPECT_EQ(device["interfaces"].size(), (*same)["interfaces"].size()) << "call " << n;
      }
      EXPECT_NO_THROW(qvl::sim::Pc::Get().Load({{"hid", qvl::test::HidJson(d.hid)}})) << "call " << n;
    }
  }
  qvl::sim::Pc::Get().Reset();
  // The dock answers its feature report, unless the read's own call fails.
  struct Answering : RootedOs {
    using RootedOs::RootedOs;
    int GetFeature(const std::string&, std::uint8_t* b, std::uint32_t, std::uint32_t& got) override {
      const std::uint8_t report[] = {1, 1, 35};
      std::copy(std::begin(report), std::end(report), b);
      got = sizeof report;
      return 0;
    }
  } dock(root.path());
  brenmoor::hidraw::Description d = Describe(root, problems);
  EXPECT_EQ(RunBrenmoor(d, dock), "MCU version = 0x0123 \r\n");
  FailingOs featureFails(dock, 1, EIO);
  EXPECT_EQ(RunBrenmoor(d, featureFails), "\r\nWARNING: Can not check the Dovrel Kestra2 MCU & PD FW version!\r\n");
}

TEST(HidrawMachine, FeatureReadsGoToTheInterfacesNode) {
  TempDir root;
  WriteFile(root / "plain", "");
  brenmoor::hidraw::HidrawFeatures features({{"\\\\?\\hid#plain", root / "plain"},
                                             {"\\\\?\\hid#gone", root / "gone"}});
  std::uint8_t report[9] = {1};
  const struct {
    const char* path;
    std::optional<bool> read;
  } cases[] = {
      {"\\\\?\\hid#other", std::nullopt},  // not the source's: the machine answers
      {"\\\\?\\hid#plain", false},         // no hidraw device behind it
      {"\\\\?\\hid#gone", false},
  };
  for (const auto& c : cases) EXPECT_EQ(features.GetFeature(c.path, report, sizeof report), c.read) << c.path;
}

}  // namespace
}  // namespace qvltest
