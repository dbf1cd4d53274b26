#include "inventory/inventory.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "brenmoor/brenmoor.h"
#include "discovery/device_manager.h"
#include "discovery/hub_enum.h"
#include "discovery/hub_problems.h"
#include "discovery/serial_mask.h"
#include "inventory/messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/printable.h"
#include "platform/system.h"
#include "platform/types.h"
#include "power/power_manager.h"
#include "targets/config_files.h"

namespace inventory {

const wchar_t kVersion[] = L"1.0.1.0";

namespace {

using json = nlohmann::ordered_json;
namespace plat = qvl::plat;

constexpr std::uint32_t kExitUsage = 1;

// UTF-8 of a wide text (UTF-16 on Windows, UTF-32 on Linux).
std::string Utf8(const std::wstring& w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(w[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && static_cast<std::uint32_t>(w[i + 1]) >= 0xDC00 &&
        static_cast<std::uint32_t>(w[i + 1]) < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(w[++i]) - 0xDC00);
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A text of the system's ANSI code page, as UTF-8 (the document escapes
// whatever is not ASCII).
std::string Text(const std::string& ansi) { return Utf8(plat::Sys().AnsiToWide(ansi)); }

json TextOrNull(const std::string& ansi) { return ansi.empty() ? json(nullptr) : json(Text(ansi)); }

std::string Hex(unsigned value, int digits, bool prefix) {
  char buf[16];
  std::snprintf(buf, sizeof buf, prefix ? "0x%0*X" : "%0*X", digits, value);
  return buf;
}

json Bcd(unsigned value) { return {{"bcd", Hex(value, 4, true)}, {"raw", value}}; }

json ContainerId(const std::uint8_t (&id)[16]) {
  bool zero = true;
  for (std::uint8_t b : id) zero = zero && b == 0;
  if (zero) return nullptr;
  plat::Guid g{};
  g.data1 = static_cast<std::uint32_t>(id[0] | id[1] << 8 | id[2] << 16 | static_cast<std::uint32_t>(id[3]) << 24);
  g.data2 = static_cast<std::uint16_t>(id[4] | id[5] << 8);
  g.data3 = static_cast<std::uint16_t>(id[6] | id[7] << 8);
  std::memcpy(g.data4, id + 8, 8);
  return plat::FormatGuid(g);
}

// The ports from the root hub down: the bytes below the location's top byte.
std::vector<unsigned> PortChain(std::uint64_t location) {
  std::vector<unsigned> ports;
  for (int shift = 48; shift >= 0; shift -= 8) {
    const unsigned port = static_cast<unsigned>((location >> shift) & 0xFF);
    if (port == 0) break;
    ports.push_back(port);
  }
  return ports;
}

std::string Dotted(const std::vector<unsigned>& ports) {
  std::string s;
  for (unsigned p : ports) s += (s.empty() ? "" : ".") + std::to_string(p);
  return s;
}

struct Options {
  bool noSerials = false;
  std::wstring output;  // empty: standard output
};

struct Collected {
  json hubs = json::array();
  json docks = json::array();
  std::vector<Problem> problems;
};

json HubJson(const qvl::DeviceEntry& entry, int index, const Options& options, const Platform& platform,
             qvl::SerialMask& serials) {
  const qvl::UsbDevInfo& r = *entry.record;
  const qvl::QvHubInfo* hub = entry.Hub();
  char line[32];
  std::snprintf(line, sizeof line, "Hub-%d = 0x%04X", index, static_cast<unsigned>(r.descriptor.bcdDevice));
  std::string serial = qvl::FieldText(r.serialNumber);
  if (options.noSerials && !serial.empty()) serial = serials.Add(serial);

  std::vector<std::string> ids = {qvl::FieldText(r.instanceId)};
  if (hub && hub->companion) ids.push_back(qvl::FieldText(hub->companion->instanceId));
  const std::string controller = qvl::FieldText(r.controllerPath);
  const std::vector<unsigned> ports = PortChain(r.location);
  const unsigned root = static_cast<unsigned>(r.location >> 56);
  json location = {{"controller", TextOrNull(controller)}, {"portChain", ports}};
  std::string path;
  if (!controller.empty() && root > 0) {
    path = controller + "#USBROOT(" + std::to_string(root - 1) + ")";
    for (unsigned p : ports) path += "#USB(" + std::to_string(p) + ")";
  }
  location["locationPath"] = TextOrNull(path);
  // The chain a key is made of: Linux's own where it names the device
  // ("1-3.2" gives "3.2"), else the one of the location.
  std::string chain = Dotted(ports);
  if (platform.sysfsName) {
    std::vector<std::string> names;
    json shown = json::array();
    for (const std::string& id : ids) shown.push_back(TextOrNull(names.emplace_back(platform.sysfsName(id))));
    location["sysfs"] = shown;
    if (const std::size_t dash = names.front().find('-'); dash != std::string::npos) chain = names.front().substr(dash + 1);
  }
  json idsJson = json::array();
  for (std::string id : ids) {
    if (options.noSerials) serials.Apply(id);
    idsJson.push_back(Text(id));
  }
  location["instanceIds"] = idsJson;

  json j = {{"index", index},
            {"line", line},
            {"firmware", Bcd(r.descriptor.bcdDevice)},
            {"vendorId", Hex(r.descriptor.idVendor, 4, false)},
            {"productId", Hex(r.descriptor.idProduct, 4, false)},
            {"identification", hub ? TextOrNull(qvl::FieldText(hub->basic)) : json(nullptr)},
            {"manufacturer", TextOrNull(qvl::FieldText(r.manufacturer))},
            {"product", TextOrNull(qvl::FieldText(r.product))},
            {"usbVersion", Bcd(r.descriptor.bcdUSB)},
            {"serial", TextOrNull(serial)},
            {"containerId", ContainerId(r.containerId)},
            {"location", location}};
  // Stable across runs and re-plugs on the same port: the serial where the
  // hub has one (and it is shown), else the controller and the port chain.
  j["key"] = !serial.empty() && !options.noSerials ? Text(serial) : Text(controller) + "/" + chain;
  return j;
}

void CollectHubs(Collected& c, const Options& options, const Platform& platform, qvl::SerialMask& serials) {
  qvl::AcquireRequest request;
  qvl::DeviceList list;
  const std::uint32_t status = qvl::QvDeviceManager::GetInstance().ListDevices(request, list);
  if (status == qvl::kStatusConfigUnreadable)
    for (const qvl::ConfigProblem& p : qvl::UnreadableConfigs()) {
      const std::string path = plat::Sys().WideToAnsi(p.path);
      c.problems.push_back({p.error, "config", path, CannotReadConfig(path, p.error)});
    }
  if (status == qvl::kStatusNoDevice && qvl::HubListError())
    c.problems.push_back({qvl::HubListError(), "hubs", "", CannotListHubs(qvl::HubListError())});
  for (const qvl::HubProblem& p : qvl::HubProblems())
    c.problems.push_back({p.error ? std::optional<std::uint32_t>(p.error) : std::nullopt, "hub", p.instanceId,
                          HubProblem(p)});
  int index = 1;
  if (status == 0)
    for (const qvl::DeviceEntry* entry : list) c.hubs.push_back(HubJson(*entry, index++, options, platform, serials));
  qvl::ClearDeviceList(list);
}

// Brenmoor's line without its line ends.
std::string Trimmed(std::string line) {
  while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.erase(line.begin());
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

void CollectDocks(Collected& c, brenmoor::HidSeam& hid, const Options& options, const Platform& platform,
                  qvl::SerialMask& serials) {
  std::vector<brenmoor::DockInterface> found;
  brenmoor::DockSearchProblems search;
  brenmoor::FindDockInterfaces(hid, found, &search);
  if (search.listError) c.problems.push_back({search.listError, "dock", "", CannotListHid(search.listError)});
  if (search.unreadInterfaces) c.problems.push_back({std::nullopt, "dock", "", HidUnread(search.unreadInterfaces)});
  for (const std::wstring& path : search.unreadDocks) {
    std::string shown = plat::Sys().WideToAnsi(path);
    if (options.noSerials) serials.Apply(shown);
    c.problems.push_back({std::nullopt, "dock", shown, DockUnread(shown)});
  }
  int index = 1;
  for (const brenmoor::DockInterface& dock : found) {
    const brenmoor::DockVersion v = brenmoor::ReadDockVersion(hid, dock);
    if (v.handle != brenmoor::kInvalidHandle) hid.CloseHandle(v.handle);
    std::string path = plat::Sys().WideToAnsi(dock.path);
    const std::string location = platform.dockLocation ? platform.dockLocation(path) : std::string();
    if (options.noSerials) serials.Apply(path);
    json mcu = nullptr;
    if (v.result == brenmoor::DockVersion::kRead) {
      mcu = {{"version", brenmoor::VersionText(v)}, {"bytes", {v.bytes[0], v.bytes[1]}}};
    } else {
      c.problems.push_back({std::nullopt, "dock", path,
                            v.result == brenmoor::DockVersion::kOpenFailed ? DockOpenFailed(path)
                                                                           : DockDidNotAnswer(path)});
    }
    c.docks.push_back({{"index", index++},
                       {"line", Trimmed(brenmoor::VersionLine(v))},
                       {"mcu", mcu},
                       {"vendorId", Hex(dock.vendorId, 4, false)},
                       {"productId", Hex(dock.productId, 4, false)},
                       {"path", Text(path)},
                       {"serial", nullptr},
                       {"containerId", nullptr},
                       {"location", TextOrNull(location)}});
  }
}

std::string Rfc3339(const plat::SystemTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{t.year}, unsigned{t.month},
                unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
  return buf;
}

json Host(const Platform& platform, std::vector<Problem>& problems) {
  auto& sys = plat::Sys();
  std::wstring name;
  json host = {{"name", nullptr}, {"os", platform.os}, {"osVersion", nullptr}};
  if (const std::uint32_t err = sys.GetComputerName(name))
    problems.push_back({err, "host", "", NoComputerName(err)});
  else
    host["name"] = Utf8(name);
  plat::OsVersion v;
  if (!platform.osVersion.empty())
    host["osVersion"] = platform.osVersion;
  else if (sys.RtlGetVersion(v))
    host["osVersion"] = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
  return host;
}

json ProblemJson(const Problem& p) {
  return {{"code", p.code ? json(*p.code) : json(nullptr)},
          {"scope", p.scope},
          {"device", p.device.empty() ? json(nullptr) : json(Text(p.device))},
          {"message", Text(p.message)}};
}

// Reads the command line into `options`; false (and the reason) for a wrong one.
bool ReadOptions(int argc, const wchar_t* const* argv, Options& options, std::string& wrong) {
  bool output = false;
  for (int at = 1; at < argc; ++at) {
    const std::wstring arg = argv[at];
    const std::string shown = plat::Sys().WideToAnsi(arg);
    if (arg == L"--no-serials") {
      options.noSerials = true;
    } else if (arg == L"--output") {
      if (output) return wrong = GivenTwice("--output"), false;
      if (at + 1 >= argc || std::wstring(argv[at + 1]).empty()) return wrong = MissingFile("--output"), false;
      options.output = argv[++at];
      output = true;
    } else {
      return wrong = UnknownOption(shown), false;
    }
  }
  return true;
}

}  // namespace

std::uint32_t Run(int argc, const wchar_t* const* argv, brenmoor::HidSeam& hid, const Platform& platform) {
  for (int at = 1; at < argc; ++at)
    if (std::wstring(argv[at]) == L"--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  for (int at = 1; at < argc; ++at)
    if (std::wstring(argv[at]) == L"--version") {
      std::fputs(kVersionLine, stdout);
      return 0;
    }
  Options options;
  std::string wrong;
  if (!ReadOptions(argc, argv, options, wrong)) {
    std::fprintf(stderr, "%s\n%s", plat::Printable(wrong).c_str(), kUsage);
    return kExitUsage;
  }

  const Inventory inventory = Collect(hid, platform, options.noSerials);
  const std::string& text = inventory.text;
  if (options.output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (const std::uint32_t err = plat::Fs().FlushStream(stdout)) {
      std::fprintf(stderr, "%s\n", CannotWriteOutput(err).c_str());
      return err;
    }
  } else if (const std::uint32_t err = qvl::ReplaceFileWhole(options.output, text)) {
    std::fprintf(stderr, "%s\n", plat::Printable(CannotWrite(plat::Sys().WideToAnsi(options.output), err)).c_str());
    return err;
  }
  for (const Problem& p : inventory.problems) std::fprintf(stderr, "%s\n", plat::Printable(p.message).c_str());
  if (!inventory.complete) std::fprintf(stderr, "%s\n", Incomplete(inventory.problems.size()).c_str());
  return 0;
}

Inventory Collect(brenmoor::HidSeam& hid, const Platform& platform, bool noSerials) {
  Options options;
  options.noSerials = noSerials;
  // Read only: the hub scan leaves selective suspend as it is, as for halvane -v.
  qvl::PowerManagerUsbHub::GetInstance().SetOption(false, false);
  Collected c;
  qvl::SerialMask serials;
  json host = Host(platform, c.problems);
  const std::string collectedAt = Rfc3339(plat::Sys().GetSystemTime());
  CollectHubs(c, options, platform, serials);
  CollectDocks(c, hid, options, platform, serials);
  if (platform.problems)
    for (Problem& p : platform.problems()) c.problems.push_back(std::move(p));

  bool complete = true;
  json problems = json::array();
  for (const Problem& p : c.problems) {
    complete = complete && p.scope == "host";
    problems.push_back(ProblemJson(p));
  }
  const json document = {{"schema", "qv-inventory/1"},
                         {"tool", {{"name", "QvInventory"}, {"version", Utf8(kVersion)}}},
                         {"host", host},
                         {"collectedAt", collectedAt},
                         {"complete", complete},
                         {"hubs", c.hubs},
                         {"docks", c.docks},
                         {"problems", problems}};
  Inventory out;
  out.text = document.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
  out.problems = std::move(c.problems);
  out.complete = complete;
  return out;
}

}  // namespace inventory
