// The native backend of the hub seam: sysfs texts, the Windows view of a tree,
// and every sysfs or usbfs call failing in turn.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "halvane/messages.h"
#include "native/common/access.h"
#include "native/hublib/backend.h"
#include "native/hublib/sysfs.h"
#include "native/hublib/usbfs_source.h"
#include "native/hublib/windows_view.h"
#include "simpc/pc.h"
#include "snapshot/messages.h"
#include "support/description_json.h"
#include "support/failing_os.h"
#include "support/process.h"

namespace qvl::native {
namespace {

using json = nlohmann::json;

// The description of `devices`, as machine-file JSON.
json DescribeJson(const std::vector<SysUsbDevice>& devices, std::map<std::string, UsbfsNode>& usbfs) {
  std::vector<LeftOut> leftOut;
  const json out = test::DevicesJson(DescribeUsbTree(devices, usbfs, leftOut));
  EXPECT_TRUE(leftOut.empty());
  return out;
}

TEST(NativeSysfs, Parsers) {
  EXPECT_EQ(ParseDeviceName("usb3")->bus, 3u);
  EXPECT_TRUE(ParseDeviceName("usb3")->ports.empty());
  EXPECT_EQ(ParseDeviceName("3-1.4.2")->ports, (std::vector<unsigned>{1, 4, 2}));
  for (const char* bad : {"3-1:1.0", "usb", "usb1-port2", "3-", "3-1.", "-1", "3-0", "3-256", "x-1", "3-1..2",
                          "3-1.1.1.1.1.1.1.1"})
    EXPECT_FALSE(ParseDeviceName(bad)) << bad;

  EXPECT_EQ(ParsePortName("usb3-port2"), 2u);
  EXPECT_EQ(ParsePortName("3-1.4-port12"), 12u);
  EXPECT_EQ(ParsePortName("port3"), 3u);  // before Linux 3.16
  for (const char* bad : {"-port1", "usb3-port", "usb3-port0", "usb3-portx", "power", "port", "port0", "portx"})
    EXPECT_FALSE(ParsePortName(bad)) << bad;

  const auto pci = ParsePciAddress("0000:00:1c.7");
  ASSERT_TRUE(pci);
  EXPECT_EQ(pci->device, 0x1Cu);
  EXPECT_EQ(pci->function, 7u);
  for (const char* bad : {"0000:00:14", "0000:00:20.0", "0000:00:14.8", "pci0000:00", "0000:0g:14.0"})
    EXPECT_FALSE(ParsePciAddress(bad)) << bad;
  EXPECT_EQ(ParsePciRoot("pci0000:01"), 1u);
  EXPECT_FALSE(ParsePciRoot("pci0000:1"));

  EXPECT_EQ(ParseDecimal("480\n"), 480u);
  EXPECT_FALSE(ParseDecimal(""));
  EXPECT_FALSE(ParseDecimal("12a\n"));

  EXPECT_EQ(ResolveLink("/sys/bus/usb/devices", "../../../devices/pci0000:00/0000:00:14.0/usb1"),
            "/sys/devices/pci0000:00/0000:00:14.0/usb1");
  EXPECT_EQ(ResolveLink("/a/b", "/c/./d/../e"), "/c/e");
  EXPECT_EQ(ResolveLink("/a", "../../.."), "/");

  EXPECT_FALSE(ParseDeviceDescriptor(std::string(17, '\x12')));
  EXPECT_FALSE(ParseDeviceDescriptor(std::string("\x12\x02") + std::string(16, '\0')));
}

// A sysfs tree in memory: files, links and the directories they make.
class FakeOs : public Os {
 public:
  std::map<std::string, std::string> files, links;
  // String descriptors by node and wValue.
  std::map<std::string, std::map<std::uint16_t, std::vector<std::uint8_t>>> answers;
  // Nodes whose every request fails, with the errno.
  std::map<std::string, int> failing;
  // Nodes that opened (their failures are the requests').
  std::set<std::string> open;
  bool NodeOpen(const std::string& node) override { return open.count(node) != 0; }

  int ListDir(const std::string& path, std::vector<std::string>& names) override {
    std::set<std::string> found;
    for (const auto* m : {&files, &links})
      for (const auto& [p, v] : *m)
        if (p.rfind(path + "/", 0) == 0) found.insert(p.substr(path.size() + 1, p.find('/', path.size() + 1) - path.size() - 1));
    if (found.empty()) return ENOENT;
    names.assign(found.begin(), found.end());
    return 0;
  }
  int ReadLink(const std::string& path, std::string& target) override {
    const auto it = links.find(path);
    if (it == links.end()) return ENOENT;
    target = it->second;
    return 0;
  }
  int ReadFile(const std::string& path, std::string& content) override {
    const auto it = files.find(path);
    if (it == files.end()) return ENOENT;
    content = it->second;
    return 0;
  }
  int OpenReadWrite(const std::string& node) override { return failing.count(node) ? failing.at(node) : 0; }
  int GetFeature(const std::string&, std::uint8_t*, std::uint32_t, std::uint32_t&) override { return ENOTTY; }
  int GetDescriptor(const std::string& node, std::uint16_t wValue, std::uint16_t, std::uint16_t wLength,
                    std::vector<std::uint8_t>& out) override {
    if (failing.count(node)) return failing.at(node);
    const auto n = answers.find(node);
    if (n == answers.end() || !n->second.count(wValue)) return EPIPE;
    out = n->second.at(wValue);
    if (out.size() > wLength) out.resize(wLength);
    return 0;
  }

