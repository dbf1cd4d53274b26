// The common interface of the library's in-system-programming controllers:
// the progress callback and the firmware operations, each "not supported"
// (0xE0000002) unless a controller provides it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "diag/progress.h"

namespace qvl {

struct DeviceEntry;

// What a version read gives back.
struct FwVersionRecord {
  std::uint32_t firmwareVersion = 0;
};

using ImageBuffer = std::shared_ptr<std::vector<std::uint8_t>>;

class IspCtrl : public CallbackProgress {
 public:
  IspCtrl() = default;
  IspCtrl(const IspCtrl&) = delete;
  IspCtrl& operator=(const IspCtrl&) = delete;
  // Slot 0: frees the work buffer.
  ~IspCtrl() override;

  // Slot 1: copies the callback record, or clears it for null.
  virtual void SetCallback(const ProgressCallback* callback);
  // Slots 2 to 8.
  virtual std::uint32_t UpdateFirmware(DeviceEntry* entry);
  virtual std::uint32_t GetFwVersion(DeviceEntry* entry, FwVersionRecord& out);
  virtual std::uint32_t DumpFlash(DeviceEntry* entry, std::vector<std::uint8_t>& out);
  virtual std::uint32_t EraseFlash(DeviceEntry* entry);
  // Programs from two shared image buffers; releases both.
  virtual std::uint32_t Program(DeviceEntry* entry, ImageBuffer& first, ImageBuffer& second);
  virtual std::uint32_t Isp(DeviceEntry* entry);
  virtual std::uint32_t Reset(DeviceEntry* entry);

  const ProgressCallback& Callback() const { return m_callback; }

 protected:
  std::unique_ptr<std::uint8_t[]> m_pWorkBuffer;
  std::uint32_t m_words[3] = {0, 0, 0};
};

}  // namespace qvl
