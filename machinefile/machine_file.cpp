// A machine file read whole: its text parsed, its top-level keys checked and
// each section read; the defaults the sections share.
#include "machinefile/machine_file.h"

#include <algorithm>
#include <cstring>

#include "machinefile/sections.h"
#include "winmodel/text.h"

namespace qvl::mf {

namespace {

// No machine file needs more nesting than this (a byte of a BOS read sits at
// depth 8); deeper documents are refused before anything walks them.
constexpr std::size_t kMaxDepth = 32;

// Whether the JSON text opens an array or object inside `limit` others (as
// the parser sees it: brackets within strings do not count).
bool OpensDeeperThan(const std::string& text, std::size_t limit) {
  std::size_t open = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (open >= limit) return true;
      ++open;
    } else if ((c == ']' || c == '}') && open > 0) {
      --open;
    }
  }
  return false;
}

// The deepest nesting of `j`, found without recursion; stops counting past `limit`.
std::size_t Depth(const json& j, std::size_t limit) {
  std::vector<std::pair<const json*, std::size_t>> todo = {{&j, 1}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    if (deepest > limit) break;
    if (v->is_structured())
      for (const auto& child : *v) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

std::vector<std::uint8_t> Text(const char* text, std::size_t size) {
  std::vector<std::uint8_t> out(text, text + std::strlen(text));
  out.resize(size, 0);
  return out;
}

}  // namespace

MachineFile ReadText(const std::string& text, const std::string& origin) {
  // Nesting is refused before a deep document exists. The text is scanned
  // rather than watched through the parser's callback, which costs the square
  // of an array's length.
  if (OpensDeeperThan(text, kMaxDepth))
    throw MachineError(origin + ": nested deeper than " + std::to_string(kMaxDepth) + " levels");
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    // Also a number beyond what the parser holds (1e400): out_of_range.
    throw MachineError(origin + ": not valid JSON: " + e.what());
  }
  return Read(j, origin);
}

MachineFile Read(const json& machine, const std::string& origin) {
  const Reader m(machine, origin);
  m.ExpectObject({"windows", "wow64", "systemDirectory", "program", "threadId", "devices", "hid", "localTime",
                  "faults", "power", "shell", "filterDriver"});
  if (Depth(machine, kMaxDepth) > kMaxDepth) m.Fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  MachineFile f;
  f.pc = ReadDescription(m);
  if (m.Has("program")) f.program = wm::AnsiToWideLatin1(m.At("program").String());
  if (m.Has("threadId")) f.threadId = Dword(m.At("threadId"));
  if (m.Has("power")) f.power = ReadPower(m.At("power"));
  if (m.Has("shell")) f.shell = ReadShell(m.At("shell"));
  if (m.Has("localTime")) f.localTime = ReadLocalTime(m.At("localTime"));
  if (m.Has("devices")) f.registry = ReadRegistry(m.At("devices"));
  if (m.Has("faults")) f.faults = ReadFaults(m.At("faults"));
  if (m.Has("filterDriver")) f.filterDriver = ReadFilterDriver(m.At("filterDriver"));
  if (m.Has("devices")) f.winusb = ReadWinUsb(m.At("devices"), f.pc.devices);
  return f;
}

const std::vector<std::uint8_t>& DefaultBridgeAnswer() {
  static const std::vector<std::uint8_t> answer = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  return answer;
}

const std::vector<std::string>& WinUsbRequests() {
  static const std::vector<std::string> requests = {"status",     "model",         "spiFlash", "code",  "adc",
                                                    "sinkStatus", "writeSpiFlash", "erase",    "reset", "setToSink"};
  return requests;
}

WinUsbDevice DefaultWinUsbDevice() {
  WinUsbDevice d;
  d.code[0x3FF0] = Text("R-012-20260310-A", 16);
  d.code[0x00F0] = Text("QV1900PD01SPI001", 16);
  d.code[0x7FE0] = Text("QV1900 PD V06.58", 32);
  d.code[0x7FD0] = {0x06, 0x58};
  d.pipes = {{plat::kPipeBulk, 0x81}, {plat::kPipeBulk, 0x02}, {plat::kPipeInterrupt, 0x83}};
  return d;
}

}  // namespace qvl::mf