  void Device(const std::string& dir, unsigned bus, unsigned devnum, std::uint16_t bcdUsb, std::uint16_t vid,
              std::uint16_t pid, std::uint8_t cls, unsigned maxChild) {
    const std::string name = dir.substr(dir.rfind('/') + 1);
    links["/sys/bus/usb/devices/" + name] = "../../.." + dir.substr(4);
    files[dir + "/busnum"] = std::to_string(bus) + "\n";
    files[dir + "/devnum"] = std::to_string(devnum) + "\n";
    std::string d = {18, 1, char(bcdUsb & 0xFF), char(bcdUsb >> 8), char(cls), 0, 0, 64, char(vid & 0xFF),
                     char(vid >> 8), char(pid & 0xFF), char(pid >> 8), 0x03, 0x04, 0, 0, 0, 1};
    files[dir + "/descriptors"] = d + std::string("\x09\x02\x19\x00", 4);
    files[dir + "/maxchild"] = std::to_string(maxChild) + "\n";
  }
  // A hub's port: its connect_type and, optionally, its peer (a port
  // directory). Kernels before 3.16 name the directory "portN" (`oldName`).
  void Port(const std::string& hubDir, unsigned n, const char* type, const std::string& peer = "",
            bool oldName = false) {
    const std::string name = hubDir.substr(hubDir.rfind('/') + 1);
    // A root hub usbN's interface is "N-0:1.0".
    const std::string itf = name.rfind("usb", 0) == 0 ? name.substr(3) + "-0:1.0" : name + ":1.0";
    const std::string dir = hubDir + "/" + itf + "/" + (oldName ? "" : name + "-") + "port" + std::to_string(n);
    files[dir + "/connect_type"] = std::string(type) + "\n";
    if (!peer.empty()) links[dir + "/peer"] = peer;
  }
};

// An xHCI controller with its two root hubs, a USB 3 hub of the maker on
// root port 3 (USB 2 half) and SuperSpeed port 1, and a device on the USB 2
// half's port 2.
FakeOs XhciTree() {
  FakeOs os;
  const std::string c = "/sys/devices/pci0000:00/0000:00:14.0";
  os.Device(c + "/usb1", 1, 1, 0x0200, 0x1d6b, 0x0002, 9, 4);
  os.Device(c + "/usb2", 2, 1, 0x0310, 0x1d6b, 0x0003, 9, 2);
  os.Device(c + "/usb1/1-3", 1, 5, 0x0210, 0x3c4e, 0x0610, 9, 4);
  os.Device(c + "/usb2/2-1", 2, 2, 0x0320, 0x3c4e, 0x0620, 9, 4);
  os.Device(c + "/usb1/1-3/1-3.2", 1, 7, 0x0200, 0x046d, 0xc52b, 0, 0);
  os.files[c + "/usb1/1-3/1-3.2/speed"] = "1.5\n";
  os.Port(c + "/usb1", 1, "hardwired");
  os.Port(c + "/usb1", 3, "hotplug", "../../../usb2/2-0:1.0/usb2-port1");
  os.Port(c + "/usb2", 1, "hotplug", "../../../usb1/1-0:1.0/usb1-port3");
  os.Port(c + "/usb1/1-3", 1, "hotplug", "../../../../usb2/2-1/2-1:1.0/2-1-port1");
  os.Port(c + "/usb2/2-1", 1, "hotplug", "../../../../usb1/1-3/1-3:1.0/1-3-port1");
  // Interfaces and root-hub interface names are no devices.
  os.links["/sys/bus/usb/devices/1-0:1.0"] = "../../../devices/pci0000:00/0000:00:14.0/usb1/1-0:1.0";
  return os;
}

const json* Entry(const json& devices, const std::string& idPart) {
  for (const auto& d : devices)
    if (d["instanceId"].get<std::string>().find(idPart) != std::string::npos) return &d;
  return nullptr;
}

TEST(NativeSysfs, RootHubsOfOneControllerAreOneWindowsRootHub) {
  FakeOs os = XhciTree();
  std::vector<SysfsProblem> problems;
  const auto sys = ReadUsbDevices(os, problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(sys.size(), 5u);
  std::map<std::string, UsbfsNode> nodes;
  const json devices = DescribeJson(sys, nodes);

  const json* root = Entry(devices, "ROOT_HUB30");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->at("locationPaths"), json::array({"PCIROOT(0)#PCI(1400)#USBROOT(0)"}));
  EXPECT_EQ(root->at("hub")["portCount"], 6);  // 4 USB 2 ports, then 2 SuperSpeed ones
  const json* half2 = Entry(devices, "PID_0610");
  const json* half3 = Entry(devices, "PID_0620");
  const json* mouse = Entry(devices, "PID_C52B");
  ASSERT_TRUE(half2 && half3 && mouse);
  EXPECT_EQ(half2->at("locationPaths")[0], "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)");
  EXPECT_EQ(half3->at("locationPaths")[0], "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(5)");
  EXPECT_EQ(half3->at("address"), 5);
  EXPECT_EQ(mouse->at("locationPaths")[0], "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)");
  EXPECT_EQ(mouse->at("interfaces")[0]["class"], "usbdevice");
  EXPECT_EQ(mouse->at("usb").value("lowSpeed", false), true);
  EXPECT_FALSE(half2->at("usb").contains("lowSpeed"));
  EXPECT_EQ(nodes.at(mouse->at("instanceId")).node, "/dev/bus/usb/001/007");
  EXPECT_FALSE(nodes.count(root->at("instanceId")));

  // Root port 3 and SuperSpeed port 1 (Windows port 5) are companions; so are
  // the two halves' port 1.
  const json expectedRootPorts = json::array(
      {{{"port", 1}, {"userConnectable", false}},
       {{"port", 3}, {"companion", {{"hub", root->at("instanceId")}, {"port", 5}}}},
       {{"port", 5}, {"companion", {{"hub", root->at("instanceId")}, {"port", 3}}}}});
  EXPECT_EQ(root->at("hub")["ports"], expectedRootPorts);
  EXPECT_EQ(half2->at("hub")["ports"][0]["companion"]["hub"], half3->at("instanceId"));

  // The simulated PC takes the description, and the same tree describes the same ids each time.
  EXPECT_NO_THROW(sim::Pc::Get().Load({{"devices", devices}}));
  std::map<std::string, UsbfsNode> again;
  EXPECT_EQ(DescribeJson(ReadUsbDevices(os, problems), again), devices);
  sim::Pc::Get().Reset();
}

TEST(NativeSysfs, NonPciControllerGivesNoLocationsAndOrphansAreLeftOut) {
  FakeOs os;
  os.Device("/sys/devices/platform/dummy_hcd.0/usb3", 3, 1, 0x0200, 0x1d6b, 2, 9, 2);
  os.Device("/sys/devices/platform/dummy_hcd.0/usb3/3-1", 3, 2, 0x0200, 0x3c4e, 0x0610, 9, 4);
  os.Device("/sys/devices/platform/dummy_hcd.0/usb3/3-2/3-2.1", 3, 4, 0x0200, 0x3c4e, 0x0610, 9, 4);
  std::vector<SysfsProblem> problems;
  std::map<std::string, UsbfsNode> nodes;
  const json devices = DescribeJson(ReadUsbDevices(os, problems), nodes);
  EXPECT_EQ(devices.size(), 3u);  // controller, root hub, 3-1; 3-2.1 has no hub above it
  for (const auto& d : devices) EXPECT_FALSE(d.contains("locationPaths")) << d.dump();
  EXPECT_TRUE(Entry(devices, "ROOT_HUB20"));
}

// A maxchild beyond the 31 ports Linux gives a hub is no port count: the hub
// has no ports, and the simulated PC takes the description (a root hub of
// 480 ports was refused).
TEST(NativeSysfs, AMaxchildBeyondLinuxsLimitIsNoPortCount) {
  FakeOs os;
  const std::string root = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
  os.Device(root, 1, 1, 0x0200, 0x1d6b, 2, 9, 480);
  os.Device(root + "/1-3", 1, 2, 0x0200, 0x3c4e, 0x0610, 9, 31);
  os.Port(root + "/1-3", 31, "hardwired");
  std::vector<SysfsProblem> problems;
  std::map<std::string, UsbfsNode> nodes;
  const auto sys = ReadUsbDevices(os, problems);
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[1].maxChild, 0u);  // usb1
  EXPECT_EQ(sys[0].ports.size(), 1u);  // 1-3
  const json devices = DescribeJson(sys, nodes);
  EXPECT_NO_THROW(sim::Pc::Get().Load({{"devices", devices}})) << devices.dump();
  sim::Pc::Get().Reset();
}

// What the Windows model cannot take is left out with what hangs below it,
// and named: a hub of more ports than Windows numbers (sysfs caps maxchild
// when read, so these entries are given as read), and a controller whose
// root hubs together have more. The rest is described, no port names a
// companion that was left out, and the simulated PC takes the description.
TEST(NativeSysfs, WhatWindowsCannotNumberIsLeftOutWithWhatHangsBelow) {
  FakeOs os = XhciTree();
  std::vector<SysfsProblem> problems;
  const std::vector<SysUsbDevice> read = ReadUsbDevices(os, problems);
  ASSERT_EQ(read.size(), 5u);
  auto named = [](std::vector<SysUsbDevice>& sys, const std::string& name) -> SysUsbDevice& {
    return *std::find_if(sys.begin(), sys.end(), [&](const SysUsbDevice& d) { return d.name == name; });
  };
  // Below the USB 2 half (1-3), besides the mouse (1-3.2): a hub on port 4
  // with a device of its own.
  std::vector<SysUsbDevice> tree = read;
  SysUsbDevice inner = named(tree, "1-3");
  inner.name = "1-3.4", inner.dir += "/1-3.4", inner.devnum = 8, inner.portPath = {3, 4}, inner.ports.clear();
  SysUsbDevice leaf = named(tree, "1-3.2");
  leaf.name = "1-3.4.1", leaf.dir = inner.dir + "/1-3.4.1", leaf.devnum = 9, leaf.portPath = {3, 4, 1};
  tree.push_back(inner);
  tree.push_back(leaf);

  const struct {
    const char* what;
    unsigned usb1, usb2, half2;  // maxchild of the root hubs and of 1-3
    std::vector<std::string> leftOut;  // "name vid:pid below"
    std::vector<std::string> described;  // parts of instance ids
    std::vector<std::string> notDescribed;
    std::size_t count;  // of the seven nodes, those described
  } cases[] = {
      {"a hub of 255 ports", 4, 2, 255, {}, {"ROOT_HUB30", "PID_0610", "PID_0620", "PID_C52B"}, {}, 7},
      {"a hub of 256 ports", 4, 2, 256, {"1-3 3c4e:0610 3"}, {"CC_0C03", "ROOT_HUB30", "PID_0620"},
       {"PID_0610", "PID_C52B"}, 3},
      {"root hubs of 254 and 2 ports", 254, 2, 4, {"usb1 0000:0000 5"}, {"CC_0C03"},
       {"ROOT_HUB", "PID_0610", "PID_0620", "PID_C52B"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SysUsbDevice> sys = tree;
    named(sys, "usb1").maxChild = c.usb1;
    named(sys, "usb2").maxChild = c.usb2;
    named(sys, "1-3").maxChild = c.half2;
    std::map<std::string, UsbfsNode> nodes;
    std::vector<LeftOut> leftOut;
    const json devices = test::DevicesJson(DescribeUsbTree(sys, nodes, leftOut));
    std::vector<std::string> said;
    for (const LeftOut& l : leftOut) {
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", l.vendorId, l.productId);
      said.push_back(l.name + " " + ids + " " + std::to_string(l.below));
      EXPECT_FALSE(l.why.empty()) << l.name;
    }
    EXPECT_EQ(said, c.leftOut);
    for (const std::string& id : c.described) EXPECT_TRUE(Entry(devices, id)) << id << " in " << devices.dump();
    for (const std::string& id : c.notDescribed) EXPECT_FALSE(Entry(devices, id)) << id << " in " << devices.dump();
    EXPECT_EQ(devices.size(), c.count) << devices.dump();
    for (const json& d : devices)
      if (d.contains("hub"))
        for (const json& port : d["hub"].value("ports", json::array()))
          if (port.contains("companion"))  // by instance id where the hub is described
            EXPECT_TRUE(port["companion"].contains("hub")) << "a companion left out: " << d.dump();
    EXPECT_NO_THROW(sim::Pc::Get().Load({{"devices", devices}})) << devices.dump();
    sim::Pc::Get().Reset();
  }
  // Said for a person: the reason names the count.
  std::map<std::string, UsbfsNode> nodes;
  std::vector<LeftOut> leftOut;
  std::vector<SysUsbDevice> sys = tree;
  named(sys, "1-3").maxChild = 256;
  DescribeUsbTree(sys, nodes, leftOut);
  ASSERT_EQ(leftOut.size(), 1u);
  EXPECT_NE(leftOut[0].why.find("256 ports"), std::string::npos) << leftOut[0].why;
}

// The platform of the native programs answers with this system's clock,
// thread, program and folder, and fails what Linux has not with
// ERROR_NOT_SUPPORTED.
TEST(NativeHubPc, AnswersWithTheSystemsClockThreadAndPaths) {
  FakeOs os = XhciTree();
  std::vector<SysfsProblem> problems;
  std::map<std::string, UsbfsNode> nodes;
  std::vector<LeftOut> leftOut;
  std::vector<wm::Node> tree = DescribeUsbTree(ReadUsbDevices(os, problems), nodes, leftOut);
  const auto half2 = std::find_if(tree.begin(), tree.end(), [](const wm::Node& node) {
    return node.instanceId.find("PID_0610") != std::string::npos;
  });
  ASSERT_NE(half2, tree.end());
  const std::string hubPath = half2->interfaces.at(0).path;
  HubPc pc(std::move(tree), UsbfsDescriptors(os, std::move(nodes)));

  // The local time, between two readings of the system's clock.
  auto stamp = [](int year, int month, int day, int hour, int minute, int second) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return std::string(buf);
  };
  auto now = [&stamp](int& wday) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    wday = local.tm_wday;
    return stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  };
  int wdayBefore = 0, wdayAfter = 0;
  const std::string before = now(wdayBefore);
  const plat::SystemTime t = pc.GetLocalTime();
  const std::string after = now(wdayAfter);
  const std::string got = stamp(t.year, t.month, t.day, t.hour, t.minute, t.second);
  EXPECT_TRUE(before <= got && got <= after) << got << " not between " << before << " and " << after;
  EXPECT_TRUE(t.dayOfWeek == wdayBefore || t.dayOfWeek == wdayAfter) << t.dayOfWeek;
  EXPECT_LT(t.milliseconds, 1000);

  // Milliseconds since the system started: /proc/uptime counts the same
  // (suspended time included), in seconds; 32 bits that wrap.
  double uptime = 0;
  std::FILE* f = std::fopen("/proc/uptime", "r");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fscanf(f, "%lf", &uptime), 1);
  std::fclose(f);
  const auto expected = static_cast<std::uint32_t>(static_cast<std::uint64_t>(uptime * 1000));
  EXPECT_LT(static_cast<std::uint32_t>(pc.GetTickCount() - expected), 2000u) << uptime;

