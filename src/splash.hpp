#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "host/app.hpp"

namespace dovrelan::splash {

// Emits "splash-progress" {percent, message} to every window; percent above 100 becomes 100.
std::expected<void, std::string> splash_progress(host::App& app, uint8_t percent, const std::string& message);
// Reports "Ready", then shows and focuses "main" and closes "splashscreen" from a short task.
void splash_finish(host::App& app);

}  // namespace dovrelan::splash
