// The machine file's reader: typed access to a section with the place in the
// file, and the error a section that cannot be used is refused with.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvl::mf {

using nlohmann::json;

// A machine file that cannot be used; what() says what is wrong and
// where. The message quotes values from the file, with control characters
// escaped: a file someone sent can forge no lines or colours in the terminal
// that shows the refusal.
class MachineError : public std::runtime_error {
 public:
  explicit MachineError(const std::string& what) : std::runtime_error(Escaped(what)) {}

 private:
  static std::string Escaped(const std::string& text);
};

// Reads a machine file field with a clear message on a type mismatch.
class Reader {
 public:
  Reader(const json& j, std::string where) : j_(j), where_(std::move(where)) {}
  const json& Value() const { return j_; }
  const std::string& Where() const { return where_; }
  bool Has(const char* key) const { return j_.is_object() && j_.contains(key); }
  Reader At(const char* key) const;
  Reader At(std::size_t index) const;
  std::size_t Size() const { return j_.size(); }
  std::string String() const;
  std::uint64_t Number() const;  // also accepts "0x..." text
  // A number from 0 to `max` (also as "0x..." text).
  std::uint64_t Number(std::uint64_t max) const;
  bool Bool() const;
  std::string String(const char* key, const std::string& def) const;
  std::uint64_t Number(const char* key, std::uint64_t def) const;
  bool Bool(const char* key, bool def) const;
  bool Bool(const char* key) const { return Bool(key, false); }
  std::uint16_t U16(const char* key, std::uint16_t def) const;
  // A Windows error code (not 0, which would be no failure); 0 when absent.
  std::uint32_t Error(const char* key) const;
  void ExpectObject() const;
  // An object with only these keys: a misspelt key is an error, not a default.
  void ExpectObject(std::initializer_list<const char*> keys) const;
  void ExpectObject(const std::vector<const char*>& keys) const;
  void ExpectArray() const;
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  void ExpectKeys(const char* const* begin, const char* const* end) const;

  const json& j_;
  std::string where_;
};

// A DWORD: 0 to 0xFFFFFFFF.
inline std::uint32_t Dword(const Reader& r) { return static_cast<std::uint32_t>(r.Number(0xFFFFFFFF)); }

}  // namespace qvl::mf
