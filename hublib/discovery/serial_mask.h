// Serial numbers as zeros, wherever they show in a name: Windows names a
// device that has a serial number after it, as a whole part of its instance
// id ("USB\VID_...&PID_...\SERIAL") and of the paths made from it
// ("\\?\usb#vid_...#serial#{...}"). Only whole parts are replaced, so that no
// other name is touched.
#pragma once
#include <map>
#include <string>

namespace qvl {

class SerialMask {
 public:
  // Takes `serial` (any letter case; empty is no serial) and gives its zeros:
  // as many as it has characters, the last digits numbering it, so that two
  // devices with the same ids but different serials stay apart.
  std::string Add(const std::string& serial);
  // Replaces each part of `name` between '\' and '#' that is a serial taken.
  void Apply(std::string& name) const;

 private:
  std::map<std::string, std::string> zeros_;  // upper-case serial -> its zeros
  int number_ = 0;
};

}  // namespace qvl
