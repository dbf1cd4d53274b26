// What the native programs read to tell a user how to get access to the
// maker's devices: which rule files exist, /etc/passwd and /etc/group as
// the fuzz data gives them, the process's ids and seat. The facts must hold
// together and the advice must be one of its kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "native/common/access.h"
#include "seam/fuzz_input.h"

namespace {

class FuzzOs : public qvl::native::PosixOs {
 public:
  int ListDir(const std::string&, std::vector<std::string>&) override { return ENOENT; }
  int ReadLink(const std::string&, std::string&) override { return ENOENT; }
  int ReadFile(const std::string&, std::string& content) override {
    auto& in = qvl::fuzz::In();
    if (in.Byte() >= 0xC0) return ENOENT;
    content = in.Text(512);
    return 0;
  }
  std::string Env(const char*) override { return qvl::fuzz::In().Byte() & 1 ? "seat0" : ""; }
  void Identity(unsigned& uid, std::vector<unsigned>& groups) override {
    auto& in = qvl::fuzz::In();
    uid = in.Byte() < 0x20 ? 0 : in.U32();
    groups.clear();
    for (unsigned n = in.Byte() % 6; n > 0; --n) groups.push_back(in.Byte() < 0x80 ? 46 : in.U32());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::In().Reset(data, size);
  FuzzOs os;
  const qvl::native::AccessFacts facts = qvl::native::LearnAccess(os);
  // A group that is not there has no members, and the advice is one of its
  // kinds: each begins so.
  if (!facts.groupExists && (facts.inGroupNow || facts.listedInGroup)) std::abort();
  const std::string steps = qvl::native::AccessSteps(facts, "the hubs");
  bool known = false;
  for (const char* start : {"copy ", "create ", "plug ", "log in ", "join "}) known = known || steps.rfind(start, 0) == 0;
  if (!known || (facts.rule.empty() && steps.rfind("copy ", 0) != 0)) std::abort();
  return 0;
}
