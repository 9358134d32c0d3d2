#pragma once
// Whole replies compared and printed as the JSON values they carry, for tables of expected answers.
#include <ostream>

#include "command_bus.hpp"

namespace dovrelan {
inline bool operator==(const ReplyValue& a, const ReplyValue& b) { return a.json() == b.json(); }
inline void PrintTo(const ReplyValue& v, std::ostream* os) { *os << v.dump(); }
}  // namespace dovrelan
