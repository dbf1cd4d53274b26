// The hub access object: the process-wide door to the maker's filter driver.
// Its construction runs the settings load, which fills the settings fields.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/driver_list.h"
#include "access/hid_transport.h"
#include "platform/types.h"

namespace qvl {

// The switches and numbers of the section "QVHub", read through the profile
// functions; each named after its key.
struct IspSettings {
  std::uint32_t EUserAutoUninstall = 0;
  std::uint32_t NotCheckQV4000Bonding = 0;
  std::string AddPIDVID;
  std::uint32_t BondingOptionAllPackages = 0;
  std::uint32_t DisableCheckMaskID = 0;
  std::uint32_t IsSupportHostBridge = 0;
  std::uint32_t IsSupportPowerDelivery = 0;
  std::uint32_t IsSupportRecovery = 0;
  std::uint32_t UUUIsp = 0;
  std::uint32_t SupportmultiINOUT = 0;
  std::uint32_t FWRecovery = 0;
  std::uint32_t SupportUUHub = 0;
  std::uint32_t DebugSWVersion = 0;
  std::uint32_t CheckShareFlashMode = 0;
  std::uint32_t LoadBinShowCheckSum = 0;
  std::uint32_t SupportQV3000 = 0;
  std::uint32_t PdRecovery = 0;
  std::uint32_t BBRecovery = 0;
  std::uint32_t HIDRule = 0;
  std::uint32_t isconfirmmultiplehubupdate = 0;
  std::uint32_t IspType = 0;
  std::uint32_t PdCount = 0;
  std::uint32_t MaxRetryTimes = 0;
  std::uint32_t RetryTimeInterval = 0;
  std::uint32_t ReadTimeInterval = 0;
  std::uint32_t WriteTimeInterval = 0;
  std::uint32_t SupportMultiFileMode = 0;
  std::uint32_t ScalerMode = 0;
  std::uint32_t BillBoardMode = 0;
  std::uint32_t PDMode = 0;        // the flag
  std::uint32_t PDModeNumber = 0;  // the same key read as a number
  std::uint32_t SupportEepXRom = 0;
  std::uint32_t SameGuid = 0;
  std::uint32_t LongSerialNumber = 0;
  std::uint32_t SupportU2Only = 0;
  std::uint32_t ProgramOpt = 0;
  std::string SerialNumber;
  std::uint32_t SupportHidMode = 0;
  std::uint32_t UuidCustomer = 0;
  std::uint32_t Tarvik = 0;
};

class HubIniSetting;
class UsbDevInfo;

// Which selected hub a hub operation is for: entry `index` of the driver's
// list, or, when `hub` is set, the hub whose records these are, looked up by
// identity in the enumeration the operation's requests go through.
struct HubChoice {
  int index = -1;
  const UsbDevInfo* hub = nullptr;
  const UsbDevInfo* companion = nullptr;
};

constexpr std::size_t kFlashTableSize = 256;
constexpr std::size_t kFlashRecordSize = 28;
constexpr std::size_t kHubSlots = 32;
constexpr std::size_t kMaxSelectedHubs = 8;
constexpr std::size_t kToolStrings = 32;
constexpr std::size_t kToolStringSize = 635;
constexpr std::size_t kRequestBufferSize = 272;

// Status codes of the hub access layer.
constexpr std::uint32_t kStatusNoRequestBuffer = 0xE0000001;
constexpr std::uint32_t kStatusNotSupported = 0xE0000002;
constexpr std::uint32_t kStatusFlashTimeout = 0xE0000012;
constexpr std::uint32_t kStatusDriverNotOpen = 0xE0000102;
constexpr std::uint32_t kStatusEnumFailed = 0xE0000103;
constexpr std::uint32_t kStatusHubIndex = 0xE0000107;
constexpr std::uint32_t kStatusTransferFailed = 0xE0002004;
constexpr std::uint32_t kStatusBridgeMismatch = 0xE0002101;

// Working record of one accepted device during enumeration.
struct HubSlot {
  bool matched = false;
  char containerId[drv::id_buffer::kContainerRoom] = {};
  std::string instanceId;  // upper-cased
  QvUsbDevice record;
};

class CISP {
 public:
  CISP();
  virtual ~CISP();
  CISP(const CISP&) = delete;
  CISP& operator=(const CISP&) = delete;

  // Finds the settings and flash files next to the program, configures the
  // debug log from the tool settings and reads the section "QVHub".
  void LoadSettings();
  // The keys of the section "QVHub" of `path`, into m_settings.
  void ReadSettingsKeys(const std::wstring& path);
  // Fills the flash table from the flash file (or the settings file): 1, or
  // 0 when the section holds more entries than the table.
  int LoadFlashTable();

