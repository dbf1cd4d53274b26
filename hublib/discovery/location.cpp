#include "discovery/location.h"

#include <algorithm>
#include <cctype>
#include <cwctype>

#include "platform/bytes.h"
#include "platform/devices.h"

namespace qvl {

namespace {

// A decimal number at `at`; false when there is no digit. Huge numbers are
// kept to their low byte's worth by the caller.
bool ReadNumber(const std::wstring& text, std::size_t at, std::uint64_t& value) {
  value = 0;
  std::size_t i = at;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
    if (value < 0x100000000ull) value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    ++i;
  }
  return i > at;
}

}  // namespace

std::uint64_t ParseLocationPath(const std::wstring& input, std::uint32_t /*size*/, std::uint64_t addresses) {
  std::wstring text = input;
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  std::uint64_t value = 0;
  int shift = 56;
  std::size_t pos = 0;
  for (int round = 0; round < 8; ++round) {
    const std::size_t hit = text.find(L"#USB", pos);
    if (hit == std::wstring::npos) break;
    pos = hit + 4;
    std::uint64_t number = 0;
    bool read = false;
    if (text.compare(pos, 5, L"ROOT(") == 0) {
      read = ReadNumber(text, pos + 5, number);
      number += 1;
    } else if (pos < text.size() && text[pos] == L'(') {
      read = ReadNumber(text, pos + 1, number);
    }
    if (read) value |= (number & 0xFF) << shift;
    shift -= 8;
  }
  while (addresses != 0 && shift >= 0) {
    value |= (addresses & 0xFF) << shift;
    addresses >>= 8;
    shift -= 8;
  }
  return value;
}

std::string ControllerPath(const std::wstring& input) {
  std::wstring text = input.substr(0, input.find(L'\0'));
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  const std::size_t end = text.find(L"#USBROOT(");
  if (end == std::wstring::npos) return std::string();
  std::string out;
  for (std::size_t i = 0; i < end; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

namespace {

// One hop of a controller path from `at`: its name ("PCI") and what stands in
// its parentheses ("1400"); `at` moves past the hop's '#'.
void NextHop(const std::string& path, std::size_t& at, std::string& name, std::string& value) {
  const std::size_t end = std::min(path.find('#', at), path.size());
  const std::string hop = path.substr(at, end - at);
  at = end + 1;
  const std::size_t open = hop.find('(');
  name = hop.substr(0, open);
  value = open == std::string::npos ? std::string() : hop.substr(open + 1, hop.find(')', open) - open - 1);
}

bool AllHex(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Hex numbers compare by value (decimal ones too, read as hex: digits only
// keep their order); anything else by its text.
int CompareValues(const std::string& a, const std::string& b) {
  if (AllHex(a) && AllHex(b)) {
    const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
  }
  return a.compare(b);
}

}  // namespace

int CompareControllerPaths(const char* a, const char* b) {
  const std::string x = a, y = b;
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    std::string nameA, valueA, nameB, valueB;
    NextHop(x, i, nameA, valueA);
    NextHop(y, j, nameB, valueB);
    if (const int c = nameA.compare(nameB)) return c < 0 ? -1 : 1;
    if (const int c = CompareValues(valueA, valueB)) return c < 0 ? -1 : 1;
  }
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  return 0;
}

std::uint64_t GetDeviceLocation(const plat::DevInfoData& device, std::string* controller) {
  auto& dev = plat::Dev();
  std::uint8_t buf[4];
  std::uint32_t size = sizeof buf;
  if (dev.CmGetDevNodeRegistryProperty(device.devInst, plat::kCmDrpAddress, false, nullptr, buf, &size) != 0)
    return 0;
  // The device's own address is the low byte and each parent's is added
  // below it; a chain that ends without a location path is laid out as one
  // that reaches one: from the top byte down, the device's own port lowest.
  std::uint64_t addresses = bytes::U32(buf);
  auto chainEnd = [&] { return ParseLocationPath(std::wstring(), 256, addresses); };
  std::uint32_t node = device.devInst;
  // A device tree has a root; the bound only guards against a looping one.
  for (int depth = 0; depth < 64; ++depth) {
    std::uint32_t parent;
    if (dev.CmGetParent(node, parent) != 0) return chainEnd();
    std::uint8_t paths[512] = {};
    std::uint32_t pathsSize = sizeof paths - 2;  // keep the text terminated
    if (dev.CmGetDevNodeRegistryProperty(parent, plat::kCmDrpLocationPaths, true, nullptr, paths, &pathsSize) == 0) {
      const std::wstring text = bytes::Utf16(paths, sizeof paths / 2);
      if (controller) *controller = ControllerPath(text);
      return ParseLocationPath(text, 256, addresses);
    }
    size = sizeof buf;
    if (dev.CmGetDevNodeRegistryProperty(parent, plat::kCmDrpAddress, false, nullptr, buf, &size) != 0)
      return chainEnd();
    addresses = (addresses << 8) + bytes::U32(buf);
    node = parent;
  }
  return chainEnd();
}

unsigned PortOfLocation(std::uint64_t location) {
  for (int shift = 0; shift < 64; shift += 8)
    if (const unsigned b = (location >> shift) & 0xFF) return b;
  return 0;
}

void SortByLocation(DeviceList& list) {
  std::stable_sort(list.begin(), list.end(), [](const DeviceEntry* a, const DeviceEntry* b) {
    if (a->record->location != b->record->location) return a->record->location < b->record->location;
    return CompareControllerPaths(a->record->controllerPath, b->record->controllerPath) < 0;
  });
}

}  // namespace qvl
