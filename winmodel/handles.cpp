// The handle table: numbering, lookup, the files a handle holds open.
#include "winmodel/handles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qvl::wm {

Handles::~Handles() {
  for (auto& [h, obj] : handles_)
    if (obj.kind == HandleObject::kFile && obj.fd >= 0) ::close(obj.fd);
}

plat::Handle Handles::Add(HandleObject obj) {
  const plat::Handle h = next_;
  next_ += 4;
  handles_.emplace(h, std::move(obj));
  return h;
}

HandleObject* Handles::Find(plat::Handle h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

HandleObject* Handles::Find(plat::Handle h, HandleObject::Kind kind) {
  HandleObject* o = Find(h);
  return o && o->kind == kind ? o : nullptr;
}

bool Handles::FileOpen(const struct stat& file, bool exceptSharingDelete) const {
  for (const auto& [h, o] : handles_) {
    struct stat st{};
    if (o.kind != HandleObject::kFile || ::fstat(o.fd, &st) != 0) continue;
    if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    if (!exceptSharingDelete || !(o.share & plat::kFileShareDelete)) return true;
  }
  return false;
}

void Handles::ListOpen(std::vector<OpenObject>& open) const {
  for (const auto& [h, obj] : handles_) {
    (void)h;
    open.push_back({obj.kind == HandleObject::kRegKey    ? "registry-key"
                    : obj.kind == HandleObject::kFind    ? "find"
                    : obj.kind == HandleObject::kProcess ? "process"
                                                         : "handle",
                    obj.what});
  }
}

}  // namespace qvl::wm
