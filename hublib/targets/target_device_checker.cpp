#include "targets/target_device_checker.h"

#include <cstring>

#include "discovery/location.h"
#include "platform/paths.h"
#include "targets/ini_reader.h"

namespace qvl {

namespace {

const char* const kFwKinds[8] = {"hub", "ipd", "epd", "hb", "sd", "sim", "sc", "mcu"};

std::uint32_t FwKinds(const std::string& text) {
  std::uint32_t bits = 0;
  for (int b = 0; b < 8; ++b)
    if (text.find(kFwKinds[b]) != std::string::npos) bits |= 1u << b;
  return bits;
}

std::uint32_t ChipOf(const std::string& word) {
  static const std::pair<const char*, std::uint32_t> kChips[] = {
      {"QV1100", kFamilyQV1100}, {"QV1200", kFamilyQV12xx}, {"QV1300", kFamilyQV1300},
      {"QV1900", kFamilyQV1900}, {"QV2000", kFamilyQV2000}, {"QV1500", kFamilyQV1500}};
  for (const auto& [name, family] : kChips)
    if (word == name) return family;
  return kFamilyUnknown;
}

std::uint32_t Hex(const std::string& text) {
  std::uint32_t v = 0;
  StrToULong(text.c_str(), 16, v);
  return v;
}

// A text condition: false when the value does not fit its field.
template <std::size_t N>
bool SetText(char (&field)[N], const std::string& text) {
  if (text.size() > N - 1) return false;
  CopyField(field, text);
  return true;
}

char DigitOf(char c) {
  if (c >= '0' && c <= '9') return static_cast<char>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 10);
  return 0;
}

// One 0xFF byte for each byte of the location up to its first zero byte.
std::uint64_t MaskOf(std::uint64_t location) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 8 && ((location >> (8 * i)) & 0xFF) != 0; ++i) mask |= 0xFFull << (8 * i);
  return mask;
}

// The record of `e` for each USB generation, by the high byte of bcdUSB.
const UsbDevInfo* Usb2Half(const DeviceEntry& e) {
  const int primary = e.record->descriptor.bcdUSB >> 8;
  if (primary == 2) return e.record;
  if (primary == 3 && e.companion && (e.companion->descriptor.bcdUSB >> 8) == 2) return e.companion;
  return nullptr;
}
const UsbDevInfo* Usb3Half(const DeviceEntry& e) {
  const int primary = e.record->descriptor.bcdUSB >> 8;
  if (primary == 3) return e.record;
  if (primary == 2 && e.companion && (e.companion->descriptor.bcdUSB >> 8) == 3) return e.companion;
  return nullptr;
}

bool SameText(const char* field, std::size_t capacity, const char* wanted) {
  return std::strlen(wanted) == strnlen(field, capacity) && std::strncmp(field, wanted, capacity) == 0;
}

bool LocationMatches(const TargetDeviceEntry& e, std::size_t k, const DeviceEntry* anchor, const DeviceEntry& d) {
  const std::uint64_t location = d.record->location;
  int t = 0;
  while (t < 7 && ((location >> (8 * t)) & 0xFF) == 0) ++t;
  if (((location >> (8 * t)) & e.PortMask) != e.PortLocation) return false;
  if (k == 0 || !anchor) return true;

  // The low half is the USB 2 record where the entry has both.
  auto low = [](const DeviceEntry& x) -> const UsbDevInfo* {
    return x.companion && x.record->descriptor.bcdUSB >= 0x0300 ? x.companion : x.record;
  };
  auto high = [&](const DeviceEntry& x) -> const UsbDevInfo* {
    return x.companion ? (low(x) == x.record ? x.companion : x.record) : nullptr;
  };
  const UsbDevInfo* pairs[4][2] = {{low(d), low(*anchor)}, {low(d), high(*anchor)},
                                   {high(d), low(*anchor)}, {high(d), high(*anchor)}};
  for (const auto& pair : pairs) {
    if (!pair[0] || !pair[1] || pair[0]->descriptor.bcdUSB != pair[1]->descriptor.bcdUSB) continue;
    const std::uint64_t c = pair[0]->location, a = pair[1]->location;
    return ((e.PortMask << (8 * t)) & a) == 0 && a + (e.PortLocation << (8 * t)) == c;
  }
  return t == 0 && location == e.PortLocation;
}

}  // namespace