  // The calling thread's kernel id, in each thread.
  EXPECT_EQ(pc.GetCurrentThreadId(), static_cast<std::uint32_t>(syscall(SYS_gettid)));
  std::uint32_t other = 0, otherTid = 0;
  std::thread([&] { other = pc.GetCurrentThreadId(), otherTid = static_cast<std::uint32_t>(syscall(SYS_gettid)); })
      .join();
  EXPECT_EQ(other, otherTid);
  EXPECT_NE(other, pc.GetCurrentThreadId());

  // The program and the folder as the system names them.
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  const std::string exePath(exe, static_cast<std::size_t>(n));
  EXPECT_EQ(pc.WideToAnsi(pc.GetModuleFileName()), exePath);
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(pc.WideToAnsi(pc.GetCurrentDirectory()), cwd);

  // No program is started, and no device is WinUSB's.
  plat::ShellExecuteInfo info;
  info.verb = L"open";
  info.file = L"/bin/true";
  std::uint64_t instance = 1;
  plat::Handle process = 1;
  EXPECT_EQ(pc.ShellExecuteEx(info, instance, process), 50u);
  EXPECT_EQ(process, plat::kInvalidHandle);
  // A hub opened as the library opens a device for WinUSB.
  plat::Handle hub = plat::kInvalidHandle;
  ASSERT_EQ(pc.CreateFile(std::wstring(hubPath.begin(), hubPath.end()), plat::kGenericRead | plat::kGenericWrite,
                          plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting, 0, hub),
            0u);
  plat::WinUsbHandle usb = 0;
  EXPECT_EQ(pc.WinUsbInitialize(hub, usb), 50u);
  EXPECT_EQ(pc.CloseHandle(hub), 0u);
}

