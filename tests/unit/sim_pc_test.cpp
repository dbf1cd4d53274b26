// The simulated PC keeps the Windows conventions that the library relies on.
#include <cstring>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "simpc/text.h"
#include "support/process.h"

namespace qvltest {
namespace {

using nlohmann::json;
using qvl::sim::Pc;

const json kTwoDevices = {
    {"devices",
     {{{"instanceId", "USB\\ROOT_HUB30\\4&1"}, {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\root#1"}}}}},
      {{"instanceId", "USB\\VID_3C4E&PID_0610\\5&2"},
       {"parent", "USB\\ROOT_HUB30\\4&1"},
       {"address", 3},
       {"locationPaths", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"}},
       {"interfaces", {{{"class", "hub"}, {"path", "\\\\?\\usb#hub#2"}}}},
       {"registry", {{"EnableSelectiveSuspend", 1}}}}}}};

TEST(SimMachine, RejectsMalformedMachinesWithThePlace) {
  struct Case {
    json machine;
    const char* message;
  };
  const Case cases[] = {
      {json::array(), "machine: expected an object"},
      {{{"windows", "95"}}, "machine.windows: unknown Windows version \"95\""},
      {{{"localTime", "yesterday"}}, "machine.localTime: expected a time"},
      {{{"devices", {{{"instanceId", "A"}}, {{"instanceId", "a"}}}}}, "machine.devices[1].instanceId: duplicate"},
      {{{"devices", {{{"instanceId", "A"}, {"parent", "B"}}}}}, "machine.devices[0].parent: no device \"B\""},
      {{{"devices", {{{"instanceId", "A"}, {"interfaces", {{{"class", "nope"}, {"path", "x"}}}}}}}},
       "machine.devices[0].interfaces[0].class"},
      {{{"devices", {{{"instanceId", "A"}, {"registry", {{"v", -1}}}}}}}, "machine.devices[0].registry.v"},
      {{{"faults", {{{"call", "CreateFile"}}}}}, "machine.faults[0]: missing \"error\""},
      {{{"power", {{"ac", 2}}}}, "machine.power.ac: the selective-suspend setting has the value indexes 0 and 1"},
      {{{"shell", {{"programs", {{"C:\\x.exe", {{"runMs", "soon"}}}}}}}}, "machine.shell.programs.C:\\x.exe.runMs"},
      {{{"shell", {{"messages", {-1}}}}}, "machine.shell.messages[0]"},
      {{{"systemDirectory", "\\"}}, "machine.systemDirectory: must name a directory"},
  };
  for (const Case& c : cases) {
    Pc::Get().Load(kTwoDevices);
    try {
      Pc::Get().Load(c.machine);
      ADD_FAILURE() << "accepted " << c.machine.dump();
    } catch (const qvl::sim::MachineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Pc::Get().Nodes().size(), 2u) << "a rejected machine must leave the old one whole";
  }
}

TEST(SimMachine, FaultHookFailsTheNthUse) {
  Pc& pc = Pc::Get();
  pc.Load({{"faults", {{{"call", "GetClassDevs"}, {"nth", 2}, {"times", 2}, {"error", 8}}}}});
  qvl::plat::DevInfoSet set;
  std::vector<std::uint32_t> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(pc.GetClassDevs(qvl::plat::kGuidDevInterfaceUsbHub, 0x12, set));
    if (results.back() == 0) pc.DestroyDeviceInfoList(set);
  }
  EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 8, 8, 0}));
  EXPECT_EQ(pc.Journal().size(), 2u);
  EXPECT_EQ(pc.Journal()[0]["ev"], "fault");
}

TEST(SimDevices, InterfaceDetailAndPropertiesFollowTheSizeQueries) {
  Pc& pc = Pc::Get();
  pc.Load(kTwoDevices);
  qvl::plat::DevInfoSet set;
  ASSERT_EQ(pc.GetClassDevs(qvl::plat::kGuidDevInterfaceUsbHub, 0x12, set), 0u);
  qvl::plat::DevInterfaceData itf;
  ASSERT_EQ(pc.EnumDeviceInterfaces(set, qvl::plat::kGuidDevInterfaceUsbHub, 1, itf), 0u);
  EXPECT_EQ(pc.EnumDeviceInterfaces(set, qvl::plat::kGuidDevInterfaceUsbHub, 2, itf), 259u);

  std::uint32_t required = 0;
  EXPECT_EQ(pc.GetDeviceInterfaceDetail(set, itf, nullptr, 0, &required, nullptr), 122u);
  EXPECT_EQ(required, 4u + 13u + 1u);  // cbSize, the path, its NUL
  std::vector<std::uint8_t> detail(required);
  qvl::plat::DevInfoData info;
  ASSERT_EQ(pc.GetDeviceInterfaceDetail(set, itf, detail.data(), required, &required, &info), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(detail.data() + 4), "\\\\?\\usb#hub#2");

  char id[200];
  ASSERT_EQ(pc.GetDeviceInstanceId(set, info, id, sizeof id, nullptr), 0u);
  EXPECT_STREQ(id, "USB\\VID_3C4E&PID_0610\\5&2");

  std::uint8_t small[8];
  EXPECT_EQ(pc.GetDeviceRegistryProperty(set, info, 0x23, nullptr, small, sizeof small, &required), 122u);
  EXPECT_EQ(required, (38u + 2u) * 2u);
  std::vector<std::uint8_t> paths(required);
  ASSERT_EQ(pc.GetDeviceRegistryProperty(set, info, 0x23, nullptr, paths.data(), required, nullptr), 0u);
  EXPECT_EQ(paths[0], 'P');
  EXPECT_EQ(paths[1], 0);

  // The root hub has no location paths: ERROR_INVALID_DATA, and CM says no value.
  qvl::plat::DevInfoData root;
  ASSERT_EQ(pc.OpenDeviceInfo(set, "usb\\root_hub30\\4&1", root), 0u);
  EXPECT_EQ(pc.GetDeviceRegistryProperty(set, root, 0x23, nullptr, paths.data(), required, nullptr), 13u);
  std::uint32_t size = 4, addr = 0;
  EXPECT_EQ(pc.CmGetDevNodeRegistryProperty(root.devInst, 0x24, true, nullptr, &addr, &size), 0x25u);
  std::uint32_t parent = 0;
  EXPECT_EQ(pc.CmGetParent(info.devInst, parent), 0u);
  EXPECT_EQ(parent, root.devInst);
  EXPECT_EQ(pc.CmGetParent(root.devInst, parent), 0x0Du);
  ASSERT_EQ(pc.CmGetDevNodeRegistryProperty(info.devInst, 0x1D, false, nullptr, &addr, &size), 0u);
  EXPECT_EQ(addr, 3u);
  pc.DestroyDeviceInfoList(set);
}

TEST(SimDevices, RegistryAndStateChangesAreJournalled) {
  Pc& pc = Pc::Get();
  pc.Load(kTwoDevices);
  qvl::plat::DevInfoSet set;
  ASSERT_EQ(pc.GetClassDevs(qvl::plat::kGuidDevInterfaceUsbHub, 0x10, set), 0u);
  qvl::plat::DevInfoData info;
  ASSERT_EQ(pc.OpenDeviceInfo(set, "USB\\VID_3C4E&PID_0610\\5&2", info), 0u);
  qvl::plat::Handle key;
  ASSERT_EQ(pc.OpenDevRegKey(set, info, 1, 0, 1, 0xF003F, key), 0u);
  std::uint32_t value = 0, size = 4, type = 0;
  ASSERT_EQ(pc.RegQueryValue(key, "EnableSelectiveSuspend", &type, &value, &size), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(pc.RegQueryValue(key, "Missing", &type, &value, &size), 2u);
  value = 0;
  ASSERT_EQ(pc.RegSetValue(key, "EnableSelectiveSuspend", 4, &value, 4), 0u);
  EXPECT_EQ(pc.RegCloseKey(key), 0u);

  std::uint32_t params[5] = {8, 0x12, 2, 2, 0};
  ASSERT_EQ(pc.SetClassInstallParams(set, info, params, 20), 0u);
  ASSERT_EQ(pc.ChangeState(set, info), 0u);
  EXPECT_FALSE(pc.Nodes()[1].enabled);
  pc.DestroyDeviceInfoList(set);

  const json& j = pc.Journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], (json{{"t", 0}, {"ev", "reg-set"}, {"device", "USB\\VID_3C4E&PID_0610\\5&2"},
                        {"name", "EnableSelectiveSuspend"}, {"type", 4}, {"value", 0}}));
  EXPECT_EQ(j[1]["ev"], "device-disable");
}

