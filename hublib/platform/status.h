// Windows error codes and configuration-manager results, as the numbers that
// cross the platform seam. One table for the whole library.
#pragma once
#include <cstdint>

namespace qvl::win {
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorSemTimeout = 121;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorProcNotFound = 127;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorFilenameExcedRange = 206;
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020B;
// Device installation refused to a 32-bit program on 64-bit Windows.
constexpr std::uint32_t kErrorInWow64 = 0xE0000235;

// CONFIGRET values.
constexpr std::uint32_t kCrSuccess = 0x00;
constexpr std::uint32_t kCrInvalidDevnode = 0x05;
constexpr std::uint32_t kCrNoSuchDevnode = 0x0D;
constexpr std::uint32_t kCrNoSuchValue = 0x25;
constexpr std::uint32_t kCrBufferSmall = 0x1A;
constexpr std::uint32_t kCrInvalidData = 0x1F;

// Registry value types.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
}  // namespace qvl::win
