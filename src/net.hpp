#pragma once

namespace dovrelan::net {

// Installs the TLS layer's process-wide defaults once; later calls, from any thread, do nothing.
void ensure_provider();

}  // namespace dovrelan::net