TEST(SimFiles, PathsPatternsAndClock) {
  Pc& pc = Pc::Get();
  pc.Reset();
  EXPECT_EQ(Pc::HostPath(L"C:\\Tools\\Log\\a.txt"), "/Tools/Log/a.txt");
  EXPECT_EQ(Pc::HostPath(L".\\QVHub*.ini"), "./QVHub*.ini");
  EXPECT_TRUE(qvl::sim::WildcardMatch("QVHub*.ini", "qvhub_old.INI"));
  EXPECT_FALSE(qvl::sim::WildcardMatch("QVHub*.ini", "QVHub.ini.bak"));
  EXPECT_TRUE(qvl::sim::WildcardMatch("*.fl", "x.fl"));

  TempDir dir;
  WriteFile(dir / "b.ini", "");
  WriteFile(dir / "A.ini", "");
  WriteFile(dir / "c.txt", "");
  qvl::plat::Handle find;
  qvl::plat::FindData data;
  ASSERT_EQ(pc.FindFirstFile(Pc::WindowsPath(dir.path()) + L"\\*.INI", find, data), 0u);
  EXPECT_EQ(data.fileName, L"A.ini");
  ASSERT_EQ(pc.FindNextFile(find, data), 0u);
  EXPECT_EQ(data.fileName, L"b.ini");
  EXPECT_EQ(pc.FindNextFile(find, data), 18u);
  pc.FindClose(find);
  EXPECT_EQ(pc.FindFirstFile(Pc::WindowsPath(dir.path()) + L"\\*.fl", find, data), 2u);

  pc.Sleep(3000);
  EXPECT_EQ(pc.GetTickCount(), 3000u);
  EXPECT_EQ(pc.GetLocalTime().second, 3);
  EXPECT_EQ(pc.Journal().back(), (json{{"t", 0}, {"ev", "sleep"}, {"ms", 3000}}));
}

}  // namespace
}  // namespace qvltest
