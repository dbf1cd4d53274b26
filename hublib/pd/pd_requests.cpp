// The vendor control requests of PD controllers and billboard devices, and
// the sequences built on them.
#include <cstring>

#include "diag/debug_log.h"
#include "pd/pd_transport.h"
#include "platform/status.h"
#include "platform/system.h"

namespace qvl {

const char kCodeMemoryMask[17] = "R-0xx-20xxxxxx-x";
const char kSpiFlashMask[17] = "xxxxxxxxxxSPIxxx";

namespace {

constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kRead = 0x82;
constexpr std::uint8_t kWrite = 0x83;
constexpr std::uint32_t kRetrySleepMs = 500;

// One request on the default pipe, with its two failure messages. A
// device-to-host answer must fill the buffer: what was not sent is no data.
bool Transfer(const char* name, plat::WinUsbHandle h, std::uint8_t type, std::uint8_t request, std::uint16_t value,
              std::uint16_t index, std::uint16_t length, std::uint8_t* data) {
  if (h == plat::kInvalidHandle) {
    DebugPrint(kLevelError, "%s() handle == INVALID_HANDLE_VALUE.\n", name);
    return false;
  }
  plat::SetupPacket setup;
  setup.requestType = type;
  setup.request = request;
  setup.value = value;
  setup.index = index;
  setup.length = length;
  const bool in = (type & 0x80) != 0;
  if (in && data && length) std::memset(data, 0, length);
  std::uint32_t transferred = 0;
  std::uint32_t err = plat::Usb().WinUsbControlTransfer(h, setup, data, length, transferred);
  if (err == 0 && in && transferred < length) err = win::kErrorInvalidData;
  if (err) {
    DebugPrint(kLevelError, "%s() fail. getLastError()=%d\n", name, static_cast<int>(err));
    return false;
  }
  return true;
}

bool Read(const char* name, plat::WinUsbHandle h, std::uint16_t value, std::uint16_t index, std::uint16_t length,
          std::uint8_t* data, bool dump) {
  if (!Transfer(name, h, kVendorIn, kRead, value, index, length, data)) return false;
  if (dump) DebugDump(kLevelNotice, data, length);
  return true;
}

}  // namespace

int MaskMismatch(const std::uint8_t* data, const char* mask) {
  for (int i = 0; i < 16; ++i)
    if (mask[i] != 'x' && data[i] != static_cast<std::uint8_t>(mask[i])) return i;
  return -1;
}

bool ReadSpiSfr(plat::WinUsbHandle h, std::uint8_t& status) {
  return Read("qvl::ReadSpiSfr", h, 0x0001, 0x009E, 1, &status, false);
}

bool ReadxData(plat::WinUsbHandle h, std::uint8_t& model) {
  return Read("qvl::ReadxData", h, 0x0002, 0x00E0, 1, &model, true);
}

bool ReadSpiFlash(plat::WinUsbHandle h, std::uint8_t a, std::uint8_t b, std::uint8_t* buffer) {
  return Read("qvl::ReadSpiFlash", h, static_cast<std::uint16_t>(a * 256 + 3), static_cast<std::uint16_t>(b * 256),
              4096, buffer, true);
}

bool ReadCode(plat::WinUsbHandle h, std::uint16_t address, std::uint16_t length, std::uint8_t* buffer) {
  return Read("qvl::ReadCode", h, 0x0004, address, length, buffer, true);
}

bool ReadAdcBytes(plat::WinUsbHandle h, std::uint8_t (&adc)[6]) {
  return Read("qvl::ReadAdc", h, 0x0005, 0, 6, adc, false);
}

bool GetPDtoSinkStatus_WinUSB(plat::WinUsbHandle h, std::uint8_t& status) {
  return Read("qvl::GetPDtoSinkStatus_WinUSB", h, 0x0006, 0, 1, &status, false);
}

bool WriteSpiFlash(plat::WinUsbHandle h, std::uint8_t a, std::uint8_t b, std::uint16_t length,
                   const std::uint8_t* buffer) {
  return Transfer("qvl::WriteSpiFlash", h, kVendorOut, kWrite, static_cast<std::uint16_t>(a * 256 + 3),
                  static_cast<std::uint16_t>(b * 256), length, const_cast<std::uint8_t*>(buffer));
}

bool EraseSpiFlash(plat::WinUsbHandle h, std::uint8_t a) {
  return Transfer("qvl::EraseSpiFlash", h, kVendorOut, kWrite, static_cast<std::uint16_t>(a * 256 + 4), 0, 0,
                  nullptr);
}

bool SoftwareReset(plat::WinUsbHandle h, std::uint8_t a) {
  return Transfer("qvl::SoftwareReset", h, kVendorOut, kWrite, static_cast<std::uint16_t>(a * 256 + 5), 0, 0,
                  nullptr);
}

bool SetPDtoSink_WinUSB(plat::WinUsbHandle h) {
  return Transfer("qvl::SetPDtoSink_WinUSB", h, kVendorOut, kWrite, 0x0007, 0, 0, nullptr);
}

int CheckPdStatus(plat::WinUsbHandle h) {
  std::uint8_t status = 0;
  bool read = false;
  for (int attempt = 0; attempt < 3 && !read; ++attempt) {
    read = ReadSpiSfr(h, status);
    if (!read) plat::Sys().Sleep(kRetrySleepMs);
  }
  if (!read) {
    DebugPrint(kLevelError, "%s() CheckPdStatus ReadSpiSfr fail.\n", "qvl::CheckPdStatus");
    return -1;
  }
  switch (status) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return -1;
  }
}