  // The filter driver (filter_driver.cpp).
  bool OpenDriver();
  int OpenDevice();
  void CloseDevice();
  int EnumHubDevices();
  int GetDeviceNumber(std::uint32_t& count);
  int GetHubDeviceRecord(QvUsbDevice* out, std::uint32_t index);
  int SetHubIndex(std::uint32_t index);
  int HubInitial(int index);
  // The same for a choice: the index selected, or -1.
  int HubInitial(const HubChoice& hub);
  int SendUsbRequest(std::uint8_t* buffer, std::uint32_t length);
  std::uint32_t SendVendorRequest(std::uint8_t* buffer, std::uint32_t length);
  std::uint32_t ReopenDriver();
  // The selected hub whose stored instance id occurs within the id of the
  // half it selected (the USB 3 half when its bcdUSB is 3 or more).
  int FindHubIndexByInstanceId(const UsbDevInfo* hub, const UsbDevInfo* companion);
  // The same, but the stored id must be that half's whole id, letter case
  // aside: "...&0&1" is not the hub "...&0&12".
  int FindSelectedHub(const UsbDevInfo* hub, const UsbDevInfo* companion);

  // Hub vendor commands (hub_mode.cpp).
  virtual std::uint32_t SwitchIspMode(int leave);
  bool PollRdsr(std::uint32_t timeoutMs);
  int ModifyHubIspMode(int index) { return ModifyHubIspMode(HubChoice{index}); }
  int ModifyHubIspMode(const HubChoice& hub);
  int CheckHubMode(int index) { return CheckHubMode(HubChoice{index}); }
  int CheckHubMode(const HubChoice& hub);
  int GetQVString(int index, std::uint8_t* out);

  std::uint8_t RequestCodeCommand = 0x81;
  std::uint8_t RequestCodeRead = 0x82;
  std::uint8_t RequestCodeFlash = 0x83;
  bool m_bAltRequestCodes = false;

  // Transfers go through the HID transport instead of the driver when set.
  HidContext* m_pHidContext = nullptr;
  HubSlot m_hubSlots[kHubSlots];
  std::string m_strLastError;
  int m_bMaskedHub = 0;
  int m_bHub0601 = 0;
  int m_bCypressHub = 0;
  plat::Handle m_hDriver = plat::kInvalidHandle;
  QvUsbDevice m_hubRecordCache[kMaxSelectedHubs];
  std::unique_ptr<QvUsbDevEnum> m_pQvUsbDevEnum;
  std::unique_ptr<QvUsbDevEnum> m_pQvUsbDevEnumAlternate;
  std::string m_szInstanceId[kMaxSelectedHubs];
  int m_bAutoOpen = 1;
  int m_iHubIndex = 0;
  std::uint8_t m_toolStrings[kToolStrings][kToolStringSize] = {};

  char m_szWorkingDir[260] = {};
  std::string m_strIniStatus;
  std::wstring m_strIniPath;
  std::wstring m_strFlashPath;
  std::wstring m_strIniPathCopy;  // empty when no settings file was found
  std::uint32_t m_bFlashFileFound = 0;
  IspSettings m_settings;
  std::uint8_t m_flashTable[kFlashTableSize][kFlashRecordSize] = {};
  std::int32_t m_iFlashCount = 0;

 protected:
  void SetRequestCodes();
  void FreeLists();
  // Frees the lists and closes the handles, without a word: also the destructor's work.
  void Release();
  // Records `text` as the last error and logs it at error level as `format`.
  void Fail(const std::string& text, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  // The same, logged as the text itself on a line of its own.
  void Fail(const std::string& text);

 private:
  void Classify(std::uint32_t i, QvUsbDevice& r);
  int FillSlots(const QvUsbDevEnum& list, std::size_t& filled);
  void SelectHubs(std::size_t filled);
  void Append(const QvUsbDevice& primary, const QvUsbDevice& alternate, const std::string& instanceId);
  int FindHub(const UsbDevInfo* hub, const UsbDevInfo* companion, bool wholeId);
  // Resolves and selects the hub (no open): its index, or -1.
  int Select(const HubChoice& hub);
  std::uint32_t Transfer(std::uint8_t* buffer, std::uint32_t length, bool maskedReadsSkip);
};

class CIspEx : public CISP {
 public:
  // The process's instance, created on first use and destroyed at exit.
  static CIspEx& GetInstance();
  CIspEx();
  ~CIspEx() override = default;

  std::uint32_t SwitchIspMode(int leave) override;
  // One vendor request in the request buffer (or a temporary one when it
  // does not fit); device-to-host data is copied back to `data`.
  std::uint32_t SendControlRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                   std::uint16_t wIndex, std::uint8_t* data, std::uint16_t wLength);

  HubIniSetting* m_pSetting = nullptr;
  // Header and 256 data bytes; null only when it could not be allocated.
  std::unique_ptr<std::uint8_t[]> m_pRequestBuffer;
};

// "QVHub.ini" next to the program, else the first "*.ini" there.
bool FindSettingsFile(std::wstring& path);
// "QVFlash.fl" next to the program, else the first "*.fl" there.
bool FindFlashFile(std::wstring& path);
// GetPrivateProfileStringA in the section "QVHub", default "", 260 characters;
// `error`, where given, takes what GetLastError said (2: no such key).
std::string GetProfileStr(const std::wstring& path, const char* key, std::uint32_t* error = nullptr);
// Every non-empty line of `section`, as "key=value" text, appended to `out`;
// 0 (and `out` emptied) when the file is not one to read (config_files.h).
std::size_t GetProfileSection(const std::wstring& path, const char* section, std::vector<std::string>& out);
// One flash record from a "name=EF 40 15 ..." entry.
void ParseFlashEntry(const std::string& entry, std::uint8_t (&record)[kFlashRecordSize]);

}  // namespace qvl
