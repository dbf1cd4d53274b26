// Brenmoor on simulated PCs: which of its five texts it prints for which HID
// devices, what it opens and reads, and that it always ends with 0.
#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace qvltest {
namespace {

using nlohmann::json;

// Runs Brenmoor on machines described in JSON and compares its output byte for byte with the texts
// below, then its exit status and the journal of its HID calls. The machines are built from the
// inside out: VersionCollection and OtherCollection make interfaces, Device and Dock group them
// under a vendor and product id, and Machine puts the devices under "hid". Scenario's Brenmoor
// runs the program on such a machine, and the run's Events picks the journal entries of one kind.
// Each run gets a fresh Scenario, so no run sees the files of another.
const char kPleaseInsert[] =
    "\r\nWARNING: Please insert the Type-C adapter and check if the device can be recognized!\r\n";
const char kOnlyOne[] =
    "\r\nWARNING: Only one Type - C adapter can be check at time.\n"
    "Please remove the extra adapter(s) from your laptop before check the FW version.\r\n";
const char kOpenError[] = "\r\nWARNING: HID_Open error!\r\n";
const char kCannotCheck[] = "\r\nWARNING: Can not check the Dovrel Kestra2 MCU & PD FW version!\r\n";
// The digits are a fixed "0x0" followed by each version byte in hex without padding: 0x01 and 0x23
// give "0x0" "1" "23".
const char kVersion0123[] = "MCU version = 0x0123 \r\n";

// GENERIC_READ | GENERIC_WRITE, 0x80000000 | 0x40000000.
constexpr unsigned kGenericReadWrite = 0xC0000000;
// The same number as GENERIC_WRITE, but compared with the open's flags and not with its access.
constexpr unsigned kFileFlagOverlapped = 0x40000000;

// The dock's vendor-defined collection, answering version 0x01 0x23.
json VersionCollection(json extra = json::object()) {
  // The feature answer is the report ID 1, the two version bytes and six zeros: nine bytes, which
  // matches featureReportLength.
  json c = {{"usagePage", "0xFF00"},       {"usage", 1},   {"inputReportLength", 64}, {"outputReportLength", 64},
            {"featureReportLength", 9}, {"feature", {1, 0x01, 0x23, 0, 0, 0, 0, 0, 0}}};
  // update replaces members of the same name and adds the others, so `extra` can change the answer
  // or bring in a failure such as "openError".
  c.update(extra);
  return c;
}
// A collection a dock also has, which is not the one to read.
json OtherCollection(int usagePage, int usage) { return {{"usagePage", usagePage}, {"usage", usage}}; }

// A braced list of one json would be that element, not an array of it, with
// some compilers (clang): the lists of these helpers are vectors for that.
json Device(int vid, int pid, const std::vector<json>& interfaces) {
  return {{"vid", vid}, {"pid", pid}, {"interfaces", interfaces}};
}
// A dock as it enumerates: a consumer-control collection, the version
// collection, and a second vendor collection with another usage.
json Dock(int vid = 0x2E6A, int pid = 0xC302, json extra = json::object()) {
  // `extra` reaches the version collection alone; the two collections around it keep answering
  // normally, so a failure case shows what the program does about that one interface.
  return Device(vid, pid, {OtherCollection(0x000C, 1), VersionCollection(extra), OtherCollection(0xFF00, 2)});
}
json Machine(const std::vector<json>& devices) { return {{"hid", devices}}; }

// The program opens an interface with access 0 to query it and with access bits to read the
// version. Failed opens are included, which HeldDockFailsTheReadWriteOpenOnly needs.
std::vector<json> OpensWithAccess(const ScenarioRun& r) {
  std::vector<json> out;
  for (const json& e : r.Events("hid-open"))
    if (e["access"] != 0) out.push_back(e);
  return out;
}

// Every query handle that was opened is closed again.
void ExpectQueryHandlesClosed(const ScenarioRun& r, const std::string& what) {
  // A failed query open yields no handle, so it must not be counted as one to close.
  std::size_t opened = 0;
  for (const json& e : r.Events("hid-open"))
    if (e["access"] == 0 && e["error"] == 0) ++opened;
  // This counts every hid-close in the journal, so such an event for the read-write handle would
  // make the numbers differ too.
  EXPECT_EQ(r.Events("hid-close").size(), opened) << what;
}

TEST(Brenmoor, PrintsOneTextForWhatItFinds) {
  struct Case {
    const char* name;
    json machine;
    const char* out;
  };
  // It has a proper version collection, so nothing but its product id keeps it from being taken
  // for a dock.
  const json noTableId = Device(0x2E6A, 0xC301, {VersionCollection()});
  // What counts is the number of version collections under a known id pair, not the number of
  // devices: none asks for an adapter, one is read, and more give kOnlyOne, even within a single
  // device. An interface that fails a query step isn't counted, so two docks of which one has no
  // attributes leave one, and its version is printed. A dock held by another process passes the
  // queries and fails at the read-write open, hence kOpenError and not kPleaseInsert.
  const Case cases[] = {
      {"no HID device", json::object(), kPleaseInsert},
      {"HID devices, none of the table", Machine({noTableId, Device(0x046D, 0xC077, {OtherCollection(1, 2)})}),
       kPleaseInsert},
      {"table ids, other collections only",
       Machine({Device(0x2E6A, 0xC302, {OtherCollection(0x000C, 1), OtherCollection(0xFF00, 2),
                                        OtherCollection(0xFF01, 1), OtherCollection(0x0001, 0xFF00)})}),
       kPleaseInsert},
      {"vendor id of one row, product id of another",
       Machine({Dock(0x2E6A, 0x5750), Dock(0x0483, 0xC302), Dock(0x0483, 0xC002)}), kPleaseInsert},
      {"row 1", Machine({Dock(0x2E6A, 0xC302)}), kVersion0123},
      {"row 2", Machine({Dock(0x2E6A, 0xC002)}), kVersion0123},
      {"row 3, among other devices", Machine({noTableId, Dock(0x0483, 0x5750), noTableId}), kVersion0123},
      {"two docks", Machine({Dock(0x2E6A, 0xC302), Dock(0x0483, 0x5750)}), kOnlyOne},
      {"one device with two version collections",
       Machine({Device(0x2E6A, 0xC002, {VersionCollection(), VersionCollection()})}), kOnlyOne},
      // A step that fails for one interface leaves that interface out.
      {"no detail record", Machine({Dock(0x2E6A, 0xC302, {{"detailError", 13}})}), kPleaseInsert},
      {"a detail record longer than any Windows path",
       Machine({Dock(0x2E6A, 0xC302, {{"path", "\\\\?\\hid#" + std::string(33000, 'x')}})}), kPleaseInsert},
      {"query open fails", Machine({Dock(0x2E6A, 0xC302, {{"openError", 5}})}), kPleaseInsert},
      {"no attributes", Machine({Dock(0x2E6A, 0xC302, {{"attributesFail", true}})}), kPleaseInsert},
      {"no preparsed data", Machine({Dock(0x2E6A, 0xC302, {{"preparsedDataFail", true}})}), kPleaseInsert},
      {"second dock without attributes",
       Machine({Dock(0x2E6A, 0xC302, {{"attributesFail", true}}), Dock(0x0483, 0x5750)}), kVersion0123},
      {"held open by another process", Machine({Dock(0x2E6A, 0xC302, {{"heldExclusively", true}})}), kOpenError},
      {"feature read fails", Machine({Dock(0x2E6A, 0xC302, {{"featureFail", true}})}), kCannotCheck},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Brenmoor(c.machine);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    // The default 99 makes a journal without an exit code fail here instead of passing as 0.
    EXPECT_EQ(r.journal.value("exit_code", 99u), 0u) << c.name;
    ExpectQueryHandlesClosed(r, c.name);
    // As a std::string, `out` is compared by its text below; two char pointers would be compared
    // by address.
    const std::string out = c.out;
    if (out == kPleaseInsert || out == kOnlyOne) {
      EXPECT_TRUE(OpensWithAccess(r).empty()) << c.name;
    }
  }
}

TEST(Brenmoor, OpensTheDockForOverlappedReadAndWriteAndReadsTheFeatureReport) {
  Scenario s;
  // The report length is 33 and not the helper's usual 9, so a program that asked for a fixed 9
  // bytes would fail the length check below.
  ScenarioRun r = s.Brenmoor(Machine({Dock(0x2E6A, 0xC302, {{"path", "\\\\?\\hid#dock#1"},
                                                            {"featureReportLength", 33}})}));
  EXPECT_EQ(r.out, kVersion0123);
  const std::vector<json> opens = OpensWithAccess(r);
  // ASSERT and not EXPECT, because opens[0] must exist for the lines that follow.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["path"], "\\\\?\\hid#dock#1");
  EXPECT_EQ(opens[0]["access"], kGenericReadWrite);
  // FILE_SHARE_READ | FILE_SHARE_WRITE, 1 | 2.
  EXPECT_EQ(opens[0]["share"], 3);
  EXPECT_EQ(opens[0]["flags"], kFileFlagOverlapped);
  const std::vector<json> reads = r.Events("hid-get-feature");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["path"], "\\\\?\\hid#dock#1");
  EXPECT_EQ(reads[0]["length"], 33);
}

