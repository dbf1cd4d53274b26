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

json Array(const std::uint8_t* p, std::uint32_t n) {
  json a = json::array();
  for (std::uint32_t i = 0; i < n; ++i) a.push_back(p[i]);
  return a;
}

}  // namespace

void WinUsbModel::Load(const mf::MachineFile& machine) {
  for (const auto& [node, d] : machine.winusb) devices_[node] = Device{d};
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
