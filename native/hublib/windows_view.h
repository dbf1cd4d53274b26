// The one place that says how a Linux USB tree looks to Windows: device
// nodes, instance ids, location paths, hub ports and companions, synthesized
// from sysfs as the description the Windows model serves.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "native/hublib/facts.h"
#include "native/hublib/sysfs.h"
#include "winmodel/description.h"

namespace qvl::native {

// The device nodes of `devices`; `usbfs` gets each USB device's usbfs node
// ("/dev/bus/usb/001/005") and sysfs name by its instance id. A device the
// Windows model cannot take (wm::Unusable) is left out with what hangs below
// it, and said in `leftOut`.
//
// The root hubs of one host controller become one Windows root hub
// (ROOT_HUB30 when one of them is SuperSpeed, else ROOT_HUB20, or ROOT_HUB
// for USB 1): its ports are the USB 2 root hub's, then the SuperSpeed root
// hub's numbered after them, as an xHCI controller that lists its USB 2
// ports first numbers them. Location paths are "PCIROOT(n)#PCI(ddff)..."
// from the controller's PCI address, then "#USBROOT(0)" and "#USB(port)" per
// hub; a controller that is no PCI device gives none.
std::vector<wm::Node> DescribeUsbTree(const std::vector<SysUsbDevice>& devices, std::map<std::string, UsbfsNode>& usbfs,
                                      std::vector<LeftOut>& leftOut);

// The interface path Windows gives a device of `instanceId`: "\\?\", the id
// with "#" for "\" in lower case, then the hub or USB device interface class.
std::string InterfacePath(const std::string& instanceId, bool hub);

}  // namespace qvl::native