TEST(Brenmoor, HeldDockFailsTheReadWriteOpenOnly) {
  Scenario s;
  ScenarioRun r = s.Brenmoor(Machine({Dock(0x2E6A, 0xC302, {{"heldExclusively", true}})}));
  EXPECT_EQ(r.out, kOpenError);
  const std::vector<json> opens = OpensWithAccess(r);
  // The failed open is in the journal once, so this also shows that the program doesn't try again.
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["error"], 32);  // ERROR_SHARING_VIOLATION
  EXPECT_TRUE(r.Events("hid-get-feature").empty());
}

TEST(Brenmoor, SearchStopsAtFifteenInterfaces) {
  json docks = json::array();
  // Each device has a single interface, so opens and devices can be counted alike. The paths are
  // numbered because the machine file may not use one path twice.
  for (int i = 0; i < 17; ++i)
    docks.push_back(Device(0x2E6A, 0xC302, {VersionCollection({{"path", "\\\\?\\hid#dock#" + std::to_string(i)}})}));
  Scenario s;
  ScenarioRun r = s.Brenmoor(Machine(docks));
  EXPECT_EQ(r.out, kOnlyOne);
  EXPECT_EQ(r.status, 0);
  const std::vector<json> opens = r.Events("hid-open");
  // Of the 17 interfaces the first 15 are opened, numbers 0 to 14. With kOnlyOne no read-write
  // open follows, so these are all query opens.
  ASSERT_EQ(opens.size(), 15u);
  EXPECT_EQ(opens.back()["path"], "\\\\?\\hid#dock#14");
}

