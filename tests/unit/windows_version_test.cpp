#include <gtest/gtest.h>

#include "simpc/pc.h"
#include "platform/windows_version.h"

namespace qvltest {
namespace {

TEST(WindowsVersion, CodesFromRtlGetVersion) {
  struct Case {
    nlohmann::json windows;
    int id;
  };
  const Case cases[] = {
      {"9x", 0},
      {"2000", 1},
      {"xp", 2},
      {{{"major", 5}, {"minor", 2}}, 3},
      {"vista", 4},
      {"7", 5},
      {"8", 6},
      {"8.1", 7},
      {"10", 8},
      {"11", 8},
      {{{"major", 6}, {"minor", 4}}, -1},
      {{{"major", 4}, {"minor", 0}}, -1},
      {{{"major", 10}, {"rtlGetVersion", false}}, -1},
  };
  for (const Case& c : cases) {
    qvl::sim::Pc::Get().Load({{"windows", c.windows}});
    EXPECT_EQ(qvl::GetWindowsVersionId(), c.id) << c.windows.dump();
  }
  qvl::sim::Pc::Get().Reset();
  EXPECT_EQ(qvl::GetWindowsVersionId(), 8);  // the empty PC is Windows 10
}

}  // namespace
}  // namespace qvltest