// Before Linux 3.16 the port directories are "portN" and have no peer link:
// they are read all the same, and where a port has both names the newer one
// is read.
TEST(NativeSysfs, PortsOfKernelsBefore316AreReadByTheirOldName) {
  FakeOs os;
  const std::string root = "/sys/devices/pci0000:00/0000:00:1d.0/usb1";
  os.Device(root, 1, 1, 0x0200, 0x1d6b, 2, 9, 4);
  os.Device(root + "/1-3", 1, 2, 0x0200, 0x3c4e, 0x0610, 9, 2);
  os.Port(root, 1, "hardwired", "", true);
  os.Port(root, 2, "not used", "", true);
  os.Port(root, 3, "hotplug", "", true);
  os.Port(root, 4, "hotplug", "", true);
  os.Port(root, 4, "hardwired");
  os.Port(root + "/1-3", 2, "hardwired", "", true);
  std::vector<SysfsProblem> problems;
  std::map<std::string, UsbfsNode> nodes;
  const json devices = DescribeJson(ReadUsbDevices(os, problems), nodes);
  EXPECT_TRUE(problems.empty());
  const json* rootHub = Entry(devices, "ROOT_HUB20");
  const json* hub = Entry(devices, "PID_0610");
  ASSERT_TRUE(rootHub && hub);
  EXPECT_EQ(rootHub->at("hub")["ports"], json::parse(R"([{"port": 1, "userConnectable": false},
      {"port": 2, "userConnectable": false}, {"port": 3}, {"port": 4, "userConnectable": false}])"));
  EXPECT_EQ(hub->at("hub")["ports"], json::parse(R"([{"port": 2, "userConnectable": false}])"));
}

