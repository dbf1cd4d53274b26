// The USB side of a snapshot: device nodes of the three interface classes the
// library walks, their parents as far as its location walk goes, and every
// hub's answers on each of its ports. Only reads: requests the library itself
// sends, with its buffer sizes.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/hub_ioctl.h"
#include "discovery/hub_details.h"
#include "platform/bytes.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/usb_layouts.h"
#include "snapshot/snapshot.h"
#include "winmodel/text.h"

namespace snapshot {

namespace plat = qvl::plat;
namespace usb = qvl::usb;
namespace bytes = qvl::bytes;
namespace win = qvl::win;
namespace mf = qvl::mf;
namespace wm = qvl::wm;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kMaxEnumFailures = 4096;
constexpr std::uint32_t kMaxDetail = 0x10000;
// The longest string descriptor the library asks for.
constexpr std::uint16_t kStringLength = 255;
// The library waits this long after each identification string it reads.
constexpr std::uint32_t kStringWaitMs = 5;

std::vector<std::wstring> MultiSz(const std::uint8_t* p, std::size_t size) {
  std::vector<std::wstring> out;
  std::wstring cur;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t c = static_cast<wchar_t>(bytes::U16(p + i));
    if (c != 0) {
      cur.push_back(c);
      continue;
    }
    if (cur.empty()) break;
    out.push_back(cur);
    cur.clear();
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A node as the machine file gives it; its parent by instance id until the
// nodes are in their order.
struct NodeRecord {
  wm::Node node;
  std::string parent;
  std::optional<mf::RegistryKey> registry;
};

class Tree {
 public:
  int Find(const std::string& id) const {
    auto it = byId_.find(Upper(id));
    return it == byId_.end() ? -1 : it->second;
  }
  // -1 for an empty id, which no machine file can hold.
  int Add(const std::string& id) {
    if (id.empty()) return -1;
    const int at = Find(id);
    if (at >= 0) return at;
    nodes_.push_back(NodeRecord{});
    nodes_.back().node.instanceId = id;
    byId_[Upper(id)] = static_cast<int>(nodes_.size() - 1);
    return static_cast<int>(nodes_.size() - 1);
  }
  NodeRecord& operator[](int i) { return nodes_[static_cast<std::size_t>(i)]; }
  int Size() const { return static_cast<int>(nodes_.size()); }
  std::vector<std::vector<int>> sequences;  // each class walk's nodes, in walk order

 private:
  std::vector<NodeRecord> nodes_;
  std::map<std::string, int> byId_;
};

// SPDRP_LOCATION_PATHS: absent where Windows has none.
std::optional<std::vector<std::wstring>> SetupLocationPaths(plat::DevInfoSet set, const plat::DevInfoData& info) {
  auto& dev = plat::Dev();
  std::uint32_t required = 0;
  Bytes buf(520, 0);
  std::uint32_t err = dev.GetDeviceRegistryProperty(set, info, plat::kSpdrpLocationPaths, nullptr, buf.data(),
                                                    static_cast<std::uint32_t>(buf.size()), &required);
  if (err == win::kErrorInsufficientBuffer && required <= kMaxDetail) {
    buf.assign(required, 0);
    err = dev.GetDeviceRegistryProperty(set, info, plat::kSpdrpLocationPaths, nullptr, buf.data(), required, nullptr);
  }
  if (err != 0) return std::nullopt;
  return MultiSz(buf.data(), buf.size());
}

std::optional<std::uint32_t> SetupAddress(plat::DevInfoSet set, const plat::DevInfoData& info) {
  std::uint8_t b[4] = {};
  if (plat::Dev().GetDeviceRegistryProperty(set, info, plat::kSpdrpAddress, nullptr, b, sizeof b, nullptr) != 0)
    return std::nullopt;
  return bytes::U32(b);
}

// The hub's "EnableSelectiveSuspend" value, opened for reading only.
std::optional<mf::RegistryKey> SelectiveSuspend(plat::DevInfoSet set, const plat::DevInfoData& info) {
  auto& dev = plat::Dev();
  plat::Handle key = plat::kInvalidHandle;
  if (dev.OpenDevRegKey(set, info, plat::kDicsFlagGlobal, 0, plat::kDiregDev, plat::kKeyRead, key) != 0)
    return std::nullopt;
  std::optional<mf::RegistryKey> value;
  std::uint32_t type = 0;
  std::uint8_t data[520] = {};
  std::uint32_t size = sizeof data - 2;
  if (dev.RegQueryValue(key, "EnableSelectiveSuspend", &type, data, &size) == 0) {
    if (type == win::kRegDword && size == 4)
      value = mf::RegistryKey{{"EnableSelectiveSuspend", {win::kRegDword, Bytes(data, data + 4)}}};
    if (type == win::kRegSz)  // as text: up to its first NUL, and the NUL
      value = mf::RegistryKey{{"EnableSelectiveSuspend",
                               {win::kRegSz, Bytes(data, data + std::strlen(reinterpret_cast<char*>(data)) + 1)}}};
  }
  dev.RegCloseKey(key);
  return value;
}

void WalkClass(Tree& tree, const plat::Guid& cls) {
  auto& dev = plat::Dev();
  std::vector<int> sequence;
  plat::DevInfoSet set;
  if (dev.GetClassDevs(cls, plat::kDigcfPresent | plat::kDigcfDeviceInterface, set) != 0) return;
  std::uint32_t failures = 0;
  for (std::uint32_t index = 0;; ++index) {
    plat::DevInterfaceData iface;
    if (const std::uint32_t err = dev.EnumDeviceInterfaces(set, cls, index, iface)) {
      if (err == win::kErrorNoMoreItems || ++failures >= kMaxEnumFailures) break;
      continue;
    }
    failures = 0;
    std::uint32_t size = 0;
    dev.GetDeviceInterfaceDetail(set, iface, nullptr, 0, &size, nullptr);
    if (size <= 4 || size > kMaxDetail) continue;
    Bytes detail(size + 1, 0);
    plat::DevInfoData info;
    if (dev.GetDeviceInterfaceDetail(set, iface, detail.data(), size, nullptr, &info) != 0) continue;
    const char* p = reinterpret_cast<const char*>(detail.data() + 4);
    const std::string path(p, strnlen(p, size - 4));
    std::uint32_t idSize = 0;
    dev.GetDeviceInstanceId(set, info, nullptr, 0, &idSize);
    if (idSize == 0 || idSize > kMaxDetail) continue;
    std::vector<char> id(idSize + 1, 0);
    if (dev.GetDeviceInstanceId(set, info, id.data(), idSize, nullptr) != 0) continue;
    const bool known = tree.Find(id.data()) >= 0;
    const int n = tree.Add(id.data());
    if (n < 0) continue;
    NodeRecord& node = tree[n];
    node.node.interfaces.push_back({cls, path});
    sequence.push_back(n);
    if (!known) {
      node.node.locationPaths = SetupLocationPaths(set, info);
      node.node.address = SetupAddress(set, info);
    }
    if (cls == plat::kGuidDevInterfaceUsbHub) node.registry = SelectiveSuspend(set, info);
  }
  dev.DestroyDeviceInfoList(set);
  tree.sequences.push_back(sequence);
}

std::optional<std::vector<std::wstring>> CmLocationPaths(std::uint32_t devInst) {
  Bytes buf(1024, 0);
  std::uint32_t size = static_cast<std::uint32_t>(buf.size());
  std::uint32_t err =
      plat::Dev().CmGetDevNodeRegistryProperty(devInst, plat::kCmDrpLocationPaths, true, nullptr, buf.data(), &size);
  if (err == win::kCrBufferSmall && size <= kMaxDetail) {
    buf.assign(size, 0);
    err = plat::Dev().CmGetDevNodeRegistryProperty(devInst, plat::kCmDrpLocationPaths, true, nullptr, buf.data(),
                                                    &size);
  }
  if (err != 0) return std::nullopt;
  return MultiSz(buf.data(), std::min<std::size_t>(size, buf.size()));
}

std::optional<std::uint32_t> CmAddress(std::uint32_t devInst) {
  std::uint8_t b[4] = {};
  std::uint32_t size = sizeof b;
  if (plat::Dev().CmGetDevNodeRegistryProperty(devInst, plat::kCmDrpAddress, false, nullptr, b, &size) != 0)
    return std::nullopt;
  return bytes::U32(b);
}

// Each walked node's parents, up to where the library stops: a parent found by
// an interface walk (its own chain follows), one with location paths, or one
// without an address.
void WalkParents(Tree& tree) {
  auto& dev = plat::Dev();
  const int walked = tree.Size();
  for (int i = 0; i < walked; ++i) {
    int child = i;
    std::uint32_t devInst = 0;
    if (dev.CmLocateDevNode(tree[child].node.instanceId, devInst) != 0) continue;
    for (int depth = 0; depth < 64; ++depth) {
      std::uint32_t parentInst = 0;
      char parentId[512] = {};
      if (dev.CmGetParent(devInst, parentInst) != 0 ||
          dev.CmGetDeviceId(parentInst, parentId, sizeof parentId - 1) != 0)
        break;
      const bool known = tree.Find(parentId) >= 0;
      const int parent = tree.Add(parentId);
      if (parent < 0) break;
      tree[child].parent = tree[parent].node.instanceId;
      if (known) break;
      wm::Node& p = tree[parent].node;
      p.locationPaths = CmLocationPaths(parentInst);
      p.address = CmAddress(parentInst);
      if (p.locationPaths || !p.address) break;
      child = parent;
      devInst = parentInst;
    }
  }
}

// An order of the nodes that keeps each class walk's order: the simulated PC
// hands out interfaces in the order of its nodes.
std::vector<int> NodeOrder(Tree& tree) {
  const int n = tree.Size();
  std::vector<std::set<int>> after(static_cast<std::size_t>(n));
  std::vector<int> pending(static_cast<std::size_t>(n), 0);
  for (const auto& seq : tree.sequences)
    for (std::size_t k = 1; k < seq.size(); ++k)
      if (seq[k - 1] != seq[k] && after[static_cast<std::size_t>(seq[k - 1])].insert(seq[k]).second)
        ++pending[static_cast<std::size_t>(seq[k])];
  std::vector<int> order;
  std::vector<bool> placed(static_cast<std::size_t>(n), false);
  while (static_cast<int>(order.size()) < n) {
    int next = -1;
    for (int i = 0; i < n && next < 0; ++i)
      if (!placed[static_cast<std::size_t>(i)] && pending[static_cast<std::size_t>(i)] == 0) next = i;
    // Walks that disagree (a cycle): the earliest remaining node goes first.
    for (int i = 0; i < n && next < 0; ++i)
      if (!placed[static_cast<std::size_t>(i)]) next = i;
    placed[static_cast<std::size_t>(next)] = true;
    order.push_back(next);
    for (int m : after[static_cast<std::size_t>(next)]) --pending[static_cast<std::size_t>(m)];
  }
  return order;
}

// A descriptor request with the library's header; the bytes that came back,
// or nullopt (and the error) when the request failed.
std::optional<Bytes> ReadDescriptor(plat::Handle hub, unsigned port, std::uint8_t type, std::uint8_t index,
                                    std::uint16_t length, std::uint32_t* error = nullptr) {
  qvl::DescriptorRequest request;
  const std::uint32_t err = qvl::GetDescriptorFromNodeConnection(hub, port, type, index, length, request);
  if (error) *error = err;
  if (err != 0) return std::nullopt;
  return Bytes(request.Data(), request.Data() + request.DataLength());
}

// The strings a device answers with language id 0, which the library sends.
void ReadString(plat::Handle hub, unsigned port, std::uint8_t index, wm::UsbDevice& u, bool wait) {
  std::uint32_t err = 0;
  const auto d = ReadDescriptor(hub, port, usb::kStringDescriptorType, index, kStringLength, &err);
  if (wait) plat::Sys().Sleep(kStringWaitMs);
  // A stall is kept as the error it came back as, so that it replays so.
  if (d) u.strings[index][0] = *d;
  else u.stringErrors[index][0] = err;
}

bool HasString(const wm::UsbDevice& u, std::uint8_t index) {
  return u.strings.count(index) != 0 || u.stringErrors.count(index) != 0;
}

// The BOS as the library reads it: its first 5 bytes, then the whole of it.
void ReadBos(plat::Handle hub, unsigned port, wm::UsbDevice& u) {
  std::uint32_t err = 0;
  const auto head = ReadDescriptor(hub, port, usb::kBosDescriptorType, 0, 5, &err);
  if (!head) {
    u.bosError = err;
    return;
  }
  if (head->size() < 5 || bytes::U16(head->data() + 2) < 5) {
    u.bosReads = {*head};
    return;
  }
  const auto whole = ReadDescriptor(hub, port, usb::kBosDescriptorType, 0, bytes::U16(head->data() + 2));
  if (!whole) {
    u.bosReads = {*head};
    return;
  }
  if (whole->size() >= 5 && std::equal(head->begin(), head->end(), whole->begin()))
    u.bosReads = {*whole};
  else
    u.bosReads = {*head, *whole};
}

// Port connector properties and the node connection name of one port.
wm::HubPort PortRecord(plat::Handle hub, unsigned port, const std::string& defaultName) {
  namespace pc = usb::port_connector;
  auto& fs = plat::Fs();
  wm::HubPort rec;
  std::uint8_t first[pc::kSize] = {};
  bytes::PutU32(first + pc::kConnectionIndex, port);
  std::uint32_t returned = 0;
  if (const std::uint32_t err = fs.DeviceIoControl(hub, usb::kIoctlGetPortConnectorProperties, first, sizeof first,
                                                   first, sizeof first, returned)) {
    rec.connectorError = err;
  } else {
    rec.userConnectable = (bytes::U32(first + pc::kUsbPortProperties) & pc::kUserConnectable) != 0;
    const std::uint32_t actual = bytes::U32(first + pc::kActualLength);
    std::wstring link;
    if (actual > pc::kSize && actual <= pc::kMaxSize) {
      Bytes props(actual, 0);
      bytes::PutU32(props.data() + pc::kConnectionIndex, port);
      if (fs.DeviceIoControl(hub, usb::kIoctlGetPortConnectorProperties, props.data(), actual, props.data(), actual,
                             returned) == 0)
        link = bytes::Utf16(props.data() + pc::kCompanionHubSymbolicLinkName,
                            (actual - pc::kCompanionHubSymbolicLinkName) / 2);
    }
    const std::uint16_t companionPort = bytes::U16(first + pc::kCompanionPortNumber);
    const std::uint16_t companionIndex = bytes::U16(first + pc::kCompanionIndex);
    if (companionPort != 0 || !link.empty()) {
      rec.companionLink = link;
      rec.companionPort = companionPort;
      rec.companionIndex = companionIndex;
    }
    // Beyond 0xFFFF the library trusts no length, nor does the machine file hold one.
    if (actual != pc::kCompanionHubSymbolicLinkName + 2 * (link.size() + 1))
      rec.actualLength = std::min<std::uint32_t>(actual, 0xFFFF);
  }
  namespace cn = usb::connection_name;
  Bytes name(cn::kRequestSize, 0);
  bytes::PutU32(name.data() + cn::kConnectionIndex, port);
  if (const std::uint32_t err = fs.DeviceIoControl(hub, usb::kIoctlGetNodeConnectionName, name.data(),
                                                   cn::kRequestSize, name.data(), cn::kRequestSize, returned)) {
    rec.nameError = err;
  } else {
    const std::wstring text = bytes::Utf16(name.data() + cn::kNodeName, (cn::kRequestSize - cn::kNodeName) / 2);
    if (plat::Sys().WideToAnsi(text) != defaultName) rec.nodeName = text;
  }
  return rec;
}

bool HasHubInterface(const NodeRecord& n) { return wm::HubInterface(n.node) != nullptr; }

std::string HubPath(const NodeRecord& n) {
  const wm::Node::Interface* hub = wm::HubInterface(n.node);
  return hub ? hub->path : "";
}

// The node on `port` of `hub`: by its address, else by its location path.
int NodeOnPort(Tree& tree, int hub, unsigned port, const std::set<int>& claimed) {
  const std::wstring suffix = L"#USB(" + std::to_wstring(port) + L")";
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < tree.Size(); ++i) {
      const wm::Node& n = tree[i].node;
      if (claimed.count(i) || Upper(tree[i].parent) != Upper(tree[hub].node.instanceId)) continue;
      if (pass == 0 && n.address && *n.address == port) return i;
      if (pass == 1 && n.locationPaths && !n.locationPaths->empty()) {
        const std::wstring& lp = n.locationPaths->front();
        if (lp.size() >= suffix.size() && lp.compare(lp.size() - suffix.size(), suffix.size(), suffix) == 0) return i;
      }
    }
  return -1;
}

// A hub whose product string (0x80) is one of the maker's, as plain text.
bool AcceptedHub(const NodeRecord& n) {
  if (!n.node.usb || !n.node.usb->strings.count(0x80) || !n.node.usb->strings.at(0x80).count(0)) return false;
  const auto text = mf::PlainText(n.node.usb->strings.at(0x80).at(0));
  return text && qvl::IsAcceptedProductName(text->c_str());
}

void RecordHub(Tree& tree, int h) {
  auto& fs = plat::Fs();
  plat::Handle hub = plat::kInvalidHandle;
  if (fs.CreateFile(plat::Sys().AnsiToWide(HubPath(tree[h])), plat::kGenericRead | plat::kGenericWrite,
                    plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting, 0, hub) != 0)
    return;
  std::uint8_t info[usb::node_info::kSize] = {};
  std::uint32_t returned = 0;
  if (fs.DeviceIoControl(hub, usb::kIoctlGetNodeInformation, info, sizeof info, info, sizeof info, returned) != 0) {
    fs.CloseHandle(hub);
    return;
  }
  const unsigned portCount = info[usb::node_info::kNumberOfPorts];
  const bool makersHub = AcceptedHub(tree[h]);
  wm::Hub recorded;
  recorded.portCount = portCount;
  std::set<int> claimed;
  for (unsigned port = 1; port <= portCount; ++port) {
    namespace ci = usb::connection_info;
    Bytes conn(ci::kRequestSize, 0);
    bytes::PutU32(conn.data() + ci::kConnectionIndex, port);
    std::string defaultName;  // the machine file's: the hub interface of a hub on the port
    const std::uint32_t connectionError = fs.DeviceIoControl(
        hub, usb::kIoctlGetNodeConnectionInformation, conn.data(), ci::kRequestSize, conn.data(),
        ci::kRequestSize, returned);
    if (connectionError == 0 && bytes::U32(conn.data() + ci::kConnectionStatus) != 0) {
      int child = NodeOnPort(tree, h, port, claimed);
      if (child < 0) {
        // A device on the port that no walk found: a node of its own, with no
        // interface, so that the port answers as it did.
        child = tree.Add(tree[h].node.instanceId + "\\PORT" + std::to_string(port));
        tree[child].parent = tree[h].node.instanceId;
      }
      claimed.insert(child);
      NodeRecord& node = tree[child];
      defaultName = HubPath(node);
      if (defaultName.rfind("\\\\?\\", 0) == 0) defaultName = defaultName.substr(4);
      wm::UsbDevice rec;
      rec.port = port;
      const std::uint8_t* d = conn.data() + ci::kDeviceDescriptor;
      rec.descriptor.assign(d, d + usb::kDeviceDescriptorSize);
      // A device that answers its descriptor short is recorded as it answers.
      if (auto asked = ReadDescriptor(hub, port, usb::kDeviceDescriptorType, 0, usb::kDeviceDescriptorSize);
          asked && asked->size() < usb::kDeviceDescriptorSize && std::equal(asked->begin(), asked->end(), d) &&
          std::all_of(d + asked->size(), d + usb::kDeviceDescriptorSize, [](std::uint8_t b) { return b == 0; }))
        rec.descriptor = *asked;
      rec.isHub = conn[ci::kDeviceIsHub] != 0;
      rec.lowSpeed = conn[ci::kSpeed] != 0;
      if (rec.isHub || HasHubInterface(node)) {
        for (unsigned index = 0x80; index <= 0x8A; ++index)
          ReadString(hub, port, static_cast<std::uint8_t>(index), rec, true);
        for (const std::uint8_t index : {d[14], d[15], d[16]})
          if (index != 0 && !HasString(rec, index)) ReadString(hub, port, index, rec, false);
        ReadBos(hub, port, rec);
      } else if (makersHub) {
        ReadString(hub, port, 0x88, rec, false);
      }
      node.node.usb = rec;
    }
    wm::HubPort portRecord = PortRecord(hub, port, defaultName);
    portRecord.connectionError = connectionError;
    if (!(portRecord == wm::HubPort{})) recorded.ports[port] = portRecord;  // more than its number
  }
  tree[h].node.hub = recorded;
  fs.CloseHandle(hub);
}

int Depth(Tree& tree, int n) {
  int depth = 0;
  for (int at = n; depth < 64; ++depth) {
    at = tree.Find(tree[at].parent);
    if (at < 0) break;
  }
  return depth;
}

}  // namespace

