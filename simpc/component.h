// What every part of the simulated PC is: it takes its own parts of the
// machine file and lists what it holds open at exit.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "machinefile/machine_file.h"
#include "winmodel/device_tree.h"
#include "winmodel/endpoint.h"
#include "winmodel/handles.h"
#include "winmodel/text.h"
#include "winmodel/windows.h"

namespace qvl::sim {

// The machine file's codec.
using mf::json;
using mf::MachineError;
using mf::Reader;

// The Windows model's parts and helpers the simulated PC's own parts build on.
using wm::AnsiToWideLatin1;
using wm::DeviceEndpoint;
using wm::DeviceTree;
using wm::HandleObject;
using wm::Handles;
using wm::HasFileExtension;
using wm::HostPath;
using wm::Node;
using wm::UpperLatin1;
using wm::WideToAnsiLatin1;
using wm::WildcardMatch;
using wm::Windows;
using wm::WindowsPath;

// The program's current directory in Windows form (pc_seams.cpp).
std::wstring CurrentDirectory();

class Component {
 public:
  virtual ~Component() = default;
  // Takes the part's own parts of `machine`, which the codec has checked. A
  // part is loaded once, fresh.
  virtual void Load(const mf::MachineFile& /*machine*/) {}
  // Adds what the part holds open ({"kind": ..., "what": ...}) to `open`.
  virtual void ListOpen(json& /*open*/) const {}
};

}  // namespace qvl::sim
