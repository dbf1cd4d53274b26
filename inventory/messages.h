// What QvInventory tells a person, on standard error, and the messages of the
// document's problems.
#pragma once
#include <cstdint>
#include <string>

#include "discovery/hub_problems.h"
#include "native/hublib/facts.h"

namespace inventory {

extern const char kUsage[];
extern const char kVersionLine[];

std::string UnknownOption(const std::string& given);
std::string MissingFile(const std::string& option);
std::string GivenTwice(const std::string& option);
// The document could not be written to `path` (Windows error `error`).
std::string CannotWrite(const std::string& path, std::uint32_t error);
std::string CannotWriteOutput(std::uint32_t error);
// Said after the document when it is not complete.
std::string Incomplete(std::size_t problems);

// The problems' messages.
std::string CannotReadConfig(const std::string& path, std::uint32_t error);
std::string CannotListHubs(std::uint32_t error);
std::string HubProblem(const qvl::HubProblem& problem);
std::string DockOpenFailed(const std::string& path);
std::string DockDidNotAnswer(const std::string& path);
std::string NoComputerName(std::uint32_t error);
std::string CannotListHid(std::uint32_t error);
std::string HidUnread(std::size_t count);
std::string DockUnread(const std::string& path);

// The native Linux program's problems: what of /sys, usbfs could not be read.
std::string SysfsProblem(const qvl::native::SysfsProblem& problem);
std::string LeftOut(const qvl::native::LeftOut& device);
std::string UsbfsProblem(const qvl::native::UsbfsProblem& problem);
std::string MakersDenied(const qvl::native::AccessFacts& access);
std::string MissingNodes(std::size_t count);

}  // namespace inventory
