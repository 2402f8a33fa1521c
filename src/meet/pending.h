#pragma once
// An outcome of the meeting place that comes back later: empty while it is under way.

#include <functional>
#include <optional>
#include <utility>

namespace meet {

template <typename T>
class Pending {
 public:
  Pending() = default;
  explicit Pending(std::function<std::optional<T>()> poll) : poll_(std::move(poll)) {}
  // Something was asked for (a default one asks for nothing).
  bool Started() const { return static_cast<bool>(poll_); }
  // The outcome once it is back; empty while under way and for one never started.
  std::optional<T> Result() const { return poll_ ? poll_() : std::nullopt; }

 private:
  std::function<std::optional<T>()> poll_;
};

}  // namespace meet