// What usbfs answers, as the Windows error that means the same: a stall is
// what the hub driver gives for a stalled request, a device that is gone is
// not connected, a node that is not there is a file not found.
TEST(NativeUsbfs, EachFailureIsTheWindowsErrorThatMeansTheSame) {
  const struct {
    int error;
    std::uint32_t windows;
  } cases[] = {
      {0, 0},       {EPIPE, 31},  {EIO, 31},      {EPROTO, 31},     {ETIMEDOUT, 121}, {ENOENT, 2},
      {EACCES, 5},  {EPERM, 5},   {ENODEV, 1167}, {ESHUTDOWN, 1167}, {ENOMEM, 8},     {EINVAL, 87},
      {EBUSY, 170}, {ENOSPC, 112},
  };
  for (const auto& c : cases) {
    FakeOs os;
    os.answers["/dev/bus/usb/001/005"][0x0380] = {6, 3, 'Q', 0, 'V', 0};
    if (c.error) os.failing["/dev/bus/usb/001/005"] = c.error;
    UsbfsDescriptors source(os, {{"A", {"/dev/bus/usb/001/005", "1-3", 0x3c4e, 0x0610, true}}});
    std::vector<std::uint8_t> out;
    EXPECT_EQ(source.Read("A", 0x0380, 0, 255, out), c.windows) << std::strerror(c.error);
  }
  FakeOs os;
  UsbfsDescriptors source(os, {});
  std::vector<std::uint8_t> out;
  EXPECT_EQ(source.Read("C", 0x0380, 0, 255, out), std::nullopt);  // no device of the source's
}

