// Brenmoor: finds the dock's vendor-defined HID interface and prints the
// firmware version of the dock's microcontroller, or one warning that tells
// the user what to do.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brenmoor/hid_seam.h"

namespace brenmoor {

// One HID interface of a dock, as the search found it.
struct DockInterface {
  std::wstring path;
  std::uint32_t recordSize = 0;  // of the detail record that held the path
  std::uint32_t inputReportLength = 0;
  std::uint32_t outputReportLength = 0;
  std::uint32_t featureReportLength = 0;
  std::uint16_t vendorId = 0, productId = 0;
};

// What reading a dock's MCU version came to, and the two version bytes.
struct DockVersion {
  enum Result { kRead, kOpenFailed, kFeatureFailed };
  Result result = kOpenFailed;
  std::uint8_t bytes[2] = {};
  Handle handle = kInvalidHandle;  // the interface, open unless the open failed
};

// Opens the dock's interface for reading and writing and reads the version
// report. The caller closes the handle (Brenmoor leaves it open: the program
// ends right after, and that releases it).
DockVersion ReadDockVersion(HidSeam& hid, const DockInterface& dock);

// The version as Brenmoor writes it ("0x0123"), of a version that was read.
std::string VersionText(const DockVersion& version);
// What Brenmoor prints for the one dock it found: the version line, or the
// warning of what failed.
std::string VersionLine(const DockVersion& version);

constexpr std::size_t kMaxDockInterfaces = 15;

// The report that holds the MCU version.
constexpr std::uint8_t kVersionReportId = 0x01;

// Whether a HID device is one of the docks (by vendor and product id), and
// whether a collection of it is the vendor-defined one that is read.
bool IsDockDevice(const HidAttributes& attributes);
// The same test by the ids alone, as the native HID backend is given it.
inline bool IsDock(std::uint16_t vendorId, std::uint16_t productId) { return IsDockDevice({vendorId, productId, 0}); }
bool IsDockCollection(const HidCaps& caps);

// Fetches the interface's detail record; false when it has none or when its
// size is beyond any path.
bool ReadDetail(HidSeam& hid, DevInfoSet set, const InterfaceData& iface, std::vector<std::uint8_t>& record);

// The path of a detail record, up to its NUL or the record's end.
std::wstring DetailPath(const std::vector<std::uint8_t>& record);

// Opens the interface for query only (no access rights, so a device that
// another process holds still answers) and reads the attributes and the
// collection's capabilities of a dock; false for any other device or when a
// step fails.
bool QueryDockCaps(HidSeam& hid, const std::wstring& path, HidAttributes& attributes, HidCaps& caps);

// What kept the search from seeing every HID interface, for a caller that
// must say so (Brenmoor itself does not).
struct DockSearchProblems {
  std::uint32_t listError = 0;             // the interfaces could not be listed (whole or to their end)
  std::size_t unreadInterfaces = 0;        // interfaces whose path could not be read
  std::vector<std::wstring> unreadDocks;   // interfaces of a dock (their path names its ids) not queried
};

// Empties `found`, then fills it with the present dock interfaces (at most
// kMaxDockInterfaces) and returns how many there are; `problems`, where
// given, gets what could not be read.
std::size_t FindDockInterfaces(HidSeam& hid, std::vector<DockInterface>& found,
                               DockSearchProblems* problems = nullptr);

// The whole program: one line on standard output. The exit code is always 0.
int Run(HidSeam& hid);

}  // namespace brenmoor
