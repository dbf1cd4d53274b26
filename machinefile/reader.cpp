// The machine file's reader and the refusal it throws.
#include "machinefile/reader.h"

#include "platform/printable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qvl::mf {

// Runs while the base class is being constructed, so what() holds the escaped text from the start;
// being static, it needs no finished object.
std::string MachineError::Escaped(const std::string& text) { return plat::Printable(text); }

// The child's place is the parent's plus the key, such as "power" then "power.ac". A missing key
// fails at the parent's place, so optional fields are tested with Has() first.
Reader Reader::At(const char* key) const {
  ExpectObject();
  if (!j_.contains(key)) Fail(std::string("missing \"") + key + "\"");
  return Reader(j_.at(key), where_ + "." + key);
}
// The index is not compared with Size() here: one past the end raises the JSON library's own
// exception, not a MachineError. Callers loop up to Size().
Reader Reader::At(std::size_t index) const {
  ExpectArray();
  return Reader(j_.at(index), where_ + "[" + std::to_string(index) + "]");
}
void Reader::Fail(const std::string& what) const { throw MachineError(where_ + ": " + what); }
void Reader::ExpectObject() const {
  if (!j_.is_object()) Fail("expected an object");
}
void Reader::ExpectArray() const {
  if (!j_.is_array()) Fail("expected an array");
}
std::string Reader::String() const {
  if (!j_.is_string()) Fail("expected a string");
  return j_.get<std::string>();
}
std::uint64_t Reader::Number() const {
  // Unsigned has to be tested first, because is_number_integer() is true for unsigned values too
  // and reading one above 2^63-1 as int64_t would make it negative.
  if (j_.is_number_unsigned()) return j_.get<std::uint64_t>();
  if (j_.is_number_integer()) {
    const auto v = j_.get<std::int64_t>();
    if (v < 0) Fail("expected a number of zero or more");
    return static_cast<std::uint64_t>(v);
  }
  if (j_.is_string()) {
    // "0x" and hex digits, nothing else: no sign, no blanks, no trailing text.
    const std::string& s = j_.get_ref<const std::string&>();
    // At most 18 characters means "0x" and 16 digits, which is 64 bits, so stoull cannot overflow.
    // A bare "0x" falls through to the failure.
    if (s.size() > 2 && s.size() <= 18 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        std::all_of(s.begin() + 2, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
      return std::stoull(s.substr(2), nullptr, 16);
  }
  Fail("expected a number (or \"0x...\" text)");
}
std::uint64_t Reader::Number(std::uint64_t max) const {
  const std::uint64_t v = Number();
  if (v > max) Fail("expected at most " + std::to_string(max));
  return v;
}
std::uint16_t Reader::U16(const char* key, std::uint16_t def) const {
  return Has(key) ? static_cast<std::uint16_t>(At(key).Number(0xFFFF)) : def;
}
// Refusing a written 0 keeps the returned 0 free to mean "absent".
std::uint32_t Reader::Error(const char* key) const {
  if (!Has(key)) return 0;
  const auto v = static_cast<std::uint32_t>(At(key).Number(0xFFFFFFFF));
  if (v == 0) At(key).Fail("an error code is not 0");
  return v;
}
void Reader::ExpectObject(std::initializer_list<const char*> keys) const { ExpectKeys(keys.begin(), keys.end()); }
void Reader::ExpectObject(const std::vector<const char*>& keys) const {
  ExpectKeys(keys.data(), keys.data() + keys.size());
}
// Takes a pointer range so that the initializer list and vector overloads share one loop.
void Reader::ExpectKeys(const char* const* begin, const char* const* end) const {
  ExpectObject();
  for (auto it = j_.begin(); it != j_.end(); ++it)
    if (std::none_of(begin, end, [&](const char* k) { return it.key() == k; }))
      Fail("unknown key \"" + it.key() + "\"");
}
bool Reader::Bool() const {
  if (!j_.is_boolean()) Fail("expected true or false");
  return j_.get<bool>();
}
std::string Reader::String(const char* key, const std::string& def) const {
  return Has(key) ? At(key).String() : def;
}
std::uint64_t Reader::Number(const char* key, std::uint64_t def) const {
  return Has(key) ? At(key).Number() : def;
}
bool Reader::Bool(const char* key, bool def) const { return Has(key) ? At(key).Bool() : def; }

}  // namespace qvl::mf
