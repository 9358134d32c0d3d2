/*
 * Checks and describes JSON input ahead of the typed readers. A single scan measures nesting on
 * the raw text, so it needs no tree and no recursion of its own. The parse then watches its own
 * events to catch a repeated key, which the finished tree no longer shows. A value that a reader
 * refuses is put into words for the error message.
 */
#include "json_read.hpp"

#include <set>

namespace dovrelan {

bool json_nesting_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, `[[[` fails at the third bracket and the rest is not read.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a positive depth keeps a stray closing bracket from wrapping the unsigned
      // count.
      --depth;
    }
  }
  return true;
}

std::string describe_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", j.dump());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.get<double>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<ParsedJson> parse_json_noting_duplicates(std::string_view text) {
  struct Level {
    bool object;
    std::set<std::string, std::less<>> keys;
    std::string last_key;
  };
  std::vector<Level> open;
  std::optional<DuplicateKey> duplicate;
  auto note = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.push_back({true, {}, {}}); break;
      case Json::parse_event_t::array_start: open.push_back({false, {}, {}}); break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open.empty() || !parsed.is_string()) break;
        Level& level = open.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (!level.keys.insert(key).second && !duplicate) {
          DuplicateKey found{{}, key};
          // The innermost level is left out because its key is the duplicate itself, and arrays
          // add nothing: `{"a":[{"b":1,"b":2}]}` gives path `a` and key `b`.
          for (size_t i = 0; i + 1 < open.size(); ++i)
            if (open[i].object) found.path.push_back(open[i].last_key);
          duplicate = std::move(found);
        }
        level.last_key = key;
        break;
      }
      default: break;
    }
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value, tested next.
  Json value = Json::parse(text, note, false);
  if (value.is_discarded()) return std::nullopt;
  return ParsedJson{std::move(value), std::move(duplicate)};
}

}  // namespace dovrelan
