#pragma once
// The services' public addresses, used when an account names no server of its own.
#include <string_view>

namespace dovrelan::provider::endpoints {

inline std::string_view github_api() { return "https://api.github.com"; }
inline std::string_view gitlab_api() { return "https://gitlab.com/api/v4"; }
inline std::string_view bitbucket_api() { return "https://api.bitbucket.org/2.0"; }
inline std::string_view azure_devops_web() { return "https://dev.azure.com"; }

}  // namespace dovrelan::provider::endpoints
