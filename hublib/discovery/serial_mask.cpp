#include "discovery/serial_mask.h"

#include <cctype>

namespace qvl {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string SerialMask::Add(const std::string& serial) {
  if (serial.empty()) return serial;
  auto it = zeros_.find(Upper(serial));
  if (it == zeros_.end()) {
    std::string z(serial.size(), '0');
    const std::string n = std::to_string(++number_);
    if (n.size() <= z.size()) z.replace(z.size() - n.size(), n.size(), n);
    it = zeros_.emplace(Upper(serial), z).first;
  }
  return it->second;
}

void SerialMask::Apply(std::string& name) const {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '\\' && name[i] != '#') continue;
    const std::string part = name.substr(start, i - start);
    const auto it = zeros_.find(Upper(part));
    out += it == zeros_.end() ? part : it->second;
    if (i < name.size()) out += name[i];
    start = i + 1;
  }
  name = out;
}

}  // namespace qvl