// What kept devices from answering is said after the run: each of the
// maker's devices by name, with what to do once; other makers' hubs, which
// no udev rule of ours covers and which a laptop has on every run without
// root, in one calm line; their stalls and time-outs not at all.
// The system's usbfs calls open a node once for all of its requests: Linux
// resumes a device at each open of its node and lets a hub autosuspend at
// once when it is closed. Seen from the system: a node removed after its
// first request still answers the next ones as the open file does (ENOTTY:
// a regular file takes no USB ioctl), and one descriptor refers to it until
// the calls are done with; a node that did not open fails each request so.
TEST(NativeUsbfs, ANodeIsOpenedOnceForAllItsRequests) {
  qvltest::TempDir dir;
  const std::string node = dir / "002";
  qvltest::WriteFile(node, "");
  auto descriptors = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += std::filesystem::read_symlink(e.path(), ec).string().rfind(node, 0) == 0;
    }
    return n;
  };
  std::vector<std::uint8_t> out;
  {
    qvl::native::PosixOs os;
    EXPECT_EQ(os.GetDescriptor(node, 0x0380, 0, 64, out), ENOTTY);
    ASSERT_EQ(::unlink(node.c_str()), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(os.GetDescriptor(node, 0x0381 + i, 0, 64, out), ENOTTY) << i;
    EXPECT_EQ(descriptors(), 1);
    EXPECT_EQ(os.GetDescriptor(dir / "none", 0x0380, 0, 64, out), ENOENT);
    qvltest::WriteFile(dir / "none", "");
    EXPECT_EQ(os.GetDescriptor(dir / "none", 0x0380, 0, 64, out), ENOENT);
  }
  EXPECT_EQ(descriptors(), 0);
  // The dock's hidraw node: the open that checks access is the one its
  // feature report is read through.
  qvltest::WriteFile(node, "");
  {
    qvl::native::PosixOs os;
    EXPECT_EQ(os.OpenReadWrite(node), 0);
    ASSERT_EQ(::unlink(node.c_str()), 0);
    std::uint8_t report[8] = {};
    std::uint32_t got = 1;
    EXPECT_EQ(os.GetFeature(node, report, sizeof report, got), ENOTTY);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(descriptors(), 1);
  }
  EXPECT_EQ(descriptors(), 0);
}

// The system's files as a test lays them out, and who the process is.
class AccountsOs : public PosixOs {
 public:
  std::map<std::string, std::string> files;
  unsigned uid = 1000;
  std::vector<unsigned> groups = {1000};
  std::string seat;
  std::string Env(const char* name) override { return std::string(name) == "XDG_SEAT" ? seat : ""; }
  int ReadFile(const std::string& path, std::string& content) override {
    const auto it = files.find(path);
    if (it == files.end()) return ENOENT;
    content = it->second;
    return 0;
  }
  void Identity(unsigned& u, std::vector<unsigned>& g) override {
    u = uid;
    g = groups;
  }
};

