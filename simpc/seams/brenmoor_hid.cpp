#include "simpc/seams/brenmoor_hid.h"

#include "simpc/hid_model.h"
#include "simpc/text.h"

namespace qvl::sim {
namespace {

HidModel& Hid() { return *Pc::Get().ModelOf<HidModel>(); }

// True when the fault hook fails this use of `call`; `error` then says how.
bool Fails(const char* call, std::uint32_t& error, const std::string* path = nullptr) {
  return Pc::Get().Fault(call, error, std::nullopt, path);
}

}  // namespace

brenmoor::Guid BrenmoorHid::GetHidGuid() { return Hid().GetHidGuid(); }

std::uint32_t BrenmoorHid::GetClassDevs(const brenmoor::Guid& interfaceClass, std::uint32_t flags,
                                        brenmoor::DevInfoSet& out) {
  std::uint32_t err;
  if (Fails("GetClassDevs", err)) {
    out = brenmoor::kInvalidHandle;
    return err;
  }
  return Hid().GetClassDevs(interfaceClass, flags, out);
}

void BrenmoorHid::DestroyDeviceInfoList(brenmoor::DevInfoSet set) { Hid().DestroyDeviceInfoList(set); }

std::uint32_t BrenmoorHid::EnumDeviceInterfaces(brenmoor::DevInfoSet set, const brenmoor::Guid& interfaceClass,
                                                std::uint32_t index, brenmoor::InterfaceData& out) {
  std::uint32_t err;
  if (Fails("EnumDeviceInterfaces", err)) return err;
  return Hid().EnumDeviceInterfaces(set, interfaceClass, index, out);
}

std::uint32_t BrenmoorHid::GetDeviceInterfaceDetail(brenmoor::DevInfoSet set, const brenmoor::InterfaceData& iface,
                                                    void* detail, std::uint32_t detailSize,
                                                    std::uint32_t& required) {
  std::uint32_t err;
  if (Fails("GetDeviceInterfaceDetail", err)) return err;
  return Hid().GetDeviceInterfaceDetail(set, iface, detail, detailSize, required);
}

std::uint32_t BrenmoorHid::CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                      std::uint32_t disposition, std::uint32_t flags, brenmoor::Handle& out) {
  std::uint32_t err;
  const std::string narrow = WideToAnsiLatin1(path);
  if (Fails("CreateFile", err, &narrow)) {
    out = brenmoor::kInvalidHandle;
    return err;
  }
  return Hid().CreateFile(path, access, share, disposition, flags, out);
}

std::uint32_t BrenmoorHid::CloseHandle(brenmoor::Handle h) { return Hid().CloseHandle(h); }

bool BrenmoorHid::GetAttributes(brenmoor::Handle h, brenmoor::HidAttributes& out) {
  std::uint32_t err;
  return !Fails("GetAttributes", err) && Hid().GetAttributes(h, out);
}

bool BrenmoorHid::GetPreparsedData(brenmoor::Handle h, brenmoor::PreparsedData& out) {
  std::uint32_t err;
  return !Fails("GetPreparsedData", err) && Hid().GetPreparsedData(h, out);
}

std::uint32_t BrenmoorHid::GetCaps(brenmoor::PreparsedData data, brenmoor::HidCaps& out) {
  std::uint32_t err;
  // HidP_GetCaps answers an NTSTATUS: a failure is the error the fault gives.
  if (Fails("GetCaps", err)) return err == brenmoor::kHidpStatusSuccess ? 0xC0110001u : err;
  return Hid().GetCaps(data, out);
}

void BrenmoorHid::FreePreparsedData(brenmoor::PreparsedData data) { Hid().FreePreparsedData(data); }

bool BrenmoorHid::GetFeature(brenmoor::Handle h, void* buffer, std::uint32_t length) {
  std::uint32_t err;
  return !Fails("GetFeature", err) && Hid().GetFeature(h, buffer, length);
}

}  // namespace qvl::sim
