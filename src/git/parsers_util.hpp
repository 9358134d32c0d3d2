#pragma once
// Small text helpers shared by the parsers.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::git::detail {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// Pieces between separators; a text ending in a separator ends with an empty piece.
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The records of a NUL-separated listing ("-z" output), owned; no empty record follows the last NUL.
inline std::vector<std::string> split_nul(std::string_view bytes) {
  std::vector<std::string> out;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = std::min(bytes.find('\0', start), bytes.size());
    out.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Lines of a text: pieces between "\n", each without a carriage return before the "\n".
inline std::vector<std::string_view> lines(std::string_view s) {
  auto out = split(s, '\n');
  for (auto& l : out)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return out;
}

// A decimal with an optional leading "+" or "-", nothing else.
template <class T> std::optional<T> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  if (negative) {
    if constexpr (std::is_unsigned_v<T>) {
      return std::nullopt;
    } else {
      // Parse with the sign so that the most negative value fits.
      T v{};
      std::string buf = "-";
      buf.append(s);
      auto [p, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
      if (ec != std::errc() || p != buf.data() + buf.size()) return std::nullopt;
      return v;
    }
  }
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// git's whole seconds to milliseconds, saturating at the 64-bit limits.
inline int64_t seconds_to_ms(int64_t s) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max() / 1000;
  constexpr int64_t min = std::numeric_limits<int64_t>::min() / 1000;
  if (s > max) return std::numeric_limits<int64_t>::max();
  if (s < min) return std::numeric_limits<int64_t>::min();
  return s * 1000;
}

}  // namespace dovrelan::git::detail
