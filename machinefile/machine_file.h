// A machine file as data: the PC the Windows model answers for, and the parts
// the simulated PC keeps of its own (faults, programs and power plan, filter
// driver, WinUSB devices, device registry keys, clock). Read and Write are
// the file's only reader and writer: Read(Write(m)) == m for every m that
// Read gives.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machinefile/fault_calls.h"
#include "machinefile/reader.h"
#include "platform/status.h"
#include "platform/types.h"
#include "platform/winusb.h"
#include "winmodel/description.h"

namespace qvl::mf {

// One injected failure ("faults"): `call` fails at its `nth` use and the
// `times` - 1 uses after it.
struct Fault {
  std::string call;  // one of kFaultCalls
  std::uint32_t nth = 1;
  std::uint32_t times = 1;
  std::uint32_t error = 0;
  std::optional<std::uint32_t> code;  // only DeviceIoControl with this control code
  std::string path;                   // only CreateFile of this path (any letter case)
  bool operator==(const Fault&) const = default;
};

// How a program file behaves when the shell starts it ("shell.programs").
struct Program {
  std::uint64_t runMs = 0;                  // how long it runs on the virtual clock
  std::optional<std::uint32_t> exitCode;    // unset: 0, or what the interpreter's command gives
  std::uint64_t instance = 42;              // hInstApp; 32 or less reads as a failed start
  bool process = true;                      // false: no process handle comes back
  std::optional<std::uint32_t> waitResult;  // what a wait returns when it ends, instead of 0
  bool operator==(const Program&) const = default;
};

struct Shell {
  std::map<std::string, Program> programs;  // by Windows path, as written
  std::vector<std::uint32_t> messages;      // when window messages arrive (virtual ms), as written
  bool operator==(const Shell&) const = default;
};

// The active power scheme's USB selective-suspend setting (value indexes, "power").
struct PowerScheme {
  std::uint32_t ac = 1;
  std::uint32_t dc = 1;
  bool operator==(const PowerScheme&) const = default;
};

// One hub the maker's filter driver lists ("filterDriver.devices").
struct FilterDevice {
  std::uint32_t handle = 0;
  std::uint16_t type = 1, vid = 0, pid = 0, bcdDev = 0, bcdUSB = 0x0200;
  std::uint8_t byte14 = 0;
  std::string containerId, instanceId;
  std::uint32_t busyPolls = 0;  // flash status reads that still report busy
  std::vector<std::uint8_t> bridge;  // the I2C bridge's answer: 10 bytes
  bool spiLocked = false;
  std::optional<std::uint32_t> requestBytes;  // the most bytes a request's answer returns
  // The PD controller behind the hub's I2C bridge (request 0xA9): the PD
  // count and ISP type (wValue 10, 2 bytes), the version bytes (wValue 13, 6).
  std::vector<std::uint8_t> pdInfo, pdVersion;
  bool operator==(const FilterDevice&) const = default;
};
// The bridge's answer where the file gives none.
const std::vector<std::uint8_t>& DefaultBridgeAnswer();

struct FilterDriver {
  std::uint32_t serialNo = 1;
  std::optional<std::uint32_t> devNum;     // what the list claims, when not its length
  std::optional<std::uint32_t> listBytes;  // the most bytes the list answer returns
  std::vector<FilterDevice> devices;       // handles differ
  bool operator==(const FilterDriver&) const = default;
};

struct WinUsbPipe {
  std::uint32_t type = plat::kPipeBulk;
  std::uint8_t id = 0;
  bool operator==(const WinUsbPipe&) const = default;
};

// A PD controller behind WinUSB ("devices[].winusb").
struct WinUsbDevice {
  std::uint8_t status = 3;  // ReadSpiSfr: 0 code memory, 2 or 3 SPI flash
  std::uint8_t model = 0;
  std::vector<std::uint8_t> adc = std::vector<std::uint8_t>(6, 0);
  // ReadCode's answers by address: the code id (0x3FF0, 16 bytes), the SPI
  // id (0x00F0, 16), the version text (0x7FE0, 32) and bytes (0x7FD0, 2).
  std::map<std::uint16_t, std::vector<std::uint8_t>> code;
  std::uint8_t sinkStatus = 1;
  bool reenumerate = false;
  std::string newPath;  // the interface path after re-enumeration, when it changes
  std::uint8_t speed = 3;
  std::vector<WinUsbPipe> pipes;
  std::uint32_t initializeError = 0;
  bool answers = true;
  std::optional<std::uint32_t> answerBytes;
  std::map<std::string, std::uint32_t> failures;  // request -> uses that fail
  bool operator==(const WinUsbDevice&) const = default;
};
// The requests a WinUSB device's "fail" names.
const std::vector<std::string>& WinUsbRequests();
// What a WinUSB device answers where the file says nothing.
WinUsbDevice DefaultWinUsbDevice();

// A registry value: REG_DWORD (4 bytes) or REG_SZ (text and its NUL).
struct RegValue {
  std::uint32_t type = win::kRegDword;
  std::vector<std::uint8_t> data;
  bool operator==(const RegValue&) const = default;
};
using RegistryKey = std::map<std::string, RegValue>;  // values by name, as written

struct MachineFile {
  wm::PcDescription pc;
  std::wstring program;  // the program's Windows path (empty: the real executable's)
  std::uint32_t threadId = 0x1234;
  std::optional<plat::SystemTime> localTime;  // the clock's start (whole seconds)
  std::vector<Fault> faults;
  PowerScheme power;
  Shell shell;
  std::optional<FilterDriver> filterDriver;  // none: \\.\qvusbflt does not open
  std::map<int, RegistryKey> registry;       // device keys by node
  std::map<int, WinUsbDevice> winusb;        // by node
  bool operator==(const MachineFile&) const = default;
};

// The machine file's text, parsed and read; throws MachineError naming
// `origin` for what cannot be used (not JSON, nested too deep, a key the file
// does not have, a value out of its Windows type's range, ...).
MachineFile ReadText(const std::string& text, const std::string& origin);
MachineFile Read(const json& machine, const std::string& origin = "machine");

// The machine file of `m`, keys in the order the documents describe them.
// Throws std::invalid_argument for what no file can hold (a registry value
// of another type, a string descriptor for any language beside others).
nlohmann::ordered_json Write(const MachineFile& m);
// Write's text: two-space indents, a line feed at the end.
std::string WriteText(const MachineFile& m);

// The text a string descriptor is written as: where it is well formed and
// plain ASCII (else it is written as its bytes).
std::optional<std::string> PlainText(const std::vector<std::uint8_t>& descriptor);

}  // namespace qvl::mf