TargetDeviceEntry ReadTargetDeviceEntry(const IniSection& section) {
  TargetDeviceEntry e;
  auto text = [&](const char* key) -> std::string {
    const std::string* v = section.Find(key);
    return v ? *v : std::string();
  };
  auto has = [&](const char* key) { return section.Find(key) != nullptr; };
  StrToLong(text("GroupId").c_str(), e.GroupId);
  StrToLong(text("DevIdx").c_str(), e.DevIdx);
  e.ChipId = ChipOf(text("ChipId"));
  if (has("PortLocation")) {
    e.PortLocation = Hex(text("PortLocation"));
    e.PortMask = MaskOf(e.PortLocation);
  }
  e.FwAvailable = FwKinds(text("FwAvailable"));
  e.Vid = static_cast<std::uint16_t>(Hex(text("VID")));
  if (has("PID")) {
    const std::string pid = text("PID");
    std::uint32_t first = 0, second = 0;
    const char* end = nullptr;
    StrToULong(pid.c_str(), 16, first, &end);
    // The separator is skipped only when there is one: nothing is read past
    // the end of the value.
    if (*end) StrToULong(end + 1, 16, second);
    e.Pid[0] = static_cast<std::uint16_t>(first);
    e.Pid[1] = static_cast<std::uint16_t>(second);
  }
  e.Rev = static_cast<std::uint16_t>(Hex(text("Rev")));
  bool fits = SetText(e.Manufacturer, text("Manufacturer"));
  const std::string product = text("Product");
  const auto comma = product.find(',');
  fits &= SetText(e.Product[0], product.substr(0, comma));
  if (comma != std::string::npos) {
    const auto second = product.find(',', comma + 1);
    fits &= SetText(e.Product[1], product.substr(comma + 1, second == std::string::npos ? second : second - comma - 1));
  }
  e.ToolVersion = static_cast<std::uint8_t>(Hex(text("ToolVersion")));
  const std::string mask = text("MaskString"), running = text("RunningString");
  if (mask.size() == 13) std::memcpy(e.MaskString, mask.data(), 13);
  if (running.size() == 13) std::memcpy(e.RunningString, running.data(), 13);
  const std::string vendor = text("VendorString");
  if (vendor.size() > 17) fits = false;
  else {
    for (std::size_t i = 0; i < vendor.size(); ++i) e.VendorString[i] = static_cast<std::uint8_t>(DigitOf(vendor[i]));
    e.VendorStringLength = static_cast<std::uint8_t>(vendor.size());
  }
  const std::string project = text("ProjectString");
  if (project.size() > 15) fits = false;
  else {
    std::memcpy(e.ProjectString, project.data(), project.size());
    e.ProjectStringLength = static_cast<std::uint8_t>(project.size());
  }
  e.ExtendFwType = FwKinds(text("ExtendFwType"));
  e.Unmatchable = !fits;
  return e;
}

TargetDeviceChecker& TargetDeviceChecker::GetInstance() {
  static TargetDeviceChecker instance;
  return instance;
}

void TargetDeviceChecker::LoadTargetDevices(const std::wstring& path) {
  m_groups.clear();
  m_groupCount = 0;
  const std::wstring file = FileExists(path) ? path : ProgramDirectory() + L"TargetDevice.ini";
  IniDocument doc;
  ReadIniFile(doc, file);
  for (int n = 1; n <= 99; ++n) {
    const std::string name = "Dev" + std::to_string(n);
    if (!doc.HasSection(name)) break;
    const TargetDeviceEntry entry = ReadTargetDeviceEntry(doc.GetSection(name));
    TargetGroup& group = m_groups[entry.GroupId];
    if (entry.DevIdx == 0 || static_cast<std::size_t>(entry.DevIdx) == group.size()) group.push_back(entry);
  }
  m_groupCount = static_cast<std::uint32_t>(m_groups.size());
}

