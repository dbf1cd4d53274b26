// The native backend's reading of sysfs: directory listings, link targets and
// attribute texts as the fuzz data gives them, described for the Windows
// model, which must always take what is described: a node it cannot take is
// a fault of the backend, which leaves such nodes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "native/hublib/sysfs.h"
#include "native/hublib/windows_view.h"
#include "seam/fuzz_input.h"
#include "simpc/pc.h"

namespace {

class FuzzOs : public qvl::native::Os {
 public:
  int ListDir(const std::string&, std::vector<std::string>& names) override {
    auto& in = qvl::fuzz::In();
    if (const int err = Error()) return err;
    for (unsigned n = in.Byte() % 8; n > 0; --n) names.push_back(in.Text(24));
    return 0;
  }
  int ReadLink(const std::string&, std::string& target) override {
    if (const int err = Error()) return err;
    target = qvl::fuzz::In().Text(96);
    return 0;
  }
  int ReadFile(const std::string&, std::string& content) override {
    if (const int err = Error()) return err;
    content = qvl::fuzz::In().Text(64);
    return 0;
  }
  // The reading of sysfs makes no device calls.
  int OpenReadWrite(const std::string&) override { return EACCES; }
  int GetDescriptor(const std::string&, std::uint16_t, std::uint16_t, std::uint16_t,
                    std::vector<std::uint8_t>&) override {
    return EACCES;
  }
  int GetFeature(const std::string&, std::uint8_t*, std::uint32_t, std::uint32_t&) override { return EACCES; }

 private:
  // Mostly success; a byte of 0xF0 or more is a missing file.
  static int Error() { return qvl::fuzz::In().Byte() >= 0xF0 ? 2 : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::In().Reset(data, size);
  FuzzOs os;
  std::vector<qvl::native::SysfsProblem> problems;
  std::map<std::string, qvl::native::UsbfsNode> nodes;
  std::vector<qvl::native::LeftOut> leftOut;
  const std::vector<qvl::wm::Node> devices =
      qvl::native::DescribeUsbTree(qvl::native::ReadUsbDevices(os, problems), nodes, leftOut);
  // Whatever is described, the Windows model takes whole.
  for (const qvl::wm::Node& n : devices) {
    const std::string why = qvl::wm::Unusable(devices, n);
    if (!why.empty()) {
      std::fprintf(stderr, "refused: %s: %s\n", n.instanceId.c_str(), why.c_str());
      std::abort();
    }
  }
  qvl::wm::Monitor monitor;
  qvl::wm::Model model(qvl::wm::PcDescription{{}, devices, {}}, monitor);
  return 0;
}
