// The platform seam: device setup (SetupDi...), the configuration
// manager (CM_...), device registry keys and device state changes.
// SetupDi calls return a Windows error code (0 for success); CM calls return
// their CONFIGRET; registry calls return their LSTATUS.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace qvl::plat {

constexpr std::uint32_t kDigcfPresent = 0x02;
constexpr std::uint32_t kDigcfDeviceInterface = 0x10;

// Device registry properties (SPDRP_*) and their CM_DRP_* twins (SPDRP + 1).
constexpr std::uint32_t kSpdrpAddress = 0x1C;
constexpr std::uint32_t kSpdrpLocationPaths = 0x23;
constexpr std::uint32_t kCmDrpAddress = 0x1D;
constexpr std::uint32_t kCmDrpLocationPaths = 0x24;

constexpr std::uint32_t kDicsFlagGlobal = 1;
constexpr std::uint32_t kDiregDev = 1;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;
constexpr std::uint32_t kKeyRead = 0x20019;
// The rights within them that reading and writing a value need.
constexpr std::uint32_t kKeyQueryValue = 0x1;
constexpr std::uint32_t kKeySetValue = 0x2;

class Devices {
 public:
  virtual ~Devices() = default;

  // SetupDiGetClassDevs with no enumerator and no window.
  virtual std::uint32_t GetClassDevs(const Guid& interfaceClass, std::uint32_t flags, DevInfoSet& out) = 0;
  virtual void DestroyDeviceInfoList(DevInfoSet set) = 0;
  // SetupDiEnumDeviceInterfaces; with `device`, only that device's interfaces.
  virtual std::uint32_t EnumDeviceInterfaces(DevInfoSet set, const Guid& interfaceClass, std::uint32_t index,
                                             DevInterfaceData& out, const DevInfoData* device = nullptr) = 0;
  virtual std::uint32_t EnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData& out) = 0;
  // SetupDiGetDeviceInterfaceDetailA. `detail` is the raw
  // SP_DEVICE_INTERFACE_DETAIL_DATA_A: a 4-byte cbSize (set by the backend)
  // followed by the NUL-terminated path. `required` gets the size Windows asks
  // for; `info` (may be null) gets the device's information data.
  virtual std::uint32_t GetDeviceInterfaceDetail(DevInfoSet set, const DevInterfaceData& iface, void* detail,
                                                 std::uint32_t detailSize, std::uint32_t* required,
                                                 DevInfoData* info) = 0;
  // SetupDiGetDeviceInstanceIdA.
  virtual std::uint32_t GetDeviceInstanceId(DevInfoSet set, const DevInfoData& info, char* buffer,
                                            std::uint32_t size, std::uint32_t* required) = 0;
  // SetupDiGetDeviceRegistryPropertyW.
  virtual std::uint32_t GetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& info, std::uint32_t property,
                                                  std::uint32_t* type, void* buffer, std::uint32_t size,
                                                  std::uint32_t* required) = 0;
  // SetupDiOpenDeviceInfoA, no window, flags 0.
  virtual std::uint32_t OpenDeviceInfo(DevInfoSet set, const std::string& instanceId, DevInfoData& out) = 0;
  // SetupDiOpenDevRegKey.
  virtual std::uint32_t OpenDevRegKey(DevInfoSet set, const DevInfoData& info, std::uint32_t scope,
                                      std::uint32_t profile, std::uint32_t keyType, std::uint32_t access,
                                      Handle& key) = 0;
  // SetupDiSetClassInstallParamsW with a raw SP_PROPCHANGE_PARAMS, then
  // SetupDiChangeState.
  virtual std::uint32_t SetClassInstallParams(DevInfoSet set, const DevInfoData& info, const void* params,
                                              std::uint32_t size) = 0;
  virtual std::uint32_t ChangeState(DevInfoSet set, const DevInfoData& info) = 0;

  // Registry values on a key from OpenDevRegKey (RegQueryValueExA,
  // RegSetValueExA, RegCloseKey).
  virtual std::uint32_t RegQueryValue(Handle key, const std::string& name, std::uint32_t* type, void* data,
                                      std::uint32_t* size) = 0;
  virtual std::uint32_t RegSetValue(Handle key, const std::string& name, std::uint32_t type, const void* data,
                                    std::uint32_t size) = 0;
  virtual std::uint32_t RegCloseKey(Handle key) = 0;

  // Configuration manager.
  virtual std::uint32_t CmLocateDevNode(const std::string& instanceId, std::uint32_t& devInst) = 0;
  virtual std::uint32_t CmGetParent(std::uint32_t devInst, std::uint32_t& parent) = 0;
  virtual std::uint32_t CmGetDeviceId(std::uint32_t devInst, char* buffer, std::uint32_t size) = 0;
  // CM_Get_DevNode_Registry_PropertyA (wide = false) or ...W (wide = true).
  virtual std::uint32_t CmGetDevNodeRegistryProperty(std::uint32_t devInst, std::uint32_t property, bool wide,
                                                     std::uint32_t* type, void* buffer, std::uint32_t* size) = 0;
};

Devices& Dev();

}  // namespace qvl::plat
