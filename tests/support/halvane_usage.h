// Halvane's usage text as the program prints it, with line feeds.
#pragma once

namespace qvltest {

inline constexpr char kHalvaneUsage[] =
    "FW Version Check Tool version: v1.0.1.0\n"
    "----------------------------------------------------\n"
    "Valid Command Set:\n"
    " -ds  : To disable usb selective suspend\n"
    " -es  : To enable usb selective suspend\n"
    " -v   : Show firmware version\n"
    " -log : Export firmware version to QVHubVer.log\n"
    "\n"
    "----------------------------------------------------\n";

}  // namespace qvltest
