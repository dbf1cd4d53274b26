// What every part of the simulated PC is: it reads and checks its own sections
// of the machine file and lists what it holds open at exit.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "simpc/reader.h"
#include "winmodel/device_tree.h"
#include "winmodel/endpoint.h"
#include "winmodel/handles.h"
#include "winmodel/text.h"
#include "winmodel/windows.h"

namespace qvl::sim {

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
  // The machine file's top-level keys this part reads (none: it has no section).
  virtual std::vector<const char*> Sections() const { return {}; }
  // Reads and checks the part's sections of `machine`; throws MachineError.
  // A part is loaded once, fresh: a machine that fails is thrown away whole.
  virtual void Load(const Reader& /*machine*/) {}
  // Adds what the part holds open ({"kind": ..., "what": ...}) to `open`.
  virtual void ListOpen(json& /*open*/) const {}
};

}  // namespace qvl::sim
