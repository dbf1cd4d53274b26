// Every line the three programs say to a person is in the readme its reader
// has: the Windows texts in packaging/readme.txt, the Linux programs' own in
// packaging/linux/readme.txt. A text with variable parts (an error's words,
// a path) is cut there, and each fixed piece between the cuts must be in the
// readme; where the readme shows an instance, the text is made from that
// instance and found whole. Line breaks and indentation of the readmes do not
// count.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brenmoor/messages.h"
#include "halvane/messages.h"
#include "inventory/messages.h"
#include "platform/error_text.h"
#include "platform/status.h"
#include "power/process_invoke.h"
#include "snapshot/messages.h"
#include "targets/config_files.h"

#ifndef QVL_SOURCE_DIR
#define QVL_SOURCE_DIR ""
#endif

namespace qvltest {
namespace {

using qvl::native::UsbfsFailure;

enum Doc { kWindows, kLinux };

struct Text {
  Doc doc;
  std::string text;
  std::vector<std::string> variable;  // cut out; each piece between the cuts is looked for
  std::string after = "";             // only what follows this is looked for (a remedy the readme adds)
};

// Words separated by one blank; CR and LF are blanks.
std::string Flat(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string Readme(Doc doc) {
  std::ifstream in(std::string(QVL_SOURCE_DIR) + (doc == kWindows ? "/packaging/readme.txt" : "/packaging/linux/readme.txt"));
  std::stringstream s;
  s << in.rdbuf();
  return Flat(s.str());
}

// The fixed pieces of `t`: its text after `after`, cut at each variable part.
std::vector<std::string> Pieces(const Text& t) {
  std::vector<std::string> pieces = {t.text.substr(t.after.size())};
  for (const std::string& v : t.variable) {
    std::vector<std::string> cut;
    for (const std::string& p : pieces)
      for (std::size_t from = 0;;) {
        const std::size_t at = p.find(v, from);
        cut.push_back(p.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + v.size();
      }
    pieces = cut;
  }
  std::vector<std::string> out;
  for (const std::string& p : pieces)
    if (!Flat(p).empty()) out.push_back(Flat(p));
  return out;
}

std::string Error(std::uint32_t code) { return qvl::plat::DescribeError(code); }

qvl::SuspendFailure Step(qvl::SuspendFailure::Step step, std::uint32_t status, std::uint32_t detail) {
  return {step, "HUB", status, detail};
}

// The examples the Linux readme shows: hub 3-1 of the maker's, its node, two
// other makers' hubs, the dock on hidraw3.
const qvl::native::UsbfsNode kHub = {"/dev/bus/usb/003/004", "3-1", 0x3c4e, 0x0610, true};

qvl::native::UsbfsProblems MakersHub(UsbfsFailure kind, int error) {
  qvl::native::UsbfsProblems p;
  p.makers.push_back({kHub, kind, error});
  return p;
}

// A maker's hub denied, with the access facts of each advice, as the readme
// names them: RULE, USER.
std::string AccessLine(bool rule, bool groupExists, bool inGroupNow, bool listed, bool atSeat = false) {
  qvl::native::UsbfsProblems p = MakersHub(UsbfsFailure::kNoAccess, EACCES);
  p.access = {rule ? "RULE" : "", false, "USER", groupExists, inGroupNow, listed, atSeat};
  return halvane::UsbfsProblems(p)[1];
}

qvl::native::UsbfsProblems OthersAndMissing() {
  qvl::native::UsbfsProblems p;
  p.othersDenied = {{"/dev/bus/usb/003/005", "3-2", 0x0409, 0x0050, true},
                    {"/dev/bus/usb/001/002", "1-4", 0x8087, 0x0aaa, true}};
  p.missingNodes = 4;
  return p;
}

brenmoor::hidraw::DockProblem Dock(brenmoor::hidraw::DockProblem::Kind kind, brenmoor::hidraw::DockProblem::Cause cause,
                                   int error) {
  const bool node = kind == brenmoor::hidraw::DockProblem::kCannotOpen;
  return {kind, cause, node ? "/dev/hidraw3" : "/sys/class/hidraw/hidraw3", 0x2e6a, 0xc302, error};
}

// A line as the native program words it: it names itself "halvane".
std::string OnLinux(const std::function<std::string()>& line) {
  halvane::SetProgramName("halvane");
  const std::string text = line();
  halvane::SetProgramName("Halvane");
  return text;
}

// A hub problem as the readmes show it: HUB, VVVV:PPPP, LOCATION.
qvl::HubProblem Problem(qvl::HubProblem::Kind kind) {
  qvl::HubProblem p;
  p.kind = kind;
  p.instanceId = "HUB";
  p.request = "the string 0x80 request";
  p.error = 31;
  return p;
}

std::vector<Text> AllTexts() {
  using F = qvl::SuspendFailure;
  using D = brenmoor::hidraw::DockProblem;
  const std::string rule = "run 'udevadm control --reload-rules && udevadm trigger'";
  const std::string refused = Error(5), failed = Error(31);
  // qvsnapshot's lines that read as halvane's: the readme says so once.
  const std::string kSnapshot = "qvsnapshot: ";
  std::vector<Text> t = {
      // Halvane.exe
      {kWindows, halvane::NoHubToReport(), {}},
      {kWindows, halvane::CannotListHubs(31), {failed}},
      {kWindows, halvane::CannotListHubs(5), {}, "Cannot list the USB hubs (" + refused + ")"},
      {kWindows, halvane::BadArguments(false, "\"/?\""), {}},
      {kWindows, halvane::BadArguments(true, "\"-v\" \"-v\""), {}},
      {kWindows, halvane::CannotCreateLog("FOLDER", 31), {failed}},
      {kWindows, halvane::CannotCreateLog("FOLDER", 5), {}, "Cannot create QVHubVer.log in FOLDER (" + refused + ")"},
      {kWindows, halvane::CannotCreateLog("FOLDER", 32), {}, "Cannot create QVHubVer.log in FOLDER (" + Error(32) + ")"},
      {kWindows, halvane::CannotWriteLog("FOLDER", 31), {failed}},
      {kWindows, halvane::CannotWriteLog("FOLDER", 112), {},
       "Cannot write QVHubVer.log in FOLDER (" + Error(112) + "): it was left as it was"},
      {kWindows, halvane::CannotReplaceLog("FOLDER", 31), {failed}},
      {kWindows, halvane::CannotReplaceLog("FOLDER", 5), {},
       "Cannot replace QVHubVer.log in FOLDER (" + refused + "): it was left as it was"},
      {kWindows, halvane::CannotWriteOutput(31), {failed}},
      {kWindows, halvane::CannotWriteOutput(112), {}, "Cannot write the Hub lines to standard output (" + Error(112) +
                                                          "): not every Hub line was written"},
      {kWindows, halvane::CannotReadConfig("FILE", 31), {failed}},
      {kWindows, halvane::CannotReadConfig("FILE", 32), {Error(32), "; no hub was reported or switched: "}},
      {kWindows, halvane::CannotReadConfig("FILE", qvl::kConfigNotAFile), {}},
      {kWindows, halvane::CannotReadConfig("FILE", qvl::kConfigTooLarge), {}},
      {kWindows, halvane::HubLeftAlone("HUB"), {}},
      {kWindows, halvane::DescribeHubProblem(Problem(qvl::HubProblem::kLeftOut)), {"0000:0000", "0000000000000000", "the string 0x80 request", failed}},
      {kWindows, halvane::DescribeHubProblem(Problem(qvl::HubProblem::kHalvesApart)), {"0000:0000", "0000000000000000", "the string 0x80 request", failed}},
      {kWindows, halvane::kFirmwareCheckRejected, {}},
      {kWindows, halvane::NoHubToSwitch("-ds"), {}},
      {kWindows, halvane::CannotListHubsToSwitch(31), {failed}},
      {kWindows, halvane::kWow64NeedsTheOtherProgram, {}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubClass, 0, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubOpen, 0, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubKey, 0, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubDisable, 0, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubWrite, 0, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubEnable, 0, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kHubOpen, 0, 5)), {}, "Cannot find hub HUB (" + refused + ")"},
      {kWindows, halvane::DescribeFailure(Step(F::kHubOpen, 0, qvl::win::kErrorInWow64)), {},
       "Cannot find hub HUB (" + Error(qvl::win::kErrorInWow64) + ")"},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanAc, 0, 2)), {"2"}},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanDc, 0, 2)), {"DC", "2"}},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanActive, 0, 2)), {"ACTIVE", "2"}},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanAc, 0, 1)), {}, "POWERCFG -SETACVALUEINDEX failed with exit code 1"},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanAc, 0, 9009)), {},
       "POWERCFG -SETACVALUEINDEX failed with exit code 9009"},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanAc, qvl::kStatusShellExecuteFailed, 31)), {failed}},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanActive, qvl::kStatusWaitTimeout, 0)), {}},
      {kWindows, halvane::DescribeFailure(Step(F::kPowerPlanActive, qvl::kStatusWaitFailed, 6)), {Error(6)}},
      // halvane on Linux: the Windows lines it can give, and its own.
      {kLinux, halvane::NoHubToReport(), {}},
      {kLinux, halvane::CannotListHubs(2), {Error(2)}},
      {kLinux, halvane::BadArguments(false, "\"/?\""), {}},
      {kLinux, halvane::BadArguments(true, "\"-v\" \"-v\""), {}},
      {kLinux, halvane::CannotCreateLog("FOLDER", 31), {failed}},
      {kLinux, OnLinux([] { return halvane::CannotCreateLog("FOLDER", 5); }), {},
       "Cannot create QVHubVer.log in FOLDER (" + refused + ")"},
      {kLinux, OnLinux([] { return halvane::CannotWriteLog("FOLDER", 112); }), {Error(112)}},
      {kLinux, OnLinux([] { return halvane::CannotWriteOutput(112); }), {Error(112)}},
      {kLinux, halvane::CannotReadConfig("FILE", 31), {failed}},
      {kLinux, halvane::CannotReadConfig("FILE", qvl::kConfigNotAFile), {}},
      {kLinux, halvane::CannotReadConfig("FILE", qvl::kConfigTooLarge), {}},
      {kLinux, OnLinux([] { return halvane::DescribeHubProblem(Problem(qvl::HubProblem::kLeftOut)); }),
       {"0000:0000", "0000000000000000", "the string 0x80 request", failed}},
      {kLinux, OnLinux([] { return halvane::DescribeHubProblem(Problem(qvl::HubProblem::kHalvesApart)); }),
       {"0000:0000", "0000000000000000", "the string 0x80 request", failed}},
      {kLinux, halvane::kNoSelectiveSuspendOnLinux, {}},
      {kLinux, halvane::kNoFirmwareSwitchOnLinux, {}},
      {kLinux, halvane::SysfsProblem({qvl::native::SysfsProblem::kNoListing, "/sys/bus/usb/devices", EACCES}),
       {std::strerror(EACCES)}},
      {kLinux, halvane::SysfsProblem({qvl::native::SysfsProblem::kNoLink, "/sys/bus/usb/devices/3-1", ENOENT}),
       {std::strerror(ENOENT)}},
      {kLinux, halvane::SysfsProblem({qvl::native::SysfsProblem::kUnreadable, "/sys/devices/pci0000:00/3-1", 0}),
       {"pci0000:00/"}},
      {kLinux, halvane::LeftOut({"3-1.5", 0x3c4e, 0x0610, "it is on port 5 of a hub with 4", 2}), {}},
      {kLinux, halvane::UsbfsProblems(MakersHub(UsbfsFailure::kNoAccess, EACCES))[0], {}},
      {kLinux, halvane::UsbfsProblems(MakersHub(UsbfsFailure::kNoAccess, EACCES))[1],
       {rule + " and plug the hubs in again"}},
      {kLinux, AccessLine(true, false, false, false), {"halvane: to grant access, ", " (or run as root)."}},
      {kLinux, AccessLine(true, true, false, false), {"halvane: to grant access, ", " (or run as root)."}},
      {kLinux, AccessLine(true, true, false, true), {"halvane: to grant access, ", " (or run as root)."}},
      {kLinux, AccessLine(true, true, true, true), {"halvane: to grant access, ", " (or run as root)."}},
      {kLinux, AccessLine(true, true, false, false, true), {"halvane: to grant access, ", " (or run as root)."}},
      {kLinux, halvane::UsbfsProblems(MakersHub(UsbfsFailure::kNoNode, ENOENT))[0], {}},
      {kLinux, halvane::UsbfsProblems(MakersHub(UsbfsFailure::kUnplugged, ENODEV))[0], {}},
      {kLinux, halvane::UsbfsProblems(MakersHub(UsbfsFailure::kTimeout, ETIMEDOUT))[0], {}},
      {kLinux, halvane::UsbfsProblems(MakersHub(UsbfsFailure::kOther, EPROTO))[0], {std::strerror(EPROTO)}},
      {kLinux, halvane::UsbfsProblems(OthersAndMissing())[0], {}},
      {kLinux, halvane::UsbfsProblems(OthersAndMissing())[1], {}},
      // Brenmoor.exe; on Linux, what kept the dock from being read.
      {kWindows, brenmoor::kPleaseInsert, {}},
      {kWindows, brenmoor::kOnlyOne, {}},
      {kWindows, brenmoor::kOpenError, {}},
      {kWindows, brenmoor::kCannotCheck, {}},
      {kWindows, brenmoor::HidDllMissing(126), {"126"}},
      {kLinux, brenmoor::DockProblem(Dock(D::kCannotOpen, D::kNoAccess, EACCES)), {}},
      {kLinux, brenmoor::DockProblem(Dock(D::kCannotOpen, D::kNoNode, ENOENT)), {}},
      {kLinux, brenmoor::DockProblem(Dock(D::kCannotOpen, D::kOther, EBUSY)), {std::strerror(EBUSY)}},
      {kLinux, brenmoor::DockProblem(Dock(D::kNoReportDescriptor, D::kOther, 0)), {}},
      {kLinux, brenmoor::DockProblem(Dock(D::kNoReportDescriptor, D::kOther, EIO)), {std::strerror(EIO)}},
      // QvSnapshot.exe
      {kWindows, snapshot::kUsage, {std::string(snapshot::kUsage).substr(std::string(snapshot::kUsage).find('\n'))}},
      {kWindows, snapshot::UnknownOption("-h"), {}},
      {kWindows, snapshot::MoreThanOneFile("a.json", "b.json"), {}},
      {kWindows, snapshot::CannotWrite("C:\\tools\\QvSnapshot.json", 31), {failed}},
      {kWindows, snapshot::CannotWrite("C:\\tools\\QvSnapshot.json", 5), {}, "Cannot write C:\\tools\\QvSnapshot.json (" + refused + ")"},
      {kWindows, snapshot::CannotWrite("C:\\tools\\QvSnapshot.json", 32), {},
       "Cannot write C:\\tools\\QvSnapshot.json (" + Error(32) + ")"},
      {kWindows, snapshot::CannotWrite("C:\\tools\\QvSnapshot.json", 3), {},
       "Cannot write C:\\tools\\QvSnapshot.json (" + Error(3) + ")"},
      {kWindows, snapshot::CannotWrite("C:\\tools\\QvSnapshot.json", 112), {},
       "Cannot write C:\\tools\\QvSnapshot.json (" + Error(112) + ")"},
      {kWindows, snapshot::CannotLearnVersion(31), {failed}},
      {kWindows, snapshot::kNothingFound, {}},
      {kLinux, snapshot::kNothingFound, {}},
      // qvsnapshot on Linux: its own lines.
      {kLinux, snapshot::SysfsProblem({qvl::native::SysfsProblem::kNoListing, "/sys/bus/usb/devices", EACCES}),
       {kSnapshot, std::strerror(EACCES)}},
      {kLinux, snapshot::SysfsProblem({qvl::native::SysfsProblem::kNoLink, "/sys/bus/usb/devices/3-1", ENOENT}),
       {kSnapshot, std::strerror(ENOENT)}},
      {kLinux, snapshot::SysfsProblem({qvl::native::SysfsProblem::kUnreadable, "/sys/devices/pci0000:00/3-1", 0}),
       {kSnapshot, "pci0000:00/"}},
      {kLinux, snapshot::LeftOut({"3-1.5", 0x3c4e, 0x0610, "it is on port 5 of a hub with 4", 2}), {}},
      {kLinux, snapshot::DockProblem(Dock(D::kCannotOpen, D::kNoAccess, EACCES)), {kSnapshot}},
      {kLinux, snapshot::UsbfsProblems(MakersHub(UsbfsFailure::kNoAccess, EACCES))[0], {}},
      {kLinux, snapshot::UsbfsProblems(MakersHub(UsbfsFailure::kNoAccess, EACCES))[1], {rule}},
      {kLinux, snapshot::UsbfsProblems(MakersHub(UsbfsFailure::kNoNode, ENOENT))[0], {}},
      {kLinux, snapshot::UsbfsProblems(MakersHub(UsbfsFailure::kUnplugged, ENODEV))[0], {}},
      {kLinux, snapshot::UsbfsProblems(MakersHub(UsbfsFailure::kTimeout, ETIMEDOUT))[0], {}},
      {kLinux, snapshot::UsbfsProblems(MakersHub(UsbfsFailure::kOther, EPROTO))[0], {std::strerror(EPROTO)}},
      {kLinux, snapshot::UsbfsProblems(OthersAndMissing())[0], {}},
      {kLinux, snapshot::UsbfsProblems(OthersAndMissing())[1], {kSnapshot}},
      // QvInventory.exe
      {kWindows, inventory::kUsage, {std::string(inventory::kUsage).substr(std::string(inventory::kUsage).find('\n'))}},
      {kWindows, inventory::UnknownOption("-v"), {}},
      {kWindows, inventory::MissingFile("--output"), {}},
      {kWindows, inventory::GivenTwice("--output"), {}},
      {kWindows, inventory::CannotWrite("C:\\tools\\inv.json", 31), {failed}},
      {kWindows, inventory::CannotWrite("C:\\tools\\inv.json", 5), {},
       "Cannot write C:\\tools\\inv.json (" + refused + "), an earlier file of that name is left as it was"},
      {kWindows, inventory::CannotWrite("C:\\tools\\inv.json", 32), {},
       "Cannot write C:\\tools\\inv.json (" + Error(32) + "), an earlier file of that name is left as it was"},
      {kWindows, inventory::CannotWrite("C:\\tools\\inv.json", 3), {},
       "Cannot write C:\\tools\\inv.json (" + Error(3) + "), an earlier file of that name is left as it was"},
      {kWindows, inventory::CannotWrite("C:\\tools\\inv.json", 112), {},
       "Cannot write C:\\tools\\inv.json (" + Error(112) + "), an earlier file of that name is left as it was"},
      {kWindows, inventory::CannotWriteOutput(31), {failed}},
      {kWindows, inventory::Incomplete(2), {}},
      {kWindows, inventory::CannotReadConfig("TargetDevice.ini", 31), {failed}},
      {kWindows, inventory::CannotListHubs(31), {failed}},
      {kWindows, inventory::HubProblem(Problem(qvl::HubProblem::kLeftOut)), {"0000:0000", "0000000000000000", failed}},
      {kWindows, inventory::HubProblem(Problem(qvl::HubProblem::kHalvesApart)), {"0000:0000", "0000000000000000", "the string 0x80 request", failed}},
      {kWindows, inventory::HubProblem(Problem(qvl::HubProblem::kHalfLeftOut)), {"0000:0000", "0000000000000000", "the string 0x80 request", failed}},
      {kWindows, inventory::DockOpenFailed("PATH"), {}},
      {kWindows, inventory::DockDidNotAnswer("PATH"), {}},
      {kWindows, inventory::NoComputerName(31), {failed}},
      {kWindows, inventory::CannotListHid(31), {failed}},
      {kWindows, inventory::HidUnread(2), {}},
      {kWindows, inventory::DockUnread("PATH"), {}},
      // qvinventory on Linux: its own lines.
      {kLinux, inventory::SysfsProblem({qvl::native::SysfsProblem::kNoListing, "/sys/bus/usb/devices", EACCES}),
       {std::strerror(EACCES)}},
      {kLinux, inventory::LeftOut({"3-1.5", 0x3c4e, 0x0610, "it is on port 5 of a hub with 4", 2}), {}},
      {kLinux, inventory::UsbfsProblem(MakersHub(UsbfsFailure::kNoAccess, EACCES).makers[0]), {}},
      {kLinux, inventory::UsbfsProblem(MakersHub(UsbfsFailure::kNoNode, ENOENT).makers[0]), {}},
      {kLinux, inventory::UsbfsProblem(MakersHub(UsbfsFailure::kUnplugged, ENODEV).makers[0]), {}},
      {kLinux, inventory::UsbfsProblem(MakersHub(UsbfsFailure::kTimeout, ETIMEDOUT).makers[0]), {}},
      {kLinux, inventory::UsbfsProblem(MakersHub(UsbfsFailure::kOther, EPROTO).makers[0]), {std::strerror(EPROTO)}},
      {kLinux, inventory::MakersDenied({}), {rule}},
      {kLinux, inventory::MissingNodes(3), {}},
  };
  return t;
}

TEST(Messages, EachTextIsInItsReadersReadme) {
  const std::string readme[] = {Readme(kWindows), Readme(kLinux)};
  ASSERT_FALSE(readme[kWindows].empty());
  ASSERT_FALSE(readme[kLinux].empty());
  for (const Text& t : AllTexts()) {
    ASSERT_EQ(t.text.rfind(t.after, 0), 0u) << t.text << "\ndoes not begin with\n" << t.after;
    const std::vector<std::string> pieces = Pieces(t);
    EXPECT_FALSE(pieces.empty()) << t.text;
    for (const std::string& piece : pieces)
      EXPECT_NE(readme[t.doc].find(piece), std::string::npos)
          << (t.doc == kWindows ? "packaging/readme.txt" : "packaging/linux/readme.txt") << " does not have \"" << piece
          << "\"\n  of: " << t.text;
  }
}

}  // namespace
}  // namespace qvltest
