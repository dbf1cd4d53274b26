// The native backends' system calls with one of them failing: the Nth call
// (counted over all of them) answers `error` instead of the inner Os.
#pragma once
#include "native/common/linux_os.h"

namespace qvltest {

class FailingOs : public qvl::native::Os {
 public:
  // failAt 0: nothing fails, the calls are only counted.
  FailingOs(qvl::native::Os& inner, int failAt, int error) : inner_(inner), failAt_(failAt), error_(error) {}
  int calls = 0;

  int ListDir(const std::string& p, std::vector<std::string>& n) override { return Fail() ?: inner_.ListDir(p, n); }
  int ReadLink(const std::string& p, std::string& t) override { return Fail() ?: inner_.ReadLink(p, t); }
  int ReadFile(const std::string& p, std::string& c) override { return Fail() ?: inner_.ReadFile(p, c); }
  int OpenReadWrite(const std::string& n) override { return Fail() ?: inner_.OpenReadWrite(n); }
  int GetDescriptor(const std::string& n, std::uint16_t v, std::uint16_t i, std::uint16_t l,
                    std::vector<std::uint8_t>& o) override {
    return Fail() ?: inner_.GetDescriptor(n, v, i, l, o);
  }
  int GetFeature(const std::string& n, std::uint8_t* b, std::uint32_t l, std::uint32_t& got) override {
    return Fail() ?: inner_.GetFeature(n, b, l, got);
  }

 private:
  int Fail() { return ++calls == failAt_ ? error_ : 0; }
  qvl::native::Os& inner_;
  int failAt_, error_;
};

}  // namespace qvltest
