// Runs a program as a child process for the scenario and Wine tests.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace qvltest {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it (SIGALRM: it ran out of time)
  std::string out;
  std::string err;
};

// With `timeoutSeconds`, a program still running then is ended by SIGALRM.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env = {}, unsigned timeoutSeconds = 0);

// A fresh temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The entries of `dir` (all of them, or its .json files), as paths, sorted.
std::vector<std::string> FilesIn(const std::string& dir, bool jsonOnly = true);

}  // namespace qvltest
