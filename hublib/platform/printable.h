// Text for a terminal: a name from outside (a folder, a file, a machine
// file's key) may hold line feeds and escape sequences, which would forge
// lines or recolour the terminal. Control characters are shown escaped.
#pragma once
#include <cstdio>
#include <string>

namespace qvl::plat {

inline std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

}  // namespace qvl::plat