void RecordUsb(mf::MachineFile& machine, Counts& counts) {
  Tree tree;
  WalkClass(tree, plat::kGuidDevInterfaceUsbHub);
  WalkClass(tree, plat::kGuidDevInterfaceUsbDevice);
  WalkClass(tree, plat::kGuidDevInterfaceBillboard);
  WalkParents(tree);

  // Hubs from the root down: a hub's own identification is read on its
  // parent's port first, and tells whether its ports' devices are read too.
  std::vector<int> hubs;
  for (int i = 0; i < tree.Size(); ++i)
    if (HasHubInterface(tree[i])) hubs.push_back(i);
  std::stable_sort(hubs.begin(), hubs.end(), [&](int a, int b) { return Depth(tree, a) < Depth(tree, b); });
  for (int h : hubs) RecordHub(tree, h);

  const std::vector<int> order = NodeOrder(tree);
  std::vector<int> at(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) at[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
  for (std::size_t k = 0; k < order.size(); ++k) {
    NodeRecord& n = tree[order[k]];
    const int parent = tree.Find(n.parent);
    n.node.parent = parent < 0 ? -1 : at[static_cast<std::size_t>(parent)];
    if (n.registry) machine.registry[static_cast<int>(k)] = *n.registry;
    machine.pc.devices.push_back(std::move(n.node));
  }
  counts.hubs = static_cast<int>(hubs.size());
  counts.devices = tree.Size();
}

}  // namespace snapshot
