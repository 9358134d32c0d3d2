#pragma once

namespace dovrelan {

// The local agent bridge; not running and without pending requests until the bridge is built.
class Mcp {};

}  // namespace dovrelan
