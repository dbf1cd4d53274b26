#include "winmodel/hid_calls.h"


namespace qvl::wm {
brenmoor::Guid HidCalls::GetHidGuid() { return Current().GetHidGuid(); }

std::uint32_t HidCalls::GetClassDevs(const brenmoor::Guid& interfaceClass, std::uint32_t flags,
                                        brenmoor::DevInfoSet& out) {
  return Current().GetClassDevs(interfaceClass, flags, out);
}

void HidCalls::DestroyDeviceInfoList(brenmoor::DevInfoSet set) { Current().DestroyDeviceInfoList(set); }

std::uint32_t HidCalls::EnumDeviceInterfaces(brenmoor::DevInfoSet set, const brenmoor::Guid& interfaceClass,
                                                std::uint32_t index, brenmoor::InterfaceData& out) {
  return Current().EnumDeviceInterfaces(set, interfaceClass, index, out);
}

std::uint32_t HidCalls::GetDeviceInterfaceDetail(brenmoor::DevInfoSet set, const brenmoor::InterfaceData& iface,
                                                    void* detail, std::uint32_t detailSize,
                                                    std::uint32_t& required) {
  return Current().GetDeviceInterfaceDetail(set, iface, detail, detailSize, required);
}

std::uint32_t HidCalls::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                      std::uint32_t disposition, std::uint32_t flags, brenmoor::Handle& out) {
  return Current().CreateFile(path, access, share, disposition, flags, out);
}

std::uint32_t HidCalls::CloseHandle(brenmoor::Handle h) { return Current().CloseHandle(h); }

bool HidCalls::GetAttributes(brenmoor::Handle h, brenmoor::HidAttributes& out) {
  return Current().GetAttributes(h, out);
}

bool HidCalls::GetPreparsedData(brenmoor::Handle h, brenmoor::PreparsedData& out) {
  return Current().GetPreparsedData(h, out);
}

std::uint32_t HidCalls::GetCaps(brenmoor::PreparsedData data, brenmoor::HidCaps& out) {
  return Current().GetCaps(data, out);
}

void HidCalls::FreePreparsedData(brenmoor::PreparsedData data) { Current().FreePreparsedData(data); }

bool HidCalls::GetFeature(brenmoor::Handle h, void* buffer, std::uint32_t length) {
  return Current().GetFeature(h, buffer, length);
}

}  // namespace qvl::wm
