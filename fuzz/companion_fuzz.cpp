// Pairing the two halves of a hub from what the records hold: instance ids,
// interface and companion paths, locations and bcdUSB, then merging the
// pairs in each selection mode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "discovery/companion.h"
#include "discovery/hub_enum.h"
#include "seam/fuzz_input.h"
#include "seam/fuzz_pc.h"

namespace {

// Ids and paths from a small set, so that records name one another often;
// an odd pick reads a text of its own.
void Field(char (&field)[260], qvl::fuzz::Input& in) {
  const std::uint8_t pick = in.Byte();
  if (pick & 1) {
    qvl::CopyField(field, in.Text(300));
  } else {
    qvl::CopyField(field, "H" + std::to_string((pick >> 1) % 6));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvl::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvl::fuzz::Begin(data, size);
  auto& in = qvl::fuzz::In();
  const int count = in.Byte() % 33;
  const std::uint8_t mode = in.Byte();
  std::unique_ptr<qvl::QvHubInfo[]> records(new qvl::QvHubInfo[32]);
  for (int i = 0; i < count; ++i) {
    qvl::QvHubInfo& r = records[i];
    Field(r.instanceId, in);
    Field(r.interfacePath, in);
    Field(r.companionPath, in);
    r.companionFlag = in.Byte() & 1;
    r.descriptor.bcdUSB = (in.Byte() & 1) ? 0x0320 : 0x0210;
    r.location = in.U64();
  }
  qvl::RemapCompanionHubs(records.get(), count);
  qvl::MergeCompanionHubs(records.get(), count, mode & 1, mode & 2);
  return 0;
}
