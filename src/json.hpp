#pragma once
// Every record crosses the command boundary with its keys in definition order, so the whole
// backend uses the insertion-ordered JSON type.
#include <nlohmann/json.hpp>

namespace dovrelan {
using Json = nlohmann::ordered_json;
}
