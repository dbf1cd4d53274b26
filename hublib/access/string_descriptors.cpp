#include "access/string_descriptors.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <vector>

#include "diag/debug_log.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/usb_layouts.h"

namespace qvl {

namespace {

const char kGetQvString[] = "qvl::GetQVStringDescriptor";

}  // namespace

std::unique_ptr<DescriptorRequest> GetBosDescriptor(plat::Handle hub, unsigned port) {
  auto request = std::make_unique<DescriptorRequest>();
  if (GetDescriptorFromNodeConnection(hub, port, usb::kBosDescriptorType, 0, 5, *request) != 0 ||
      request->returned != request->buffer.size())
    return nullptr;
  const std::uint16_t total = bytes::U16(request->Data() + 2);
  if (total < 5) return nullptr;
  if (GetDescriptorFromNodeConnection(hub, port, usb::kBosDescriptorType, 0, total, *request) != 0 ||
      request->returned != request->buffer.size() || bytes::U16(request->Data() + 2) != total)
    return nullptr;
  return request;
}

bool GetQVStringDescriptor(plat::Handle hub, unsigned port, std::uint8_t index, char (&out)[64],
                           std::uint32_t* error) {
  DescriptorRequest request;
  const std::uint32_t err =
      GetDescriptorFromNodeConnection(hub, port, usb::kStringDescriptorType, index, sizeof out, request);
  plat::Sys().Sleep(5);
  if (error)
    *error = err != 0                                                                    ? err
             : request.returned >= 2 && request.Data()[1] == usb::kStringDescriptorType ? 0
                                                                                         : win::kErrorInvalidData;
  if (err != 0 || request.returned < 2) {
    DebugPrint(kLevelError, "%s() Send IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION failed.\n", kGetQvString);
    return false;
  }
  if (request.Data()[1] != usb::kStringDescriptorType) {
    DebugPrint(kLevelError, "%s() bDescriptorType != USB_STRING_DESCRIPTOR_TYPE\n", kGetQvString);
    return false;
  }
  DebugPrint(kLevelDetail, "%s() success, Port:%u, DescIdx:%X, nBytesReturned:%d\n", kGetQvString, port, index,
             static_cast<int>(request.returned));
  std::memset(out, 0, sizeof out);
  // The characters are taken by position (a NUL among them included): the
  // identification fields are read byte by byte later.
  std::uint32_t chars = StringDescriptorChars(request);
  if (chars > sizeof out / 2 - 1) chars = sizeof out / 2 - 1;
  for (std::uint32_t i = 0; i < chars; ++i) out[i] = static_cast<char>(request.Data()[2 + 2 * i]);
  return chars > 0;
}

bool GetStringDescriptorText(plat::Handle hub, unsigned port, std::uint8_t index, char (&out)[255]) {
  DescriptorRequest request;
  if (GetDescriptorFromNodeConnection(hub, port, usb::kStringDescriptorType, index, sizeof out, request) != 0 ||
      request.returned < 2 || request.Data()[1] != usb::kStringDescriptorType)
    return false;
  const std::string text = plat::Sys().WideToAnsi(bytes::Utf16(request.Data() + 2, StringDescriptorChars(request)));
  if (text.empty()) return false;
  std::snprintf(out, sizeof out, "%s", text.c_str());
  return true;
}

namespace {

// Errors that say the running Windows has no such request (Windows 7 and
// older know no port connector properties): nothing failed then.
bool Unsupported(std::uint32_t err) {
  return err == win::kErrorInvalidFunction || err == win::kErrorNotSupported || err == win::kErrorInvalidParameter;
}

}  // namespace

bool GetCompanionPortPath(plat::Handle hub, unsigned port, char (&out)[260], CompanionFailure* failure) {
  namespace pc = usb::port_connector;
  auto& fs = plat::Fs();
  auto failed = [&](const char* request, std::uint32_t err) {
    if (failure && !Unsupported(err)) *failure = {request, err};
  };
  std::uint8_t first[pc::kSize] = {};
  bytes::PutU32(first + pc::kConnectionIndex, port);
  std::uint32_t returned = 0;
  if (const std::uint32_t err = HubIoctl(hub, usb::kIoctlGetPortConnectorProperties, first, sizeof first, returned)) {
    failed("the port connector properties request", err);
    return false;
  }
  const bool connectable = (bytes::U32(first + pc::kUsbPortProperties) & pc::kUserConnectable) != 0;
  const std::uint16_t companionPort = bytes::U16(first + pc::kCompanionPortNumber);
  if (companionPort == 0) return connectable;

  // The full properties hold the companion hub's name; a length that cannot
  // even hold the fixed fields, or more than any link name needs, is not
  // trusted.
  const std::uint32_t actual = bytes::U32(first + pc::kActualLength);
  if (actual < pc::kSize || actual > pc::kMaxSize) return connectable;
  std::vector<std::uint8_t> props(actual, 0);
  bytes::PutU32(props.data() + pc::kConnectionIndex, port);
  if (const std::uint32_t err = HubIoctl(hub, usb::kIoctlGetPortConnectorProperties, props.data(), actual, returned)) {
    failed("the port connector properties request", err);
    return connectable;
  }
  const std::wstring link =
      bytes::Utf16(props.data() + pc::kCompanionHubSymbolicLinkName, (actual - pc::kCompanionHubSymbolicLinkName) / 2);

  plat::Handle companion;
  if (const std::uint32_t err = fs.CreateFile(L"\\\\.\\" + link, plat::kGenericRead | plat::kGenericWrite,
                                              plat::kFileShareRead | plat::kFileShareWrite, plat::kOpenExisting, 0,
                                              companion)) {
    failed("the opening of its companion hub", err);
    return connectable;
  }
  namespace cn = usb::connection_name;
  std::vector<std::uint8_t> name(cn::kRequestSize, 0);
  bytes::PutU32(name.data() + cn::kConnectionIndex, companionPort);
  if (const std::uint32_t err =
          HubIoctl(companion, usb::kIoctlGetNodeConnectionName, name.data(), cn::kRequestSize, returned)) {
    failed("the node connection name request", err);
  } else {
    std::wstring node = bytes::Utf16(name.data() + cn::kNodeName, usb::kMaxNodeNameChars);
    for (auto& c : node) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    std::snprintf(out, sizeof out, "\\\\?\\%s", plat::Sys().WideToAnsi(node).c_str());
  }
  fs.CloseHandle(companion);
  return connectable;
}

}  // namespace qvl
