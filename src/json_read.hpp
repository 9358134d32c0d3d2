#pragma once
// Strict readers for request values. nlohmann's get<T>() silently truncates numbers and coerces
// types; a request must instead be refused with a message that says what was expected.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "json.hpp"

namespace dovrelan {

// Thrown only inside readers and caught by the argument layer; it never crosses a module.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "string \"x\"", "integer `300`", "map" ... used in "invalid type: {got}, expected {want}".
std::string describe_json(const Json& j);

// Deeper than any request record nests. Copying, printing and comparing a JSON value recurse once
// per level, so a message nested many thousands deep would overflow the stack: command messages
// are measured with `json_nesting_within` before they are parsed.
inline constexpr size_t kMaxJsonNesting = 256;

// True when no array or object in `text` lies more than `limit` levels deep. Reads the text once,
// without parsing it; text that is not JSON passes and is left to the parser to refuse.
bool json_nesting_within(std::string_view text, size_t limit);

template <class T> struct JsonReader;  // specialise for records: static T read(const Json&)

template <class T> inline constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else return "i64";
}

template <class T> T read_json(const Json& j);

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
}  // namespace detail

template <class T> T read_json(const Json& j) {
  if constexpr (std::is_same_v<T, Json>) {
    return j;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) throw ArgError(fmt::format("invalid type: {}, expected a boolean", describe_json(j)));
    return j.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) throw ArgError(fmt::format("invalid type: {}, expected a string", describe_json(j)));
    return j.get<std::string>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!j.is_number_integer())
      throw ArgError(fmt::format("invalid type: {}, expected {}", describe_json(j), int_name<T>()));
    bool fits;
    if (j.is_number_unsigned()) {
      auto v = j.get<uint64_t>();
      fits = v <= static_cast<uint64_t>(std::numeric_limits<T>::max());
    } else {
      auto v = j.get<int64_t>();
      fits = v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
             (v < 0 || static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<T>::max()));
    }
    if (!fits) throw ArgError(fmt::format("invalid value: {}, expected {}", describe_json(j), int_name<T>()));
    return j.get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) throw ArgError(fmt::format("invalid type: {}, expected f64", describe_json(j)));
    return j.get<T>();
  } else if constexpr (detail::is_optional<T>::value) {
    if (j.is_null()) return std::nullopt;
    return read_json<typename T::value_type>(j);
  } else if constexpr (detail::is_vector<T>::value) {
    if (!j.is_array()) throw ArgError(fmt::format("invalid type: {}, expected a sequence", describe_json(j)));
    T out;
    out.reserve(j.size());
    for (const auto& item : j) out.push_back(read_json<typename T::value_type>(item));
    return out;
  } else {
    return JsonReader<T>::read(j);
  }
}

// A key that occurs twice in one object, and the keys of the objects that lead to that object.
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

struct ParsedJson {
  Json value;  // a repeated key keeps its last value, as the plain parse does
  std::optional<DuplicateKey> duplicate;  // the first repeated key, if any
};

// Parses without exceptions and notes the first repeated key; nullopt when the text is not JSON.
// The plain parse takes the last of two equal keys silently, so a request could name one value
// and be run with another.
std::optional<ParsedJson> parse_json_noting_duplicates(std::string_view text);

// Reads the fields of one request record: `Fields f(j, "struct OpenRepoRequest")`,
// then `f.req("repo_id", out.repo_id)` and `f.opt("limit", out.limit)`.
class Fields {
 public:
  Fields(const Json& j, std::string_view what) : j_(j) {
    if (!j.is_object()) throw ArgError(fmt::format("invalid type: {}, expected {}", describe_json(j), what));
  }
  template <class T> void req(std::string_view key, T& out) const {
    auto it = j_.find(key);
    if (it == j_.end()) {
      if constexpr (detail::is_optional<T>::value) {
        out = std::nullopt;
        return;
      } else {
        throw ArgError(fmt::format("missing field `{}`", key));
      }
    }
    out = read_json<T>(*it);
  }
  // Absent or null keeps the default already in `out`.
  template <class T> void opt(std::string_view key, T& out) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return;
    out = read_json<T>(*it);
  }
  bool has(std::string_view key) const { return j_.contains(key); }
  const Json& raw() const { return j_; }

 private:
  const Json& j_;
};

}  // namespace dovrelan
