// What the model lets a watcher see and decide: each call that Windows could
// fail is offered to Fails first, and each change and device request is
// handed to Record as an event. A real PC has no watcher (the model's own
// Monitor fails nothing and keeps nothing); the simulated PC's watcher is its
// fault hook and journal.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qvl::wm {

// One event: its name and its fields, each a number or a text.
struct Event {
  using Value = std::variant<std::uint64_t, std::string>;
  explicit Event(std::string n) : name(std::move(n)) {}
  Event& With(std::string key, Value value) {
    fields.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  std::string name;
  std::vector<std::pair<std::string, Value>> fields;
};

// Something a part holds open: a handle, a device information set, ...
struct OpenObject {
  std::string kind, what;
};

class Monitor {
 public:
  virtual ~Monitor() = default;
  // True (and `error` set) when this use of `call` is to fail. `code` and
  // `path` are what a use can be told by: the control code of a
  // DeviceIoControl, the path of a CreateFile.
  virtual bool Fails(const char* /*call*/, std::uint32_t& /*error*/,
                     std::optional<std::uint32_t> /*code*/ = std::nullopt, const std::string* /*path*/ = nullptr) {
    return false;
  }
  // Whether events are kept: when not, Record does not even build them.
  virtual bool Watching() const { return false; }
  template <class Make>
  void Record(Make&& make) {
    if (Watching()) Keep(make());
  }

 protected:
  virtual void Keep(Event /*event*/) {}
};

}  // namespace qvl::wm
