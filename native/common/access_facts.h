// What decides a user's access to the maker's device nodes, as facts (see
// access.h, which learns them), and the steps that grant it. Plain data, no
// system headers: the programs' messages build on Windows too.
#pragma once
#include <string>

namespace qvl::native {

// What decides whether this user may open the maker's device nodes, as the
// system's files say it: the udev rule of the package in force, the group
// plugdev, the user. A node the rule covers is open to the user at the
// PC's screen (its uaccess ACL, which a login over ssh never gets) and to
// the members of plugdev.
struct AccessFacts {
  std::string rule;             // the rule file in force; empty when none is installed
  bool root = false;
  std::string user;             // the login name, else "uid N"
  bool groupExists = false;     // /etc/group has plugdev
  bool inGroupNow = false;      // this process has plugdev's group id
  bool listedInGroup = false;   // /etc/group (or /etc/passwd) puts the user in plugdev
  bool atSeat = false;          // the login is the one at the PC's screen (XDG_SEAT), which uaccess serves
};

// What to do about it, for the programs to put into their own line: a
// clause that begins with a verb ("copy ...", "join ..."); `devices` are
// what is to be plugged in again ("the hubs", "the dock").
std::string AccessSteps(const AccessFacts& access, const std::string& devices);

inline std::string AccessSteps(const AccessFacts& a, const std::string& devices) {
  const std::string kCopy =
      "copy 70-qv-hubs.rules from the package into /etc/udev/rules.d/, run 'udevadm control --reload-rules && "
      "udevadm trigger' and plug " + devices + " in again";
  if (a.rule.empty() || a.root) return kCopy;
  if (a.atSeat && !a.inGroupNow)
    return "plug " + devices + " in again (or, as root, run 'udevadm trigger'): " + a.rule +
           " gives the user at the PC's screen access to what is attached since the rule took effect";
  if (!a.groupExists)
    return "create the group plugdev (as root: groupadd --system plugdev, then udevadm trigger), join it (usermod "
           "-aG plugdev " + a.user + ") and log in again: " + a.rule +
           " gives access to the user at the PC's screen and to that group";
  if (a.inGroupNow)
    return "plug " + devices + " in again (or, as root, run 'udevadm trigger'): " + a.rule +
           " and the group plugdev give " + a.user + " access to what is attached since the rule took effect";
  if (a.listedInGroup)
    return "log in again: " + a.user + " joined the group plugdev, which " + a.rule +
           " gives access, after this login began";
  return "join the group plugdev (as root: usermod -aG plugdev " + a.user + ") and log in again: " + a.rule +
         " gives access to the user at the PC's screen, which this login is not, and to that group";
}

}  // namespace qvl::native
