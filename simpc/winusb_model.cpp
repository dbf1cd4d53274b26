// The WinUSB calls and the PD controllers behind them.
#include "simpc/winusb_model.h"

#include <algorithm>
#include <cstring>

#include "platform/status.h"
#include "winmodel/text.h"

namespace qvl::sim {

namespace {

constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

// The requests by name: what a "fail" count names and the journal shows.
const char* RequestName(const plat::SetupPacket& s) {
  const std::uint8_t op = s.value & 0xFF;
  if (s.requestType == 0xC0 && s.request == 0x82) {
    switch (op) {
      case 1: return s.value == 1 ? "status" : nullptr;
      case 2: return s.value == 2 ? "model" : nullptr;
      case 3: return "spiFlash";
      case 4: return s.value == 4 ? "code" : nullptr;
      case 5: return s.value == 5 ? "adc" : nullptr;
      case 6: return s.value == 6 ? "sinkStatus" : nullptr;
      default: return nullptr;
    }
  }
  if (s.requestType == 0x40 && s.request == 0x83) {
    switch (op) {
      case 3: return "writeSpiFlash";
      case 4: return "erase";
      case 5: return "reset";
      case 7: return s.value == 7 ? "setToSink" : nullptr;
      default: return nullptr;
    }
  }
  return nullptr;
}

const char* const kRequests[] = {"status", "model", "spiFlash", "code",  "adc",
                                 "sinkStatus", "writeSpiFlash", "erase", "reset", "setToSink"};

std::vector<std::uint8_t> Bytes(const Reader& r, std::size_t size) {
  std::vector<std::uint8_t> out;
  if (r.Value().is_string()) {
    const std::string text = r.String();
    out.assign(text.begin(), text.end());
  } else {
    r.ExpectArray();
    for (std::size_t i = 0; i < r.Size(); ++i) out.push_back(static_cast<std::uint8_t>(r.At(i).Number(0xFF)));
  }
  if (out.size() > size) r.Fail("at most " + std::to_string(size) + " bytes");
  out.resize(size, 0);
  return out;
}

std::vector<std::uint8_t> Text(const char* text, std::size_t size) {
  std::vector<std::uint8_t> out(text, text + std::strlen(text));
  out.resize(size, 0);
  return out;
}

std::uint8_t Byte(const Reader& r) { return static_cast<std::uint8_t>(r.Number(0xFF)); }

// The endpoints of alternate setting 0 ("pipes").
std::vector<WinUsbModel::Pipe> ReadPipes(const Reader& ps) {
  ps.ExpectArray();
  if (ps.Size() > 32) ps.Fail("an interface has at most 32 endpoints");
  std::vector<WinUsbModel::Pipe> pipes;
  for (std::size_t i = 0; i < ps.Size(); ++i) {
    const Reader p = ps.At(i);
    p.ExpectObject({"type", "id"});
    WinUsbModel::Pipe pipe;
    const std::string type = p.At("type").String();
    if (type == "control") pipe.type = plat::kPipeControl;
    else if (type == "isochronous") pipe.type = plat::kPipeIsochronous;
    else if (type == "bulk") pipe.type = plat::kPipeBulk;
    else if (type == "interrupt") pipe.type = plat::kPipeInterrupt;
    else p.At("type").Fail("expected \"control\", \"isochronous\", \"bulk\" or \"interrupt\"");
    pipe.id = Byte(p.At("id"));
    pipes.push_back(pipe);
  }
  return pipes;
}

// How many uses of each request fail ("fail").
std::map<std::string, std::uint32_t> ReadFailures(const Reader& f) {
  f.ExpectObject();
  std::map<std::string, std::uint32_t> failures;
  for (auto it = f.Value().begin(); it != f.Value().end(); ++it) {
    if (std::none_of(std::begin(kRequests), std::end(kRequests), [&](const char* k) { return it.key() == k; }))
      f.Fail("unknown key \"" + it.key() + "\" (a request: status, model, spiFlash, code, adc, sinkStatus, "
             "writeSpiFlash, erase, reset, setToSink)");
    failures[it.key()] = static_cast<std::uint32_t>(f.At(it.key().c_str()).Number(0xFFFFFFFF));
  }
  return failures;
}

WinUsbModel::Device ReadDevice(const Reader& r) {
  r.ExpectObject({"status", "model", "adc", "codeId", "spiId", "versionText", "version", "sinkStatus",
                  "reenumerate", "speed", "pipes", "initializeError", "answers", "answerBytes", "fail"});
  WinUsbModel::Device d;
  if (r.Has("status")) d.status = Byte(r.At("status"));
  if (r.Has("model")) d.model = Byte(r.At("model"));
  if (r.Has("adc")) {
    const Reader a = r.At("adc");
    a.ExpectArray();
    if (a.Size() != 6) a.Fail("the ADC answer is 6 bytes");
    d.adc = Bytes(a, 6);
  }
  d.code[0x3FF0] = r.Has("codeId") ? Bytes(r.At("codeId"), 16) : Text("R-012-20260310-A", 16);
  d.code[0x00F0] = r.Has("spiId") ? Bytes(r.At("spiId"), 16) : Text("QV1900PD01SPI001", 16);
  d.code[0x7FE0] = r.Has("versionText") ? Bytes(r.At("versionText"), 32) : Text("QV1900 PD V06.58", 32);
  if (r.Has("version")) {
    const Reader v = r.At("version");
    v.ExpectArray();
    if (v.Size() != 2) v.Fail("the version is 2 bytes");
    d.code[0x7FD0] = Bytes(v, 2);
  } else {
    d.code[0x7FD0] = {0x06, 0x58};
  }
  if (r.Has("sinkStatus")) d.sinkStatus = Byte(r.At("sinkStatus"));
  if (r.Has("reenumerate")) {
    const Reader e = r.At("reenumerate");
    if (e.Value().is_boolean()) {
      d.reenumerate = e.Bool();
    } else {
      e.ExpectObject({"path"});
      d.reenumerate = true;
      d.newPath = e.At("path").String();
      if (d.newPath.empty()) e.At("path").Fail("must not be empty");
    }
  }
  if (r.Has("speed")) d.speed = Byte(r.At("speed"));
  d.pipes = r.Has("pipes") ? ReadPipes(r.At("pipes"))
                           : std::vector<WinUsbModel::Pipe>{
                                 {plat::kPipeBulk, 0x81}, {plat::kPipeBulk, 0x02}, {plat::kPipeInterrupt, 0x83}};
  d.initializeError = r.Error("initializeError");
  d.answers = r.Bool("answers", true);
  if (r.Has("answerBytes")) d.answerBytes = static_cast<std::uint32_t>(r.At("answerBytes").Number(0xFFFF));
  if (r.Has("fail")) d.failures = ReadFailures(r.At("fail"));
  return d;
}

json Array(const std::uint8_t* p, std::uint32_t n) {
  json a = json::array();
  for (std::uint32_t i = 0; i < n; ++i) a.push_back(p[i]);
  return a;
}

}  // namespace

void WinUsbModel::Load(const Reader& machine) {
  if (!machine.Has("devices")) return;
  const Reader devs = machine.At("devices");
  for (std::size_t i = 0; i < tree_.Nodes().size(); ++i) {
    const Reader d = devs.At(i);
    if (!d.Has("winusb")) continue;
    if (tree_.Nodes()[i].interfaces.empty()) d.At("winusb").Fail("a WinUSB device needs an interface to be opened");
    devices_[static_cast<int>(i)] = ReadDevice(d.At("winusb"));
  }
}

void WinUsbModel::ListOpen(json& open) const {
  for (const auto& [h, o] : handles_) {
    (void)h;
    open.push_back({{"kind", "winusb"}, {"what", o.path}});
  }
}

WinUsbModel::Device* WinUsbModel::Answering(plat::WinUsbHandle h, std::uint32_t& error, int* node) {
  auto it = handles_.find(h);
  if (it == handles_.end()) {
    error = win::kErrorInvalidHandle;
    return nullptr;
  }
  Device& d = devices_.at(it->second.node);
  if (d.generation != it->second.generation) {
    error = kErrorDeviceNotConnected;
    return nullptr;
  }
  if (node) *node = it->second.node;
  error = 0;
  return &d;
}

std::uint32_t WinUsbModel::Initialize(plat::Handle file, plat::WinUsbHandle& out) {
  out = 0;
  std::uint32_t err;
  if (faults_.Fails("WinUsbInitialize", err)) return err;
  const HandleObject* o = fileHandles_.Find(file, HandleObject::kDevice);
  if (!o) return win::kErrorInvalidHandle;
  auto it = devices_.find(o->node);
  if (it == devices_.end()) return kErrorInvalidFunction;  // not bound to WinUSB
  if (it->second.initializeError) return it->second.initializeError;
  out = next_;
  next_ += 4;
  handles_[out] = {o->node, it->second.generation, o->what};
  return 0;
}

std::uint32_t WinUsbModel::Free(plat::WinUsbHandle h) {
  std::uint32_t err;
  if (faults_.Fails("WinUsbFree", err)) return err;
  return handles_.erase(h) ? 0 : win::kErrorInvalidHandle;
}

std::uint32_t WinUsbModel::QueryDeviceInformation(plat::WinUsbHandle h, std::uint32_t type, void* buffer,
                                                  std::uint32_t& length) {
  std::uint32_t err;
  if (faults_.Fails("WinUsbQueryDeviceInformation", err)) return err;
  Device* d = Answering(h, err);
  if (!d) return err;
  if (type != plat::kWinUsbDeviceSpeed) return win::kErrorInvalidParameter;
  if (!buffer || length < 1) return win::kErrorInsufficientBuffer;
  *static_cast<std::uint8_t*>(buffer) = d->speed;
  length = 1;
  return 0;
}

std::uint32_t WinUsbModel::QueryInterfaceSettings(plat::WinUsbHandle h, std::uint8_t alternate,
                                                  plat::InterfaceDescriptor& out) {
  std::uint32_t err;
  if (faults_.Fails("WinUsbQueryInterfaceSettings", err)) return err;
  Device* d = Answering(h, err);
  if (!d) return err;
  if (alternate != 0) return win::kErrorNoMoreItems;
  out = {};
  out.bNumEndpoints = static_cast<std::uint8_t>(d->pipes.size());
  out.bInterfaceClass = 0xFF;
  return 0;
}

std::uint32_t WinUsbModel::QueryPipe(plat::WinUsbHandle h, std::uint8_t alternate, std::uint8_t index,
                                     plat::PipeInformation& out) {
  std::uint32_t err;
  if (faults_.Fails("WinUsbQueryPipe", err)) return err;
  Device* d = Answering(h, err);
  if (!d) return err;
  if (alternate != 0 || index >= d->pipes.size()) return win::kErrorNoMoreItems;
  out = {};
  out.pipeType = d->pipes[index].type;
  out.pipeId = d->pipes[index].id;
  out.maximumPacketSize = 64;
  return 0;
}

std::uint32_t WinUsbModel::SetPowerPolicy(plat::WinUsbHandle h, std::uint32_t policy, const void* value,
                                          std::uint32_t length) {
  std::uint32_t err;
  if (faults_.Fails("WinUsbSetPowerPolicy", err)) return err;
  int node = -1;
  if (!Answering(h, err, &node)) return err;
  if (!value || length == 0) return win::kErrorInvalidParameter;
  journal_.Record([&] {
    return json{{"ev", "winusb-power-policy"},
                {"device", tree_.Nodes()[static_cast<std::size_t>(node)].instanceId},
                {"policy", policy},
                {"value", *static_cast<const std::uint8_t*>(value)}};
  });
  return 0;
}

std::uint32_t WinUsbModel::ControlTransfer(plat::WinUsbHandle h, const plat::SetupPacket& s, void* buffer,
                                           std::uint32_t length, std::uint32_t& transferred) {
  transferred = 0;
  std::uint32_t err;
  if (faults_.Fails("WinUsbControlTransfer", err)) {
    RecordRequest(s, nullptr, nullptr, nullptr, 0, err, nullptr);
    return err;
  }
  static const std::string kNoDevice;
  int node = -1;
  Device* d = Answering(h, err, &node);
  const char* name = RequestName(s);
  const std::string* device = d ? &tree_.Nodes()[static_cast<std::size_t>(node)].instanceId : &kNoDevice;
  auto* data = static_cast<std::uint8_t*>(buffer);
  if (d) err = Refusal(*d, s, name, buffer, length);
  if (err) {
    RecordRequest(s, device, name, nullptr, 0, err, nullptr);
    return err;
  }
  if (s.requestType & 0x80) {
    transferred = AnswerIn(*d, s, name, data);
    static const std::uint8_t kNone = 0;
    RecordRequest(s, device, name, data ? data : &kNone, transferred, 0, nullptr);
  } else {
    transferred = s.length;
    const char* effect = ActOut(*d, node, name);
    RecordRequest(s, device, name, s.length ? data : nullptr, s.length, 0, effect);
  }
  return 0;
}

std::uint32_t WinUsbModel::Refusal(Device& d, const plat::SetupPacket& s, const char* name, const void* buffer,
                                   std::uint32_t length) {
  if (length < s.length || (s.length && !buffer)) return win::kErrorInvalidParameter;
  if (!d.answers) return win::kErrorSemTimeout;
  if (!name) return win::kErrorGenFailure;  // the device stalls what it does not know
  auto f = d.failures.find(name);
  if (f == d.failures.end() || f->second == 0) return 0;
  if (f->second != 0xFFFFFFFF) --f->second;
  return win::kErrorGenFailure;
}

std::uint32_t WinUsbModel::AnswerIn(const Device& d, const plat::SetupPacket& s, const std::string& what,
                                    std::uint8_t* data) {
  std::vector<std::uint8_t> answer(s.length, 0);
  if (what == "status") answer.assign(1, d.status);
  else if (what == "model") answer.assign(1, d.model);
  else if (what == "adc") answer = d.adc;
  else if (what == "sinkStatus") answer.assign(1, d.sinkStatus);
  else if (what == "code")
    for (const auto& [address, bytes] : d.code)
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = address + i;
        if (at >= s.index && at < std::size_t{s.index} + s.length) answer[at - s.index] = bytes[i];
      }
  answer.resize(s.length, 0);
  std::uint32_t n = s.length;
  if (d.answerBytes) n = std::min(n, *d.answerBytes);
  if (n) std::memcpy(data, answer.data(), n);
  return n;
}

const char* WinUsbModel::ActOut(Device& d, int node, const std::string& what) {
  if (what == "reset") return "reset";
  if (what != "setToSink") return nullptr;
  if (!d.reenumerate) return "set-to-sink";
  ++d.generation;
  if (!d.newPath.empty()) {
    for (auto& itf : tree_.Nodes()[static_cast<std::size_t>(node)].interfaces) itf.path = d.newPath;
    tree_.PathsChanged();
  }
  return "set-to-sink, re-enumerated";
}

void WinUsbModel::RecordRequest(const plat::SetupPacket& s, const std::string* device, const char* name,
                                const std::uint8_t* data, std::uint32_t bytes, std::uint32_t error,
                                const char* effect) {
  journal_.Record([&] {
    json ev = {{"ev", "winusb-request"}, {"bmRequestType", s.requestType}, {"bRequest", s.request},
               {"wValue", s.value},      {"wIndex", s.index},              {"wLength", s.length}};
    if (device) ev["device"] = *device;
    if (name) ev["request"] = name;
    if (data) ev["data"] = Array(data, bytes);
    if (error) ev["error"] = error;
    if (effect) ev["effect"] = effect;
    return ev;
  });
}

}  // namespace qvl::sim
