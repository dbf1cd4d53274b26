// Puts the process-wide debug log back to its built-in settings around a test
// and gives it a fresh folder.
#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "diag/debug_log.h"
#include "simpc/pc.h"
#include "support/process.h"

namespace qvltest {

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    qvl::sim::Pc::Get().Reset();
    Configure(0x80010001, false, 52428800, 0x10004);
  }
  void TearDown() override {
    qvl::CloseLogFile();
    Configure(0x80010001, false, 52428800, 0x10004);
    qvl::DebugLog().folder.clear();
    qvl::DebugLog().prefix.clear();
  }
  void Configure(std::uint32_t level, bool file, std::uint32_t limit, std::uint32_t recycle) {
    qvl::CloseLogFile();
    auto& s = qvl::DebugLog();
    s.debugLevel = level;
    s.fileLogging = file;
    s.sizeLimit = limit;
    s.recycleOption = recycle;
    s.folder = qvl::sim::Pc::WindowsPath(dir.path() + "/");
    s.prefix = L"Test_Log_";
    s.fileIndex = 0;
  }
  // Runs `f` with the messages of `levels` shown on the console; returns
  // what they printed, and puts the built-in settings back.
  std::string Shown(std::uint32_t levels, const std::function<void()>& f) {
    Configure(levels | qvl::kDebugAllToConsole, false, 100, 0);
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    Configure(0x80010001, false, 52428800, 0x10004);
    return out;
  }
  std::string LogPath(int index) const { return dir / ("Test_Log_" + std::to_string(index) + ".txt"); }

  TempDir dir;
};

}  // namespace qvltest