// Which advice fits whom, as udev and the accounts files decide access: no
// rule of ours installed; the package's rule (or the administrator's copy,
// which overrides it) without the group it names; a user not in plugdev (a
// login over ssh, which gets no uaccess ACL); one whose login predates
// joining it; one in it, whose hubs were plugged in before the rule.
TEST(NativeUsbfs, TheAccessAdviceFitsTheUserAndTheRuleInForce) {
  const std::string passwd = "root:x:0:0:root:/root:/bin/sh\ntech:x:1000:1000:Tech:/home/tech:/bin/bash\n";
  const std::string group = "root:x:0:\nplugdev:x:46:other\ntech:x:1000:\n";
  const std::string listed = "root:x:0:\nplugdev:x:46:other,tech\ntech:x:1000:\n";
  const std::string usrRule = "/usr/lib/udev/rules.d/70-qv-hubs.rules", etcRule = "/etc/udev/rules.d/70-qv-hubs.rules";
  struct Case {
    const char* what;
    std::vector<std::string> rules;
    std::string group;
    std::vector<unsigned> groups;
    std::string steps;
    std::string seat = "";
  } cases[] = {
      {"no rule installed", {}, group, {1000},
       "copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run 'udevadm control --reload-rules && "
       "udevadm trigger' and plug the hubs in again"},
      {"no group plugdev", {usrRule}, "root:x:0:\ntech:x:1000:\n", {1000},
       "create the group plugdev (as root: groupadd --system plugdev, then udevadm trigger), join it (usermod -aG "
       "plugdev tech) and log in again: " + usrRule + " gives access to the user at the PC's screen and to that group"},
      {"not in plugdev", {usrRule}, group, {1000},
       "join the group plugdev (as root: usermod -aG plugdev tech) and log in again: " + usrRule +
           " gives access to the user at the PC's screen, which this login is not, and to that group"},
      {"joined after this login began", {usrRule, etcRule}, listed, {1000},
       "log in again: tech joined the group plugdev, which " + etcRule + " gives access, after this login began"},
      {"in plugdev", {usrRule}, listed, {1000, 46},
       "plug the hubs in again (or, as root, run 'udevadm trigger'): " + usrRule +
           " and the group plugdev give tech access to what is attached since the rule took effect"},
      // The login at the screen gets access through uaccess, group or not.
      {"at the screen", {usrRule}, group, {1000},
       "plug the hubs in again (or, as root, run 'udevadm trigger'): " + usrRule +
           " gives the user at the PC's screen access to what is attached since the rule took effect",
       "seat0"},
  };
  for (const Case& c : cases) {
    AccountsOs os;
    os.files = {{"/etc/passwd", passwd}, {"/etc/group", c.group}};
    for (const std::string& rule : c.rules) os.files[rule] = "SUBSYSTEM==\"usb\"\n";
    os.groups = c.groups;
    os.seat = c.seat;
    EXPECT_EQ(AccessSteps(LearnAccess(os), "the hubs"), c.steps) << c.what;
  }
}

