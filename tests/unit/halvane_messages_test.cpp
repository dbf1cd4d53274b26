// Halvane's lines for what no run on the simulated PC can bring about: a
// POWERCFG that outlives its wait of 0x7FFFFFFF seconds.
#include <gtest/gtest.h>

#include "halvane/messages.h"
#include "power/process_invoke.h"

namespace qvltest {
namespace {

TEST(HalvaneMessages, APowercfgThatDidNotEndInTime) {
  const qvl::SuspendFailure timeout{qvl::SuspendFailure::kPowerPlanActive, "", qvl::kStatusWaitTimeout, 0};
  EXPECT_EQ(halvane::DescribeFailure(timeout), "POWERCFG -SETACTIVE did not end in time");
}

}  // namespace
}  // namespace qvltest