TEST(Brenmoor, VersionLineShowsEachByteWithoutLeadingZeros) {
  struct Case {
    std::vector<int> answer;
    const char* out;
  };
  // Without padding the text is ambiguous by design of the format: 0x01 0x05 prints as 0x015, and
  // two zero bytes as 0x000. Byte 0 of the answer is the report ID and isn't shown, nor is 0xEF,
  // which comes after the two version bytes.
  const Case cases[] = {
      {{1, 0x01, 0x23}, "MCU version = 0x0123 \r\n"},
      {{1, 0x01, 0x05}, "MCU version = 0x015 \r\n"},
      {{1, 0x00, 0x00}, "MCU version = 0x000 \r\n"},
      {{1, 0xAB, 0xCD, 0xEF}, "MCU version = 0x0abcd \r\n"},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Brenmoor(Machine({Dock(0x2E6A, 0xC302, {{"feature", c.answer}})}));
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Brenmoor, FeatureReportLengthsOutsideTheUsualRange) {
  // The buffer holds at least 9 bytes and at least the report length; under
  // AddressSanitizer a driver that fills `length` bytes shows any shortfall.
  struct Case {
    int length;
    const char* out;
  };
  // Three bytes are the least that hold the report ID and both version bytes. With length 1 the
  // version bytes are never filled and must print as zeros. 65535 is the largest length a machine
  // file accepts.
  const Case cases[] = {
      {0, kCannotCheck},                   // no feature report: the driver refuses
      {1, "MCU version = 0x000 \r\n"},     // only the report ID comes back
      {3, kVersion0123},
      {64, kVersion0123},
      {65535, kVersion0123},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Brenmoor(Machine({Dock(0x2E6A, 0xC302, {{"featureReportLength", c.length}})}));
    EXPECT_EQ(r.out, c.out) << c.length;
    EXPECT_EQ(r.status, 0) << c.length;
    // Even length 0 must reach the driver as one request; the refusal comes from there, not from a
    // check in the program.
    ASSERT_EQ(r.Events("hid-get-feature").size(), 1u) << c.length;
    EXPECT_EQ(r.Events("hid-get-feature")[0]["length"], c.length);
  }
}

TEST(Brenmoor, ArgumentsChangeNothing) {
  // Each list needs at least one element, since args[0] labels the failures; {""} passes a single
  // empty argument.
  const std::vector<std::vector<std::string>> argumentLists = {{"-v"}, {"-ds", "extra"}, {""}, {"/?"}};
  // No dock, one dock and two docks, so that three different texts are compared.
  const json machines[] = {json::object(), Machine({Dock()}), Machine({Dock(), Dock(0x0483, 0x5750)})};
  for (const json& machine : machines) {
    Scenario plain;
    // The expected text comes from a run without arguments on the same machine, so the test holds
    // whatever that text is.
    const std::string expected = plain.Brenmoor(machine).out;
    for (const auto& args : argumentLists) {
      Scenario s;
      ScenarioRun r = s.Brenmoor(machine, args);
      EXPECT_EQ(r.out, expected) << args[0];
      EXPECT_EQ(r.status, 0) << args[0];
    }
  }
}

TEST(Brenmoor, MalformedHidSectionIsReportedWithItsPlace) {
  struct Case {
    json machine;
    const char* message;
  };
  // The message names the place by its path in the JSON, with indexes from 0. 65536 and 256 are
  // each one above their limit. Keys are case-sensitive, so "usagepage" is unknown, while device
  // paths are compared without regard to case, so \\?\a and \\?\A clash.
  const Case cases[] = {
      {{{"hid", json::object()}}, ".hid: expected an array"},
      {{{"hid", {{{"vid", "0x2E6A"}, {"interfaces", json::array()}}}}}, ".hid[0]: missing \"pid\""},
      {Machine({Device(0x2E6A, 0xC302, {VersionCollection({{"featureReportLength", 65536}})})}),
       ".hid[0].interfaces[0].featureReportLength: expected at most 65535"},
      {Machine({Device(0x2E6A, 0xC302, {VersionCollection({{"feature", {1, 256}}})})}),
       ".hid[0].interfaces[0].feature[1]: expected at most 255"},
      {Machine({Device(0x2E6A, 0xC302, {OtherCollection(1, 2), {{"usagepage", 1}}})}),
       ".hid[0].interfaces[1]: unknown key \"usagepage\""},
      {Machine({Device(1, 2, {VersionCollection({{"path", "\\\\?\\a"}})}),
                Device(1, 3, {VersionCollection({{"path", "\\\\?\\A"}})})}),
       ".hid[1].interfaces[0]: path \"\\\\?\\A\" is used twice"},
  };
  for (const Case& c : cases) {
    Scenario s;
    ScenarioRun r = s.Brenmoor(c.machine);
    // Status 2 tells a rejected machine file from a run of the program, which ends with 0 even
    // when it prints a warning.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find(std::string("bad machine file: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(Brenmoor, DemoPcHasTheDock) {
  Scenario s;
  const std::string demo = std::string(QVL_EXAMPLES_DIR) + "/machines/demo.json";
  // Runs the program directly, so that the demo file is loaded from where it lies; the Scenario
  // only lends its scratch folder as the current directory.
  ProcessResult p = RunProcess({QVL_BRENMOOR_EXE}, s.Dir().path(), {{"QVL_MACHINE", demo}});
  EXPECT_EQ(p.out, kVersion0123);
  EXPECT_EQ(p.status, 0);
}

}  // namespace
}  // namespace qvltest
