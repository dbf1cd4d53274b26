// The handle table: one numbering for files, devices, finds,
// registry keys and processes, as Windows hands them out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "winmodel/monitor.h"

struct stat;

namespace qvl::wm {

// What a handle stands for.
struct HandleObject {
  enum Kind { kFile, kDevice, kFind, kRegKey, kProcess };
  explicit HandleObject(Kind k) : kind(k) {}
  Kind kind;
  int fd = -1;               // kFile
  int node = -1;             // kDevice, kRegKey
  std::uint32_t access = 0;  // kRegKey: the rights it was opened with
  std::uint32_t share = 0;   // kFile: the sharing it allows
  int process = -1;          // kProcess: index into the started processes
  std::string name;          // kDevice: the part's name for the object ("qvusbflt", ...)
  std::string what;          // for the journal's "open" list: the path, key or program
  std::vector<plat::FindData> found;  // kFind: the matches not yet handed out
  std::size_t next = 0;
};

class Handles {
 public:
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles();  // closes the files still open

  plat::Handle Add(HandleObject obj);
  // The object of `h`, or null when no such handle is open.
  HandleObject* Find(plat::Handle h);
  // The object of `h` when it is open and of `kind`, else null.
  HandleObject* Find(plat::Handle h, HandleObject::Kind kind);
  const HandleObject* Find(plat::Handle h, HandleObject::Kind kind) const {
    return const_cast<Handles*>(this)->Find(h, kind);
  }
  void Erase(plat::Handle h) { handles_.erase(h); }
  std::size_t Size() const { return handles_.size(); }
  // Whether a file handle is open on `file`; with `exceptSharingDelete`, a
  // handle that shares deletion does not count.
  bool FileOpen(const struct stat& file, bool exceptSharingDelete) const;
  // Every open handle: kind "handle", "registry-key", "find" or "process".
  void ListOpen(std::vector<OpenObject>& open) const;

 private:
  std::map<plat::Handle, HandleObject> handles_;
  plat::Handle next_ = 0x100;
};

}  // namespace qvl::wm