bool ReadxData(plat::WinUsbHandle h) {
  std::uint8_t model = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (ReadxData(h, model)) return (model & 0x03) == 0;
    plat::Sys().Sleep(kRetrySleepMs);
    DebugPrint(kLevelError, "%s() model read %d failed.\n", "qvl::ReadxData", attempt + 1);
  }
  return false;
}

std::uint32_t ReadAdc(plat::WinUsbHandle h) {
  std::uint8_t adc[6];
  if (!ReadAdcBytes(h, adc)) {
    DebugPrint(kLevelError, "Read ADC failed!\n");
    return kStatusAdcOutOfRange;
  }
  if (adc[0] >= 0x3C || adc[4] >= 0x0A) return kStatusAdcOutOfRange;
  SoftwareReset(h, 4);
  return 0;
}

namespace {

// The 16 identification bytes at `address`, compared with `mask`.
bool Identification(plat::WinUsbHandle h, std::uint16_t address, const char* mask, const char* request,
                    std::uint8_t (&data)[16]) {
  if (!ReadCode(h, address, sizeof data, data)) {
    DebugPrint(kLevelError, "%s() %s fail.\n", "qvl::GetCurrentFwVersion", request);
    return false;
  }
  const int i = MaskMismatch(data, mask);
  if (i >= 0) {
    DebugPrint(kLevelError, "data[%d]:%02x incorrect!, should be %02x\n", i, data[i],
               static_cast<std::uint8_t>(mask[i]));
    return false;
  }
  return true;
}

// Bytes as text up to the first zero byte, at most `n` characters.
void CopyText(char* text, const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && bytes[i] != 0; ++i) text[i] = static_cast<char>(bytes[i]);
  text[i] = '\0';
}

}  // namespace

int GetCurrentFwVersion(plat::WinUsbHandle h, char* text, std::uint8_t (&version)[2]) {
  std::uint8_t data[16];
  if (CheckPdStatus(h) == 0) {
    if (!Identification(h, 0x3FF0, kCodeMemoryMask, "ReadCode", data)) return 0;
    CopyText(text, data, sizeof data);
    return 1;
  }
  if (!Identification(h, 0x00F0, kSpiFlashMask, "ReadSpiFlash", data)) return 0;
  std::uint8_t name[32];
  if (!ReadCode(h, 0x7FE0, sizeof name, name)) return 0;
  CopyText(text, name, sizeof name);
  std::uint8_t bytes[2];
  if (!ReadCode(h, 0x7FD0, sizeof bytes, bytes)) return 0;
  version[0] = bytes[0];
  version[1] = bytes[1];
  return 1;
}

}  // namespace qvl