bool TargetDeviceChecker::MatchTargetEntry(const TargetGroup& group, std::size_t k, const DeviceEntry* anchor,
                                           const DeviceEntry& d) {
  const TargetDeviceEntry& e = group[k];
  if (e.Unmatchable) return false;
  if (e.ChipId != kFamilyUnknown && (!d.chip || static_cast<std::uint32_t>(d.chip->family) != e.ChipId)) return false;
  if (e.PortMask != 0 && !LocationMatches(e, k, anchor, d)) return false;
  if ((d.componentFlags & e.FwAvailable) != e.FwAvailable) return false;
  const UsbDevInfo& primary = *d.record;
  if (e.Vid != 0 && primary.descriptor.idVendor != e.Vid) return false;
  const UsbDevInfo* usb2 = Usb2Half(d);
  const UsbDevInfo* usb3 = Usb3Half(d);
  if (e.Pid[0] != 0) {
    if (!usb2 || usb2->descriptor.idProduct != e.Pid[0]) return false;
    if (usb3 && e.Pid[1] != 0 && usb3->descriptor.idProduct != e.Pid[1]) return false;
  }
  if (e.Rev != 0 && (primary.descriptor.bcdDevice >> 8) != (e.Rev >> 8)) return false;
  if (e.Manufacturer[0] && !SameText(primary.manufacturer, sizeof primary.manufacturer, e.Manufacturer)) return false;
  if (e.Product[0][0] && usb2) {
    if (!SameText(usb2->product, sizeof usb2->product, e.Product[0])) return false;
    if (usb3 && e.Product[1][0] && !SameText(usb3->product, sizeof usb3->product, e.Product[1])) return false;
  }
  // Identification conditions need an identification: entries without one
  // (billboard devices) fail them.
  if (e.ToolVersion != 0 && (!d.basic || static_cast<std::uint8_t>(d.basic[0]) != e.ToolVersion)) return false;
  if (e.MaskString[0] && (!d.basic || std::memcmp(d.basic + 1, e.MaskString, 13) != 0)) return false;
  if (e.RunningString[0] && (!d.basic || std::memcmp(d.basic + 14, e.RunningString, 13) != 0)) return false;
  if (e.VendorStringLength && (!d.vendor || std::memcmp(d.vendor + 2, e.VendorString, e.VendorStringLength) != 0))
    return false;
  if (e.ProjectStringLength) {
    const QvHubInfo* hub = d.Hub();
    if (hub && std::memcmp(hub->project, e.ProjectString, e.ProjectStringLength) != 0) return false;
  }
  return true;
}

void TargetDeviceChecker::ApplyExtendFwType(const TargetGroup& group, const DeviceList& taken) {
  for (std::size_t i = 0; i < taken.size() && i < group.size(); ++i) {
    const std::uint32_t ext = group[i].ExtendFwType;
    DeviceEntry& d = *taken[i];
    if (ext == 0 || (d.componentFlags & ext) == ext) continue;
    for (int b = 0; b < 8; ++b) {
      if (!(ext & (1u << b))) continue;
      d.componentFlags |= 1u << b;
      d.slots[b][0] = 0;
    }
  }
}

std::int32_t TargetDeviceChecker::MatchTargetDevices(DeviceList& list, DeviceList& rest) const {
  if (m_groups.empty()) return static_cast<std::int32_t>(list.size());
  DeviceList& r = rest;
  r.insert(r.end(), list.begin(), list.end());
  list.clear();
  for (const auto& [id, group] : m_groups) {
    const std::size_t n = group.size();
    if (n == 0 || r.size() < n) continue;
    std::size_t p = 0;
    while (p < r.size()) {
      std::size_t q = p;
      while (q < r.size() && !MatchTargetEntry(group, 0, nullptr, *r[q])) ++q;
      if (q == r.size()) break;
      DeviceEntry* anchor = r[q];
      r.erase(r.begin() + static_cast<std::ptrdiff_t>(q));
      DeviceList taken{anchor};
      bool takenBelow = false;
      for (std::size_t i = 0; i < r.size() && taken.size() < n;) {
        if (MatchTargetEntry(group, taken.size(), anchor, *r[i])) {
          takenBelow |= i < q;
          taken.push_back(r[i]);
          r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      if (taken.size() == n) {
        ApplyExtendFwType(group, taken);
        list.insert(list.end(), taken.begin(), taken.end());
        p = takenBelow ? 0 : q;
      } else {
        r.insert(r.end(), taken.begin(), taken.end());
        if (r.size() >= 2) SortByLocation(r);
        p = q + 1;
      }
      if (r.size() < p + n) break;
    }
  }
  return static_cast<std::int32_t>(list.size());
}

}  // namespace qvl
