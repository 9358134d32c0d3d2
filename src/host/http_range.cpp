/*
 * Turns a Range header and a file size into the inclusive byte range to send, the whole file, or
 * an unsatisfiable answer. A successful partial answer has first <= last < size.
 */
#include "host/http_range.hpp"

#include <charconv>
#include <optional>

namespace dovrelan::host {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only: from_chars alone would take a sign or stop early.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool unit_is_bytes(std::string_view unit) {
  // The length check comes first, so the loop indexes exactly five characters; setting bit 0x20
  // folds ASCII capitals to lower case.
  if (unit.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i)
    if ((unit[i] | 0x20) != "bytes"[i]) return false;
  return true;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, uint64_t size) {
  ByteRange whole;
  header = trim(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, eq)))) return whole;
  std::string_view spec = trim(header.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
  ByteRange out;
  if (first_text.empty()) {
    // "-N": the last N bytes; a suffix of nothing or of an empty file is unsatisfiable.
    auto suffix = number(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RangeAnswer::unsatisfiable};
    // With size 1000, "-300" gives 700 to 999; "-5000" is longer than the file and starts at 0.
    out.first = *suffix >= size ? 0 : size - *suffix;
    out.last = size - 1;
  } else {
    auto first = number(first_text);
    if (!first) return whole;
    // An open end, as in "900-", becomes the largest value and is cut to the file below.
    auto last = last_text.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(last_text);
    // A reversed range such as "5-2" is malformed and ignored, even where its start also lies
    // beyond the end.
    if (!last || *last < *first) return whole;
    if (*first >= size) return {RangeAnswer::unsatisfiable};
    out.first = *first;
    // With size 1000, "900-4999" gives 900 to 999.
    out.last = *last >= size ? size - 1 : *last;
  }
  out.answer = RangeAnswer::partial;
  return out;
}

}  // namespace dovrelan::host
