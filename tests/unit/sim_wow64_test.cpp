// The simulated PC as a 32-bit program on 64-bit Windows sees it.
#include <gtest/gtest.h>

#include "simpc/pc.h"

namespace qvltest {
namespace {

using nlohmann::json;
using qvl::sim::Pc;

TEST(SimWow64, IsWow64ProcessAndTheSystemDirectoryFollowTheMachine) {
  struct Case {
    json machine;
    std::uint32_t error;
    bool wow64;
    std::wstring system;
  };
  // In the last row only the call is made to fail, with error 5. The system directory is still
  // SysWOW64, so it does not depend on that call succeeding.
  const Case cases[] = {
      {json::object(), 0, false, L"C:\\Windows\\system32"},
      {{{"windows", "7"}, {"wow64", true}}, 0, true, L"C:\\Windows\\SysWOW64"},
      {{{"windows", "xp"}, {"wow64", true}, {"systemDirectory", "D:\\WINNT\\SysWOW64"}}, 0, true, L"D:\\WINNT\\SysWOW64"},
      // Missing before XP SP2.
      {{{"windows", "2000"}}, 127, false, L"C:\\Windows\\system32"},
      {{{"windows", {{"major", 5}, {"minor", 1}, {"servicePack", 1}}}}, 127, false, L"C:\\Windows\\system32"},
      {{{"windows", "7"}, {"wow64", true}, {"faults", {{{"call", "IsWow64Process"}, {"error", 5}}}}}, 5, false,
       L"C:\\Windows\\SysWOW64"},
  };
  for (const Case& c : cases) {
    Pc::Get().Load(c.machine);
    // Starts as the opposite of the expected value, so the check passes only if the call writes
    // its result. That includes the failing rows, where it must be set to false.
    bool wow64 = !c.wow64;
    EXPECT_EQ(Pc::Get().IsWow64Process(wow64), c.error) << c.machine;
    EXPECT_EQ(wow64, c.wow64) << c.machine;
    EXPECT_EQ(Pc::Get().SystemDirectory(), c.system) << c.machine;
  }
}

TEST(SimWow64, NoWindowsBeforeXpRunsA32BitProgramOn64Bits) {
  for (const char* windows : {"2000", "9x"}) {
    // Load has to throw. ADD_FAILURE is reached only if it returns, and the message must name the
    // machine.wow64 field and not some other part of the machine.
    try {
      Pc::Get().Load({{"windows", windows}, {"wow64", true}});
      ADD_FAILURE() << windows << " accepted";
    } catch (const qvl::sim::MachineError& e) {
      EXPECT_NE(std::string(e.what()).find("machine.wow64: "), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qvltest