TEST(NativeUsbfs, WhatKeptDevicesFromAnsweringIsSaidForWhomItConcerns) {
  const std::map<std::string, UsbfsNode> nodes = {
      {"A", {"/dev/bus/usb/001/005", "1-3", 0x3c4e, 0x0610, true}},
      {"B", {"/dev/bus/usb/001/006", "1-4", 0x2109, 0x0817, true}},
      {"C", {"/dev/bus/usb/001/007", "1-5", 0x8087, 0x0aaa, true}},
      {"D", {"/dev/bus/usb/001/008", "1-3.1", 0x046d, 0xc52b, false}}};
  const std::string rule =
      "copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run 'udevadm control --reload-rules && "
      "udevadm trigger' and plug the hubs in again";
  const struct {
    const char* what;
    std::map<std::string, int> failing;  // by node name
    bool recording;
    std::vector<std::string> said;
    // The nodes /dev/bus/usb/001 holds (none given: each one whose request
    // does not fail with ENOENT), and the devices whose /sys entry is gone.
    std::vector<std::string> devNodes = {};
    std::vector<std::string> gone = {};
    bool opened = false;  // the failing nodes did open
  } cases[] = {
      {"a laptop without root, the udev rule installed",
       {{"1-4", EACCES}, {"1-5", EACCES}},
       false,
       {"halvane: 2 USB hubs of other makers (1-4 2109:0817, 1-5 8087:0aaa) were not checked: only root may read "
        "their strings. A Quarvel hub chip built into another maker's dock would be missing so, and the Hub numbers "
        "would then differ from a run as root: run halvane as root to check them too."}},
      {"without the udev rule",
       {{"1-3", EACCES}, {"1-4", EPERM}},
       false,
       {"halvane: USB device 1-3 (3c4e:0610) could not be asked for its strings: no write access to "
        "/dev/bus/usb/001/005; it is not reported.",
        "halvane: to grant access, " + rule + " (or run as root).",
        "halvane: 1 USB hub of another maker (1-4 2109:0817) was not checked: only root may read its strings. A "
        "Quarvel hub chip built into another maker's dock would be missing so, and the Hub numbers would then "
        "differ from a run as root: run halvane as root to check it too."}},
      {"a container without /dev/bus/usb",
       {{"1-3", ENOENT}, {"1-4", ENOENT}, {"1-5", ENOENT}, {"1-3.1", ENOENT}},
       false,
       {"halvane: USB device 1-3 (3c4e:0610) could not be asked for its strings: /dev/bus/usb/001/005 does not "
        "exist; it is not reported.",
        "halvane: /dev/bus/usb has no node for 4 of the USB devices that /sys lists: in a container, make the "
        "host's /dev/bus/usb available inside it (a bind mount, or the devices passed in); elsewhere, check that "
        "udev runs."}},
      // The count is of every device /sys lists, asked or not.
      {"a container with one node of four", {{"1-3", ENOENT}}, false,
       {"halvane: USB device 1-3 (3c4e:0610) could not be asked for its strings: /dev/bus/usb/001/005 does not "
        "exist; it is not reported.",
        "halvane: /dev/bus/usb has no node for 3 of the USB devices that /sys lists: in a container, make the "
        "host's /dev/bus/usb available inside it (a bind mount, or the devices passed in); elsewhere, check that "
        "udev runs."},
       {"/dev/bus/usb/001/006"}},
      // A request refused by a node that did open is no matter of access to it.
      {"the maker's hub refusing a request on its open node", {{"1-3", EACCES}}, false,
       {"halvane: USB device 1-3 (3c4e:0610) failed a request (/dev/bus/usb/001/005: Permission denied); if it is "
        "missing from the report, check its cable and power and run halvane again."},
       {}, {}, true},
      // A node gone with its device's entry in /sys: unplugged since /sys
      // was read, which is no container's doing.
      {"the maker's hub unplugged between /sys and its node", {{"1-3", ENOENT}}, false,
       {"halvane: USB device 1-3 (3c4e:0610) was unplugged or lost power while it was asked for its strings; attach "
        "it and run halvane again."},
       {}, {"1-3"}},
      {"other makers' devices stalling, timing out, unplugged",
       {{"1-4", ETIMEDOUT}, {"1-5", EPIPE}, {"1-3.1", ENODEV}},
       false,
       {}},
      {"the maker's hub timing out", {{"1-3", ETIMEDOUT}}, false,
       {"halvane: USB device 1-3 (3c4e:0610) did not answer a request within 1 s; if it is missing from the report, "
        "check its cable and power and run halvane again."}},
      {"the maker's hub unplugged", {{"1-3", ENODEV}}, false,
       {"halvane: USB device 1-3 (3c4e:0610) was unplugged or lost power while it was asked for its strings; attach "
        "it and run halvane again."}},
      {"the maker's hub failing on the wire", {{"1-3", EPROTO}}, false,
       {"halvane: USB device 1-3 (3c4e:0610) failed a request (/dev/bus/usb/001/005: Protocol error); if it is "
        "missing from the report, check its cable and power and run halvane again."}},
      {"a recording without root",
       {{"1-3", EACCES}, {"1-3.1", EACCES}},
       true,
       {"qvsnapshot: USB device 1-3 (3c4e:0610) was recorded without its strings (no access to "
        "/dev/bus/usb/001/005): the recording shows it as refusing them.",
        "qvsnapshot: to record them with their strings, run qvsnapshot as root (sudo), or " + rule + ".",
        "qvsnapshot: 1 USB device of another maker (1-3.1 046d:c52b) was recorded without its strings, which only "
        "root may read. Run qvsnapshot as root (sudo) for a complete recording."}},
      {"a recording with the maker's hub unplugged", {{"1-3", ENODEV}}, true,
       {"qvsnapshot: USB device 1-3 (3c4e:0610) was unplugged or lost power while it was recorded; attach it and "
        "record again."}},
  };
  for (const auto& c : cases) {
    FakeOs os;
    for (const auto& [id, n] : nodes) {
      os.answers[n.node][0x0380] = {6, 3, 'Q', 0, 'V', 0};
      if (std::find(c.gone.begin(), c.gone.end(), n.name) == c.gone.end())
        os.links["/sys/bus/usb/devices/" + n.name] = "../../../devices/pci0000:00/0000:00:14.0/usb1/" + n.name;
      const auto f = c.failing.find(n.name);
      const bool present = c.devNodes.empty() ? f == c.failing.end() || f->second != ENOENT
                                              : std::find(c.devNodes.begin(), c.devNodes.end(), n.node) != c.devNodes.end();
      if (present) os.files[n.node] = "";
    }
    for (const auto& [name, error] : c.failing)
      for (const auto& [id, n] : nodes)
        if (n.name == name) {
          os.failing[n.node] = error;
          if (c.opened) os.open.insert(n.node);
        }
    UsbfsDescriptors source(os, nodes);
    // Each device asked for a string it has and one it stalls, twice over:
    // each is told of once.
    std::vector<std::uint8_t> out;
    for (int round = 0; round < 2; ++round)
      for (const auto& [id, n] : nodes)
        for (std::uint16_t wValue : {0x0380, 0x0381}) source.Read(id, wValue, 0, 255, out);
    EXPECT_EQ(c.recording ? snapshot::UsbfsProblems(source.Problems()) : halvane::UsbfsProblems(source.Problems()),
              c.said)
        << c.what;
  }
}

// Every sysfs call failing in turn, with the errors a vanishing device or a
// locked-down system gives: the description still loads, and what could not
// be read is left out and said, never half described.
TEST(NativeSysfs, EveryCallFailingInTurn) {
  FakeOs os = XhciTree();
  qvltest::FailingOs counting(os, 0, 0);
  std::vector<SysfsProblem> problems;
  const std::size_t all = ReadUsbDevices(counting, problems).size();
  for (int error : {EIO, EACCES, ENOENT}) {
    for (int n = 1; n <= counting.calls; ++n) {
      qvltest::FailingOs failing(os, n, error);
      problems.clear();
      const auto sys = ReadUsbDevices(failing, problems);
      if (sys.size() < all) EXPECT_FALSE(problems.empty()) << "call " << n;
      std::map<std::string, UsbfsNode> nodes;
      const json devices = DescribeJson(sys, nodes);
      EXPECT_NO_THROW(sim::Pc::Get().Load({{"devices", devices}})) << "call " << n << ": " << devices.dump();
    }
  }
  sim::Pc::Get().Reset();
}

}  // namespace
}  // namespace qvl::native
