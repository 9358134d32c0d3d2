#pragma once
// The consent addresses of Bitbucket Cloud and Atlassian.
#include <string>
#include <string_view>

namespace dovrelan::oauth {

std::string bitbucket_authorize_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state);
std::string atlassian_authorize_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state);

}  // namespace dovrelan::oauth
