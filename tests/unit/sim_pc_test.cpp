// The simulated PC keeps the Windows conventions that the library relies on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "winmodel/text.h"
#include "support/file_cases.h"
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
      // Misspelt keys at every level are errors, not defaults.
      {{{"wndows", "10"}}, "machine: unknown key \"wndows\""},
      {{{"fautls", json::array()}}, "machine: unknown key \"fautls\""},
      {{{"devices", {{{"instanceId", "A"}, {"parnet", "B"}}}}}, "machine.devices[0]: unknown key \"parnet\""},
      {{{"devices", {{{"instanceId", "A"}, {"adress", 1}}}}}, "machine.devices[0]: unknown key \"adress\""},
      {{{"devices", {{{"instanceId", "A"}, {"interfaces", {{{"class", "hub"}, {"path", "x"}, {"paht", "y"}}}}}}}},
       "machine.devices[0].interfaces[0]: unknown key \"paht\""},
      {{{"windows", {{"majr", 6}}}}, "machine.windows: unknown key \"majr\""},
      {{{"power", {{"ac", 1}, {"dc", 1}, {"battery", 0}}}}, "machine.power: unknown key \"battery\""},
      {{{"shell", {{"progams", json::object()}}}}, "machine.shell: unknown key \"progams\""},
      {{{"shell", {{"programs", {{"C:\\x.exe", {{"exitcode", 1}}}}}}}}, "machine.shell.programs.C:\\x.exe: unknown key"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 5}, {"nht", 2}}}}}, "machine.faults[0]: unknown key \"nht\""},
      // A recorded failure names its error, which is not 0.
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"strings", {{"1", {{"0", {{"error", 0}}}}}}}}}}}}},
       "machine.devices[0].usb.strings.1.0.error: an error code is not 0"},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"strings", {{"1", {{"0", {{"eror", 5}}}}}}}}}}}}},
       "machine.devices[0].usb.strings.1.0: unknown key \"eror\""},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"bos", {{"error", 5}, {"reads", {1}}}}}}}}}},
       "machine.devices[0].usb.bos: unknown key \"reads\""},
      // The sections of one file are one PC: a device section that is not a list is refused.
      {{{"devices", 5}}, "machine.devices: expected an array"},
      // Fault calls are calls of the seams.
      {{{"faults", {{{"call", "Nope"}, {"error", 5}}}}}, "machine.faults[0].call: no seam call \"Nope\""},
      {{{"faults", {{{"call", "createfile"}, {"error", 5}}}}}, "machine.faults[0].call: no seam call"},
      // Numbers are checked against the Windows type they stand for.
      {{{"devices", {{{"instanceId", "A"}, {"address", 4294967297ull}}}}},
       "machine.devices[0].address: expected at most 4294967295"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 4294967296ull}}}}},
       "machine.faults[0].error: expected at most 4294967295"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 0}}}}}, "machine.faults[0].error: an error code is not 0"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 5}, {"nth", 4294967296ull}}}}},
       "machine.faults[0].nth: expected at most 4294967295"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 5}, {"nth", 0}}}}}, "machine.faults[0].nth: counts from 1"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 5}, {"times", 0}}}}}, "machine.faults[0].times: counts from 1"},
      {{{"faults", {{{"call", "CreateFile"}, {"error", 5}, {"code", 1}}}}},
       "machine.faults[0].code: selects a DeviceIoControl by its control code"},
      {{{"faults", {{{"call", "DeviceIoControl"}, {"error", 5}, {"path", "x"}}}}},
       "machine.faults[0].path: selects a CreateFile by its path"},
      {{{"threadId", 4294967296ull}}, "machine.threadId: expected at most 4294967295"},
      {{{"threadId", 1.5}}, "machine.threadId: expected a number"},
      {{{"threadId", "0x12g"}}, "machine.threadId: expected a number"},
      {{{"threadId", "0x-1"}}, "machine.threadId: expected a number"},
      {{{"threadId", " 0x10"}}, "machine.threadId: expected a number"},
      {{{"windows", {{"major", 4294967296ull}}}}, "machine.windows.major: expected at most 4294967295"},
      {{{"windows", json::object()}}, "machine.windows: expected a version name or an object with \"major\""},
      // A value quoted back has its control characters escaped: it forges no
      // lines or colours in the terminal that shows the refusal.
      {{{"windows", "10\nbad machine file: none\x1b[0m"}},
       "machine.windows: unknown Windows version \"10\\nbad machine file: none\\x1B[0m\""},
      {{{"devices", {{{"instanceId", "A"}, {"bad\rkey", 1}}}}}, "machine.devices[0]: unknown key \"bad\\rkey\""},
      {{{"shell", {{"messages", {4294967296ull}}}}}, "machine.shell.messages[0]: expected at most 4294967295"},
      {{{"localTime", "2026-01-04 09:00:00x"}}, "machine.localTime: expected a time"},
      {{{"localTime", "2026-1-4 9:0:0"}}, "machine.localTime: expected a time"},
      {{{"devices", {{{"instanceId", "A"}, {"registry", {{"v", true}}}}}}},
       "machine.devices[0].registry.v: expected a number (REG_DWORD) or text (REG_SZ)"},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"strings", {{"12abc", "x"}}}}}}}}},
       "machine.devices[0].usb.strings.12abc: a string index is a number"},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"strings", {{"+12", "x"}}}}}}}}},
       "machine.devices[0].usb.strings.+12: a string index is a number"},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"descriptor", {{"bcdUSB", 65536}}}}}}}}},
       "machine.devices[0].usb.descriptor.bcdUSB: expected at most 65535"},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"strings", {{"1", {1, 256}}}}}}}}}},
       "machine.devices[0].usb.strings.1[1]: expected at most 255"},
      // Instance ids are unique without regard to case, and parent chains end.
      {{{"devices", {{{"instanceId", "USB\\A"}}, {{"instanceId", "usb\\a"}}}}}, "machine.devices[1].instanceId: duplicate"},
      {{{"devices", {{{"instanceId", "R"}, {"parent", "C"}}, {{"instanceId", "C"}, {"parent", "R"}}}}},
       "(a cycle)"},
      {{{"devices", {{{"instanceId", "X"}}, {{"instanceId", "A"}, {"parent", "C"}}, {{"instanceId", "B"}, {"parent", "A"}},
                     {{"instanceId", "C"}, {"parent", "B"}}}}},
       "(a cycle)"},
      {{{"devices", {{{"instanceId", "A"}, {"usb", {{"strings", {{"1", {{"0x10000", "x"}}}}}}}}}}},
       "machine.devices[0].usb.strings.1.0x10000: a language id is at most 0xFFFF"},
      // The HID section, read by the same loader for both programs.
      {{{"hid", {{{"vid", 1}, {"pid", 2}, {"interfaces", json::array()}, {"pdi", 3}}}}}, "machine.hid[0]: unknown key \"pdi\""},
  };
  for (const Case& c : cases) {
    Pc::Get().Load(kTwoDevices);
    try {
      Pc::Get().Load(c.machine);
      ADD_FAILURE() << "accepted " << c.machine.dump();
    } catch (const qvl::sim::MachineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(Pc::Get().DeviceTree().Nodes().size(), 2u) << "a rejected machine must leave the old one whole";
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

TEST(SimMachine, FaultsSelectADeviceIoControlByCodeAndACreateFileByPath) {
  Pc& pc = Pc::Get();
  pc.Load({{"faults",
            {{{"call", "DeviceIoControl"}, {"code", "0x220458"}, {"nth", 2}, {"error", 31}},
             {{"call", "CreateFile"}, {"path", "\\\\.\\QvUsbFlt"}, {"error", 5}}}}});
  std::uint32_t returned = 0;
  std::vector<std::uint32_t> results;
  // Other control codes pass through (to an invalid handle: 6) and are not counted.
  for (std::uint32_t code : {0x220458u, 0x220410u, 0x220410u, 0x220458u, 0x220458u})
    results.push_back(pc.DeviceIoControl(0x999, code, nullptr, 0, nullptr, 0, returned));
  EXPECT_EQ(results, (std::vector<std::uint32_t>{6, 6, 6, 31, 6}));
  qvl::plat::Handle h;
  EXPECT_EQ(pc.CreateFile(L"\\\\.\\other", 0, 0, 3, 0, h), 2u);
  EXPECT_EQ(pc.CreateFile(L"\\\\.\\qvusbflt", 0, 0, 3, 0, h), 5u);  // any letter case
  ASSERT_EQ(pc.Journal().size(), 2u);
  EXPECT_EQ(pc.Journal()[0]["code"], 0x220458u);
  EXPECT_EQ(pc.Journal()[0]["use"], 4u);  // the call's fourth use overall
  EXPECT_EQ(pc.Journal()[1]["path"], "\\\\.\\qvusbflt");
}

TEST(SimMachine, EveryNameableCallIsCountedAndOpenObjectsAreListed) {
  Pc& pc = Pc::Get();
  pc.Load(kTwoDevices);
  qvl::plat::DevInfoSet set;
  ASSERT_EQ(pc.GetClassDevs(qvl::plat::kGuidDevInterfaceUsbHub, 0x12, set), 0u);
  qvl::plat::Handle h;
  ASSERT_EQ(pc.CreateFile(L"\\\\?\\usb#hub#2", 0, 3, 3, 0, h), 0u);
  EXPECT_EQ(pc.Calls("GetClassDevs"), 1u);
  EXPECT_EQ(pc.Calls("CreateFile"), 1u);
  const json open = pc.OpenObjects();
  EXPECT_EQ(open, (json{{{"kind", "handle"}, {"what", "\\\\?\\usb#hub#2"}},
                        {{"kind", "devinfo-set"}, {"what", "{F18A0E88-C30C-11D0-8815-00A0C906BED8}"}}}));
  pc.CloseHandle(h);
  pc.DestroyDeviceInfoList(set);
  EXPECT_TRUE(pc.OpenObjects().empty());
  for (const std::string& call : Pc::SeamCalls()) EXPECT_NO_THROW(pc.Load({{"faults", {{{"call", call}, {"error", 5}}}}}));
}

// Without a journal to write (a simulation variant without QVL_JOURNAL) no
// event is kept, through a new machine too; faults still fail their use, and
// the use counts and open objects the fault sweep reads stay exact.
TEST(SimMachine, NotRecordingKeepsNoEventsButCountsAndOpenObjects) {
  Pc& pc = Pc::Get();
  pc.SetRecording(false);
  pc.Load({{"faults", {{{"call", "GetClassDevs"}, {"nth", 2}, {"error", 8}}}}});
  qvl::plat::DevInfoSet first, second;
  EXPECT_EQ(pc.GetClassDevs(qvl::plat::kGuidDevInterfaceUsbHub, 0x12, first), 0u);
  EXPECT_EQ(pc.GetClassDevs(qvl::plat::kGuidDevInterfaceUsbHub, 0x12, second), 8u);
  pc.Sleep(10);
  EXPECT_EQ(pc.Journal(), json::array());
  EXPECT_EQ(pc.NowMs(), 10u);
  EXPECT_EQ(pc.Calls("GetClassDevs"), 2u);
  EXPECT_EQ(pc.OpenObjects(), (json{{{"kind", "devinfo-set"}, {"what", "{F18A0E88-C30C-11D0-8815-00A0C906BED8}"}}}));
  pc.DestroyDeviceInfoList(first);
  pc.SetRecording(true);
  pc.Sleep(5);
  ASSERT_EQ(pc.Journal().size(), 1u);
  EXPECT_EQ(pc.Journal()[0], (json{{"ev", "sleep"}, {"ms", 5}, {"t", 10}}));
}

// A string descriptor request carries the language id in wIndex: a string
// given by language answers those languages only, the device stalls others.
TEST(SimDevices, StringDescriptorsHonourTheLanguageId) {
  Pc& pc = Pc::Get();
  json machine = kTwoDevices;
  machine["devices"][1]["usb"] = {{"port", 3},
                                  {"strings",
                                   {{"0x80", "Any"},
                                    {"0x81", {{"0x0409", "English"}, {"1031", {6, 3, 'D', 0, 'E', 0}},
                                              {"0x0411", {{"error", 121}}}}}}}};
  pc.Load(machine);
  qvl::plat::Handle hub;
  ASSERT_EQ(pc.CreateFile(L"\\\\?\\root#1", 0, 3, 3, 0, hub), 0u);
  auto read = [&](std::uint8_t index, std::uint16_t language, std::string& text) {
    std::uint8_t b[12 + 64] = {};
    b[0] = 3;  // the port
    b[6] = index;
    b[7] = 3;  // string descriptor
    b[8] = static_cast<std::uint8_t>(language);
    b[9] = static_cast<std::uint8_t>(language >> 8);
    b[10] = 64;
    std::uint32_t returned = 0;
    const std::uint32_t err = pc.DeviceIoControl(hub, 0x220410, b, sizeof b, b, sizeof b, returned);
    text.clear();
    for (std::uint32_t i = 14; i + 1 < returned; i += 2) text.push_back(static_cast<char>(b[i]));
    return err;
  };
  std::string text;
  EXPECT_EQ(read(0x80, 0x0409, text), 0u);
  EXPECT_EQ(text, "Any");
  EXPECT_EQ(read(0x80, 0, text), 0u);
  EXPECT_EQ(read(0x81, 0x0409, text), 0u);
  EXPECT_EQ(text, "English");
  EXPECT_EQ(read(0x81, 0x0407, text), 0u);
  EXPECT_EQ(text, "DE");
  EXPECT_EQ(read(0x81, 0, text), 31u);       // language 0 is not one it answers: stalled
  EXPECT_EQ(read(0x81, 0x0411, text), 121u);  // a recorded failure fails as it did
  EXPECT_EQ(read(0x81, 0x040C, text), 31u);
  pc.CloseHandle(hub);
  EXPECT_EQ(pc.Journal().back().value("wIndex", 0u), 0x040Cu);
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
  // Opened for reading, the key answers but is not written through.
  ASSERT_EQ(pc.OpenDevRegKey(set, info, 1, 0, 1, qvl::plat::kKeyRead, key), 0u);
  std::uint32_t value = 0, size = 4, type = 0;
  ASSERT_EQ(pc.RegQueryValue(key, "EnableSelectiveSuspend", &type, &value, &size), 0u);
  EXPECT_EQ(pc.RegSetValue(key, "EnableSelectiveSuspend", 4, &value, 4), 5u);
  EXPECT_EQ(pc.RegCloseKey(key), 0u);
  ASSERT_EQ(pc.OpenDevRegKey(set, info, 1, 0, 1, qvl::plat::kKeyAllAccess, key), 0u);
  ASSERT_EQ(pc.RegQueryValue(key, "EnableSelectiveSuspend", &type, &value, &size), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(pc.RegQueryValue(key, "Missing", &type, &value, &size), 2u);
  value = 0;
  ASSERT_EQ(pc.RegSetValue(key, "EnableSelectiveSuspend", 4, &value, 4), 0u);
  EXPECT_EQ(pc.RegCloseKey(key), 0u);

  std::uint32_t params[5] = {8, 0x12, 2, 2, 0};
  ASSERT_EQ(pc.SetClassInstallParams(set, info, params, 20), 0u);
  ASSERT_EQ(pc.ChangeState(set, info), 0u);
  EXPECT_FALSE(pc.DeviceTree().Nodes()[1].enabled);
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

  // A missing file in a folder that exists is 2; a missing folder, or a file
  // used as one, is 3.
  const std::wstring root = Pc::WindowsPath(dir.path());
  const struct {
    std::wstring path;
    std::uint32_t error;
  } missing[] = {
      {root + L"\\none.ini", 2},
      {root + L"\\nofolder\\a.ini", 3},
      {root + L"\\c.txt\\a.ini", 3},
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(std::string(m.path.begin(), m.path.end()));
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;
    qvl::plat::Handle h;
    EXPECT_EQ(pc.GetFileAttributes(m.path, attributes), m.error);
    EXPECT_EQ(pc.GetFileAttributesEx(m.path, attributes, size), m.error);
    EXPECT_EQ(pc.CreateFile(m.path, qvl::plat::kGenericRead, 0, qvl::plat::kOpenExisting, 0, h), m.error);
    EXPECT_EQ(pc.DeleteFile(m.path), m.error);
  }
  qvl::plat::Handle h;
  EXPECT_EQ(pc.CreateFile(root + L"\\nofolder\\a.log", qvl::plat::kGenericWrite, 0, qvl::plat::kCreateAlways, 0, h),
            3u);
  EXPECT_EQ(pc.CreateDirectory(root + L"\\nofolder\\sub"), 3u);
  EXPECT_EQ(pc.CreateDirectory(root), 183u);

  pc.Sleep(3000);
  EXPECT_EQ(pc.GetTickCount(), 3000u);
  EXPECT_EQ(pc.GetLocalTime().second, 3);
  EXPECT_EQ(pc.Journal().back(), (json{{"t", 0}, {"ev", "sleep"}, {"ms", 3000}}));
}

TEST(SimFiles, ReplacingAndCreatingAsWindowsDoes) {
  Pc::Get().Reset();
  TempDir dir;
  CheckFileCases(
      Pc::Get().WideToAnsi(Pc::WindowsPath(dir.path())) + "\\",
      [](const std::string& path, bool on) {
        ::chmod(Pc::HostPath(Pc::Get().AnsiToWide(path)).c_str(), on ? 0444 : 0644);
      },
      [](bool ok, const std::string& what) { EXPECT_TRUE(ok) << what; });
  ASSERT_EQ(::symlink("/dev/full", (dir / "full.log").c_str()), 0);
  CheckFullDiskStream(Pc::Get().WideToAnsi(Pc::WindowsPath(dir / "full.log")),
                      [](bool ok, const std::string& what) { EXPECT_TRUE(ok) << what; });
  // A flag the simulated PC does not model is refused, not ignored.
  WriteFile(dir / "a", "");
  EXPECT_EQ(Pc::Get().MoveFile(Pc::WindowsPath(dir / "a"), Pc::WindowsPath(dir / "b"), 4), 87u);
}

}  // namespace
}  // namespace qvltest
