// The device-setup walk shared by the hub and billboard enumerations: one
// interface class, each interface's path, instance id and location.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qvl {

struct WalkedDevice {
  std::uint32_t index = 0;  // interface index, from 0
  std::string interfacePath;
  std::string instanceId;
  std::uint64_t location = 0;
  std::string controllerPath;  // see UsbDevInfo::controllerPath
};

struct WalkOptions {
  const char* function;       // the name the messages carry
  std::uint32_t firstNumber;  // messages count interfaces from this number
  std::uint32_t maxDetailSize;
  // Whether the instance id is taken (else the device is skipped with the
  // "skip %d InstID" notice).
  std::function<bool(const std::string& instanceId)> accept;
  // Called for each device that got through; returns false to stop the walk.
  std::function<bool(const WalkedDevice& device)> take;
  // Where the walk leaves the error of the device information set when it
  // could not be had (0 when it could); may be null.
  std::uint32_t* setError = nullptr;
  // Told of each device that a failed call made it skip (not the skip list):
  // what is known of it (instance id and path may be empty), what failed,
  // and the error. May be empty.
  std::function<void(const std::string& instanceId, const std::string& interfacePath, const std::string& request,
                     std::uint32_t error)>
      skipped;
};

// Walks the present interfaces of `cls`. Returns false when the device
// information set could not be had.
bool WalkDeviceInterfaces(const plat::Guid& cls, const WalkOptions& options);

}  // namespace qvl
