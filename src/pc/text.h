#pragma once
// Length-prefixed text of at most N characters, laid out as a length byte followed by N
// character bytes, the same in memory and in the records of shared files. The length byte may
// come from a damaged file: every read of the length is cut to N.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

template <std::size_t N>
struct Text {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

  std::uint8_t length = 0;
  char chars[N] = {};

  constexpr Text() = default;
  constexpr Text(std::string_view s) { Assign(s); }  // NOLINT: texts convert like strings
  template <std::size_t M>
  constexpr Text(const Text<M>& other) {  // NOLINT
    Assign(other.view());
  }

  constexpr Text& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  template <std::size_t M>
  constexpr Text& operator=(const Text<M>& other) {
    Assign(other.view());
    return *this;
  }

  static constexpr std::size_t capacity() { return N; }
  constexpr std::size_t size() const { return length <= N ? length : N; }
  constexpr bool empty() const { return size() == 0; }
  constexpr std::string_view view() const { return std::string_view(chars, size()); }
  constexpr operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }

  // Position i counts from 0; a position at or past the end reads as NUL.
  constexpr char operator[](std::size_t i) const { return i < size() ? chars[i] : '\0'; }

  constexpr void Assign(std::string_view s) {
    const std::size_t n = std::min(s.size(), N);
    for (std::size_t i = 0; i < n; ++i) chars[i] = s[i];
    length = static_cast<std::uint8_t>(n);
  }
  constexpr void Append(char c) {
    if (size() < N) {
      chars[size()] = c;
      length = static_cast<std::uint8_t>(size() + 1);
    }
  }
  constexpr void Append(std::string_view s) {
    for (char c : s) Append(c);
  }
  constexpr void RemoveLast() {
    if (!empty()) length = static_cast<std::uint8_t>(size() - 1);
  }
  constexpr void Clear() { length = 0; }

  friend constexpr bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  template <std::size_t M>
  friend constexpr bool operator==(const Text& a, const Text<M>& b) {
    return a.view() == b.view();
  }
};

// A text of n copies of c, as the fixed records are filled with blanks.
inline std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace pc
