#include "brenmoor/sim/machine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <initializer_list>

#include <nlohmann/json.hpp>

namespace brenmoor::sim {
namespace {

using nlohmann::json;

// A value of the machine file and where it is, for messages.
class Field {
 public:
  Field(const json& j, std::string where) : j_(j), where_(std::move(where)) {}

  bool Has(const char* key) const { return j_.contains(key); }
  Field At(const char* key) const {
    if (!j_.contains(key)) Fail(std::string("missing \"") + key + "\"");
    return Field(j_.at(key), where_ + "." + key);
  }
  Field At(std::size_t index) const { return Field(j_.at(index), where_ + "[" + std::to_string(index) + "]"); }
  std::size_t Size() const { return j_.size(); }

  // An object with only these keys: a misspelt key is an error, not a default.
  void ExpectObject(std::initializer_list<const char*> keys) const {
    if (!j_.is_object()) Fail("expected an object");
    for (auto it = j_.begin(); it != j_.end(); ++it)
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; }))
        Fail("unknown key \"" + it.key() + "\"");
  }
  void ExpectArray() const {
    if (!j_.is_array()) Fail("expected an array");
  }
  std::string String() const {
    if (!j_.is_string()) Fail("expected a string");
    return j_.get<std::string>();
  }
  bool Bool() const {
    if (!j_.is_boolean()) Fail("expected true or false");
    return j_.get<bool>();
  }
  // A number, also as "0x..." text, from 0 to `max`.
  std::uint64_t Number(std::uint64_t max) const {
    std::uint64_t v = 0;
    if (j_.is_number_unsigned()) {
      v = j_.get<std::uint64_t>();
    } else if (j_.is_number_integer()) {
      Fail("expected a number of zero or more");
    } else if (!ParseHex(v)) {
      Fail("expected a number (or \"0x...\" text)");
    }
    if (v > max) Fail("expected at most " + std::to_string(max));
    return v;
  }
  std::uint16_t U16(const char* key, std::uint16_t def) const {
    return Has(key) ? static_cast<std::uint16_t>(At(key).Number(0xFFFF)) : def;
  }
  bool Bool(const char* key) const { return Has(key) && At(key).Bool(); }
  // A Windows error code; 0 would be no failure at all.
  std::uint32_t Error(const char* key) const {
    if (!Has(key)) return 0;
    const auto v = static_cast<std::uint32_t>(At(key).Number(0xFFFFFFFF));
    if (v == 0) At(key).Fail("an error code is not 0");
    return v;
  }
  [[noreturn]] void Fail(const std::string& what) const { throw MachineError(where_ + ": " + what); }

 private:
  bool ParseHex(std::uint64_t& v) const {
    if (!j_.is_string()) return false;
    const std::string s = j_.get<std::string>();
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    if (!std::all_of(s.begin() + 2, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return false;
    v = std::stoull(s.substr(2), nullptr, 16);
    return true;
  }

  const json& j_;
  std::string where_;
};

std::string DefaultPath(const HidDevice& d, std::size_t device, std::size_t collection) {
  char path[128];
  std::snprintf(path, sizeof path, "\\\\?\\hid#vid_%04x&pid_%04x#%zu&col%02zu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                d.vendorId, d.productId, device, collection + 1);
  return path;
}

HidInterface ReadInterface(const Field& f) {
  f.ExpectObject({"path", "usagePage", "usage", "inputReportLength", "outputReportLength", "featureReportLength",
                  "feature", "detailError", "openError", "heldExclusively", "attributesFail", "preparsedDataFail",
                  "featureFail"});
  HidInterface i;
  if (f.Has("path")) i.path = f.At("path").String();
  i.usagePage = static_cast<std::uint16_t>(f.At("usagePage").Number(0xFFFF));
  i.usage = static_cast<std::uint16_t>(f.At("usage").Number(0xFFFF));
  i.inputReportLength = f.U16("inputReportLength", 0);
  i.outputReportLength = f.U16("outputReportLength", 0);
  i.featureReportLength = f.U16("featureReportLength", 0);
  if (f.Has("feature")) {
    const Field bytes = f.At("feature");
    bytes.ExpectArray();
    for (std::size_t k = 0; k < bytes.Size(); ++k)
      i.feature.push_back(static_cast<std::uint8_t>(bytes.At(k).Number(0xFF)));
  }
  i.detailError = f.Error("detailError");
  i.openError = f.Error("openError");
  i.heldExclusively = f.Bool("heldExclusively");
  i.attributesFail = f.Bool("attributesFail");
  i.preparsedDataFail = f.Bool("preparsedDataFail");
  i.featureFail = f.Bool("featureFail");
  return i;
}

std::vector<HidDevice> ReadDevices(const Field& machine) {
  std::vector<HidDevice> devices;
  if (!machine.Has("hid")) return devices;
  const Field hid = machine.At("hid");
  hid.ExpectArray();
  std::vector<std::string> paths;
  for (std::size_t d = 0; d < hid.Size(); ++d) {
    const Field f = hid.At(d);
    f.ExpectObject({"vid", "pid", "interfaces"});
    HidDevice device;
    device.vendorId = static_cast<std::uint16_t>(f.At("vid").Number(0xFFFF));
    device.productId = static_cast<std::uint16_t>(f.At("pid").Number(0xFFFF));
    const Field interfaces = f.At("interfaces");
    interfaces.ExpectArray();
    for (std::size_t k = 0; k < interfaces.Size(); ++k) {
      const Field fi = interfaces.At(k);
      HidInterface i = ReadInterface(fi);
      if (i.path.empty()) i.path = DefaultPath(device, d, k);
      for (const std::string& other : paths)
        if (strcasecmp(other.c_str(), i.path.c_str()) == 0) fi.Fail("path \"" + i.path + "\" is used twice");
      paths.push_back(i.path);
      device.interfaces.push_back(std::move(i));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace

std::vector<HidDevice> LoadHidDevices(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw MachineError(path + ": cannot be read");
  json machine;
  try {
    machine = json::parse(in);
  } catch (const json::parse_error& e) {
    throw MachineError(path + ": not valid JSON: " + e.what());
  }
  const Field root(machine, path);
  if (!machine.is_object()) root.Fail("expected an object");
  return ReadDevices(root);
}

}  // namespace brenmoor::sim
